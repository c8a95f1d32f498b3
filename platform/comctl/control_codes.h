// Codes more than one control class answers or sends: what a control tells a dialog it wants, and the owner-draw
// focus bits.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/dialog_codes.h"

// The numbers are the dialog manager's (platform/ui/dialog_codes.h); these are their public names.
inline constexpr UINT WM_GETDLGCODE = plat::ui::dialog_codes::WM_GETDLGCODE;
// What a control asks of the dialog's keyboard handling.
inline constexpr LRESULT DLGC_WANTARROWS = plat::ui::dialog_codes::kDlgcWantArrows;
inline constexpr LRESULT DLGC_WANTTAB = plat::ui::dialog_codes::kDlgcWantTab;
inline constexpr LRESULT DLGC_WANTALLKEYS = plat::ui::dialog_codes::kDlgcWantAllKeys;
inline constexpr LRESULT DLGC_HASSETSEL = plat::ui::dialog_codes::kDlgcHasSetSel;  // an edit: selected on Tab
inline constexpr LRESULT DLGC_WANTCHARS = plat::ui::dialog_codes::kDlgcWantChars;
inline constexpr LRESULT DLGC_STATIC = plat::ui::dialog_codes::kDlgcStatic;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
