// Codes more than one control class answers or sends: what a control tells a dialog it wants, and the owner-draw
// focus bits.
#pragma once

#include "platform/base/types.h"

inline constexpr UINT WM_GETDLGCODE = 0x0087;
// What a control asks of the dialog's keyboard handling.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;  // an edit: the dialog selects all of it on Tab
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
