// What the window manager's parts share inside the library.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/ui/window.h"

namespace plat::ui::test {
class MessageSpy;
}

namespace plat::ui::detail {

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

// Activation of a top-level window (or none) with WH_CBT's say.
HWND Activate(HWND hwnd, bool byMouse);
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
