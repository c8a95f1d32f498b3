// q7's window until the docking main frame comes: one top-level panel with the configuration page above
// the log. It is the windowless frame with a window: the same controller, recent list, application
// objects and virtual folders, plus Visible, Show and Close on its window, the caption of the open
// configuration, the Refresh action on F5, and the page's requests posted to the controller. Without a
// configuration only the log shows. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/message_loop.h"
#include "server/app/main_frame.h"
#include "server/ui/config_window.h"

class CWindowLogger;

namespace q7::ui {

class CStartupFrame final : public CWindowlessMainFrame,
                            public IConfigViewFrame,
                            public CMessageFilter,
                            public CIdleHandler {
 public:
  // The command of the Refresh action (F5), also its text's string number.
  static constexpr int kRefreshCommand = 12259;

  struct Options : CWindowlessMainFrame::Options {
    std::uint16_t controlPort = 0;  // the port the page is served on
  };

  explicit CStartupFrame(Options options, Poster poster = {});
  ~CStartupFrame() override;

  // Makes the window, hidden, and adds the log window to the log manager. False when it could not.
  bool Create();
  HWND GetHwnd() const;
  CConfigWindow* GetConfigWindow() const { return m_config; }
  CWindowLogger* GetLogWindow() const { return m_log; }
  // The caption: the configuration's file title and " - " when it has a file, then the program title.
  std::wstring MakeCaption();
  void RefreshTitle();
  // The Refresh action: the configuration page loads again.
  void Refresh();
  // The user closed the window (its close box): ends q7 as Exit does.
  void OnCloseWindow();

  // The loop's filter: keys go to the framework's accelerators (F5 to Refresh) before they are dispatched.
  BOOL PreTranslateMessage(MSG* msg) override;
  // Runs the work queued for the idle moment: the queue held nothing, paints included.
  BOOL OnIdle() override;
  // fn runs at the loop's next idle moment.
  void RunWhenIdle(std::function<void()> fn) { m_idleWork.push_back(std::move(fn)); }

  // IMainFrame
  bool IsVisible() override;
  void Show(bool show) override;
  void Close() override;
  bool OnNew() override;
  bool OpenConfig(const std::wstring& path) override;
  // IConfigHost
  HWND GetOwnerWindow() override { return GetHwnd(); }

  // IConfigViewFrame: posted to the controller, when there is one by the time the work runs.
  std::uint16_t GetControlPort() override { return m_port; }
  void ShowAddItemDlg() override;
  void ShowEditDlg(const std::wstring& itemId) override;
  void ShowEditInputDlg(const std::wstring& itemId) override;
  void ShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) override;
  void SelectItem(const std::wstring& itemId) override;

 private:
  class CFramePanel;
  // The configuration view shows while a controller exists; then the page loads again.
  void ShowConfiguration();
  void PostToController(std::function<void(CConfig&)> work);

  std::uint16_t m_port;
  CFramePanel* m_top = nullptr;      // the top-level; owns the two panels through its child list
  CConfigWindow* m_config = nullptr;
  CWindowLogger* m_log = nullptr;    // a reference of the frame's besides the panel's
  bool m_logAdded = false;
  std::vector<std::function<void()>> m_idleWork;
  std::shared_ptr<CStartupFrame*> m_alive;
};

}  // namespace q7::ui
