// Keyboard and mouse: focus, activation and capture, the key state, and the
// translator that a backend feeds with raw input (the headless test API now,
// a display backend later). The translator runs on the thread that owns the
// windows; it routes each event to its window and queues the resulting
// messages there, with the key state that GetKeyState answers once the
// message is retrieved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/window.h"

// Virtual keys.
inline constexpr UINT VK_LBUTTON = 0x01;
inline constexpr UINT VK_RBUTTON = 0x02;
inline constexpr UINT VK_MBUTTON = 0x04;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F10 = 0x79;
inline constexpr UINT VK_F12 = 0x7B;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
inline constexpr UINT VK_OEM_1 = 0xBA;
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_COMMA = 0xBC;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2 = 0xBF;
inline constexpr UINT VK_OEM_3 = 0xC0;
inline constexpr UINT VK_OEM_4 = 0xDB;
inline constexpr UINT VK_OEM_5 = 0xDC;
inline constexpr UINT VK_OEM_6 = 0xDD;
inline constexpr UINT VK_OEM_7 = 0xDE;

// Mouse message wParam flags.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;

// WM_ACTIVATE's states and WM_MOUSEACTIVATE's answers.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

using SHORT = std::int16_t;

// Packing of mouse coordinates: signed 16-bit halves.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<std::int32_t>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi))));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return static_cast<WPARAM>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(l))); }
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) { return static_cast<std::int16_t>(HIWORD(w)); }

// Focus: WM_KILLFOCUS (wParam: the new focus) reaches the old window, then
// WM_SETFOCUS (wParam: the old focus) the new one; the new window's top-level
// is activated first. Returns the previous focus of the calling thread.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Activation of a top-level window: WH_CBT's HCBT_ACTIVATE may refuse, then
// WM_NCACTIVATE and WM_ACTIVATE(WA_INACTIVE) to the old window, WM_ACTIVATEAPP
// when the application gains or loses activation, WM_NCACTIVATE and
// WM_ACTIVATE to the new one (DefWindowProc focuses it).
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// Mouse capture: WM_CAPTURECHANGED (lParam: the new capture) is sent to the
// window losing it before these return.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// The key state as of the last message the calling thread retrieved: the
// high bit for a key held down, the low bit for a toggled one.
SHORT GetKeyState(int vk);
// The live state of the keyboard and buttons.
SHORT GetAsyncKeyState(int vk);
// Makes WM_CHAR (WM_SYSCHAR while Alt is held) from a WM_KEYDOWN
// (WM_SYSKEYDOWN) with the key state of that message; the character is
// queued to be retrieved next. Returns whether a character was made.
BOOL TranslateMessage(const MSG* msg);
UINT MapVirtualKeyW(UINT code, UINT mapType);
inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;
inline constexpr UINT MAPVK_VK_TO_CHAR = 2;

// WM_MOUSELEAVE is posted once when the pointer leaves the window.
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// The cursor is layer state; a backend shows it.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetCursorPos(POINT* pt);
BOOL SetCursorPos(int x, int y);

// No sound: the layer counts the beeps (plat::ui::input::BeepCount) so tests see them.
BOOL MessageBeep(UINT type);
UINT GetDoubleClickTime();

namespace plat::ui::input {

// MessageBeep calls of the process so far.
std::size_t BeepCount();

enum class Button { Left, Right, Middle };

// Raw input, at screen points. vk may be a side's key (VK_LCONTROL,
// VK_RMENU ...) or the generic one (the left side); extended keys (the
// arrows, the navigation block, the right Ctrl and Alt) set lParam bit 24.
void KeyEvent(UINT vk, bool down);
// The same with the key's own set-1 scan code (lParam bits 16-23) and
// extended bit (24), as a keyboard reports them: the keypad's Enter is
// VK_RETURN, extended, and its digits without Num Lock are the navigation
// keys, not extended.
void KeyEvent(UINT vk, bool down, UINT scan, bool extended);
void MouseMove(POINT screen);
void MouseButton(Button button, bool down, POINT screen);
// delta as WM_MOUSEWHEEL carries it: WHEEL_DELTA per notch, positive away from the user.
void MouseWheel(int delta, POINT screen);
// Text an input method committed: WM_CHAR to the focus.
void CharEvent(wchar_t ch);

}  // namespace plat::ui::input
