// What a display backend does for the window layer. The layer keeps every
// window, its tree, its messages and its pixels; a backend only stands for the
// top-level windows on a real (or virtual) screen: it creates, shows, places
// and destroys one native window per top-level, presents the damage painted
// into the top-level's backing surface, shows the cursor, grabs the pointer
// for capture, says which monitors there are, carries the clipboard and
// drops, and adds its descriptors to the message loop's wait.
//
// Every call comes on the thread the backend was installed on (the UI
// thread): what the layer asks of it on another thread (that thread's windows
// and their input states: cursor, warps, capture, activation; the clipboard;
// a native child handed over there) runs on the UI thread in its waits, the
// caller waiting, unless the backend takes calls on any thread
// (FromAnyThread). What a backend learns from its display it reports through
// the functions at the end of this header, on its own thread; keys, pointer
// and text go through plat::ui::input (input.h) like injected input.
#pragma once

#include <poll.h>

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace plat::ui {

// What a top-level window is to the desktop: decorated and in the task bar,
// decorated and kept above its owner, or undecorated (menus, drop-downs,
// tool tips; tool tips never take the focus). A tool window (an owned
// top-level with WS_EX_TOOLWINDOW that is no popup) is a utility window kept
// above its owner, undecorated: it draws its own caption and border.
enum class NativeKind { Frame, Dialog, Popup, ToolTip, Tool };

struct NativeWindow {
  HWND hwnd = nullptr;
  NativeKind kind = NativeKind::Frame;
  HWND owner = nullptr;  // a top-level window, or null
  std::wstring title;
  HICON icon = nullptr;  // null: the program's default
  RECT rect{};           // screen coordinates, the whole window
  BYTE opacity = 255;    // the layered alpha (255 without WS_EX_LAYERED's LWA_ALPHA)
  bool topmost = false;
  // The desktop's frame and caption around it (its title the window text, its close box WM_CLOSE): a
  // top-level with a caption, or no popup, that is no tool window.
  bool decorated = false;
  // False for a dialog without WS_THICKFRAME: the desktop's frame gets no size handles.
  bool resizable = true;
  // The smallest and largest whole-window sizes WM_GETMINMAXINFO allows.
  POINT minTrack{0, 0};
  POINT maxTrack{0, 0};
};

// A display widget of the installed backend's own kind (for the GTK backend a
// GtkWidget), opaque to the layer.
using NativeWidget = void*;

// A native child: a display widget kept over a child window's client area
// inside its top-level's native window, moved, shown and stacked with it.
struct NativeChild {
  HWND hwnd = nullptr;      // the child window whose client area it covers
  HWND topLevel = nullptr;  // the child's top-level
  RECT rect{};              // the client area, in the top-level's window (surface) coordinates
  bool shown = false;       // the child and every ancestor visible, the client area not empty
};

// One kind of data on the clipboard or in a drop ("text/plain;charset=utf-8",
// "text/uri-list", "image/png" ...).
struct ClipData {
  std::string type;
  std::vector<std::uint8_t> bytes;
};

// A top-level's state as the window manager keeps it.
enum class WindowState { Normal, Maximized, Minimized };

class IBackend {
 public:
  virtual ~IBackend() = default;

  // "headless", "gtk" ...
  virtual const char* Name() const = 0;
  // Whether it may be called on any thread (it locks what it keeps, and calls no toolkit).
  virtual bool FromAnyThread() const { return false; }
  // Whether the desktop draws the frame and caption of decorated top-levels. The layer keeps their room in
  // every backend (client areas are the same size); to such a backend it hands only the client part of a
  // decorated window: rectangles (Create, Place, Moved), surfaces and damage (Present, Exposed) and native
  // children's places are of the client area, the desktop's frame standing around it.
  virtual bool FramesTopLevels() const { return false; }

  // Native top-level windows. Create comes before the first Show; Place
  // carries every move and resize the layer makes; Destroy is the last call
  // for the window.
  virtual bool Create(const NativeWindow& window) = 0;
  virtual void Show(HWND hwnd, bool activate) = 0;
  virtual void Hide(HWND hwnd) = 0;
  virtual void Place(HWND hwnd, const RECT& screen) = 0;
  // Restacks hwnd just under the top-level below (null: above all others).
  virtual void Raise(HWND hwnd, HWND below) = 0;
  virtual void Destroy(HWND hwnd) = 0;
  virtual void SetTitle(HWND hwnd, const std::wstring& title) = 0;
  virtual void SetIcon(HWND hwnd, HICON icon) = 0;
  virtual void SetOwner(HWND hwnd, HWND owner) = 0;
  virtual void SetOpacity(HWND hwnd, BYTE opacity) = 0;
  // The layer activated the top-level (never called for the activation a
  // FocusChanged report makes): the display's keyboard focus follows.
  virtual void Activate(HWND topLevel) = 0;
  // A decorated top-level is to be maximised, minimised or restored by the desktop's window manager, which
  // reports the state it gave through backend::StateChanged and the rectangle through backend::Moved.
  // False: the layer places the window itself (no window manager here, or not a decorated window).
  virtual bool SetWindowState(HWND /*topLevel*/, WindowState /*state*/) { return false; }

  // Native children. CreateChild hands the widget over (the backend owns it
  // from then on, also when it answers false); the child starts hidden, its
  // top-level's native window may not exist yet. The layer then places,
  // shows and stacks it as its window moves, shows and changes z-order
  // (also through an ancestor); DestroyChild is the last call for it, and a
  // top-level's Destroy takes its children along.
  virtual bool CreateChild(const NativeChild& child, NativeWidget widget) = 0;
  virtual void PlaceChild(HWND hwnd, const RECT& inTopLevel) = 0;
  virtual void ShowChild(HWND hwnd, bool shown) = 0;
  // The top-level's native children bottom first, all above the layer's pixels.
  virtual void StackChildren(HWND topLevel, const std::vector<HWND>& bottomFirst) = 0;
  // The child's window went into another top-level's tree: the widget goes to that top-level
  // (into its native window when it has one), hidden until the layer places and shows it again.
  virtual void MoveChild(HWND hwnd, HWND topLevel) = 0;
  virtual void DestroyChild(HWND hwnd) = 0;

  // The layer painted damage (surface pixels, never null) into the window's
  // backing surface (RGB24, the window's size); the backend copies it out
  // to the screen. The surface stays the layer's.
  virtual void Present(HWND hwnd, cairo_surface_t* surface, HRGN damage) = 0;

  // The cursor the layer chose (SetCursor), and its position when the layer
  // moves it (SetCursorPos).
  virtual void SetCursorShape(HCURSOR cursor) = 0;
  virtual void WarpPointer(POINT screen) = 0;
  // Capture: the pointer's events go to hwnd's native window (its top-level)
  // until released, wherever the pointer is.
  virtual void GrabPointer(HWND topLevel) = 0;
  virtual void UngrabPointer() = 0;

  // The monitors, the primary first, with their work areas.
  virtual std::vector<Monitor> Monitors() = 0;

  // The system clipboard: what the program offers (empty: it gives the
  // clipboard up) and what is on it now.
  virtual bool SetClipboard(const std::vector<ClipData>& data) = 0;
  virtual std::vector<ClipData> GetClipboard() = 0;
  // Whether drops onto the window's native window are taken (the drops
  // themselves arrive through Dropped below).
  virtual void AcceptDrops(HWND topLevel, bool accept) = 0;

  // The loop's wait: Prepare appends the descriptors to poll, with what each
  // waits for, and returns how long the backend lets the wait last (-1: no
  // limit, 0: it has work now); after the poll Dispatch gets them back with
  // their revents and handles what came.
  virtual int Prepare(std::vector<pollfd>* fds) = 0;
  virtual void Dispatch(const std::vector<pollfd>& fds) = 0;
};

// Installs the backend (null: the headless one) for the calling thread's
// windows, replacing the one before; the layer calls it from then on.
void InstallBackend(std::unique_ptr<IBackend> backend);
// The installed backend (the headless one until another is installed); on a
// thread other than its own, unless it takes calls on any thread, one that
// runs each call on the backend's thread and waits for it to end (the UI
// thread must not wait for the caller meanwhile, as in joining it).
IBackend& Backend();
// The thread the backend was installed on (0: none installed yet).
DWORD BackendThread();
std::unique_ptr<IBackend> MakeHeadlessBackend();

// Keeps widget (of the installed backend's kind, which owns it from now on)
// over the client area of hwnd, a child window of the calling thread, until
// the window is destroyed or DetachNativeChild; one widget per window (a
// second replaces the first). False, the widget handed to the backend
// anyway, when hwnd is not such a window.
bool AttachNativeChild(HWND hwnd, NativeWidget widget);
void DetachNativeChild(HWND hwnd);
// What the headless backend holds for hwnd's native child: false when it
// holds none (or another backend is installed). level: its place among its
// top-level's native children, 0 the bottom one.
bool HeadlessNativeChild(HWND hwnd, NativeChild* child, NativeWidget* widget = nullptr, int* level = nullptr);

// How the program chooses: a display backend registers its factory (the GTK
// library at start-up); SelectBackend installs it when Q7_HEADLESS is not
// "1" and DISPLAY (or WAYLAND_DISPLAY) is set and the factory gives one (it
// answers null when the display cannot be opened), else the headless one.
// Returns the installed backend's name.
using BackendFactory = std::function<std::unique_ptr<IBackend>()>;
void RegisterDisplayBackend(BackendFactory factory);
const char* SelectBackend();

// What a backend reports from its display, on the UI thread. A move or a
// focus change of another thread's window is taken in on that thread, in its
// waits (queued there, as sent messages are; the UI thread does not wait).
namespace backend {

// The user closed the native window (WM_SYSCOMMAND SC_CLOSE reaches it).
void CloseRequested(HWND topLevel);
// The desktop moved or resized the native window.
void Moved(HWND topLevel, const RECT& screen);
// The window manager maximised, minimised or restored the native window: WS_MAXIMIZE and WS_MINIMIZE follow,
// and normal (screen coordinates) is what a restore and the window's placement give back.
void StateChanged(HWND topLevel, WindowState state, const RECT& normal);
// Part of the native window needs its pixels again (surface pixels): presented
// again from the backing surface, nothing repainted.
void Exposed(HWND topLevel, const RECT& surfaceRect);
// The native window gained or lost the keyboard focus. Only a focus the desktop gave counts (a grab that
// takes the keys is none), and no gain of a Popup or ToolTip window is reported: the layer alone activates
// a menu's window, when its program asks.
void FocusChanged(HWND topLevel, bool focused);
// The monitors or work areas changed.
void MonitorsChanged(const std::vector<Monitor>& monitors);
// Data dropped at a screen point onto a native window that accepts drops.
using DropHandler = std::function<void(HWND topLevel, POINT screen, const std::vector<ClipData>& data)>;
void SetDropHandler(DropHandler handler);
void Dropped(HWND topLevel, POINT screen, const std::vector<ClipData>& data);
// Another program took the clipboard.
using ClipboardHandler = std::function<void()>;
void SetClipboardLostHandler(ClipboardHandler handler);
void ClipboardLost();

}  // namespace backend

}  // namespace plat::ui
