/*
 * Keeps one drag state for the process behind a mutex and shows its picture in a layered popup.
 * BeginDrag makes the private copy, DragEnter creates or places the popup, DragMove works out its
 * corner anew, and DragLeave and EndDrag take things apart. These calls log themselves to the
 * recorder first, then change or copy the state under the lock. Window calls that can paint are
 * made with the lock released, because DragImageProc takes the same mutex.
 */
#include "platform/ui/drag_image.h"

#include <mutex>

#include "platform/base/last_error.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

constexpr wchar_t kDragImageClass[] = L"Q7DragImage";
constexpr BYTE kDragImageAlpha = 128;

// A default-made state means no drag. Functions take a copy under the lock and work on that; the
// handles in such a copy still belong to g_drag, except in EndDragState, which empties g_drag
// first.
struct DragState {
  HIMAGELIST copy = nullptr;  // the one picture, made by BeginDrag
  int hotX = 0;
  int hotY = 0;
  SIZE size{};
  HWND lock = nullptr;
  POINT at{};  // the hot spot, in the lock window's coordinates
  HWND popup = nullptr;
  // Set by DragEnter and cleared by DragLeave; DragMove and DragShowNolock refuse without it.
  bool entered = false;
  bool shown = false;
};

std::mutex g_mutex;  // the state and the recorder: the calls come from the UI thread, the reads from tests
DragState g_drag;
bool g_recording = false;
std::vector<std::string> g_calls;

void Record(const std::string& call) {
  // The mutex is not recursive, so Record has to be called before the caller takes the lock
  // itself.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_recording) g_calls.push_back(call);
}

std::string Pair(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

LRESULT DragImageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      // Claiming the erase is done avoids flicker, since WM_PAINT fills the whole client area
      // anyway.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
      HIMAGELIST copy = nullptr;
      {
        // The lock covers just the read of the handle, not the drawing. A null copy leaves the
        // plain background.
        std::lock_guard<std::mutex> lock(g_mutex);
        copy = g_drag.copy;
      }
      if (copy) ImageList_Draw(copy, 0, dc, 0, 0, ILD_TRANSPARENT);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

bool RegisterDragImageClass() {
  // Registration runs once and its outcome is kept, a failure too. A class that already exists
  // counts as success.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DragImageProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kDragImageClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The screen point of a point in the lock window's coordinates, less the hot spot.
POINT ImageOrigin(const DragState& d) {
  // With the spot at 30,40, a hot spot of 4,5 and the lock window at 100,200, the picture's corner
  // is at 126,235. Without a lock window the spot is already in screen coordinates.
  POINT p{d.at.x - d.hotX, d.at.y - d.hotY};
  RECT r{};
  if (d.lock && GetWindowRect(d.lock, &r)) {
    p.x += r.left;
    p.y += r.top;
  }
  return p;
}

void DestroyPopup(HWND popup) {
  if (popup && IsWindow(popup)) DestroyWindow(popup);
}

void EndDragState() {
  DragState d;
  {
    // Emptying the state before anything is destroyed means a paint in between finds no copy, and
    // a second call finds nothing to free.
    std::lock_guard<std::mutex> guard(g_mutex);
    d = g_drag;
    g_drag = DragState{};
  }
  DestroyPopup(d.popup);
  if (d.copy) ImageList_Destroy(d.copy);
}

}  // namespace

BOOL ImageList_BeginDrag(HIMAGELIST track, int index, int dxHotspot, int dyHotspot) {
  Record("BeginDrag " + std::to_string(index) + " " + Pair(dxHotspot, dyHotspot));
  int cx = 0, cy = 0;
  if (!ImageList_GetIconSize(track, &cx, &cy) || index < 0 || index >= ImageList_GetImageCount(track)) return FALSE;
  HICON picture = ImageList_GetIcon(track, index, ILD_NORMAL);
  if (!picture) return FALSE;
  HIMAGELIST copy = ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 1, 0);
  // The first icon added to a fresh list gets index 0; any other answer is a failure.
  const bool copied = copy && ImageList_AddIcon(copy, picture) == 0;
  DestroyIcon(picture);
  if (!copied) {
    if (copy) ImageList_Destroy(copy);
    return FALSE;
  }
  // The running drag ends only once the new copy exists, so a failed BeginDrag leaves it
  // untouched. This must precede the lock below, which EndDragState takes too.
  EndDragState();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_drag = DragState{};
  g_drag.copy = copy;
  g_drag.hotX = dxHotspot;
  g_drag.hotY = dyHotspot;
  g_drag.size = SIZE{cx, cy};
  return TRUE;
}

