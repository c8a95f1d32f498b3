// The kit on its own: a plain frame window over the kit's docking frame, panes of the kit's own, the parts of a
// docked pane, the settings, and the kit's dock acceptance without any mask.
#include <gtest/gtest.h>

#include <memory>

#include "platform/dock/frame.h"
#include "platform/dock/pane.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/window_impl.h"

namespace {

namespace dock = plat::dock;

class CManager : public CWindowImpl<CManager, CWindow, CWinTraits<WS_CHILD, 0>>, public dock::CAutoHideManager {
 public:
  DECLARE_WND_CLASS(L"KitTestManager")
  BEGIN_MSG_MAP(CManager)
  END_MSG_MAP()
  HWND CreateManagerWindow(HWND frame) override { return Create(frame); }
};

class CFrame : public CWindowImpl<CFrame, CWindow, CFrameWinTraits>, public dock::CDockingFrame {
 public:
  DECLARE_WND_CLASS(L"KitTestFrame")
  CFrame() : CDockingFrame(m_manager) {}
  BEGIN_MSG_MAP(CFrame)
    CHAIN_MSG_MAP(dock::CDockingFrame)
  END_MSG_MAP()
  CManager m_manager;
};

class CPane : public CWindowImpl<CPane, CWindow, CWinTraits<WS_POPUP, 0>>, public dock::CDockPane {
 public:
  DECLARE_WND_CLASS(L"KitTestPane")
  BEGIN_MSG_MAP(CPane)
    CHAIN_MSG_MAP(dock::CDockPane)
  END_MSG_MAP()
};

TEST(DockKit, ThePartsOfADockedPane) {
  struct Case {
    int width, height, caption;
    bool pin;
    RECT wantCaption, wantClose, wantPin, wantClient;
  };
  const Case cases[] = {
      // A 1-pixel border, the caption along the top, the buttons 5 short of its end and inset 2.
      {200, 100, 16, true, {1, 1, 199, 17}, {180, 3, 192, 15}, {166, 3, 178, 15}, {1, 17, 199, 99}},
      {200, 100, 16, false, {1, 1, 199, 17}, {180, 3, 192, 15}, {0, 0, 0, 0}, {1, 17, 199, 99}},
      // Too small for its parts: nothing turns inside out.
      {10, 8, 16, true, {1, 1, 9, 7}, {1, 3, 2, 5}, {1, 3, 1, 5}, {1, 7, 9, 7}},
      {0, 0, 16, true, {0, 0, 0, 0}, {0, 2, 0, 2}, {0, 2, 0, 2}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const dock::PaneGeometry g = dock::PaneGeometryOf(c.width, c.height, c.caption, c.pin);
    auto same = [](const RECT& a, const RECT& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(g.caption, c.wantCaption));
    EXPECT_TRUE(same(g.close, c.wantClose));
    EXPECT_TRUE(same(g.pin, c.wantPin));
    EXPECT_TRUE(same(g.client, c.wantClient));
    for (const RECT* r : {&g.caption, &g.close, &g.pin, &g.client}) {
      EXPECT_LE(r->left, r->right);
      EXPECT_LE(r->top, r->bottom);
    }
  }
}

// A vertical caption runs down the left side with its buttons at the top, squares as wide as a horizontal
// caption's of the same thickness are high; the pin's place is known without the pin.
TEST(DockKit, VerticalCaptionsAndPinPlaces) {
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  const dock::PaneGeometry v = dock::PaneGeometryOf(300, 120, 16, true, true);
  EXPECT_TRUE(v.vertical);
  EXPECT_TRUE(same(v.caption, RECT{1, 1, 17, 119}));
  EXPECT_TRUE(same(v.close, RECT{3, 3, 15, 15}));  // 16 - 4 = 12 square, as the horizontal caption's
  EXPECT_TRUE(same(v.pin, RECT{3, 17, 15, 29}));
  const dock::PaneGeometry h = dock::PaneGeometryOf(300, 120, 16, true, false);
  EXPECT_EQ(v.close.right - v.close.left, h.close.right - h.close.left);
  EXPECT_EQ(v.close.bottom - v.close.top, h.close.bottom - h.close.top);
  EXPECT_TRUE(same(v.client, RECT{17, 1, 299, 119}));
  EXPECT_TRUE(same(dock::PinPlace(dock::PaneGeometryOf(300, 120, 16, false, true)), v.pin));
  EXPECT_TRUE(same(dock::PinPlace(dock::PaneGeometryOf(200, 100, 16, false)), RECT{166, 3, 178, 15}));

}

class DockKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RECT r{0, 0, 600, 400};
    ASSERT_NE(m_frame.Create(nullptr, &r, L"kit", WS_POPUP | WS_VISIBLE), nullptr);
  }
  void TearDown() override {
    if (m_frame.m_hWnd) m_frame.DestroyWindow();
    plat::ui::PumpMessages();
  }
  CFrame m_frame;
};

