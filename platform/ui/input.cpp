// The input translator: raw keys and pointer events become the messages of
// the window they are meant for.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "platform/ui/input.h"
#include "platform/ui/backend.h"
#include "platform/ui/internal.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace {

using plat::ui::detail::KeyState;
using plat::ui::input::Button;

// The last button press that the next one may pair with as a double-click. A null hwnd means there
// is none, since a press gets this far only with a real target.
struct LastClick {
  HWND hwnd = nullptr;
  Button button = Button::Left;
  std::uint64_t time = 0;
  POINT pt{0, 0};
};

// Live input state shared by the whole process; m guards the other fields. The mutex is not
// recursive, and window procedures can call back into functions here that lock it (SetCursor,
// GetCursorPos, TrackMouseEvent), so it must be released before a message is sent.
struct InputState {
  std::mutex m;
  // Indexed by virtual key: 0x80 is held down, 0x01 is toggled. The generic modifier entries
  // (VK_SHIFT, VK_CONTROL, VK_MENU) get their held bit from their left and right entries in
  // KeyEvent.
  KeyState keys{};
  POINT cursor{0, 0};
  HCURSOR shown = nullptr;
  // True from a fresh Alt press until another key or a mouse button goes down, or Alt is released.
  bool altAlone = false;
  LastClick last;
  // The one window waiting for WM_MOUSELEAVE, or null; a later TrackMouseEvent request replaces
  // it.
  HWND tracked = nullptr;
};

// Allocated once and never freed, so input calls made while static objects are being destroyed
// still find it alive.
InputState& State() {
  static InputState* state = new InputState;
  return *state;
}

// The thread the keyboard belongs to: the one whose window is in front (each thread keeps its own focus
// and active window), else the thread the input comes in on.
DWORD KeyboardThread() {
  HWND front = GetForegroundWindow();
  DWORD thread = front ? GetWindowThreadProcessId(front, nullptr) : 0;
  return thread ? thread : plat::CurrentThreadId();
}

