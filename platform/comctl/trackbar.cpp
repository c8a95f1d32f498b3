// The track bar's window class: range, position, steps and ticks, the thumb's drag, the channel's paging
// press on the layer's clock, the keys, the scroll notifications and the classic look. Geometry is worked
// out along the channel and across it, so one code path serves both orientations.
#include "platform/comctl/trackbar.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/comctl/control_codes.h"
#include "platform/comctl/control_shared.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kDataSlot = 0;
constexpr int kEdge = 2;             // room between the client's edge and the channel's ends (the focus rectangle)
constexpr int kDefaultThumb = 21;    // the thumb's length across the channel when the size allows it
constexpr int kMinThumb = 6;
constexpr int kTickGap = 1;          // between the thumb and its ticks
constexpr int kTickLength = 3;
constexpr int kChannelThickness = 4;
constexpr UINT kFirstRepeatMs = 400;
constexpr UINT kRepeatMs = 100;

enum class Mode { kIdle, kDragging, kPaging };

struct TrackState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int line = 1;
  int page = 20;
  bool pageSet = false;  // until TBM_SETPAGESIZE the page is a fifth of the range
  int fixedLength = kDefaultThumb;
  int ticFreq = 1;
  std::vector<int> tics;  // TBM_SETTIC's
  Mode mode = Mode::kIdle;
  int dragOffset = 0;    // the pointer's distance along the channel from the thumb's centre
  WORD pageCode = TB_PAGEUP;
  int pageTarget = 0;    // where the paging press is, along the channel
};

