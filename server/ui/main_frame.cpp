/*
 * Runs the main window: it builds the bars and dock panels, passes commands from the menu, tool
 * bar and configuration page to the controller, and switches the client area between start page
 * and configuration page. The constructor makes what needs no window; OnFrameReady fills the bars,
 * restores the placement and opens the start file. Work that must not run inside its caller is
 * queued for idle time, posted, or held until the controller is no longer busy. CloseFrame takes
 * the parts down in a fixed order, and the destructor calls it when the window still exists.
 */
#include "server/ui/main_frame.h"

#include <link.h>
#include <strings.h>

#include <algorithm>
#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/string_res.h"
#include "common/app/system_utils.h"
#include "common/app/vrn_string.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/menu.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/bars/tool_bar.h"
#include "common/ui/controls/window_logger.h"
#include "common/ui/core/theme.h"
#include "common/ui/docking/dock_theme.h"
#include "common/ui/rich/image_composite.h"
#include "common/ui/rich/vrn_image.h"
#include "platform/base/clock.h"
#include "platform/base/unicode.h"
#include "platform/gdi/module.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "q7_version.h"
#include "server/app/application_object.h"
#include "server/app/server_controller.h"
#include "server/core/context.h"
#include "server/ui/about_dialog.h"
#include "server/ui/cluster_manager_ctrl.h"
#include "server/ui/item_details_view.h"
#include "server/ui/main_html.h"

