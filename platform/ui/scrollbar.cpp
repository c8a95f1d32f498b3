// The window's own scroll bars: their state in a table by window, the classic
// drawing in the non-client area, and the tracking of a press on them.
#include "platform/ui/scrollbar.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/ui/control_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

// One bar's state; min and max are both inclusive. Clamp maintains min <= max, a page no larger
// than the range, and pos between min and LastPos.
struct Bar {
  int min = 0;
  int max = 100;  // a new bar's range, as the system's
  UINT page = 0;
  int pos = 0;
  int trackPos = 0;
  bool tracking = false;  // the thumb is being dragged: trackPos is where it is
  bool disabled = false;  // the range fits and SIF_DISABLENOSCROLL kept the bar
};

struct Bars {
  Bar horz, vert;
  // Anything but SB_VERT selects the horizontal bar, so callers must have ruled out other values,
  // as GoodBar does.
  Bar& Of(int bar) { return bar == SB_VERT ? vert : horz; }
};

// Must be held for each access to Table, since windows of several threads share it. Read and
// Change hand out copies, so no reference into the table outlives the lock.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, Bars>& Table() {
  static std::unordered_map<HWND, Bars> t;
  return t;
}

// A window without an entry reads as a default bar, and reading does not create one.
Bar Read(HWND hwnd, int bar) {
  std::lock_guard<std::mutex> lock(TableLock());
  auto it = Table().find(hwnd);
  return it == Table().end() ? Bar{} : it->second.Of(bar);
}

// Applies f to the stored bar, creating the entry if needed, and returns the result. f runs under
// the table lock, so it may only edit fields: calling Read or Change, or sending a message, could
// deadlock.
template <typename F>
Bar Change(HWND hwnd, int bar, F&& f) {
  std::lock_guard<std::mutex> lock(TableLock());
  Bar& b = Table()[hwnd].Of(bar);
  f(b);
  return b;
}

// The last position the thumb can take.
int LastPos(const Bar& b) {
  // A page of 0 counts as 1. For 0 to 100 a page of 10 gives 91, at which the last page shows 91
  // to 100; without a page it is 100. The arithmetic is 64-bit because the range may span all of
  // int.
  const std::int64_t last = static_cast<std::int64_t>(b.max) - std::max<std::int64_t>(b.page, 1) + 1;
  return static_cast<int>(std::max<std::int64_t>(b.min, last));
}
// True when there is nothing to scroll. For 0 to 99 a page of 100 fits and a page of 99 does not.
bool Fits(const Bar& b) {
  return b.max <= b.min || static_cast<std::int64_t>(b.page) > static_cast<std::int64_t>(b.max) - b.min;
}

// The order matters: the page limit needs the corrected max, and the position limit needs both.
// LastPos is never below min, as std::clamp requires. An inverted range collapses to the single
// value min.
void Clamp(Bar& b) {
  if (b.min > b.max) b.max = b.min;
  const std::int64_t size = static_cast<std::int64_t>(b.max) - b.min + 1;
  if (static_cast<std::int64_t>(b.page) > size) b.page = static_cast<UINT>(size);
  b.pos = std::clamp(b.pos, b.min, LastPos(b));
}

DWORD StyleBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// The parts of one bar in window coordinates, "along" its axis.
enum Part { kNone, kLineUp, kLineDown, kPageUp, kPageDown, kThumb };

// Spans are half-open. When there is a thumb, a0 <= t0 <= th0 < th1 <= t1 <= a1 for positions in
// range; without one, th0 and th1 stay 0 and must not be used.
struct Geometry {
  bool vertical = true;
  RECT bar{};
  int a0 = 0, a1 = 0;        // the bar's extent along its axis
  int arrow = 0;             // each arrow's length
  int t0 = 0, t1 = 0;        // the track between the arrows
  int th0 = 0, th1 = 0;      // the thumb, when thumb
  bool thumb = false;
  RECT Span(int from, int to) const {
    return vertical ? RECT{bar.left, from, bar.right, to} : RECT{from, bar.top, to, bar.bottom};
  }
};

