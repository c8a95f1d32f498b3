// q7's one window: the docking main frame. Around the client view (the start page, or the configuration
// page while a configuration is open) it holds the rebar with the menu bar, the logo, the tool bar and the
// cluster-manager control, the hidden status bar, and the "Details" and "Messages" dock panels. It is the
// windowless frame with a window: the same controller, recent list, application objects, events and
// virtual folders. Its commands are actions, which the menus, the tool bar and the accelerators share.
// UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/app/notifier.h"
#include "common/ui/core/theme.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_window_interface.h"
#include "platform/ui/message_loop.h"
#include "server/app/main_frame.h"
#include "server/app/web_routes.h"
#include "server/ui/config_window.h"

class CVrnCommandBar;
class CVrnImageComposite;
class CVrnPopupMenu;
class CVrnToolBar;
class CWindowLogger;

namespace q7 {
class CClusterManagerCtrl;
class CItemDetailsView;
}  // namespace q7

namespace q7::ui {

class CMainHTML;

// Work queued on the frame for the message loop's idle moments, one job per idle pass.
class CIdleJob {
 public:
  virtual ~CIdleJob() = default;
  virtual void Execute() = 0;
};

class CMainFrame : public CVrnAppDockFrame,
                   public CWindowlessMainFrame,
                   public IObserver,
                   public CIdleHandler,
                   public IConfigViewFrame {
 public:
  // The commands; each is also the string number of its text.
  static constexpr int kExit = 12250;
  static constexpr int kShowMessages = 12251;
  static constexpr int kShowDetails = 12258;
  static constexpr int kSecurity = 12252;
  static constexpr int kFilters = 12253;
  static constexpr int kFaultTolerance = 12254;
  static constexpr int kNew = 12242;
  static constexpr int kOpen = 12243;
  static constexpr int kClose = 12244;
  static constexpr int kSave = 12245;
  static constexpr int kSaveAs = 12246;
  static constexpr int kEdit = 12249;
  static constexpr int kRefresh = 12259;
  static constexpr int kHelpTopics = 12247;
  static constexpr int kReleaseNotes = 12257;
  static constexpr int kSendErrorReport = 12256;
  static constexpr int kCheckForUpdates = 12255;
  static constexpr int kAbout = 12248;
  static constexpr int kOptions = 75;
  // The "Recent Configurations" submenu, and the commands of its entries.
  static constexpr int kRecentMenu = 12230;
  static constexpr int kFirstRecentCommand = 9000;

  static constexpr int kPreferredWidth = 1024;
  static constexpr int kPreferredHeight = 500;
  static constexpr int kMinTrackWidth = 800;
  static constexpr int kMinTrackHeight = 600;
  static constexpr COLORREF kDarkDockColor = 0xA4A4A4;   // RGB(164, 164, 164)
  static constexpr COLORREF kLightDockColor = 0xF8F8F8;  // RGB(248, 248, 248)
  static constexpr std::uint64_t kDetailsRefreshTicks = 10'000'000;  // 1 s in 100 ns

  struct Options : CWindowlessMainFrame::Options {
    // The web routes' theme, shared: a change is seen by the next request. None: one of the frame's own.
    SharedColorTheme theme;
    // The port the control server listens on (started by q7's entry).
    std::uint16_t controlPort = 0;
    // Each step of the close as it happens (tests): "placement", "hidden", "jobs", "details detached",
    // "controller gone", "Messages closed", "Details closed", "destroyed".
    std::function<void(const char* step)> closeTrace;
  };

  CMainFrame(const std::wstring& configPath, Options options, Poster poster = {});
  ~CMainFrame() override;

  // The window, hidden: OnFrameReady runs in it. False when it could not be made.
  bool CreateFrame();

  // The start-up step, once the window exists (the framework's notification after creation).
  void OnCreated() override;
  void OnFrameReady();

  BEGIN_MSG_MAP(CMainFrame)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyMessage)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnThemeChanged)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    MESSAGE_HANDLER(WM_WININICHANGE, OnWinIniChange)
    CHAIN_MSG_MAP(CVrnDockFrame)
  END_MSG_MAP()

  void GetTypeName(std::string& name) override { name = "CMainFrame"; }

  // The about box, modal over the frame (the "&About" action and automation's ShowHelpAbout).
  void OnAbout() override;
  // The dialogs this frame shows; the others stay the windowless frame's answer.
  bool CanShow(Dialog dialog) override { return dialog == Dialog::kAbout || CWindowlessMainFrame::CanShow(dialog); }

  std::uint16_t GetControlPort() override { return m_port; }
  virtual void SetControlPort(std::uint16_t port) { m_port = port; }

  // The close (WM_CLOSE): asks about unsaved changes, then the placement, hidden, idle jobs, the controller,
  // the panels and the window go. False when the window stays.
  bool CloseFrame(bool ask);

  // Actions (the frame's action list).
  CVrnAction* FindAction(int id);
  void CreateActions();
  void UpdateActionStates();
  void OnShowMessages(CVrnAction* action);
  void OnShowDetails(CVrnAction* action);

  // Bars and panels.
  void CreateMainHtml();
  void CreateDetailsPanel();
  void CreateMessagesPanel();
  void CreateDropTarget() {}
  void CreateMainMenu();
  void CreateLogo();
  void CreateToolBar();
  void CreateClusterManager();
  void CreateStatsPanel();
  void ApplyVisualStyle();
  void OnNotify(void* subject, DWORD bits) override;  // OnPanelNotify
  void ReleaseDetailsPanel();
  void ReleaseMessagesPanel();
  void UpdateRecentConfigsMenu();

  // Placement.
  void SaveWindowPlacement();
  void RestoreWindowPlacement();
  static RECT CenterDefaultRect(int width, int height);

  // Idle handling.
  BOOL OnIdle() override;
  void QueueIdleJob(std::unique_ptr<CIdleJob> job);
  // fn runs as an idle job.
  void RunWhenIdle(std::function<void()> fn);
  bool RunIdleJob();
  void FlushIdleJobs();
  std::size_t GetIdleJobCount() const { return m_idleJobs.size(); }
  void SelectItemInDetails(const std::wstring& itemName) override;

  // The client view: the configuration page while a controller exists, else the start page.
  void ShowConfiguration();
  void ShowStartPage();
  std::wstring MakeCaption();
  void RefreshTitle();
  void Refresh();

  // IMainFrame (also the framework window's visibility: the window's own).
  bool IsVisible() override;
  void Show(bool show) override;
  void Close() override;
  bool OnNew() override;
  bool OpenConfig(const std::wstring& path) override;
  HWND GetOwnerWindow() override { return m_hWnd; }

  // IConfigViewFrame: posted to the controller, when there is one by the time the work runs.
  void ShowAddItemDlg() override;
  void ShowEditDlg(const std::wstring& itemId) override;
  void ShowEditInputDlg(const std::wstring& itemId) override;
  void ShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) override;
  void SelectItem(const std::wstring& itemId) override;

  CVrnCommandBar* GetCommandBar() const { return m_commandBar; }
  CVrnImageComposite* GetLogo() const { return m_logo; }
  CVrnToolBar* GetToolBar() const { return m_toolBar; }
  CVrnPopupMenu* GetRecentMenu() const { return m_recentMenu; }
  q7::CClusterManagerCtrl* GetClusterManager() const { return m_clusterManager; }
  IVrnDockWindow* GetMessagesPanel() const { return m_messages; }
  IVrnDockWindow* GetDetailsPanel() const { return m_details; }
  CWindowLogger* GetWindowLogger() const { return m_logger; }
  CMainHTML* GetStartPage() const { return m_startPage; }
  q7::CItemDetailsView* GetDetailsView() const { return m_detailsView; }
  CConfigWindow* GetConfigWindow() const { return m_config; }
  EColorTheme GetColorTheme() const { return m_theme->load(); }
  std::uint64_t GetLastDetailsRefresh() const { return m_lastDetailsRefresh; }
  int GetCommandBarStyle() const { return m_commandBarStyle; }
  // Whether the start configuration loaded (true without one).
  bool GetStartResult() const { return m_startLoaded; }

 protected:
  void NotifyRefresh() override;

 private:
  static std::uint64_t Now();
  COLORREF DockColor() const;
  void ReleasePanel(IVrnDockWindow*& panel);
  void Trace(const char* step);
  void PostToController(std::function<void(CConfig&)> work);
  void OnRecentConfigsChanged();
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMenuSelect(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWinIniChange(UINT, WPARAM, LPARAM lParam, BOOL&);

  std::uint16_t m_port;
  CVrnCommandBar* m_commandBar = nullptr;  // owned
  CVrnImageComposite* m_logo = nullptr;    // owned
  CVrnToolBar* m_toolBar = nullptr;        // owned
  std::deque<std::unique_ptr<CIdleJob>> m_idleJobs;
  std::uint64_t m_lastDetailsRefresh = 0;
  IVrnDockWindow* m_messages = nullptr;  // a reference
  IVrnDockWindow* m_details = nullptr;   // a reference
  CWindowLogger* m_logger = nullptr;     // a reference
  bool m_loggerAdded = false;
  CMainHTML* m_startPage = nullptr;                 // owned
  q7::CItemDetailsView* m_detailsView = nullptr;    // owned
  CConfigWindow* m_config = nullptr;                // owned
  CVrnPopupMenu* m_recentMenu = nullptr;            // the menu tree's
  q7::CClusterManagerCtrl* m_clusterManager = nullptr;  // owned
  std::wstring m_configPath;
  SharedColorTheme m_theme;
  std::function<void(const char*)> m_closeTrace;
  int m_commandBarStyle = 0;  // the drawing style the last theme change chose; 0 before any
  bool m_closing = false;
  bool m_startLoaded = true;
  std::shared_ptr<CMainFrame*> m_alive;
};

}  // namespace q7::ui