namespace q7::ui {
namespace {

// SaveWindowPlacement writes these four keys. RestoreWindowPlacement reads the rectangle and the
// two points but not the show command, as it restores the window hidden.
constexpr const char* kWindowPos = "Voren.QM.Layout.MainFrameWindowPos";
constexpr const char* kShowCmd = "Voren.QM.Layout.MainFrameShowCmd";
constexpr const char* kMinPoint = "Voren.QM.Layout.MainFrameMinPoint";
constexpr const char* kMaxPoint = "Voren.QM.Layout.MainFrameMaxPoint";

// Null without an application context, so callers check the result before they use it.
IPrefsMgr* Prefs() {
  IAppContext* app = GetAppContext();
  return app ? app->GetPrefsMgr() : nullptr;
}

ILogMgr* LogMgr() {
  IAppContext* app = GetAppContext();
  return app ? app->GetLogMgr() : nullptr;
}

void Log(std::int32_t level, const std::wstring& text) {
  if (ILogMgr* log = LogMgr()) log->Log(level, text);
}

// On failure out keeps what it held, so a caller can put its default there first. The text is
// copied into out before the string object is destroyed.
bool GetStringPref(const char* key, std::wstring& out) {
  IPrefsMgr* prefs = Prefs();
  IVrnString* value = nullptr;
  if (!prefs || !prefs->TryGetString(key, &value) || !value) return false;
  out = value->GetText();
  value->Destroy();
  return true;
}

// The screen reader's library is mapped into the process (a shared object of that name, without case).
bool LibraryLoaded(const char* name) {
  struct Find {
    const char* name;
    bool found = false;
  } find{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        if (!info->dlpi_name) return 0;
        // Just the part after the last slash is compared, so "/opt/x/wblind.dll" matches
        // "WBLIND.DLL".
        const char* base = std::strrchr(info->dlpi_name, '/');
        base = base ? base + 1 : info->dlpi_name;
        if (strcasecmp(base, f->name) == 0) f->found = true;
        // A nonzero result ends dl_iterate_phdr's walk at the first match.
        return f->found ? 1 : 0;
      },
      &find);
  return find.found;
}

class CFunctionIdleJob final : public CIdleJob {
 public:
  explicit CFunctionIdleJob(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Execute() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

// A handler that calls a function: the logo's click and the recent list's change.
template <class Args>
class CFunctionHandler final : public vrn::CEventHandlerT<Args> {
 public:
  explicit CFunctionHandler(std::function<void(Args*)> fn) : m_fn(std::move(fn)) {}
  void Invoke(Args* args) override { m_fn(args); }
  vrn::CEventHandlerT<Args>* Clone() const override { return new CFunctionHandler(m_fn); }
  // Two std::function objects cannot be compared, so a handler equals just itself; a clone of it
  // counts as a different handler.
  bool Equals(const vrn::CEventHandlerT<Args>* other) const override { return other == this; }

 private:
  std::function<void(Args*)> m_fn;
};

}  // namespace

// ---- construction

CMainFrame::CMainFrame(const std::wstring& configPath, Options options, Poster poster)
    : CVrnAppDockFrame(),
      CWindowlessMainFrame(options, std::move(poster)),
      m_port(options.controlPort),
      m_lastDetailsRefresh(Now()),
      m_configPath(configPath),
      m_theme(options.theme ? options.theme : std::make_shared<std::atomic<EColorTheme>>(eColorThemeDark)),
      m_closeTrace(std::move(options.closeTrace)),
      m_alive(std::make_shared<CMainFrame*>(this)) {
  // Made before the panels and the theme: SetColorTheme below already needs the details view. The
  // frame deletes both objects in its destructor.
  m_detailsView = new q7::CItemDetailsView();
  m_config = new CConfigWindow(this);
  SetName("MainFrame");
  SetPreferredWidth(kPreferredWidth);
  SetPreferredHeight(kPreferredHeight);
  std::wstring url;
  if (IAppContext* app = GetAppContext()) {
    // A stored preference replaces the address in its slot; without one the context keeps the
    // address it has.
    if (GetStringPref("Voren.QM.SoftwareURL", url)) app->SetUrl(0, url);
    if (GetStringPref("Voren.QM.VorenURL", url)) app->SetUrl(1, url);
  }
  IPrefsMgr* prefs = Prefs();
  // Written through the shared atomic, so whoever passed the theme in sees the preference too. It
  // has to come before CreateMainHtml, which takes the dock colour from it.
  m_theme->store(ColorThemeFromPreference(prefs ? prefs->GetInt("Voren.QM.Preferences.ColorTheme", 0) : 0));
  m_detailsView->SetColorTheme(m_theme->load());
  // The actions come first because the panels, and later the menu and the tool bar, are wired to
  // them.
  CreateActions();
  CreateDetailsPanel();
  CreateMessagesPanel();
  CreateMainHtml();
  CreateDropTarget();
  RefreshTitle();
}

CMainFrame::~CMainFrame() {
  // Goes first: posted and deferred work holds a weak reference to this and from here on finds no
  // frame.
  m_alive.reset();
  if (m_hWnd) CloseFrame(false);
  // The panels let go of their client windows here, before the details view is deleted below.
  ReleaseDetailsPanel();
  ReleaseMessagesPanel();
  if (CVrnReBar* rebar = GetReBar()) {
    // The bands would otherwise keep pointers to the bars and the logo that are deleted further
    // down.
    for (const char* band : {"mainmenu", "mainlogo", "maintoolbar", "mainclustermanager"})
      if (IVrnReBarBand* b = rebar->GetBand(band)) b->SetChild(nullptr);
  }
  if (IAppContext* app = GetAppContext()) {
    // Cleared just when the context still names this frame's window, so another window registered
    // since stays.
    if (app->GetMainWnd() == m_hWnd) app->SetMainWnd(nullptr);
    app->SetCommandBar(nullptr);
    app->SetReBar(nullptr);
    app->SetStatusBar(nullptr);
  }
  // With the menu pointer null, a late UpdateRecentConfigsMenu does nothing. The list's handlers
  // are cleared because the one added in CreateMainMenu captures this frame.
  m_recentMenu = nullptr;
  GetRecentConfigs().Changed.Clear();
  // The client view is one of the pages deleted next, so it is detached first.
  SetClientView(nullptr);
  delete m_detailsView;
  delete m_config;
  delete m_startPage;
  delete m_commandBar;
  delete m_toolBar;
  delete m_clusterManager;
  delete m_logo;
  m_detailsView = nullptr;
  m_config = nullptr;
  m_startPage = nullptr;
  // The controller goes with the windowless frame, which reports to none of these any more.
  CloseController();
}

bool CMainFrame::CreateFrame() { return Create(nullptr) != nullptr; }

void CMainFrame::OnCreated() {
  CVrnAppDockFrame::OnCreated();
  OnFrameReady();
}

void CMainFrame::OnFrameReady() {
  IAppContext* app = GetAppContext();
  if (app) app->SetMainWnd(m_hWnd);
  const ModuleVersionInfo& version = GetVersionInfo();
  // The product name is padded to 20 columns: one of 8 letters is followed by 12 more blanks,
  // which keeps the next column in place.
  Log(kLogInfo, fmt::format(L"{} {:<20}    ({} v{})    {}", version.GetCompanyName(), version.GetProductName(),
                            version.GetInternalName(), version.GetFileVersion(), GetModulePath()));
  Log(kLogInfo, fmt::format(L"Meta Data Folder is '{}'", CContext::Instance().GetMetaDataFolder()));
  // These steps need the rebar and the status bar from CreateMainHtml and the actions from
  // CreateActions, both made in the constructor.
  CreateMainMenu();
  CreateLogo();
  CreateToolBar();
  CreateClusterManager();
  CreateStatsPanel();
  // Creating a panel may have failed in the constructor, so each pointer is checked. The content
  // goes in before ApplyState.
  if (m_messages) {
    m_messages->SetClientWindow(m_logger);
    m_messages->ApplyState();
  }
  if (m_details) {
    m_details->SetClientWindow(m_detailsView);
    m_details->ApplyState();
  }
  RestoreWindowPlacement();
  // Replaces the enabled flags of the action table with the real state: Save, for instance, starts
  // enabled there and is switched off here while no configuration is open.
  UpdateActionStates();
  CContext::Instance().ReloadMetaDataSearchPath();
  // From here on automation calls are served.
  StartupEvent().Set();
  m_startLoaded = OpenAtStartup(m_configPath);
  if (!GetController()) ShowStartPage();  // an open shows its configuration itself
  // The update check is never due until it is built; the logo keeps its click off.
}

// ---- actions

CVrnAction* CMainFrame::FindAction(int id) { return ActionList_Find(GetFrameActions().GetActions(), id); }

// Works in three rounds: the table makes the actions with keys and first states, bind gives
// handlers to the commands that work, and the last loop gives the remaining ones a line in the
// log. A new command needs a row in the table, since bind skips an id without an action.
void CMainFrame::CreateActions() {
  CActionList* list = GetFrameActions().GetActions();
  // The modifiers are accelerator flags: 1 marks a virtual key, 8 is Ctrl and 16 is Alt. So 'n'
  // with 8 is Ctrl+N, and 'e' with 24 (8 + 16) is Ctrl+Alt+E.
  struct Row {
    int id, image, key, modifiers;
    bool enabled;
    void (CMainFrame::*handler)(CVrnAction*);
  };
  using F = CMainFrame;
  // Keys as the accelerator table has them: a lower-case letter without the virtual-key bit becomes its key.
  const Row rows[] = {
      {kExit, -1, 0, 0, true, nullptr},
      {kShowMessages, -1, 'e', 24, true, &F::OnShowMessages},
      {kShowDetails, -1, 'd', 24, false, &F::OnShowDetails},
      {kSecurity, 1146, 0, 0, false, nullptr},
      {kFilters, 5002, 0, 0, false, nullptr},
      {kFaultTolerance, 5003, 0, 0, false, nullptr},
      {kNew, 1010, 'n', 8, true, nullptr},
      {kOpen, 1011, 'o', 8, true, nullptr},
      {kClose, 1013, 0, 0, false, nullptr},
      {kSave, 1012, 's', 8, true, nullptr},
      {kSaveAs, -1, 0, 0, true, nullptr},
      {kEdit, 5000, 0, 0, false, nullptr},
      {kRefresh, -1, 116, 1, true, nullptr},  // VK_F5
      {kHelpTopics, 1131, 112, 1, false, nullptr},  // VK_F1
      {kReleaseNotes, -1, 0, 0, true, nullptr},
      {kSendErrorReport, -1, 0, 0, false, nullptr},
      {kCheckForUpdates, -1, 0, 0, true, nullptr},
      {kAbout, -1, 0, 0, true, nullptr},
      {kOptions, -1, 0, 0, true, nullptr},
  };
  for (const Row& row : rows) {
    CVrnAction* action = NewAction(list, row.id, row.image, false);
    if (!action) continue;
    // A key of 0 means that the command has no accelerator.
    if (row.key) {
      action->SetAccelKey(row.key);
      action->SetAccelModifiers(row.modifiers);
    }
    action->SetEnabled(row.enabled);
    if (row.handler) {
      // Copied out of the row, because the handler outlives the table, which is local to this
      // method.
      auto member = row.handler;
      action->SetHandler([this, member](CVrnAction* a) { (this->*member)(a); });
    }
  }
  auto bind = [&](int id, std::function<void()> fn) {
    if (CVrnAction* action = FindAction(id)) action->SetHandler([fn = std::move(fn)](CVrnAction*) { fn(); });
  };
  // Posted, so the command's handler has returned before the close starts to take down the menu
  // and the actions.
  bind(kExit, [this] {
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  });
  // The controller is looked up at each call and not captured, since it changes with the open
  // configuration. Without a controller or its server the command does nothing.
  auto onController = [this](void (CConfig::*member)()) {
    return [this, member] {
      CConfig* controller = GetController();
      if (controller && controller->GetServer()) (controller->*member)();
    };
  };
  bind(kSecurity, onController(&CConfig::EditCredentials));
  bind(kFilters, onController(&CConfig::EditFilters));
  bind(kFaultTolerance, onController(&CConfig::EditCluster));
  bind(kEdit, onController(&CConfig::EditItems));
  bind(kNew, [this] { OnNew(); });
  bind(kOpen, [this] { OnOpen(); });
  bind(kRefresh, [this] { Refresh(); });
  bind(kHelpTopics, [this] { ShowHelpTopics(); });
  bind(kCheckForUpdates, [this] { OnCheckForUpdates(); });
  bind(kAbout, [this] { OnAbout(); });
  bind(kOptions, [this] { OnOptions(); });
  // Taken by the commands still to come; meanwhile each says so, as the windowless frame does.
  for (const auto& [id, what] : {std::pair{kClose, L"Closing a configuration"}, std::pair{kSave, L"Saving"},
                                 std::pair{kSaveAs, L"Saving under another name"},
                                 std::pair{kReleaseNotes, L"The release notes"},
                                 std::pair{kSendErrorReport, L"The error report"}}) {
    std::wstring text = std::wstring(what) + L" is not available in this build";
    bind(id, [text] { Log(kLogInfo, text); });
  }
}

// Save needs unsaved changes, Save As needs a controller, and the commands in the loop need the
// controller's server. To be called after a change of configuration, as NotifyRefresh,
// ShowConfiguration and ShowStartPage do.
void CMainFrame::UpdateActionStates() {
  CConfig* controller = GetController();
  const bool hasServer = controller && controller->GetServer();
  auto set = [this](int id, bool enabled) {
    if (CVrnAction* action = FindAction(id)) action->SetEnabled(enabled);
  };
  set(kSave, controller && controller->IsModified());
  set(kSaveAs, controller != nullptr);
  for (int id : {kClose, kRefresh, kEdit, kShowDetails, kFilters, kSecurity, kFaultTolerance}) set(id, hasServer);
}

void CMainFrame::OnShowMessages(CVrnAction* action) {
  if (!m_messages) return;
  m_messages->SetVisible(!m_messages->IsVisible());
  // Read back from the panel, so the check mark shows what the panel did and not what was asked.
  // OnNotify sets the same mark when the panel is shown or hidden in another way.
  if (action) action->SetChecked(m_messages->IsVisible());
}

void CMainFrame::OnShowDetails(CVrnAction* action) {
  CConfig* controller = GetController();
  // Without a server there are no details to show, so the panel stays as it is.
  if (!controller || !controller->GetServer() || !m_details) return;
  m_details->SetVisible(!m_details->IsVisible());
  if (action) action->SetChecked(m_details->IsVisible());
}

// ---- bars and panels

COLORREF CMainFrame::DockColor() const {
  return m_theme->load() == eColorThemeLight ? kLightDockColor : kDarkDockColor;
}

// Runs in the constructor, ahead of the methods that fill the bars: they reach the rebar and the
// status bar through GetReBar and GetStatusBar.
void CMainFrame::CreateMainHtml() {
  SetDockTheme(DockColor());
  auto* rebar = new CVrnReBar();
  rebar->SetStyle(rebar->GetStyle() | RBS_VARHEIGHT);
  SetReBar(rebar);
  auto* status = new CVrnStatusBar();
  SetStatusBar(status);
  if (IAppContext* app = GetAppContext()) {
    app->SetReBar(rebar);
    app->SetStatusBar(status);
  }
  m_startPage = new CMainHTML(this);
  // The cast goes by way of IVrnQ7Application to say which interface's IDispatch the page gets.
  // Without an application object the page has no external object.
  m_startPage->SetExternal(GetOwnApplicationObject() ? static_cast<IDispatch*>(
                                                           static_cast<IVrnQ7Application*>(GetOwnApplicationObject()))
                                                     : nullptr);
  SetClientView(m_startPage);
}

void CMainFrame::CreateDetailsPanel() {
  if (!CreateDockWindow(L"Details", &m_details) || !m_details) return;
  m_details->SetActionHandler(&GetFrameActions());
  m_details->SetDockSides(2);
  m_details->SetDockedState(1, false);
  m_details->SetDockOffset(1.0f);
  m_details->SetMinTrackSize(550, 380);
  m_details->SetWidth(550);
  // Brings OnNotify the changes of visibility. ReleasePanel detaches with the same two bits, so a
  // bit added here has to be added there.
  m_details->GetSubject()->Attach(this, kDockWindowShown | kDockWindowHidden, 0);
}

void CMainFrame::CreateMessagesPanel() {
  m_logger = CWindowLogger::CreateInstance();
  if (m_logger) {
    m_logger->SetText(LoadStringResource(50));
    m_logger->IconResource().SetIconId(1006);
    if (ILogMgr* log = LogMgr()) {
      // Registered before the panel is made, so the logger takes lines even if the panel cannot be
      // created. m_loggerAdded records it for ReleaseMessagesPanel, which removes the logger just
      // when it was added.
      log->AddLogger(m_logger);
      m_loggerAdded = true;
    }
  }
  if (!CreateDockWindow(L"Messages", &m_messages) || !m_messages) return;
  m_messages->SetActionHandler(&GetFrameActions());
  m_messages->SetDockSides(8);
  m_messages->SetDockedState(0, true, true);
  m_messages->SetDockOffset(0.3f);
  m_messages->GetSubject()->Attach(this, kDockWindowShown | kDockWindowHidden, 0);
}

void CMainFrame::CreateMainMenu() {
  auto* bar = new CVrnMenuBar(0);
  auto popup = [&](int textId, int order) {
    auto* p = new CVrnPopupMenu(textId);
    p->order = order;
    bar->AddChild(p, true);
    return p;
  };
  auto item = [this](CVrnPopupMenu* p, int id, bool separatorBefore, int order = 100) {
    // The menu item and the tool bar button of a command are made from the same action, so the
    // command's state and handler are kept in one place.
    auto* i = new CVrnMenuItem(FindAction(id), id);
    i->separatorBefore = separatorBefore;
    i->order = order;
    p->AddChild(i, true);
    return i;
  };
  CVrnPopupMenu* file = popup(65, 100);
  item(file, kNew, false);
  item(file, kOpen, false);
  item(file, kClose, false);
  item(file, kSave, true);
  item(file, kSaveAs, false);
  item(file, kEdit, true);
  // Kept as a member because UpdateRecentConfigsMenu refills it whenever the recent list changes.
  m_recentMenu = new CVrnPopupMenu(kRecentMenu);
  m_recentMenu->order = 980;
  m_recentMenu->separatorBefore = true;
  m_recentMenu->separatorAfter = true;
  file->AddChild(m_recentMenu, true);
  item(file, kExit, true, 1000);
  CVrnPopupMenu* view = popup(67, 300);
  item(view, kShowDetails, false);
  item(view, kShowMessages, false);
  item(view, kRefresh, true);
  CVrnPopupMenu* tools = popup(68, 700);
  item(tools, kFilters, false);
  item(tools, kSecurity, false);
  item(tools, kFaultTolerance, false);
  item(tools, kOptions, true);
  CVrnPopupMenu* help = popup(72, 1000);
  item(help, kHelpTopics, false);
  item(help, kReleaseNotes, false);
  item(help, kCheckForUpdates, true);
  item(help, kSendErrorReport, true);
  item(help, kAbout, true);
  m_commandBar = new CVrnCommandBar();
  m_commandBar->SetMenuBar(bar);
  if (CVrnReBar* rebar = GetReBar()) {
    rebar->SetBackColor(GetDockTheme());
    rebar->GetBand("mainmenu")->SetChild(m_commandBar);
  }
  SetMenuHandler(m_commandBar->GetMenuHandler());
  if (IAppContext* app = GetAppContext()) app->SetCommandBar(m_commandBar);
  // Fills the menu from the list as it stands; the handler added next takes care of later changes.
  UpdateRecentConfigsMenu();
  GetRecentConfigs().Changed.Add(
      new CFunctionHandler<RecentFileListChange>([this](RecentFileListChange*) { OnRecentConfigsChanged(); }));
}

void CMainFrame::OnRecentConfigsChanged() { UpdateRecentConfigsMenu(); }

void CMainFrame::UpdateRecentConfigsMenu() {
  // Null before the menu is made and again once the destructor has begun.
  if (!m_recentMenu) return;
  m_recentMenu->DeleteChildren();
  CRecentFileList& recent = GetRecentConfigs();
  // The limit keeps the command ids within kFirstRecentCommand to kFirstRecentCommand + 999; the
  // third entry (i = 2) gets kFirstRecentCommand + 2.
  for (std::size_t i = 0; i < recent.GetCount() && i < 1000; ++i) {
    // The handler keeps the path and not the index, which would point to another file once the
    // list has changed.
    const std::wstring path = recent.GetEntry(i)->path;
    auto* entry = new CVrnMenuItem(nullptr, kFirstRecentCommand + static_cast<int>(i));
    entry->SetText(recent.GetEntry(i)->name);
    entry->SetEnabled(true);
    entry->OnClick.Add(new CFunctionHandler<CMenuEventArgs>([this, path](CMenuEventArgs*) {
      // When the question about unsaved changes is cancelled, the open configuration stays.
      if (!QuerySaveChanges()) return;
      OpenConfig(path);
    }));
    m_recentMenu->AddChild(entry, true);
  }
}

void CMainFrame::CreateLogo() {
  m_logo = new CVrnImageComposite();
  m_logo->SetPreferredHeight(24);
  auto* strip = new CVrnImageAnimateTransition();
  strip->SetFrameSize(SIZE{108, 24});
  // A grid of 5 by 4 has 20 cells, enough for frame 0, set as the current one, and for the run
  // from 1 to 12.
  strip->SetGrid(5, 4);
  strip->SetFrame(0);
  strip->SetFirstFrame(1);
  strip->SetLastFrame(12);
  strip->GetImage().LoadResource(plat::gdi::ModuleHandle(GetResourceModule()), 1004);
  m_logo->SetTransition(strip);
  // The update check enables the click once it has something to offer.
  m_logo->OnLButtonUp.Add(new CFunctionHandler<CWin32PosArgs>([this](CWin32PosArgs*) { OnCheckForUpdates(); }));
  m_logo->OnLButtonUp.Enable(false);
  if (CVrnReBar* rebar = GetReBar()) {
    IVrnReBarBand* band = rebar->GetBand("mainlogo");
    band->SetChild(m_logo);
    band->SetAlign(0);
  }
}

void CMainFrame::CreateToolBar() {
  m_toolBar = new CVrnToolBar();
  m_toolBar->SetListStyle(true);
  m_toolBar->SetStyle((m_toolBar->GetStyle() & ~DWORD{TBSTYLE_LIST}) | TBSTYLE_FLAT);
  for (const auto& [id, separator] : {std::pair{kOpen, false}, std::pair{kSave, false}, std::pair{kEdit, true},
                                      std::pair{kFilters, true}, std::pair{kSecurity, false}})
    m_toolBar->AddButton(new CVrnToolBarButton(FindAction(id), separator, false));
  if (CVrnReBar* rebar = GetReBar()) {
    IVrnReBarBand* band = rebar->GetBand("maintoolbar");
    band->SetBreak(true);
    band->SetChild(m_toolBar);
  }
}

void CMainFrame::CreateClusterManager() {
  m_clusterManager = new q7::CClusterManagerCtrl();
  if (CVrnReBar* rebar = GetReBar()) {
    IVrnReBarBand* band = rebar->GetBand("mainclustermanager");
    band->SetChild(m_clusterManager);
    band->SetAlign(2);
  }
  // Hidden after it has been put into its band; the band is updated afterwards so that it takes
  // the change into account.
  m_clusterManager->SetVisible(false);
  if (CVrnReBar* rebar = GetReBar()) rebar->GetBand("mainclustermanager")->Update();
}

void CMainFrame::CreateStatsPanel() {
  CVrnStatusBar* status = GetStatusBar();
  if (!status) return;
  if (IVrnStatusBarPane* stats = status->GetPane("stats")) stats->SetWidth(80);
  status->SetVisible(false);
  // The status bar has just been hidden, so the layout is worked out again to give its space back.
  RecalcLayout();
}

void CMainFrame::ApplyVisualStyle() {
  // Style 2 is chosen just for a theme with "luna" in its name, and not while the named library is
  // loaded; style 1 serves otherwise. The name is lowered first because find minds the case:
  // "Luna.msstyles" becomes "luna.msstyles" and matches.
  int style = 1;
  if (!LibraryLoaded("WBLIND.DLL")) {
    std::wstring name = CVrnTheme::Instance().GetCurrentThemeName();
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
    if (name.find(L"luna") != std::wstring::npos) style = 2;
  }
  m_commandBarStyle = style;
  if (m_commandBar) m_commandBar->SetDrawFlags(static_cast<DWORD>(style));
}

void CMainFrame::OnNotify(void* subject, DWORD bits) {
  if (!subject || !(bits & (kDockWindowShown | kDockWindowHidden))) return;
  // The kind is checked before the subject is compared with the panels. This keeps the menu's
  // check marks right when a panel is closed by other means than its command.
  if (static_cast<ISubject*>(subject)->GetKind() != kSubjectDockWindow) return;
  if (m_messages && subject == m_messages->GetSubject()) {
    if (CVrnAction* action = FindAction(kShowMessages)) action->SetChecked(m_messages->IsVisible());
  } else if (m_details && subject == m_details->GetSubject()) {
    if (CVrnAction* action = FindAction(kShowDetails)) action->SetChecked(m_details->IsVisible());
  }
}

// The order matters: detaching first keeps the hiding below from reaching OnNotify, and the client
// window is taken out before the release because the frame still has to free it. The pointer is
// passed by reference and set to null, so a second call does nothing.
void CMainFrame::ReleasePanel(IVrnDockWindow*& panel) {
  if (!panel) return;
  panel->GetSubject()->Detach(this, kDockWindowShown | kDockWindowHidden);
  panel->SetCloseHandler(nullptr);
  panel->SetVisible(false);
  panel->SetClientWindow(nullptr);
  panel->Release();
  panel = nullptr;
}

void CMainFrame::ReleaseDetailsPanel() { ReleasePanel(m_details); }

void CMainFrame::ReleaseMessagesPanel() {
  ReleasePanel(m_messages);
  if (!m_logger) return;
  if (m_loggerAdded) {
    // Taken off the log manager before the release, so no later line is sent to a logger that is
    // gone.
    if (ILogMgr* log = LogMgr()) log->RemoveLogger(m_logger);
    m_loggerAdded = false;
  }
  m_logger->Release();
  m_logger = nullptr;
}

// ---- placement

RECT CMainFrame::CenterDefaultRect(int width, int height) {
  RECT work{};
  int cx = 0, cy = 0;
  // If the work area cannot be had, the size of the whole screen stands in for it.
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    cx = work.right - work.left;
    cy = work.bottom - work.top;
  } else {
    cx = GetSystemMetrics(SM_CXSCREEN);
    cy = GetSystemMetrics(SM_CYSCREEN);
  }
  RECT r{};
  // In a work area of 1920 by 1040, a window of 800 by 600 gets left 560 and top 220, then right
  // 1360 and bottom 820. A window larger than the area starts at 0 and is cut at the area's edge.
  r.left = width < cx ? (cx - width) / 2 : 0;
  r.top = height < cy ? (cy - height) / 2 : 0;
  r.right = std::min<LONG>(r.left + width, cx);
  r.bottom = std::min<LONG>(r.top + height, cy);
  return r;
}

void CMainFrame::SaveWindowPlacement() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  IPrefsMgr* prefs = Prefs();
  if (!prefs || !m_hWnd || !::GetWindowPlacement(m_hWnd, &placement)) return;
  // The normal position is the restored rectangle, also while the window is maximised or
  // minimised, so the window keeps its ordinary size for the next start.
  prefs->SetRect(kWindowPos, placement.rcNormalPosition);
  prefs->SetInt(kShowCmd, static_cast<std::int32_t>(placement.showCmd));
  prefs->SetPoint(kMinPoint, placement.ptMinPosition);
  prefs->SetPoint(kMaxPoint, placement.ptMaxPosition);
  for (const char* key : {kWindowPos, kShowCmd, kMinPoint, kMaxPoint}) prefs->Save(key, kPrefHiveUser);
}

