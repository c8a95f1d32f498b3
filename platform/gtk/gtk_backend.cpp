// The GTK backend: one GtkWindow per native top-level of the layer, holding a
// GtkFixed with a GtkDrawingArea that shows what the layer presented from the
// window's backing surface. What the display reports (moves, closes, focus,
// drops, a lost clipboard) reaches the layer once GLib's dispatch returns.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/unicode.h"
#include "platform/gdi/gdi.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/glib_loop.h"
#include "platform/gtk/native.h"
#include "platform/gtk/web_engine.h"
#include "platform/ui/backend.h"
#include "platform/ui/caret.h"
#include "platform/ui/theme_change.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace plat::gtk {

const char kLayerWindowKey[] = "q7-layer-window";
const char kNativeChildKey[] = "q7-native-child";

namespace {

using plat::ui::ClipData;
using plat::ui::NativeKind;
using plat::ui::NativeWindow;
using plat::ui::WindowState;

struct Native {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* shown = nullptr;  // our copy of what the layer presented
  RECT rect{};                       // where the layer placed it, screen coordinates
  bool popup = false;                // a menu, drop-down or tool tip: the display's focus never activates it
  HWND owner = nullptr;              // the layer's owner: its windows stay above it
  bool topmost = false;              // kept above the windows that are not
  bool focusOnMap = false;           // shown with activation: focused once the server maps it
  bool fixedSize = false;            // a dialog without a thick frame: its size hints pin the size the layer gives
  bool placing = false;              // a geometry the layer asked for is on its way to the server
  bool decorated = false;            // the window manager frames it: it maximises and restores it too
  WindowState state = WindowState::Normal;  // as the window manager last reported it
  RECT normal{};                     // the rectangle while in the normal state, which a restore gives back
  bool stateAsked = false;           // a state change the layer asked for is on its way: moves meanwhile are its
  unsigned presented = 0;            // damage presented, and how much of it "draw" has shown
  unsigned drawn = 0;
};

// A display widget over a child window's client area, in its top-level's
// GtkFixed above the layer's pixels once that top-level has a native window.
struct Child {
  HWND top = nullptr;
  GtkWidget* widget = nullptr;  // our reference
  RECT rect{};                  // in the top-level's window coordinates
  RECT place{};                 // the part of it inside the top-level, where it is laid out
  bool shown = false;
  GtkWidget* fixed = nullptr;   // the GtkFixed holding it, or null
};

// What the program put on the clipboard, kept until another owner takes it.
struct Offer {
  std::vector<ClipData> data;
  unsigned generation = 0;
};

class GtkBackend;
GtkBackend* gBackend = nullptr;  // the one backend; GTK's callbacks find it here

const char kUtf8Text[] = "text/plain;charset=utf-8";
constexpr guint kAsText = 0x10000;  // a clipboard target's info: the offer's text item, converted by GTK

std::string Utf8(const std::wstring& text) { return plat::WideToUtf8String(text); }

GdkWindowTypeHint HintOf(NativeKind kind) {
  switch (kind) {
    case NativeKind::Frame:
      return GDK_WINDOW_TYPE_HINT_NORMAL;
    case NativeKind::Dialog:
      return GDK_WINDOW_TYPE_HINT_DIALOG;
    case NativeKind::Popup:
      return GDK_WINDOW_TYPE_HINT_POPUP_MENU;
    case NativeKind::ToolTip:
      return GDK_WINDOW_TYPE_HINT_TOOLTIP;
    case NativeKind::Tool:
      return GDK_WINDOW_TYPE_HINT_UTILITY;
  }
  return GDK_WINDOW_TYPE_HINT_NORMAL;
}

class GtkBackend final : public plat::ui::IBackend {
 public:
  GtkBackend() { gBackend = this; }
  ~GtkBackend() override {
    for (auto& [hwnd, n] : m_windows) Drop(*n);
    for (auto& [hwnd, c] : m_children) g_object_unref(c.widget);
    if (gBackend == this) gBackend = nullptr;
    ReleaseGlib();
  }

  const char* Name() const override { return "gtk"; }
  // The window manager draws the caption and frame: a decorated window's GtkWindow holds its client part.
  bool FramesTopLevels() const override { return true; }

