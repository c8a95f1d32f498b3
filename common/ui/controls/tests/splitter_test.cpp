// The splitter over real windows: where the first sizing puts the bar in each resize mode, dragging and
// sizing against the panes' minimums, the single-pane states, the pane slots, the bar cursor, the bar's
// pixels and printing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/splitter.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/startup_values.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using controlstest::Leaf;
using controlstest::Describe;
using controlstest::PlacedRect;

class SplitterTest : public controlstest::TopLevelTest {
 protected:
  void TearDown() override {
    if (m_splitter) m_splitter->Delete();
    TopLevelTest::TearDown();
  }
  // A vertical (or horizontal) splitter of two leaves with these minimums, its resize mode and a position
  // set before its window, sized to width x height at (0, 0) of the top-level.
  CVrnSplitter* Make(bool vertical, int mode, SIZE min1, SIZE min2, int preset = -1, int width = 300,
                     int height = 200) {
    if (vertical)
      m_splitter = new CVrnVSplitterPanel();
    else
      m_splitter = new CVrnHSplitterPanel();
    m_splitter->SetResizeMode(mode);
    m_pane1 = Leaf(min1.cx, min1.cy, 0, 0);
    m_pane2 = Leaf(min2.cx, min2.cy, vertical ? 1 : 0, vertical ? 0 : 1);
    EXPECT_EQ(m_splitter->AddChild(m_pane1), 0);
    EXPECT_EQ(m_splitter->AddChild(m_pane2), 1);
    if (preset >= 0) m_splitter->SetSplitterPos(preset);
    EXPECT_NE(m_splitter->Create(m_top), nullptr);
    Size(width, height);
    return m_splitter;
  }
  void Size(int width, int height) {
    m_splitter->SetWindowRect(RECT{0, 0, width, height});
    t::Pump();
  }
  POINT ScreenPoint(int x, int y) {
    POINT p{x, y};
    ClientToScreen(m_splitter->GetHwnd(), &p);
    return p;
  }
  bool Shown(CVrnCustom* pane) { return IsWindowVisible(pane->GetHwnd()) != FALSE; }

  CVrnSplitter* m_splitter = nullptr;
  CVrnCustom* m_pane1 = nullptr;
  CVrnCustom* m_pane2 = nullptr;
};

TEST_F(SplitterTest, TheFirstSizingPlacesTheBarByTheResizeMode) {
  const struct {
    int mode;
    int preset;
    int pos;
  } cases[] = {
      {1, -1, 40},             // pane 1's minimum
      {2, -1, 300 - 60 - 3},   // pane 2 keeps its minimum and the bar
      {0, -1, 150},            // the middle
      {1, 100, 100},           // a position set before survives
      {2, 100, 100},
      {0, 100, 150},           // not in the proportional mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " preset " + std::to_string(c.preset));
    m_splitter = c.mode == 0 && c.preset < 0 ? new CVrnVSplitterPanel() : nullptr;
    if (m_splitter) {  // before any sizing: no position, no pane rectangle
      RECT r{};
      EXPECT_EQ(m_splitter->GetSplitterPos(), -1);
      EXPECT_FALSE(m_splitter->GetChildRect(m_splitter->GetPane1(), r));
      m_splitter->Delete();
    }
    Make(true, c.mode, SIZE{40, 20}, SIZE{60, 20}, c.preset);
    EXPECT_EQ(m_splitter->GetSplitterPos(), c.pos);
    EXPECT_EQ(Describe(PlacedRect(m_pane1->GetHwnd())), "0,0," + std::to_string(c.pos) + ",200");
    EXPECT_EQ(Describe(PlacedRect(m_pane2->GetHwnd())), std::to_string(c.pos + 3) + ",0,300,200");
    m_splitter->Delete();
    m_splitter = nullptr;
  }
}

