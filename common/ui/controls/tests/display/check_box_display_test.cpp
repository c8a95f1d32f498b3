// A check box under a real display (a private Xvfb, the GTK backend): the X server's own click and Space
// key give the messages, the check state and the click event that the injected click and key give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using Trace = std::vector<std::string>;

struct CClickTrace {
  void OnClick(CWin32Args*) { trace->push_back(std::string("ClickEvent ") + (box->GetCheck() ? "checked" : "clear")); }
  Trace* trace;
  CVrnCheckBox* box;
};

class CheckBoxDisplayTest : public controlstest::DisplayHostTest {
 protected:
  CheckBoxDisplayTest() : DisplayHostTest(L"CheckBoxDisplayTop", RECT{100, 100, 400, 200}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_box = new CVrnCheckBox();
    m_box->SetText(L"Enable Filtering");
    m_host->AddChild(m_box);
    CreateHost();
    m_clicks = CClickTrace{&m_events, m_box};
    m_box->ClickEvent.Add(new vrn::CEventHandlerImplT<CClickTrace, CWin32Args>(&m_clicks, &CClickTrace::OnClick));
    WaitShown();
  }

  POINT BoxCentre() const {
    RECT r{};
    GetClientRect(m_box->GetHwnd(), &r);
    POINT p{r.right / 2, r.bottom / 2};
    ClientToScreen(m_box->GetHwnd(), &p);
    return p;
  }
  // The box's buttons, keys and check changes, its notification to the host, and the click events, in order.
  Trace Sent(const t::MessageSpy& spy) const {
    Trace trace;
    const HWND box = m_box->GetHwnd();
    for (const t::Received& m : spy.All()) {
      const bool key = m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR;
      if (m.hwnd == box && (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP))
        trace.push_back(t::MessageName(m.message));
      else if (m.hwnd == box && key)
        trace.push_back(t::MessageName(m.message) + " " + std::to_string(m.wParam));
      else if (m.hwnd == box && m.message == BM_SETCHECK)
        trace.push_back("BM_SETCHECK " + std::to_string(m.wParam));
      else if (m.hwnd == m_host->GetHwnd() && m.message == WM_COMMAND && reinterpret_cast<HWND>(m.lParam) == box)
        trace.push_back("WM_COMMAND " + std::to_string(HIWORD(m.wParam)));
    }
    trace.insert(trace.end(), m_events.begin(), m_events.end());
    return trace;
  }
  // What one gesture gives: injected first, then, from the same unchecked start, by the X server.
  void Compare(const char* what, void (*inject)(POINT), const std::string& xdotool) {
    Trace injected;
    m_box->SetCheck(false);
    m_events.clear();
    {
      t::MessageSpy spy;
      inject(BoxCentre());
      injected = Sent(spy);
    }
    EXPECT_TRUE(m_box->GetCheck()) << what << " injected";
    ASSERT_FALSE(injected.empty()) << what;
    EXPECT_EQ(injected.back(), "ClickEvent checked") << what;

    m_box->SetCheck(false);
    m_events.clear();
    RECT host{};
    GetClientRect(m_host->GetHwnd(), &host);
    POINT away{host.right - 5, host.bottom - 5};  // on the host: the display's click is no second click
    ClientToScreen(m_host->GetHwnd(), &away);
    ASSERT_NE(ChildWindowFromPoint(m_host->GetHwnd(), POINT{host.right - 5, host.bottom - 5}), m_box->GetHwnd());
    t::Click(away);
    t::MessageSpy spy;
    Xdotool(xdotool);
    EXPECT_TRUE(q7test::ServeUntil([&] { return Sent(spy).size() >= injected.size(); }))
        << what << ": the display's input never came; seen " << ::testing::PrintToString(Sent(spy));
    q7test::ServeUntil([] { return true; });  // what else it brought
    EXPECT_EQ(Sent(spy), injected) << what;
    EXPECT_TRUE(m_box->GetCheck()) << what << " by the display";
  }

  CVrnCheckBox* m_box = nullptr;
  Trace m_events;
  CClickTrace m_clicks{};
};

TEST_F(CheckBoxDisplayTest, TheDisplaysClickAndSpaceGiveTheInjectedTrace) {
  const POINT centre = BoxCentre();
  const std::string at = std::to_string(centre.x) + " " + std::to_string(centre.y);
  Compare("click", [](POINT p) { t::Click(p); }, "mousemove " + at + " click 1");

  // The keys go to the window that has the display's focus, and there to the box, which the click focused.
  Xdotool("search --sync --onlyvisible --name CheckBoxDisplayTop windowfocus --sync");
  ASSERT_TRUE(q7test::ServeUntil([&] { return GetFocus() == m_box->GetHwnd(); })) << "the box lost the focus";
  Compare("space", [](POINT) { t::Key(VK_SPACE); }, "key space");
}

}  // namespace
