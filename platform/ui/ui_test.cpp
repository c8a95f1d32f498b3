/*
 * Turns test gestures into input events and reads back what the windows made of them. Each event
 * is followed by a pump, so the messages it queued are dispatched before the next event is made.
 * Larger gestures are built from smaller ones: Type goes through Key, Key through KeyDown and
 * KeyUp, and clicks, drags and wheel turns start with MoveMouse. For the results, a MessageSpy
 * collects received messages while it is registered, and Pixel samples the top-level's backing
 * surface.
 */
#include "platform/ui/ui_test.h"

#include <cstdio>

#include "platform/ui/hooks.h"
#include "platform/ui/internal.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"

namespace plat::ui::test {

namespace {

// Keys of a US keyboard that type a character: the key and whether Shift is held.
struct Stroke {
  UINT vk = 0;
  bool shift = false;
};

// Finds the key for a character; a result with vk 0 means no key types it, which Type takes as its
// cue to send the character directly.
Stroke StrokeOf(wchar_t ch) {
  // Letter keys are numbered by their capital letters: 'c' is 2 past 'a' and gives 'C' without
  // Shift, while 'C' gives the same key with Shift.
  if (ch >= L'a' && ch <= L'z') return {static_cast<UINT>(ch - L'a' + 'A'), false};
  if (ch >= L'A' && ch <= L'Z') return {static_cast<UINT>(ch), true};
  if (ch >= L'0' && ch <= L'9') return {static_cast<UINT>(ch), false};
  // The position in the string is the digit whose key types the symbol: '#' is at index 3, so it
  // is Shift and '3'.
  static const wchar_t shiftedDigits[] = L")!@#$%^&*(";
  for (int d = 0; d < 10; ++d)
    if (shiftedDigits[d] == ch) return {static_cast<UINT>('0' + d), true};
  struct Pair {
    UINT vk;
    wchar_t plain;
    wchar_t shifted;
  };
  // A 0 in the last column means the key has no shifted character here. Both line-break characters
  // map to VK_RETURN, so typing "\r\n" presses Return twice.
  static const Pair pairs[] = {{VK_SPACE, L' ', 0},        {VK_OEM_1, L';', L':'},      {VK_OEM_PLUS, L'=', L'+'},
                               {VK_OEM_COMMA, L',', L'<'}, {VK_OEM_MINUS, L'-', L'_'},  {VK_OEM_PERIOD, L'.', L'>'},
                               {VK_OEM_2, L'/', L'?'},     {VK_OEM_3, L'`', L'~'},      {VK_OEM_4, L'[', L'{'},
                               {VK_OEM_5, L'\\', L'|'},    {VK_OEM_6, L']', L'}'},      {VK_OEM_7, L'\'', L'"'},
                               {VK_TAB, L'\t', 0},         {VK_RETURN, L'\r', 0},       {VK_RETURN, L'\n', 0},
                               {VK_BACK, L'\b', 0},        {VK_ESCAPE, 0x1B, 0}};
  for (const Pair& p : pairs) {
    if (p.plain == ch) return {p.vk, false};
    // Without the test for 0, a null character would match the first row and come out as Shift and
    // Space.
    if (p.shifted && p.shifted == ch) return {p.vk, true};
  }
  return {};
}

}  // namespace

void Pump() { PumpMessages(); }

void KeyDown(UINT vk) {
  input::KeyEvent(vk, true);
  Pump();
}

void KeyUp(UINT vk) {
  input::KeyEvent(vk, false);
  Pump();
}

void Key(UINT vk, std::initializer_list<UINT> modifiers) {
  for (UINT m : modifiers) KeyDown(m);
  KeyDown(vk);
  KeyUp(vk);
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) KeyUp(*it);
}

void Type(const std::wstring& text) {
  for (wchar_t ch : text) {
    Stroke s = StrokeOf(ch);
    if (!s.vk) {  // no key types it: as an input method would
      input::CharEvent(ch);
      Pump();
      continue;
    }
    if (s.shift)
      Key(s.vk, {VK_SHIFT});
    else
      Key(s.vk);
  }
}

void MoveMouse(POINT screen) {
  input::MouseMove(screen);
  Pump();
}

// The press is pumped before the release is made, so a window procedure must return from the press
// before the release can arrive.
void Click(POINT screen, input::Button button) {
  MoveMouse(screen);
  input::MouseButton(button, true, screen);
  Pump();
  input::MouseButton(button, false, screen);
  Pump();
}

// No double-click message is made here; this only supplies two press and release pairs, and the
// window layer decides what the second press becomes.
void DoubleClick(POINT screen) {
  Click(screen);
  Click(screen);
}

