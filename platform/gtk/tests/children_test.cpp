// Under a private Xvfb with no window manager: native children over their
// windows, the layer's activation as the display's focus, size hints, and
// what the desktop sees of the pointer, the clipboard, icons and opacity.
// The fixture first: GoogleTest before Xlib.
#include "platform/gtk/tests/gtk_fixture.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/wait.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "platform/base/unicode.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/backend.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"
#include "tests/child_process.h"
#include "tests/ui/clipboard_text.h"
#include "tests/ui/window_thread.h"

namespace {

const wchar_t kClass[] = L"GtkChildrenTest";

// A test's own answers (nonzero), else DefWindowProc's.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> gProc;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (gProc && (r = gProc(hwnd, message, wParam, lParam)) != 0) return r;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A plain coloured widget standing for what a native child shows, counting the clicks GTK gives it.
struct Swatch {
  GtkWidget* widget = nullptr;
  double rgb[3];
  int presses = 0;
  explicit Swatch(double r, double g, double b) : rgb{r, g, b} {
    widget = gtk_drawing_area_new();
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       auto* s = static_cast<Swatch*>(self);
                       cairo_set_source_rgb(cr, s->rgb[0], s->rgb[1], s->rgb[2]);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       ++static_cast<Swatch*>(self)->presses;
                       return TRUE;
                     }),
                     this);
  }
  ~Swatch() {
    if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
  }
  Swatch(const Swatch&) = delete;
  Swatch& operator=(const Swatch&) = delete;
};

class GtkChildrenTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterClass(kClass, Proc);
  }
  void TearDown() override {
    DestroyWindows();
    gProc = nullptr;
  }

  HWND Make(DWORD style, RECT r, HWND parent = nullptr) { return GtkTest::Make(kClass, style, r, parent); }

  // The client area of hwnd on the screen.
  static RECT ClientOnScreen(HWND hwnd) {
    RECT c{};
    GetClientRect(hwnd, &c);
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    return RECT{o.x, o.y, o.x + c.right, o.y + c.bottom};
  }

  // Whether the widget is on the screen at r, as the X server has it.
  static bool WidgetAt(GtkWidget* w, RECT r) {
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
    if (!g || !gtk_widget_get_mapped(w) || !gdk_window_is_viewable(g)) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    return x == r.left && y == r.top && gtk_widget_get_allocated_width(w) == r.right - r.left &&
           gtk_widget_get_allocated_height(w) == r.bottom - r.top;
  }

  static bool Hidden(GtkWidget* w) {
    gdk_display_sync(gdk_display_get_default());
    return w && !gtk_widget_get_mapped(w);
  }

  // The screen's pixel as the X server holds it, 0xRRGGBB.
  static unsigned ScreenPixel(POINT p) {
    GdkPixbuf* px = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), p.x, p.y, 1, 1);
    if (!px) return 0xFFFFFFFFu;
    const guchar* d = gdk_pixbuf_read_pixels(px);
    unsigned v = (unsigned{d[0]} << 16) | (unsigned{d[1]} << 8) | d[2];
    g_object_unref(px);
    return v;
  }

  static GtkWidget* GtkWindowOf(HWND hwnd) {
    GdkWindow* g = NativeOf(hwnd);
    gpointer w = nullptr;
    if (g) gdk_window_get_user_data(g, &w);
    return w ? GTK_WIDGET(w) : nullptr;
  }

  // A few round trips to the server, each followed by what it brought: a feedback loop would show as more.
  static void Settle() {
    for (int i = 0; i < 4; ++i) {
      gdk_display_sync(gdk_display_get_default());
      int spins = 0;
      Serve([&] { return ++spins > 5; });
    }
  }

  // The display's 32-bit property of the window (its first values), empty when not set.
  std::vector<unsigned long> Property(HWND hwnd, const char* name) const {
    GdkWindow* g = NativeOf(hwnd);
    std::vector<unsigned long> out;
    if (!g) return out;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(g), XInternAtom(dpy, name, False), 0, 4096, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }

  // A frame of this thread at mine and one of the other thread at theirs, both on the screen, this thread's
  // with the display's focus.
  bool TwoThreadsFrames(q7test::WindowThread& other, HWND* mine, HWND* theirs) {
    *mine = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, kMine);
    *theirs = other.MakeWindow(kClass, WS_OVERLAPPEDWINDOW, kTheirs);
    return *theirs && Serve([&] {
      return ShownAt(*mine, kMine) && ShownAt(*theirs, kTheirs) &&
             gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(*mine)));
    });
  }
  static constexpr RECT kMine{40, 30, 440, 330};
  static constexpr RECT kTheirs{500, 30, 900, 330};

  // How many pixels of the X server's cursor show now (-1: none could be read); XFIXES must be there.
  static int CursorPixels(Display* dpy) {
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image) return -1;
    int n = 0;
    for (int i = 0; i < image->width * image->height; ++i) n += (image->pixels[i] >> 24) != 0;
    XFree(image);
    return n;
  }

  // Whether the child ended (its output read meanwhile); the caller serves the display while it runs.
  // A shell command against the private display, bounded; its output.
  std::string Run(const std::string& command) const {
    q7test::ScopedChild child;
    child.process = q7test::StartWithOutput(
        "/bin/sh", {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 " + command});
    child.Wait();
    return child.text;
  }
};

TEST_F(GtkChildrenTest, ANativeChildFollowsItsWindowAndAncestorsAndTakesItsOwnInput) {
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  HWND panel = Make(WS_CHILD | WS_VISIBLE, RECT{10, 20, 310, 220}, frame);
  HWND view = Make(WS_CHILD | WS_VISIBLE, RECT{5, 6, 105, 86}, panel);
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{100, 100, 500, 400}); }));
  Swatch red(1, 0, 0);
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, red.widget));
  ASSERT_TRUE(Serve([&] { return WidgetAt(red.widget, ClientOnScreen(view)); }));
  EXPECT_EQ(ClientOnScreen(view), (RECT{115, 126, 215, 206}));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{150, 150}) == 0xFF0000u; })) << std::hex << ScreenPixel({150, 150});

  struct Step {
    const char* what;
    std::function<void()> act;
    bool shown;
  };
  const Step steps[] = {
      {"MoveWindow of the child", [&] { MoveWindow(view, 30, 40, 60, 50, TRUE); }, true},
      {"SetWindowPos of its parent", [&] { SetWindowPos(panel, nullptr, 50, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
       true},
      {"MoveWindow of the top-level", [&] { MoveWindow(frame, 200, 150, 400, 300, TRUE); }, true},
      {"ShowWindow hiding its parent", [&] { ShowWindow(panel, SW_HIDE); }, false},
      {"ShowWindow showing its parent", [&] { ShowWindow(panel, SW_SHOWNA); }, true},
      {"ShowWindow hiding the child", [&] { ShowWindow(view, SW_HIDE); }, false},
      {"SetWindowPos showing the child",
       [&] { SetWindowPos(view, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    if (step.shown)
      EXPECT_TRUE(Serve([&] { return WidgetAt(red.widget, ClientOnScreen(view)); }));
    else
      EXPECT_TRUE(Serve([&] { return Hidden(red.widget); }));
  }
  const RECT at = ClientOnScreen(view);
  EXPECT_EQ(at, (RECT{280, 260, 340, 310}));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{300, 280}) == 0xFF0000u; }));

  // Stacked with the windows: a later sibling lies below until it is brought to the top.
  HWND cover = Make(WS_CHILD | WS_VISIBLE, RECT{40, 60, 140, 160}, panel);
  Swatch blue(0, 0, 1);
  ASSERT_TRUE(plat::ui::AttachNativeChild(cover, blue.widget));
  ASSERT_TRUE(Serve([&] { return WidgetAt(blue.widget, ClientOnScreen(cover)); }));
  const POINT both{300, 280};
  ASSERT_TRUE(Serve([&] { return ScreenPixel(both) == 0xFF0000u; })) << std::hex << ScreenPixel(both);
  SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_TRUE(Serve([&] { return ScreenPixel(both) == 0x0000FFu; })) << std::hex << ScreenPixel(both);
  EXPECT_TRUE(WidgetAt(red.widget, at));
  EXPECT_TRUE(WidgetAt(blue.widget, ClientOnScreen(cover)));

  // A click on the child is the widget's, not the layer's.
  plat::ui::test::MessageSpy spy;
  ASSERT_EQ(Xdotool("mousemove 300 280 click 1"), 0);
  ASSERT_TRUE(Serve([&] { return blue.presses == 1; }));
  Settle();
  EXPECT_EQ(red.presses, 0);
  for (HWND h : {frame, panel, view, cover}) EXPECT_TRUE(spy.Of(h, {WM_LBUTTONDOWN}).empty());

  // The window's going takes its widget along; the top-level's, the rest.
  DestroyWindow(view);
  EXPECT_EQ(red.widget, nullptr);
  EXPECT_NE(blue.widget, nullptr);
  DestroyWindow(frame);
  EXPECT_EQ(blue.widget, nullptr);
}

