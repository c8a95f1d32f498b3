// The framework message box with its texts from the string table.
#pragma once

#include "platform/base/types.h"

// Loads the text and caption by number and shows them with VrnMessageBox;
// gives the identifier of the button that closed the box.
int CVrnMsgBox_Show(HWND owner, UINT textId, UINT captionId, UINT style, int reserved = 0);