// Set-1 scan codes of the keys a US keyboard has.
struct ScanEntry {
  UINT vk;
  UINT scan;
  // Tells apart keys that share a scan code: 0x1D is the left Ctrl plain and the right Ctrl
  // extended, 0x53 is the keypad's decimal plain and Delete extended.
  bool extended;
};
// Modifiers are listed by side, never by their generic code, so lookups by virtual key go through
// SideOf first. VK_RETURN stands for the main Enter; the keypad's must come in with its own scan
// code and extended bit.
constexpr ScanEntry kScanCodes[] = {
    {VK_ESCAPE, 0x01, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false}, {'4', 0x05, false},
    {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false}, {'8', 0x09, false}, {'9', 0x0A, false},
    {'0', 0x0B, false}, {VK_OEM_MINUS, 0x0C, false}, {VK_OEM_PLUS, 0x0D, false}, {VK_BACK, 0x0E, false},
    {VK_TAB, 0x0F, false}, {'Q', 0x10, false}, {'W', 0x11, false}, {'E', 0x12, false}, {'R', 0x13, false},
    {'T', 0x14, false}, {'Y', 0x15, false}, {'U', 0x16, false}, {'I', 0x17, false}, {'O', 0x18, false},
    {'P', 0x19, false}, {VK_OEM_4, 0x1A, false}, {VK_OEM_6, 0x1B, false}, {VK_RETURN, 0x1C, false},
    {VK_LCONTROL, 0x1D, false}, {VK_RCONTROL, 0x1D, true}, {'A', 0x1E, false}, {'S', 0x1F, false},
    {'D', 0x20, false}, {'F', 0x21, false}, {'G', 0x22, false}, {'H', 0x23, false}, {'J', 0x24, false},
    {'K', 0x25, false}, {'L', 0x26, false}, {VK_OEM_1, 0x27, false}, {VK_OEM_7, 0x28, false},
    {VK_OEM_3, 0x29, false}, {VK_LSHIFT, 0x2A, false}, {VK_OEM_5, 0x2B, false}, {'Z', 0x2C, false},
    {'X', 0x2D, false}, {'C', 0x2E, false}, {'V', 0x2F, false}, {'B', 0x30, false}, {'N', 0x31, false},
    {'M', 0x32, false}, {VK_OEM_COMMA, 0x33, false}, {VK_OEM_PERIOD, 0x34, false}, {VK_OEM_2, 0x35, false},
    {VK_RSHIFT, 0x36, false}, {VK_MULTIPLY, 0x37, false}, {VK_LMENU, 0x38, false}, {VK_RMENU, 0x38, true},
    {VK_SPACE, 0x39, false}, {VK_CAPITAL, 0x3A, false}, {VK_F1, 0x3B, false}, {VK_F1 + 1, 0x3C, false},
    {VK_F1 + 2, 0x3D, false}, {VK_F1 + 3, 0x3E, false}, {VK_F1 + 4, 0x3F, false}, {VK_F1 + 5, 0x40, false},
    {VK_F1 + 6, 0x41, false}, {VK_F1 + 7, 0x42, false}, {VK_F1 + 8, 0x43, false}, {VK_F10, 0x44, false},
    {VK_NUMLOCK, 0x45, false}, {VK_SCROLL, 0x46, false}, {VK_HOME, 0x47, true}, {VK_UP, 0x48, true},
    {VK_PRIOR, 0x49, true}, {VK_SUBTRACT, 0x4A, false}, {VK_LEFT, 0x4B, true}, {VK_RIGHT, 0x4D, true},
    {VK_ADD, 0x4E, false}, {VK_END, 0x4F, true}, {VK_DOWN, 0x50, true}, {VK_NEXT, 0x51, true},
    {VK_INSERT, 0x52, true}, {VK_DELETE, 0x53, true}, {VK_DECIMAL, 0x53, false}, {VK_F1 + 10, 0x57, false},
    {VK_F12, 0x58, false}, {VK_LWIN, 0x5B, true}, {VK_RWIN, 0x5C, true}, {VK_APPS, 0x5D, true},
    {VK_DIVIDE, 0x35, true}, {VK_NUMPAD0, 0x52, false}, {VK_NUMPAD0 + 1, 0x4F, false},
    {VK_NUMPAD0 + 2, 0x50, false}, {VK_NUMPAD0 + 3, 0x51, false}, {VK_NUMPAD0 + 4, 0x4B, false},
    {VK_NUMPAD0 + 5, 0x4C, false}, {VK_NUMPAD0 + 6, 0x4D, false}, {VK_NUMPAD0 + 7, 0x47, false},
    {VK_NUMPAD0 + 8, 0x48, false}, {VK_NUMPAD0 + 9, 0x49, false},
};

// Returns a pointer into the static table, or null for a key it lacks, such as VK_PAUSE; callers
// turn null into scan code 0.
const ScanEntry* FindScan(UINT vk) {
  for (const ScanEntry& e : kScanCodes)
    if (e.vk == vk) return &e;
  return nullptr;
}

// The printable characters of the keys that are no letter or digit: unshifted, shifted.
struct CharKey {
  UINT vk;
  wchar_t plain;
  wchar_t shifted;
};
constexpr CharKey kCharKeys[] = {
    {VK_SPACE, L' ', L' '},       {VK_OEM_1, L';', L':'},      {VK_OEM_PLUS, L'=', L'+'},
    {VK_OEM_COMMA, L',', L'<'},   {VK_OEM_MINUS, L'-', L'_'},  {VK_OEM_PERIOD, L'.', L'>'},
    {VK_OEM_2, L'/', L'?'},       {VK_OEM_3, L'`', L'~'},      {VK_OEM_4, L'[', L'{'},
    {VK_OEM_5, L'\\', L'|'},      {VK_OEM_6, L']', L'}'},      {VK_OEM_7, L'\'', L'"'},
    {VK_MULTIPLY, L'*', L'*'},    {VK_ADD, L'+', L'+'},        {VK_SUBTRACT, L'-', L'-'},
    {VK_DECIMAL, L'.', L'.'},     {VK_DIVIDE, L'/', L'/'},     {VK_TAB, L'\t', L'\t'},
    {VK_RETURN, L'\r', L'\r'},    {VK_BACK, L'\b', L'\b'},     {VK_ESCAPE, 0x1B, 0x1B},
};
// Indexed by the digit itself, so it starts with the shifted 0: '0' gives ')', '1' gives '!', '9'
// gives '('.
constexpr wchar_t kShiftedDigits[] = L")!@#$%^&*(";