TEST_F(GtkChildrenTest, ANativeChildAttachedBeforeItsTopLevelShowsAppearsWithIt) {
  HWND frame = Make(WS_POPUP, RECT{100, 100, 400, 300});
  HWND view = Make(WS_CHILD | WS_VISIBLE, RECT{20, 30, 120, 90}, frame);
  Swatch green(0, 1, 0);
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, green.widget));
  ShowWindow(frame, SW_SHOW);
  ASSERT_TRUE(Serve([&] { return WidgetAt(green.widget, RECT{120, 130, 220, 190}); }));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{150, 150}) == 0x00FF00u; }));
  // A child partly outside its top-level is cut to it, and the window keeps its size.
  MoveWindow(view, 250, 150, 100, 100, TRUE);
  ASSERT_TRUE(Serve([&] { return WidgetAt(green.widget, RECT{350, 250, 400, 300}); }));
  EXPECT_TRUE(ShownAt(frame, RECT{100, 100, 400, 300}));
  plat::ui::DetachNativeChild(view);
  EXPECT_EQ(green.widget, nullptr);
}

TEST_F(GtkChildrenTest, ANativeChildGoesWithItsWindowIntoAnotherTopLevel) {
  HWND first = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
  HWND second = Make(WS_POPUP | WS_VISIBLE, RECT{500, 100, 900, 400});
  HWND panel = Make(WS_CHILD | WS_VISIBLE, RECT{30, 40, 330, 240}, second);
  HWND view = Make(WS_CHILD | WS_VISIBLE, RECT{20, 30, 120, 90}, first);
  ASSERT_TRUE(Serve([&] { return ShownAt(first, RECT{100, 100, 400, 300}) && ShownAt(second, RECT{500, 100, 900, 400}); }));
  Swatch yellow(1, 1, 0);
  ASSERT_TRUE(plat::ui::AttachNativeChild(view, yellow.widget));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{150, 150}) == 0xFFFF00u; })) << std::hex << ScreenPixel({150, 150});

  SetParent(view, panel);
  EXPECT_EQ(ClientOnScreen(view), (RECT{550, 170, 650, 230}));
  ASSERT_TRUE(Serve([&] { return WidgetAt(yellow.widget, ClientOnScreen(view)); }));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{600, 200}) == 0xFFFF00u; })) << std::hex << ScreenPixel({600, 200});
  EXPECT_EQ(gtk_widget_get_toplevel(yellow.widget), GtkWindowOf(second));
  ASSERT_TRUE(Serve([&] { return ScreenPixel(POINT{150, 150}) != 0xFFFF00u; })) << "left behind in the first";

  // It moves with its new ancestors, and the first top-level's going no longer takes it.
  MoveWindow(panel, 60, 80, 300, 200, TRUE);
  ASSERT_TRUE(Serve([&] { return WidgetAt(yellow.widget, RECT{580, 210, 680, 270}); }));
  DestroyWindow(first);
  ASSERT_NE(yellow.widget, nullptr);
  EXPECT_TRUE(WidgetAt(yellow.widget, RECT{580, 210, 680, 270}));
  DestroyWindow(second);
  EXPECT_EQ(yellow.widget, nullptr);
}

