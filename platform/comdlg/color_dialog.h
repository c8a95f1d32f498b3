// The colour dialog's window: ChooseColorW validates and then runs it.
#pragma once

#include "platform/comdlg/commdlg.h"

namespace plat::comdlg::detail {
// 1 for OK (rgbResult set), 0 for cancel, -1 when the dialog could not be made.
int RunColorDialog(CHOOSECOLORW& cc);
// The 48 basic colours, row by row, 8 a row.
const COLORREF* BasicColors();
}  // namespace plat::comdlg::detail