TEST_F(SplitterTest, DragsAndSizesKeepThePanesMinimumsByTheMode) {
  // Dragged past either minimum the bar stops there; pane 2 may end 3 px under its own.
  Make(true, 1, SIZE{40, 20}, SIZE{60, 20}, 100);
  int drags = 0, ups = 0;
  struct Counter {
    int* n;
    void On(CWin32Args*) { ++*n; }
  } dragged{&drags}, released{&ups};
  m_splitter->DragEvent.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&dragged, &Counter::On));
  m_splitter->ButtonUpEvent.Add(new vrn::CEventHandlerImplT<Counter, CWin32Args>(&released, &Counter::On));
  t::Drag(ScreenPoint(101, 50), ScreenPoint(5, 50));
  EXPECT_EQ(m_splitter->GetSplitterPos(), 40);
  EXPECT_EQ(drags, 4);
  EXPECT_EQ(ups, 1);
  t::Drag(ScreenPoint(41, 50), ScreenPoint(295, 50));
  EXPECT_EQ(m_splitter->GetSplitterPos(), 240);
  EXPECT_EQ(PlacedRect(m_pane2->GetHwnd()).right - PlacedRect(m_pane2->GetHwnd()).left, 57);
  EXPECT_EQ(m_splitter->GetProportionalPos(), 8000);
  // The drag goes on while the pointer is outside the window (the capture), in any resize mode.
  m_splitter->SetResizeMode(0);
  t::Drag(ScreenPoint(241, 50), ScreenPoint(-200, 50));
  EXPECT_EQ(m_splitter->GetSplitterPos(), 40);
  EXPECT_EQ(m_splitter->GetResizeMode(), 0);
  // A press and release on the bar without a move: the button-up event, and no drag event.
  t::Click(ScreenPoint(41, 50));
  EXPECT_EQ(ups, 4);
  EXPECT_EQ(drags, 12);
  m_splitter->Delete();

  // Minimums larger than the extent: pane 2 keeps its own, pane 1 gets what is left.
  Make(true, 1, SIZE{200, 20}, SIZE{200, 20});
  EXPECT_EQ(m_splitter->GetSplitterPos(), 100);
  m_splitter->Delete();

  // Mode 1: shrinking below the bar hides pane 2 until there is room again.
  Make(true, 1, SIZE{40, 20}, SIZE{60, 20}, 200);
  Size(150, 200);
  EXPECT_EQ(m_splitter->GetSplitterPos(), 200);
  EXPECT_FALSE(Shown(m_pane2));
  EXPECT_TRUE(Shown(m_pane1));
  Size(300, 200);
  EXPECT_TRUE(Shown(m_pane2));
  EXPECT_EQ(Describe(PlacedRect(m_pane2->GetHwnd())), "203,0,300,200");
  m_splitter->Delete();

  // Mode 2: growing by 50 moves the bar 50, pane 2 keeps its width.
  Make(true, 2, SIZE{40, 20}, SIZE{60, 20}, 120);
  Size(350, 200);
  EXPECT_EQ(m_splitter->GetSplitterPos(), 170);
  m_splitter->Delete();

  // Mode 0: the proportion stays; so does it across a change of orientation.
  Make(true, 0, SIZE{40, 20}, SIZE{60, 20});
  m_splitter->SetSplitterPos(100);
  EXPECT_EQ(m_splitter->GetProportionalPos(), 3333);
  Size(600, 300);
  EXPECT_EQ(m_splitter->GetSplitterPos(), 200);  // 3333 of 600, rounded
  m_splitter->SetVertical(false);
  EXPECT_EQ(m_splitter->GetProportionalPos(), 3333);
  EXPECT_EQ(m_splitter->GetSplitterPos(), 100);
  EXPECT_EQ(Describe(PlacedRect(m_pane1->GetHwnd())), "0,0,600,100");
  EXPECT_EQ(Describe(PlacedRect(m_pane2->GetHwnd())), "0,103,600,300");
}

TEST_F(SplitterTest, OnePaneAloneTakesTheWholeAreaAndTheBarComesBack) {
  Make(true, 1, SIZE{40, 20}, SIZE{60, 20}, 100);
  m_splitter->SetMargins(RECT{0, 0, 0, 0});
  m_splitter->SetSinglePane(2);
  t::Pump();
  EXPECT_FALSE(Shown(m_pane1));
  EXPECT_EQ(Describe(PlacedRect(m_pane2->GetHwnd())), "0,0,300,200");
  t::Drag(ScreenPoint(101, 50), ScreenPoint(150, 50));  // no bar to drag
  EXPECT_EQ(m_splitter->GetSplitterPos(), 100);
  m_splitter->SetSinglePane(1);
  t::Pump();
  EXPECT_FALSE(Shown(m_pane2));
  EXPECT_EQ(Describe(PlacedRect(m_pane1->GetHwnd())), "0,0,300,200");
  m_splitter->SetSinglePane(0);
  t::Pump();
  EXPECT_TRUE(Shown(m_pane1));
  EXPECT_TRUE(Shown(m_pane2));
  EXPECT_EQ(Describe(PlacedRect(m_pane1->GetHwnd())), "0,0,100,200");
  EXPECT_EQ(Describe(PlacedRect(m_pane2->GetHwnd())), "103,0,300,200");

  // Margins come off the area before anything is placed.
  m_splitter->SetMargins(RECT{5, 6, 7, 8});
  m_splitter->UpdateLayout(true);
  EXPECT_EQ(Describe(PlacedRect(m_pane1->GetHwnd())), "5,6,100,192");
  EXPECT_EQ(m_splitter->GetExtent(), 288);
}