// Another thread's windows and the widgets it hands over reach GTK on the backend's thread only: a child of
// that thread's own top-level is attached inside the top-level's display window, and a refused widget
// (a window of the UI thread) is destroyed, both by the UI thread while the other one waits.
TEST_F(GtkChildrenTest, NativeChildrenHandedOverOnAnotherThreadAreTakenOnTheBackendsThread) {
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
  HWND view = Make(WS_CHILD | WS_VISIBLE, RECT{20, 30, 120, 90}, frame);
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{100, 100, 400, 300}); }));
  const DWORD ui = plat::CurrentThreadId();
  Swatch red(1, 0, 0), blue(0, 0, 1);
  std::atomic<DWORD> parentSetOn{0}, destroyedOn{0};
  // Where GTK puts the one into its top-level and destroys the other.
  g_signal_connect(red.widget, "parent-set", G_CALLBACK(+[](GtkWidget*, GtkWidget*, gpointer on) {
                     static_cast<std::atomic<DWORD>*>(on)->store(plat::CurrentThreadId());
                   }),
                   &parentSetOn);
  g_signal_connect(blue.widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer on) {
                     static_cast<std::atomic<DWORD>*>(on)->store(plat::CurrentThreadId());
                   }),
                   &destroyedOn);

  std::atomic<HWND> otherFrame{nullptr};
  std::atomic<int> stage{0};  // 1: the other thread attached; 2: told to end; 3: its windows are gone
  std::atomic<bool> attachedOwn{false}, attachedUis{true};
  std::thread other([&] {
    HWND top = CreateWindowExW(0, kClass, L"", WS_POPUP, 500, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 10, 20, 100, 60, top, nullptr, nullptr,
                                 nullptr);
    ShowWindow(top, SW_SHOWNA);
    attachedOwn = plat::ui::AttachNativeChild(child, red.widget);
    attachedUis = plat::ui::AttachNativeChild(view, blue.widget);
    otherFrame = top;
    stage = 1;
    while (stage != 2) {
      plat::ui::WaitForInput(10);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(top);
    stage = 3;
  });
  const bool attached = Serve([&] { return stage == 1; });
  EXPECT_TRUE(attached);
  if (attached) {
    EXPECT_TRUE(attachedOwn);
    EXPECT_FALSE(attachedUis) << "a window of another thread";
    EXPECT_EQ(parentSetOn.load(), ui);
    EXPECT_EQ(destroyedOn.load(), ui);
    EXPECT_EQ(blue.widget, nullptr);
    EXPECT_TRUE(Serve([&] { return WidgetAt(red.widget, RECT{510, 120, 610, 180}); }));
    // Its X window lies inside the display window of the other thread's top-level.
    GdkWindow* top = NativeOf(otherFrame);
    GdkWindow* own = red.widget ? gtk_widget_get_window(red.widget) : nullptr;
    ASSERT_NE(top, nullptr);
    ASSERT_NE(own, nullptr);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(top));
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(dpy, GDK_WINDOW_XID(own), &root, &parent, &kids, &count));
    if (kids) XFree(kids);
    EXPECT_EQ(parent, GDK_WINDOW_XID(top));
    EXPECT_TRUE(Serve([&] { return ScreenPixel(POINT{550, 150}) == 0xFF0000u; })) << std::hex << ScreenPixel({550, 150});
  }
  stage = 2;
  EXPECT_TRUE(Serve([&] { return stage == 3; }));
  other.join();
  EXPECT_EQ(red.widget, nullptr) << "its window's going took it along";
  EXPECT_EQ(NativeOf(otherFrame), nullptr);
}

TEST_F(GtkChildrenTest, TheLayersActivationFocusesTheDisplayWindowOnceAndTheDisplaysFocusActivatesOnce) {
  HWND a = Make(WS_OVERLAPPEDWINDOW, RECT{40, 30, 440, 330});
  HWND b = Make(WS_OVERLAPPEDWINDOW, RECT{500, 30, 900, 330});
  ShowWindow(a, SW_SHOW);
  ShowWindow(b, SW_SHOW);
  ASSERT_EQ(GetActiveWindow(), b);
  ASSERT_TRUE(Serve([&] { return GtkWindowOf(b) && gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(b))); }));
  Settle();
  int focusIns[2] = {0, 0};
  auto count = +[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
    ++*static_cast<int*>(n);
    return FALSE;
  };
  g_signal_connect(GtkWindowOf(a), "focus-in-event", G_CALLBACK(count), &focusIns[0]);
  g_signal_connect(GtkWindowOf(b), "focus-in-event", G_CALLBACK(count), &focusIns[1]);
  plat::ui::test::MessageSpy spy;
  auto activations = [&](HWND h, WORD state) {
    int n = 0;
    for (const auto& r : spy.Of(h, {WM_ACTIVATE}))
      if (LOWORD(r.wParam) == state) ++n;
    return n;
  };

  SetActiveWindow(a);
  ASSERT_TRUE(Serve([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(a))); }));
  Settle();
  EXPECT_EQ(focusIns[0], 1);
  EXPECT_EQ(focusIns[1], 0);
  EXPECT_EQ(activations(a, WA_ACTIVE), 1);
  EXPECT_EQ(activations(b, WA_INACTIVE), 1);
  EXPECT_EQ(GetActiveWindow(), a);

  // The display moves the focus (what a window manager or a click would do): the layer follows once.
  spy.Clear();
  ASSERT_EQ(Xdotool("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(NativeOf(b)))), 0);
  ASSERT_TRUE(Serve([&] { return GetActiveWindow() == b; }));
  Settle();
  EXPECT_EQ(focusIns[1], 1);
  EXPECT_EQ(focusIns[0], 1);
  EXPECT_EQ(activations(b, WA_ACTIVE), 1);
  EXPECT_EQ(activations(a, WA_INACTIVE), 1);
  EXPECT_TRUE(gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(b))));
}

