// The dock window object docked, pinned and floating: the auto-hide bar and the slide on the manual clock,
// the hide check, unpinning, the Escape and Tab keys, floating as a tool window with the kit's caption,
// its drags and double click, the virtual screen, transparency, and releasing the object in every state.
#include <gtest/gtest.h>

#include <cairo.h>

#include "common/ui/docking/tests/dock_window_fixture.h"
#include "platform/base/clock.h"
#include "platform/comctl/edit.h"
#include "platform/dock/pin_float_painter.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }

RECT ScreenRect(HWND hwnd) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return r;
}

// A part of a window's own geometry (window coordinates) on the screen.
POINT OnScreen(HWND hwnd, const RECT& part) {
  const RECT w = ScreenRect(hwnd);
  const POINT c = Centre(part);
  return POINT{w.left + c.x, w.top + c.y};
}

dock::SlidGeometry SlidParts(HWND hwnd, int side) {
  const RECT w = ScreenRect(hwnd);
  return dock::SlidGeometryOf(Width(w), w.bottom - w.top, dock::Painter().CaptionThickness(true), side);
}

dock::PaneGeometry FloatingParts(HWND hwnd) {
  const RECT w = ScreenRect(hwnd);
  return dock::FloatingGeometryOf(Width(w), w.bottom - w.top, dock::Painter().CaptionThickness(true),
                                  dock::PinFloatPainter().FloatingBorder());
}

class DockModesTest : public DockWindowTest {
 protected:
  void SetUp() override {
    DockWindowTest::SetUp();
    plat::SetClock(m_clock);
  }
  void TearDown() override {
    DockWindowTest::TearDown();
    plat::SetClock(nullptr);
  }
  // Time passes; what fell due runs.
  void Advance(std::uint64_t ms) {
    m_clock->Advance(ms);
    t::Pump();
    t::Pump();
  }
  // A key as the frame's message loop sees it before dispatch: true when an accelerator took it.
  bool Key(UINT vk) {
    MSG msg{::GetFocus(), WM_KEYDOWN, vk, 1, 0, {}};
    const bool taken = m_frame->PreTranslateMessage(&msg) != FALSE;
    if (!taken) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    t::Pump();
    return taken;
  }
  Made& PinnedAt(const std::wstring& name, int side, int width) {
    Made& m = MakeDock(name, RGB(230, 240, 250), kDockWindowShown | kDockWindowHidden);
    m.window->SetDockedState(side, true, true);
    m.window->SetWidth(width);  // how far it slides out: across the side bars its width, else its height
    m.window->SetHeight(width);
    m.window->ApplyState();
    return m;
  }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(500000);
};

