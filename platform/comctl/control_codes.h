// Codes more than one control class answers or sends: what a control tells a dialog it wants, and the owner-draw
// focus bits.
#pragma once

#include "platform/base/types.h"

inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;  // an edit: the dialog selects all of it on Tab
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