using plat::ui::detail::ClientInWindow;

// The thumb's start for a position.
int ThumbStart(const Geometry& g, const Bar& b, int pos) {
  const int room = (g.t1 - g.t0) - (g.th1 - g.th0);
  const std::int64_t span = static_cast<std::int64_t>(LastPos(b)) - b.min;
  if (span <= 0 || room <= 0) return g.t0;
  return g.t0 + static_cast<int>(static_cast<std::int64_t>(room) * (static_cast<std::int64_t>(pos) - b.min) / span);
}

// Works out the bar from the current client area, just beyond its right or bottom edge. Nothing is
// cached, so drawing and hit testing agree as long as both pass the same position.
Geometry Layout(HWND hwnd, int bar, const Bar& b, int pos) {
  Geometry g;
  g.vertical = bar == SB_VERT;
  POINT c = ClientInWindow(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (g.vertical) {
    g.bar = RECT{c.x + client.right, c.y, c.x + client.right + GetSystemMetrics(SM_CXVSCROLL), c.y + client.bottom};
    g.a0 = g.bar.top;
    g.a1 = g.bar.bottom;
    g.arrow = GetSystemMetrics(SM_CYVSCROLL);
  } else {
    g.bar = RECT{c.x, c.y + client.bottom, c.x + client.right, c.y + client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    g.a0 = g.bar.left;
    g.a1 = g.bar.right;
    g.arrow = GetSystemMetrics(SM_CXHSCROLL);
  }
  const int length = g.a1 - g.a0;
  // A bar too short for two full arrows splits its length between them, leaving a track of at most
  // one pixel.
  if (length < 2 * g.arrow) g.arrow = length / 2;
  g.t0 = g.a0 + g.arrow;
  g.t1 = g.a1 - g.arrow;
  const int track = g.t1 - g.t0;
  constexpr int kMinThumb = 8;
  // No thumb when the bar is disabled, everything fits, or the track is shorter than the smallest
  // thumb. Past this line track >= kMinThumb, which the clamp below relies on.
  if (b.disabled || Fits(b) || track < kMinThumb) return g;
  const std::int64_t size = static_cast<std::int64_t>(b.max) - b.min + 1;
  // The thumb takes the page's share of the track: 200 pixels, range 0 to 99 and page 20 give 40.
  // Without a page it is as long as an arrow.
  int len = b.page ? static_cast<int>(track * static_cast<std::int64_t>(b.page) / size) : g.arrow;
  len = std::clamp(len, kMinThumb, track);
  g.thumb = true;
  // A provisional place at the track's start: ThumbStart needs only the length from it.
  g.th0 = g.t0;
  g.th1 = g.t0 + len;
  const int start = ThumbStart(g, b, pos);
  g.th0 = start;
  g.th1 = start + len;
  return g;
}

void DrawArrow(HDC dc, const RECT& r, bool vertical, bool towardsEnd, bool pressed, bool disabled) {
  RECT box = r;
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  const int shift = pressed ? 1 : 0;
  const int cx = (r.left + r.right) / 2 + shift, cy = (r.top + r.bottom) / 2 + shift;
  // The number of rows. A 17 by 17 button gives 4, and as LineTo leaves out its end point, the
  // rows are 7, 5, 3 and 1 pixels long.
  const int half = std::max(1, std::min(r.right - r.left, r.bottom - r.top) / 4);
  auto line = [&](COLORREF color, int dx, int dy) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(dc, pen);
    // Rows of a triangle, its tip towards the arrow's direction.
    for (int i = 0; i < half; ++i) {
      const int depth = towardsEnd ? i - half / 2 : half / 2 - i;
      if (vertical) {
        MoveToEx(dc, cx - (half - 1 - i) + dx, cy + depth + dy, nullptr);
        LineTo(dc, cx + (half - i) + dx, cy + depth + dy);
      } else {
        MoveToEx(dc, cx + depth + dx, cy - (half - 1 - i) + dy, nullptr);
        LineTo(dc, cx + depth + dx, cy + (half - i) + dy);
      }
    }
    // The pen has to be deselected before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
  };
  if (disabled) {
    // The highlight goes first, one pixel down and right, so the grey arrow on top leaves it
    // showing as an engraved edge.
    line(GetSysColor(COLOR_BTNHIGHLIGHT), 1, 1);
    line(GetSysColor(COLOR_GRAYTEXT), 0, 0);
  } else {
    line(GetSysColor(COLOR_BTNTEXT), 0, 0);
  }
}

// The track's classic dither of the highlight over the face.
void DrawTrack(HDC dc, const RECT& r, bool pressed) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  FillRect(dc, &r, GetSysColorBrush(pressed ? COLOR_3DDKSHADOW : COLOR_BTNFACE));
  if (pressed) return;
  const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT);
  // Lights the pixels whose x + y is even, wherever the rectangle starts, so the pattern joins up
  // between separately drawn pieces of track.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left + ((y + r.left) & 1); x < r.right; x += 2) SetPixel(dc, x, y, hi);
}

