/*
 * Extends CClient with cluster settings and their manager, packet filters, reactions to network
 * adapter changes, and two JSON status documents. The cluster fields are guarded by m_clusterLock,
 * while a manager is created and destroyed outside it. Adapter changes merely raise a flag that
 * OnTimer acts on. Status requests are answered from a small cache or built away from the
 * connection, so Stop removes the routes and waits for running handlers before the cluster manager
 * goes.
 */
#include "server/core/server.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/discovery/adapter_info.h"
#include "common/storage/chunk.h"
#include "platform/base/unicode.h"
#include "server/core/core_context.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/status.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "platform/base/clock.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/packet_filter.h"

namespace q7 {
namespace {

// Guards g_creator, which is shared by the servers of the process.
std::mutex g_creatorMutex;
CServer::ClusterManagerCreator g_creator;

// Notes whether a tree holds a file-writing action.
class CFileActionVisitor final : public CPacketActionVisitor {
 public:
  void VisitFile(CPacketFile*) override { found = true; }
  bool found = false;
};

}  // namespace

// Affects managers made from now on; a manager that already exists stays as it is.
void CServer::SetClusterManagerCreator(ClusterManagerCreator creator) {
  std::lock_guard lock(g_creatorMutex);
  g_creator = std::move(creator);
}

CServer::CServer(std::uint32_t restartPeriodMs, CNetworkAdapters* adapters)
    : CClient(restartPeriodMs), m_adapters(adapters ? *adapters : CNetworkAdapters::Instance()) {
  // Filters that change during a load also arrive here, and OnFilterChanged ignores them then.
  m_filters.SetObserver([this](const CFilterCollection::Element&, bool added) { OnFilterChanged(added); });
}

CServer::~CServer() {
  // The owner stops the server first; a listener left behind would point at a deleted server.
  if (m_adapterSubscription != -1) m_adapters.RemoveListener(m_adapterSubscription);
  // Declared outside the locked block so that the manager is destroyed after the lock is released,
  // yet before the members of this server are.
  std::unique_ptr<IClusterManager> manager;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    manager = std::move(m_clusterManager);
  }
}

// Runs a copy of the creator without holding the mutex, so the creator may take its time or call
// SetClusterManagerCreator itself. The result is null when no creator is set, which
// SetClusterManager accepts.
std::unique_ptr<IClusterManager> CServer::MakeClusterManager() {
  ClusterManagerCreator creator;
  {
    std::lock_guard lock(g_creatorMutex);
    creator = g_creator;
  }
  return creator ? creator(*this) : nullptr;
}

void CServer::Start() {
  // A second start would overwrite the subscription id and leave the first listener registered.
  if (HasFlags(Started)) return;
  // The callback does no more than set an atomic flag, so it needs no lock on whichever thread it
  // runs; OnTimer does the work.
  m_adapterSubscription = m_adapters.AddListener([this] { m_adaptersChanged.store(true); });
  std::wstring name;
  // Without a cluster name there is no manager. With one, it is in place before the base class
  // starts.
  if (GetClusterName(name)) SetClusterManager(MakeClusterManager());
  CClient::Start();
  RegisterRoutes();
}

void CServer::Stop() {
  if (m_adapterSubscription != -1) {
    m_adapters.RemoveListener(m_adapterSubscription);
    // -1 means not subscribed, so neither a second Stop nor the destructor removes the listener
    // again.
    m_adapterSubscription = -1;
  }
  // Goes before the base class stops, so that no new status request is routed to a server that is
  // shutting down.
  UnregisterRoutes();
  CClient::Stop();
  // A handler still running reads this server's items; none may outlive the stop.
  if (ICoreContext* context = GetCoreContext()) context->GetHttpServer().WaitForHandlers();
  SetClusterManager(nullptr);
}

// Without a cluster name the server counts as Master, whatever state was stored last.
CClient::ClusterStateE CServer::GetClusterState() {
  plat::CriticalSectionLock lock(m_clusterLock);
  return m_clusterName.empty() ? Master : static_cast<ClusterStateE>(m_clusterState.load());
}

