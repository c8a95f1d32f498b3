// The progress bar's window class: range, position, step, the marquee on a timer, the classic look.
#include "platform/comctl/progress.h"

#include <algorithm>
#include <cstdint>

#include "platform/comctl/bar_shared.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kDataSlot = 0;
constexpr int kMarqueeBlocks = 5;
constexpr int kBlockGap = 2;

struct ProgressState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  bool marquee = false;
  int marqueeOffset = 0;  // the group's leading edge from the interior's start, in pixels
};

ProgressState* StateOf(HWND hwnd) { return reinterpret_cast<ProgressState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

ProgressState& State(HWND hwnd) {
  ProgressState* state = StateOf(hwnd);
  if (!state) {
    state = new ProgressState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

int Clamp(const ProgressState& s, long long value) {
  return static_cast<int>(std::clamp<long long>(value, s.low, s.high));
}

// The frame's inside less one pixel of padding, where the blocks go.
RECT Interior(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  r.left += 2;
  r.top += 2;
  r.right -= 2;
  r.bottom -= 2;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool Vertical(HWND hwnd) { return (Style(hwnd) & PBS_VERTICAL) != 0; }

// Along the bar: its length, and the width of one block with its gap (the bar's thickness decides it).
int Length(HWND hwnd, const RECT& in) {
  return Vertical(hwnd) ? in.bottom - in.top : in.right - in.left;
}
int BlockWidth(HWND hwnd, const RECT& in) {
  const int thickness = Vertical(hwnd) ? in.right - in.left : in.bottom - in.top;
  return std::max(1, thickness * 2 / 3);
}

// Fills the span [from, to) along the bar, measured from its start (the left, or the bottom when vertical).
void FillSpan(HDC dc, HWND hwnd, const RECT& in, int from, int to, HBRUSH brush) {
  from = std::max(from, 0);
  to = std::min(to, Length(hwnd, in));
  if (to <= from) return;
  RECT r = in;
  if (Vertical(hwnd)) {
    r.bottom = in.bottom - from;
    r.top = in.bottom - to;
  } else {
    r.left = in.left + from;
    r.right = in.left + to;
  }
  FillRect(dc, &r, brush);
}

void Paint(HWND hwnd, HDC dc) {
  const ProgressState& s = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  RECT frame = client;
  DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT);
  const RECT in = Interior(hwnd);
  const int length = Length(hwnd, in);
  if (length <= 0) return;
  HBRUSH bar = GetSysColorBrush(COLOR_HIGHLIGHT);
  const DWORD style = Style(hwnd);
  const int block = BlockWidth(hwnd, in);
  const int pitch = block + kBlockGap;
  if (style & PBS_MARQUEE) {
    if (!s.marquee) return;
    for (int i = 0; i < kMarqueeBlocks; ++i) {
      const int start = s.marqueeOffset - (kMarqueeBlocks - i) * pitch;
      FillSpan(dc, hwnd, in, start, start + block, bar);
    }
    return;
  }
  const long long range = static_cast<long long>(s.high) - s.low;
  const int filled = range > 0 ? static_cast<int>((static_cast<long long>(s.pos) - s.low) * length / range) : 0;
  if (style & PBS_SMOOTH) {
    FillSpan(dc, hwnd, in, 0, filled, bar);
    return;
  }
  // Whole blocks while they start inside the filled part; the last one is cut at the frame only.
  for (int start = 0; start < filled; start += pitch) FillSpan(dc, hwnd, in, start, start + block, bar);
}

void Repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, FALSE); }

// Moves the position to the value (kept inside the range); the previous position.
LRESULT MoveTo(HWND hwnd, long long value) {
  ProgressState& s = State(hwnd);
  const int previous = s.pos;
  s.pos = Clamp(s, value);
  if (s.pos != previous) Repaint(hwnd);
  return previous;
}

LRESULT SetRange(HWND hwnd, int low, int high) {
  if (high < low) return 0;
  ProgressState& s = State(hwnd);
  const LRESULT previous = MAKELONG(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
  s.low = low;
  s.high = high;
  s.pos = Clamp(s, s.pos);
  Repaint(hwnd);
  return previous;
}

LRESULT SetMarquee(HWND hwnd, bool on, UINT ms) {
  ProgressState& s = State(hwnd);
  if (!(Style(hwnd) & PBS_MARQUEE)) return FALSE;
  if (on) {
    s.marquee = true;
    s.marqueeOffset = 0;
    SetTimer(hwnd, plat::comctl::kProgressMarqueeTimer, ms ? ms : plat::comctl::kProgressMarqueeDefaultMs, nullptr);
  } else {
    s.marquee = false;
    KillTimer(hwnd, plat::comctl::kProgressMarqueeTimer);
  }
  Repaint(hwnd);
  return TRUE;
}

void MarqueeStep(HWND hwnd) {
  ProgressState& s = State(hwnd);
  const RECT in = Interior(hwnd);
  const int pitch = BlockWidth(hwnd, in) + kBlockGap;
  s.marqueeOffset += pitch;
  // Round again once the group's last block has left the far end.
  if (s.marqueeOffset - kMarqueeBlocks * pitch >= Length(hwnd, in)) s.marqueeOffset = 0;
  Repaint(hwnd);
}

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCDESTROY:
      KillTimer(hwnd, plat::comctl::kProgressMarqueeTimer);
      delete StateOf(hwnd);
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case PBM_SETRANGE:
      return SetRange(hwnd, static_cast<int>(LOWORD(lParam)), static_cast<int>(HIWORD(lParam)));
    case PBM_SETRANGE32:
      return SetRange(hwnd, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE: {
      const ProgressState& s = State(hwnd);
      if (auto* out = reinterpret_cast<PBRANGE*>(lParam)) *out = PBRANGE{s.low, s.high};
      return wParam ? s.low : s.high;
    }
    case PBM_SETPOS:
      return MoveTo(hwnd, static_cast<int>(wParam));
    case PBM_DELTAPOS:
      return MoveTo(hwnd, static_cast<long long>(State(hwnd).pos) + static_cast<int>(wParam));
    case PBM_SETSTEP: {
      ProgressState& s = State(hwnd);
      const int previous = s.step;
      s.step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT:
      return MoveTo(hwnd, static_cast<long long>(State(hwnd).pos) + State(hwnd).step);
    case PBM_GETPOS:
      return State(hwnd).pos;
    case PBM_SETMARQUEE:
      return SetMarquee(hwnd, wParam != 0, static_cast<UINT>(lParam));
    case WM_TIMER:
      if (wParam == plat::comctl::kProgressMarqueeTimer && State(hwnd).marquee) MarqueeStep(hwnd);
      return 0;
    case WM_SIZE:
      Repaint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills the client area
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterProgressClass() { return detail::RegisterBarClass(PROGRESS_CLASSW, ProgressProc, 0, -1); }

}  // namespace plat::comctl
