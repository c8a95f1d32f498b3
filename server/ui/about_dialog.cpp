#include "server/ui/about_dialog.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/ui/controls/hyperlink.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/base/unicode.h"
#include "server/app/main_frame.h"

namespace q7::ui {
namespace {

// A preference's text; empty when it cannot be read.
std::wstring StringPref(const char* key) {
  IAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  IVrnString* value = nullptr;
  // Each step may fail, and all failures look the same to the caller as an empty preference.
  if (!prefs || !prefs->TryGetString(key, &value) || !value) return {};
  // The text is copied out first, since value must not be used after Destroy.
  std::wstring text = value->GetText();
  value->Destroy();
  return text;
}

std::wstring FileBesideProgram(const wchar_t* name) {
  std::wstring folder = GetModuleFolder();
  // An unknown folder gives an empty path instead of a bare file name, which could be taken as
  // relative to the current directory.
  if (folder.empty()) return {};
  CanonicalizePath(folder);
  return AppendPath(folder, name);
}

}  // namespace

namespace detail {
void SetFileDialogProperties(CVrnLayoutDialog<CVrnCloseDialog>& dialog, const char* name, int caption) {
  dialog.SetName(name);
  dialog.TextResource().SetTextId(caption);
  dialog.SetResizable(true);
  dialog.SetPreferredWidth(800);
  dialog.SetPreferredHeight(600);
}
}  // namespace detail

std::wstring GetEulaFilePath() { return FileBesideProgram(L"eula.rtf"); }
std::wstring GetCreditsFilePath() { return FileBesideProgram(L"credits.htm"); }

// ---- About ------------------------------------------------------------------

CAboutDialog::CAboutDialog(IMainFrame& frame, AboutFiles files)
    : CVrnLayoutDialog<CVrnCloseDialog>(L"Q7_ABOUT_DLG.UI"), m_frame(frame), m_files(std::move(files)) {
  TextResource().SetTextId(kCaption);
  // Runs in the constructor, so the button getters return real buttons even before the dialog is
  // shown.
  BuildControls();
}

CAboutDialog::~CAboutDialog() = default;

void CAboutDialog::BuildControls() {
  CVrnPanel* white = nullptr;
  CVrnStatic* logo = nullptr;
  GetControl("WhitePNL", white);
  GetControl("LogoLBL", logo);
  // The base dialog gives its root panel a margin; the white panel reaches the dialog's edges instead.
  GetRootPanel().SetBorder(0);
  GetRootPanel().SetCellSpacing(0);
  if (CVrnWindowlessPanel* bar = GetBottomArea()) bar->SetBorder(8);
  if (white) white->SetBackColor(GetSysColor(COLOR_WINDOW));
  if (logo) logo->SetIntProperty(11, kLogoBitmap);
  CVrnHyperLink* link = nullptr;
  // The maker's site comes from the preferences; without one the link opens nothing.
  if (GetControl("LinkHL", link)) link->SetStringProperty(50, plat::WideToUtf8String(StringPref("Voren.QM.VorenURL")));

  using Handler = vrn::CEventHandlerImplT<CAboutDialog, CWin32Args>;
  m_eula = new CVrnButton();
  m_eula->TextResource().SetTextId(kEulaText);
  m_eula->ClickEvent = new Handler(this, &CAboutDialog::OnEula);
  GetLeftArea()->AddChild(m_eula);
  m_credits = new CVrnButton();
  m_credits->TextResource().SetTextId(kCreditsText);
  // Puts this button in a column of its own beside the licence button, which keeps the default
  // column.
  m_credits->SetLayoutColumn(1);
  m_credits->ClickEvent = new Handler(this, &CAboutDialog::OnCredits);
  GetLeftArea()->AddChild(m_credits);
}

bool CAboutDialog::OnInitDialog() {
  CVrnLayoutDialog<CVrnCloseDialog>::OnInitDialog();
  std::wstring installed;
  // A failed query may have left something in the string, so it is emptied before use.
  if (!m_frame.GetInstallerVersion(installed)) installed.clear();
  const std::wstring release = StringPref("Voren.QM.InstallerReleaseType");
  // Installed "4.2" with release type "Beta" shows as "4.2 Beta"; without a release type it stays
  // "4.2", with no trailing space.
  const std::wstring version = release.empty() ? installed : fmt::format(L"{} {}", installed, release);
  const ModuleVersionInfo& block = m_frame.GetVersionInfo();
  CVrnStatic* text = nullptr;
  // The one pointer is reused for several controls, so each use depends on its own GetControl
  // succeeding; otherwise a text could land in the control found before.
  if (GetControl("Version", text)) text->SetText(fmt::format(L"{}  {}", block.GetInternalName(), version));
  if (GetControl("VersionEXE", text)) {
    text->SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    text->SetText(block.GetFileVersion());
  }
  if (GetControl("Copyright", text)) text->SetText(block.GetLegalCopyright());
  if (CVrnButton* close = GetCloseButton()) close->SetFocus();
  return true;
}

void CAboutDialog::OnEula(CWin32Args*) {
  // The dialog takes its path by value, so m_files keeps its copy for the next click. It can live
  // on the stack because DoModal returns only once it has closed.
  CEULADialog dialog(m_files.eula);
  dialog.DoModal(this);
}

void CAboutDialog::OnCredits(CWin32Args*) {
  CCreditsDialog dialog(m_files.credits);
  dialog.DoModal(this);
}

}  // namespace q7::ui