void Drag(POINT from, POINT to, int steps) {
  MoveMouse(from);
  input::MouseButton(input::Button::Left, true, from);
  Pump();
  // With 0 or fewer steps the loop would not run, and the release would come without a move to the
  // end point.
  steps = std::max(steps, 1);
  // Multiplying before dividing keeps the rounding from adding up: from 0 to 10 in 4 steps gives
  // 2, 5, 7, 10. The last step lands exactly on the end point.
  for (int i = 1; i <= steps; ++i)
    MoveMouse(POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  input::MouseButton(input::Button::Left, false, to);
  Pump();
}

void Wheel(POINT screen, int clicks) {
  MoveMouse(screen);
  // All clicks go out as one event with the summed delta, and the sign is kept: with a WHEEL_DELTA
  // of 120, -2 clicks send -240.
  input::MouseWheel(clicks * WHEEL_DELTA, screen);
  Pump();
}

// The layer is given this object's address, so the destructor must withdraw it. It sets null and
// does not bring back an earlier spy.
MessageSpy::MessageSpy() { detail::SetSpy(this); }
MessageSpy::~MessageSpy() { detail::SetSpy(nullptr); }

std::vector<Received> MessageSpy::Of(HWND hwnd) const {
  std::vector<Received> r;
  for (const Received& m : m_all)
    if (m.hwnd == hwnd) r.push_back(m);
  return r;
}

// Keeps the order of receipt, not the order of the list; an empty list matches nothing.
std::vector<Received> MessageSpy::Of(HWND hwnd, std::initializer_list<UINT> messages) const {
  std::vector<Received> r;
  for (const Received& m : m_all)
    if (m.hwnd == hwnd && std::find(messages.begin(), messages.end(), m.message) != messages.end()) r.push_back(m);
  return r;
}

std::vector<std::string> MessageSpy::Names(HWND hwnd) const {
  std::vector<std::string> names;
  for (const Received& m : m_all)
    if (m.hwnd == hwnd) names.push_back(MessageName(m.message));
  return names;
}

std::string MessageName(UINT message) {
  struct Name {
    UINT id;
    const char* name;
  };
// The text is made from the constant's own spelling, so a number and its name can't drift apart.
#define Q7_MESSAGE(m) {m, #m}
  static const Name names[] = {
      Q7_MESSAGE(WM_NULL),          Q7_MESSAGE(WM_CREATE),          Q7_MESSAGE(WM_DESTROY),
      Q7_MESSAGE(WM_MOVE),          Q7_MESSAGE(WM_SIZE),            Q7_MESSAGE(WM_ACTIVATE),
      Q7_MESSAGE(WM_SETFOCUS),      Q7_MESSAGE(WM_KILLFOCUS),       Q7_MESSAGE(WM_ENABLE),
      Q7_MESSAGE(WM_SETTEXT),       Q7_MESSAGE(WM_GETTEXT),         Q7_MESSAGE(WM_GETTEXTLENGTH),
      Q7_MESSAGE(WM_CLOSE),         Q7_MESSAGE(WM_QUIT),            Q7_MESSAGE(WM_SHOWWINDOW),
      Q7_MESSAGE(WM_SETTINGCHANGE), Q7_MESSAGE(WM_ACTIVATEAPP),     Q7_MESSAGE(WM_CANCELMODE),
      Q7_MESSAGE(WM_SETCURSOR),     Q7_MESSAGE(WM_MOUSEACTIVATE),   Q7_MESSAGE(WM_GETMINMAXINFO),
      Q7_MESSAGE(WM_WINDOWPOSCHANGING), Q7_MESSAGE(WM_WINDOWPOSCHANGED), Q7_MESSAGE(WM_HELP),
      Q7_MESSAGE(WM_CONTEXTMENU),   Q7_MESSAGE(WM_STYLECHANGING),   Q7_MESSAGE(WM_STYLECHANGED),
      Q7_MESSAGE(WM_GETICON),       Q7_MESSAGE(WM_SETICON),         Q7_MESSAGE(WM_NCCREATE),
      Q7_MESSAGE(WM_NCDESTROY),     Q7_MESSAGE(WM_NCCALCSIZE),      Q7_MESSAGE(WM_NCHITTEST),
      Q7_MESSAGE(WM_NCACTIVATE),    Q7_MESSAGE(WM_NCMOUSEMOVE),     Q7_MESSAGE(WM_NCLBUTTONDOWN),
      Q7_MESSAGE(WM_NCLBUTTONUP),   Q7_MESSAGE(WM_NCLBUTTONDBLCLK), Q7_MESSAGE(WM_NCRBUTTONDOWN),
      Q7_MESSAGE(WM_NCRBUTTONUP),   Q7_MESSAGE(WM_NCRBUTTONDBLCLK), Q7_MESSAGE(WM_NCMBUTTONDOWN),
      Q7_MESSAGE(WM_NCMBUTTONUP),   Q7_MESSAGE(WM_NCMBUTTONDBLCLK), Q7_MESSAGE(WM_KEYDOWN),
      Q7_MESSAGE(WM_KEYUP),         Q7_MESSAGE(WM_CHAR),            Q7_MESSAGE(WM_SYSKEYDOWN),
      Q7_MESSAGE(WM_SYSKEYUP),      Q7_MESSAGE(WM_SYSCHAR),         Q7_MESSAGE(WM_SYSCOMMAND),
      Q7_MESSAGE(WM_TIMER),         Q7_MESSAGE(WM_MOUSEMOVE),       Q7_MESSAGE(WM_LBUTTONDOWN),
      Q7_MESSAGE(WM_LBUTTONUP),     Q7_MESSAGE(WM_LBUTTONDBLCLK),   Q7_MESSAGE(WM_RBUTTONDOWN),
      Q7_MESSAGE(WM_RBUTTONUP),     Q7_MESSAGE(WM_RBUTTONDBLCLK),   Q7_MESSAGE(WM_MBUTTONDOWN),
      Q7_MESSAGE(WM_MBUTTONUP),     Q7_MESSAGE(WM_MBUTTONDBLCLK),   Q7_MESSAGE(WM_MOUSEWHEEL),
      Q7_MESSAGE(WM_PARENTNOTIFY),  Q7_MESSAGE(WM_CAPTURECHANGED),  Q7_MESSAGE(WM_MOUSELEAVE),
      Q7_MESSAGE(WM_SETREDRAW),     Q7_MESSAGE(WM_PAINT),           Q7_MESSAGE(WM_ERASEBKGND),
      Q7_MESSAGE(WM_NCPAINT),       Q7_MESSAGE(WM_PRINT),           Q7_MESSAGE(WM_PRINTCLIENT),
      Q7_MESSAGE(WM_CTLCOLOREDIT),  Q7_MESSAGE(WM_CTLCOLORSTATIC),  Q7_MESSAGE(WM_CTLCOLORBTN),
      Q7_MESSAGE(WM_COMMAND),       Q7_MESSAGE(WM_INITMENU),        Q7_MESSAGE(WM_INITMENUPOPUP),
      Q7_MESSAGE(WM_MENUSELECT),    Q7_MESSAGE(WM_MENUCHAR),        Q7_MESSAGE(WM_ENTERIDLE),
      Q7_MESSAGE(WM_ENTERMENULOOP), Q7_MESSAGE(WM_EXITMENULOOP),    Q7_MESSAGE(WM_MEASUREITEM),
      Q7_MESSAGE(WM_DRAWITEM),
  };
#undef Q7_MESSAGE
  for (const Name& n : names)
    if (n.id == message) return n.name;
  // A message without a row is shown by number, so WM_USER becomes "0x0400". Four digits is the
  // minimum; even eight fit the buffer.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", message);
  return buf;
}

// The surface begins at the top-level's window corner, frame included, so the point goes through
// screen coordinates: with the top-level at (100, 100), a client point at screen (112, 135) is
// read at surface pixel (12, 35).
COLORREF Pixel(HWND hwnd, POINT client) {
  HWND top = GetAncestor(hwnd, GA_ROOT);
  cairo_surface_t* s = top ? BackingSurface(top) : nullptr;
  RECT tr{}, c{};
  if (!s || !GetWindowRect(top, &tr) || !GetClientRect(hwnd, &c)) return CLR_INVALID;
  // Right and bottom are exclusive: in a client area 50 wide, x may be 0 to 49.
  if (client.x < 0 || client.y < 0 || client.x >= c.right || client.y >= c.bottom) return CLR_INVALID;
  POINT p = client;
  ClientToScreen(hwnd, &p);
  // Widened before subtracting, so extreme coordinates can't overflow.
  const long long x = static_cast<long long>(p.x) - tr.left, y = static_cast<long long>(p.y) - tr.top;
  // A second check is needed because a child may reach beyond its top-level, where a valid client
  // point has no pixel.
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
    return CLR_INVALID;
  // Cairo requires a flush before the pixel memory is read directly, so that pending drawing is in
  // it.
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
  return RGB(static_cast<BYTE>(word >> 16), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word));
}

}  // namespace plat::ui::test