// A capture's grab takes the keyboard too, and GTK counts the grabbing window as focused meanwhile: that is
// no focus change of the user's, so neither the grab nor its end moves the activation. A menu's window is
// never made active by the display's focus, even when the X focus is set on it.
TEST_F(GtkChildrenTest, ACapturesGrabMovesNoActivationAndTheDisplaysFocusNeverActivatesAPopup) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 30, 440, 330});
  HWND other = Make(WS_OVERLAPPEDWINDOW, RECT{500, 30, 900, 330});
  HWND menu = Make(WS_POPUP, RECT{100, 100, 220, 200}, nullptr);
  ShowWindow(other, SW_SHOWNA);
  ShowWindow(menu, SW_SHOWNA);
  ASSERT_EQ(GetActiveWindow(), frame);
  ASSERT_TRUE(Serve([&] {
    return ShownAt(other, RECT{500, 30, 900, 330}) && ShownAt(menu, RECT{100, 100, 220, 200}) &&
           gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(frame)));
  }));
  Settle();
  plat::ui::test::MessageSpy spy;
  for (HWND grabbing : {menu, other}) {
    SCOPED_TRACE(grabbing == menu ? "a menu's capture" : "another frame's capture");
    spy.Clear();
    GtkWindow* gtkWindow = GTK_WINDOW(GtkWindowOf(grabbing));
    SetCapture(grabbing);
    ASSERT_TRUE(Serve([&] { return gtk_window_has_toplevel_focus(gtkWindow); })) << "GTK sees the grab as focus";
    Settle();
    EXPECT_EQ(GetActiveWindow(), frame);
    ReleaseCapture();
    ASSERT_TRUE(Serve([&] { return !gtk_window_has_toplevel_focus(gtkWindow); }));
    Settle();
    EXPECT_EQ(GetActiveWindow(), frame);
    EXPECT_EQ(spy.Of(frame, {WM_ACTIVATE}).size(), 0u) << "the frame never lost its activation";
    EXPECT_EQ(spy.Of(grabbing, {WM_ACTIVATE}).size(), 0u);
  }

  // The X focus put on the menu's window itself: the menu is not activated for it.
  spy.Clear();
  ASSERT_EQ(Xdotool("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(NativeOf(menu)))), 0);
  ASSERT_TRUE(Serve([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(menu))); }));
  Settle();
  EXPECT_NE(GetActiveWindow(), menu);
  EXPECT_EQ(spy.Of(menu, {WM_ACTIVATE}).size(), 0u);
  // The display's focus on a frame still activates it.
  ASSERT_EQ(Xdotool("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(NativeOf(other)))), 0);
  EXPECT_TRUE(Serve([&] { return GetActiveWindow() == other; }));
}

TEST_F(GtkChildrenTest, TheTrackSizesOfWmGetMinMaxInfoAreTheDisplayWindowsSizeHints) {
  gProc = [](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m != WM_GETMINMAXINFO) return 0;
    auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
    mmi->ptMinTrackSize = POINT{200, 100};
    mmi->ptMaxTrackSize = POINT{800, 600};
    return 0;
  };
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 30, 440, 330});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{40, 30, 440, 330}); }));
  GdkWindow* g = NativeOf(frame);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g)), GDK_WINDOW_XID(g), &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  // Of the client part the display window holds: the whole window's sizes less the frame's room (4 on each
  // side, the caption's 22 above), which the desktop's frame takes.
  EXPECT_EQ(hints.min_width, 200 - 8);
  EXPECT_EQ(hints.min_height, 100 - 30);
  EXPECT_EQ(hints.max_width, 800 - 8);
  EXPECT_EQ(hints.max_height, 600 - 30);
}

TEST_F(GtkChildrenTest, ThePointerWarpsWhereTheLayerPutsIt) {
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{100, 100, 500, 400}); }));
  for (POINT p : {POINT{321, 234}, POINT{7, 1000}}) {
    SetCursorPos(p.x, p.y);
    gdk_display_flush(gdk_display_get_default());
    const std::string want = "x:" + std::to_string(p.x) + " y:" + std::to_string(p.y) + " ";
    std::string got;
    EXPECT_TRUE(Serve([&] { return (got = Run("xdotool getmouselocation")).rfind(want, 0) == 0; })) << got;
  }
}

