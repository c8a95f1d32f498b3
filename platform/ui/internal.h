// What the window manager's parts share inside the library.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/window.h"

namespace plat::ui::test {
class MessageSpy;
}
namespace plat::ui {
class IBackend;
}

namespace plat::ui::detail {

// Coordinates saturate at the int limits instead of overflowing: positions
// and sizes come from callers and stored placements, and sums of them (a
// child's screen position, a move, a scroll) must stay defined.
inline long long Neg(int v) { return -static_cast<long long>(v); }
inline int Sat(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }
// The rectangle at (x, y) of the size (none when negative): the far edges
// saturate, so right - left and bottom - top always fit an int.
inline RECT SatRect(int x, int y, long long w, long long h) {
  return RECT{x, y, Sat(x + std::clamp<long long>(w, 0, INT_MAX)), Sat(y + std::clamp<long long>(h, 0, INT_MAX))};
}
inline RECT SatShift(const RECT& r, long long dx, long long dy) {
  return RECT{Sat(r.left + dx), Sat(r.top + dy), Sat(r.right + dx), Sat(r.bottom + dy)};
}

// Per key: 0x80 held down, 0x01 toggled.
using KeyState = std::array<BYTE, 256>;

// Flags an input message carries to the thread that retrieves it.
inline constexpr unsigned kInputAltAlone = 1;  // an Alt release with no key pressed since the Alt press

// Queues an input message to hwnd's thread with the key state it was made under.
void PostInput(const MSG& msg, std::shared_ptr<const KeyState> keys, unsigned flags);
// Queues msg to the calling thread to be retrieved before anything else.
void PostNext(const MSG& msg);
// The calling thread's key state and flags as of the last input message it retrieved.
const KeyState& ThreadKeyState();
unsigned ThreadInputFlags();

// Activation of a top-level window (or none) with WH_CBT's say, on the window's thread.
HWND Activate(HWND hwnd, bool byMouse);
// The thread's focus and active windows, from any thread; null when it has none.
HWND FocusOf(DWORD thread);
HWND ActiveOf(DWORD thread);
// The window under the screen point and its hit-test code; unless
// skipDisabled a disabled top-level window is answered too (input to it is dropped).
HWND HitWindow(POINT pt, LRESULT* hit, bool skipDisabled = false);
// Called as a window goes, so input state forgets it.
void ForgetWindow(HWND hwnd);
// Sends WM_SETTINGCHANGE to the calling thread's top-level windows and posts it to the others'.
void BroadcastSettingChange(WPARAM action);

void SetSpy(test::MessageSpy* spy);

// What DefWindowProc keeps for a window.
bool SetText(HWND hwnd, const wchar_t* text);
std::wstring Text(HWND hwnd);
HICON SwapIcon(HWND hwnd, WPARAM kind, HICON icon);
HICON Icon(HWND hwnd, WPARAM kind);
HCURSOR ClassCursor(HWND hwnd);
UINT ClassStyle(HWND hwnd);

}  // namespace plat::ui::detail

