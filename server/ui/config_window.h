// The panel that shows the server's own configuration page ("/q7_server.htm" on the control port of the
// IPv6 loopback address) in an HTML view, with the UI bridge as the page's window.external. It keeps
// the page alive: navigations away from it are cancelled, a failed load is tried again after a second,
// and a page whose heart beat stops is loaded again. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/ui/controls/panel.h"
#include "common/ui/rich/vrn_html.h"

class CUIBuilder;

namespace q7::ui {

class CComQ7UIBridge;

// What the configuration window asks of the frame that made it. The five requests of the page return
// at once: the frame posts the work to its own thread.
class IConfigViewFrame {
 public:
  virtual ~IConfigViewFrame() = default;
  // The control port the page is served on.
  virtual std::uint16_t GetControlPort() = 0;
  virtual void ShowAddItemDlg() = 0;
  // Items and outputs by their web identifiers, as the page names them.
  virtual void ShowEditDlg(const std::wstring& itemId) = 0;
  virtual void ShowEditInputDlg(const std::wstring& itemId) = 0;
  virtual void ShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) = 0;
  virtual void SelectItem(const std::wstring& itemId) = 0;
};

class CConfigWindow : public CVrnPanel {
 public:
  static constexpr UINT_PTR kHeartBeatTimer = 5001;
  static constexpr UINT kHeartBeatLimitMs = 3000;
  // A load that failed is tried again after this long, by a timer of its own.
  static constexpr UINT_PTR kRetryTimer = 5011;
  static constexpr UINT kRetryDelayMs = 1000;

  explicit CConfigWindow(IConfigViewFrame* frame);
  ~CConfigWindow() override;

  BEGIN_MSG_MAP(CConfigWindow)
    MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
    CHAIN_MSG_MAP(CVrnPanelBase)
  END_MSG_MAP()

  void GetTypeName(std::string& name) override { name = "CConfigWindow"; }
  void OnCreated() override;

  // Loads the page again (always, also when the view already shows it); nothing without the view's window.
  void Refresh();
  // "http://[::1]:{port}/q7_server.htm" for the frame's control port.
  std::wstring GetPageUrl();

  // The bridge's calls.
  void OnHeartBeat();
  void OnShowAddItemDlg();
  void OnShowEditDlg(const std::wstring& itemId);
  void OnShowEditInputDlg(const std::wstring& itemId);
  void OnShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId);
  void OnSelectItem(const std::wstring& itemId);

  // Hears each load of the page that ends, completed (true) or failed (false).
  void SetLoadObserver(std::function<void(bool completed)> observer) { m_loadObserver = std::move(observer); }
  // Hears each heart beat of the page.
  void SetHeartBeatObserver(std::function<void()> observer) { m_beatObserver = std::move(observer); }
  // Hears each item the page shows in its item view.
  void SetSelectObserver(std::function<void()> observer) { m_selectObserver = std::move(observer); }

  CVrnHTML* GetView() const { return m_view; }
  CComQ7UIBridge* GetBridge() const { return m_bridge; }
  std::uint32_t GetLastHeartBeat() const { return m_lastHeartBeat; }

 private:
  void BuildContent();
  void PostRefresh();
  void OnBeforeNavigate(CVrnHTML::CNavigateArgs* args);
  void OnNavigateComplete(CVrnHTML::CNavigateArgs* args);
  void OnNavigateError(CVrnHTML::CNavigateArgs* args);
  void OnNavigated(CVrnHTML::CNavigateArgs* args);
  LRESULT OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  void OnTimer(UINT_PTR id);

  CComQ7UIBridge* m_bridge = nullptr;  // one reference
  IConfigViewFrame* m_frame;
  std::unique_ptr<CUIBuilder> m_builder;
  CVrnHTML* m_view = nullptr;  // the built control "HTML", a child of this panel
  std::uint32_t m_lastHeartBeat = 0;
  std::wstring m_admittedOrigin;
  std::function<void(bool)> m_loadObserver;
  std::function<void()> m_beatObserver;
  std::function<void()> m_selectObserver;
  std::shared_ptr<CConfigWindow*> m_alive;
};

}  // namespace q7::ui
