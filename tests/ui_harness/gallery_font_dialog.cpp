// q7-ui-harness font-dialog [--screenshot FILE.png]: the font dialog run modally over a main window, started
// on Liberation Serif, 12 points, bold. With --screenshot the picture is taken once the dialog is up and
// painted, and the dialog is closed with Escape; else it stays with the user. Prints the top-levels'
// rectangles and, at the end, "result N" and the chosen font.
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/app/conversion.h"
#include "platform/comctl/commctrl.h"
#include "platform/comdlg/font_dialog.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/modal_gallery.h"

namespace {

int RunFontDialog(int argc, char** argv) {
  q7test::harness::ModalShot& shot = q7test::harness::CurrentModalShot();
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc)
      shot.screenshot = argv[++i];
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  HWND owner = q7test::harness::MakeModalOwner(L"HarnessFontDialogOwner");
  if (!owner) return 1;
  LOGFONTW initial{};
  initial.lfHeight = -16;
  initial.lfWeight = FW_BOLD;
  std::wcsncpy(initial.lfFaceName, L"Liberation Serif", LF_FACESIZE - 1);
  CFontDialog dialog(&initial, CF_SCREENFONTS | CF_FORCEFONTEXIST);
  const INT_PTR result = dialog.DoModal(owner);
  std::printf("result %ld font %s %d %ld %d\n", static_cast<long>(result), WideToUtf8(dialog.GetFaceName()).c_str(),
              dialog.GetSize() / 10, static_cast<long>(dialog.GetWeight()), dialog.IsItalic() ? 1 : 0);
  DestroyWindow(owner);
  return shot.ExitCode();
}

}  // namespace

Q7_HARNESS_GALLERY("font-dialog", "font-dialog [--screenshot FILE.png]", RunFontDialog);