void CMainFrame::RestoreWindowPlacement() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  // Keys that were not saved leave the zeros from the initialisation, which the test below takes
  // as no stored position.
  if (IPrefsMgr* prefs = Prefs()) {
    prefs->GetPoint(kMinPoint, placement.ptMinPosition);
    prefs->GetPoint(kMaxPoint, placement.ptMaxPosition);
    prefs->GetRect(kWindowPos, placement.rcNormalPosition);
  }
  // Shown later by the process, with its own show command.
  placement.showCmd = SW_HIDE;
  const RECT& r = placement.rcNormalPosition;
  if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) {
    // The record is relative to the work area's corner: the default is centred in it.
    placement.rcNormalPosition = CenterDefaultRect(kPreferredWidth, kPreferredHeight);
    RECT work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
      RECT& n = placement.rcNormalPosition;
      n = RECT{n.left + work.left, n.top + work.top, n.right + work.left, n.bottom + work.top};
    }
  }
  if (m_hWnd) ::SetWindowPlacement(m_hWnd, &placement);
}

// ---- window messages

LRESULT CMainFrame::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // The message is answered here without default handling: CloseFrame destroys the window itself,
  // and a close the user refuses has to leave it standing.
  CloseFrame(true);
  return 0;
}

// True just when this call destroyed the window. False means there was no window, a close is
// already running, the close was put off, or the user kept the window.
bool CMainFrame::CloseFrame(bool ask) {
  if (m_closing || !m_hWnd) return false;
  // A close that comes while the controller runs a dialog of its own (a box's nested loop) waits for it.
  if (CConfig* controller = GetController(); controller && controller->IsBusy()) {
    std::weak_ptr<CMainFrame*> alive = m_alive;
    controller->WhenNotBusy([alive, ask] {
      // By the time the controller is free, the frame or its window may be gone, so both are
      // checked before the close is tried again with the same ask.
      if (const auto frame = alive.lock(); frame && (*frame)->m_hWnd) (*frame)->CloseFrame(ask);
    });
    return false;
  }
  if (ask && !QuerySaveChanges()) return false;
  // Set after the question, so a cancelled close can be tried again. From here on a close that
  // comes in during the steps below is turned away.
  m_closing = true;
  if (ask) Log(kLogInfo, std::wstring(L"The window was closed; stopping"));
  // Saved before the window is hidden, since hiding changes the show command that is recorded.
  SaveWindowPlacement();
  Trace("placement");
  ShowFrame(SW_HIDE);
  Trace("hidden");
  // Queued jobs may use the controller and the panels, so they run while these still exist.
  FlushIdleJobs();
  Trace("jobs");
  // The details view does not own the server and has to let go of it before CloseController takes
  // it away.
  if (m_detailsView) m_detailsView->SetServer(nullptr);
  Trace("details detached");
  CloseController();
  Trace("controller gone");
  if (m_messages) m_messages->BeginClose();
  Trace("Messages closed");
  if (m_details) m_details->BeginClose();
  Trace("Details closed");
  ::DestroyWindow(m_hWnd);
  Trace("destroyed");
  m_closing = false;
  return true;
}

