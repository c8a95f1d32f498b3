/*
 * Builds q7's top-level window, with the configuration view in layout row 0 and the log in row 1,
 * around the controller kept by the windowless frame it derives from. The constructor builds the
 * panels, and Create then makes the window and connects the log. OnNew and OpenConfig leave the
 * work to the base class and call ShowConfiguration, which fits the view, the log's weight and the
 * caption to whether a controller exists. Edit and selection requests take another path: they are
 * posted, and look up the controller when they run.
 */
#include "server/ui/startup_frame.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/string_res.h"
#include "common/app/vrn_string.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/window_logger.h"
#include "common/ui/core/action.h"
#include "platform/base/unicode.h"
#include "platform/ui/menu.h"
#include "q7_version.h"
#include "server/app/server_controller.h"

namespace q7::ui {
namespace {

ILogMgr* LogMgr() {
  IAppContext* app = GetAppContext();
  return app ? app->GetLogMgr() : nullptr;
}

std::wstring ReleaseType() {
  IAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  IVrnString* value = nullptr;
  // Any missing link, from the application context to the value, gives an empty release type,
  // which MakeCaption leaves out.
  if (!prefs || !prefs->TryGetString("Voren.QM.InstallerReleaseType", &value) || !value) return {};
  std::wstring text = value->GetText();
  // The string is the caller's to destroy, so its text is copied out first.
  value->Destroy();
  return text;
}

}  // namespace

// The top-level: a panel whose close box ends q7, with the frame's actions (Refresh on F5).
class CStartupFrame::CFramePanel final : public CVrnPanel {
 public:
  // The action handler gets the panel while the panel is still being built; it just stores the
  // pointer and asks for the window later.
  explicit CFramePanel(CStartupFrame* frame) : m_frame(frame), m_actions(this) { SetActionHandler(&m_actions); }

  BEGIN_MSG_MAP(CFramePanel)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    CHAIN_MSG_MAP(CVrnPanelBase)
  END_MSG_MAP()

  void GetTypeName(std::string& name) override { name = "CStartupFrame"; }
  CActionList* GetActions() { return m_actions.GetActions(); }

 private:
  class CActions final : public CActionHandler {
   public:
    explicit CActions(CFramePanel* panel) : m_panel(panel) {}
    HWND GetHwnd() override { return m_panel->GetHwnd(); }

   private:
    CFramePanel* m_panel;
  };

  // Answering 0 here keeps WM_CLOSE from its default, which destroys the window. The frame hides
  // it instead, and its destructor deletes the panel.
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
    m_frame->OnCloseWindow();
    return 0;
  }

  CStartupFrame* m_frame;
  CActions m_actions;
};