  bool Create(const NativeWindow& nw) override {
    auto n = std::make_unique<Native>();
    n->hwnd = nw.hwnd;
    n->rect = nw.rect;
    n->normal = nw.rect;
    n->decorated = nw.decorated;
    const bool top = nw.kind == NativeKind::Frame || nw.kind == NativeKind::Dialog || nw.kind == NativeKind::Tool;
    n->popup = !top;
    n->window = gtk_window_new(top ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    GtkWindow* w = GTK_WINDOW(n->window);
    // Frames and dialogs get the desktop's caption and borders around the layer's client area (the layer
    // hands such a window's client part only); popups, tips and tool windows none.
    gtk_window_set_decorated(w, nw.decorated ? TRUE : FALSE);
    // The layer's rectangle is the client's: a window manager's frame goes around it, not at its place, so
    // a stored place comes back as it was (static gravity places the client window itself).
    if (nw.decorated) gtk_window_set_gravity(w, GDK_GRAVITY_STATIC);
    gtk_window_set_type_hint(w, HintOf(nw.kind));
    gtk_window_set_title(w, Utf8(nw.title).c_str());
    gtk_window_set_keep_above(w, nw.topmost);
    n->topmost = nw.topmost;
    if (nw.kind == NativeKind::ToolTip) gtk_window_set_accept_focus(w, FALSE);
    if (nw.maxTrack.x > 0 && nw.maxTrack.y > 0) {
      GdkGeometry hints{};
      hints.min_width = std::max<int>(nw.minTrack.x, 1);
      hints.min_height = std::max<int>(nw.minTrack.y, 1);
      hints.max_width = std::max<int>(nw.maxTrack.x, hints.min_width);
      hints.max_height = std::max<int>(nw.maxTrack.y, hints.min_height);
      gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    // A fixed dialog keeps its size: the window manager offers no handles (the layer's own moves still size it).
    n->fixedSize = !nw.resizable;
    n->fixed = gtk_fixed_new();
    n->area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(n->window), n->fixed);
    gtk_fixed_put(GTK_FIXED(n->fixed), n->area, 0, 0);
    gtk_widget_add_events(n->window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                         GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                         GDK_STRUCTURE_MASK);
    gtk_widget_add_events(n->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(n->area, "draw", G_CALLBACK(&GtkBackend::OnDraw), n.get());
    g_signal_connect_after(n->fixed, "size-allocate", G_CALLBACK(&GtkBackend::OnLayout), n.get());
    g_signal_connect(n->window, "configure-event", G_CALLBACK(&GtkBackend::OnConfigure), n.get());
    g_signal_connect(n->window, "map-event", G_CALLBACK(&GtkBackend::OnMap), n.get());
    g_signal_connect(n->window, "delete-event", G_CALLBACK(&GtkBackend::OnDelete), n.get());
    g_signal_connect(n->window, "window-state-event", G_CALLBACK(&GtkBackend::OnWindowState), n.get());
    g_signal_connect(n->window, "focus-in-event", G_CALLBACK(&GtkBackend::OnFocus), n.get());
    g_signal_connect(n->window, "focus-out-event", G_CALLBACK(&GtkBackend::OnFocus), n.get());
    Resize(*n);
    gtk_window_move(w, nw.rect.left, nw.rect.top);
    gtk_widget_realize(n->window);
    gtk_widget_realize(n->area);
    g_object_set_data(G_OBJECT(gtk_widget_get_window(n->window)), kLayerWindowKey, nw.hwnd);
    gtk_widget_set_opacity(n->window, nw.opacity / 255.0);
    HWND hwnd = nw.hwnd;
    m_windows[hwnd] = std::move(n);
    if (nw.owner) SetOwner(hwnd, nw.owner);
    if (nw.icon) SetIcon(hwnd, nw.icon);
    if (m_cursorSet) ApplyCursor(*m_windows[hwnd]);
    for (auto& [child, c] : m_children)
      if (c.top == hwnd) Adopt(child, c);
    return true;
  }

  void Show(HWND hwnd, bool activate) override {
    Native* n = Find(hwnd);
    if (!n) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(n->window), activate);
    n->focusOnMap = n->focusOnMap || activate;
    if (ColorKeyed(hwnd) && !n->shown) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_shape_combine_region(n->window, none);
      cairo_region_destroy(none);
    }
    // Not show_all: the native children show as the layer says.
    gtk_widget_show(n->area);
    gtk_widget_show(n->fixed);
    gtk_widget_show(n->window);
    Configure(*n);
  }

  void Hide(HWND hwnd) override {
    if (Native* n = Find(hwnd)) gtk_widget_hide(n->window);
  }

  void Place(HWND hwnd, const RECT& screen) override {
    Native* n = Find(hwnd);
    if (!n) return;
    n->rect = screen;
    if (n->state == WindowState::Normal) n->normal = screen;
    Configure(*n);
    for (auto& [h, c] : m_children)
      if (c.top == hwnd) Fit(c);
  }

  void Raise(HWND hwnd, HWND below) override {
    Native* n = Find(hwnd);
    if (!n) return;
    GdkWindow* g = gtk_widget_get_window(n->window);
    Native* other = below ? Find(below) : nullptr;
    if (other)
      gdk_window_restack(g, gtk_widget_get_window(other->window), FALSE);
    else
      gdk_window_raise(g);
  }

  void Destroy(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    for (auto c = m_children.begin(); c != m_children.end();) {
      if (c->second.top == hwnd) {
        Release(c->second);
        c = m_children.erase(c);
      } else {
        ++c;
      }
    }
    Drop(*it->second);
    m_windows.erase(it);
  }

  void SetTitle(HWND hwnd, const std::wstring& title) override {
    if (Native* n = Find(hwnd)) gtk_window_set_title(GTK_WINDOW(n->window), Utf8(title).c_str());
  }