TEST_F(DockModesTest, APinnedWindowWaitsInItsBarAndSlidesOutOfItOnTheClock) {
  const RECT middleBefore = Kit().MiddleRect();
  Made& m = PinnedAt(L"Details", dock::kSideRight, 240);
  IVrnDockWindow* w = m.window.operator->();
  const HWND pane = w->GetHwnd();
  EXPECT_TRUE(w->IsPinned());
  EXPECT_TRUE(w->IsDocked());
  EXPECT_TRUE(w->IsVisible());
  EXPECT_FALSE(::IsWindowVisible(pane));
  // One tab on the right bar, which takes its thickness from the middle.
  auto& bars = Kit().AutoHide();
  ASSERT_EQ(bars.PinnedPanes(dock::kSideRight), (std::vector<HWND>{pane}));
  const RECT bar = bars.BarRect(dock::kSideRight);
  const RECT tab = bars.TabRect(pane);
  EXPECT_EQ(bar.right, kWidth);
  EXPECT_EQ(Width(bar), bars.BarThickness(dock::kSideRight));
  EXPECT_EQ(Kit().MiddleRect().right, middleBefore.right - Width(bar));
  EXPECT_GT(tab.bottom - tab.top, 0);
  EXPECT_GE(tab.left, bar.left);
  EXPECT_LE(tab.right, bar.right);
  EXPECT_EQ(m.heard.bits, (std::vector<DWORD>{kDockWindowShown}));

  // A click on the tab: the pane grows out of the bar over 100 ms.
  t::Click(ScreenOf(Centre(tab)));
  ASSERT_EQ(bars.ActivePane(), pane);
  EXPECT_TRUE(::IsWindowVisible(pane));
  const int edge = static_cast<int>(bar.left);
  EXPECT_EQ(InFrame(pane).left, edge);
  EXPECT_EQ(InFrame(pane).right, edge);
  Advance(50);
  EXPECT_EQ(InFrame(pane).left, edge - 120);
  EXPECT_EQ(InFrame(pane).right, edge);
  Advance(50);
  EXPECT_EQ(InFrame(pane).left, edge - 240);
  EXPECT_EQ(InFrame(pane).top, bar.top);
  EXPECT_EQ(InFrame(pane).bottom, bar.bottom);
  EXPECT_FALSE(bars.IsSliding());

  // While the pointer is over it or the focus in it, it stays; with both gone it slides back at the next check.
  input::MouseMove(ScreenOf(POINT{edge - 100, 300}));
  Advance(dock::CAutoHideManager::kHideCheckMs);
  EXPECT_TRUE(::IsWindowVisible(pane));
  ::SetFocus(m.view->m_hWnd);
  input::MouseMove(ScreenOf(POINT{300, 300}));
  Advance(dock::CAutoHideManager::kHideCheckMs);
  EXPECT_TRUE(::IsWindowVisible(pane)) << "slid back while the focus was inside";
  ::SetFocus(Frame());
  Advance(dock::CAutoHideManager::kHideCheckMs - 1);
  EXPECT_TRUE(::IsWindowVisible(pane));
  Advance(1);
  EXPECT_FALSE(::IsWindowVisible(pane));
  EXPECT_EQ(bars.ActivePane(), nullptr);
  EXPECT_TRUE(w->IsPinned());
  EXPECT_TRUE(w->IsVisible());

  // Hovering the tab brings it out again; its pin button docks it back, reported once.
  input::MouseMove(ScreenOf(Centre(tab)));
  t::Pump();
  ASSERT_EQ(bars.ActivePane(), pane);
  Advance(100);
  m.heard.Clear();
  t::Click(OnScreen(pane, SlidParts(pane, dock::kSideRight).pin));
  EXPECT_FALSE(w->IsPinned());
  EXPECT_TRUE(w->IsDocked());
  EXPECT_EQ(m.heard.Count("dock"), 1);
  EXPECT_TRUE(m.heard.bits.empty());  // the observer's mask leaves the docking state out
  EXPECT_TRUE(bars.PinnedPanes(dock::kSideRight).empty());
  EXPECT_EQ(InFrame(pane).right, kWidth);
  EXPECT_EQ(Width(InFrame(pane)), 240);
  EXPECT_EQ(Kit().MiddleRect().right, kWidth - 240 - dock::kSplitterThickness);
  // The docked pane's own pin button pins it again.
  m.heard.Clear();
  const dock::PaneGeometry g = m.object().GetDockingWindow().Geometry();
  t::Click(OnScreen(pane, g.pin));
  EXPECT_TRUE(w->IsPinned());
  EXPECT_EQ(m.heard.Count("dock"), 1);
}

TEST_F(DockModesTest, TheSlidOutPanesEdgeIsDraggedAsAnOutlineAndSetsHowFarItSlides) {
  Made& m = PinnedAt(L"Messages", dock::kSideBottom, 150);
  const HWND pane = m.hwnd();
  auto& bars = Kit().AutoHide();
  ASSERT_TRUE(bars.SlideOut(pane));
  Advance(100);
  const RECT out = InFrame(pane);
  EXPECT_EQ(out.bottom - out.top, 150);
  const dock::SlidGeometry g = SlidParts(pane, dock::kSideBottom);
  const POINT grip = OnScreen(pane, g.edge);
  EXPECT_EQ(::SendMessageW(pane, WM_NCHITTEST, 0, MAKELPARAM(grip.x, grip.y)), HTTOP);
  input::MouseMove(grip);
  input::MouseButton(input::Button::Left, true, grip);
  t::Pump();
  input::MouseMove(POINT{grip.x, grip.y - 60});
  t::Pump();
  EXPECT_EQ(InFrame(pane), out);  // the outline moves, the pane waits
  Advance(dock::CAutoHideManager::kHideCheckMs);  // the pointer is off the pane, but the drag holds it
  EXPECT_TRUE(::IsWindowVisible(pane));
  input::MouseButton(input::Button::Left, false, POINT{grip.x, grip.y - 60});
  t::Pump();
  EXPECT_EQ(InFrame(pane).bottom, out.bottom);
  EXPECT_EQ(InFrame(pane).top, out.top - 60);
  // Unpinned, it docks as high as it slid.
  ASSERT_TRUE(bars.UnpinActivePane());
  EXPECT_EQ(InFrame(pane).bottom - InFrame(pane).top, 210);
}

