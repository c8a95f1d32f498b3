// The in-process drag and drop: the messages a drag sends and their order, the accepted flag and the
// image's restart, the notify role, the process id check of the targets, and who deletes the drag
// object (the origin template alone, only what it holds, also when its window goes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "common/ui/core/tests/window_classes.h"
#include "platform/ui/drag_image.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui/solid_image_list.h"

namespace {

using Trace = std::vector<std::string>;
namespace t = plat::ui::test;
namespace input = plat::ui::input;

int g_deleted = 0;  // drag objects gone

class CCountedDrag : public CVrnDragDrop {
 public:
  using CVrnDragDrop::CVrnDragDrop;
  ~CCountedDrag() override { ++g_deleted; }
};

HIMAGELIST RowsImage() { return q7test::SolidImageList(60, 30, RGB(0, 0, 0)); }

// A framework window that is origin and target: it logs what its handlers see, accepts when told,
// starts a drag on a press when told, and refuses the notify role while busy.
class CDragWindow : public CVrnDragDropWindowImpl<CDragWindow> {
 public:
  DECLARE_WND_CLASS_EX(L"DragDropTestWindow", 0, COLOR_WINDOW)  // no double clicks: each press starts a drag
  BEGIN_MSG_MAP(CDragWindow)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPress)
    MESSAGE_HANDLER(WM_VRN_DRAG_CLAIM_NOTIFY, OnClaim)
    MESSAGE_HANDLER(WM_VRN_DRAG_NOTIFY_TARGET, OnNotifyTarget)
    CHAIN_MSG_MAP(CVrnDragDropWindowImpl<CDragWindow>)
  END_MSG_MAP()

  void OnDragEnter(CVrnDragDrop* d) override { Saw("enter", d); }
  void OnDragOver(CVrnDragDrop* d) override { Saw("over", d); }
  void OnDragLeave(CVrnDragDrop* d) override { Saw("leave", d); }
  void OnDrop(CVrnDragDrop* d) override { Saw("drop", d); }

  bool accepts = false;
  bool startsDrag = false;
  bool beginsImage = true;
  bool busy = false;
  std::vector<std::string> seen;
  bool sawAccepted = false;
  std::vector<int> told;

 private:
  void Saw(const char* what, CVrnDragDrop* d) {
    seen.push_back(what);
    sawAccepted = sawAccepted || d->IsAccepted();
    if (accepts) d->SetAccepted(true);
  }
  LRESULT OnPress(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!startsDrag) {
      handled = FALSE;
      return 0;
    }
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(m_hWnd, &at);
    auto* drag = new CCountedDrag(nullptr);
    drag->Prepare(at);
    drag->SetNotifyWindow(m_hWnd);
    if (beginsImage) drag->BeginDrag(RowsImage());
    SetCapture(m_hWnd);
    SetDragDrop(drag);
    return 0;
  }
  LRESULT OnClaim(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (busy) *reinterpret_cast<unsigned char*>(lParam) = 1;
    return 0;
  }
  LRESULT OnNotifyTarget(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const auto* args = reinterpret_cast<const CVrnDragDrop::CNotifyTargetArgs*>(lParam);
    told.push_back(args && args->drag ? args->value : -1);
    return 0;
  }
};