void CMainFrame::Trace(const char* step) {
  if (m_closeTrace) m_closeTrace(step);
}

LRESULT CMainFrame::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  ::PostQuitMessage(0);
  handled = FALSE;  // the dock frame lets its own parts go too
  return 0;
}

LRESULT CMainFrame::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  ApplyVisualStyle();
  return 0;
}

LRESULT CMainFrame::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) info->ptMinTrackSize = POINT{kMinTrackWidth, kMinTrackHeight};
  return 0;
}

LRESULT CMainFrame::OnMenuSelect(UINT, WPARAM, LPARAM, BOOL&) {
  if (CVrnStatusBar* status = GetStatusBar())
    if (IVrnStatusBarPane* info = status->GetPane("info")) info->SetText(L"");
  return 0;
}

LRESULT CMainFrame::OnWinIniChange(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* section = reinterpret_cast<const wchar_t*>(lParam);
  // A change of settings that names no section may concern the locale too, so it is treated like
  // "intl".
  if (!section || std::wstring_view(section) == L"intl") ApplyUserLocale();
  return 0;
}

// ---- idle handling

std::uint64_t CMainFrame::Now() { return plat::Clock().NowMs() * 10'000; }

BOOL CMainFrame::OnIdle() {
  // One job per call, so messages are handled between jobs. TRUE asks the loop to call again while
  // jobs remain; the details wait for a call that finds the queue empty.
  if (!m_idleJobs.empty()) return RunIdleJob() ? TRUE : FALSE;
  const std::uint64_t now = Now();
  if (m_lastDetailsRefresh + kDetailsRefreshTicks < now) {
    m_lastDetailsRefresh = now;
    if (m_detailsView) m_detailsView->Refresh();
  }
  return FALSE;
}

void CMainFrame::QueueIdleJob(std::unique_ptr<CIdleJob> job) {
  if (job) m_idleJobs.push_back(std::move(job));
}

void CMainFrame::RunWhenIdle(std::function<void()> fn) {
  QueueIdleJob(std::make_unique<CFunctionIdleJob>(std::move(fn)));
}

// Tells whether jobs are left, not whether one ran: running the last job returns false.
bool CMainFrame::RunIdleJob() {
  if (m_idleJobs.empty()) return false;
  // Taken out before it runs: a job may queue others.
  std::unique_ptr<CIdleJob> job = std::move(m_idleJobs.front());
  m_idleJobs.pop_front();
  job->Execute();
  return !m_idleJobs.empty();
}

void CMainFrame::FlushIdleJobs() {
  CRecentFileList& recent = GetRecentConfigs();
  recent.BeginUpdate();
  // Jobs that are queued by running jobs are run as well, since the loop goes on until the queue
  // is empty.
  while (RunIdleJob()) {
  }
  recent.EndUpdate();
}

void CMainFrame::SelectItemInDetails(const std::wstring& itemName) {
  // Moves the last refresh two periods back, so the next idle call without jobs refreshes at once:
  // if it was at 5 periods it becomes 3, and 3 + 1 is below the present 5. The values are
  // unsigned, so a small one becomes 0 instead of wrapping round.
  m_lastDetailsRefresh = m_lastDetailsRefresh > 2 * kDetailsRefreshTicks ? m_lastDetailsRefresh - 2 * kDetailsRefreshTicks : 0;
  if (m_detailsView) m_detailsView->SelectItem(itemName);
}

void CMainFrame::NotifyRefresh() {
  CConfig* controller = GetController();
  // Cheap to repeat, because SetServer returns at once for the server it already has; without a
  // controller the view lets go of the old one.
  if (m_detailsView) m_detailsView->SetServer(controller ? controller->GetServer() : nullptr);
  UpdateActionStates();
}

// ---- the client view and the caption

void CMainFrame::ShowConfiguration() {
  CConfig* controller = GetController();
  if (!controller) {
    ShowStartPage();
    return;
  }
  if (m_detailsView) {
    m_detailsView->SetServer(controller->GetServer());
    // Nothing is selected in a configuration just shown until the page reports an item.
    m_detailsView->SelectItem(L"");
  }
  if (GetClientView() != m_config) SetClientView(m_config);
  UpdateActionStates();
  RefreshTitle();
  // Needed even when the client view did not change: the same view may still show the page of the
  // configuration before.
  Refresh();
}

void CMainFrame::OnAbout() {
  CAboutDialog dialog(*this);
  dialog.DoModal(this);
}

// The details view lets go of its server here too, since the start page goes with no open
// configuration.
void CMainFrame::ShowStartPage() {
  if (m_detailsView) m_detailsView->SetServer(nullptr);
  if (GetClientView() != m_startPage) SetClientView(m_startPage);
  UpdateActionStates();
  RefreshTitle();
}

std::wstring CMainFrame::MakeCaption() {
  std::wstring release;
  GetStringPref("Voren.QM.InstallerReleaseType", release);
  // A program without a version block (a test's) shows the version it was built as.
  std::wstring file = GetVersionInfo().GetFileVersion();
  if (file.empty()) file = Q7_FILE_VERSION;
  const std::wstring version = release.empty() ? file : fmt::format(L"{} {}", file, release);
  std::wstring title = LoadStringResource(12211);
  if (title.empty()) title = L"Voren Q7 Server (x64) ({0})";
  // The 3 is the length of "{0}". A title without that mark is used as it is.
  if (const std::size_t at = title.find(L"{0}"); at != std::wstring::npos) title.replace(at, 3, version);
  CConfig* controller = GetController();
  if (controller && !controller->GetPath().empty()) return GetFileName(controller->GetPath(), false) + L" - " + title;
  return title;
}

void CMainFrame::RefreshTitle() { SetText(MakeCaption()); }

void CMainFrame::Refresh() {
  // Without a controller there is no configuration to show, so the page is not loaded.
  if (m_config && GetController()) m_config->Refresh();
}

// ---- IMainFrame

bool CMainFrame::IsVisible() { return m_hWnd ? ::IsWindowVisible(m_hWnd) != FALSE : CVrnAppDockFrame::IsVisible(); }

void CMainFrame::Show(bool show) { ShowFrame(show ? SW_SHOW : SW_HIDE); }

void CMainFrame::Close() {
  // Exit as the command does: the close runs once the caller has its answer.
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool CMainFrame::OnNew() {
  // While the controller is busy the call is put off and repeated later, so false can also mean
  // not yet.
  if (DeferWhileBusy([this] { OnNew(); })) return false;
  const bool done = CWindowlessMainFrame::OnNew();
  if (done) ShowConfiguration();
  return done;
}

bool CMainFrame::OpenConfig(const std::wstring& path) {
  // The path is captured by value, because the caller's string may be gone when the call is
  // repeated.
  if (DeferWhileBusy([this, path] { OpenConfig(path); })) return false;
  const bool loaded = CWindowlessMainFrame::OpenConfig(path);
  // Runs whether or not the load succeeded: it shows the configuration that is open now, or the
  // start page if there is none.
  ShowConfiguration();
  return loaded;
}

// ---- the configuration page's requests

void CMainFrame::PostToController(std::function<void(CConfig&)> work) {
  std::weak_ptr<CMainFrame*> alive = m_alive;
  // After the page's call has returned; a configuration closed meanwhile takes nothing.
  CPostingConfigHost::PostAsync([alive, work = std::move(work)] {
    const auto frame = alive.lock();
    if (!frame) return;
    // Looked up when the work runs, so a request goes to the configuration open at that moment,
    // even if another was open when the page asked.
    if (CConfig* controller = (*frame)->GetController()) work(*controller);
  });
}

void CMainFrame::ShowAddItemDlg() {
  PostToController([](CConfig& config) { config.AddItem(); });
}

void CMainFrame::ShowEditDlg(const std::wstring& itemId) {
  // The identifier is converted and captured by value, as the page's string is not kept beyond its
  // call.
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.EditItem(id); });
}

void CMainFrame::ShowEditInputDlg(const std::wstring& itemId) {
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.EditItemInput(id); });
}

void CMainFrame::ShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) {
  PostToController([item = plat::WideToUtf8String(itemId), output = plat::WideToUtf8String(outputId)](
                       CConfig& config) { config.EditItemOutput(item, output); });
}

void CMainFrame::SelectItem(const std::wstring& itemId) {
  // Goes by way of the controller because the page sends a web identifier, while the details view
  // finds items by name.
  PostToController([id = plat::WideToUtf8String(itemId)](CConfig& config) { config.SelectItem(id); });
}

}  // namespace q7::ui
