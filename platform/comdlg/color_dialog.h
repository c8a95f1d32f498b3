// The colour dialog's window: ChooseColorW validates and then runs it.
#pragma once

#include "platform/comdlg/commdlg.h"

namespace plat::comdlg::detail {
// 1 for OK (rgbResult set), 0 for cancel, -1 when the dialog could not be made.
int RunColorDialog(CHOOSECOLORW& cc);
// The dialog shown at the screen point without a loop of its own (a picture of it, a window to inspect);
// cc must outlive it. Null when it could not be made.
HWND ShowColorDialog(CHOOSECOLORW& cc, POINT at);
// The 48 basic colours, row by row, 8 a row.
const COLORREF* BasicColors();
}  // namespace plat::comdlg::detail
