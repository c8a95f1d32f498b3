// The message box: a "#32770" dialog of our own with the style's icon, the
// text wrapped at words and a row of buttons (MB_OK to MB_RETRYCANCEL, the
// default by MB_DEFBUTTON1-3). Escape and the close box answer only where a
// Cancel button is, or IDOK for MB_OK. The owner's top-level is disabled while
// the box is up, which runs a loop of its own; WH_CBT hears HCBT_CREATEWND and
// HCBT_ACTIVATE before it shows. Called from another thread than the owner's,
// the box runs on the owner's thread and the caller waits.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/dialog.h"  // MB_* and ID*

// The pressed button's id; 0 when the box could not be made, or when WM_QUIT
// ended it (the quit is posted again).
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

namespace plat::comctl {
// Control ids of the box's parts (the buttons have their answers' ids).
inline constexpr int kMessageBoxIconId = 20;
inline constexpr int kMessageBoxTextId = 0xFFFF;
}  // namespace plat::comctl
