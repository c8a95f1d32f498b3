// The caret: one per thread, owned by a window, a solid block drawn inverted
// onto its pixels while it is shown and the window has the focus. It blinks
// on a timer of the layer (WM_SYSTIMER, 0x0118, on plat::Clock()), and is
// lifted off while its window paints. Names and numbers are Win32's.
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

inline constexpr UINT WM_SYSTIMER = 0x0118;

// Replaces the thread's caret with a hidden one of width x height (0: the
// border metrics) in hwnd, at (0, 0). bitmap: null for black, (HBITMAP)1 for
// grey; any other is taken as black. FALSE for a window of another thread.
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
// Client coordinates of the caret's window; the blink restarts shown.
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* pt);
// Show and hide count: the caret shows once every HideCaret has its
// ShowCaret. hwnd null: the caret's own window; another window fails.
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT ms);

namespace plat::ui::test {
// Whether the caret is drawn on its window's pixels now (the blink's on phase).
bool CaretDrawn();
}  // namespace plat::ui::test
