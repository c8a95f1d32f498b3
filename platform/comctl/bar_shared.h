// What the bars' classes share inside the library: the font they draw with
// and the watch on a tool window's mouse messages that tool tips with
// TTF_SUBCLASS put on it.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/ui/control_messages.h"

namespace plat::comctl::detail {

// The status font of the layer's metrics, made once for the process.
HFONT StatusFont();

// Relays the tool window's mouse messages to the tool tip (TTM_RELAYEVENT)
// until Unwatch; several tool tips may watch one window, in any order.
void Watch(HWND tool, HWND tip);
void Unwatch(HWND tool, HWND tip);

// Registers a bar's global class: one pointer of window extra bytes for its
// state, the arrow cursor, brush a system colour index (-1: none).
bool RegisterBarClass(const wchar_t* name, WNDPROC proc, UINT style, int brush);

// Sends a WM_NOTIFY with hdr to the window; 0 when it is no window.
LRESULT Notify(HWND to, NMHDR* hdr);

}  // namespace plat::comctl::detail