TEST_F(GtkChildrenTest, TheLayersCursorIsTheXCursorOverItsWindows) {
  HWND frame = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{100, 100, 500, 400}); }));
  ASSERT_EQ(Xdotool("mousemove 300 250"), 0);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event = 0, error = 0;
  if (!XFixesQueryExtension(dpy, &event, &error)) GTEST_SKIP() << "the X server has no XFIXES";
  auto drawn = [&] { return CursorPixels(dpy); };
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  for (HCURSOR shape : {arrow, HCURSOR{nullptr}, arrow}) {
    SetCursor(shape);
    EXPECT_TRUE(Serve([&] {
      gdk_display_sync(gdk_display_get_default());
      return shape ? drawn() > 0 : drawn() == 0;
    })) << (shape ? "the arrow" : "no cursor") << ": " << drawn();
  }
  // The splitter bars' cursors are shapes of their own: each unlike the arrow and unlike the other.
  auto image = [&] {
    std::vector<unsigned long> pixels;
    if (XFixesCursorImage* i = XFixesGetCursorImage(dpy)) {
      pixels.assign(i->pixels, i->pixels + i->width * i->height);
      pixels.push_back(i->width);
      pixels.push_back(i->height);
      XFree(i);
    }
    return pixels;
  };
  std::vector<std::vector<unsigned long>> seen{image()};
  for (const wchar_t* id : {IDC_SIZEWE, IDC_SIZENS, IDC_HAND}) {
    SetCursor(LoadCursorW(nullptr, id));
    std::vector<unsigned long> now;
    EXPECT_TRUE(Serve([&] {
      gdk_display_sync(gdk_display_get_default());
      now = image();
      return now.size() > 2 && std::find(seen.begin(), seen.end(), now) == seen.end();
    })) << "cursor " << reinterpret_cast<std::uintptr_t>(id);
    seen.push_back(now);
  }
  // The column split's cursor is the theme's "col-resize" (which a theme may draw as the splitter's).
  SetCursor(LoadCursorW(nullptr, IDC_VRN_COLSPLIT));
  std::string name;
  EXPECT_TRUE(Serve([&] {
    gdk_display_sync(gdk_display_get_default());
    if (XFixesCursorImage* i = XFixesGetCursorImage(dpy)) {
      name = i->name ? i->name : "";
      XFree(i);
    }
    return name == "col-resize";
  })) << "cursor named \"" << name << "\"";
}

TEST_F(GtkChildrenTest, TheClipboardIsTheDesktopsBothWays) {
  // Put on the layer's clipboard, which offers it to the desktop when closed; xclip asks for it as X programs do
  // (empty text as STRING too: its bytes have no address to hand over).
  const struct {
    std::wstring wide;
    std::string utf8, target;
  } offers[] = {{L"caf\u00e9 from the layer", "caf\xc3\xa9 from the layer", ""}, {L"", "", " -t STRING"}};
  int status = -1;
  for (const auto& offer : offers) {
    ASSERT_TRUE(q7test::PutClipboardText(offer.wide));
    q7test::ScopedChild reader;
    reader.process = q7test::StartWithOutput(
        "/bin/sh",
        {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 xclip -o -selection clipboard" + offer.target});
    ASSERT_TRUE(Serve([&] { return reader.Ended(&status); }));
    EXPECT_EQ(status, 0) << offer.utf8;
    EXPECT_EQ(reader.text, offer.utf8);
  }

  // Another program takes it: the layer hears so, and its clipboard holds what that program offers.
  bool lost = false;
  plat::ui::backend::SetClipboardLostHandler([&] { lost = true; });
  const std::string theirs = "from xclip \xe2\x82\xac";
  q7test::ScopedChild writer;
  writer.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "printf '" + theirs + "' | DISPLAY=" + m_xvfb.Display() +
                            " timeout 20 xclip -quiet -selection clipboard -i"});
  ASSERT_TRUE(Serve([&] { return lost; })) << writer.text;
  plat::ui::backend::SetClipboardLostHandler(nullptr);
  auto text = [](UINT format) {
    std::string out;
    if (!OpenClipboard(nullptr)) return out;
    if (HGLOBAL h = GetClipboardData(format)) {
      if (format == CF_UNICODETEXT)
        out = plat::WideToUtf8String(static_cast<const wchar_t*>(GlobalLock(h)));
      else
        out = static_cast<const char*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
  };
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(text(CF_UNICODETEXT), theirs);
  // Taken back, xclip loses it and ends.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_TRUE(CloseClipboard());
  EXPECT_TRUE(Serve([&] { return writer.Ended(&status); })) << writer.text;
}

// What another thread sets of its own window's input state and of the clipboard reaches the display as the
// UI thread's own does: the X server's cursor over its window, the pointer's place, its grab, the keyboard
// focus, and the clipboard another program reads and fills.
TEST_F(GtkChildrenTest, AnotherThreadsInputStatesAndClipboardReachTheDisplay) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event = 0, error = 0;
  ASSERT_TRUE(XFixesQueryExtension(dpy, &event, &error)) << "the X server has no XFIXES";
  q7test::WindowThread other;
  HWND mine = nullptr, theirs = nullptr;
  ASSERT_TRUE(TwoThreadsFrames(other, &mine, &theirs));

  // The pointer over its window, what that brought taken in there: its cursor is what it sets.
  ASSERT_EQ(Xdotool("mousemove 700 200"), 0);
  ASSERT_TRUE(Serve([&] {
    POINT p{};
    GetCursorPos(&p);
    return p.x == 700 && p.y == 200;
  }));
  Settle();
  ASSERT_TRUE(other.Run([] {}));
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  for (HCURSOR shape : {HCURSOR{nullptr}, arrow}) {
    ASSERT_TRUE(other.Run([&] { SetCursor(shape); }));
    EXPECT_TRUE(Serve([&] {
      gdk_display_sync(gdk_display_get_default());
      return shape ? CursorPixels(dpy) > 0 : CursorPixels(dpy) == 0;
    })) << (shape ? "the arrow" : "no cursor") << ": " << CursorPixels(dpy);
  }

  ASSERT_TRUE(other.Run([] { SetCursorPos(650, 250); }));
  gdk_display_flush(gdk_display_get_default());
  std::string where;
  EXPECT_TRUE(Serve([&] { return (where = Run("xdotool getmouselocation")).rfind("x:650 y:250 ", 0) == 0; })) << where;

  // Activated there, it takes the display's focus (before its capture: the grab's keyboard reads as focus).
  ASSERT_TRUE(other.Run([&] { SetForegroundWindow(theirs); }));
  EXPECT_TRUE(Serve([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(theirs))); }));

  // Another X client cannot take the pointer while the window holds it.
  Display* rival = XOpenDisplay(m_xvfb.Display().c_str());
  ASSERT_NE(rival, nullptr);
  auto rivalGrabs = [&] {
    const int r = XGrabPointer(rival, DefaultRootWindow(rival), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                               0, 0, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(rival, CurrentTime);
    XSync(rival, False);
    return r == GrabSuccess;
  };
  EXPECT_TRUE(rivalGrabs());
  ASSERT_TRUE(other.Run([&] { SetCapture(theirs); }));
  EXPECT_TRUE(Serve([&] { return !rivalGrabs(); })) << "the capture grabs the pointer";
  ASSERT_TRUE(other.Run([] { ReleaseCapture(); }));
  EXPECT_TRUE(Serve([&] { return rivalGrabs(); })) << "its release lets it go";
  XCloseDisplay(rival);

  // Text put on the clipboard there is what xclip reads; what xclip puts there is what it reads.
  int status = -1;
  ASSERT_TRUE(other.Run([] { EXPECT_TRUE(q7test::PutClipboardText(L"from the other thread")); }));
  q7test::ScopedChild reader;
  reader.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "DISPLAY=" + m_xvfb.Display() + " timeout 20 xclip -o -selection clipboard"});
  ASSERT_TRUE(Serve([&] { return reader.Ended(&status); }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reader.text, "from the other thread");
  bool lost = false;
  plat::ui::backend::SetClipboardLostHandler([&] { lost = true; });
  q7test::ScopedChild writer;
  writer.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "printf 'from xclip' | DISPLAY=" + m_xvfb.Display() +
                            " timeout 20 xclip -quiet -selection clipboard -i"});
  ASSERT_TRUE(Serve([&] { return lost; })) << writer.text;
  plat::ui::backend::SetClipboardLostHandler(nullptr);
  std::wstring read;
  ASSERT_TRUE(other.Run([&] { read = q7test::ClipboardText(); }));
  EXPECT_EQ(read, L"from xclip");
  ASSERT_TRUE(other.Run([] { EXPECT_TRUE(q7test::PutClipboardText(L"")); }));  // taken back: xclip ends
  EXPECT_TRUE(Serve([&] { return writer.Ended(&status); })) << writer.text;
}

