#include "server/ui/config_window.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/async_execute.h"
#include "common/ui/core/ui_builder.h"
#include "platform/base/clock.h"
#include "server/ui/ui_bridge.h"

namespace q7::ui {
namespace {
std::uint32_t Ticks() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }
}  // namespace

CConfigWindow::CConfigWindow(IConfigViewFrame* frame)
    : m_bridge(CComQ7UIBridge::Create()), m_frame(frame), m_alive(std::make_shared<CConfigWindow*>(this)) {
  SetThemedBackground(false);
  if (m_bridge) m_bridge->SetWindow(this);
  BuildContent();
}

CConfigWindow::~CConfigWindow() {
  m_alive.reset();
  // A page that still calls the bridge through the view's reference reaches no window.
  if (m_bridge) m_bridge->ClearWindow();
  m_builder.reset();
  if (m_bridge) static_cast<IVrnQ7UIBridge*>(m_bridge)->Release();
  m_bridge = nullptr;
}

void CConfigWindow::BuildContent() {
  m_builder = std::make_unique<CDefaultUIBuilder>(L"Q7_CONFIG_WIN.UI", this, nullptr);
  m_builder->GetControl("HTML", m_view);
  if (!m_view) return;
  using Handler = vrn::CEventHandlerImplT<CConfigWindow, CVrnHTML::CNavigateArgs>;
  m_view->OnBeforeNavigate.Add(new Handler(this, &CConfigWindow::OnBeforeNavigate));
  m_view->OnNavigateComplete.Add(new Handler(this, &CConfigWindow::OnNavigateComplete));
  m_view->OnNavigateError.Add(new Handler(this, &CConfigWindow::OnNavigateError));
  m_view->OnDocumentComplete.Add(new Handler(this, &CConfigWindow::OnNavigated));
  m_view->SetExternal(m_bridge);
  // F5 goes to the frame's Refresh action, never to the engine's own reload.
  m_view->SetBlockRefreshKey(true);
}

void CConfigWindow::OnCreated() {
  CVrnPanel::OnCreated();
  // No dialog boxes from the page.
  if (m_view) m_view->SetSilent(true);
}

std::wstring CConfigWindow::GetPageUrl() {
  return fmt::format(L"http://[::1]:{}/q7_server.htm", m_frame ? m_frame->GetControlPort() : 0);
}

void CConfigWindow::Refresh() {
  if (!m_view || !m_view->GetHwnd() || !::IsWindow(m_view->GetHwnd())) return;
  ::KillTimer(GetHwnd(), kHeartBeatTimer);
  ::KillTimer(GetHwnd(), kRetryTimer);
  m_view->Stop();
  const std::wstring url = GetPageUrl();
  // The page is no res:// document and no program-written text: its origin is admitted by name, and
  // only the current port's.
  const std::wstring origin = url.substr(0, url.find(L'/', 7));
  if (origin != m_admittedOrigin) {
    m_view->AdmitExternalOrigin(origin);
    m_admittedOrigin = origin;
  }
  // The location does not navigate to the URL it already holds: then the view is told to.
  if (!m_view->GetLocation().Assign(url)) m_view->Navigate(url);
}

void CConfigWindow::PostRefresh() {
  std::weak_ptr<CConfigWindow*> alive = m_alive;
  PostAsyncLambda(GetHwnd(), [alive] {
    if (const auto window = alive.lock()) (*window)->Refresh();
  });
}

void CConfigWindow::OnHeartBeat() {
  m_lastHeartBeat = Ticks();
  if (m_beatObserver) m_beatObserver();
}
void CConfigWindow::OnShowAddItemDlg() {
  if (m_frame) m_frame->ShowAddItemDlg();
}
void CConfigWindow::OnShowEditDlg(const std::wstring& itemId) {
  if (m_frame) m_frame->ShowEditDlg(itemId);
}
void CConfigWindow::OnShowEditInputDlg(const std::wstring& itemId) {
  if (m_frame) m_frame->ShowEditInputDlg(itemId);
}
void CConfigWindow::OnShowEditOutputDlg(const std::wstring& itemId, const std::wstring& outputId) {
  if (m_frame) m_frame->ShowEditOutputDlg(itemId, outputId);
}
void CConfigWindow::OnSelectItem(const std::wstring& itemId) {
  if (m_selectObserver) m_selectObserver();
  if (m_frame) m_frame->SelectItem(itemId);
}

void CConfigWindow::OnBeforeNavigate(CVrnHTML::CNavigateArgs* args) {
  // Links out of the page (a link clicked, a redirect) are cancelled; the page itself and res:// pass.
  args->Cancel = args->IsExternalLink() && args->Url != GetPageUrl();
}

void CConfigWindow::OnNavigateComplete(CVrnHTML::CNavigateArgs*) {}

void CConfigWindow::OnNavigateError(CVrnHTML::CNavigateArgs* args) {
  // With nothing on the port a load fails at once: trying again at once would spin the UI thread.
  if (args->IsExternalLink()) ::SetTimer(GetHwnd(), kRetryTimer, kRetryDelayMs, nullptr);
  args->Cancel = true;  // no error page
  if (m_loadObserver) m_loadObserver(false);
}

void CConfigWindow::OnNavigated(CVrnHTML::CNavigateArgs* args) {
  if (args->Url == L"about:blank") return;
  ::SetTimer(GetHwnd(), kHeartBeatTimer, kHeartBeatLimitMs, nullptr);
  if (m_loadObserver) m_loadObserver(true);
}

LRESULT CConfigWindow::OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = TRUE;
  OnTimer(static_cast<UINT_PTR>(wParam));
  return 0;
}

void CConfigWindow::OnTimer(UINT_PTR id) {
  if (id == kRetryTimer) {
    ::KillTimer(GetHwnd(), kRetryTimer);
    PostRefresh();
    return;
  }
  if (id != kHeartBeatTimer) return;
  // Unsigned 32-bit ticks: the counter's wrap does no harm.
  if (static_cast<std::uint32_t>(Ticks() - m_lastHeartBeat) <= kHeartBeatLimitMs) return;
  // The timer runs on until Refresh stops it; the reload's document-complete starts it again.
  PostRefresh();
}

}  // namespace q7::ui