// The character a key gives with the modifiers of state, or 0.
wchar_t CharOf(UINT vk, const KeyState& keys) {
  bool shift = keys[VK_SHIFT] & 0x80;
  bool ctrl = keys[VK_CONTROL] & 0x80;
  bool alt = keys[VK_MENU] & 0x80;
  bool caps = keys[VK_CAPITAL] & 0x01;
  // Ctrl+Alt combinations make no character, whatever the key.
  if (ctrl && alt) return 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives the control codes 1 to 26: Ctrl+A is 1, Ctrl+C is 3, with or
    // without Shift.
    if (ctrl) return static_cast<wchar_t>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other out. The virtual key is already the upper-case letter,
    // so 'Q' (0x51) becomes 'q' (0x71) when neither or both apply.
    return static_cast<wchar_t>(shift != caps ? vk : vk - 'A' + 'a');
  }
  // Must come before the digit and table lookups: with Ctrl held, keys outside this list (digits,
  // Tab, Escape) make no character instead of their plain one.
  if (ctrl) {
    switch (vk) {
      case VK_OEM_4:
        return 0x1B;
      case VK_OEM_5:
        return 0x1C;
      case VK_OEM_6:
        return 0x1D;
      case VK_RETURN:
        return 0x0A;
      case VK_BACK:
        return 0x7F;
      case VK_SPACE:
        return L' ';
      default:
        return 0;
    }
  }
  if (vk >= '0' && vk <= '9') return shift ? kShiftedDigits[vk - '0'] : static_cast<wchar_t>(vk);
  // Keypad digits ignore Shift: VK_NUMPAD0 + 5 is '5' either way.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<wchar_t>(L'0' + (vk - VK_NUMPAD0));
  for (const CharKey& k : kCharKeys)
    if (k.vk == vk) return shift ? k.shifted : k.plain;
  return 0;
}

// Folds a side's key into the code that key messages carry in wParam; other keys pass through
// unchanged.
UINT GenericOf(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

// The reverse for lookups and state: a generic modifier counts as its left key, while a key that
// already names its side is kept.
UINT SideOf(UINT vk) {
  switch (vk) {
    case VK_SHIFT:
      return VK_LSHIFT;
    case VK_CONTROL:
      return VK_LCONTROL;
    case VK_MENU:
      return VK_LMENU;
    default:
      return vk;
  }
}

// Builds the MK_ flags of a mouse message. Reading the generic Shift and Ctrl entries covers both
// sides, because KeyEvent keeps them in step.
WPARAM MouseKeys(const KeyState& keys) {
  WPARAM mk = 0;
  if (keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
  if (keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
  return mk;
}

// Message times are 32-bit milliseconds and wrap after about 49.7 days; the double-click test uses
// the 64-bit clock instead.
DWORD Now() { return static_cast<DWORD>(plat::Clock().NowMs()); }

UINT ButtonVk(Button b) { return b == Button::Left ? VK_LBUTTON : b == Button::Right ? VK_RBUTTON : VK_MBUTTON; }

// The client messages of a button: down, up, double-click.
UINT ButtonMessage(Button b, int kind) {
  // Relies on each button's messages being consecutive: kind 0 is down, 1 is up, 2 is
  // double-click.
  UINT base = b == Button::Left ? WM_LBUTTONDOWN : b == Button::Right ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  return base + static_cast<UINT>(kind);
}

// Where pointer input at pt goes: the capture, else the window under it.
HWND Target(POINT pt, LRESULT* hit, bool* captured) {
  // Capture skips hit testing and reports HTCLIENT, so the capturing window gets client messages
  // even for points outside it. The result can be null when there is no capture and no window is
  // hit.
  if (HWND capture = GetCapture()) {
    *hit = HTCLIENT;
    *captured = true;
    return capture;
  }
  *captured = false;
  return plat::ui::detail::HitWindow(pt, hit);
}

void PostMouse(HWND target, LRESULT hit, bool captured, UINT clientMessage, UINT ncMessage, POINT pt,
               const std::shared_ptr<const KeyState>& keys) {
  MSG msg{target, clientMessage, MouseKeys(*keys), 0, Now(), pt};
  // Client messages carry the MK_ flags and client coordinates; the others carry the hit code in
  // wParam and keep screen coordinates.
  if (captured || hit == HTCLIENT) {
    POINT c = pt;
    ScreenToClient(target, &c);
    msg.lParam = MAKELPARAM(c.x, c.y);
  } else {
    msg.message = ncMessage;
    msg.wParam = static_cast<WPARAM>(hit);
    msg.lParam = MAKELPARAM(pt.x, pt.y);
  }
  plat::ui::detail::PostInput(msg, keys, 0);
}

// WM_MOUSELEAVE to the tracked window once the pointer is over another
// window or off its client area.
void CheckLeave(HWND under, LRESULT hit) {
  InputState& st = State();
  HWND left = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.m);
    // Clearing the field as it is read makes the leave a one-time event: further moves outside
    // post nothing until TrackMouseEvent is called again.
    if (st.tracked && (st.tracked != under || hit != HTCLIENT)) left = std::exchange(st.tracked, nullptr);
  }
  if (left) PostMessageW(left, WM_MOUSELEAVE, 0, 0);
}

// Sent rather than posted, so the window has answered, perhaps by calling SetCursor, before the
// mouse message itself is queued.
void AskCursor(HWND target, LRESULT hit, UINT message) {
  SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
               MAKELPARAM(static_cast<int>(hit), static_cast<int>(message)));
}

}  // namespace

