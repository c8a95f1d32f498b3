// The tool-tip control: its tools, the hover and tracking states, the tip's
// geometry (a framed box, or a balloon with its stem) and its painting.
#include "platform/comctl/tooltips.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/comctl/bar_shared.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

// Each control window owns one State, made in WM_NCCREATE, kept in the window's extra bytes and
// deleted in WM_NCDESTROY. Relayed mouse messages choose the hot tool and start a timer; when it
// fires, ShowHover checks the conditions again and ShowAt fetches the text, lays the tip out and
// shows the window. Tracking goes through the same ShowAt but is started by message and placed by
// the caller, and the two share one window, so shownTracked records which of them put the tip up.
// Layout stores the geometry that painting reads, so it has to run after a change of text, title,
// font or width. Notifications run the tool window's code, which may change the tools or destroy
// the control.
constexpr int kStateSlot = 0;  // window extra bytes: the control's state
constexpr UINT_PTR kTimerInitial = 1;
constexpr UINT_PTR kTimerAutoPop = 2;
constexpr UINT_PTR kTimerLeave = 3;  // looks whether the pointer is still in the tool
constexpr UINT kLeavePollMs = 100;
constexpr std::size_t kTitleMax = 99;
constexpr std::size_t kDefaultInfoBuffer = 80;

// The balloon's transparent colour: what lies outside its rounded box and stem.
constexpr COLORREF kBalloonKey = RGB(255, 0, 255);
constexpr int kStemHeight = 14;
constexpr int kStemWidth = 14;
constexpr int kStemInset = 14;  // from the box's left (or right) edge to the stem's tip
constexpr int kCorner = 12;     // the rounded corners' ellipse
constexpr int kBalloonPad = 8;
constexpr int kTipPadX = 4;  // border included
constexpr int kTipPadY = 3;
constexpr int kIconSize = 16;
constexpr int kIconGap = 6;
constexpr int kTitleGap = 4;

// A tool's identity. The hover, shown and tracked states hold keys and not Tool pointers, because
// the tools live in a vector whose elements move when it grows or loses one.
struct Key {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  bool operator==(const Key&) const = default;
};

// With TTF_IDISHWND the key's id is itself a window handle and the tool covers that whole window;
// otherwise rect, in client coordinates of key.hwnd, bounds it.
struct Tool {
  UINT flags = 0;
  Key key;
  RECT rect{};
  HINSTANCE hinst = nullptr;
  // When set, text is empty and the tool's window is asked each time the tip is shown.
  bool callback = false;
  std::wstring text;
  LPARAM lParam = 0;
};

struct State {
  std::vector<Tool> tools;
  bool active = true;
  int initial = -1, autoPop = -1, reshow = -1;  // -1: from the double-click time
  // -1 leaves lines unbroken; from 0 up the text wraps at words.
  int maxWidth = -1;
  std::wstring title;
  WPARAM titleIcon = TTI_NONE;
  // Given by WM_SETFONT and not deleted here; null means the shared status font.
  HFONT font = nullptr;
  // Owned by the control and built on first use. It has to be dropped whenever font changes, or
  // titles would keep the old face.
  HFONT titleFont = nullptr;  // bold, made from font
  // Hover.
  std::optional<Key> hot;  // the tool under the pointer
  bool suppressed = false;  // pressed, or popped, in the hot tool: no tip until it is left
  // What is shown.
  bool shown = false;
  // Hover code hides a tip only while this is false, which keeps mouse traffic from taking down a
  // tracked tip.
  bool shownTracked = false;
  Key shownKey;
  // A snapshot taken when the tip is shown. It outlives hiding, and WM_GETTEXT answers from it.
  std::wstring text;
  // Tracking.
  std::optional<Key> tracked;
  // In screen coordinates, and kept while nothing is tracked, so a position may be set before
  // tracking is switched on.
  POINT trackAt{0, 0};
  // The geometry of the tip shown, in its client coordinates.
  RECT box{};
  RECT content{};
  bool stemDown = true;
  // The tip first, then the two base points, which share one y on the box's edge. Filled in for
  // balloons only.
  POINT stem[3]{};
};

// Half-open like GDI rectangles: right and bottom are outside, so of two adjoining tools only one
// matches a point on the border.
bool Contains(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
bool IsBalloon(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON) != 0; }

// An explicit 0 counts as set; only negative values fall back. With a double-click time of 500 ms
// the defaults are 500 to show, 100 to show again and 5000 until the tip goes away.
int Delay(const State& s, WPARAM kind) {
  const int dbl = static_cast<int>(GetDoubleClickTime());
  switch (kind) {
    case TTDT_RESHOW: return s.reshow >= 0 ? s.reshow : dbl / 5;
    case TTDT_AUTOPOP: return s.autoPop >= 0 ? s.autoPop : dbl * 10;
    case TTDT_INITIAL: return s.initial >= 0 ? s.initial : dbl;
    default: return 0;
  }
}