  void SetIcon(HWND hwnd, HICON icon) override {
    Native* n = Find(hwnd);
    if (!n) return;
    GdkPixbuf* pixbuf = icon ? IconPixbuf(icon) : nullptr;
    gtk_window_set_icon(GTK_WINDOW(n->window), pixbuf);
    if (pixbuf) g_object_unref(pixbuf);
  }

  void SetOwner(HWND hwnd, HWND owner) override {
    Native* n = Find(hwnd);
    if (!n) return;
    Native* o = owner ? Find(owner) : nullptr;
    n->owner = owner;
    gtk_window_set_transient_for(GTK_WINDOW(n->window), o ? GTK_WINDOW(o->window) : nullptr);
  }

  void SetOpacity(HWND hwnd, BYTE opacity) override {
    if (Native* n = Find(hwnd)) gtk_widget_set_opacity(n->window, opacity / 255.0);
  }

  // With no window manager X's focus would follow the pointer: the layer's activation sets it. One not yet on
  // the screen is focused once the server maps it.
  void Activate(HWND topLevel) override {
    Native* n = Find(topLevel);
    if (!n) return;
    if (gtk_widget_get_mapped(n->window))
      Focus(*n);
    else
      n->focusOnMap = true;
  }

  bool CreateChild(const plat::ui::NativeChild& child, plat::ui::NativeWidget widget) override {
    if (!widget || !GTK_IS_WIDGET(widget)) return false;
    DestroyChild(child.hwnd);
    Child& c = m_children[child.hwnd];
    c.top = child.topLevel;
    c.widget = GTK_WIDGET(g_object_ref_sink(widget));
    c.rect = child.rect;
    c.shown = false;
    // Shown only as the layer says; its input is GTK's, not the translator's.
    gtk_widget_set_no_show_all(c.widget, TRUE);
    g_object_set_data(G_OBJECT(c.widget), kNativeChildKey, child.hwnd);
    if (child.topLevel && Find(child.topLevel)) Adopt(child.hwnd, c);
    return true;
  }

  void PlaceChild(HWND hwnd, const RECT& inTopLevel) override {
    auto it = m_children.find(hwnd);
    if (it == m_children.end()) return;
    it->second.rect = inTopLevel;
    Fit(it->second);
  }

  void ShowChild(HWND hwnd, bool shown) override {
    auto it = m_children.find(hwnd);
    if (it == m_children.end()) return;
    it->second.shown = shown;
    Fit(it->second);
  }

  // GtkFixed keeps its children in the order they were put, each new one's display window above the ones before:
  // from the first out of place on, they are put again in the layer's order.
  void StackChildren(HWND topLevel, const std::vector<HWND>& bottomFirst) override {
    Native* n = Find(topLevel);
    if (!n) return;
    std::vector<GtkWidget*> want;
    for (HWND h : bottomFirst) {
      auto it = m_children.find(h);
      if (it != m_children.end() && it->second.fixed == n->fixed) want.push_back(it->second.widget);
    }
    GList* kids = gtk_container_get_children(GTK_CONTAINER(n->fixed));
    std::vector<GtkWidget*> have;
    for (GList* l = kids; l; l = l->next)
      if (l->data != n->area) have.push_back(GTK_WIDGET(l->data));
    g_list_free(kids);
    std::size_t same = 0;
    while (same < want.size() && same < have.size() && want[same] == have[same]) ++same;
    if (same == want.size()) return;
    for (std::size_t i = same; i < want.size(); ++i) {
      for (auto& [h, c] : m_children)
        if (c.widget == want[i]) {
          gtk_container_remove(GTK_CONTAINER(n->fixed), c.widget);
          c.fixed = nullptr;
          Adopt(h, c);
        }
    }
  }

  // Out of the old top-level's GtkFixed (our reference keeps the widget) and into the new one's.
  void MoveChild(HWND hwnd, HWND topLevel) override {
    auto it = m_children.find(hwnd);
    if (it == m_children.end()) return;
    Child& c = it->second;
    if (c.fixed) gtk_container_remove(GTK_CONTAINER(c.fixed), c.widget);
    c.fixed = nullptr;
    c.top = topLevel;
    c.shown = false;
    gtk_widget_hide(c.widget);
    Adopt(hwnd, c);
  }

  void DestroyChild(HWND hwnd) override {
    auto it = m_children.find(hwnd);
    if (it == m_children.end()) return;
    Release(it->second);
    m_children.erase(it);
  }

