/*
 * Turns what GDK and X report about keys, buttons and wheel movement into the Windows-style values
 * the window layer uses. A key event is looked up twice, independently: its key values go through
 * range arithmetic and a table to a virtual key, and its hardware key code goes to a scan code.
 * Input without a counterpart yields zero, an empty ScanCode or nullopt. Only smooth scrolling
 * keeps state between calls, so one WheelSteps has to see the successive deltas of a scroll.
 */
#include "platform/gtk/keys.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>


namespace plat::gtk {
namespace {

struct KeyvalEntry {
  unsigned keyval;
  UINT vk;
};

// Key values that name a key whatever the layout gives elsewhere.
constexpr KeyvalEntry kKeyvals[] = {
    {GDK_KEY_BackSpace, VK_BACK},        {GDK_KEY_Tab, VK_TAB},
    {GDK_KEY_ISO_Left_Tab, VK_TAB},      {GDK_KEY_Return, VK_RETURN},
    {GDK_KEY_KP_Enter, VK_RETURN},       {GDK_KEY_Escape, VK_ESCAPE},
    {GDK_KEY_space, VK_SPACE},           {GDK_KEY_KP_Space, VK_SPACE},
    {GDK_KEY_Pause, VK_PAUSE},           {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Page_Up, VK_PRIOR},         {GDK_KEY_KP_Page_Up, VK_PRIOR},
    {GDK_KEY_Page_Down, VK_NEXT},        {GDK_KEY_KP_Page_Down, VK_NEXT},
    {GDK_KEY_End, VK_END},               {GDK_KEY_KP_End, VK_END},
    {GDK_KEY_Home, VK_HOME},             {GDK_KEY_KP_Home, VK_HOME},
    {GDK_KEY_Left, VK_LEFT},             {GDK_KEY_KP_Left, VK_LEFT},
    {GDK_KEY_Up, VK_UP},                 {GDK_KEY_KP_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},           {GDK_KEY_KP_Right, VK_RIGHT},
    {GDK_KEY_Down, VK_DOWN},             {GDK_KEY_KP_Down, VK_DOWN},
    {GDK_KEY_Insert, VK_INSERT},         {GDK_KEY_KP_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},         {GDK_KEY_KP_Delete, VK_DELETE},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY},  {GDK_KEY_KP_Add, VK_ADD},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT},  {GDK_KEY_KP_Decimal, VK_DECIMAL},
    {GDK_KEY_KP_Divide, VK_DIVIDE},      {GDK_KEY_Num_Lock, VK_NUMLOCK},
    {GDK_KEY_Scroll_Lock, VK_SCROLL},    {GDK_KEY_Shift_L, VK_LSHIFT},
    {GDK_KEY_Shift_R, VK_RSHIFT},        {GDK_KEY_Control_L, VK_LCONTROL},
    {GDK_KEY_Control_R, VK_RCONTROL},    {GDK_KEY_Alt_L, VK_LMENU},
    {GDK_KEY_Meta_L, VK_LMENU},          {GDK_KEY_Alt_R, VK_RMENU},
    {GDK_KEY_ISO_Level3_Shift, VK_RMENU}, {GDK_KEY_Super_L, VK_LWIN},
    {GDK_KEY_Super_R, VK_RWIN},          {GDK_KEY_Menu, VK_APPS},
    {GDK_KEY_semicolon, VK_OEM_1},       {GDK_KEY_equal, VK_OEM_PLUS},
    {GDK_KEY_comma, VK_OEM_COMMA},       {GDK_KEY_minus, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD},     {GDK_KEY_slash, VK_OEM_2},
    {GDK_KEY_grave, VK_OEM_3},           {GDK_KEY_bracketleft, VK_OEM_4},
    {GDK_KEY_backslash, VK_OEM_5},       {GDK_KEY_bracketright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7},
};

// Relies on GDK numbering the keypad's navigation, operator and digit values within one block,
// KP_Space to KP_9.
bool IsKeypad(unsigned keyval) { return keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9; }

// Letter and digit virtual keys equal the ASCII capitals and digits, so 'n' and 'N' both give
// 0x4E. 0 means no match, which VirtualKeyOf tests as false.
UINT LetterOrDigit(unsigned keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  return 0;
}

