/*
 * Compiles both dialog variants here once, as the header's extern declarations require.
 */
#include "common/ui/controls/layout_dialog.h"

template class CVrnLayoutDialog<CVrnCloseDialog>;
template class CVrnLayoutDialog<CVrnOkCancelDialog>;