bool CServer::GetClusterName(std::wstring& name) {
  plat::CriticalSectionLock lock(m_clusterLock);
  name = m_clusterName;
  return !name.empty();
}

bool CServer::GetClusterStreamPrefix(std::wstring& prefix) {
  plat::CriticalSectionLock lock(m_clusterLock);
  if (m_clusterName.empty()) return false;
  // Groups count from 0 but are shown from 1: name "studio" with group 0 gives "studio.1".
  // Widening to 64 bits first keeps the largest group from overflowing. When there is no name, the
  // prefix is left untouched.
  prefix = m_clusterName + L"." + std::to_wstring(static_cast<std::int64_t>(m_clusterGroup) + 1);
  return true;
}

std::int32_t CServer::GetClusterGroup() {
  plat::CriticalSectionLock lock(m_clusterLock);
  return m_clusterGroup;
}

std::wstring CServer::GetClusterInterface() {
  plat::CriticalSectionLock lock(m_clusterLock);
  return m_clusterInterface;
}

bool CServer::HasClusterManager() {
  plat::CriticalSectionLock lock(m_clusterLock);
  return m_clusterManager != nullptr;
}

void CServer::SetClusterManager(std::unique_ptr<IClusterManager> manager) {
  bool has = false;
  // The old manager goes outside the lock: an event it is handling may be waiting for the lock.
  std::unique_ptr<IClusterManager> old;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    old = std::move(m_clusterManager);
  }
  // From here until the new manager is stored the server has none, so users of m_clusterManager
  // must check for null under the lock.
  old.reset();
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    m_clusterManager = std::move(manager);
    has = m_clusterManager != nullptr;
  }
  // Called without the lock, so the callback can query this server. It also fires when a manager
  // is removed or when null replaces null.
  if (OnClusterStateChanged) OnClusterStateChanged(has, static_cast<ClusterStateE>(m_clusterState.load()));
}

void CServer::SetClusterName(const std::wstring& name) {
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (name == m_clusterName) return;
  }
  // The old manager goes before the name changes, and the new one is made after it, so no manager
  // lives through a change of name. An empty name leaves the server without one.
  SetClusterManager(nullptr);
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    m_clusterName = name;
  }
  if (!name.empty()) SetClusterManager(MakeClusterManager());
  MarkModified();
  // The names of the output streams change with the cluster name.
  GetItems().ForEach([](const std::shared_ptr<CItem>& item) { item->ReactivateOutputs(); });
}

// Takes the manager down around the change, so that it never sees the setting change beneath it,
// and makes a new one if there was one before. Without a manager the value is just stored. The
// lock is given up between the steps because SetClusterManager takes it itself and destroys the
// old manager outside it. An equal value returns early and does not mark the configuration
// modified.
template <class T>
void CServer::ChangeClusterSetting(T& field, const T& value) {
  bool hadManager = false;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (value == field) return;
    hadManager = m_clusterManager != nullptr;
  }
  if (hadManager) SetClusterManager(nullptr);
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    field = value;
  }
  if (hadManager) SetClusterManager(MakeClusterManager());
  MarkModified();
}

void CServer::SetClusterGroup(std::int32_t group) { ChangeClusterSetting(m_clusterGroup, group); }

void CServer::SetClusterInterface(const std::wstring& interfaceName) {
  ChangeClusterSetting(m_clusterInterface, interfaceName);
}

// True with index -1 means that no interface is configured; false means that the configured one
// was not found among the adapters that are up. Names are compared exactly, as UTF-8, and the
// first match wins.
bool CServer::FindClusterInterfaceIndex(std::int32_t& index) {
  index = -1;
  const std::wstring wanted = GetClusterInterface();
  if (wanted.empty()) return true;
  const std::string name = plat::WideToUtf8String(wanted);
  bool found = false;
  vrn::CAdapterInfo::ForEach(vrn::CAdapterInfo::Get(), [&](const vrn::CAdapterInfo::Adapter& adapter) {
    if (found || !adapter.up || adapter.name != name) return;
    index = static_cast<std::int32_t>(adapter.ipv6Index);
    found = true;
  });
  return index != -1;
}

