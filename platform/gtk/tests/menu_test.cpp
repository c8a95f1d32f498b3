// A popup menu on a display: its window where it was asked for, the pointer
// and keys grabbed while it is open, and the X server's own key presses and
// clicks driving the loop.
#include "platform/gtk/tests/gtk_fixture.h"

#include <chrono>
#include <functional>

#include "platform/ui/menu.h"

namespace {

using gtktest::GtkTest;

LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class GtkMenuTest : public GtkTest {
 public:
  static GtkMenuTest* s_self;  // the running test, for the owner's procedure
  void Idle();

 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    RegisterClass(L"GtkMenuOwner", OwnerProc);
    m_owner = Make(L"GtkMenuOwner", WS_POPUP | WS_VISIBLE, {40, 40, 440, 340});
    s_self = this;
    m_menu = CreatePopupMenu();
    AppendMenuW(m_menu, MF_STRING, 101, L"&First");
    AppendMenuW(m_menu, MF_STRING, 102, L"&Second");
    AppendMenuW(m_menu, MF_STRING, 103, L"&Third");
    ASSERT_TRUE(Serve([&] { return ShownAt(m_owner, {40, 40, 440, 340}); }));
  }
  void TearDown() override {
    s_self = nullptr;
    if (m_menu) DestroyMenu(m_menu);
    DestroyWindows();
  }

  // The menu's window once the display shows it, seen from the owner's idle message: where it is and
  // whether the pointer is grabbed; then act runs (it starts what ends the menu).
  UINT Track(POINT at, std::function<void()> act) {
    m_act = std::move(act);
    m_acted = false;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    return static_cast<UINT>(TrackPopupMenuEx(m_menu, TPM_RETURNCMD, at.x, at.y, m_owner, nullptr));
  }

  void IdleStep() {
    if (m_acted) return;
    HWND popup = FindWindowOfClass(L"#32768");
    GdkWindow* g = popup ? NativeOf(popup) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    gdk_display_sync(display);
    const bool grabbed =
        gdk_display_device_is_grabbed(display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    if (!g || !gdk_window_is_viewable(g) || !grabbed) {
      if (std::chrono::steady_clock::now() < m_deadline) {
        plat::ui::WaitForInput(10);
        PostMessageW(m_owner, WM_NULL, 0, 0);  // look again at the next idle
        return;
      }
      ADD_FAILURE() << "the menu's window never showed grabbed: window " << g << " grabbed " << grabbed;
      m_acted = true;
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
    m_acted = true;
    gdk_window_get_origin(g, &m_shownAt.x, &m_shownAt.y);
    m_grabbed = grabbed;
    m_act();
  }

  static HWND FindWindowOfClass(const wchar_t* cls) {
    struct Find {
      const wchar_t* cls;
      HWND found = nullptr;
    } find{cls};
    EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* f = reinterpret_cast<Find*>(l);
          wchar_t name[16] = {};
          GetClassNameW(h, name, 16);
          if (std::wstring(name) == f->cls && IsWindowVisible(h)) f->found = h;
          return f->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
  }

  HWND m_owner = nullptr;
  HMENU m_menu = nullptr;
  std::function<void()> m_act;
  bool m_acted = false;
  bool m_grabbed = false;
  POINT m_shownAt{-1, -1};
  std::chrono::steady_clock::time_point m_deadline;
};

GtkMenuTest* GtkMenuTest::s_self = nullptr;
void GtkMenuTest::Idle() { IdleStep(); }

LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && GtkMenuTest::s_self) {
    GtkMenuTest::s_self->Idle();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(GtkMenuTest, TheDisplaysKeysPickTheSecondItemFromAGrabbedMenuAtTheAskedPoint) {
  UINT id = Track({120, 90}, [&] { EXPECT_EQ(Xdotool("key Down Down Return"), 0); });
  EXPECT_EQ(m_shownAt.x, 120);
  EXPECT_EQ(m_shownAt.y, 90);
  EXPECT_TRUE(m_grabbed);
  EXPECT_EQ(id, 102u);
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(Serve([&] {
    return !gdk_display_device_is_grabbed(display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  })) << "the grab ends with the menu";
}

TEST_F(GtkMenuTest, AClickOutsideTheMenuCancelsIt) {
  UINT id = Track({120, 90}, [&] { EXPECT_EQ(Xdotool("mousemove 400 300 click 1"), 0); });
  EXPECT_TRUE(m_grabbed);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(FindWindowOfClass(L"#32768"), nullptr);
}

}  // namespace