namespace plat::ui::input {

// Fills in the scan code from the US table: 'A' gives 0x1E, VK_RMENU gives 0x38 with the extended
// bit, and an unlisted key gives 0.
void KeyEvent(UINT vk, bool down) {
  const ScanEntry* scan = FindScan(SideOf(vk & 0xFF));
  KeyEvent(vk, down, scan ? scan->scan : 0, scan && scan->extended);
}

void KeyEvent(UINT vk, bool down, UINT scanCode, bool extended) {
  vk &= 0xFF;
  UINT generic = GenericOf(vk);
  UINT side = SideOf(vk);
  InputState& st = State();
  std::shared_ptr<const KeyState> snapshot;
  bool prev = false, alt = false, ctrl = false;
  unsigned flags = 0;
  {
    std::lock_guard<std::mutex> lock(st.m);
    // Read before the state changes: a key that was already down makes this press an auto-repeat.
    prev = st.keys[side] & 0x80;
    if (down) {
      st.keys[side] |= 0x80;
      // Lock keys flip on the first press only; without the prev test, holding Caps Lock down
      // would toggle it with each repeat.
      if (!prev && (generic == VK_CAPITAL || generic == VK_NUMLOCK || generic == VK_SCROLL)) st.keys[generic] ^= 0x01;
    } else {
      st.keys[side] &= static_cast<BYTE>(~0x80);
    }
    // Recomputes the generic entry from both sides, so releasing the left Shift while the right is
    // held leaves VK_SHIFT down. left + 1 works because each right code directly follows its left
    // one (0xA0, 0xA1).
    if (side != generic) {
      UINT left = generic == VK_SHIFT ? VK_LSHIFT : generic == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
      BYTE held = (st.keys[left] | st.keys[left + 1]) & 0x80;
      st.keys[generic] = static_cast<BYTE>((st.keys[generic] & 0x01) | held);
    }
    // Alt's own release has just cleared VK_MENU, so the key itself is tested too; otherwise a
    // lone Alt would go up as WM_KEYUP after a WM_SYSKEYDOWN.
    alt = generic == VK_MENU || (st.keys[VK_MENU] & 0x80);
    ctrl = st.keys[VK_CONTROL] & 0x80;
    // Repeats leave the flag as it is. Alt down, F down, F up, Alt up clears it at F, so that Alt
    // release is not marked as Alt alone.
    if (down && !prev) st.altAlone = generic == VK_MENU;
    if (!down && generic == VK_MENU) {
      if (st.altAlone) flags |= plat::ui::detail::kInputAltAlone;
      st.altAlone = false;
    }
    // Copied after the change and queued with the message, so the state belonging to this key
    // stays fixed while later input alters the live one.
    snapshot = std::make_shared<const KeyState>(st.keys);
  }
  // Ctrl+Alt counts as ordinary input. F10 takes the WM_SYS form even without Alt, and then bit 29
  // stays clear.
  bool sys = (alt && !ctrl) || generic == VK_F10;
  bool altContext = alt && !ctrl;
  const DWORD keyboard = KeyboardThread();
  HWND target = plat::ui::detail::FocusOf(keyboard);
  if (!target) {
    // With no focus the active window gets the keys, in their WM_SYS forms.
    target = plat::ui::detail::ActiveOf(keyboard);
    sys = true;
  }
  if (!target || !IsWindowEnabled(target)) return;
  // The low word is the repeat count, always 1 here. Bit 30 means the key was down before, bit 31
  // that it is going up. For 'A' (scan 0x1E) the first press gives 0x001E0001, a repeat 0x401E0001
  // and the release 0xC01E0001.
  DWORD bits = 1u;
  bits |= (scanCode & 0xFFu) << 16;
  if (extended) bits |= 1u << 24;
  if (sys && altContext) bits |= 1u << 29;
  if (!down || prev) bits |= 1u << 30;
  if (!down) bits |= 1u << 31;
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  POINT cursor{};
  GetCursorPos(&cursor);
  plat::ui::detail::PostInput(MSG{target, message, generic, static_cast<LPARAM>(bits), Now(), cursor}, snapshot,
                              flags);
}

void CharEvent(wchar_t ch) {
  // Unlike keys, committed text does not fall back to the active window: with no focus it is
  // dropped. It is queued as WM_CHAR directly, without passing through TranslateMessage.
  HWND target = plat::ui::detail::FocusOf(KeyboardThread());
  if (!target || !IsWindowEnabled(target)) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  std::shared_ptr<const KeyState> snapshot;
  {
    InputState& st = State();
    std::lock_guard<std::mutex> lock(st.m);
    snapshot = std::make_shared<const KeyState>(st.keys);
  }
  plat::ui::detail::PostInput(MSG{target, WM_CHAR, static_cast<WPARAM>(ch), 1, Now(), cursor}, snapshot, 0);
}

void MouseMove(POINT pt) {
  InputState& st = State();
  std::shared_ptr<const KeyState> snapshot;
  {
    std::lock_guard<std::mutex> lock(st.m);
    // Stored before any message goes out, so a handler calling GetCursorPos sees the new point.
    st.cursor = pt;
    snapshot = std::make_shared<const KeyState>(st.keys);
  }
  LRESULT underHit = HTNOWHERE;
  // Hit tested apart from Target, because leaving depends on the window really under the pointer,
  // which a capture would hide.
  HWND under = plat::ui::detail::HitWindow(pt, &underHit);
  CheckLeave(under, underHit);
  LRESULT hit = HTNOWHERE;
  bool captured = false;
  HWND target = Target(pt, &hit, &captured);
  if (!target) return;
  // While the mouse is captured, no WM_SETCURSOR is sent and the window's enabled state is not
  // checked.
  if (!captured) {
    AskCursor(target, IsWindowEnabled(target) ? hit : HTERROR, WM_MOUSEMOVE);
    // Asked again after the send, since the WM_SETCURSOR handler may have disabled the window.
    if (!IsWindowEnabled(target)) return;
  }
  PostMouse(target, hit, captured, WM_MOUSEMOVE, WM_NCMOUSEMOVE, pt, snapshot);
}

void MouseButton(Button button, bool down, POINT pt) {
  InputState& st = State();
  std::shared_ptr<const KeyState> snapshot;
  {
    std::lock_guard<std::mutex> lock(st.m);
    st.cursor = pt;
    UINT vk = ButtonVk(button);
    if (down)
      st.keys[vk] |= 0x80;
    else
      st.keys[vk] &= static_cast<BYTE>(~0x80);
    // A click while Alt is held means Alt is no longer alone, so its release will not carry
    // kInputAltAlone.
    if (down) st.altAlone = false;
    snapshot = std::make_shared<const KeyState>(st.keys);
  }
  LRESULT hit = HTNOWHERE;
  bool captured = false;
  HWND target = Target(pt, &hit, &captured);
  if (!target) return;
  UINT downMessage = ButtonMessage(button, 0);
  if (!captured) {
    bool enabled = IsWindowEnabled(target);
    AskCursor(target, enabled ? hit : HTERROR, down ? downMessage : ButtonMessage(button, 1));
    if (!enabled) return;  // a disabled window takes no clicks
  }
  int kind = down ? 0 : 1;
  if (down) {
    if (!captured) {
      HWND root = GetAncestor(target, GA_ROOT);
      // Not in front: also a window still active among its own thread's while another thread's is in front.
      if (root && root != GetForegroundWindow()) {
        LRESULT r = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root),
                                 MAKELPARAM(static_cast<int>(hit), static_cast<int>(downMessage)));
        if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) plat::ui::detail::Activate(root, true);
        // The "eat" answers end the press here: nothing is posted, and it is not remembered for a
        // double-click.
        if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
        // The handler just called may have destroyed the target; the same check follows the parent
        // notifications.
        if (!IsWindow(target)) return;
      }
      // The parents learn of a press in a child, nearest first.
      for (HWND c = target; IsWindow(c);) {
        HWND parent = GetAncestor(c, GA_PARENT);
        if (!parent || !(GetWindowLongW(c, GWL_STYLE) & WS_CHILD) ||
            (GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY))
          break;
        POINT p = pt;
        // Each parent gets the point in its own client coordinates, so it is converted anew from
        // the screen point at each level.
        ScreenToClient(parent, &p);
        SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(static_cast<int>(downMessage), 0), MAKELPARAM(p.x, p.y));
        c = parent;
      }
      if (!IsWindow(target)) return;
    }
    std::uint64_t now = plat::Clock().NowMs();
    std::lock_guard<std::mutex> lock(st.m);
    // The second press must hit the same window with the same button within 500 ms, the limit
    // included, and within half the metric each way: a width of 4 allows 2 pixels left or right.
    bool again = st.last.hwnd == target && st.last.button == button && now - st.last.time <= GetDoubleClickTime() &&
                 std::abs(pt.x - st.last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                 std::abs(pt.y - st.last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (again && (plat::ui::detail::ClassStyle(target) & CS_DBLCLKS)) {
      kind = 2;
      // Forgetting the pair makes a third quick press start over: presses at 0, 200 and 400 ms
      // give down, double-click, down. A class without CS_DBLCLKS gets plain downs throughout.
      st.last = LastClick{};
    } else {
      st.last = LastClick{target, button, now, pt};
    }
  }
  // The non-client messages come in threes per button, in the order of the Button enum, so
  // reordering the enum would break this. A right double-click is WM_NCLBUTTONDOWN + 2 + 3, which
  // is WM_NCRBUTTONDBLCLK.
  PostMouse(target, hit, captured, ButtonMessage(button, kind), WM_NCLBUTTONDOWN + static_cast<UINT>(kind) +
                                                                   3 * static_cast<UINT>(button), pt, snapshot);
}