TEST_F(DockModesTest, TheSlidOutPanesCloseButtonHidesTheWindowAndItsTab) {
  Made& m = PinnedAt(L"Details", dock::kSideLeft, 180);
  const HWND pane = m.hwnd();
  auto& bars = Kit().AutoHide();
  ASSERT_TRUE(bars.SlideOut(pane));
  Advance(100);
  const dock::SlidGeometry g = SlidParts(pane, dock::kSideLeft);
  EXPECT_EQ(::SendMessageW(pane, WM_NCHITTEST, 0, MAKELPARAM(OnScreen(pane, g.close).x, OnScreen(pane, g.close).y)),
            HTCLOSE);
  m.heard.Clear();
  t::Click(OnScreen(pane, g.close));
  EXPECT_TRUE(::IsWindow(pane));
  EXPECT_FALSE(m.window->IsVisible());
  EXPECT_FALSE(m.window->IsPinned());
  EXPECT_TRUE(bars.PinnedPanes(dock::kSideLeft).empty());
  EXPECT_EQ(bars.BarThickness(dock::kSideLeft), 0);
  EXPECT_EQ(m.heard.bits, (std::vector<DWORD>{kDockWindowHidden}));
  // Shown again, it waits in its bar as before.
  m.window->SetVisible(true);
  EXPECT_TRUE(m.window->IsPinned());
  EXPECT_EQ(bars.PinnedPanes(dock::kSideLeft), (std::vector<HWND>{pane}));
  // Floated from its bar: a tool window of its own, the bar gone, the change reported.
  m.heard.Clear();
  EXPECT_TRUE(m.window->Float());
  EXPECT_TRUE(m.window->IsFloating());
  EXPECT_TRUE(bars.PinnedPanes(dock::kSideLeft).empty());
  EXPECT_EQ(m.heard.Count("dock"), 1);
}