void CServer::SetClusterState(ClusterStateE state) {
  // The exchange compares and stores in one step, so of two threads setting the same new state one
  // updates the outputs. The state is stored first, so outputs that ask for it during the update
  // see the new one.
  if (m_clusterState.exchange(state) == state) return;
  for (const auto& item : GetAttachedItems()) item->UpdateOutputs();
  if (OnClusterStateChanged) OnClusterStateChanged(HasClusterManager(), state);
}

// Passes the values on to the callback without storing the state or updating outputs.
void CServer::NotifyClusterState(bool clustering, ClusterStateE state) {
  if (OnClusterStateChanged) OnClusterStateChanged(clustering, state);
}

void CServer::OnTimer() {
  m_adapters.CheckForChange();
  // Clearing the flag before the work means that a change arriving during the restart is kept for
  // the next tick. Several changes between two ticks cause a single restart.
  if (!m_adaptersChanged.exchange(false)) return;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    // Called under the lock, which keeps SetClusterManager from taking the manager away during the
    // call.
    if (m_clusterManager) m_clusterManager->OnAdaptersChanged();
  }
  for (const auto& item : GetAttachedItems()) item->RestartOutputs();
}

void CServer::OnFilterChanged(bool) {
  // Filters read from a configuration are not a user's change, and EndLoad applies them once when
  // the load has succeeded.
  if (HasFlags(Loading)) return;
  SetFlags(Modified);
  ApplyFilters();
}

void CServer::ApplyFilters() {
  CFilterChangeActionVisitor visitor;
  VisitActionTrees(visitor);
}

// Replaces outputs that write files with recording on the item's input stream. An item with three
// outputs, two of them writing files, keeps one output and has recording switched on. A later run
// finds no such outputs and changes nothing, so the log line and the Modified flag come with a
// real conversion.
void CServer::UpgradeConfig() {
  bool changed = false;
  GetItems().ForEach([&](const std::shared_ptr<CItem>& item) {
    // Collected first and removed afterwards, so the collection does not change while ForEach
    // walks it.
    std::vector<std::shared_ptr<COutputStream>> fileOutputs;
    item->GetOutputs().ForEach([&](const std::shared_ptr<COutputStream>& output) {
      CFileActionVisitor visitor;
      output->WithActions([&](COutputStreamAction& actions) { actions.Accept(visitor); });
      if (visitor.found) fileOutputs.push_back(output);
    });
    if (fileOutputs.empty()) return;
    // The whole output goes, including its other actions.
    for (const auto& output : fileOutputs) item->GetOutputs().Remove(output);
    item->GetInputStream()->SetRecording(true);
    changed = true;
  });
  if (!changed) return;
  IAppContext* app = GetAppContext();
  if (ILogMgr* log = app ? app->GetLogMgr() : nullptr) log->Log(kLogInfo, plat::Utf8ToWideString(kUpgradeLogText));
  SetFlags(Modified);
}

void CServer::EndLoad(bool ok) {
  CClient::EndLoad(ok);
  // After a failed load the filters are not applied and no output is converted.
  if (!ok) return;
  ApplyFilters();
  UpgradeConfig();
}

bool CServer::LoadTelemetry(IChunkReader* node) {
  bool ok = CClient::LoadTelemetry(node);
  // Read even after an item failed: a later save keeps the filters and cluster settings.
  for (IChunkReader* child = node->FirstChild(); child; child = node->NextChild()) {
    if (child->IsName("Filters")) {
      if (!m_filters.Read(child)) ok = false;
    } else if (child->IsName("Cluster")) {
      LoadCluster(child);
    }
  }
  return ok;
}