// The display's moves and focus changes of another thread's window reach its procedure on its own thread.
TEST_F(GtkChildrenTest, TheDisplaysMovesAndFocusOfAnotherThreadsWindowReachItThere) {
  static q7test::MessageThreads seen;  // the procedure hears the windows that go after the test
  seen.Clear();
  gProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    seen.Record(hwnd, message, wParam);
    return 0;
  };
  q7test::WindowThread other;
  HWND mine = nullptr, theirs = nullptr;
  ASSERT_TRUE(TwoThreadsFrames(other, &mine, &theirs));
  Settle();
  seen.Clear();
  const std::string theirXid = std::to_string(GDK_WINDOW_XID(NativeOf(theirs)));

  ASSERT_EQ(Xdotool("windowmove --sync " + theirXid + " 520 140"), 0);
  EXPECT_TRUE(Serve([&] { return seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED) != 0; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_WINDOWPOSCHANGED), other.Id());
  // The display window is the client part: the window's client area stands where it was moved to.
  RECT moved{};
  GetWindowRect(theirs, &moved);
  POINT client{0, 0};
  ClientToScreen(theirs, &client);
  EXPECT_EQ(client.x, 520);
  EXPECT_EQ(client.y, 140);
  EXPECT_EQ(moved.right - moved.left, kTheirs.right - kTheirs.left);

  ASSERT_EQ(Xdotool("windowfocus --sync " + theirXid), 0);
  EXPECT_TRUE(Serve([&] { return seen.ThreadOf(theirs, WM_ACTIVATE, WA_ACTIVE) != 0; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_ACTIVATE, WA_ACTIVE), other.Id());
  EXPECT_EQ(GetForegroundWindow(), theirs);
  EXPECT_EQ(GetActiveWindow(), nullptr) << "this thread's window lost it";

  ASSERT_EQ(Xdotool("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(NativeOf(mine)))), 0);
  EXPECT_TRUE(Serve([&] { return seen.ThreadOf(theirs, WM_ACTIVATE, WA_INACTIVE) != 0 && GetActiveWindow() == mine; }));
  EXPECT_EQ(seen.ThreadOf(theirs, WM_ACTIVATE, WA_INACTIVE), other.Id());
  EXPECT_EQ(GetForegroundWindow(), mine);
  HWND activeThere = theirs;
  ASSERT_TRUE(other.Run([&] { activeThere = GetActiveWindow(); }));
  EXPECT_EQ(activeThere, nullptr);
}

// What this thread does to another thread's window reaches the display as when that thread does it.
TEST_F(GtkChildrenTest, ThisThreadsCallsOnAnotherThreadsWindowReachTheDisplay) {
  q7test::WindowThread other;
  HWND mine = nullptr, theirs = nullptr;
  ASSERT_TRUE(TwoThreadsFrames(other, &mine, &theirs));
  const RECT moved{520, 140, 820, 340};
  ASSERT_TRUE(MoveWindow(theirs, moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top, TRUE));
  EXPECT_TRUE(Serve([&] { return ShownAt(theirs, moved); }));
  ASSERT_TRUE(ShowWindow(theirs, SW_HIDE));
  EXPECT_TRUE(Serve([&] { return !gdk_window_is_viewable(NativeOf(theirs)); }));
  ShowWindow(theirs, SW_SHOW);
  EXPECT_TRUE(Serve([&] {
    return ShownAt(theirs, moved) && gtk_window_has_toplevel_focus(GTK_WINDOW(GtkWindowOf(theirs)));
  })) << "shown and activated there, it has the display's focus";
  EXPECT_EQ(GetForegroundWindow(), theirs);
  HWND activeThere = nullptr;
  ASSERT_TRUE(other.Run([&] { activeThere = GetActiveWindow(); }));
  EXPECT_EQ(activeThere, theirs);
}

TEST_F(GtkChildrenTest, TheDesktopSeesTheWindowsIconAndLayeredOpacity) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 30, 440, 330});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{40, 30, 440, 330}); }));
  EXPECT_TRUE(Property(frame, "_NET_WM_WINDOW_OPACITY").empty()) << "opaque: no opacity set";
  SetWindowLongW(frame, GWL_EXSTYLE, GetWindowLongW(frame, GWL_EXSTYLE) | WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(frame, 0, 128, LWA_ALPHA));
  std::vector<unsigned long> opacity;
  ASSERT_TRUE(Serve([&] { return !(opacity = Property(frame, "_NET_WM_WINDOW_OPACITY")).empty(); }));
  // 0xFFFFFFFF is opaque: 128 / 255 of it.
  EXPECT_NEAR(static_cast<double>(opacity[0] & 0xFFFFFFFFul) / 0xFFFFFFFFul, 128 / 255.0, 0.002);

  // The icon the window is given is the one the desktop shows (_NET_WM_ICON: width, height, ARGB rows).
  for (const wchar_t* name : {IDI_ERROR, IDI_WARNING}) {
    HICON icon = LoadIconW(nullptr, name);
    ASSERT_NE(icon, nullptr);
    SendMessageW(frame, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    const int size = GetSystemMetrics(SM_CXICON);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    HDC dc = plat::gdi::CreateSurfaceDC(s, POINT{0, 0}, RECT{0, 0, size, size});
    ASSERT_NE(dc, nullptr);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    DeleteDC(dc);
    cairo_surface_flush(s);
    std::vector<unsigned long> shown;
    auto same = [&] {
      shown = Property(frame, "_NET_WM_ICON");
      if (shown.size() < 2 || shown[0] != static_cast<unsigned long>(size) || shown[1] != shown[0]) return false;
      if (shown.size() < 2 + static_cast<std::size_t>(size * size)) return false;
      int opaque = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          auto px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                            y * cairo_image_surface_get_stride(s))[x];
          if ((px >> 24) != 0xFF) continue;
          ++opaque;
          if ((shown[2 + y * size + x] & 0xFFFFFFFFul) != px) return false;
        }
      return opaque > 0;
    };
    EXPECT_TRUE(Serve(same)) << shown.size();
    cairo_surface_destroy(s);
  }
}

}  // namespace