void MouseWheel(int delta, POINT pt) {
  InputState& st = State();
  std::shared_ptr<const KeyState> snapshot;
  {
    std::lock_guard<std::mutex> lock(st.m);
    st.cursor = pt;
    snapshot = std::make_shared<const KeyState>(st.keys);
  }
  const DWORD keyboard = KeyboardThread();
  // The wheel follows the keyboard: it goes to the focus, else the active window, not to the
  // window under the pointer. The point stays in screen coordinates.
  HWND target = plat::ui::detail::FocusOf(keyboard);
  if (!target) target = plat::ui::detail::ActiveOf(keyboard);
  if (!target || !IsWindowEnabled(target)) return;
  plat::ui::detail::PostInput(
      MSG{target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(MouseKeys(*snapshot)), delta), MAKELPARAM(pt.x, pt.y),
          Now(), pt},
      snapshot, 0);
}

}  // namespace plat::ui::input

namespace plat::ui::detail {

// Drops references to a window, so that no leave is posted to it and a new window given the same
// handle value cannot complete its double-click.
void ForgetWindow(HWND hwnd) {
  InputState& st = State();
  std::lock_guard<std::mutex> lock(st.m);
  if (st.tracked == hwnd) st.tracked = nullptr;
  if (st.last.hwnd == hwnd) st.last = LastClick{};
}

}  // namespace plat::ui::detail