TEST_F(DockModesTest, TabsShareTheirBarAndTheWidestAreCutWhenTheyDoNotFit) {
  std::vector<HWND> panes;
  for (int i = 0; i < 3; ++i) panes.push_back(PinnedAt(L"Panel " + std::to_wstring(i), dock::kSideTop, 100).hwnd());
  auto& bars = Kit().AutoHide();
  ASSERT_EQ(bars.PinnedPanes(dock::kSideTop), panes);
  for (std::size_t i = 1; i < panes.size(); ++i)
    EXPECT_EQ(bars.TabRect(panes[i]).left, bars.TabRect(panes[i - 1]).right + 1);
  // A long title on a narrow frame: all tabs still inside the bar, none overlapping.
  m_made.back()->window->SetClientWindow(nullptr);
  ::SetWindowTextW(panes.back(), std::wstring(200, L'W').c_str());
  ::SetWindowPos(Frame(), nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT bar = bars.BarRect(dock::kSideTop);
  for (std::size_t i = 0; i < panes.size(); ++i) {
    const RECT tab = bars.TabRect(panes[i]);
    EXPECT_GT(Width(tab), 0);
    EXPECT_LE(tab.right, bar.right - 3);
    if (i) {
      EXPECT_GT(tab.left, bars.TabRect(panes[i - 1]).right);
    }
  }
  // A hidden pinned window leaves the bar; shown, it comes back to it.
  m_made.front()->window->SetVisible(false);
  EXPECT_EQ(bars.PinnedPanes(dock::kSideTop).size(), 2u);
  EXPECT_FALSE(m_made.front()->window->IsVisible());
  m_made.front()->window->SetVisible(true);
  EXPECT_EQ(bars.PinnedPanes(dock::kSideTop).size(), 3u);
  EXPECT_TRUE(m_made.front()->window->IsPinned());
}

TEST_F(DockModesTest, EscapeLeavesADockedWindowButHidesAFloatingOrSlidOutOne) {
  Made& docked = DockedAt(L"Details", dock::kSideLeft);
  ::SetFocus(docked.view->m_hWnd);
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_TRUE(docked.window->IsDocked());
  EXPECT_TRUE(docked.window->IsVisible());
  EXPECT_EQ(::GetFocus(), m_frame->GetClient()->m_hWnd);

  Made& floating = MakeDock(L"Floating");
  floating.window->SetFloatingState(300, 200, 260, 180);
  floating.window->SetVisible(true);
  floating.window->ApplyState();
  ASSERT_TRUE(floating.window->IsFloating());
  ::SetFocus(floating.view->m_hWnd);
  floating.heard.Clear();
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_FALSE(floating.window->IsVisible());
  EXPECT_EQ(floating.heard.events, (std::vector<std::string>{"hidden"}));
  EXPECT_EQ(floating.heard.bits, (std::vector<DWORD>{kDockWindowHidden}));
  EXPECT_EQ(::GetFocus(), m_frame->GetClient()->m_hWnd);

  Made& pinned = PinnedAt(L"Messages", dock::kSideBottom, 120);
  ASSERT_TRUE(Kit().AutoHide().SlideOut(pinned.hwnd()));
  Advance(100);
  ::SetFocus(pinned.view->m_hWnd);
  pinned.heard.Clear();
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_FALSE(::IsWindowVisible(pinned.hwnd()));
  EXPECT_TRUE(pinned.window->IsPinned());  // back in its bar
  EXPECT_EQ(pinned.heard.events, (std::vector<std::string>{"hidden"}));
  EXPECT_EQ(::GetFocus(), m_frame->GetClient()->m_hWnd);

  // A close handler may take the key first.
  struct CTaker final : IVrnDockWindowHandler {
    bool CanClose() override { return true; }
    bool OnEscape() override { return true; }
  } taker;
  floating.window->SetVisible(true);
  floating.window->SetCloseHandler(&taker);
  ::SetFocus(floating.view->m_hWnd);
  EXPECT_TRUE(Key(VK_ESCAPE));
  EXPECT_TRUE(floating.window->IsVisible());
  floating.window->SetCloseHandler(nullptr);
}

// A client with two one-line edits and a multi-line one between them, found by the tab order.
class CEditsView : public CVrnWindowImpl<CEditsView> {
 public:
  CEditsView() { SetExStyle(WS_EX_CONTROLPARENT); }
  HWND edits[3] = {};
  BEGIN_MSG_MAP(CEditsView)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    CHAIN_MSG_MAP(CVrnWindowImpl<CEditsView>)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    const DWORD styles[3] = {0, ES_MULTILINE | ES_WANTRETURN, 0};
    for (int i = 0; i < 3; ++i)
      edits[i] = ::CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | styles[i], 5, 5 + 30 * i, 150,
                                   24, m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(100 + i)), nullptr, nullptr);
    handled = FALSE;
    return 0;
  }
};

TEST_F(DockModesTest, TabMovesThroughTheControlsUnlessTheFocusedOneWantsIt) {
  Made& m = MakeDock(L"Details", RGB(1, 2, 3), 0xFFFFFFFF, false);
  CEditsView edits;
  m.window->SetClientWindow(&edits);
  m.window->SetDockedState(dock::kSideLeft, false, true);
  m.window->ApplyState();
  ASSERT_NE(edits.edits[2], nullptr);
  ::SetFocus(edits.edits[0]);
  EXPECT_TRUE(Key(VK_TAB));
  EXPECT_EQ(::GetFocus(), edits.edits[1]);
  // The multi-line edit wants its tabs: the key goes on to it.
  EXPECT_FALSE(Key(VK_TAB));
  EXPECT_EQ(::GetFocus(), edits.edits[1]);
  wchar_t typed[8] = {};
  ::GetWindowTextW(edits.edits[1], typed, 8);
  EXPECT_STREQ(typed, L"\t");
  ::SetFocus(edits.edits[2]);
  t::KeyDown(VK_SHIFT);
  EXPECT_TRUE(Key(VK_TAB));
  t::KeyUp(VK_SHIFT);
  EXPECT_EQ(::GetFocus(), edits.edits[1]);
  ::SetFocus(edits.edits[2]);
  EXPECT_TRUE(Key(VK_TAB));
  EXPECT_EQ(::GetFocus(), edits.edits[0]);  // round again
  m.window->SetClientWindow(nullptr);
}

