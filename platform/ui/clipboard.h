// The clipboard as a store inside the process: blocks of global memory by
// format, taken over by the clipboard when set and freed when it is emptied
// or the format is set again. The two text formats stand in for each other:
// asking for one that only the other was set as converts it (CF_TEXT in the
// ANSI code page, CF_UNICODETEXT in the program's wide characters), up to
// its first NUL or the end of the block. A display backend bridges the store
// to the desktop's clipboard.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/global_memory.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// One thread at a time has the clipboard open; FALSE while another has.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();  // FALSE when the calling thread has not opened it
// Frees every block; the window that opened the clipboard owns it now.
BOOL EmptyClipboard();
// The clipboard takes the block (a GlobalAlloc handle) and gives it back;
// null, the block still the caller's, when the clipboard is not open here or
// the handle is no block.
HGLOBAL SetClipboardData(UINT format, HGLOBAL block);
// The clipboard's block (the caller must not free it); null when the
// clipboard is not open here or holds nothing of the format.
HGLOBAL GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