void DrawBar(HWND hwnd, HDC dc, int bar, const Bar& b, Part pressed) {
  // During a drag the thumb follows the pointer through trackPos, even if the window has not yet
  // taken over the position as pos.
  const int pos = b.tracking ? b.trackPos : b.pos;
  Geometry g = Layout(hwnd, bar, b, pos);
  if (g.a1 <= g.a0) return;
  const bool off = b.disabled || !IsWindowEnabled(hwnd);
  DrawArrow(dc, g.Span(g.a0, g.a0 + g.arrow), g.vertical, false, pressed == kLineUp, off);
  DrawArrow(dc, g.Span(g.a1 - g.arrow, g.a1), g.vertical, true, pressed == kLineDown, off);
  if (!g.thumb) {
    DrawTrack(dc, g.Span(g.t0, g.t1), false);
    return;
  }
  DrawTrack(dc, g.Span(g.t0, g.th0), pressed == kPageUp);
  DrawTrack(dc, g.Span(g.th1, g.t1), pressed == kPageDown);
  RECT thumb = g.Span(g.th0, g.th1);
  DrawFrameControl(dc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
}

// While the bar is pressed it is drawn at once; other changes wait for the next paint of the frame, so a
// window that changes its range for every line it gets draws its bar once per paint.
void RedrawBar(HWND hwnd, int bar, Part pressed, bool now) {
  if (!IsWindowVisible(hwnd)) return;
  if (!(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & StyleBit(bar))) return;
  // Direct drawing is kept for the window's own thread; a call from another thread invalidates the
  // strip even when now is set.
  if (!now || GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId()) {
    // Only the bar's own strip of the frame (client coordinates, outside the client area): a control
    // whose range moves with every row added does not have its page painted again for it.
    RECT client{};
    GetClientRect(hwnd, &client);
    const RECT strip = bar == SB_VERT
                           ? RECT{client.right, 0, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom}
                           : RECT{0, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    RedrawWindow(hwnd, &strip, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE);
    return;
  }
  if (HDC dc = GetWindowDC(hwnd)) {
    DrawBar(hwnd, dc, bar, Read(hwnd, bar), pressed);
    ReleaseDC(hwnd, dc);
  }
}

// Adds or removes the bar's style bit; the frame is measured again.
void ShowBar(HWND hwnd, int bar, bool show) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const DWORD want = show ? style | StyleBit(bar) : style & ~StyleBit(bar);
  // Stops here when the style already matches, so repeated SetScrollInfo calls do not have the
  // frame measured each time.
  if (want == style) return;
  plat::ui::detail::SetStyleQuietly(hwnd, want);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

bool GoodBar(HWND hwnd, int bar) { return (bar == SB_VERT || bar == SB_HORZ) && IsWindow(hwnd); }

// The point must be in window coordinates, like the geometry. A track without a thumb answers
// kNone, so pressing it starts nothing.
Part PartAt(const Geometry& g, POINT w) {
  if (w.x < g.bar.left || w.x >= g.bar.right || w.y < g.bar.top || w.y >= g.bar.bottom) return kNone;
  const int a = g.vertical ? w.y : w.x;
  if (a < g.a0 + g.arrow) return kLineUp;
  if (a >= g.a1 - g.arrow) return kLineDown;
  if (!g.thumb) return kNone;
  if (a < g.th0) return kPageUp;
  if (a >= g.th1) return kPageDown;
  return kThumb;
}

POINT ToWindow(HWND hwnd, POINT screen) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  return POINT{screen.x - w.left, screen.y - w.top};
}

constexpr UINT_PTR kRepeatTimer = 0xFFFE0001u;
// The first delay is longer than the repeat interval, so a short click makes a single step.
constexpr UINT kFirstDelayMs = 400;
constexpr UINT kRepeatMs = 50;

// One press on a bar at a time per thread: the bar has the pointer until it
// is let go (DispatchMessageW hands it the captured mouse and its timer).
class Tracker {
 public:
  Tracker(HWND hwnd, int bar) : m_hwnd(hwnd), m_bar(bar), m_message(bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL) {}

  // False when the press hit no part that answers it.
  bool Begin(POINT screen) {
    const Bar b = Read(m_hwnd, m_bar);
    if (b.disabled || !IsWindowEnabled(m_hwnd)) return false;
    Geometry g = Layout(m_hwnd, m_bar, b, b.pos);
    POINT w = ToWindow(m_hwnd, screen);
    m_part = PartAt(g, w);
    if (m_part == kNone) return false;
    // Set before Request below, which checks that the pointer is over the pressed part.
    m_pointer = screen;
    SetCapture(m_hwnd);
    if (m_part == kThumb) {
      // Remembers where within the thumb it was gripped, so that the thumb does not jump to the
      // pointer on the first move.
      m_grab = (g.vertical ? w.y : w.x) - g.th0;
      Change(m_hwnd, m_bar, [](Bar& x) {
        x.tracking = true;
        x.trackPos = x.pos;
      });
    } else {
      SetTimer(m_hwnd, kRepeatTimer, kFirstDelayMs, nullptr);
    }
    RedrawBar(m_hwnd, m_bar, m_part, true);
    // The first step comes at once; the timer supplies the rest.
    if (m_part != kThumb) Request();
    return true;
  }

  HWND Window() const { return m_hwnd; }

  // True when the message was the press's; done is set once it ended.
  bool Take(const MSG& msg, bool* done) {
    const UINT m = msg.message;
    // The press is over once the window is gone or another window has the capture. The message is
    // not part of the press then, so it is left to normal dispatch.
    if (!IsWindow(m_hwnd) || GetCapture() != m_hwnd) {
      *done = true;
      return false;
    }
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
      // msg.pt is in screen coordinates for client and non-client messages alike, so both kinds
      // can share this path.
      m_pointer = msg.pt;
      if (m == WM_LBUTTONUP || m == WM_NCLBUTTONUP) {
        // The release may come at a point no move message reported, so the thumb is brought there
        // first.
        if (m_part == kThumb) Drag(msg.pt);
        *done = true;
      } else if ((m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) && m_part == kThumb) {
        Drag(msg.pt);
      }
      return true;
    }
    if (m == WM_TIMER && msg.hwnd == m_hwnd && msg.wParam == kRepeatTimer) {
      // Setting the same timer again replaces its interval: 400 ms before the first repeat, 50 ms
      // from then on.
      SetTimer(m_hwnd, kRepeatTimer, kRepeatMs, nullptr);
      Request();
      return true;
    }
    if (m == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      *done = true;
      return true;
    }
    return false;
  }

  void End() {
    KillTimer(m_hwnd, kRepeatTimer);
    if (!IsWindow(m_hwnd)) return;
    if (m_part == kThumb) {
      const int at = Read(m_hwnd, m_bar).trackPos;
      // Sent while tracking is still set, so a handler that asks for SIF_TRACKPOS gets the full
      // final position.
      Send(SB_THUMBPOSITION, at);
      Change(m_hwnd, m_bar, [](Bar& x) { x.tracking = false; });
    }
    // A handler may have moved the capture to another window in the meantime, and that one keeps
    // it.
    if (GetCapture() == m_hwnd) ReleaseCapture();
    RedrawBar(m_hwnd, m_bar, kNone, true);
    Send(SB_ENDSCROLL, 0);
  }

 private:
  // The message carries just the low 16 bits: position 70000 arrives as 4464. Handlers of larger
  // ranges read the full value with GetScrollInfo and SIF_TRACKPOS.
  void Send(UINT code, int pos) {
    SendMessageW(m_hwnd, m_message, MAKEWPARAM(code, static_cast<WORD>(pos & 0xFFFF)), 0);
  }

  // The request of the pressed part, while the pointer is over it.
  void Request() {
    const Bar b = Read(m_hwnd, m_bar);
    Geometry g = Layout(m_hwnd, m_bar, b, b.pos);
    // The layout follows the current position, so paging pauses when the thumb reaches the
    // pointer. The timer keeps running, and steps resume if the pointer is over the part again.
    if (PartAt(g, ToWindow(m_hwnd, m_pointer)) != m_part) return;
    switch (m_part) {
      case kLineUp: Send(SB_LINEUP, 0); break;
      case kLineDown: Send(SB_LINEDOWN, 0); break;
      case kPageUp: Send(SB_PAGEUP, 0); break;
      case kPageDown: Send(SB_PAGEDOWN, 0); break;
      default: break;
    }
  }

  // Turns the pointer's place back into a position, the reverse of ThumbStart. Adding room / 2
  // rounds to the nearest: with a room of 80 and a span of 100, offset 42 means 52.5 and gives 53.
  // A pointer beyond the track is held at its ends.
  void Drag(POINT screen) {
    Bar b = Read(m_hwnd, m_bar);
    Geometry g = Layout(m_hwnd, m_bar, b, b.pos);
    const POINT w = ToWindow(m_hwnd, screen);
    const int room = (g.t1 - g.t0) - (g.th1 - g.th0);
    const std::int64_t span = static_cast<std::int64_t>(LastPos(b)) - b.min;
    int at = b.pos;
    if (room > 0 && span > 0) {
      const int offset = std::clamp((g.vertical ? w.y : w.x) - m_grab - g.t0, 0, room);
      at = static_cast<int>(b.min + (static_cast<std::int64_t>(offset) * span + room / 2) / room);
    }
    // Several pixels can mean the same position, and the window hears of each change just once.
    if (at == b.trackPos) return;
    // Stored before the message goes out, so the handler can already read the new position.
    Change(m_hwnd, m_bar, [at](Bar& x) { x.trackPos = at; });
    RedrawBar(m_hwnd, m_bar, kThumb, true);
    Send(SB_THUMBTRACK, at);
  }

  HWND m_hwnd;
  int m_bar;
  UINT m_message;
  Part m_part = kNone;
  int m_grab = 0;
  POINT m_pointer{};
};