BOOL ImageList_DragEnter(HWND lock, int x, int y) {
  Record("DragEnter " + Pair(x, y));
  if ((lock && !IsWindow(lock)) || !RegisterDragImageClass()) return FALSE;
  DragState d;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_drag.copy) return FALSE;
    g_drag.lock = lock;
    g_drag.at = POINT{x, y};
    d = g_drag;
  }
  const POINT origin = ImageOrigin(d);
  // A second DragEnter without a DragLeave reuses the popup and just moves it.
  HWND popup = d.popup && IsWindow(d.popup) ? d.popup : nullptr;
  if (!popup) {
    popup = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT,
                            kDragImageClass, L"", WS_POPUP, origin.x, origin.y, d.size.cx, d.size.cy, nullptr,
                            nullptr, nullptr, nullptr);
    if (!popup) return FALSE;
    // A layered window stays unseen until its attributes are set, so this comes before ShowWindow.
    SetLayeredWindowAttributes(popup, 0, kDragImageAlpha, LWA_ALPHA);
  } else {
    SetWindowPos(popup, HWND_TOPMOST, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }
  ShowWindow(popup, SW_SHOWNA);
  // Paints at once instead of waiting for the message loop, and needs the mutex free.
  UpdateWindow(popup);
  std::lock_guard<std::mutex> guard(g_mutex);
  g_drag.popup = popup;
  g_drag.entered = true;
  g_drag.shown = true;
  return TRUE;
}

BOOL ImageList_DragMove(int x, int y) {
  Record("DragMove " + Pair(x, y));
  DragState d;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_drag.entered) return FALSE;
    g_drag.at = POINT{x, y};
    d = g_drag;
  }
  // The lock window's place is read again on each move, so the picture stays right if that window
  // has moved.
  const POINT origin = ImageOrigin(d);
  return SetWindowPos(d.popup, HWND_TOPMOST, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

BOOL ImageList_DragShowNolock(BOOL show) {
  Record(std::string("DragShowNolock ") + (show ? "1" : "0"));
  HWND popup = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_drag.entered) return FALSE;
    g_drag.shown = show != FALSE;
    popup = g_drag.popup;
  }
  ShowWindow(popup, show ? SW_SHOWNA : SW_HIDE);
  if (show) UpdateWindow(popup);
  return TRUE;
}

// The handle passed is ignored. The copy, hot spot and size stay, so another DragEnter can follow
// without a BeginDrag.
BOOL ImageList_DragLeave(HWND) {
  Record("DragLeave");
  HWND popup = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    popup = g_drag.popup;
    g_drag.popup = nullptr;
    g_drag.lock = nullptr;
    g_drag.entered = false;
    g_drag.shown = false;
  }
  DestroyPopup(popup);
  return TRUE;
}

void ImageList_EndDrag() {
  Record("EndDrag");
  EndDragState();
}

namespace plat::ui {

HWND DragImageWindow() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_drag.entered ? g_drag.popup : nullptr;
}

}  // namespace plat::ui

namespace plat::ui::test {

// The log and its flag are shared by the process: making a recorder empties the log, and
// destroying one stops the recording.
DragImageRecorder::DragImageRecorder() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_recording = true;
  g_calls.clear();
}

DragImageRecorder::~DragImageRecorder() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_recording = false;
  g_calls.clear();
}

std::vector<std::string> DragImageRecorder::Calls() const {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_calls;
}

void DragImageRecorder::Clear() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_calls.clear();
}

}  // namespace plat::ui::test
