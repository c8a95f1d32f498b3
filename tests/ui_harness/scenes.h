// Scenes of the window layer that tests and the UI harness show the same way
// in both backends.
#pragma once

#include <vector>

#include "platform/ui/window.h"

namespace q7test {

// The two-windows picture: a back top-level at (10, 10) with a bordered, a
// client-edge and a plain child, and a front top-level at (180, 120) over it
// with a static-edge child, each painting its fill and its text. Returns the
// top-levels, back first; DestroyWindow on them takes the children too.
std::vector<HWND> ShowTwoWindows();

// Registers a window class of the procedure with the arrow cursor, unless one of that name is there.
void RegisterSceneClass(const wchar_t* name, WNDPROC proc);

}  // namespace q7test
