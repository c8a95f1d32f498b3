// q7-ui-harness colour-dialog [--screenshot FILE.png]: the colour dialog fully open, started at 0x336699, with
// three custom colours filled in.
#include <algorithm>
#include <iterator>

#include "platform/comdlg/color_dialog.h"
#include "platform/comdlg/commdlg.h"
#include "tests/ui_harness/gallery.h"

namespace {

COLORREF g_custom[16];
CHOOSECOLORW g_cc{};

int RunColourDialog(int argc, char** argv) {
  return q7test::harness::ShowGallery(argc, argv, []() -> std::vector<HWND> {
    std::fill(std::begin(g_custom), std::end(g_custom), RGB(255, 255, 255));
    g_custom[0] = RGB(200, 30, 30);
    g_custom[1] = RGB(30, 160, 60);
    g_custom[2] = RGB(40, 90, 220);
    g_cc.lStructSize = sizeof g_cc;
    g_cc.rgbResult = 0x336699;
    g_cc.lpCustColors = g_custom;
    g_cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    HWND dialog = plat::comdlg::detail::ShowColorDialog(g_cc, POINT{10, 10});
    if (!dialog) return {};
    return {dialog};
  });
}

}  // namespace

Q7_HARNESS_GALLERY("colour-dialog", "colour-dialog [--screenshot FILE.png]", RunColourDialog);
