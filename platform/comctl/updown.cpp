// The up-down control's window class: range, position, acceleration, the buddy, the arrows' press with its
// repeat on the layer's clock, the arrow keys (the buddy's through the thread's message hook) and the
// classic look.
#include "platform/comctl/updown.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/number_format.h"
#include "platform/comctl/arrow_glyph.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

// Byte offset into the window's extra bytes where the pointer to the control's UpDownState is
// kept; RegisterUpDownClass reserves the room for it.
constexpr int kDataSlot = 0;
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 500;
constexpr UINT kRepeatMs = 100;

enum Part { kNone = 0, kUp = 1, kDown = 2 };

struct UpDownState {
  // lower may be greater than upper: Clamp sorts the two, and Step turns its sign round for such a
  // range.
  int lower = 0;
  int upper = 100;
  int pos = 0;
  // Entries are read in order, and the last one whose nSec has been reached sets the step.
  std::vector<UDACCEL> accel{UDACCEL{0, 1}};
  HWND buddy = nullptr;
  Part pressed = kNone;  // the arrow held down, while the press lasts
  bool over = false;     // the pointer is over the pressed arrow
  // Clock reading in milliseconds when the press began; Increment measures the holding time from
  // it.
  std::uint64_t pressStart = 0;
};

UpDownState* StateOf(HWND hwnd) { return reinterpret_cast<UpDownState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

// Creates the state on first use and hands it to the window, which owns it until WM_NCDESTROY
// deletes it. StateOf never creates one, so code that runs after a message to another window uses
// StateOf and checks for null.
UpDownState& State(HWND hwnd) {
  UpDownState* state = StateOf(hwnd);
  if (!state) {
    state = new UpDownState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// ---- the buddies' arrow keys: one message hook per thread, while it has buddies

struct BuddyHook {
  HHOOK hook = nullptr;
  std::unordered_map<HWND, HWND> upDownOf;  // buddy -> up-down
};

// Entries are added and dropped on the thread that runs the up-down's window procedure, so no lock
// is needed.
thread_local BuddyHook t_buddies;

void Step(HWND hwnd, int direction);

LRESULT BuddyKeyHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  // Acting at PM_REMOVE alone keeps a peek that leaves the message in the queue from stepping a
  // second time for the same key.
  if (code == HC_ACTION && wParam == PM_REMOVE && msg && msg->message == WM_KEYDOWN &&
      (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
    auto it = t_buddies.upDownOf.find(msg->hwnd);
    if (it != t_buddies.upDownOf.end()) {
      // Copied out of the map because Step sends messages whose handlers may change the map and
      // invalidate the iterator.
      HWND upDown = it->second;
      UpDownState* s = IsWindow(upDown) ? StateOf(upDown) : nullptr;
      if (s && s->buddy == msg->hwnd && (StyleOf(upDown) & UDS_ARROWKEYS) && IsWindowEnabled(upDown)) {
        const int direction = msg->wParam == VK_UP ? 1 : -1;
        msg->message = WM_NULL;  // the buddy never sees the key
        Step(upDown, direction);
      }
    }
  }
  return CallNextHookEx(t_buddies.hook, code, wParam, lParam);
}

// Drops the up-down's entries and removes the hook with the last of them, so a thread without
// buddies pays nothing per message.
void Unwatch(HWND upDown) {
  for (auto it = t_buddies.upDownOf.begin(); it != t_buddies.upDownOf.end();)
    it = it->second == upDown ? t_buddies.upDownOf.erase(it) : std::next(it);
  if (t_buddies.upDownOf.empty() && t_buddies.hook) {
    UnhookWindowsHookEx(t_buddies.hook);
    t_buddies.hook = nullptr;
  }
}

// Unwatching first keeps an up-down to one buddy at a time. The map is keyed by buddy, so a second
// up-down given the same buddy takes over its arrow keys. A null buddy just ends the watch.
void Watch(HWND upDown, HWND buddy) {
  Unwatch(upDown);
  if (!buddy) return;
  t_buddies.upDownOf[buddy] = upDown;
  if (!t_buddies.hook) t_buddies.hook = SetWindowsHookExW(WH_GETMESSAGE, &BuddyKeyHook, nullptr, 0);
}

// ---- the buddy's text

std::wstring WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  // The extra character is room for the terminator. The resize below then cuts the string to what
  // was really copied, which may be less than the announced length.
  std::wstring text(static_cast<std::size_t>(std::max(0, n)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A decimal integer, blanks around it and the thousands separator between its digits allowed.
bool ParseDecimal(const std::wstring& text, int& out) {
  const std::wstring& group = plat::UserThousandsSeparator();
  std::size_t at = 0;
  while (at < text.size() && text[at] == L' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) negative = text[at++] == L'-';
  std::int64_t magnitude = 0;
  std::size_t digits = 0;
  for (; at < text.size(); ++at) {
    const wchar_t c = text[at];
    if (c >= L'0' && c <= L'9') {
      magnitude = magnitude * 10 + (c - L'0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
      // The limit is 2^31 itself because -2147483648 is a valid int; the positive 2147483648 is
      // turned down after the sign is applied.
      if (magnitude > (std::int64_t{1} << 31)) return false;
      ++digits;
    } else if (digits && !group.empty() && text.compare(at, group.size(), group) == 0) {
      // Moves to the separator's last character; the loop's own increment steps past it.
      at += group.size() - 1;
    } else {
      break;
    }
  }
  while (at < text.size() && text[at] == L' ') ++at;
  if (!digits || at != text.size()) return false;
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

std::wstring FormatDecimal(int value, bool group) {
  // Widened to 64 bits before negating, since the lowest int has no positive counterpart in 32
  // bits.
  const std::wstring digits = std::to_wstring(static_cast<std::int64_t>(value) < 0 ? -static_cast<std::int64_t>(value)
                                                                                   : static_cast<std::int64_t>(value));
  const std::wstring& separator = plat::UserThousandsSeparator();
  std::wstring out = value < 0 ? L"-" : L"";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where the number of digits left is a multiple of three: 1234567 has 6 left
    // at index 1 and 3 left at index 4, giving 1,234,567. The test on i keeps 123456 from starting
    // with one.
    if (group && !separator.empty() && i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// ---- stepping

int Increment(const UpDownState& s, bool held) {
  const std::uint64_t seconds = held ? (plat::Clock().NowMs() - s.pressStart) / 1000 : 0;
  UINT inc = s.accel.empty() ? 1 : s.accel.front().nInc;
  for (const UDACCEL& a : s.accel)
    if (a.nSec <= seconds) inc = a.nInc;
  return static_cast<int>(std::min<UINT>(inc, INT32_MAX));
}

// Takes 64 bits so that position plus delta cannot overflow before it is limited. Wrapping lands
// on the opposite limit and drops the excess: in 0 to 100, 98 plus 5 gives 0, not 3.
int Clamp(const UpDownState& s, std::int64_t pos, bool wrap) {
  const int low = std::min(s.lower, s.upper);
  const int high = std::max(s.lower, s.upper);
  if (wrap && (pos < low || pos > high)) return pos < low ? high : low;
  return static_cast<int>(std::clamp<std::int64_t>(pos, low, high));
}

void Step(HWND hwnd, int direction) {
  UpDownState* s = StateOf(hwnd);
  if (!s) return;
  const DWORD style = StyleOf(hwnd);
  // What the user typed in the buddy counts as the position; unreadable text leaves the old one.
  // With a range of 0 to 100, a typed 150 becomes 100 first, so a step down by 1 gives 99.
  if ((style & UDS_SETBUDDYINT) && s->buddy && IsWindow(s->buddy) && ParseDecimal(WindowText(s->buddy), s->pos))
    s->pos = Clamp(*s, s->pos, false);
  // A range given upper first steps the other way: "up" always heads for the upper limit.
  const int sign = s->upper < s->lower ? -direction : direction;
  NMUPDOWN nm{};
  nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), UDN_DELTAPOS};
  nm.iPos = s->pos;
  nm.iDelta = sign * Increment(*s, s->pressed != kNone);
  HWND parent = GetParent(hwnd);
  // The parent is asked before anything moves: a non-zero answer cancels the step, and a changed
  // iDelta is used below, because it is read back from nm.
  if (parent && SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)) != 0) return;
  s = StateOf(hwnd);  // the parent may have destroyed it meanwhile
  if (!s) return;
  s->pos = Clamp(*s, static_cast<std::int64_t>(s->pos) + nm.iDelta, (style & UDS_WRAP) != 0);
  if ((style & UDS_SETBUDDYINT) && s->buddy && IsWindow(s->buddy))
    SetWindowTextW(s->buddy, FormatDecimal(s->pos, !(style & UDS_NOTHOUSANDS)).c_str());
  // Setting the text can run the buddy's and the parent's code too, so the state is looked up
  // again.
  s = StateOf(hwnd);
  if (!s || !parent) return;
  // The message carries just the low 16 bits of the position: 70000 arrives as 4464. UDM_GETPOS32
  // returns the full value.
  SendMessageW(parent, (style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
               MAKEWPARAM(static_cast<int>(SB_THUMBPOSITION), s->pos & 0xFFFF), reinterpret_cast<LPARAM>(hwnd));
}

// ---- the arrows

RECT PartRect(HWND hwnd, Part part) {
  RECT r{};
  GetClientRect(hwnd, &r);
  if (StyleOf(hwnd) & UDS_HORZ) {
    const int mid = (r.left + r.right) / 2;
    return part == kUp ? RECT{mid, r.top, r.right, r.bottom} : RECT{r.left, r.top, mid, r.bottom};
  }
  const int mid = (r.top + r.bottom) / 2;
  return part == kUp ? RECT{r.left, r.top, r.right, mid} : RECT{r.left, mid, r.right, r.bottom};
}

// Right and bottom edges are exclusive, so a point on the middle line belongs to one arrow only.
// While the mouse is captured the point may lie outside the window, which gives kNone.
Part HitPart(HWND hwnd, POINT at) {
  for (Part part : {kUp, kDown}) {
    const RECT r = PartRect(hwnd, part);
    if (at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom) return part;
  }
  return kNone;
}

void EndPress(HWND hwnd) {
  UpDownState* s = StateOf(hwnd);
  if (!s || s->pressed == kNone) return;
  // Cleared before the capture is released: ReleaseCapture brings WM_CAPTURECHANGED, which calls
  // EndPress again, and that call must return at once so that SB_ENDSCROLL is sent once.
  s->pressed = kNone;
  KillTimer(hwnd, kRepeatTimer);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (GetCapture() == hwnd) ReleaseCapture();
  if (HWND parent = GetParent(hwnd))
    SendMessageW(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(static_cast<int>(SB_ENDSCROLL), StateOf(hwnd) ? StateOf(hwnd)->pos & 0xFFFF : 0),
                 reinterpret_cast<LPARAM>(hwnd));
}

void Paint(HWND hwnd, HDC dc) {
  const UpDownState& s = State(hwnd);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
  for (Part part : {kUp, kDown}) {
    RECT r = PartRect(hwnd, part);
    // The arrow springs back while the pointer is dragged off it, though the press goes on.
    const bool down = s.pressed == part && s.over;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    using plat::comctl::detail::ArrowDirection;
    const ArrowDirection direction = horizontal ? (part == kUp ? ArrowDirection::Right : ArrowDirection::Left)
                                                : (part == kUp ? ArrowDirection::Up : ArrowDirection::Down);
    plat::comctl::detail::DrawButtonArrow(dc, r, direction, enabled, down);
  }
}

LRESULT UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case UDM_SETRANGE32: {
      UpDownState& s = State(hwnd);
      s.lower = static_cast<int>(static_cast<std::intptr_t>(wParam));
      s.upper = static_cast<int>(lParam);
      // A narrower range pulls the position in: 50 becomes 10 when the range is set to 0 to 10.
      s.pos = Clamp(s, s.pos, false);
      return 0;
    }
    case UDM_GETRANGE32: {
      const UpDownState& s = State(hwnd);
      if (auto* lower = reinterpret_cast<int*>(wParam)) *lower = s.lower;
      if (auto* upper = reinterpret_cast<int*>(lParam)) *upper = s.upper;
      return 0;
    }
    case UDM_SETPOS32: {
      UpDownState& s = State(hwnd);
      const int old = s.pos;
      s.pos = Clamp(s, static_cast<int>(lParam), false);
      return old;
    }
    case UDM_GETPOS32: {
      UpDownState& s = State(hwnd);
      bool bad = false;
      // Reads the buddy afresh, so edits made since the last step count. If the text cannot be
      // read, the last position is returned and the error flag is set.
      if ((StyleOf(hwnd) & UDS_SETBUDDYINT) && s.buddy && IsWindow(s.buddy))
        bad = !ParseDecimal(WindowText(s.buddy), s.pos);
      if (auto* error = reinterpret_cast<BOOL*>(lParam)) *error = bad ? TRUE : FALSE;
      return s.pos;
    }
    case UDM_SETACCEL: {
      const auto* table = reinterpret_cast<const UDACCEL*>(lParam);
      if (!table || wParam == 0) return FALSE;
      // The table is copied, so the caller need not keep it. An empty one is refused above.
      State(hwnd).accel.assign(table, table + wParam);
      return TRUE;
    }
    case UDM_GETACCEL: {
      const UpDownState& s = State(hwnd);
      auto* out = reinterpret_cast<UDACCEL*>(lParam);
      // Copies no more than wParam entries but returns the full count, so a caller can learn the
      // size first.
      if (out) std::copy_n(s.accel.begin(), std::min<std::size_t>(wParam, s.accel.size()), out);
      return static_cast<LRESULT>(s.accel.size());
    }
    case UDM_SETBUDDY: {
      UpDownState& s = State(hwnd);
      HWND old = s.buddy;
      s.buddy = reinterpret_cast<HWND>(wParam);
      Watch(hwnd, s.buddy);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(State(hwnd).buddy);
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    // With CS_DBLCLKS the second of two quick clicks arrives as a double click; it must step like
    // any other press.
    case WM_LBUTTONDBLCLK: {
      if (!IsWindowEnabled(hwnd)) return 0;
      const Part part = HitPart(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (part == kNone) return 0;
      UpDownState& s = State(hwnd);
      EndPress(hwnd);
      s.pressed = part;
      s.over = true;
      s.pressStart = plat::Clock().NowMs();
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      // Armed before Step, so that if a handler ends the press during the step, EndPress finds the
      // timer and stops it. Nothing here touches the state after Step.
      SetTimer(hwnd, kRepeatTimer, kFirstRepeatMs, nullptr);
      Step(hwnd, part == kUp ? 1 : -1);
      return 0;
    }
    case WM_MOUSEMOVE: {
      UpDownState& s = State(hwnd);
      if (s.pressed == kNone) return 0;
      const bool over = HitPart(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) == s.pressed;
      if (over != s.over) {
        s.over = over;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_TIMER: {
      UpDownState& s = State(hwnd);
      if (wParam != kRepeatTimer) break;
      if (s.pressed == kNone) {
        KillTimer(hwnd, kRepeatTimer);
        return 0;
      }
      // Setting the same timer id again replaces the first 500 ms delay with the 100 ms pace. Off
      // the arrow the ticks continue without stepping, and pressStart stays, so the time spent
      // there still counts towards acceleration.
      SetTimer(hwnd, kRepeatTimer, kRepeatMs, nullptr);
      if (s.over) Step(hwnd, s.pressed == kUp ? 1 : -1);
      return 0;
    }
    case WM_LBUTTONUP:
      EndPress(hwnd);
      return 0;
    case WM_CAPTURECHANGED:
      // lParam is the window that gains the capture; losing it to another window ends the press as
      // releasing the button does.
      if (reinterpret_cast<HWND>(lParam) != hwnd) EndPress(hwnd);
      return 0;
    case WM_KEYDOWN:
      if ((StyleOf(hwnd) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN)) {
        Step(hwnd, wParam == VK_UP ? 1 : -1);
        return 0;
      }
      break;
    case WM_ENABLE:
      // A control disabled in mid-press must stop repeating.
      if (!wParam) EndPress(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_NCDESTROY:
      // The map entry goes before the state, so the key hook no longer finds this window. Zeroing
      // the slot makes StateOf answer null from here on.
      Unwatch(hwnd);
      KillTimer(hwnd, kRepeatTimer);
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

bool RegisterUpDownClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = UpDownProc;
  // Extra window bytes start as zero, which is how StateOf reports that no state exists yet.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a class brush is given as its index plus one, so that index 0 differs
  // from no brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = UPDOWN_CLASSW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