TEST_F(DockKitTest, TheSettingsFollowTheSystemUnlessTheFlagsAreTakenAsGiven) {
  ASSERT_TRUE(m_frame.InitializeDocking(m_frame.m_hWnd, 0));
  // The layer drags full windows: full-window effects, no ghost.
  EXPECT_EQ(m_frame.GetSettings().flags, dock::kSettingsFullWindowEffects);
  ::SendMessageW(m_frame.m_hWnd, WM_SETTINGCHANGE, SPI_GETDRAGFULLWINDOWS, 0);
  EXPECT_EQ(m_frame.GetSettings().flags, dock::kSettingsFullWindowEffects);
  ASSERT_TRUE(m_frame.InitializeDocking(m_frame.m_hWnd, dock::kSettingsUseFlags | dock::kSettingsGhostDrag));
  EXPECT_EQ(m_frame.GetSettings().flags, dock::kSettingsUseFlags | dock::kSettingsGhostDrag);
  // Docking initialisation made the manager's window and the four sites once.
  EXPECT_TRUE(::IsWindow(m_frame.m_manager.m_hWnd));
  for (int side = 0; side < 4; ++side) EXPECT_TRUE(::IsWindow(m_frame.SiteWindow(side)));
  EXPECT_EQ(m_frame.SiteWindow(4), nullptr);
}

TEST_F(DockKitTest, WithoutGhostDraggingASplitterMovesThePaneAsTheBarIsDragged) {
  ASSERT_TRUE(m_frame.InitializeDocking(m_frame.m_hWnd, dock::kSettingsUseFlags));
  CPane pane;
  ASSERT_NE(pane.Create(nullptr, nullptr, L"pane"), nullptr);
  ASSERT_TRUE(m_frame.Dock(dock::DockRequest{pane.m_hWnd, m_frame.m_hWnd, 5, dock::kSideRight, 0, 0.5f, 150, 0}));
  RECT r{};
  ::GetWindowRect(pane.m_hWnd, &r);
  EXPECT_EQ(r.left, 450);
  POINT bar{447, 200};
  plat::ui::input::MouseMove(bar);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, bar);
  plat::ui::PumpMessages();
  plat::ui::input::MouseMove(POINT{417, 200});
  plat::ui::PumpMessages();
  ::GetWindowRect(pane.m_hWnd, &r);
  EXPECT_EQ(r.left, 420);  // while the button is still down
  // A lost capture puts it back where the drag began.
  ::ReleaseCapture();
  plat::ui::PumpMessages();
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, POINT{417, 200});
  plat::ui::PumpMessages();
  ::GetWindowRect(pane.m_hWnd, &r);
  EXPECT_EQ(r.left, 450);
}

TEST_F(DockKitTest, TheKitsAcceptanceIsTheAreasAnswerForAnyWindow) {
  ASSERT_TRUE(m_frame.InitializeDocking(m_frame.m_hWnd, 7));
  CPane pane;
  ASSERT_NE(pane.Create(nullptr, nullptr, L"pane"), nullptr);
  dock::DockQuery right{pane.m_hWnd, RECT{500, 100, 600, 200}, nullptr, 0, POINT{590, 200}};
  EXPECT_TRUE(m_frame.AcceptDock(right));
  EXPECT_EQ(right.flags, dock::kQueryLeftRight);
  EXPECT_EQ(right.side, dock::kSideRight);
  EXPECT_EQ(right.index, 0);
  EXPECT_FLOAT_EQ(right.offset, 0.5f);
  dock::DockQuery bottom{pane.m_hWnd, RECT{}, nullptr, 0, POINT{150, 395}};
  EXPECT_TRUE(m_frame.AcceptDock(bottom));
  EXPECT_EQ(bottom.flags, 0u);
  EXPECT_EQ(bottom.side, dock::kSideBottom);
  EXPECT_FLOAT_EQ(bottom.offset, 0.25f);
  dock::DockQuery outside{pane.m_hWnd, RECT{}, nullptr, 0, POINT{700, 200}};
  EXPECT_FALSE(m_frame.AcceptDock(outside));
  EXPECT_EQ(outside.target, nullptr);
  // Pinned, the pane waits in the right bar, which takes its thickness from the middle; none is slid out.
  const RECT middle = m_frame.MiddleRect();
  EXPECT_TRUE(m_frame.PinPane(pane.m_hWnd, dock::kSideRight, 150));
  EXPECT_FALSE(m_frame.PinPane(pane.m_hWnd, 4, 150));
  const int bar = m_frame.m_manager.BarThickness(dock::kSideRight);
  EXPECT_GT(bar, 0);
  EXPECT_EQ(m_frame.MiddleRect().right, middle.right - bar);
  EXPECT_FALSE(m_frame.m_manager.HideActivePane());
  ::DestroyWindow(pane.m_hWnd);
}

}  // namespace