  void Present(HWND hwnd, cairo_surface_t* surface, HRGN damage) override {
    Native* n = Find(hwnd);
    if (!n || !surface) return;
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    bool whole = false;
    if (!n->shown || cairo_image_surface_get_width(n->shown) != w || cairo_image_surface_get_height(n->shown) != h) {
      if (n->shown) cairo_surface_destroy(n->shown);
      n->shown = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      whole = true;
    }
    RECT box{0, 0, w, h};
    if (!whole && damage) {
      RECT r{};
      if (GetRgnBox(damage, &r) == 0) return;  // nothing damaged
      box = RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, w),
                 std::min<LONG>(r.bottom, h)};
      if (box.right <= box.left || box.bottom <= box.top) return;
    }
    cairo_surface_flush(surface);
    cairo_t* cr = cairo_create(n->shown);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_fill(cr);
    cairo_destroy(cr);
    if (ColorKeyed(hwnd)) ShapeToColorKey(*n);
    gtk_widget_queue_draw_area(n->area, box.left, box.top, box.right - box.left, box.bottom - box.top);
    ++n->presented;
  }

  // Every mapped window but one draws all of itself again.
  void RedrawAll(const Native* except) {
    for (const auto& [hwnd, other] : m_windows)
      if (other.get() != except && gtk_widget_get_mapped(other->window)) {
        gtk_widget_queue_draw(other->area);
        ++other->presented;
      }
  }

  // Whether every shown window has drawn what was presented to it. A window shown but not yet mapped (a
  // popup shown just before) has not: the picture would miss it.
  bool AllDrawn() const {
    for (const auto& [hwnd, n] : m_windows) {
      GdkWindow* g = gtk_widget_get_window(n->window);
      const bool iconified = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
      if (gtk_widget_get_visible(n->window) && !iconified && (!g || !gdk_window_is_viewable(g))) return false;
      if (g && gdk_window_is_viewable(g) && n->drawn != n->presented) return false;
    }
    return true;
  }

  void SetCursorShape(HCURSOR cursor) override {
    m_cursor = cursor;
    m_cursorSet = true;
    for (auto& [hwnd, n] : m_windows) ApplyCursor(*n);
  }

  void WarpPointer(POINT screen) override {
    GdkDisplay* d = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    gdk_device_warp(pointer, gdk_display_get_default_screen(d), screen.x, screen.y);
  }

  // Pointer and keyboard both: a menu or a drag holds the keys as well.
  void GrabPointer(HWND topLevel) override {
    Native* n = Find(topLevel);
    if (!n || !gtk_widget_get_mapped(n->window)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_seat_grab(seat, gtk_widget_get_window(n->window), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr,
                  nullptr);
  }

  void UngrabPointer() override { gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default())); }

  std::vector<plat::ui::Monitor> Monitors() override { return DisplayMonitors(); }

  bool SetClipboard(const std::vector<ClipData>& data) override {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    ++m_offer.generation;
    if (data.empty()) {
      m_offer.data.clear();
      gtk_clipboard_clear(cb);
      return true;
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
      gtk_target_list_add(list, gdk_atom_intern(data[i].type.c_str(), FALSE), 0, static_cast<guint>(i));
      // X programs ask for text as UTF8_STRING, STRING or TEXT: GTK converts it for them.
      if (data[i].type == kUtf8Text) gtk_target_list_add_text_targets(list, kAsText + static_cast<guint>(i));
    }
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    m_offer.data = data;
    // The types are copied by GTK; the bytes are served from m_offer while we own the clipboard.
    auto* generation = new unsigned(m_offer.generation);
    bool ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(count), &GtkBackend::OnGet,
                                          &GtkBackend::OnClear, generation);
    gtk_target_table_free(targets, count);
    if (!ok) {
      delete generation;
      m_offer.data.clear();
    }
    return ok;
  }

  std::vector<ClipData> GetClipboard() override {
    std::vector<ClipData> out;
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!m_offer.data.empty()) return m_offer.data;  // ours until another program takes it
    GdkAtom* atoms = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(cb, &atoms, &count)) return out;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      std::string type = name ? name : "";
      g_free(name);
      if (type.find('/') == std::string::npos) continue;  // only MIME types (TARGETS, TIMESTAMP ... left out)
      GtkSelectionData* sel = gtk_clipboard_wait_for_contents(cb, atoms[i]);
      if (!sel) continue;
      gint len = 0;
      const guchar* bytes = gtk_selection_data_get_data_with_length(sel, &len);
      if (bytes && len >= 0) out.push_back(ClipData{type, std::vector<std::uint8_t>(bytes, bytes + len)});
      gtk_selection_data_free(sel);
    }
    // Most X programs offer text only as UTF8_STRING, STRING or TEXT: GTK converts it to UTF-8.
    const bool hasUtf8 = std::any_of(out.begin(), out.end(), [](const ClipData& d) { return d.type == kUtf8Text; });
    if (!hasUtf8 && gtk_targets_include_text(atoms, count)) {
      if (gchar* text = gtk_clipboard_wait_for_text(cb)) {
        out.push_back(ClipData{kUtf8Text, std::vector<std::uint8_t>(text, text + std::strlen(text))});
        g_free(text);
      }
    }
    g_free(atoms);
    return out;
  }

  void AcceptDrops(HWND topLevel, bool accept) override {
    Native* n = Find(topLevel);
    if (!n) return;
    if (!accept) {
      gtk_drag_dest_unset(n->window);
      return;
    }
    static const GtkTargetEntry kDropTypes[] = {
        {const_cast<gchar*>("text/uri-list"), 0, 0},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
    };
    gtk_drag_dest_set(n->window, GTK_DEST_DEFAULT_ALL, kDropTypes, G_N_ELEMENTS(kDropTypes), GDK_ACTION_COPY);
    g_signal_handlers_disconnect_by_func(n->window, reinterpret_cast<gpointer>(&GtkBackend::OnDrop), n);
    g_signal_connect(n->window, "drag-data-received", G_CALLBACK(&GtkBackend::OnDrop), n);
  }

  int Prepare(std::vector<pollfd>* fds) override { return PrepareGlib(fds); }
  void Dispatch(const std::vector<pollfd>& fds) override { DispatchGlib(fds); }

 private:
  Native* Find(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.get();
  }

  // Puts the child into its top-level's GtkFixed at its place.
  void Adopt(HWND, Child& c) {
    Native* n = Find(c.top);
    if (!n || c.fixed) return;
    gtk_fixed_put(GTK_FIXED(n->fixed), c.widget, 0, 0);
    c.fixed = n->fixed;
    Fit(c);
  }

  // The child's widget at its rectangle cut to its top-level's window, hidden when nothing of it is inside.
  void Fit(Child& c) {
    Native* n = Find(c.top);
    if (!n || !c.fixed) return;
    const LONG w = n->rect.right - n->rect.left, h = n->rect.bottom - n->rect.top;
    RECT r{std::max<LONG>(c.rect.left, 0), std::max<LONG>(c.rect.top, 0), std::min<LONG>(c.rect.right, w),
           std::min<LONG>(c.rect.bottom, h)};
    const bool inside = r.right > r.left && r.bottom > r.top;
    if (inside) c.place = r;
    if (c.shown && inside)
      gtk_widget_show(c.widget);
    else
      gtk_widget_hide(c.widget);
    gtk_widget_queue_resize(c.fixed);
  }

  static void Release(Child& c) {
    if (c.fixed) gtk_container_remove(GTK_CONTAINER(c.fixed), c.widget);
    c.fixed = nullptr;
    gtk_widget_destroy(c.widget);
    g_object_unref(c.widget);
    c.widget = nullptr;
  }

  static void Drop(Native& n) {
    if (n.window) gtk_widget_destroy(n.window);
    n.window = n.fixed = n.area = nullptr;
    if (n.shown) cairo_surface_destroy(n.shown);
    n.shown = nullptr;
  }

  // GTK's idea of the geometry and the server's both follow the layer's. A
  // shown window is configured at once, in one request (GTK alone would map
  // it at its old size and resize it at its next layout); the configure
  // events on the way there are not the desktop's.
  static void Configure(Native& n) {
    Resize(n);
    gtk_window_move(GTK_WINDOW(n.window), n.rect.left, n.rect.top);
    if (!gtk_widget_get_mapped(n.window)) return;
    n.placing = true;
    gdk_window_move_resize(gtk_widget_get_window(n.window), n.rect.left, n.rect.top,
                           std::max<int>(n.rect.right - n.rect.left, 1), std::max<int>(n.rect.bottom - n.rect.top, 1));
  }

  // No widget asks for a size: GTK would make what they ask the display window's least size, over the size
  // hints. The window's size is the layer's; OnLayout gives the area all of it and each child its rectangle.
  static void Resize(Native& n) {
    const int w = std::max<int>(n.rect.right - n.rect.left, 1), h = std::max<int>(n.rect.bottom - n.rect.top, 1);
    if (n.fixedSize) {
      GdkGeometry hints{};
      hints.min_width = hints.max_width = w;
      hints.min_height = hints.max_height = h;
      gtk_window_set_geometry_hints(GTK_WINDOW(n.window), nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(n.window), w, h);
    gtk_widget_queue_resize(n.fixed);
  }

  static void OnLayout(GtkWidget* fixed, GdkRectangle* given, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (!gBackend) return;
    GtkAllocation all{given->x, given->y, std::max(given->width, 1), std::max(given->height, 1)};
    gtk_widget_size_allocate(n->area, &all);
    for (auto& [h, c] : gBackend->m_children) {
      if (c.fixed != fixed || !gtk_widget_get_visible(c.widget)) continue;
      GtkAllocation at{given->x + c.place.left, given->y + c.place.top, c.place.right - c.place.left,
                       c.place.bottom - c.place.top};
      gtk_widget_size_allocate(c.widget, &at);
    }
  }

  // The layer activated the window: the display's focus follows (with no window
  // manager, X's focus would otherwise follow the pointer).
  static void Focus(Native& n) {
    if (!gtk_widget_get_mapped(n.window)) return;
    gdk_window_focus(gtk_widget_get_window(n.window), GDK_CURRENT_TIME);
    // Focusing raises the window, also over a menu that opened while it was mapping, and over the tool
    // windows it owns: those go back above it (no window manager keeps them there), then the topmost ones.
    if (!gBackend || n.topmost) return;
    for (auto& [hwnd, other] : gBackend->m_windows)
      if (other->owner == n.hwnd && !other->topmost && gtk_widget_get_mapped(other->window))
        gdk_window_raise(gtk_widget_get_window(other->window));
    for (auto& [hwnd, other] : gBackend->m_windows)
      if (other->topmost && gtk_widget_get_mapped(other->window))
        gdk_window_raise(gtk_widget_get_window(other->window));
  }

  void ApplyCursor(Native& n) {
    GdkWindow* g = gtk_widget_get_window(n.window);
    if (!g) return;
    GdkDisplay* d = gdk_display_get_default();
    // The layer's stock cursors by their GDK names; none shown for a null cursor.
    const wchar_t* id = reinterpret_cast<const wchar_t*>(m_cursor);
    const char* name = !m_cursor            ? "none"
                       : id == IDC_WAIT     ? "wait"
                       : id == IDC_SIZEWE   ? "ew-resize"
                       : id == IDC_SIZENS   ? "ns-resize"
                       : id == IDC_IBEAM    ? "text"
                       : id == IDC_HAND     ? "pointer"
                       : id == IDC_VRN_COLSPLIT ? "col-resize"
                                            : "default";
    GdkCursor* c = gdk_cursor_new_from_name(d, name);
    gdk_window_set_cursor(g, c);
    if (GdkWindow* a = n.area ? gtk_widget_get_window(n.area) : nullptr) gdk_window_set_cursor(a, c);
    if (c) g_object_unref(c);
  }

  static GdkPixbuf* IconPixbuf(HICON icon) {
    const int size = GetSystemMetrics(SM_CXICON);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    HDC dc = plat::gdi::CreateSurfaceDC(s, POINT{0, 0}, RECT{0, 0, size, size});
    GdkPixbuf* pixbuf = nullptr;
    if (dc) {
      DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
      DeleteDC(dc);
      cairo_surface_flush(s);
      pixbuf = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
    }
    cairo_surface_destroy(s);
    return pixbuf;
  }

  // A colour-keyed layered window (a balloon) shows only its other pixels, as the headless screen does: its
  // display window is cut to them.
  // It shows nothing until its first picture gives it its shape, so it never covers others with that colour.
  static bool ColorKeyed(HWND hwnd, COLORREF* key = nullptr) {
    COLORREF k = 0;
    BYTE alpha = 255;
    DWORD flags = 0;
    if (!(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) || !GetLayeredWindowAttributes(hwnd, &k, &alpha, &flags))
      return false;
    if (key) *key = k;
    return (flags & LWA_COLORKEY) != 0;
  }

  static void ShapeToColorKey(Native& n) {
    COLORREF key = 0;
    if (!n.shown || !ColorKeyed(n.hwnd, &key)) return;
    cairo_surface_flush(n.shown);
    const std::uint32_t keyWord = (static_cast<std::uint32_t>(GetRValue(key)) << 16) |
                                  (static_cast<std::uint32_t>(GetGValue(key)) << 8) | GetBValue(key);
    const unsigned char* data = cairo_image_surface_get_data(n.shown);
    const int stride = cairo_image_surface_get_stride(n.shown);
    const int w = cairo_image_surface_get_width(n.shown), h = cairo_image_surface_get_height(n.shown);
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < w;) {
        while (x < w && (row[x] & 0xFFFFFF) == keyWord) ++x;
        const int from = x;
        while (x < w && (row[x] & 0xFFFFFF) != keyWord) ++x;
        if (x > from) {
          const cairo_rectangle_int_t run{from, y, x - from, 1};
          cairo_region_union_rectangle(region, &run);
        }
      }
    }
    gtk_widget_shape_combine_region(n.window, region);
    cairo_region_destroy(region);
    // What the cut uncovers is the other windows' to draw again (the server keeps no pixels of its own).
    if (gBackend) gBackend->RedrawAll(&n);
  }


  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* n = static_cast<Native*>(data);
    n->drawn = n->presented;
    if (n->shown) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, n->shown, 0, 0);
      cairo_paint(cr);
    }
    return TRUE;
  }

  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* n = static_cast<Native*>(data);
    RECT now{e->x, e->y, e->x + e->width, e->y + e->height};
    const bool asked = now.left == n->rect.left && now.top == n->rect.top && now.right == n->rect.right &&
                       now.bottom == n->rect.bottom;
    // The steps on the way to what the layer asked for (a move before the resize) are not the desktop's.
    if (n->placing) {
      if (asked) n->placing = false;
      return FALSE;
    }
    if (!asked) {
      // The window manager's own moves and sizes while the window is normal are where a restore returns.
      if (n->state == WindowState::Normal && !n->stateAsked) n->normal = now;
      HWND hwnd = n->hwnd;
      AfterGlibDispatch([hwnd, now] {
        if (gBackend && gBackend->Find(hwnd)) plat::ui::backend::Moved(hwnd, now);
      });
    }
    return FALSE;
  }

  bool SetWindowState(HWND hwnd, WindowState state) override {
    Native* n = Find(hwnd);
    if (!n || !n->decorated || n->popup) return false;
    GtkWindow* w = GTK_WINDOW(n->window);
    n->stateAsked = state != n->state;
    switch (state) {
      case WindowState::Maximized:
        gtk_window_deiconify(w);
        gtk_window_maximize(w);
        break;
      case WindowState::Minimized:
        gtk_window_iconify(w);
        break;
      case WindowState::Normal:
        gtk_window_deiconify(w);
        gtk_window_unmaximize(w);
        break;
    }
    return true;
  }

  // The window manager's state: the layer's style follows, with the normal rectangle the window had before.
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* n = static_cast<Native*>(data);
    const GdkWindowState s = e->new_window_state;
    const WindowState state = (s & GDK_WINDOW_STATE_ICONIFIED)   ? WindowState::Minimized
                              : (s & GDK_WINDOW_STATE_MAXIMIZED) ? WindowState::Maximized
                                                                 : WindowState::Normal;
    n->stateAsked = false;
    if (state == n->state) return FALSE;
    n->state = state;
    HWND hwnd = n->hwnd;
    const RECT normal = n->normal;
    AfterGlibDispatch([hwnd, state, normal] {
      if (gBackend && gBackend->Find(hwnd)) plat::ui::backend::StateChanged(hwnd, state, normal);
    });
    return FALSE;
  }

  static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (std::exchange(n->focusOnMap, false)) Focus(*n);
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    HWND hwnd = static_cast<Native*>(data)->hwnd;
    AfterGlibDispatch([hwnd] { plat::ui::backend::CloseRequested(hwnd); });
    return TRUE;  // the window goes only when the layer destroys it
  }

  // Whether X window inner is outer or lies inside it.
  static bool Within(Display* dpy, Window inner, Window outer) {
    for (int depth = 0; inner && depth < 32; ++depth) {  // bounded: a tree that changes under us ends the walk
      if (inner == outer) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, inner, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      if (parent == root) return parent == outer;
      inner = parent;
    }
    return false;
  }

  // Whether the keyboard is the window's by the X server's focus: set on it (or inside it), or, with the
  // focus following the pointer, the pointer over it. A grab is not looked at: GTK counts the window
  // holding one as focused (a capture's grab takes the keys too), but that is no focus change the user made.
  static bool HoldsFocus(Native& n) {
    GdkWindow* g = gtk_widget_get_window(n.window);
    if (!g || !GDK_IS_X11_WINDOW(g)) return gtk_window_has_toplevel_focus(GTK_WINDOW(n.window));
    Display* dpy = GDK_WINDOW_XDISPLAY(g);
    const Window self = GDK_WINDOW_XID(g);
    // A window on the way may go before it is asked about: its error is no fault of ours.
    GdkDisplay* display = gdk_window_get_display(g);
    gdk_x11_display_error_trap_push(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    bool held = false;
    if (focus == PointerRoot) {
      Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      // The root's child under the pointer: the window or its frame.
      held = XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask) && child &&
             Within(dpy, self, child);
    } else {
      held = focus != 0 && Within(dpy, focus, self);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return held;
  }

  // The layer learns the display's focus as it stands once the events that
  // came are handled (a burst of in and out collapses to its end); an
  // activation that follows from it does not focus the display again. What
  // the window's thread has active is its own (another thread's window hears
  // of it there): the report is left to find out whether anything changed.
  static gboolean OnFocus(GtkWidget*, GdkEventFocus*, gpointer data) {
    HWND hwnd = static_cast<Native*>(data)->hwnd;
    AfterGlibDispatch([hwnd] {
      Native* n = gBackend ? gBackend->Find(hwnd) : nullptr;
      if (!n) return;
      const bool focused = HoldsFocus(*n);
      if (focused && n->popup) return;
      plat::ui::backend::FocusChanged(hwnd, focused);
    });
    return FALSE;
  }

  // GTK answers the drop itself (GTK_DEST_DEFAULT_DROP finishes it once this returns): a finish of our own
  // would be a second one.
  static void OnDrop(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* sel, guint, guint,
                     gpointer data) {
    HWND hwnd = static_cast<Native*>(data)->hwnd;
    gint len = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(sel, &len);
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(sel));
    std::vector<ClipData> dropped;
    if (bytes && len >= 0) dropped.push_back(ClipData{name ? name : "", std::vector<std::uint8_t>(bytes, bytes + len)});
    g_free(name);
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    POINT at{ox + x, oy + y};
    if (dropped.empty()) return;
    AfterGlibDispatch([hwnd, at, dropped] { plat::ui::backend::Dropped(hwnd, at, dropped); });
  }

  static void OnGet(GtkClipboard*, GtkSelectionData* sel, guint index, gpointer generation) {
    if (!gBackend || *static_cast<unsigned*>(generation) != gBackend->m_offer.generation) return;
    const auto& data = gBackend->m_offer.data;
    if (index >= kAsText && index - kAsText < data.size()) {
      const auto& text = data[index - kAsText].bytes;
      // Empty text has no bytes to point at; GTK measures a null pointer for some targets.
      gtk_selection_data_set_text(sel, text.empty() ? "" : reinterpret_cast<const gchar*>(text.data()),
                                  static_cast<gint>(text.size()));
      return;
    }
    if (index >= data.size()) return;
    gtk_selection_data_set(sel, gdk_atom_intern(data[index].type.c_str(), FALSE), 8, data[index].bytes.data(),
                           static_cast<gint>(data[index].bytes.size()));
  }

  // GTK lets go of an offer: ours replaced by our own next one, or taken by another program.
  static void OnClear(GtkClipboard*, gpointer generation) {
    unsigned gen = *static_cast<unsigned*>(generation);
    delete static_cast<unsigned*>(generation);
    if (!gBackend || gen != gBackend->m_offer.generation) return;
    gBackend->m_offer.data.clear();
    AfterGlibDispatch([] { plat::ui::backend::ClipboardLost(); });
  }

  std::map<HWND, std::unique_ptr<Native>> m_windows;
  std::map<HWND, Child> m_children;
  HCURSOR m_cursor = nullptr;
  bool m_cursorSet = false;
  Offer m_offer;
};

