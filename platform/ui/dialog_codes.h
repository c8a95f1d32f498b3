// The numbers of the control protocol that the dialog manager speaks with the
// controls (the control classes themselves, above this library, give them
// their public names).
#pragma once

#include "platform/base/types.h"

namespace plat::ui::dialog_codes {

inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr LRESULT kDlgcWantArrows = 0x0001;
inline constexpr LRESULT kDlgcWantTab = 0x0002;
inline constexpr LRESULT kDlgcWantAllKeys = 0x0004;
inline constexpr LRESULT kDlgcHasSetSel = 0x0008;
inline constexpr LRESULT kDlgcDefPushButton = 0x0010;
inline constexpr LRESULT kDlgcUndefPushButton = 0x0020;
inline constexpr LRESULT kDlgcRadioButton = 0x0040;
inline constexpr LRESULT kDlgcWantChars = 0x0080;
inline constexpr LRESULT kDlgcStatic = 0x0100;
inline constexpr LRESULT kDlgcButton = 0x2000;
inline constexpr UINT kEmSetSel = 0x00B1;
inline constexpr UINT kBmClick = 0x00F5;
inline constexpr UINT kBmSetStyle = 0x00F4;
inline constexpr DWORD kBsPushButton = 0x0;
inline constexpr DWORD kBsDefPushButton = 0x1;
inline constexpr DWORD kBsGroupBox = 0x7;
inline constexpr DWORD kBsTypeMask = 0xF;
inline constexpr UINT kWmUpdateUiState = 0x0128;
inline constexpr WORD kUisClear = 2;
inline constexpr WORD kUisfHideFocus = 0x1;
inline constexpr WORD kUisfHideAccel = 0x2;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

}  // namespace plat::ui::dialog_codes