TEST_F(DockModesTest, FloatingIsAToolWindowOfItsOwnWhoseCaptionDoubleClickDocksItAgain) {
  Made& m = MakeDock(L"Details", RGB(230, 240, 250), 0xFFFFFFFF, false);
  IVrnDockWindow* w = m.window.operator->();
  w->SetFloatingState(300, 200, 260, 180);  // where it is made, and so where it floats
  w->SetDockedState(dock::kSideRight, false, true);
  w->SetClientWindow(m.view.get());
  w->ApplyState();
  ASSERT_TRUE(w->IsDocked());
  const HWND hwnd = w->GetHwnd();
  m.heard.Clear();
  EXPECT_TRUE(w->Float());
  EXPECT_TRUE(w->IsFloating());
  EXPECT_EQ(::GetAncestor(hwnd, GA_PARENT), nullptr);
  EXPECT_EQ(::GetWindow(hwnd, GW_OWNER), Frame());
  EXPECT_FALSE(::GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_EQ(ScreenRect(hwnd), (RECT{300, 200, 560, 380}));
  EXPECT_EQ(m.heard.Count("dock"), 1);
  EXPECT_FALSE(w->Float());  // floating already: not moved
  const RECT moved{320, 220, 580, 400};
  w->SetFloatingRect(&moved);
  EXPECT_EQ(ScreenRect(hwnd), moved);
  EXPECT_EQ(m.object().GetStoredPosition(), moved);
  const RECT back{300, 200, 560, 380};
  w->SetFloatingRect(&back);
  // The kit's caption and resize border, not the desktop's: the client lies inside them.
  const dock::PaneGeometry g = FloatingParts(hwnd);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, Width(g.client));
  auto hit = [&](POINT at) { return ::SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)); };
  EXPECT_EQ(hit(OnScreen(hwnd, g.caption)), HTCAPTION);
  EXPECT_EQ(hit(OnScreen(hwnd, g.close)), HTCLOSE);
  EXPECT_EQ(hit(POINT{301, 290}), HTLEFT);
  EXPECT_EQ(hit(POINT{558, 290}), HTRIGHT);
  EXPECT_EQ(hit(POINT{430, 378}), HTBOTTOM);
  EXPECT_EQ(hit(POINT{559, 379}), HTBOTTOMRIGHT);

  // A double click on the caption docks it where it was, then tells the window; another floats it again.
  m.heard.Clear();
  const POINT caption = OnScreen(hwnd, RECT{g.caption.left, g.caption.top, g.caption.left + 40, g.caption.bottom});
  t::DoubleClick(caption);
  EXPECT_TRUE(w->IsDocked());
  EXPECT_FALSE(w->IsFloating());
  EXPECT_EQ(InFrame(hwnd).right, kWidth);
  EXPECT_GE(m.heard.Count("dock"), 2);  // docked, then the state message
  const RECT elsewhere{10, 10, 100, 100};
  w->SetFloatingRect(&elsewhere);  // docked: ignored
  EXPECT_EQ(InFrame(hwnd).right, kWidth);
  EXPECT_EQ(m.object().GetStoredPosition(), back);
  t::DoubleClick(OnScreen(hwnd, RECT{20, 3, 60, 12}));
  EXPECT_TRUE(w->IsFloating());
  EXPECT_EQ(ScreenRect(hwnd), (RECT{300, 200, 560, 380}));
}

