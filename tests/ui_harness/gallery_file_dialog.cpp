// q7-ui-harness file-dialog [--screenshot FILE.png] [open|save|folder]: the save dialog (or the open dialog,
// or the folder browser) run modally over a main window, on a fixture folder of configurations that it makes
// in a private /media (fixture_root.h; HOME and XDG_DESKTOP_DIR inside it; removed at the end). With --screenshot the
// picture is taken once the dialog is up and painted, and the dialog is closed with Escape; else it stays
// with the user. Prints each dialog as it activates ("shown CAPTION", a message box with ": TEXT", then
// "name edit l t r b" for the file name), the owner's and the dialog's rectangles with the picture ("top-level
// window ...", "dialog window ..."), and at the end "result N" and "path PATH".
// q7-ui-harness odd-names [...]: the same, the open dialog by default, with configurations whose names are
// no UTF-8 beside the others (listed readably); a chosen one is opened by its own bytes ("opened yes").
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ui/core/folder_dialog.h"
#include "platform/base/unicode.h"
#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/message_box.h"
#include "platform/comdlg/file_dialog.h"
#include "platform/ui/hooks.h"
#include "tests/ui_harness/fixture_root.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/modal_gallery.h"

namespace fs = std::filesystem;

namespace {

HHOOK g_hook = nullptr;

// Tells each dialog as it activates, so that a driver knows where it is.
LRESULT OnCbt(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    HWND dialog = reinterpret_cast<HWND>(wParam);
    wchar_t caption[256] = {}, text[1024] = {};
    GetWindowTextW(dialog, caption, 256);
    if (HWND body = GetDlgItem(dialog, plat::comctl::kMessageBoxTextId)) GetWindowTextW(body, text, 1024);
    std::printf(text[0] != L'\0' ? "shown %ls: %ls\n" : "shown %ls%ls\n", caption, text);
    if (HWND name = GetDlgItem(dialog, plat::comdlg::kFileNameId)) {
      RECT r{};
      GetWindowRect(name, &r);
      std::printf("name edit %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                  static_cast<long>(r.right), static_cast<long>(r.bottom));
    }
    std::fflush(stdout);
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

// The fixture: a home with a desktop and a folder of configurations (with odd, names that are no UTF-8
// beside them, and a folder of such a name).
fs::path MakeFixture(fs::path* setups, bool odd) {
  const fs::path base = q7test::harness::MakeFixtureRoot("q7files"), home = base / "home";
  if (base.empty()) return {};
  *setups = home / "Setups";
  std::error_code ignored;
  for (const char* d : {"Desktop", "Setups/Archive", "Setups/Season 2026"}) fs::create_directories(home / d, ignored);
  for (const char* f : {"Monza.q7cfg", "Spa.Q7CFG", "Round 2.q7cfg", "Round 10.q7cfg", "notes.txt"})
    std::ofstream(*setups / f) << "x";
  if (odd) {
    for (const char* f : {"\xff\xfe.q7cfg", "caf\xe9.q7cfg", "Caf\xc3\xa9 du Lac.q7cfg"}) std::ofstream(*setups / f) << f;
    fs::create_directories(*setups / "\xff-folder", ignored);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DESKTOP_DIR", (home / "Desktop").c_str(), 1);
  return base;
}

int RunDialog(int argc, char** argv, bool odd) {
  q7test::harness::ModalShot& shot = q7test::harness::CurrentModalShot();
  shot.dialogWords = "dialog window";
  std::string kind = odd ? "open" : "save";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc)
      shot.screenshot = argv[++i];
    else if (arg == "open" || arg == "save" || arg == "folder")
      kind = arg;
    else
      return q7test::harness::Usage();
  }
  std::printf("backend %s\n", q7test::harness::ChooseBackend());
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
  fs::path setups;
  const fs::path base = MakeFixture(&setups, odd);

  HWND owner = q7test::harness::MakeModalOwner(L"HarnessFileDialogOwner");
  if (!owner) return 1;
  g_hook = SetWindowsHookExW(WH_CBT, &OnCbt, nullptr, 0);

  int result = 0;
  std::wstring chosen;
  if (kind == "folder") {
    CVrnFolderDialog dialog(BIF_STATUSTEXT | BIF_VALIDATE);
    dialog.SetTitle(L"Choose the folder the downloads are stored in.");
    dialog.SetInitialFolder((setups / "Season 2026").wstring());
    result = dialog.Browse(owner);
    chosen = dialog.GetPath();
  } else {
    std::wstring file(4096, L'\0');
    const std::wstring initial = L"Monza";
    file.replace(0, initial.size(), initial);
    const std::wstring folder = plat::NativePathToWide(setups.string());
    OPENFILENAMEW info{};
    info.lStructSize = sizeof info;
    info.hwndOwner = owner;
    info.lpstrFilter = L"Configurations (*.q7cfg)\0*.q7cfg\0All files (*.*)\0*.*\0";
    info.nFilterIndex = 1;
    info.lpstrFile = file.data();
    info.nMaxFile = static_cast<DWORD>(file.size());
    info.lpstrInitialDir = folder.c_str();
    info.lpstrDefExt = L"q7cfg";
    info.lpstrTitle = kind == "save" ? L"Save the Configuration" : L"Open a Configuration";
    info.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING |
                 (kind == "save" ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    result = kind == "save" ? GetSaveFileNameW(&info) : GetOpenFileNameW(&info);
    chosen = file.c_str();
  }
  if (odd && result == 1) {  // what was chosen is what opens: its own bytes
    std::ifstream in(plat::WideToNativePath(chosen), std::ios::binary);
    std::printf("opened %s\n", in.is_open() ? "yes" : "no");
  }
  UnhookWindowsHookEx(g_hook);
  std::printf("result %d\n", result);
  if (result == 1) std::printf("path %ls\n", plat::PathForDisplay(chosen).c_str());
  std::fflush(stdout);
  DestroyWindow(owner);
  std::error_code ignored;
  if (!base.empty()) fs::remove_all(base, ignored);
  return shot.ExitCode();
}

}  // namespace

int RunFileDialogGallery(int argc, char** argv) { return RunDialog(argc, argv, false); }
int RunOddNamesGallery(int argc, char** argv) { return RunDialog(argc, argv, true); }

Q7_HARNESS_GALLERY("file-dialog", "file-dialog [--screenshot FILE.png] [open|save|folder]", RunFileDialogGallery);
// The open dialog over configurations whose names are no UTF-8: shown readably, the chosen one opened.
Q7_HARNESS_GALLERY("odd-names", "odd-names [--screenshot FILE.png] [open|save|folder]", RunOddNamesGallery);