// The pointer goes stale as soon as a tool is added or erased, so copy the tool before calling
// anything that may notify a window. AddTool keeps keys unique, so the first match is the only
// one.
Tool* Find(State& s, const Key& key) {
  for (Tool& t : s.tools)
    if (t.key == key) return &t;
  return nullptr;
}

// The tool a structure names; null for a short structure or no such tool.
Tool* FindFor(State& s, LPARAM lParam) {
  const auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
  if (!ti || ti->cbSize < TTTOOLINFOW_V1_SIZE) return nullptr;
  return Find(s, Key{ti->hwnd, ti->uId});
}

// The window whose mouse messages show the tool.
HWND WatchedWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.key.id) : t.key.hwnd; }

// A whole-window tool ignores the point: the message having come from that window is enough.
bool Hits(const Tool& t, HWND hwnd, POINT client) {
  if (t.flags & TTF_IDISHWND) return reinterpret_cast<HWND>(t.key.id) == hwnd;
  return t.key.hwnd == hwnd && Contains(t.rect, client);
}

// Tools marked TTF_TRACK do not take part in hovering. Where rectangles overlap, the tool added
// earliest wins.
std::optional<Key> HitTest(State& s, HWND hwnd, POINT client) {
  for (const Tool& t : s.tools)
    if (!(t.flags & TTF_TRACK) && Hits(t, hwnd, client)) return t.key;
  return std::nullopt;
}

// The tool under the pointer now, for the pointer's own window.
bool PointerStillIn(State& s, const Key& key) {
  Tool* t = Find(s, key);
  if (!t) return false;
  HWND watched = WatchedWindow(*t);
  // The tool may outlive its window or stay listed while the window is hidden; either counts as
  // the pointer having left.
  if (!IsWindow(watched) || !IsWindowVisible(watched)) return false;
  POINT pt{};
  GetCursorPos(&pt);
  HWND under = WindowFromPoint(pt);
  // A child or another window covering the tool at this point also ends the hover.
  if (under != watched) return false;
  ScreenToClient(watched, &pt);
  return Hits(*t, watched, pt);
}

// Null, the callback marker and a resource id are not addresses of characters, so they must be
// sorted out before the string is built.
std::wstring CopyText(const wchar_t* text) {
  if (!text || text == LPSTR_TEXTCALLBACKW || IsIntResource(text)) return {};
  return text;
}

void StoreText(Tool& t, const wchar_t* text) {
  t.callback = text == LPSTR_TEXTCALLBACKW;
  t.text = CopyText(text);
}

// The tool's text, asked of its window for a callback tool.
std::wstring TextOf(HWND self, const Tool& tool) {
  if (!tool.callback) return tool.text;
  NMTTDISPINFOW info{};
  info.hdr = NMHDR{self, tool.key.id, TTN_GETDISPINFOW};
  info.hinst = tool.hinst;
  info.uFlags = tool.flags;
  info.lParam = tool.lParam;
  // The handler may write into szText or point lpszText at a string of its own; starting with the
  // built-in buffer covers both, and also a handler that does nothing.
  info.lpszText = info.szText;
  plat::comctl::detail::Notify(tool.key.hwnd, &info.hdr);
  // A handler may fill the buffer to its last character, so the end is forced before it is read as
  // a string.
  info.szText[std::size(info.szText) - 1] = L'\0';
  if (!info.lpszText || info.lpszText == info.szText) return info.szText;
  // Copied at once, since the string belongs to the handler's side.
  return CopyText(info.lpszText);
}

HFONT FontOf(State& s) { return s.font ? s.font : plat::comctl::detail::StatusFont(); }

// Builds the bold variant lazily and falls back to the plain font if that fails. The result may be
// the caller's or the shared font, so users must not delete it.
HFONT TitleFontOf(State& s) {
  if (!s.titleFont) {
    LOGFONTW lf{};
    if (GetObjectW(FontOf(s), sizeof lf, &lf) == 0) return FontOf(s);
    lf.lfWeight = FW_BOLD;
    s.titleFont = CreateFontIndirectW(&lf);
  }
  return s.titleFont ? s.titleFont : FontOf(s);
}

// Clearing the handle makes the next TitleFontOf build a font from the current one.
void DropTitleFont(State& s) {
  if (s.titleFont) DeleteObject(s.titleFont);
  s.titleFont = nullptr;
}