// Per thread, like the mouse capture it goes with.
thread_local std::unique_ptr<Tracker> t_tracker;

void EndTracking() {
  // Moving the pointer out empties t_tracker before End sends its messages, so a handler that
  // re-enters this code finds no press to end a second time. The local owner keeps the object
  // alive until End returns.
  if (auto tracker = std::move(t_tracker)) tracker->End();
}

}  // namespace

// Changes only what the mask names, then clamps the whole bar, so a smaller range can move the
// position too. The return value is the position after clamping: for 0 to 100 with page 10, asking
// for 200 gives 91.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!GoodBar(hwnd, bar) || info == nullptr) return 0;
  const UINT mask = info->fMask;
  const Bar before = Read(hwnd, bar);
  Bar b = Change(hwnd, bar, [&](Bar& x) {
    if (mask & SIF_RANGE) {
      x.min = info->nMin;
      x.max = info->nMax;
    }
    if (mask & SIF_PAGE) x.page = info->nPage;
    if (mask & SIF_POS) x.pos = info->nPos;
    Clamp(x);
    // A range that shrinks during a drag must not leave the dragged position outside it.
    if (x.tracking) x.trackPos = std::clamp(x.trackPos, x.min, LastPos(x));
    x.disabled = Fits(x) && (mask & SIF_DISABLENOSCROLL);
  });
  // A call that only sets the position never shows or hides the bar.
  if (mask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL)) ShowBar(hwnd, bar, !Fits(b) || (mask & SIF_DISABLENOSCROLL));
  const bool changed = before.min != b.min || before.max != b.max || before.page != b.page || before.pos != b.pos ||
                       before.disabled != b.disabled;
  if (redraw && changed) RedrawBar(hwnd, bar, kNone, false);
  return b.pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!GoodBar(hwnd, bar) || info == nullptr) return FALSE;
  const Bar b = Read(hwnd, bar);
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.min;
    info->nMax = b.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.pos;
  // Outside a drag the track position is simply the position.
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.tracking ? b.trackPos : b.pos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  const int old = GetScrollPos(hwnd, bar);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  // Checked here because the 0 that SetScrollInfo returns for a bad bar could equally be a valid
  // position.
  if (!GoodBar(hwnd, bar)) return FALSE;
  SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