TrackState* StateOf(HWND hwnd) { return reinterpret_cast<TrackState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

TrackState& State(HWND hwnd) {
  TrackState* state = StateOf(hwnd);
  if (!state) {
    state = new TrackState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

int Clamp(const TrackState& s, std::int64_t pos) { return static_cast<int>(std::clamp<std::int64_t>(pos, s.low, s.high)); }

// ---- geometry: "along" runs with the channel (x, or y with TBS_VERT), "across" over it

struct Geometry {
  bool vertical = false;
  int along = 0;   // the client's length along the channel
  int across = 0;  // and over it
  bool ticks = false;
  int length = 0;  // the thumb across the channel
  int width = 0;   // the thumb along it (odd, so that its point has a middle)
  int top = 0;     // the thumb's first line across
  int first = 0;   // the thumb centre's travel along the channel
  int last = 0;

  int Half() const { return width / 2; }
  // The rows of the thumb's square part; a pointed thumb ends in a point of Half() rows.
  int Body() const { return ticks ? length - Half() : length; }
  RECT Rect(int a0, int a1, int c0, int c1) const {  // [a0, a1) along, [c0, c1) across
    return vertical ? RECT{c0, a0, c1, a1} : RECT{a0, c0, a1, c1};
  }
};

Geometry Measure(HWND hwnd, const TrackState& s) {
  Geometry g;
  RECT client{};
  GetClientRect(hwnd, &client);
  const DWORD style = StyleOf(hwnd);
  g.vertical = (style & TBS_VERT) != 0;
  g.along = g.vertical ? client.bottom : client.right;
  g.across = g.vertical ? client.right : client.bottom;
  g.ticks = !(style & TBS_NOTICKS);
  const int tickRoom = g.ticks ? kTickGap + kTickLength : 0;
  g.length = (style & TBS_FIXEDLENGTH) ? std::max(2, s.fixedLength)
                                       : std::clamp(g.across - 2 * kEdge - tickRoom, kMinThumb, kDefaultThumb);
  g.width = std::max(5, ((g.length + 1) / 2) | 1);
  g.top = std::max(0, (g.across - g.length - tickRoom) / 2);
  g.first = kEdge + g.Half();
  g.last = std::max(g.first, g.along - 1 - kEdge - g.Half());
  return g;
}

int CentreOf(const Geometry& g, const TrackState& s, int pos) {
  const std::int64_t range = static_cast<std::int64_t>(s.high) - s.low;
  if (range <= 0) return g.first;
  const std::int64_t travel = g.last - g.first;
  return g.first + static_cast<int>(((static_cast<std::int64_t>(pos) - s.low) * travel * 2 + range) / (range * 2));
}

int PositionAt(const Geometry& g, const TrackState& s, int along) {
  const std::int64_t travel = g.last - g.first;
  if (travel <= 0) return s.low;
  const std::int64_t range = static_cast<std::int64_t>(s.high) - s.low;
  const std::int64_t offset = std::clamp<std::int64_t>(along - g.first, 0, travel);
  return Clamp(s, s.low + (offset * range * 2 + travel) / (travel * 2));
}

RECT ThumbRect(const Geometry& g, const TrackState& s) {
  const int centre = CentreOf(g, s, s.pos);
  return g.Rect(centre - g.Half(), centre + g.Half() + 1, g.top, g.top + g.length);
}

RECT ChannelRect(const Geometry& g) {
  const int middle = g.top + g.Body() / 2;
  return g.Rect(kEdge, std::max(kEdge, g.along - kEdge), middle - kChannelThickness / 2,
                middle + kChannelThickness / 2);
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

int AlongOf(const Geometry& g, POINT p) { return g.vertical ? p.y : p.x; }

// The positions with a tick: both ends, every step of the frequency with TBS_AUTOTICKS, and TBM_SETTIC's.
std::vector<int> TickPositions(HWND hwnd, const TrackState& s) {
  std::vector<int> out;
  if (StyleOf(hwnd) & TBS_NOTICKS) return out;
  out.push_back(s.low);
  if ((StyleOf(hwnd) & TBS_AUTOTICKS) && s.ticFreq > 0)
    for (std::int64_t p = static_cast<std::int64_t>(s.low) + s.ticFreq; p < s.high; p += s.ticFreq)
      out.push_back(static_cast<int>(p));
  for (int t : s.tics)
    if (t > s.low && t < s.high) out.push_back(t);
  if (s.high != s.low) out.push_back(s.high);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- the classic look

void Fill(HDC dc, const Geometry& g, int a0, int a1, int c0, int c1, int colour) {
  if (a1 <= a0 || c1 <= c0) return;
  const RECT r = g.Rect(a0, a1, c0, c1);
  FillRect(dc, &r, GetSysColorBrush(colour));
}

// The face between the thumb's edges: plain, or dithered with the highlight while dragged or disabled.
void Face(HDC dc, const Geometry& g, int a0, int a1, int c, bool dithered) {
  if (!dithered) {
    Fill(dc, g, a0, a1, c, c + 1, COLOR_BTNFACE);
    return;
  }
  const COLORREF face = GetSysColor(COLOR_BTNFACE), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  for (int a = a0; a < a1; ++a) {
    const int x = g.vertical ? c : a, y = g.vertical ? a : c;
    SetPixel(dc, x, y, ((x + y) & 1) ? light : face);
  }
}

void DrawThumb(HDC dc, const Geometry& g, const TrackState& s, bool dithered) {
  const int centre = CentreOf(g, s, s.pos);
  const int l = centre - g.Half(), r = centre + g.Half();  // both columns included
  const int top = g.top, body = g.Body();
  const int bottom = top + body;  // the line after the square part
  // The square part: the highlight and the light line on the upper and near sides, the dark shadow and the
  // shadow on the far ones (and below, when the thumb has no point).
  for (int c = top; c < bottom; ++c) Face(dc, g, l + 2, r - 1, c, dithered);
  Fill(dc, g, l, r, top, top + 1, COLOR_BTNHIGHLIGHT);
  Fill(dc, g, l, l + 1, top, bottom, COLOR_BTNHIGHLIGHT);
  Fill(dc, g, l + 1, r - 1, top + 1, top + 2, COLOR_3DLIGHT);
  Fill(dc, g, l + 1, l + 2, top + 1, bottom, COLOR_3DLIGHT);
  Fill(dc, g, r, r + 1, top, bottom, COLOR_3DDKSHADOW);
  Fill(dc, g, r - 1, r, top + 1, bottom, COLOR_BTNSHADOW);
  if (!g.ticks) {
    Fill(dc, g, l, r + 1, bottom - 1, bottom, COLOR_3DDKSHADOW);
    Fill(dc, g, l + 1, r, bottom - 2, bottom - 1, COLOR_BTNSHADOW);
    return;
  }
  // The point toward the ticks, one column narrower on each side per line.
  for (int j = 0; j < g.Half(); ++j) {
    const int c = bottom + j, a0 = l + j + 1, a1 = r - j - 1;
    if (a1 - a0 >= 4) Face(dc, g, a0 + 2, a1 - 1, c, dithered);
    Fill(dc, g, a0, a0 + 1, c, c + 1, COLOR_BTNHIGHLIGHT);
    if (a1 - a0 >= 2) Fill(dc, g, a0 + 1, a0 + 2, c, c + 1, COLOR_3DLIGHT);
    if (a1 - a0 >= 3) Fill(dc, g, a1 - 1, a1, c, c + 1, COLOR_BTNSHADOW);
    if (a1 > a0) Fill(dc, g, a1, a1 + 1, c, c + 1, COLOR_3DDKSHADOW);
  }
}

void Paint(HWND hwnd, HDC dc) {
  const TrackState& s = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The parent's colours: its brush behind everything, its text colour for the ticks.
  HBRUSH background = plat::comctl::detail::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, background);
  const Geometry g = Measure(hwnd, s);
  RECT channel = ChannelRect(g);
  DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
  if (g.ticks) {
    HBRUSH tick = CreateSolidBrush(GetTextColor(dc));
    const int c0 = g.top + g.length + kTickGap;
    int previous = -1;
    for (int p : TickPositions(hwnd, s)) {
      const int a = CentreOf(g, s, p);
      if (a == previous) continue;  // dense ticks share their pixel
      previous = a;
      const RECT r = g.Rect(a, a + 1, c0, c0 + kTickLength);
      FillRect(dc, &r, tick);
    }
    DeleteObject(tick);
  }
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  DrawThumb(dc, g, s, !enabled || s.mode == Mode::kDragging);
  if (GetFocus() == hwnd) DrawFocusRect(dc, &client);
}

// ---- moving and telling the parent

void Repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// Sends the scroll notification; false when the parent destroyed the track bar meanwhile.
bool Notify(HWND hwnd, WORD code) {
  TrackState* s = StateOf(hwnd);
  HWND parent = GetParent(hwnd);
  if (!s || !parent) return s != nullptr;
  const int high = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? s->pos : 0;
  SendMessageW(parent, (StyleOf(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, high),
               reinterpret_cast<LPARAM>(hwnd));
  return IsWindow(hwnd) && StateOf(hwnd) != nullptr;
}

void MoveTo(HWND hwnd, std::int64_t pos) {
  TrackState& s = State(hwnd);
  const int next = Clamp(s, pos);
  if (next == s.pos) return;
  s.pos = next;
  Repaint(hwnd);
}

// One step of a key or of the channel's press; false when the track bar is gone.
bool Step(HWND hwnd, WORD code) {
  TrackState& s = State(hwnd);
  const std::int64_t at = s.pos;
  switch (code) {
    case TB_LINEUP: MoveTo(hwnd, at - s.line); break;
    case TB_LINEDOWN: MoveTo(hwnd, at + s.line); break;
    case TB_PAGEUP: MoveTo(hwnd, at - s.page); break;
    case TB_PAGEDOWN: MoveTo(hwnd, at + s.page); break;
    case TB_TOP: MoveTo(hwnd, s.low); break;
    case TB_BOTTOM: MoveTo(hwnd, s.high); break;
    default: break;
  }
  return Notify(hwnd, code);
}

// The paging press goes on while the thumb has not reached the pointer.
bool PageReached(HWND hwnd, const TrackState& s) {
  const Geometry g = Measure(hwnd, s);
  const int centre = CentreOf(g, s, s.pos);
  if (s.pageCode == TB_PAGEUP) return s.pos == s.low || centre - g.Half() <= s.pageTarget;
  return s.pos == s.high || centre + g.Half() >= s.pageTarget;
}

// Ends a drag or a paging press: the thumb's final place, then TB_ENDTRACK.
void EndPress(HWND hwnd) {
  TrackState* s = StateOf(hwnd);
  if (!s || s->mode == Mode::kIdle) return;
  const Mode was = s->mode;
  s->mode = Mode::kIdle;
  KillTimer(hwnd, plat::comctl::kTrackBarRepeatTimer);
  if (GetCapture() == hwnd) ReleaseCapture();
  Repaint(hwnd);
  if (was == Mode::kDragging && !Notify(hwnd, TB_THUMBPOSITION)) return;
  Notify(hwnd, TB_ENDTRACK);
}

void Press(HWND hwnd, POINT at) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
  TrackState* s = StateOf(hwnd);
  if (!s || !IsWindow(hwnd)) return;
  EndPress(hwnd);
  s = StateOf(hwnd);
  if (!s) return;
  const Geometry g = Measure(hwnd, *s);
  const RECT thumb = ThumbRect(g, *s);
  SetCapture(hwnd);
  if (Inside(thumb, at)) {
    s->mode = Mode::kDragging;
    s->dragOffset = AlongOf(g, at) - CentreOf(g, *s, s->pos);
    Repaint(hwnd);
    return;
  }
  s->mode = Mode::kPaging;
  s->pageTarget = AlongOf(g, at);
  s->pageCode = s->pageTarget < CentreOf(g, *s, s->pos) ? TB_PAGEUP : TB_PAGEDOWN;
  SetTimer(hwnd, plat::comctl::kTrackBarRepeatTimer, kFirstRepeatMs, nullptr);
  Step(hwnd, s->pageCode);
}

void Drag(HWND hwnd, POINT at) {
  TrackState& s = State(hwnd);
  const Geometry g = Measure(hwnd, s);
  const int next = PositionAt(g, s, AlongOf(g, at) - s.dragOffset);
  if (next == s.pos) return;
  s.pos = next;
  Repaint(hwnd);
  Notify(hwnd, TB_THUMBTRACK);
}

WORD KeyCode(WPARAM vk, bool& known) {
  known = true;
  switch (vk) {
    case VK_LEFT:
    case VK_UP: return TB_LINEUP;
    case VK_RIGHT:
    case VK_DOWN: return TB_LINEDOWN;
    case VK_PRIOR: return TB_PAGEUP;
    case VK_NEXT: return TB_PAGEDOWN;
    case VK_HOME: return TB_TOP;
    case VK_END: return TB_BOTTOM;
    default: known = false; return 0;
  }
}

void SetRange(HWND hwnd, TrackState& s, int low, int high, bool redraw) {
  s.low = low;
  s.high = std::max(low, high);
  if (!s.pageSet) s.page = std::max(1, static_cast<int>((static_cast<std::int64_t>(s.high) - s.low) / 5));
  s.pos = Clamp(s, s.pos);
  if (redraw) Repaint(hwnd);
}

LRESULT TrackBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TBM_GETPOS:
      return State(hwnd).pos;
    case TBM_GETRANGEMIN:
      return State(hwnd).low;
    case TBM_GETRANGEMAX:
      return State(hwnd).high;
    case TBM_SETPOS: {
      TrackState& s = State(hwnd);
      s.pos = Clamp(s, static_cast<int>(lParam));
      if (wParam) Repaint(hwnd);
      return 0;
    }
    case TBM_SETRANGE: {
      TrackState& s = State(hwnd);
      const auto bits = static_cast<std::uintptr_t>(lParam);
      SetRange(hwnd, s, LOWORD(bits), HIWORD(bits), wParam != 0);
      return 0;
    }
    case TBM_SETRANGEMIN: {
      TrackState& s = State(hwnd);
      SetRange(hwnd, s, static_cast<int>(lParam), std::max(s.high, static_cast<int>(lParam)), wParam != 0);
      return 0;
    }
    case TBM_SETRANGEMAX: {
      TrackState& s = State(hwnd);
      SetRange(hwnd, s, std::min(s.low, static_cast<int>(lParam)), static_cast<int>(lParam), wParam != 0);
      return 0;
    }
    case TBM_SETTIC: {
      TrackState& s = State(hwnd);
      const int at = static_cast<int>(lParam);
      if (at < s.low || at > s.high) return FALSE;
      s.tics.push_back(at);
      Repaint(hwnd);
      return TRUE;
    }
    case TBM_CLEARTICS:
      State(hwnd).tics.clear();
      if (wParam) Repaint(hwnd);
      return 0;
    case TBM_GETNUMTICS:
      return static_cast<LRESULT>(TickPositions(hwnd, State(hwnd)).size());
    case TBM_SETTICFREQ:
      State(hwnd).ticFreq = std::max(1, static_cast<int>(wParam));
      Repaint(hwnd);
      return 0;
    case TBM_SETPAGESIZE: {
      TrackState& s = State(hwnd);
      const int previous = s.page;
      s.page = static_cast<int>(lParam);
      s.pageSet = true;
      return previous;
    }
    case TBM_GETPAGESIZE:
      return State(hwnd).page;
    case TBM_SETLINESIZE: {
      TrackState& s = State(hwnd);
      const int previous = s.line;
      s.line = static_cast<int>(lParam);
      return previous;
    }
    case TBM_GETLINESIZE:
      return State(hwnd).line;
    case TBM_SETTHUMBLENGTH:
      State(hwnd).fixedLength = static_cast<int>(wParam);
      Repaint(hwnd);
      return 0;
    case TBM_GETTHUMBLENGTH:
      return Measure(hwnd, State(hwnd)).length;
    case TBM_GETTHUMBRECT:
    case TBM_GETCHANNELRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return 0;
      const TrackState& s = State(hwnd);
      const Geometry g = Measure(hwnd, s);
      *out = message == TBM_GETTHUMBRECT ? ThumbRect(g, s) : ChannelRect(g);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (IsWindowEnabled(hwnd)) Press(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_MOUSEMOVE:
      if (State(hwnd).mode == Mode::kDragging) Drag(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONUP:
      EndPress(hwnd);
      return 0;
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lParam) != hwnd) EndPress(hwnd);
      return 0;
    case WM_TIMER: {
      if (wParam != plat::comctl::kTrackBarRepeatTimer) break;
      TrackState& s = State(hwnd);
      if (s.mode != Mode::kPaging) {
        KillTimer(hwnd, plat::comctl::kTrackBarRepeatTimer);
        return 0;
      }
      SetTimer(hwnd, plat::comctl::kTrackBarRepeatTimer, kRepeatMs, nullptr);
      if (!PageReached(hwnd, s)) Step(hwnd, s.pageCode);
      return 0;
    }
    case WM_KEYDOWN: {
      bool known = false;
      const WORD code = KeyCode(wParam, known);
      if (!known) break;
      if (IsWindowEnabled(hwnd)) Step(hwnd, code);
      return 0;
    }
    case WM_KEYUP: {
      bool known = false;
      KeyCode(wParam, known);
      if (!known) break;
      if (IsWindowEnabled(hwnd)) Notify(hwnd, TB_ENDTRACK);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_SIZE:
    case WM_STYLECHANGED:
      Repaint(hwnd);
      return 0;
    case WM_ENABLE:
      if (!wParam) EndPress(hwnd);
      Repaint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills the client area
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_NCDESTROY:
      KillTimer(hwnd, plat::comctl::kTrackBarRepeatTimer);
      delete StateOf(hwnd);
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterTrackBarClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = TrackBarProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = TRACKBAR_CLASSW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