TEST_F(DockModesTest, AFloatingCaptionDraggedOverTheFrameDocksAndElsewhereMovesTheWindow) {
  Made& m = MakeDock(L"Details");
  IVrnDockWindow* w = m.window.operator->();
  w->SetFloatingState(1200, 300, 260, 180);
  w->SetVisible(true);
  w->ApplyState();
  ASSERT_TRUE(w->IsFloating());
  const HWND hwnd = w->GetHwnd();
  const POINT caption = OnScreen(hwnd, RECT{20, 5, 30, 10});

  // Dropped beyond the frame: the window moves there and says so; the capture stores the new place.
  m.heard.Clear();
  t::Drag(caption, POINT{caption.x + 100, caption.y + 50}, 6);
  EXPECT_EQ(ScreenRect(hwnd), (RECT{1300, 350, 1560, 530}));
  EXPECT_EQ(m.heard.Count("float"), 1);
  EXPECT_NE(std::find(m.heard.bits.begin(), m.heard.bits.end(), kDockWindowFloatRect), m.heard.bits.end());
  w->CaptureState();
  EXPECT_EQ(m.object().GetStoredPosition(), (RECT{1300, 350, 1560, 530}));
  EXPECT_FALSE(m.object().GetStoredDocked());

  // Its right border sized by 40 pixels.
  input::MouseMove(POINT{1558, 440});
  input::MouseButton(input::Button::Left, true, POINT{1558, 440});
  t::Pump();
  input::MouseMove(POINT{1598, 440});
  t::Pump();
  input::MouseButton(input::Button::Left, false, POINT{1598, 440});
  t::Pump();
  EXPECT_EQ(ScreenRect(hwnd), (RECT{1300, 350, 1600, 530}));

  // Dropped at the frame's left edge: docked there.
  const POINT now = OnScreen(hwnd, RECT{20, 5, 30, 10});
  t::Drag(now, ScreenOf(POINT{10, 350}), 8);
  EXPECT_TRUE(w->IsDocked());
  EXPECT_EQ(InFrame(hwnd).left, 0);
}