bool gTried = false;
bool gInstalled = false;

}  // namespace

bool InstallBackendIfDisplay(const std::function<void(const std::string& line)>& log) {
  if (gTried) return gInstalled;
  gTried = true;
  plat::ui::RegisterDisplayBackend([log]() -> std::unique_ptr<plat::ui::IBackend> {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      if (log) log("Only X displays are shown (DISPLAY is unset; a Wayland desktop runs the program through "
                   "XWayland); the windows stay headless.");
      return nullptr;
    }
    gdk_set_allowed_backends("x11");
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
      if (log) log(std::string("The display \"") + display + "\" cannot be opened; the windows stay headless.");
      return nullptr;
    }
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    // Pixels are the layer's pixels: one device pixel each, whatever the desktop's scale.
    if (GDK_IS_X11_DISPLAY(gdkDisplay)) gdk_x11_display_set_window_scale(gdkDisplay, 1);
    if (!AcquireGlib()) {
      if (log) log("GLib's main context belongs to another thread; the windows stay headless.");
      return nullptr;
    }
    StartEventHandling();
    plat::ui::SetMonitors(DisplayMonitors());
    // The desktop's theme changed: the windows that draw in its manner hear WM_THEMECHANGED.
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { plat::ui::PostThemeChanged(); }), nullptr);
    return std::make_unique<GtkBackend>();
  });
  gInstalled = std::strcmp(plat::ui::SelectBackend(), "gtk") == 0;
  if (gInstalled) RegisterWebKitEngine();
  return gInstalled;
}