SHORT GetKeyState(int vk) {
  BYTE k = plat::ui::detail::ThreadKeyState()[static_cast<std::size_t>(vk & 0xFF)];
  // A held key sets the sign bit, so the result is negative: held and toggled is 0x8001.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
  InputState& st = State();
  std::lock_guard<std::mutex> lock(st.m);
  // Reports the held bit alone; the toggle bit is left out here, unlike in GetKeyState.
  return static_cast<SHORT>((st.keys[static_cast<std::size_t>(vk & 0xFF)] & 0x80) ? 0x8000 : 0);
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  // Uses the calling thread's state as of its last retrieved message, so this must run before the
  // next message is retrieved, or the modifiers may be those of another key.
  wchar_t ch = CharOf(static_cast<UINT>(msg->wParam), plat::ui::detail::ThreadKeyState());
  if (!ch) return FALSE;
  // The copy keeps the key message's window, lParam, time and point; just the message and wParam
  // change.
  MSG c = *msg;
  c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  c.wParam = static_cast<WPARAM>(ch);
  plat::ui::detail::PostNext(c);
  return TRUE;
}

UINT MapVirtualKeyW(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC: {
      const ScanEntry* e = FindScan(SideOf(code));
      return e ? e->scan : 0;
    }
    case MAPVK_VSC_TO_VK:
      for (const ScanEntry& e : kScanCodes)
        if (e.scan == code && !e.extended) return GenericOf(e.vk) == VK_SHIFT ? e.vk : GenericOf(e.vk);
      return 0;
    case MAPVK_VK_TO_CHAR: {
      KeyState none{};
      wchar_t ch = CharOf(code, none);
      // With no modifiers CharOf gives lower-case letters, which are raised here: 'A' maps to 'A',
      // VK_OEM_1 to ';'.
      return ch >= L'a' && ch <= L'z' ? static_cast<UINT>(ch - L'a' + L'A') : static_cast<UINT>(ch);
    }
    default:
      return 0;
  }
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || !(track->dwFlags & TME_LEAVE)) return FALSE;
  InputState& st = State();
  if (track->dwFlags & TME_CANCEL) {
    std::lock_guard<std::mutex> lock(st.m);
    // Cancelling for a window that is not the tracked one changes nothing but still succeeds.
    if (st.tracked == track->hwndTrack) st.tracked = nullptr;
    return TRUE;
  }
  if (!IsWindow(track->hwndTrack)) return FALSE;
  POINT pt{};
  // Takes the state lock itself, so it has to come before the lock below.
  GetCursorPos(&pt);
  LRESULT hit = HTNOWHERE;
  HWND under = plat::ui::detail::HitWindow(pt, &hit);
  if (under != track->hwndTrack || hit != HTCLIENT) {
    // Already outside: the leave comes at once.
    PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(st.m);
  st.tracked = track->hwndTrack;
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = nullptr;
  {
    InputState& st = State();
    std::lock_guard<std::mutex> lock(st.m);
    old = std::exchange(st.shown, cursor);
  }
  // The backend is called after the lock is released, and not at all when the shape stays the
  // same.
  if (old != cursor)
    plat::ui::Backend().SetCursorShape(cursor);
  return old;
}

HCURSOR GetCursor() {
  InputState& st = State();
  std::lock_guard<std::mutex> lock(st.m);
  return st.shown;
}

// Answers with the last point that input or SetCursorPos reported; the backend is not asked.
BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  InputState& st = State();
  std::lock_guard<std::mutex> lock(st.m);
  *pt = st.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  plat::ui::Backend().WarpPointer(POINT{x, y});
  // Feeds the jump through as an ordinary move, which updates the stored position and produces the
  // leave, cursor and move messages.
  plat::ui::input::MouseMove(POINT{x, y});
  return TRUE;
}

UINT GetDoubleClickTime() { return 500; }

namespace {
// Atomic, so beeps from several threads are counted without the input lock.
std::atomic<std::size_t> g_beeps{0};
}  // namespace

BOOL MessageBeep(UINT) {
  g_beeps.fetch_add(1);
  return TRUE;
}

std::size_t plat::ui::input::BeepCount() { return g_beeps.load(); }
