#include "platform/gtk/native.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <optional>
#include <vector>

#include "platform/base/sanitizer_limits.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/glib_loop.h"
#include "platform/gtk/keys.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"

// GLib, GTK, fontconfig and D-Bus keep caches and type data for the life of
// the process; sanitizer builds do not report inside them (by library name,
// never our frames). ThreadSanitizer also misreads the toolkit's own locking:
// GLib's lazily made static mutexes as gdk-pixbuf and pango take them ("unlock
// of an unlocked mutex"), the X client libraries' display lock (taken through
// Xlib's lock hooks, also in the GL libraries GDK opens and in cairo's X
// surfaces) and cairo's own locks (its font lock seen as a lock order).
Q7_SANITIZER_LIMITS(gtk,
                    "called_from_lib:libglib-2.0.so\ncalled_from_lib:libgobject-2.0.so\ncalled_from_lib:libgio-2.0.so\n"
                    "called_from_lib:libgtk-3.so\ncalled_from_lib:libgdk-3.so\ncalled_from_lib:libfontconfig.so\n"
                    "called_from_lib:libdbus-1.so\ncalled_from_lib:libgdk_pixbuf-2.0.so\ncalled_from_lib:libpango-1.0.so\n"
                    "called_from_lib:libpangoft2-1.0.so\ncalled_from_lib:libpangocairo-1.0.so\ncalled_from_lib:libX11.so\n"
                    "called_from_lib:libGLX.so\ncalled_from_lib:libGLX_mesa.so\ncalled_from_lib:libGL.so\ncalled_from_lib:libepoxy.so\n"
                    "called_from_lib:libglapi.so\ncalled_from_lib:libXext.so\ncalled_from_lib:libXi.so\n"
                    "called_from_lib:libXrandr.so\ncalled_from_lib:libXrender.so\ncalled_from_lib:libXfixes.so\ncalled_from_lib:libXcursor.so\n"
                    "called_from_lib:libXdamage.so\ncalled_from_lib:libXcomposite.so\ncalled_from_lib:libXinerama.so\n"
                    "called_from_lib:libxcb.so\ncalled_from_lib:libatk-bridge-2.0.so\ncalled_from_lib:libatspi.so\n"
                    "called_from_lib:libcairo.so\n",
                    "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
                    "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
                    "leak:libatk-bridge-2.0.so\nleak:libatspi.so\n")

namespace plat::gtk {

namespace {

// Input events of the layer's windows, fed to the translator once GLib's dispatch has returned.
struct InputFeed {
  std::optional<POINT> lastMove;
  WheelSteps wheel;

  void Move(POINT pt) {
    if (lastMove && lastMove->x == pt.x && lastMove->y == pt.y) return;
    lastMove = pt;
    plat::ui::input::MouseMove(pt);
  }

  void Feed(GdkEvent* event) {
    using namespace plat::ui::input;
    switch (event->type) {
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE: {
        const GdkEventKey& key = event->key;
        guint first = 0;
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(key.window)),
                                            key.hardware_keycode, static_cast<GdkModifierType>(0), 0, &first,
                                            nullptr, nullptr, nullptr);
        const bool down = event->type == GDK_KEY_PRESS;
        if (UINT vk = VirtualKeyOf(key.keyval, first)) {
          ScanCode scan = ScanCodeOf(key.hardware_keycode);
          KeyEvent(vk, down, scan.code, scan.extended);
        } else if (gunichar ch = gdk_keyval_to_unicode(key.keyval); down && ch) {
          CharEvent(static_cast<wchar_t>(ch));
        }
        break;
      }
      case GDK_BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        if (auto button = LayerButtonOf(event->button.button)) {
          POINT pt = At(event->button.x_root, event->button.y_root);
          Move(pt);
          MouseButton(*button, event->type == GDK_BUTTON_PRESS, pt);
        }
        break;
      case GDK_MOTION_NOTIFY:
        Move(At(event->motion.x_root, event->motion.y_root));
        break;
      case GDK_ENTER_NOTIFY:
      case GDK_LEAVE_NOTIFY:
        Move(At(event->crossing.x_root, event->crossing.y_root));
        break;
      case GDK_SCROLL: {
        const GdkEventScroll& s = event->scroll;
        int delta = 0;
        if (s.direction == GDK_SCROLL_UP || s.direction == GDK_SCROLL_DOWN)
          delta = WheelSteps::Notch(s.direction == GDK_SCROLL_UP);
        else if (s.direction == GDK_SCROLL_SMOOTH)
          delta = wheel.Smooth(s.delta_y);
        if (delta) MouseWheel(delta, At(s.x_root, s.y_root));
        break;
      }
      default:
        break;
    }
  }

  static POINT At(double x, double y) {
    return POINT{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
  }
};

InputFeed& Feed() {
  static InputFeed* feed = new InputFeed;
  return *feed;
}

bool IsInput(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

// A native child's widget (or one inside it) takes its input from GTK.
bool InNativeChild(GdkWindow* window) {
  gpointer owner = nullptr;
  gdk_window_get_user_data(window, &owner);
  for (GtkWidget* w = owner && GTK_IS_WIDGET(owner) ? GTK_WIDGET(owner) : nullptr; w; w = gtk_widget_get_parent(w))
    if (g_object_get_data(G_OBJECT(w), kNativeChildKey)) return true;
  return false;
}

bool IsLayerWindow(GdkWindow* window) {
  return window && g_object_get_data(G_OBJECT(gdk_window_get_toplevel(window)), kLayerWindowKey) != nullptr &&
         !InNativeChild(window);
}

// Every event of the display passes here. Input of the layer's windows is
// queued for the translator (GDK's own double and triple clicks dropped: the
// layer makes its double-clicks); the rest is GTK's.
void OnEvent(GdkEvent* event, gpointer) {
  if (IsInput(event->type) && IsLayerWindow(event->any.window)) {
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return;
    GdkEvent* copy = gdk_event_copy(event);
    AfterGlibDispatch([copy] {
      Feed().Feed(copy);
      gdk_event_free(copy);
    });
    return;
  }
  gtk_main_do_event(event);
}

RECT ToRect(const GdkRectangle& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

// The display's monitors, the primary one first.
std::vector<plat::ui::Monitor> DisplayMonitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<plat::ui::Monitor> monitors;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle bounds, work;
    gdk_monitor_get_geometry(m, &bounds);
    gdk_monitor_get_workarea(m, &work);
    plat::ui::Monitor entry{ToRect(bounds), ToRect(work)};
    if (m == primary)
      monitors.insert(monitors.begin(), entry);
    else
      monitors.push_back(entry);
  }
  return monitors;
}

void StartEventHandling() { gdk_event_handler_set(OnEvent, nullptr, nullptr); }

}  // namespace plat::gtk