CStartupFrame::CStartupFrame(Options options, Poster poster)
    : CWindowlessMainFrame(options, std::move(poster)),
      m_port(options.controlPort),
      m_alive(std::make_shared<CStartupFrame*>(this)) {
  m_top = new CFramePanel(this);
  m_top->SetStyle(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  m_top->SetBorder(0);
  m_top->SetCellSpacing(0);
  m_top->SetLayoutHidden(false);  // the hidden configuration view leaves its room to the log
  CVrnAction* refresh = NewAction(m_top->GetActions(), kRefreshCommand, -1, false);
  refresh->SetText(L"Refresh");
  refresh->SetAccelKey(VK_F1 + 4);  // F5
  refresh->SetAccelModifiers(FVIRTKEY);
  refresh->SetEnabled(true);
  // Capturing the frame's raw pointer works because the frame's destructor deletes the panel that
  // holds this action.
  refresh->SetHandler([this](CVrnAction*) { Refresh(); });

  m_config = new CConfigWindow(this);
  m_config->SetAlignX(kAlignFill);
  m_config->SetAlignY(kAlignFill);
  m_config->SetWeightX(1);
  m_config->SetWeightY(1);
  m_config->SetLayoutRow(0);
  m_config->SetVisible(false);  // until a configuration is open
  // The page asks for no room of its own here: it takes what the log leaves.
  if (CVrnHTML* view = m_config->GetView()) {
    view->SetPreferredWidth(320);
    view->SetPreferredHeight(200);
  }
  m_top->AddChild(m_config);

  m_log = CWindowLogger::CreateInstance();
  if (m_log) {
    m_log->SetAlignX(kAlignFill);
    m_log->SetAlignY(kAlignFill);
    m_log->SetWeightX(1);
    m_log->SetWeightY(1);
    m_log->SetPreferredHeight(160);
    m_log->SetLayoutRow(1);
    m_log->AddRef();  // the frame's own, for the log manager's removal after the window is gone
    m_top->AddChild(m_log);
  }
  RefreshTitle();
}

CStartupFrame::~CStartupFrame() {
  // First of all, so that posted work still in the queue finds its weak pointer expired and leaves
  // the half-destroyed frame alone.
  m_alive.reset();
  // m_logAdded is set once the log manager has taken the logger, so a frame whose Create failed
  // removes nothing.
  if (m_log && m_logAdded) {
    if (ILogMgr* log = LogMgr()) log->RemoveLogger(m_log);
  }
  // The controller goes before the windows it may still report to.
  CloseController();
  if (m_top) m_top->Delete();  // the windows, the configuration window and the log's panel reference
  m_top = nullptr;
  m_config = nullptr;
  // The frame's own reference, given up last; it kept the logger alive while the panel was
  // deleted.
  if (m_log) m_log->Release();
  m_log = nullptr;
}

bool CStartupFrame::Create() {
  if (!m_top->Create(nullptr)) return false;
  ::SetWindowPos(m_top->GetHwnd(), nullptr, 0, 0, 960, 720, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The flag keeps a second Create from adding the logger twice.
  if (m_log && !m_logAdded) {
    if (ILogMgr* log = LogMgr()) {
      log->AddLogger(m_log);
      m_logAdded = true;
    }
  }
  RefreshTitle();
  ShowConfiguration();
  return true;
}

HWND CStartupFrame::GetHwnd() const { return m_top ? m_top->GetHwnd() : nullptr; }

std::wstring CStartupFrame::MakeCaption() {
  const std::wstring release = ReleaseType();
  // A program without a version block (a test's) shows the version it was built as.
  std::wstring file = GetVersionInfo().GetFileVersion();
  if (file.empty()) file = Q7_FILE_VERSION;
  const std::wstring version = release.empty() ? file : fmt::format(L"{} {}", file, release);
  std::wstring title = LoadStringResource(12211);
  if (title.empty()) title = L"Voren Q7 Server (x64) ({0})";
  // The 3 is the length of "{0}". A title text without the placeholder is used as it stands.
  if (const std::size_t at = title.find(L"{0}"); at != std::wstring::npos) title.replace(at, 3, version);
  CConfig* controller = GetController();
  if (controller && !controller->GetPath().empty())
    return GetFileName(controller->GetPath(), false) + L" - " + title;
  return title;
}

void CStartupFrame::RefreshTitle() {
  if (m_top) m_top->SetText(MakeCaption());
}

void CStartupFrame::Refresh() {
  if (m_config && GetController()) m_config->Refresh();
}

void CStartupFrame::ShowConfiguration() {
  const bool open = GetController() != nullptr;
  if (m_config) m_config->SetVisible(open);
  // Beside the page the log keeps its height and the page takes the rest; alone it fills the window.
  if (m_log) m_log->SetWeightY(open ? 0 : 1);
  // Before Create there is no window to lay out; Create calls ShowConfiguration itself once there
  // is one.
  if (m_top && m_top->GetHwnd()) m_top->Relayout();
  RefreshTitle();
  if (open) Refresh();
}

BOOL CStartupFrame::PreTranslateMessage(MSG* msg) {
  // Accelerators fire on key presses, so other messages go straight on to dispatch. TRUE tells the
  // loop that the key has been used up.
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  return RouteAccelerator(msg, GetHwnd()) ? TRUE : FALSE;
}

BOOL CStartupFrame::OnIdle() {
  // The queue is emptied before anything runs: work that calls RunWhenIdle then adds to a fresh
  // list, not to the one being walked, and waits for the next idle moment.
  std::vector<std::function<void()>> work = std::exchange(m_idleWork, {});
  for (auto& fn : work) fn();
  return FALSE;
}

bool CStartupFrame::IsVisible() {
  HWND hwnd = GetHwnd();
  return hwnd && ::IsWindowVisible(hwnd);
}

void CStartupFrame::Show(bool show) {
  if (HWND hwnd = GetHwnd()) ::ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
}

void CStartupFrame::Close() {
  // Hidden at once; q7 ends after the caller's answer has gone out.
  Show(false);
  CWindowlessMainFrame::Close();
}

void CStartupFrame::OnCloseWindow() {
  if (ILogMgr* log = LogMgr()) log->Log(kLogInfo, std::wstring(L"The window was closed; stopping"));
  Show(false);
  ::PostQuitMessage(0);
}

bool CStartupFrame::OnNew() {
  const bool done = CWindowlessMainFrame::OnNew();
  // Done whatever the base class answered, because the view follows the controller that exists
  // now, not the result.
  ShowConfiguration();
  return done;
}

bool CStartupFrame::OpenConfig(const std::wstring& path) {
  const bool loaded = CWindowlessMainFrame::OpenConfig(path);
  ShowConfiguration();
  return loaded;
}

void CStartupFrame::PostToController(std::function<void(CConfig&)> work) {
  // The closure holds a weak pointer, so queued work neither keeps the frame's marker alive nor
  // touches a frame that has gone.
  std::weak_ptr<CStartupFrame*> alive = m_alive;
  // After the page's call has returned; a configuration closed meanwhile takes nothing.
  PostAsync([alive, work = std::move(work)] {
    const auto frame = alive.lock();
    if (!frame) return;
    if (CConfig* controller = (*frame)->GetController()) work(*controller);
  });
}

void CStartupFrame::ShowAddItemDlg() {
  PostToController([](CConfig& config) { config.AddItem(); });
}

void CStartupFrame::ShowEditDlg(const std::wstring& itemId) {
  // The id is converted and stored in the closure at once, since the caller's string may be gone
  // when the work runs.
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.EditItem(id); });
}

void CStartupFrame::ShowEditInputDlg(const std::wstring& itemId) {
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.EditItemInput(id); });
}

void CStartupFrame::ShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) {
  PostToController([item = plat::WideToUtf8String(itemId), output = plat::WideToUtf8String(outputId)](
                       CConfig& config) { config.EditItemOutput(item, output); });
}

void CStartupFrame::SelectItem(const std::wstring& itemId) {
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.SelectItem(id); });
}

}  // namespace q7::ui
