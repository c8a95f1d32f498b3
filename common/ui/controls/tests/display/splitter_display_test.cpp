// The splitter under a real display (a private Xvfb, the GTK backend): the X server's own drag of the bar
// moves it, also while the pointer is outside the window (the capture grabs the pointer), and the release
// out there ends the drag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/splitter.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "platform/ui/input.h"

namespace {

class SplitterDisplayTest : public controlstest::DisplayHostTest {
 protected:
  SplitterDisplayTest() : DisplayHostTest(L"SplitterDisplayTop", RECT{300, 200, 700, 500}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_host->SetBorder(0);
    m_splitter = new CVrnVSplitterPanel();
    m_splitter->SetAlignX(kAlignFill);
    m_splitter->SetAlignY(kAlignFill);
    for (int column : {0, 1}) {
      auto* pane = new CVrnPanel();
      pane->SetPreferredWidth(40);
      pane->SetPreferredHeight(40);
      pane->SetLayoutColumn(column);
      m_splitter->AddChild(pane);
    }
    m_splitter->SetSplitterPos(150);
    m_host->AddChild(m_splitter);
    CreateHost();
    m_splitter->ButtonUpEvent.Add(new vrn::CEventHandlerImplT<SplitterDisplayTest, CWin32Args>(
        this, &SplitterDisplayTest::OnButtonUp));
    m_splitter->DragEvent.Add(
        new vrn::CEventHandlerImplT<SplitterDisplayTest, CWin32Args>(this, &SplitterDisplayTest::OnDrag));
    WaitShown();
  }
  void OnButtonUp(CWin32Args*) {
    ++m_ups;
    POINT p{};
    GetCursorPos(&p);
    m_upAt = p;
  }
  void OnDrag(CWin32Args*) {
    POINT p{};
    GetCursorPos(&p);
    RECT r{};
    GetWindowRect(m_host->GetHwnd(), &r);
    if (p.y < r.top) m_dragsOutside.push_back(m_splitter->GetSplitterPos());
  }
  POINT Screen(int x, int y) {
    POINT p{x, y};
    ClientToScreen(m_splitter->GetHwnd(), &p);
    return p;
  }
  static std::string At(POINT p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

  CVrnSplitter* m_splitter = nullptr;
  int m_ups = 0;
  POINT m_upAt{-1, -1};
  std::vector<int> m_dragsOutside;
};

TEST_F(SplitterDisplayTest, TheDisplaysDragMovesTheBarAlsoOutsideTheWindow) {
  ASSERT_EQ(m_splitter->GetSplitterPos(), 150);
  const POINT bar = Screen(151, 100);
  // Pressed on the bar, moved inside, then up out of the window (above it) and released there.
  Xdotool("mousemove " + At(bar) + " mousedown 1 mousemove " + At(POINT{bar.x + 20, bar.y}) + " mousemove " +
          At(POINT{bar.x + 60, 80}) + " mousemove " + At(POINT{bar.x + 70, 60}) + " mouseup 1");
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_ups > 0; })) << "no release reached the splitter; bar at "
                                                              << m_splitter->GetSplitterPos();
  EXPECT_EQ(m_splitter->GetSplitterPos(), 220) << "the bar followed the pointer's x, outside too";
  EXPECT_FALSE(m_dragsOutside.empty()) << "moves outside the window reached the drag";
  EXPECT_EQ(m_upAt.y, 60);
  EXPECT_EQ(m_ups, 1);
  // The drag is over: a move does not carry the bar.
  Xdotool("mousemove " + At(Screen(300, 100)));
  q7test::ServeUntil([] { return true; });
  EXPECT_EQ(m_splitter->GetSplitterPos(), 220);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