// Changes only the style bits; range and position stay stored for when the bar is shown again.
// SB_CTL is refused, since it does not name one of the window's own bars.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!IsWindow(hwnd) || bar < SB_HORZ || bar == SB_CTL || bar > SB_BOTH) return FALSE;
  if (bar == SB_HORZ || bar == SB_BOTH) ShowBar(hwnd, SB_HORZ, show != FALSE);
  if (bar == SB_VERT || bar == SB_BOTH) ShowBar(hwnd, SB_VERT, show != FALSE);
  return TRUE;
}

namespace plat::ui::detail {

// The offset of the client area's corner from the window's corner. The difference is taken in 64
// bits, and Sat brings it back to a coordinate.
POINT ClientInWindow(HWND hwnd) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  return POINT{Sat(static_cast<long long>(o.x) - w.left), Sat(static_cast<long long>(o.y) - w.top)};
}

void DrawScrollBars(HWND hwnd, HDC dc) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  if (style & WS_VSCROLL) DrawBar(hwnd, dc, SB_VERT, Read(hwnd, SB_VERT), kNone);
  if (style & WS_HSCROLL) DrawBar(hwnd, dc, SB_HORZ, Read(hwnd, SB_HORZ), kNone);
}

void TrackScrollBar(HWND hwnd, LRESULT hit, POINT screen) {
  // An earlier press is closed first, so its window still gets SB_ENDSCROLL before a new press
  // begins.
  EndTracking();
  auto tracker = std::make_unique<Tracker>(hwnd, hit == HTVSCROLL ? SB_VERT : SB_HORZ);
  if (tracker->Begin(screen)) t_tracker = std::move(tracker);
}

bool ScrollTrackingTakes(const MSG& msg) {
  if (!t_tracker) return false;
  bool done = false;
  // Taken and done are separate answers: a release is both, while a lost capture ends the press
  // and leaves the message to the caller.
  const bool taken = t_tracker->Take(msg, &done);
  if (done) EndTracking();
  return taken;
}

void ForgetScrollBars(HWND hwnd) {
  // Dropped without End, so the window gets no closing scroll messages. Erasing the entry means a
  // later window with the same handle value starts with default bars.
  if (t_tracker && t_tracker->Window() == hwnd) t_tracker.reset();
  std::lock_guard<std::mutex> lock(TableLock());
  Table().erase(hwnd);
}

}  // namespace plat::ui::detail