// Reads into locals first and takes the lock just for the assignment. A value that is absent
// leaves its field as it was. No manager is made here; Start does that from the loaded name.
void CServer::LoadCluster(IChunkReader* node) {
  std::wstring name;
  std::wstring interfaceName;
  std::int32_t group = 0;
  const bool hasName = node->ReadWString("Name", &name);
  const bool hasGroup = node->ReadInt("Group", &group, 10);
  const bool hasInterface = node->ReadWString("NetworkInterface", &interfaceName);
  plat::CriticalSectionLock lock(m_clusterLock);
  if (hasName) m_clusterName = name;
  if (hasGroup) m_clusterGroup = group;
  if (hasInterface) m_clusterInterface = interfaceName;
}

bool CServer::SaveTelemetry(IChunkWriter* node) {
  if (!CClient::SaveTelemetry(node)) return false;
  m_filters.Write(node);
  SaveCluster(node);
  return true;
}

// Empty names and group 0 are left out. Since LoadCluster keeps a field whose value is absent,
// loading such a node into a server that already has other settings does not clear them.
void CServer::SaveCluster(IChunkWriter* node) {
  IChunkWriter* cluster = node->AddChild("Cluster");
  if (!cluster) return;
  plat::CriticalSectionLock lock(m_clusterLock);
  if (!m_clusterName.empty()) cluster->WriteWString("Name", m_clusterName);
  if (m_clusterGroup != 0) cluster->WriteInt("Group", m_clusterGroup);
  if (!m_clusterInterface.empty()) cluster->WriteWString("NetworkInterface", m_clusterInterface);
}

// Status documents ---------------------------------------------------------------------------------------

namespace {

// The values are the first index into m_documents, and BuildDocument picks the builder by them, so
// a new kind needs changes in both places.
enum DocumentKind { kServerDocument = 0, kItemsDocument = 1 };

void Answer(http::CConnection& connection, std::string text) {
  http::MakeResponse(connection.GetResponse(), 200, http::ContentTypeJson, std::move(text));
  connection.SendResponse();
}

}  // namespace

// The handlers hold a plain pointer to this server, so the routes must be removed and running
// handlers awaited before it is destroyed.
void CServer::RegisterRoutes() {
  ICoreContext* context = GetCoreContext();
  if (context == nullptr) return;
  http::CServer& http = context->GetHttpServer();
  http.AddRoute(http::eGet, MakeServerStatusPath(), [this](http::CConnection& c) { BuildStatus(c); });
  http.AddRoute(http::eGet, MakeItemsStatusPath(), [this](http::CConnection& c) { BuildItemsStatus(c); });
}

// Must name the same paths as RegisterRoutes, or a handler stays registered.
void CServer::UnregisterRoutes() {
  ICoreContext* context = GetCoreContext();
  if (context == nullptr) return;
  http::CServer& http = context->GetHttpServer();
  http.RemoveRoute(http::eGet, MakeServerStatusPath());
  http.RemoveRoute(http::eGet, MakeItemsStatusPath());
}

void CServer::BuildStatus(http::CConnection& connection) { AnswerDocument(connection, kServerDocument); }

void CServer::BuildItemsStatus(http::CConnection& connection) { AnswerDocument(connection, kItemsDocument); }

void CServer::AnswerDocument(http::CConnection& connection, int kind) {
  const bool local = connection.IsLocal();
  if (std::shared_ptr<const std::string> text = ReusableDocument(kind, local)) {
    Answer(connection, *text);
    return;
  }
  // Counted as a running handler: Stop's wait for the handlers waits for the building too.
  connection.Offload([this, peer = connection.shared_from_this(), kind, local] {
    std::shared_ptr<const std::string> text = BuildDocument(kind, local);
    peer->Post([text](http::CConnection& c) { Answer(c, *text); });
  });
}

