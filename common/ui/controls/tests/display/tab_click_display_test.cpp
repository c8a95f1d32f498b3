// The tab panel under a real display (a private Xvfb, the GTK backend): xdotool's click on a tab gives
// the messages and events an injected click gives, and shows the tab's page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using Trace = std::vector<std::string>;

// Clicks the third tab of a three-page tab panel twice, first with an injected click and then with
// xdotool's, and requires the same result of both. The fixture builds the pages and the window,
// then hooks both selection events to handlers that write to one event trace, while a message spy
// gives the order of button messages and notifications. The injected click must come first, since
// its message trace is the yardstick for the real one. Between the two, the selection goes back to
// the first page and the event trace is emptied.
class CTraceHandler final : public vrn::CEventHandlerT<CWin32Args> {
 public:
  CTraceHandler(Trace* trace, const char* name, CVrnTabPanel* tabs) : m_trace(trace), m_name(name), m_tabs(tabs) {}
  void Invoke(CWin32Args* a) override {
    // Read while the event is being fired, so the suffix tells when the page appeared: still
    // hidden at "changing", already visible at "change".
    IVrnWindow* third = m_tabs->GetPage(2);
    const bool shown = GetWindowLongW(third->GetHwnd(), GWL_STYLE) & WS_VISIBLE;
    m_trace->push_back(m_name + " " + std::to_string(static_cast<int>(a->wParam)) + (shown ? " third shown" : ""));
  }
  // The copy writes to the same trace through the same pointer, so it makes no difference which
  // copy the event calls.
  CEventHandlerT* Clone() const override { return new CTraceHandler(m_trace, m_name.c_str(), m_tabs); }
  bool Equals(const CEventHandlerT*) const override { return false; }

 private:
  Trace* m_trace;
  std::string m_name;
  CVrnTabPanel* m_tabs;
};

class TabClickDisplayTest : public controlstest::DisplayHostTest {
 protected:
  TabClickDisplayTest() : DisplayHostTest(L"TabDisplayTop", RECT{100, 100, 400, 300}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    // A skip or fatal failure in the base's SetUp only returns from that function, so it has to be
    // tested here before anything is built.
    if (IsSkipped() || HasFatalFailure()) return;
    m_tabs = new CVrnTabPanel();
    for (const wchar_t* name : {L"First", L"Second", L"Third"}) {
      auto* page = new CVrnPanel();
      page->SetText(name);
      m_pages.push_back(page);
      m_tabs->AddPage(page);
    }
    m_host->AddChild(m_tabs);
    CreateHost();
    // Added after the window is made, so whatever creation fires stays out of the trace.
    m_tabs->SelChangingEvent.Add(new CTraceHandler(&m_events, "changing", m_tabs));
    m_tabs->SelChangeEvent.Add(new CTraceHandler(&m_events, "change", m_tabs));
  }

  template <class Pred>
  static bool Serve(Pred done) {
    return q7test::ServeUntil(done);
  }
  POINT TabCentre(int i) {
    RECT r{};
    SendMessageW(m_tabs->GetHwnd(), TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // TCM_GETITEMRECT answers in the tab control's client coordinates, while the clicks need
    // screen ones.
    ClientToScreen(m_tabs->GetHwnd(), &p);
    return p;
  }
  // The tab control's mouse buttons and its notifications to the parent, in order.
  Trace Sent(const t::MessageSpy& spy) const {
    Trace trace;
    for (const t::Received& m : spy.All()) {
      if (m.hwnd == m_tabs->GetHwnd() && (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP))
        trace.push_back(m.message == WM_LBUTTONDOWN ? "down" : "up");
      if (m.hwnd == m_host->GetHwnd() && m.message == WM_NOTIFY) trace.push_back("notify");  // the events say which
    }
    return trace;
  }

  CVrnTabPanel* m_tabs = nullptr;
  std::vector<CVrnPanel*> m_pages;
  Trace m_events;
};

TEST_F(TabClickDisplayTest, ARealClickOnATabGivesTheInjectedTraceAndShowsItsPage) {
  WaitShown();
  const POINT third = TabCentre(2);
  Trace injected;
  {
    t::MessageSpy spy;
    t::Click(third);
    injected = Sent(spy);
  }
  ASSERT_EQ(injected, (Trace{"down", "notify", "notify", "up"}));
  EXPECT_EQ(m_events, (Trace{"changing 0", "change 2 third shown"}));

  m_tabs->SetCurSel(0);
  POINT frame{150, 150};  // a press away from the tab: the real click is no second click of the first
  ClientToScreen(m_tabs->GetHwnd(), &frame);
  t::Click(frame);
  // The way back to the first page may have left entries, and the next comparison is for the real
  // click alone.
  m_events.clear();
  t::MessageSpy spy;
  Xdotool("mousemove " + std::to_string(third.x) + " " + std::to_string(third.y) + " click 1");
  // The real click arrives through the X server some time after xdotool sends it, so messages are
  // served until as many have come as the injected click gave, four. The comparison below then
  // checks their order.
  ASSERT_TRUE(Serve([&] { return Sent(spy).size() >= injected.size(); })) << "the click never came";
  EXPECT_EQ(Sent(spy), injected);
  EXPECT_EQ(m_events, (Trace{"changing 0", "change 2 third shown"}));
  EXPECT_EQ(m_tabs->GetCurSel(), 2);
  EXPECT_TRUE(GetWindowLongW(m_pages[2]->GetHwnd(), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongW(m_pages[0]->GetHwnd(), GWL_STYLE) & WS_VISIBLE);
}

}  // namespace
