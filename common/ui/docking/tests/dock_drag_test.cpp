// Dragging: the dock query by the dragged window's mask, a pane dragged by its caption to another edge, the
// splitter bars with their ghost outline, and the caption's hit test and buttons.
#include <gtest/gtest.h>

#include <cairo.h>

#include "common/ui/docking/tests/dock_fixture.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

void Press(POINT at) {
  input::MouseMove(at);
  input::MouseButton(input::Button::Left, true, at);
  t::Pump();
}
void MoveTo(POINT at) {
  input::MouseMove(at);
  t::Pump();
}
void Release(POINT at) {
  input::MouseMove(at);
  input::MouseButton(input::Button::Left, false, at);
  t::Pump();
}

// Whether a layered top-level is shown (the drag outline).
bool OutlineShown() {
  struct Finder {
    static BOOL Top(HWND hwnd, LPARAM found) {
      if (IsWindowVisible(hwnd) && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) *reinterpret_cast<bool*>(found) = true;
      return TRUE;
    }
  };
  bool found = false;
  EnumWindows(&Finder::Top, reinterpret_cast<LPARAM>(&found));
  return found;
}

TEST_F(DockTest, TheDockQueryAcceptsAnAreaOnlyForAWindowThatAllowsItsSides) {
  const int R = ReBarHeight();
  const POINT overLeft = ScreenOf(POINT{10, 300});
  const POINT overTop = ScreenOf(POINT{500, R + 10});
  const POINT overMiddle = ScreenOf(POINT{500, 300});
  Pane& two = MakePane(-1, 0, 0, 0.5f, 0, 2);
  Pane& eight = MakePane(-1, 0, 0, 0.5f, 0, 8);
  Pane& eleven = MakePane(-1, 0, 0, 0.5f, 0, 11);
  struct Case {
    const char* what;
    HWND dragged;
    POINT at;
    bool accepted;
    bool leftRight;
    int side;
  };
  const Case cases[] = {
      {"mask 2 over the left area", two.hwnd(), overLeft, true, true, dock::kSideLeft},
      {"mask 2 over the top area", two.hwnd(), overTop, false, false, -1},
      {"mask 8 over the left area", eight.hwnd(), overLeft, false, false, -1},
      {"mask 8 over the top area", eight.hwnd(), overTop, true, false, dock::kSideTop},
      {"mask 11 over the left area", eleven.hwnd(), overLeft, true, true, dock::kSideLeft},
      {"mask 11 over the top area", eleven.hwnd(), overTop, true, false, dock::kSideTop},
      {"mask 11 over the middle", eleven.hwnd(), overMiddle, false, false, -1},
      {"no window over the left area", nullptr, overLeft, true, true, dock::kSideLeft},
      {"no window over the top area", nullptr, overTop, true, false, dock::kSideTop},
      {"no window over the middle", nullptr, overMiddle, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RECT outline{c.at.x - 20, c.at.y - 10, c.at.x + 180, c.at.y + 90};
    dock::DockQuery q{c.dragged, outline, reinterpret_cast<HWND>(1), 0x1234, c.at};
    const LRESULT answer = ::SendMessageW(Frame(), dock::WM_DOCK_QUERY, 0, reinterpret_cast<LPARAM>(&q));
    EXPECT_EQ(answer == 1, c.accepted);
    EXPECT_EQ(q.target, c.accepted ? Frame() : nullptr);
    EXPECT_EQ((q.flags & dock::kQueryLeftRight) != 0, c.leftRight);
    EXPECT_EQ(q.flags & ~dock::kQueryLeftRight, 0u);
    EXPECT_EQ(q.rect, outline);  // back in screen coordinates
    EXPECT_EQ(q.pointer.x, c.at.x);
    if (c.accepted) {
      EXPECT_EQ(q.side, c.side);
    }
  }
}

TEST_F(DockTest, APaneDraggedByItsCaptionDocksWhereTheQueryAcceptsElseStays) {
  CSolidView view(RGB(10, 120, 10), 100, 100);
  m_frame->SetClientView(&view);
  Pane& pane = MakePane(dock::kSideLeft, 200, 80, 0.5f, 0, 11, L"Details");
  const RECT before = InFrame(pane.hwnd());
  const dock::PaneGeometry g = pane.window->Geometry();
  RECT w{};
  ::GetWindowRect(pane.hwnd(), &w);
  // Each press a little further along the caption, so that none is a double click.
  const int y = w.top + (g.caption.top + g.caption.bottom) / 2;
  POINT grab{w.left + 20, y};

  // Over the middle nothing takes it: released there, the pane stays.
  Press(grab);
  MoveTo(POINT{grab.x + 20, grab.y + 20});
  MoveTo(ScreenOf(POINT{600, 300}));
  EXPECT_TRUE(pane.window->IsDragging());
  EXPECT_TRUE(OutlineShown());
  Release(ScreenOf(POINT{600, 300}));
  EXPECT_FALSE(pane.window->IsDragging());
  EXPECT_FALSE(OutlineShown());
  EXPECT_EQ(InFrame(pane.hwnd()), before);

  // A lost capture ends the drag without a change.
  grab.x += 30;
  Press(grab);
  MoveTo(ScreenOf(POINT{500, kHeight - StatusHeight() - 5}));
  EXPECT_TRUE(pane.window->IsDragging());
  ::SetCapture(Frame());
  t::Pump();
  EXPECT_FALSE(pane.window->IsDragging());
  EXPECT_FALSE(OutlineShown());
  Release(ScreenOf(POINT{500, kHeight - StatusHeight() - 5}));
  ::ReleaseCapture();
  EXPECT_EQ(InFrame(pane.hwnd()), before);

  // Near the bottom edge it docks there: across the width, its height kept, the view above it.
  pane.recorder->heard.clear();
  grab.x += 30;
  Press(grab);
  MoveTo(ScreenOf(POINT{500, 400}));
  MoveTo(ScreenOf(POINT{500, kHeight - StatusHeight() - 5}));
  Release(ScreenOf(POINT{500, kHeight - StatusHeight() - 5}));
  const int bottom = kHeight - StatusHeight();
  EXPECT_EQ(InFrame(pane.hwnd()), (RECT{0, bottom - 80, kWidth, bottom}));
  EXPECT_EQ(pane.window->GetDockInfo().side, dock::kSideBottom);
  EXPECT_EQ(InFrame(view.m_hWnd), (RECT{0, ReBarHeight(), kWidth, bottom - 85}));
  EXPECT_EQ(pane.recorder->heard, (std::vector<std::string>{"docked"}));
}

TEST_F(DockTest, ASplitterDraggedMovesThePaneEdgeOnReleaseAndStopsAtTheMiddle) {
  CSolidView view(RGB(10, 120, 10), 100, 100);
  m_frame->SetClientView(&view);
  Pane& pane = MakePane(dock::kSideLeft, 200, 80);
  const int R = ReBarHeight();
  const int viewWidth = InFrame(view.m_hWnd).right - InFrame(view.m_hWnd).left;
  ASSERT_EQ(viewWidth, kWidth - 205);
  const POINT bar = ScreenOf(POINT{202, 300});

  Press(bar);
  MoveTo(POINT{bar.x + 20, bar.y});
  MoveTo(POINT{bar.x + 40, bar.y});
  // The ghost shows where the bar will land; the panes wait for the release.
  const POINT ghost = ScreenOf(POINT{242, 300});
  const COLORREF own = t::Pixel(view.m_hWnd, POINT{242 - 205, 300 - R});
  EXPECT_EQ(own, RGB(10, 120, 10));
  EXPECT_NE(ScreenPixel(ghost), own);
  EXPECT_TRUE(OutlineShown());
  EXPECT_EQ(InFrame(pane.hwnd()).right, 200);
  Release(POINT{bar.x + 40, bar.y});
  EXPECT_FALSE(OutlineShown());
  EXPECT_EQ(InFrame(pane.hwnd()).right, 240);
  EXPECT_EQ(InFrame(view.m_hWnd).right - InFrame(view.m_hWnd).left, viewWidth - 40);
  // Where the ghost stood is the bar itself now, as the frame painted it.
  EXPECT_EQ(ScreenPixel(ghost), t::Pixel(Kit().SiteWindow(dock::kSideLeft), POINT{242, 300 - R}));

  // Past the view's far edge the bar stops there: no middle is left.
  const POINT moved = ScreenOf(POINT{242, 300});
  Press(moved);
  MoveTo(POINT{moved.x + 900, moved.y});
  Release(POINT{moved.x + 2000, moved.y});
  EXPECT_EQ(InFrame(pane.hwnd()).right, kWidth - 5);
  EXPECT_EQ(InFrame(view.m_hWnd).right - InFrame(view.m_hWnd).left, 0);

  // Back to the left it keeps a row's least thickness.
  const POINT far = ScreenOf(POINT{kWidth - 3, 300});
  Press(far);
  Release(POINT{far.x - 5000, far.y});
  EXPECT_EQ(InFrame(pane.hwnd()).right, dock::kMinRowThickness);
}

TEST_F(DockTest, TheBarBetweenTwoPanesOfARowTradesTheirLengths) {
  Pane& upper = MakePane(dock::kSideLeft, 200, 80, 0.2f);
  Pane& lower = MakePane(dock::kSideLeft, 200, 80, 0.8f);
  const RECT a = InFrame(upper.hwnd()), b = InFrame(lower.hwnd());
  const POINT bar = ScreenOf(POINT{100, static_cast<int>(a.bottom) + 2});
  Press(bar);
  Release(POINT{bar.x, bar.y + 30});
  EXPECT_EQ(InFrame(upper.hwnd()).bottom, a.bottom + 30);
  EXPECT_EQ(InFrame(lower.hwnd()).top, b.top + 30);
  EXPECT_EQ(InFrame(lower.hwnd()).bottom, b.bottom);
}

TEST_F(DockTest, TheCaptionHitTestsAndItsButtons) {
  Pane& pane = MakePane(dock::kSideLeft, 200, 80, 0.5f, 0, 11, L"Details");
  RECT w{};
  ::GetWindowRect(pane.hwnd(), &w);
  const dock::PaneGeometry g = pane.window->Geometry();
  auto centre = [&](const RECT& r) { return POINT{w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2}; };
  auto hit = [&](POINT at) { return ::SendMessageW(pane.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)); };
  EXPECT_GT(g.caption.bottom - g.caption.top, 10);
  EXPECT_EQ(hit(POINT{w.left + 20, centre(g.caption).y}), HTCAPTION);
  EXPECT_EQ(hit(centre(g.close)), HTCLOSE);
  EXPECT_EQ(hit(centre(g.pin)), HTMAXBUTTON);
  EXPECT_EQ(hit(centre(g.client)), HTCLIENT);
  // The client area lies inside the border and below the caption.
  RECT client{};
  ::GetClientRect(pane.hwnd(), &client);
  EXPECT_EQ(client.right, g.client.right - g.client.left);
  EXPECT_EQ(client.bottom, g.client.bottom - g.client.top);

  // Not pinnable: no pin button, and its press does nothing.
  pane.window->SetPinnable(false);
  EXPECT_EQ(hit(centre(g.pin)), HTCAPTION);
  pane.window->SetPinnable(true);
  t::Click(centre(g.pin));
  EXPECT_EQ(pane.recorder->heard.back(), "pinned");
  EXPECT_TRUE(Kit().IsPinned(pane.hwnd()));
  ASSERT_TRUE(Kit().Unpin(pane.hwnd(), true));  // back where it was, quietly
  EXPECT_EQ(InFrame(pane.hwnd()), (RECT{0, ReBarHeight(), 200, kHeight - StatusHeight()}));
  pane.window->SetPinnable(false);
  pane.recorder->heard.clear();
  EXPECT_FALSE(pane.window->OnPinButton());
  EXPECT_TRUE(pane.recorder->heard.empty());

  // A press on close let go elsewhere does nothing; a click hides the pane, which leaves its area (hiding is
  // no change of its place: it reports only that it was hidden).
  Press(centre(g.close));
  Release(POINT{w.left + 20, w.top + 200});
  EXPECT_TRUE(pane.window->IsDocked());
  t::Click(centre(g.close));
  EXPECT_FALSE(pane.window->IsDocked());
  EXPECT_FALSE(::IsWindowVisible(pane.hwnd()));
  EXPECT_EQ(pane.recorder->heard, (std::vector<std::string>{"hidden"}));
  EXPECT_EQ(Kit().MiddleRect().left, 0);
  // Shown again it goes back where it was.
  pane.recorder->heard.clear();
  pane.window->Show();
  EXPECT_TRUE(pane.window->IsDocked());
  EXPECT_EQ(InFrame(pane.hwnd()).right, 200);
  EXPECT_EQ(pane.recorder->heard, (std::vector<std::string>{"shown"}));
  // A new title repaints the caption.
  {
    t::MessageSpy spy;
    ::SetWindowTextW(pane.hwnd(), L"Channel details");
    EXPECT_EQ(spy.Of(pane.hwnd(), {WM_NCPAINT}).size(), 1u);
  }
  // The kit's state message reaches its hook.
  ::SendMessageW(pane.hwnd(), WM_USER + 1, 0, 0);
  EXPECT_EQ(pane.recorder->heard.back(), "state");
}

}  // namespace
}  // namespace docktest