namespace {

// Dispatches what the calling thread's queue holds except timers and input. The picture is of the windows
// as they stand when it is asked for, as the headless one (composed at once) is: while it waits for the
// server to map and draw them, which takes long on a loaded machine, a due timer (a caret's blink, a tip's
// or a menu's delay) or the pointer's crossing of a window just mapped or grabbed would change them first.
// What is held is dispatched by the caller's loop afterwards.
void PumpHoldingTimersAndInput() {
  static constexpr std::pair<UINT, UINT> kLetThrough[] = {
      {0x0000, WM_NCMOUSEMOVE - 1},     {0x00AE, WM_KEYFIRST - 1},      {WM_KEYLAST + 1, WM_TIMER - 1},
      {WM_TIMER + 1, WM_SYSTIMER - 1},  {WM_SYSTIMER + 1, WM_MOUSEFIRST - 1}, {0x020F, 0x029F},
      {WM_MOUSELEAVE + 1, 0xFFFFFFFFu}};
  MSG msg;
  for (bool any = true; any;) {
    any = false;
    for (const auto& [lo, hi] : kLetThrough)
      while (PeekMessageW(&msg, nullptr, lo, hi, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));  // for the caller's loop
          return;
        }
        DispatchMessageW(&msg);
        any = true;
      }
  }
}

}  // namespace