// Used for both measuring and painting; if the two differed, text would wrap differently from the
// box made for it.
UINT TextFormat(HWND hwnd, const State& s) {
  UINT format = DT_EXPANDTABS | DT_LEFT | DT_TOP;
  if (s.maxWidth >= 0) format |= DT_WORDBREAK;
  if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_NOPREFIX) format |= DT_NOPREFIX;
  return format;
}

// Small and large codes give the same icon, as it is drawn at kIconSize either way. These are
// shared system icons and must not be destroyed.
HICON TitleIcon(WPARAM code) {
  switch (code) {
    case TTI_INFO:
    case TTI_INFO_LARGE: return LoadIconW(nullptr, IDI_INFORMATION);
    case TTI_WARNING:
    case TTI_WARNING_LARGE: return LoadIconW(nullptr, IDI_WARNING);
    case TTI_ERROR:
    case TTI_ERROR_LARGE: return LoadIconW(nullptr, IDI_ERROR);
    default: return nullptr;
  }
}

// Returns the size of the text with the title row above it. A title 15 high with an icon takes a
// row of 16, so over text 30 high the total is 16 + 4 + 30 = 50.
SIZE MeasureContent(HWND hwnd, State& s, int* titleHeight) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  // A limit of 0 is measured as 1. Without a limit the rectangle is just very wide, and
  // DT_CALCRECT shrinks it to the text.
  RECT r{0, 0, s.maxWidth >= 0 ? std::max(s.maxWidth, 1) : 32767, 0};
  DrawTextW(dc, s.text.c_str(), -1, &r, TextFormat(hwnd, s) | DT_CALCRECT);
  SIZE size{r.right - r.left, r.bottom - r.top};
  *titleHeight = 0;
  if (!s.title.empty()) {
    SelectObject(dc, TitleFontOf(s));
    RECT t{0, 0, 32767, 0};
    DrawTextW(dc, s.title.c_str(), -1, &t, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    int w = t.right - t.left, h = t.bottom - t.top;
    if (TitleIcon(s.titleIcon)) {
      w += kIconSize + kIconGap;
      h = std::max<int>(h, kIconSize);
    }
    *titleHeight = h;
    size.cx = std::max<LONG>(size.cx, w);
    size.cy += h + kTitleGap;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}

// The nearest monitor is taken, so a point off every screen still gets a work area.
RECT WorkAreaAt(POINT pt) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// Lays the tip out for its text: a box whose top-left is at `at`, or a
// balloon whose stem points at it; returns the window's screen rectangle.
RECT Layout(HWND hwnd, State& s, POINT at) {
  int titleHeight = 0;
  SIZE content = MeasureContent(hwnd, s, &titleHeight);
  const RECT work = WorkAreaAt(at);
  if (!IsBalloon(hwnd)) {
    const int w = content.cx + 2 * kTipPadX, h = content.cy + 2 * kTipPadY;
    // Pushes the tip back into the work area: in 0..1920 a tip 200 wide asked for at 1800 goes to
    // 1720. The inner max keeps the upper bound from falling below the lower, which std::clamp
    // requires; a tip wider than the area starts at its left edge.
    int x = std::clamp<int>(at.x, work.left, std::max<int>(work.left, work.right - w));
    int y = std::clamp<int>(at.y, work.top, std::max<int>(work.top, work.bottom - h));
    s.box = RECT{0, 0, w, h};
    s.content = RECT{kTipPadX, kTipPadY, w - kTipPadX, h - kTipPadY};
    return RECT{x, y, x + w, y + h};
  }
  // However short the text, the box is at least 14 + 14 + 12 = 40 wide, which leaves room for the
  // stem between the rounded corners.
  const int boxW = std::max<int>(content.cx + 2 * kBalloonPad, kStemInset + kStemWidth + kCorner);
  const int boxH = content.cy + 2 * kBalloonPad;
  // Above the point with the stem down, unless there is no room above.
  s.stemDown = at.y - kStemHeight - boxH >= work.top;
  // Normally the stem's tip is kStemInset from the box's left edge. Near a screen edge the box is
  // held back and the tip slides along it instead.
  int boxLeft = std::clamp<int>(at.x - kStemInset, work.left, std::max<int>(work.left, work.right - boxW));
  const int boxTop = s.stemDown ? at.y - kStemHeight - boxH : at.y + kStemHeight;
  // The window spans box and stem together. The extra row at the bottom is the tip's own, as a
  // rectangle's bottom is exclusive.
  const RECT window{boxLeft, s.stemDown ? boxTop : at.y, boxLeft + boxW,
                    s.stemDown ? at.y + 1 : boxTop + boxH};
  const int ox = window.left, oy = window.top;
  s.box = RECT{0, boxTop - oy, boxW, boxTop - oy + boxH};
  s.content = RECT{kBalloonPad, s.box.top + kBalloonPad, boxW - kBalloonPad, s.box.bottom - kBalloonPad};
  // The stem: its tip at the point, its base on the box's edge, leaning into the box.
  const int tipX = std::clamp<int>(at.x - ox, 0, boxW - 1);
  const int edgeY = s.stemDown ? s.box.bottom - 1 : s.box.top;
  // In a box 200 wide, a tip at 14 gets its base at 14 to 28. A tip at 190 would need 204, beyond
  // 194, so the base goes to the left, at 176 to 190.
  const bool lean = tipX + kStemWidth <= boxW - kCorner / 2;  // towards the right
  // Half a corner is kept free at each end, so the base meets the straight part of the edge and
  // not the curve.
  const int baseA = lean ? std::max(tipX, kCorner / 2) : std::max(tipX - kStemWidth, kCorner / 2);
  const int baseB = lean ? baseA + kStemWidth : std::min(tipX, boxW - kCorner / 2);
  s.stem[0] = POINT{tipX, s.stemDown ? window.bottom - oy - 1 : 0};
  s.stem[1] = POINT{baseA, edgeY};
  s.stem[2] = POINT{baseB, edgeY};
  return window;
}

// The x where the stem's edge from the tip to base crosses row y.
int StemX(const POINT& tip, const POINT& base, int y) {
  // Keeps the division below from dividing by zero.
  if (base.y == tip.y) return base.x;
  // Multiplying before dividing keeps the integer slope. From tip (14, 64) to base (28, 49), row
  // 56 gives 14 + 14 * -8 / -15 = 21.
  return tip.x + (base.x - tip.x) * (y - tip.y) / (base.y - tip.y);
}

// The whole client is filled with the key colour first; the layered window leaves those pixels
// out, so just the box and stem drawn over it are seen.
void PaintBalloon(HDC dc, const State& s, const RECT& client) {
  HBRUSH key = CreateSolidBrush(kBalloonKey);
  FillRect(dc, &client, key);
  DeleteObject(key);
  HBRUSH fill = GetSysColorBrush(COLOR_INFOBK);
  HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_INFOTEXT));
  HGDIOBJ oldPen = SelectObject(dc, frame);
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  RoundRect(dc, s.box.left, s.box.top, s.box.right, s.box.bottom, kCorner, kCorner);
  // The pen has to be out of the device context before it is deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(frame);
  // The stem, row by row from the box's edge to its tip, framed on both slanted sides.
  const POINT& tip = s.stem[0];
  const int step = s.stemDown ? 1 : -1;
  const COLORREF edge = GetSysColor(COLOR_INFOTEXT);
  // The tip's row is included. The loop ends only because stemDown gives the direction from the
  // base to the tip, so the two must come from the same Layout.
  for (int y = s.stem[1].y; y != tip.y + step; y += step) {
    int a = StemX(tip, s.stem[1], y), b = StemX(tip, s.stem[2], y);
    if (a > b) std::swap(a, b);
    // FillRect leaves out the right edge, hence b + 1.
    RECT row{a, y, b + 1, y + 1};
    FillRect(dc, &row, fill);
    if (y == s.stem[1].y) continue;  // the box's edge opens into the stem
    SetPixel(dc, a, y, edge);
    SetPixel(dc, b, y, edge);
  }
  // The opening: the box's edge between the stem's sides.
  const int lo = std::min(s.stem[1].x, s.stem[2].x), hi = std::max(s.stem[1].x, s.stem[2].x);
  // Filling the edge row wiped the frame between the base points; these two pixels join the box's
  // outline to the stem's sides.
  SetPixel(dc, lo, s.stem[1].y, edge);
  SetPixel(dc, hi, s.stem[1].y, edge);
}

