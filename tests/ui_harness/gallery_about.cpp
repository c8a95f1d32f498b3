// q7-ui-harness about [--credits|--eula] [--screenshot FILE.png]: q7's about box run modally over a main
// window, its version texts from q7's own file and the harness's preferences; --credits and --eula press
// the box's button once it shows, so the credits page or the licence agreement (the files q7 ships) opens
// over it. With --screenshot the picture is taken once the top dialog is up and painted, and both dialogs
// close; else they stay with the user. Prints the top-levels' rectangles and, at the end, "result N".
#include <cstdio>
#include <memory>
#include <string>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/prefs_mgr.h"
#include "common/ui/core/register_controls.h"
#include "platform/base/unicode.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/rich_edit.h"
#include "server/app/app_services.h"
#include "server/app/main_frame.h"
#include "server/ui/about_dialog.h"
#include "server/ui/resources.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/modal_gallery.h"

namespace {

enum class Open { None, Credits, Eula };

// The about box that presses one of its buttons once it shows; with a picture asked for, it closes itself
// once the dialog over it has closed.
class GalleryAbout : public q7::ui::CAboutDialog {
 public:
  GalleryAbout(q7::IMainFrame& frame, q7::ui::AboutFiles files, Open open, bool shot)
      : CAboutDialog(frame, std::move(files)), m_open(open), m_shot(shot) {}
  void OnShow() override {
    CAboutDialog::OnShow();
    if (m_open == Open::None) return;
    PostAsync([this] {
      if (m_open == Open::Credits)
        OnCredits(nullptr);
      else
        OnEula(nullptr);
      if (m_shot) EndModal(IDOK);
    });
  }

 private:
  Open m_open;
  bool m_shot;
};

int RunAbout(int argc, char** argv) {
  Open open = Open::None;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc)
      q7test::harness::CurrentModalShot().screenshot = argv[++i];
    else if (arg == "--credits" && open == Open::None)
      open = Open::Credits;
    else if (arg == "--eula" && open == Open::None)
      open = Open::Eula;
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  plat::comctl::LoadRichEditLibrary();
  RegisterFrameworkControls();
  if (!InitAppServices()) {
    std::fprintf(stderr, "q7-ui-harness: the application services did not start\n");
    return 1;
  }
  q7::ui::AddServerUiResources();
  CreateAsyncExecuteWindow();
  int result = 0;
  {
    IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
    prefs->SetString("Voren.QM.InstallerVersion", L"1.1.2");
    prefs->SetString("Voren.QM.InstallerReleaseType", L"Beta");
    q7::CWindowlessMainFrame::Options options;
    options.versionFile = plat::Utf8ToWideString(Q7_PROGRAM_FILE);  // q7's own version block
    q7::CWindowlessMainFrame frame(options);
    q7::ui::AboutFiles files;  // the files q7 ships, as the build put them beside it
    const std::wstring beside = plat::Utf8ToWideString(Q7_PROGRAM_FILE);
    const std::wstring folder = beside.substr(0, beside.rfind(L'/') + 1);
    files.eula = folder + L"eula.rtf";
    files.credits = folder + L"credits.htm";
    HWND owner = q7test::harness::MakeModalOwner(L"HarnessAboutOwner");
    if (!owner) return 1;
    GetAppContext()->SetMainWnd(owner);
    q7test::harness::CurrentModalShot().settle = open == Open::None ? 3 : 8;
    GalleryAbout about(frame, files, open, !q7test::harness::CurrentModalShot().screenshot.empty());
    result = about.DoModalHwnd(owner);
    std::printf("result %d\n", result);
    GetAppContext()->SetMainWnd(nullptr);
    DestroyWindow(owner);
  }
  DestroyAsyncExecuteWindow();
  ShutdownAppServices();
  return q7test::harness::CurrentModalShot().ExitCode();
}

}  // namespace

Q7_HARNESS_GALLERY("about", "about [--credits|--eula] [--screenshot FILE.png]", RunAbout);