namespace plat::ui::detail {

// An owned region handle.
struct Rgn {
  Rgn();
  explicit Rgn(const RECT& r);
  static Rgn Of(HRGN other);  // a copy
  ~Rgn();
  Rgn(Rgn&& o) noexcept;
  Rgn& operator=(Rgn&& o) noexcept;
  Rgn(const Rgn&) = delete;
  Rgn& operator=(const Rgn&) = delete;
  Rgn Copy() const;
  bool Empty() const;
  RECT Box() const;
  Rgn& And(const Rgn& o);
  Rgn& Or(const Rgn& o);
  Rgn& Diff(const Rgn& o);
  Rgn& Offset(long long dx, long long dy);  // saturating
  // Its bounding rectangle instead, when it holds more than so many rectangles.
  Rgn& Bound(std::size_t rects);
  // Whether this is one rectangle holding all of o (an update region bounded to its box mostly is, and
  // an invalidation inside it changes nothing).
  bool Covers(const Rgn& o) const;
  HRGN h;
};

// The window manager's side of the paint cycle.
void WakeThread(DWORD thread);
HBRUSH ClassBrush(HWND hwnd);
// Changes with every change of the window tree, a z-order, a window's
// position, size or visibility: what is worked out from them holds while it
// stays the same.
std::uint64_t TreeGeneration();
// The paint cycle's side of the window manager.
// The first window of the thread (or the filter window) with something to
// paint, parents before children; null when none.
HWND NextPaint(DWORD thread, HWND filter);
void AfterPaintDispatched(HWND hwnd);
void ForgetPaint(HWND hwnd);
void AfterWindowPos(HWND hwnd, const RECT& oldScreen, bool wasShown, UINT flags);
void AfterChildGone(HWND parent, const RECT& oldScreen);
// SetParent moved the window (shown before or not, at oldScreen) from oldParent's tree in oldTop's.
void AfterParentChanged(HWND hwnd, HWND oldParent, HWND oldTop, const RECT& oldScreen, bool wasShown);
void SetRedraw(HWND hwnd, bool on);
bool Layered(HWND top, COLORREF* key, BYTE* alpha, DWORD* flags);
// DefWindowProc's paint, erase, print and colour messages; false for others.
bool DefPaintMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// The backend when one was installed on the calling thread, else null.
IBackend* BackendHere();
// Runs work on the thread, in its waits as a message sent to one of its windows: the caller waits for
// it to end, running what is sent to it meanwhile; at once when the thread is the caller. False, work
// not run, when the thread has no message queue or its queue has ended.
bool RunOnThread(DWORD thread, const std::function<void()>& work);
// Runs a window entry's work on hwnd's thread, where the window's procedure runs: at once on that thread;
// from another, as a message sent to the window (RunOnThread), the caller waiting and serving what is sent
// to it meanwhile (an owner that sends to the caller's windows as it works goes on). The caller's last
// error is what the work leaves. failed, with ERROR_INVALID_WINDOW_HANDLE, when the window or its thread
// is gone.
template <typename R, typename F>
R OnWindowsThread(HWND hwnd, R failed, F&& work) {
  const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (thread == 0) return failed;  // the last error says why
  if (thread == plat::CurrentThreadId()) return work();
  R result = failed;
  const DWORD callersError = GetLastError();
  DWORD error = callersError;
  const bool ran = RunOnThread(thread, [&] {
    const DWORD ownersError = GetLastError();
    SetLastError(callersError);
    result = work();
    error = GetLastError();
    SetLastError(ownersError);
  });
  SetLastError(ran ? error : ERROR_INVALID_WINDOW_HANDLE);
  return ran ? result : failed;
}
// Queues work to run on the thread in its waits, as a message sent to one of its windows, without waiting
// for it (also when the thread is the caller). False, work dropped, when the thread has no message queue
// or its queue has ended.
bool QueueOnThread(DWORD thread, std::function<void()> work);
// Makes the calling thread's message queue, if it has none yet.
void MakeMessageQueue();
// A top-level's title or icon changed: its native window follows.
void NativeTextChanged(HWND hwnd);
void NativeIconChanged(HWND hwnd);
// Whether the top-level has its native window.
bool IsNative(HWND hwnd);
// The native children of the top-level follow their windows (what changed is
// told to the backend); a window's going takes its native child along.
bool HasNativeChildren();
void SyncNativeChildren(HWND top);
// The native children that were oldTop's and now lie in another top-level's tree go there.
void MoveNativeChildren(HWND oldTop);
void ForgetNativeChildren(HWND hwnd);
// A window's restored rectangle (parent client coordinates, screen for a top-level): read, then set when given.
bool NormalRect(HWND hwnd, RECT* get, const RECT* set);
// WM_GETMINMAXINFO's answer for a top-level, from DefWindowProc's defaults.
MINMAXINFO MinMaxOf(HWND hwnd);
// Another program took the desktop's clipboard: the store reads its text from then on.
void ClipboardTakenElsewhere();
// True while the layer takes in a focus change the display reported.
bool ReportingFocus();
// The installed backend's part in the calling thread's wait.
int BackendPrepare(std::vector<pollfd>* fds);
void BackendDispatch(const std::vector<pollfd>& fds);

// The classic frame of a top-level (frame.cpp). A top-level with a caption, a sizing or a dialog frame keeps
// the frame's room on each side (the caption's in the top inset) in every backend.
bool FramedTopLevel(DWORD style, DWORD ex);
RECT TopLevelFrame(DWORD style, DWORD ex);
// Where the caption's parts lie, in window coordinates; empty rectangles for parts the window lacks.
struct CaptionParts {
  RECT band{};  // the caption bar
  RECT icon{};
  RECT close{}, max{}, min{};
  bool minEnabled = false, maxEnabled = false;
  int textRight = 0;  // where the text must end: left of the buttons
};
CaptionParts CaptionPartsOf(HWND hwnd);
// The desktop's decorations stand in the frame's room: the layer draws none of it.
bool DesktopFrames(HWND hwnd);
// Whether the desktop decorates the top-level's native window (a frame or dialog that is no tool window).
bool DesktopDecorates(HWND hwnd);
// The room of the frame that the desktop's decorations take (zeros unless the backend frames top-levels and
// the desktop decorates this one), the rectangle handed to the backend for a window rectangle, and a
// presentation of the backing surface's damage (surface pixels) as the backend sees it.
RECT DesktopInsets(HWND top);
RECT NativeRectOf(HWND top, const RECT& window);
void PresentToBackend(HWND top, struct _cairo_surface* surface, HRGN damage);
// The state the caption shows, as WM_NCACTIVATE left it.
bool FrameActive(HWND hwnd);
void SetFrameActive(HWND hwnd, bool active);
void ForgetFrame(HWND hwnd);
// WM_NCHITTEST's answer over a framed top-level's frame (the point outside its client area and scroll bars).
LRESULT FrameHitTest(HWND hwnd, POINT screen);
// Draws the frame into a DC whose origin is the window's corner.
void PaintTopLevelFrame(HWND hwnd, HDC dc);
// A press on the frame (hit code at the screen point) tracked until let go: false when the part takes none.
bool TrackFrame(HWND hwnd, LRESULT hit, POINT screen);
// Whether the thread's frame tracking took the message (DispatchMessageW asks first).
bool FrameTrackingTakes(const MSG& msg);

// A timer of the layer that comes as message (not WM_TIMER) to hwnd, with id as wParam; the calling
// thread's window only. The caret's blink is one.
UINT_PTR SetSystemTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, UINT message);
BOOL KillSystemTimer(HWND hwnd, UINT_PTR id, UINT message);
// The caret's part in DefWindowProc (its blink timer) and in the paint cycle: it is taken off the
// window's pixels while the window paints and put back after.
void CaretBlink(HWND hwnd, UINT_PTR id);
void CaretBeforePaint(HWND hwnd);
void CaretAfterPaint(HWND hwnd);

}  // namespace plat::ui::detail
