// Window rectangles and the virtual screen. Headless, the virtual screen is
// the one the layer is told (SetVirtualScreen), 1920x1080 at 0,0 until then;
// a display backend tells it the bounds of its monitors.
#pragma once

#include "platform/base/logfont.h"
#include "platform/base/types.h"

// GetSystemMetrics indices of the virtual screen (all monitors).
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;

// The metric; 0 for an index the layer does not know.
int GetSystemMetrics(int index);

// The window's rectangle in screen coordinates (a child's position is kept
// relative to its parent). FALSE with ERROR_INVALID_WINDOW_HANDLE for a
// handle that is no window.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// Places the window: x and y in its parent's coordinates (screen coordinates
// for a top-level window). Negative sizes count as 0.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

namespace plat::ui {

// Bounds of the virtual screen; any thread.
void SetVirtualScreen(const RECT& bounds);
RECT VirtualScreen();

// The font of message boxes in the layer's fixed metrics at 96 DPI: 9 point
// (12 pixels) "Segoe UI", normal weight, the default character set.
LOGFONTW MessageBoxFont();

}  // namespace plat::ui