TEST_F(DockModesTest, AFloatingWindowHalfOffEveryMonitorIsMovedOnWhenShownOneInsideIsLeftAlone) {
  struct Case {
    RECT at;
    RECT shown;
  };
  const Case cases[] = {
      {{1800, 100, 2100, 300}, {1620, 100, 1920, 300}},
      {{-150, -50, 150, 150}, {0, 0, 300, 200}},
      {{100, 100, 400, 300}, {100, 100, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.left);
    Made& m = MakeDock(L"Floating");
    m.window->SetFloatingState(c.at.left, c.at.top, c.at.right - c.at.left, c.at.bottom - c.at.top);
    m.window->ApplyState();  // hidden, where it was put
    EXPECT_EQ(ScreenRect(m.hwnd()), c.at);
    m.window->SetVisible(true);
    EXPECT_EQ(ScreenRect(m.hwnd()), c.shown);
  }
}

TEST_F(DockModesTest, TransparencyAppliesOnlyWhileFloatingAndIsAlwaysAnnounced) {
  Made& m = DockedAt(L"Details", dock::kSideLeft);
  IVrnDockWindow* w = m.window.operator->();
  const HWND hwnd = w->GetHwnd();
  m.heard.Clear();
  w->SetTransparency(VrnDockTransparency{1, 0x1280});
  EXPECT_FALSE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(m.heard.bits, (std::vector<DWORD>{kDockWindowTransparency}));

  // Floating, the stored mode applies: the alpha's low byte.
  w->Float();
  EXPECT_TRUE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  BYTE alpha = 0;
  COLORREF key = 0;
  DWORD flags = 0;
  ASSERT_TRUE(::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
  EXPECT_EQ(alpha, 0x80);
  EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
  EXPECT_EQ(::GetWindowLongW(hwnd, GWL_STYLE) & 0xC40000, 0xC40000);
  // The colour key of the view's own colour: the composed screen shows what lies under the view.
  const COLORREF viewColour = RGB(230, 240, 250);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const POINT middle = OnScreen(hwnd, FloatingParts(hwnd).client);
  w->SetTransparency(VrnDockTransparency{2, viewColour});
  ASSERT_TRUE(::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
  EXPECT_EQ(key, viewColour);
  EXPECT_EQ(flags & LWA_COLORKEY, static_cast<DWORD>(LWA_COLORKEY));
  EXPECT_EQ(::GetWindowLongW(hwnd, GWL_STYLE) & 0xC40000, 0);
  EXPECT_NE(ScreenPixel(middle), viewColour);
  w->SetTransparency(VrnDockTransparency{1, 0x40});
  w->SetTransparency(VrnDockTransparency{5, 0});  // an unknown mode is none
  EXPECT_FALSE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  {
    // The alpha the desktop's window would be made or left with is opaque again.
    const LONG ex = ::GetWindowLongW(hwnd, GWL_EXSTYLE);
    ::SetWindowLongW(hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    ASSERT_TRUE(::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
    ::SetWindowLongW(hwnd, GWL_EXSTYLE, ex);
  }
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_EQ(ScreenPixel(middle), viewColour);
  // Docked again, the window is opaque whatever was stored.
  w->SetTransparency(VrnDockTransparency{1, 100});
  w->Dock(dock::kSideLeft, 0.5f);
  EXPECT_TRUE(w->IsDocked());
  EXPECT_FALSE(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
}

TEST_F(DockModesTest, DockingAtTheSideItHasDoesNothingAnotherSideMovesIt) {
  Made& m = DockedAt(L"Details", dock::kSideLeft);
  IVrnDockWindow* w = m.window.operator->();
  m.heard.Clear();
  w->Dock(dock::kSideLeft, 0.9f);
  EXPECT_TRUE(m.heard.events.empty());
  w->Dock(dock::kSideBottom, 0.5f);
  EXPECT_TRUE(w->IsDocked());
  EXPECT_EQ(InFrame(w->GetHwnd()).bottom, kHeight - StatusHeight());
  EXPECT_EQ(InFrame(w->GetHwnd()).left, 0);
  EXPECT_EQ(InFrame(w->GetHwnd()).right, kWidth);
  w->Undock();
  EXPECT_FALSE(w->IsDocked());
  EXPECT_FALSE(w->IsVisible());
}

TEST_F(DockModesTest, ReleasingTheObjectInEveryStateAndDestroyingTheFrameWithBothPanelsLeaveNothingBehind) {
  const int before = CountWindows();
  {
    Made& floating = MakeDock(L"Floating");
    floating.window->SetFloatingState(100, 100, 200, 150);
    floating.window->SetVisible(true);
    floating.window->ApplyState();
    Made& pinned = PinnedAt(L"Pinned", dock::kSideLeft, 150);
    Made& sliding = PinnedAt(L"Sliding", dock::kSideRight, 150);
    ASSERT_TRUE(Kit().AutoHide().SlideOut(sliding.hwnd()));
    Advance(30);  // mid-slide
    ASSERT_TRUE(Kit().AutoHide().IsSliding());
    for (auto& made : m_made) {
      made->window->GetSubject()->Detach(&made->heard, 0xFFFFFFFF);
      made->window.Release();
    }
    (void)pinned;
    m_made.clear();
  }
  Advance(100);  // the slide's timer finds nothing to move
  EXPECT_EQ(Kit().AutoHide().ActivePane(), nullptr);
  EXPECT_TRUE(Kit().AutoHide().PinnedPanes(dock::kSideRight).empty());
  EXPECT_EQ(CountWindows(), before);

  // The frame goes first, with a docked, a pinned and a floating panel; the objects are released after it.
  DockedAt(L"Details", dock::kSideLeft);
  PinnedAt(L"Messages", dock::kSideBottom, 100);
  Made& floating = MakeDock(L"Floating");
  floating.window->SetFloatingState(100, 100, 200, 150);
  floating.window->SetVisible(true);
  floating.window->ApplyState();
  const HWND floatingWindow = floating.hwnd();
  ::DestroyWindow(Frame());
  EXPECT_FALSE(::IsWindow(floatingWindow));  // owned, it went with the frame
  EXPECT_EQ(floating.hwnd(), nullptr);
  m_frame.reset();
  for (auto& made : m_made) {
    EXPECT_FALSE(made->window->IsVisible());
    made->window->GetSubject()->Detach(&made->heard, 0xFFFFFFFF);
    made->window.Release();
  }
  m_made.clear();
}

}  // namespace
}  // namespace docktest