// A null result obliges the caller to run BuildDocument, which clears the building flag set here.
// While one request rebuilds an outdated text, others get the old one; before the first text
// exists there is nothing to hand out, so parallel requests each build. Local and remote callers
// have separate entries because the document states which of them it is for.
std::shared_ptr<const std::string> CServer::ReusableDocument(int kind, bool local) {
  const std::uint64_t now = plat::Clock().NowMs();
  std::lock_guard lock(m_documentLock);
  CDocument& document = m_documents[kind][local ? 1 : 0];
  if (document.text && (now - document.builtMs < kDocumentReuseMs || document.building)) return document.text;
  document.building = true;
  return nullptr;
}

std::shared_ptr<const std::string> CServer::BuildDocument(int kind, bool local) {
  // Read before building, so the age of the text counts from when its data was gathered, not from
  // when it was finished.
  const std::uint64_t now = plat::Clock().NowMs();
  std::shared_ptr<const std::string> text;
  // Built without the lock, so other requests can be answered meanwhile. If an exception left the
  // building flag set, an existing text would be served without ever being renewed.
  try {
    text = std::make_shared<const std::string>(kind == kServerDocument ? MakeStatus(local) : MakeItemsStatus(local));
  } catch (...) {
    std::lock_guard lock(m_documentLock);
    m_documents[kind][local ? 1 : 0].building = false;  // the next request tries again
    throw;
  }
  std::lock_guard lock(m_documentLock);
  CDocument& document = m_documents[kind][local ? 1 : 0];
  document.text = text;
  document.builtMs = now;
  document.building = false;
  return text;
}

std::string CServer::MakeStatus(bool local) {
  PropTree tree;
  tree.put("local", local ? "true" : "false");
  tree.put("address", plat::WideToUtf8String(GetComputerName()));
  tree.put("details", m_details ? "true" : "false");

  PropTree& cluster = tree.push_back({"cluster", PropTree()})->second;
  std::wstring prefix;
  // The result can be ignored: without a cluster name the prefix stays empty, and so does the id.
  GetClusterStreamPrefix(prefix);
  cluster.put("state", GetClusterState() != Master ? "slave" : "master");
  cluster.put("id", plat::WideToUtf8String(prefix));

  if (GetVersionText) tree.put("version", GetVersionText());

  const std::vector<std::shared_ptr<CItem>> items = GetAttachedItems();
  // Items at another level appear in the total alone, so the three counts may add up to less: five
  // items with three ok, one in error and one at another level give 5, 3, 0 and 1.
  std::uint64_t ok = 0, warning = 0, error = 0;
  for (const auto& item : items) {
    switch (GetItemStatus(*item).level) {
      case kLevelOk: ++ok; break;
      case kLevelWarning: ++warning; break;
      case kLevelError: ++error; break;
      default: break;
    }
  }
  PropTree& state = tree.push_back({"state", PropTree()})->second;
  state.put("items", std::to_string(items.size()));
  state.put("ok", std::to_string(ok));
  state.put("warning", std::to_string(warning));
  state.put("error", std::to_string(error));
  return WriteJson(tree);
}

std::string CServer::MakeItemsStatus(bool local) {
  // The references keep every item alive through the walk while the collection changes meanwhile.
  std::vector<std::shared_ptr<CItem>> items = GetAttachedItems();
  auto key = [](const std::shared_ptr<CItem>& item) {
    const std::uint32_t garage = item->GetGarage();
    return garage == 0 ? UINT32_MAX : garage;  // no garage comes last
  };
  // Stable, so items of the same garage keep their order: garages 3, 0, 1, 3 come out as 1, 3, 3,
  // 0.
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });

  PropTree tree;
  tree.put("local", local ? "true" : "false");
  // Built in place: a builder over the member itself, rather than a copy of a tree built apart.
  PropTree& members = tree.push_back({"Items", PropTree()})->second;
  CPropTreeBuilder builder;
  for (const auto& item : items) item->Accept(builder);
  members.swap(builder.GetTree());
  return WriteJson(tree);
}

}  // namespace q7