bool WriteDisplayPng(const std::string& path) {
  if (!gBackend) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The steps wait on real time: a gallery may hold the layer's clock still for its picture, and a wait
  // measured on that clock would never end.
  const int tick = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (tick < 0) return false;
  const itimerspec every10ms{{0, 10'000'000}, {0, 10'000'000}};
  ::timerfd_settime(tick, 0, &every10ms, nullptr);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeTick{tick};
  // Twice: once the server has every window's shape and place, each draws itself again, so what a shaped
  // window (a balloon) left uncovered is drawn too.
  for (int pass = 0; pass < 2; ++pass) {
    for (;;) {
      PumpHoldingTimersAndInput();
      // A finished page is in the picture only once its view has drawn the web process's first frame.
      if (gBackend->AllDrawn() && WebViewsPainting() == 0) break;
      if (std::chrono::steady_clock::now() > end) return false;
      // The display's events are served meanwhile; the queue's held messages do not end the step.
      if (plat::ui::WaitServingSent(tick, 0xFFFFFFFFu)) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t got = ::read(tick, &expirations, sizeof expirations);
      }
    }
    gdk_display_sync(gdk_display_get_default());
    if (pass == 0) gBackend->RedrawAll(nullptr);
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pixbuf) return false;
  // Written by the drawing layer's PNG writer, which refuses what is not a regular file without blocking.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(pixbuf);
  bool ok = plat::gdi::WritePng(surface, path);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace plat::gtk
