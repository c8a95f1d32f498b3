/*
 * Turns a controller's reports, which may come from other threads, into calls on the UI thread
 * and, for a server without a window, into log lines. Each Post member packs its arguments into a
 * closure that calls the matching Notify member, and PostToSelf hands it to the poster with a weak
 * handle on the host. The headless Notify members then compare the report with what the host
 * remembers and write a line only for news. Lines about the server or its cluster need a
 * controller attached first.
 */
#include "server/app/config_hosts.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "server/core/server.h"

namespace q7 {
namespace {

// Without an application context or a log manager the text is dropped silently.
void LogLine(const std::wstring& text) {
  IAppContext* app = GetAppContext();
  if (ILogMgr* log = app ? app->GetLogMgr() : nullptr) log->Log(kLogInfo, text);
}

}  // namespace

// The window is asked for at every post, not once at construction.
CPostingConfigHost::CPostingConfigHost()
    : CPostingConfigHost([](std::function<void()> work) { return PostAsyncLambda(GetAsyncExecuteWindow(), std::move(work)); }) {}

// m_self is a small heap cell holding this host's address, and this member is its one lasting
// owner. When the host dies the cell goes too, and the weak handles in queued work expire.
CPostingConfigHost::CPostingConfigHost(Poster poster)
    : m_poster(std::move(poster)), m_self(std::make_shared<CPostingConfigHost*>(this)) {}

CPostingConfigHost::~CPostingConfigHost() = default;

// Unlike PostToSelf, this does not tie the work to the host's life: work that touches the host
// must bring its own guard.
void CPostingConfigHost::PostAsync(std::function<void()> work) { m_poster(std::move(work)); }

void CPostingConfigHost::PostToSelf(std::function<void(CPostingConfigHost&)> fn) {
  m_poster([self = std::weak_ptr<CPostingConfigHost*>(m_self), fn = std::move(fn)] {
    // The lock keeps only the cell alive, not the host, so the host has to be destroyed on the
    // thread that runs this work.
    if (const auto host = self.lock()) fn(**host);
  });
}

void CPostingConfigHost::PostItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  // Both names are captured as copies, because the caller's strings may be gone when the work
  // runs.
  PostToSelf([itemName, outputName](CPostingConfigHost& host) { host.NotifyItemDataArrived(itemName, outputName); });
}

void CPostingConfigHost::PostConfigChanged() {
  PostToSelf([](CPostingConfigHost& host) { host.NotifyServerStarted(); });
}

void CPostingConfigHost::PostClusterState(bool hasManager, CClient::ClusterStateE state) {
  PostToSelf([hasManager, state](CPostingConfigHost& host) { host.NotifyClusterState(hasManager, state); });
}

void CPostingConfigHost::RefreshServerViews() {
  PostToSelf([](CPostingConfigHost& host) { host.NotifyRefresh(); });
}

void CHeadlessConfigHost::PostConfigChanged() {
  // Counted before posting, or the UI thread could run the notification first and take the count
  // below zero.
  ++m_startsQueued;
  CPostingConfigHost::PostConfigChanged();
}

// With two starts queued, the first call brings the count from 2 to 1 and returns; the second
// brings it to 0 and logs.
void CHeadlessConfigHost::NotifyServerStarted() {
  // Starts queued together (the new server, then the one loaded into it) are told of once, with what runs.
  if (--m_startsQueued > 0) return;
  CServer* server = m_config ? m_config->GetServer() : nullptr;
  if (server) LogLine(fmt::format(L"Server started with {} item(s)", server->GetItems().Size()));
}

void CHeadlessConfigHost::NotifyItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  // Data arrives with every exported packet: the console hears of the first publication of each output.
  if (!m_published[itemName].insert(outputName).second) return;
  LogLine(fmt::format(L"Item '{}': output '{}' publishes data", itemName, outputName));
}

// Reports made while there is no cluster return before the state is stored, so they do not affect
// the later comparison.
void CHeadlessConfigHost::NotifyClusterState(bool hasManager, CClient::ClusterStateE state) {
  CServer* server = m_config ? m_config->GetServer() : nullptr;
  std::wstring name;
  if (!server || !server->GetClusterName(name)) return;  // without a cluster the server is its own master
  // The manager reports its role after every heartbeat: the console hears of changes only.
  const int now = (hasManager ? 2 : 0) + static_cast<int>(state);
  // Stores the new value and compares the old one in one step. A state of value 1 gives 3 with a
  // manager and 1 without; the initial -1 equals neither, so the first report is logged.
  if (std::exchange(m_lastClusterState, now) == now) return;
  LogLine(fmt::format(L"Cluster '{}': {}{}", name, state == CClient::Master ? L"master" : L"slave",
                      hasManager ? L"" : L" (no cluster manager)"));
}

// The cancelling answers leave the reference arguments as the caller set them.
int CHeadlessConfigDialogs::Credentials(HWND, CServer&, int, bool&) { return IDCANCEL; }
int CHeadlessConfigDialogs::Filters(HWND, CServer&, int) { return IDCANCEL; }
int CHeadlessConfigDialogs::Cluster(HWND, CServer&) { return IDCANCEL; }
int CHeadlessConfigDialogs::Items(HWND, CServer&, const CItemsDialogStart&) { return IDCANCEL; }
int CHeadlessConfigDialogs::NewItem(HWND, CServer&, CItem&) { return IDCANCEL; }

}  // namespace q7