// Draws into the content rectangle Layout left in the state and decides no sizes itself, so the
// steps for the title row have to match MeasureContent.
void Paint(HWND hwnd, State& s) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (IsBalloon(hwnd)) {
    PaintBalloon(dc, s, client);
  } else {
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
    HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_INFOTEXT));
    FrameRect(dc, &client, frame);
    DeleteObject(frame);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  RECT r = s.content;
  if (!s.title.empty()) {
    HGDIOBJ old = SelectObject(dc, TitleFontOf(s));
    int x = r.left;
    RECT t{x, r.top, r.right, r.bottom};
    // Measured again with the flags MeasureContent used, so the row height agrees with the space
    // reserved.
    DrawTextW(dc, s.title.c_str(), -1, &t, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    int rowHeight = t.bottom - t.top;
    if (HICON icon = TitleIcon(s.titleIcon)) {
      rowHeight = std::max(rowHeight, kIconSize);
      DrawIconEx(dc, x, r.top + (rowHeight - kIconSize) / 2, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
      x += kIconSize + kIconGap;
    }
    RECT line{x, r.top, r.right, r.top + rowHeight};
    DrawTextW(dc, s.title.c_str(), -1, &line, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_LEFT);
    SelectObject(dc, old);
    r.top += rowHeight + kTitleGap;
  }
  HGDIOBJ old = SelectObject(dc, FontOf(s));
  DrawTextW(dc, s.text.c_str(), -1, &r, TextFormat(hwnd, s));
  SelectObject(dc, old);
  EndPaint(hwnd, &ps);
}

// Takes the point in screen coordinates. Pass a copy of the tool and not a reference into the
// list: asking for the text may run code that adds or deletes tools.
void ShowAt(HWND hwnd, State& s, const Tool& tool, bool tracked, POINT at) {
  s.text = TextOf(hwnd, tool);
  if (!IsWindow(hwnd) || StateOf(hwnd) != &s) return;  // the tool's window destroyed us
  s.shown = true;
  s.shownTracked = tracked;
  s.shownKey = tool.key;
  RECT r = Layout(hwnd, s, at);
  SetWindowPos(hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Hides what is shown (TTN_POP to its tool's window).
void Hide(HWND hwnd, State& s) {
  // Stopped even when nothing is shown, so an old timer can't cut short a later tip.
  KillTimer(hwnd, kTimerAutoPop);
  if (!s.shown) return;
  // Cleared before the notification, so a handler that leads back here finds nothing to hide. The
  // key is copied for the same reason: the handler may already have a new tip shown.
  s.shown = false;
  const Key key = s.shownKey;
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  NMHDR hdr{hwnd, key.id, TTN_POP};
  plat::comctl::detail::Notify(key.hwnd, &hdr);
}

void HideHover(HWND hwnd, State& s) {
  if (s.shown && !s.shownTracked) Hide(hwnd, s);
}

// Without TTS_ALWAYSTIP, the tool's top-level window must be the active one.
bool MayShow(HWND hwnd, const State& s, const Key& key) {
  if (!s.active) return false;
  if (GetWindowLongW(hwnd, GWL_STYLE) & TTS_ALWAYSTIP) return true;
  HWND top = GetAncestor(key.hwnd, GA_ROOT);
  return top && GetActiveWindow() == top;
}

// Everything is checked again here, because the tool may have been deleted, the button pressed or
// the pointer moved since the timer was started.
void ShowHover(HWND hwnd, State& s) {
  if (!s.hot || s.suppressed || !MayShow(hwnd, s, *s.hot)) return;
  Tool* tool = Find(s, *s.hot);
  if (!tool || !PointerStillIn(s, tool->key)) return;
  POINT at{};
  GetCursorPos(&at);
  // A box is moved down clear of the arrow, 21 pixels for a cursor 32 high. A balloon's stem
  // points at the hot spot itself.
  if (!IsBalloon(hwnd)) at.y += GetSystemMetrics(SM_CYCURSOR) * 2 / 3;  // below the arrow
  if (s.tracked) return;  // a tracked tip keeps the window
  const Tool copy = *tool;
  ShowAt(hwnd, s, copy, false, at);
  // ShowAt may return with the state already deleted, so the window and its slot are tested before
  // s is read.
  if (IsWindow(hwnd) && StateOf(hwnd) == &s && s.shown) {
    // The text is known only after ShowAt has asked for it, so an empty tip is taken down again
    // here and gets no auto-pop timer.
    if (s.text.empty()) {
      Hide(hwnd, s);
      return;
    }
    SetTimer(hwnd, kTimerAutoPop, static_cast<UINT>(Delay(s, TTDT_AUTOPOP)), nullptr);
  }
}

// Ends the hover and lifts the suppression, so coming back to the tool can show its tip again.
// Hiding comes last, because it notifies the tool's window.
void Leave(HWND hwnd, State& s) {
  s.hot.reset();
  s.suppressed = false;
  KillTimer(hwnd, kTimerInitial);
  KillTimer(hwnd, kTimerLeave);
  HideHover(hwnd, s);
}

void Relay(HWND hwnd, State& s, const MSG& msg) {
  if (msg.message == WM_MOUSELEAVE) {
    Tool* hot = s.hot ? Find(s, *s.hot) : nullptr;
    // A leave from some other window is ignored; it may arrive after the pointer has already
    // entered a new tool.
    if (hot && WatchedWindow(*hot) == msg.hwnd) Leave(hwnd, s);
    return;
  }
  if (msg.message == WM_MOUSEMOVE) {
    POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    std::optional<Key> hit = HitTest(s, msg.hwnd, pt);
    if (hit != s.hot) {
      // Read before Leave hides the tip. Moving straight from one shown tip to another tool uses
      // the shorter reshow delay, by default 100 ms in place of 500.
      const bool wasShown = s.shown && !s.shownTracked;
      Leave(hwnd, s);
      if (!hit) return;
      s.hot = hit;
      // The tool stays hot even if it may not show now, so a later move over it tries again
      // through the branch below.
      if (!MayShow(hwnd, s, *hit)) return;
      SetTimer(hwnd, kTimerInitial, static_cast<UINT>(Delay(s, wasShown ? TTDT_RESHOW : TTDT_INITIAL)), nullptr);
      // The poll ends the hover even if no WM_MOUSELEAVE is relayed.
      SetTimer(hwnd, kTimerLeave, kLeavePollMs, nullptr);
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, msg.hwnd, 0};
      TrackMouseEvent(&track);
    } else if (s.hot && !s.shown && !s.suppressed && MayShow(hwnd, s, *s.hot)) {
      // Resting counts from the last move.
      SetTimer(hwnd, kTimerInitial, static_cast<UINT>(Delay(s, TTDT_INITIAL)), nullptr);
    }
    return;
  }
  switch (msg.message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
      // Lasts until Leave, so a clicked tool does not bring its tip back while the pointer stays
      // on it.
      if (s.hot) s.suppressed = true;
      KillTimer(hwnd, kTimerInitial);
      HideHover(hwnd, s);
      break;
    default:
      break;
  }
}

LRESULT AddTool(HWND hwnd, State& s, LPARAM lParam) {
  const auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
  if (!ti || ti->cbSize < TTTOOLINFOW_V1_SIZE) return FALSE;
  Tool tool;
  tool.flags = ti->uFlags;
  tool.key = Key{ti->hwnd, ti->uId};
  tool.rect = ti->rect;
  tool.hinst = ti->hinst;
  StoreText(tool, ti->lpszText);
  // The shorter structure ends before lParam, so the field is read only if the caller's size
  // covers it.
  if (ti->cbSize >= TTTOOLINFOW_V2_SIZE) tool.lParam = ti->lParam;
  // One tool per window and id: adding it again replaces it.
  if (Tool* same = Find(s, tool.key))
    *same = tool;
  else
    s.tools.push_back(tool);
  // Without TTF_SUBCLASS no watch is asked for, and the application has to relay the mouse
  // messages itself.
  if (tool.flags & TTF_SUBCLASS) plat::comctl::detail::Watch(WatchedWindow(tool), hwnd);
  return TRUE;
}

// Several tools can share one window, so the watch ends only with the last of them. The deleted
// tool must already be out of the list, or it would count as a user.
void UnwatchIfUnused(HWND hwnd, State& s, HWND watched) {
  for (const Tool& t : s.tools)
    if ((t.flags & TTF_SUBCLASS) && WatchedWindow(t) == watched) return;
  plat::comctl::detail::Unwatch(watched, hwnd);
}

void DelTool(HWND hwnd, State& s, LPARAM lParam) {
  Tool* tool = FindFor(s, lParam);
  if (!tool) return;
  // The erase below invalidates the pointer, and the flags and key are still needed.
  const Tool gone = *tool;
  s.tools.erase(s.tools.begin() + (tool - s.tools.data()));
  if (gone.flags & TTF_SUBCLASS) UnwatchIfUnused(hwnd, s, WatchedWindow(gone));
  if (s.tracked == gone.key) s.tracked.reset();
  if (s.hot == gone.key) {
    s.hot.reset();
    // The leave timer needs no stop here; it ends itself at its next tick, when it finds no hot
    // tool.
    KillTimer(hwnd, kTimerInitial);
  }
  if (s.shown && s.shownKey == gone.key) Hide(hwnd, s);
}

LRESULT GetToolInfo(State& s, WPARAM room, LPARAM lParam) {
  Tool* tool = FindFor(s, lParam);
  if (!tool) return FALSE;
  auto* ti = reinterpret_cast<TTTOOLINFOW*>(lParam);
  ti->uFlags = tool->flags;
  ti->rect = tool->rect;
  ti->hinst = tool->hinst;
  if (ti->cbSize >= TTTOOLINFOW_V2_SIZE) ti->lParam = tool->lParam;
  if (tool->callback) {
    ti->lpszText = LPSTR_TEXTCALLBACKW;
  } else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW) {
    // The message's wParam gives the buffer's size in characters, and 0 means 80. A text of 100
    // then yields 79 and the terminator. As cap is at least 1, cap - 1 can't wrap round.
    const std::size_t cap = room ? static_cast<std::size_t>(room) : kDefaultInfoBuffer;
    const std::size_t n = std::min(tool->text.size(), cap - 1);
    std::wmemcpy(ti->lpszText, tool->text.data(), n);
    ti->lpszText[n] = L'\0';
  }
  return TRUE;
}

void TrackActivate(HWND hwnd, State& s, bool on, LPARAM lParam) {
  Tool* tool = FindFor(s, lParam);
  if (!on) {
    // Switching off a tool that is not the tracked one changes nothing, while a request that names
    // no known tool ends whatever is tracked.
    if (tool && s.tracked != tool->key) return;
    s.tracked.reset();
    if (s.shown && s.shownTracked) Hide(hwnd, s);
    return;
  }
  if (!tool) return;
  // A tip already up, hovering or tracked, is taken down first, so its own tool's window gets
  // TTN_POP.
  if (s.shown) Hide(hwnd, s);
  if (!IsWindow(hwnd) || StateOf(hwnd) != &s) return;
  s.tracked = tool->key;
  const Tool copy = *tool;
  ShowAt(hwnd, s, copy, true, s.trackAt);
}

void TrackPosition(HWND hwnd, State& s, LPARAM lParam) {
  // The coordinates are signed 16-bit halves, so points on a monitor left of or above the primary
  // one come through as negative.
  s.trackAt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (!s.tracked || !s.shown || !s.shownTracked) return;
  RECT r = Layout(hwnd, s, s.trackAt);
  SetWindowPos(hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// The shown tip laid out again where it is (its text, title or width changed).
void Refresh(HWND hwnd, State& s) {
  if (!s.shown) return;
  Tool* tool = Find(s, s.shownKey);
  if (!tool) return;
  RECT now{};
  GetWindowRect(hwnd, &now);
  // A tracked tip is laid out from the requested point and not from its window, which may have
  // been pushed in from a screen edge.
  POINT at = s.shownTracked ? s.trackAt : POINT{now.left, now.top};
  // The stem's tip in screen coordinates is the point the balloon was laid out for, so it keeps
  // pointing there when the box changes size.
  if (!s.shownTracked && IsBalloon(hwnd)) at = POINT{now.left + s.stem[0].x, now.top + s.stem[0].y};
  // A callback tool is not asked again here; it keeps the text it gave when shown.
  s.text = tool->callback ? s.text : tool->text;
  RECT r = Layout(hwnd, s, at);
  SetWindowPos(hwnd, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void OnTimer(HWND hwnd, State& s, UINT_PTR id) {
  switch (id) {
    case kTimerInitial:
      // Window timers repeat until killed, and this one is meant to fire once.
      KillTimer(hwnd, kTimerInitial);
      ShowHover(hwnd, s);
      break;
    case kTimerAutoPop:
      KillTimer(hwnd, kTimerAutoPop);
      if (s.shown && !s.shownTracked) {
        // Otherwise the next small move inside the tool would bring back the tip that has just
        // timed out.
        s.suppressed = true;
        Hide(hwnd, s);
      }
      break;
    case kTimerLeave:
      if (!s.hot) {
        KillTimer(hwnd, kTimerLeave);
      } else if (!PointerStillIn(s, *s.hot)) {
        Leave(hwnd, s);
      }
      break;
    default:
      break;
  }
}

void Destroyed(HWND hwnd, State* s) {
  std::vector<HWND> watched;
  for (const Tool& t : s->tools)
    if (t.flags & TTF_SUBCLASS) watched.push_back(WatchedWindow(t));
  // Sorted so that unique can drop the repeats, giving one Unwatch per window however many tools
  // share it.
  std::sort(watched.begin(), watched.end());
  watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
  for (HWND w : watched) plat::comctl::detail::Unwatch(w, hwnd);
  DropTitleFont(*s);
  // Emptied before the delete, so messages that still arrive find no state and get the default
  // handling.
  SetWindowLongPtrW(hwnd, kStateSlot, 0);
  delete s;
}

LRESULT ToolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* state = new State;
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(state));
    // A tip is a topmost popup that never takes the focus; a balloon shows only its box and stem.
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((style & ~(WS_CHILD | WS_BORDER | WS_CAPTION | WS_THICKFRAME)) | WS_POPUP));
    ex |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
    if (style & TTS_BALLOON) ex |= WS_EX_LAYERED;
    SetWindowLongW(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE)));
    // Has to follow the style change, as the call needs WS_EX_LAYERED to be set already.
    if (style & TTS_BALLOON) SetLayeredWindowAttributes(hwnd, kBalloonKey, 255, LWA_COLORKEY);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State* s = StateOf(hwnd);
  // Covers messages that come before WM_NCCREATE or after the state has been deleted.
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case TTM_ADDTOOLW:
      return AddTool(hwnd, *s, lParam);
    case TTM_DELTOOLW:
      DelTool(hwnd, *s, lParam);
      return 0;
    case TTM_NEWTOOLRECTW:
      if (Tool* t = FindFor(*s, lParam)) t->rect = reinterpret_cast<const TTTOOLINFOW*>(lParam)->rect;
      return 0;
    case TTM_UPDATETIPTEXTW:
      if (Tool* t = FindFor(*s, lParam)) {
        StoreText(*t, reinterpret_cast<const TTTOOLINFOW*>(lParam)->lpszText);
        if (s->shown && s->shownKey == t->key) Refresh(hwnd, *s);
      }
      return 0;
    case TTM_GETTOOLINFOW:
      return GetToolInfo(*s, wParam, lParam);
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s->tools.size());
    case TTM_ACTIVATE:
      s->active = wParam != 0;
      // Only hover tips go; a tracked tip stays up.
      if (!s->active) {
        KillTimer(hwnd, kTimerInitial);
        HideHover(hwnd, *s);
      }
      return 0;
    case TTM_RELAYEVENT:
      if (lParam) Relay(hwnd, *s, *reinterpret_cast<const MSG*>(lParam));
      return 0;
    case TTM_TRACKACTIVATE:
      TrackActivate(hwnd, *s, wParam != 0, lParam);
      return 0;
    case TTM_TRACKPOSITION:
      TrackPosition(hwnd, *s, lParam);
      return 0;
    case TTM_POP:
      KillTimer(hwnd, kTimerInitial);
      s->tracked.reset();
      Hide(hwnd, *s);
      return 0;
    case TTM_GETDELAYTIME:
      return Delay(*s, wParam);
    case TTM_SETDELAYTIME: {
      // The low word is taken as signed: 0xFFFF becomes -1 and restores the default, and so does
      // anything above 32767.
      const int ms = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      const int value = ms < 0 ? -1 : ms;
      switch (wParam) {
        case TTDT_AUTOMATIC:
          s->initial = value;
          // The same ratios as the defaults: 200 gives an auto-pop of 2000 and a reshow of 40.
          s->autoPop = value < 0 ? -1 : value * 10;
          s->reshow = value < 0 ? -1 : value / 5;
          break;
        case TTDT_RESHOW: s->reshow = value; break;
        case TTDT_AUTOPOP: s->autoPop = value; break;
        case TTDT_INITIAL: s->initial = value; break;
        default: break;
      }
      return 0;
    }
    case TTM_SETMAXTIPWIDTH: {
      const int old = s->maxWidth;
      s->maxWidth = static_cast<int>(lParam) < 0 ? -1 : static_cast<int>(lParam);
      Refresh(hwnd, *s);
      return old;
    }
    case TTM_GETMAXTIPWIDTH:
      return s->maxWidth;
    case TTM_SETTITLEW: {
      const auto* title = reinterpret_cast<const wchar_t*>(lParam);
      s->title = title ? std::wstring(title, std::min(std::wcslen(title), kTitleMax)) : std::wstring();
      // A code beyond the highest known one means no icon.
      s->titleIcon = wParam <= TTI_ERROR_LARGE ? wParam : TTI_NONE;
      Refresh(hwnd, *s);
      return TRUE;
    }
    case TTM_GETTITLE: {
      auto* out = reinterpret_cast<TTGETTITLE*>(lParam);
      if (!out || out->dwSize < sizeof(TTGETTITLE)) return 0;
      out->uTitleBitmap = static_cast<UINT>(s->titleIcon);
      if (out->pszTitle && out->cch > 0) {
        // cch counts the terminator and is above 0 here, so the subtraction can't wrap.
        const std::size_t n = std::min<std::size_t>(s->title.size(), out->cch - 1);
        std::copy_n(s->title.data(), n, out->pszTitle);
        out->pszTitle[n] = 0;
      }
      return 0;
    }
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      // The bold font was made from the previous font and has to be rebuilt.
      DropTitleFont(*s);
      if (lParam) Refresh(hwnd, *s);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_TIMER:
      OnTimer(hwnd, *s, wParam);
      return 0;
    // Passes the mouse to the window beneath in the same thread, so a tip lying over its own tool
    // does not end the hover.
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_GETTEXT: {  // the text shown last
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam includes the terminator; the count returned does not.
      const std::size_t n = std::min<std::size_t>(s->text.size(), wParam - 1);
      std::copy_n(s->text.c_str(), n, out);
      out[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(s->text.size());
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_NCDESTROY:
      // The state is gone after this call, so s must not be used on the way to DefWindowProcW.
      Destroyed(hwnd, s);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterToolTipClass() {
  return detail::RegisterBarClass(TOOLTIPS_CLASSW, ToolTipProc, CS_SAVEBITS, -1);
}

}  // namespace plat::comctl