POINT Centre(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Press(POINT at) {
  t::MoveMouse(at);
  input::MouseButton(input::Button::Left, true, at);
  t::Pump();
}

void Release(POINT at) {
  input::MouseButton(input::Button::Left, false, at);
  t::Pump();
}

class DragDropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { uitest::RegisterTestClass(L"DragDropTestTop"); }
  void SetUp() override {
    g_deleted = 0;
    m_top = CreateWindowExW(0, L"DragDropTestTop", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    Place(m_origin, 10);
    Place(m_a, 110);
    Place(m_b, 210);
    m_origin.startsDrag = true;
    m_a.accepts = true;
    m_names = {{m_top, "top"}, {m_origin.GetHwnd(), "origin"}, {m_a.GetHwnd(), "A"}, {m_b.GetHwnd(), "B"}};
    t::Pump();
    m_spy = std::make_unique<t::MessageSpy>();
  }
  void TearDown() override {
    m_spy.reset();
    ReleaseCapture();
    DestroyWindow(m_top);
    t::Pump();
  }
  void Place(CDragWindow& w, int x) {
    ASSERT_NE(w.Create(m_top), nullptr);
    MoveWindow(w.GetHwnd(), x, 10, 80, 80, TRUE);
  }
  // The drag messages windows received, in order: "A enter" ... ("top" a plain window).
  std::vector<std::string> Sent() const {
    static const std::map<UINT, std::string> kinds = {
        {WM_VRN_DRAG_ENTER, "enter"},   {WM_VRN_DRAG_LEAVE, "leave"},         {WM_VRN_DRAG_OVER, "over"},
        {WM_VRN_DROP, "drop"},          {WM_VRN_DRAG_ENDED, "ended"},         {WM_VRN_DRAG_CLAIM_NOTIFY, "claim"},
        {WM_VRN_DRAG_NOTIFY_TARGET, "told"}};
    std::vector<std::string> trace;
    for (const t::Received& m : m_spy->All()) {
      auto kind = kinds.find(m.message);
      auto name = m_names.find(m.hwnd);
      if (kind != kinds.end() && name != m_names.end()) trace.push_back(name->second + " " + kind->second);
    }
    return trace;
  }

  HWND m_top = nullptr;
  CDragWindow m_origin, m_a, m_b;
  std::map<HWND, std::string> m_names;
  std::unique_ptr<t::MessageSpy> m_spy;
};

TEST_F(DragDropTest, ADragTellsTheWindowsItEntersMovesOverLeavesAndDropsOnInOrder) {
  const POINT outside{700, 500};  // over no window
  struct Case {
    const char* name;
    std::vector<HWND> path;
    bool cancelByCapture;
    POINT release;
    Trace want;
  } cases[] = {
      {"from A to B, dropped on B", {m_a.GetHwnd(), m_b.GetHwnd()}, false, Centre(m_b.GetHwnd()),
       {"A enter", "A over", "A leave", "B enter", "B over", "B drop", "origin ended"}},
      {"from A to no window, released there", {m_a.GetHwnd(), nullptr}, false, outside,
       {"A enter", "A over", "A leave", "origin ended"}},
      {"over A, the capture taken away", {m_a.GetHwnd()}, true, POINT{}, {"A enter", "A over", "A leave", "origin ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_deleted = 0;
    Press(Centre(m_origin.GetHwnd()));
    ASSERT_NE(m_origin.GetDragDrop(), nullptr);
    ASSERT_TRUE(m_origin.GetDragDrop()->IsDragging());
    m_spy->Clear();
    for (HWND w : c.path) t::MoveMouse(w ? Centre(w) : outside);
    if (c.cancelByCapture) {
      SetCapture(m_top);
      t::Pump();
      ReleaseCapture();
    } else {
      Release(c.release);
    }
    EXPECT_EQ(Sent(), c.want);
    EXPECT_EQ(m_origin.GetDragDrop(), nullptr);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(plat::ui::DragImageWindow(), nullptr) << "the image is gone";
  }
}

TEST_F(DragDropTest, OnlyATargetThatAcceptsSetsTheFlagAndAChangeRestartsTheImage) {
  m_b.accepts = false;
  t::DragImageRecorder images;
  Press(Centre(m_origin.GetHwnd()));
  CVrnDragDrop* drag = m_origin.GetDragDrop();
  ASSERT_NE(drag, nullptr);
  images.Clear();
  const POINT a = Centre(m_a.GetHwnd());
  t::MoveMouse(a);
  EXPECT_TRUE(drag->IsAccepted());
  EXPECT_EQ(images.Calls(), (Trace{"DragLeave", "EndDrag", "BeginDrag 0 0,0", "DragEnter 150,50", "DragMove 150,50"}));
  images.Clear();
  t::MoveMouse(POINT{a.x + 1, a.y});
  EXPECT_EQ(images.Calls(), (Trace{"DragMove 151,50"})) << "no change, no restart";
  // The plain top-level answers the move with 0: the flag goes.
  t::MoveMouse(POINT{200, 200});
  EXPECT_EQ(drag->GetTarget(), m_top);
  EXPECT_FALSE(drag->IsAccepted());
  t::MoveMouse(Centre(m_b.GetHwnd()));
  EXPECT_FALSE(drag->IsAccepted());
  Release(Centre(m_b.GetHwnd()));
  EXPECT_FALSE(m_b.sawAccepted) << "a target that never accepts never sees the flag set";
  EXPECT_EQ(m_b.seen, (Trace{"enter", "over", "drop"}));
}

TEST_F(DragDropTest, TheNotifyRoleIsAskedOfALiveHolderAndLostWithItsWindow) {
  CVrnDragDrop drag(nullptr);
  EXPECT_TRUE(drag.SetNotifyWindow(m_a.GetHwnd()));
  EXPECT_TRUE(drag.SetNotifyWindow(m_a.GetHwnd())) << "already the holder";
  m_a.busy = true;
  EXPECT_FALSE(drag.SetNotifyWindow(m_b.GetHwnd()));
  EXPECT_EQ(drag.GetNotifyWindow(), m_a.GetHwnd());
  drag.Prepare(POINT{0, 0});
  drag.BeginDrag(RowsImage());
  drag.EndDragImage();
  m_spy->Clear();
  drag.EndDrag(false);
  EXPECT_EQ(Sent(), (Trace{"A ended"}));
  m_a.busy = false;
  EXPECT_TRUE(drag.SetNotifyWindow(m_b.GetHwnd()));
  EXPECT_EQ(Sent(), (Trace{"A ended", "A claim"}));
  // A holder whose window went is not asked.
  HWND b = m_b.GetHwnd();
  DestroyWindow(b);
  m_spy->Clear();
  EXPECT_TRUE(drag.SetNotifyWindow(m_a.GetHwnd()));
  EXPECT_EQ(Sent(), Trace{});
}

TEST_F(DragDropTest, TargetsAnswerOnlyDragsOfThisProcessAndNotifyTargetOnlyWhileDragging) {
  CVrnDragDrop drag(nullptr);
  drag.Prepare(POINT{0, 0});
  const WPARAM mine = static_cast<WPARAM>(getpid());
  for (UINT message : {WM_VRN_DRAG_ENTER, WM_VRN_DRAG_OVER, WM_VRN_DRAG_LEAVE, WM_VRN_DROP}) {
    SCOPED_TRACE(message - WM_APP);
    m_b.seen.clear();
    EXPECT_EQ(SendMessageW(m_b.GetHwnd(), message, mine + 1, reinterpret_cast<LPARAM>(&drag)), 0);
    EXPECT_EQ(SendMessageW(m_b.GetHwnd(), message, mine, 0), 0);
    EXPECT_TRUE(m_b.seen.empty());
    EXPECT_EQ(SendMessageW(m_b.GetHwnd(), message, mine, reinterpret_cast<LPARAM>(&drag)), 1);
    EXPECT_EQ(m_b.seen.size(), 1u);
  }
  drag.NotifyTarget(5);
  EXPECT_TRUE(m_b.told.empty()) << "armed, no target";
  drag.BeginDrag(RowsImage());
  drag.DragMove(Centre(m_b.GetHwnd()));
  drag.NotifyTarget(7);
  EXPECT_EQ(m_b.told, (std::vector<int>{7}));
  drag.EndDragImage();
  drag.EndDrag(true);
  drag.NotifyTarget(9);
  EXPECT_EQ(m_b.told, (std::vector<int>{7})) << "idle again";
}

TEST_F(DragDropTest, TheOriginDeletesOnlyTheObjectItHoldsOnceAlsoWhenItsWindowGoes) {
  // A forged finish, naming a stranger or the held object before any release, deletes nothing.
  Press(Centre(m_origin.GetHwnd()));
  CVrnDragDrop* held = m_origin.GetDragDrop();
  ASSERT_NE(held, nullptr);
  CCountedDrag stranger(nullptr);
  EXPECT_EQ(SendMessageW(m_origin.GetHwnd(), WM_VRN_DRAG_FINISH, 0, reinterpret_cast<LPARAM>(&stranger)), 0);
  EXPECT_EQ(SendMessageW(m_origin.GetHwnd(), WM_VRN_DRAG_FINISH, 0, reinterpret_cast<LPARAM>(held)), 0);
  EXPECT_EQ(g_deleted, 0);
  EXPECT_EQ(m_origin.GetDragDrop(), held);
  Release(Centre(m_b.GetHwnd()));
  EXPECT_EQ(g_deleted, 1);

  // Armed but never dragged: gone at the release, and nothing is sent.
  m_origin.beginsImage = false;
  Press(Centre(m_origin.GetHwnd()));
  ASSERT_NE(m_origin.GetDragDrop(), nullptr);
  m_spy->Clear();
  Release(Centre(m_origin.GetHwnd()));
  EXPECT_EQ(m_origin.GetDragDrop(), nullptr);
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(Sent(), Trace{});

  // A new object replaces one left from an earlier drag.
  m_origin.SetDragDrop(new CCountedDrag(nullptr));
  m_origin.SetDragDrop(new CCountedDrag(nullptr));
  EXPECT_EQ(g_deleted, 3);
  m_origin.SetDragDrop(nullptr);
  EXPECT_EQ(g_deleted, 4);

  // The window goes while dragging over A: A hears the leave, the origin (the notify window, still a
  // window while it goes) the end, and the object goes once.
  m_origin.beginsImage = true;
  Press(Centre(m_origin.GetHwnd()));
  t::MoveMouse(Centre(m_a.GetHwnd()));
  m_spy->Clear();
  DestroyWindow(m_origin.GetHwnd());
  EXPECT_EQ(g_deleted, 5);
  EXPECT_EQ(Sent(), (Trace{"A leave", "origin ended"}));
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
}

TEST_F(DragDropTest, AWindowDestroyedWithItsFinishPendingFreesTheObject) {
  Press(Centre(m_origin.GetHwnd()));
  t::MoveMouse(Centre(m_b.GetHwnd()));
  input::MouseButton(input::Button::Left, false, Centre(m_b.GetHwnd()));
  // The release is queued; its handling posts the finish, which the window's going discards.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_VRN_DRAG_FINISH) break;
    DispatchMessageW(&msg);
  }
  ASSERT_EQ(msg.message, WM_VRN_DRAG_FINISH);
  PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  DestroyWindow(m_origin.GetHwnd());
  t::Pump();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(m_b.seen, (Trace{"enter", "over", "leave"})) << "no drop from a window that went";
}

// The harness's picture: the three rows held over the second window, which frames itself as it accepts;
// under the pointer half the picture's red square, half the window's white.
TEST(DragDropGallery, TheHeldPictureShowsHalfOverTheAcceptingWindow) {
  const std::filesystem::path harness = std::filesystem::path(Q7_TEST_BINARY_DIR) / "tests/ui_harness/q7-ui-harness";
  q7test::TempDir dir;
  const std::string png = (dir / "drag.png").string();
  const std::string printed =
      q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 " + harness.string() + " drag --screenshot " + png);
  // (A sanitizer's summary may follow.)
  ASSERT_EQ(printed.rfind("backend headless\ntop-level window 20 20 450 220 client 20 20 450 220", 0), 0u) << printed;
  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  auto at = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot);
    const std::uint32_t w = reinterpret_cast<const std::uint32_t*>(row)[x];
    return RGB(static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w));
  };
  const COLORREF under = at(300, 110);  // the pointer, the picture's (10, 9): its red square
  EXPECT_NEAR(GetRValue(under), (200 + 255) / 2, 2);
  EXPECT_NEAR(GetGValue(under), (40 + 255) / 2, 2);
  EXPECT_EQ(at(244, 31), GetSysColor(COLOR_HIGHLIGHT)) << "the second window's accepting frame";
  EXPECT_EQ(at(31, 31), GetSysColor(COLOR_WINDOW)) << "the first window has none";
  cairo_surface_destroy(shot);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/core/tests/golden",
                                       "drag_gallery.png"));
}

}  // namespace