TEST_F(SplitterTest, ThePaneSlotsAnswerByColumnAndGoBackToTheCaller) {
  auto* splitter = new CVrnVSplitterPanel();
  m_splitter = splitter;
  CVrnCustom* right = Leaf(10, 10, 1, 0);
  EXPECT_EQ(splitter->AddChild(right), 1);
  EXPECT_EQ(splitter->AddChild(Leaf(10, 10, 0, 0)), 0);
  CVrnCustom* stray = Leaf(10, 10, 2, 0);
  EXPECT_EQ(splitter->AddChild(stray), 0);  // not taken
  EXPECT_EQ(splitter->GetChildCount(), 2);
  delete stray;
  IVrnWindow* left = splitter->SetPane1(nullptr);
  ASSERT_NE(left, nullptr);
  left->Delete();
  EXPECT_EQ(splitter->GetChild(0), right) << "pane 2 when pane 1 is missing";
  int index = -1;
  EXPECT_TRUE(splitter->FindChild(right, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(splitter->GetChild(1), right);
  EXPECT_EQ(splitter->GetCellWindow(1, 0), right);
  EXPECT_EQ(splitter->GetColumnCount(), 2);
  EXPECT_EQ(splitter->GetRowCount(), 1);
  EXPECT_FALSE(splitter->IsContainer());
  // A pane removed by its column has its window destroyed and is the caller's again.
  ASSERT_NE(splitter->Create(m_top), nullptr);
  HWND rightWindow = right->GetHwnd();
  ASSERT_NE(rightWindow, nullptr);
  splitter->RemoveChild(right);
  EXPECT_FALSE(IsWindow(rightWindow));
  EXPECT_EQ(splitter->GetChildCount(), 0);
  EXPECT_EQ(right->GetParent(), nullptr);
  delete right;
}

TEST_F(SplitterTest, TheBarCursorShowsOverTheBarOnlyWhileItCanBeDragged) {
  Make(true, 1, SIZE{40, 20}, SIZE{60, 20}, 100);
  const HCURSOR bar = LoadCursorW(nullptr, IDC_SIZEWE);
  ASSERT_NE(bar, nullptr);
  auto cursorAt = [&](int x) {
    SetCursor(nullptr);
    t::MoveMouse(ScreenPoint(x, 50));
    return GetCursor();
  };
  EXPECT_EQ(cursorAt(100), bar);
  EXPECT_EQ(cursorAt(102), bar);
  EXPECT_NE(cursorAt(50), bar) << "over pane 1";
  EXPECT_NE(cursorAt(200), bar) << "over pane 2";
  m_splitter->SetDragEnabled(false);
  EXPECT_NE(cursorAt(101), bar);
  m_splitter->SetDragEnabled(true);
  m_splitter->SetSinglePane(1);
  EXPECT_NE(cursorAt(101), bar);
  m_splitter->SetSinglePane(0);
  m_splitter->SetVertical(false);
  EXPECT_NE(cursorAt(101), bar);
  t::MoveMouse(ScreenPoint(150, m_splitter->GetSplitterPos() + 1));
  SetCursor(nullptr);
  t::MoveMouse(ScreenPoint(151, m_splitter->GetSplitterPos() + 1));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZENS));
}

TEST_F(SplitterTest, TheBarIsPaintedInItsColourWithItsEdgesAndPrintsAsShown) {
  Make(true, 1, SIZE{40, 20}, SIZE{60, 20}, 100);
  HWND h = m_splitter->GetHwnd();
  for (int x : {100, 101, 102}) EXPECT_EQ(t::Pixel(h, POINT{x, 50}), g_clrSplitterBar) << x;
  EXPECT_NE(t::Pixel(h, POINT{99, 50}), g_clrSplitterBar) << "pane 1";
  EXPECT_NE(t::Pixel(h, POINT{103, 50}), g_clrSplitterBar) << "pane 2";
  m_splitter->SetEdgeFlags(BF_RECT);
  UpdateWindow(h);
  // The raised inner edge: a light left side, a dark right one, the fill between.
  const COLORREF left = t::Pixel(h, POINT{100, 50}), right = t::Pixel(h, POINT{102, 50});
  EXPECT_NE(left, g_clrSplitterBar);
  EXPECT_NE(right, g_clrSplitterBar);
  EXPECT_GT(GetRValue(left) + GetGValue(left) + GetBValue(left), GetRValue(right) + GetGValue(right) + GetBValue(right));
  EXPECT_EQ(t::Pixel(h, POINT{101, 50}), g_clrSplitterBar);
  m_splitter->SetBarColor(RGB(200, 0, 0));
  UpdateWindow(h);
  EXPECT_EQ(t::Pixel(h, POINT{101, 50}), RGB(200, 0, 0));

  // WM_PRINT with the client and the panes draws what the screen shows (the splitter's own background is not
  // printed: here the bar covers all of it).
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 300, 200);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  SendMessageW(h, WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_CHILDREN | PRF_ERASEBKGND);
  int compared = 0;
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 300; x += 3) {
      ASSERT_EQ(GetPixel(mem, x, y), t::Pixel(h, POINT{x, y})) << x << "," << y;
      ++compared;
    }
  EXPECT_GT(compared, 2500);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

}  // namespace
