// What the controls share inside the library: their text, the parent's
// colours, the keyboard cues they follow, and the clipboard's text.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

namespace plat::comctl::detail {

std::wstring WindowText(HWND hwnd);

// Presets the DC to the system's text and face colours, asks the parent with message (a WM_CTLCOLOR one) and
// answers its brush, the face brush when it gives none.
HBRUSH ParentBrush(HWND hwnd, HDC dc, UINT message);

// Applies a WM_UPDATEUISTATE's wParam to the hidden cue flags (UISF_HIDEFOCUS, UISF_HIDEACCEL); true on a change.
bool UpdateCues(WORD& hidden, WPARAM wParam);

// The clipboard's CF_UNICODETEXT, put (replacing what it held; false when it cannot be opened) and read
// (empty when it holds none) with owner as the clipboard's window.
bool PutClipboardText(HWND owner, const std::wstring& text);
std::wstring ClipboardText(HWND owner);

void Inflate(RECT& r, int dx, int dy);
void Offset(RECT& r, int dx, int dy);

}  // namespace plat::comctl::detail