UINT FromTable(unsigned keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return VK_F1 + (keyval - GDK_KEY_F1);
  // KP_7 gives VK_NUMPAD0 + 7; with Num Lock off the same key sends KP_Home, which the table turns
  // into VK_HOME.
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return VK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
  for (const KeyvalEntry& e : kKeyvals)
    if (e.keyval == keyval) return e.vk;
  return 0;
}

// Kernel input codes past F12 that a PC keyboard has, with their set-1 codes (all extended).
struct ExtendedEntry {
  unsigned input;
  // Without the E0 prefix, which ScanCodeOf reports as extended = true.
  UINT scan;
};
constexpr ExtendedEntry kExtended[] = {
    {96, 0x1C},   // keypad Enter
    {97, 0x1D},   // right Ctrl
    {98, 0x35},   // keypad slash
    {99, 0x37},   // Print Screen
    {100, 0x38},  // right Alt
    {102, 0x47},  // Home
    {103, 0x48},  // Up
    {104, 0x49},  // Page Up
    {105, 0x4B},  // Left
    {106, 0x4D},  // Right
    {107, 0x4F},  // End
    {108, 0x50},  // Down
    {109, 0x51},  // Page Down
    {110, 0x52},  // Insert
    {111, 0x53},  // Delete
    {125, 0x5B},  // left Windows key
    {126, 0x5C},  // right Windows key
    {127, 0x5D},  // Menu
};
constexpr unsigned kPause = 119;  // its set-1 sequence starts E1 1D 45; the layer reports 0x45
constexpr unsigned kLastPlain = 88;  // F12
constexpr unsigned kX11Offset = 8;

}  // namespace

UINT VirtualKeyOf(unsigned keyval, unsigned firstGroupKeyval) {
  // Must come first: the keypad 7 key's unshifted value is KP_Home, so asking the first group
  // would turn a typed 7 into VK_HOME.
  if (IsKeypad(keyval)) return FromTable(keyval);
  if (UINT vk = LetterOrDigit(firstGroupKeyval)) return vk;
  // The table holds unshifted punctuation only. Shift+; on a US layout arrives as a colon, which
  // it lacks, but the first group still says semicolon.
  if (UINT vk = FromTable(firstGroupKeyval)) return vk;
  // Reached when the first group names nothing known, such as a Cyrillic letter; the event's own
  // value then decides.
  if (UINT vk = LetterOrDigit(keyval)) return vk;
  return FromTable(keyval);
}

ScanCode ScanCodeOf(unsigned hardwareKeycode) {
  // The subtraction is unsigned and would wrap around for codes below 8.
  if (hardwareKeycode < kX11Offset) return {};
  unsigned input = hardwareKeycode - kX11Offset;
  // Key code 38 is input 30, returned unchanged as 0x1E. Inputs 84 and 85 are excluded here and
  // have no table entry, so they end as the empty ScanCode.
  if (input >= 1 && input <= kLastPlain && input != 84 && input != 85) return {input, false};
  if (input == kPause) return {0x45, false};
  // The flag separates keys that share a code: Up (input 103) gives 0x48 extended, keypad 8 (input
  // 72) plain 0x48.
  for (const ExtendedEntry& e : kExtended)
    if (e.input == input) return {e.scan, true};
  return {};
}

std::optional<plat::ui::input::Button> LayerButtonOf(unsigned displayButton) {
  using plat::ui::input::Button;
  switch (displayButton) {
    case 1:
      return Button::Left;
    case 2:
      return Button::Middle;
    case 3:
      return Button::Right;
    default:
      return std::nullopt;
  }
}

int WheelSteps::Notch(bool up) { return up ? WHEEL_DELTA : -WHEEL_DELTA; }

// m_pending is in wheel units with the sign already flipped. With WHEEL_DELTA at 120, a delta of
// 0.5 leaves -60 and returns 0; a further 0.75 makes -150, returns -120 and keeps -30.
int WheelSteps::Smooth(double deltaY) {
  m_pending -= deltaY * WHEEL_DELTA;
  // Truncating towards zero treats both directions alike; rounding down would send a full step at
  // the first slight movement towards the user.
  const double whole = std::trunc(m_pending / WHEEL_DELTA) * WHEEL_DELTA;
  m_pending -= whole;
  return static_cast<int>(whole);
}

}  // namespace plat::gtk
