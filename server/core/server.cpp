#include "server/core/server.h"

#include <mutex>
#include <utility>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/discovery/adapter_info.h"
#include "common/storage/chunk.h"
#include "platform/base/unicode.h"
#include "server/core/input_stream.h"
#include "server/core/output_stream.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/packet_filter.h"

namespace q7 {
namespace {

std::mutex g_creatorMutex;
CServer::ClusterManagerCreator g_creator;

// Notes whether a tree holds a file-writing action.
class CFileActionVisitor final : public CPacketActionVisitor {
 public:
  void VisitFile(CPacketFile*) override { found = true; }
  bool found = false;
};

}  // namespace

void CServer::SetClusterManagerCreator(ClusterManagerCreator creator) {
  std::lock_guard lock(g_creatorMutex);
  g_creator = std::move(creator);
}

CServer::CServer(std::uint32_t restartPeriodMs, CNetworkAdapters* adapters)
    : CClient(restartPeriodMs), m_adapters(adapters ? *adapters : CNetworkAdapters::Instance()) {
  m_filters.SetObserver([this](const CFilterCollection::Element&, bool added) { OnFilterChanged(added); });
}

CServer::~CServer() {
  // The owner stops the server first; a listener left behind would point at a deleted server.
  if (m_adapterSubscription != -1) m_adapters.RemoveListener(m_adapterSubscription);
  plat::CriticalSectionLock lock(m_clusterLock);
  m_clusterManager.reset();
}

std::unique_ptr<IClusterManager> CServer::MakeClusterManager() {
  ClusterManagerCreator creator;
  {
    std::lock_guard lock(g_creatorMutex);
    creator = g_creator;
  }
  return creator ? creator(*this) : nullptr;
}

void CServer::Start() {
  if (HasFlags(Started)) return;
  m_adapterSubscription = m_adapters.AddListener([this] { m_adaptersChanged.store(true); });
  std::wstring name;
  if (GetClusterName(name)) SetClusterManager(MakeClusterManager());
  CClient::Start();
}

void CServer::Stop() {
  if (m_adapterSubscription != -1) {
    m_adapters.RemoveListener(m_adapterSubscription);
    m_adapterSubscription = -1;
  }
  CClient::Stop();
  SetClusterManager(nullptr);
}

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
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    m_clusterManager.reset();
    m_clusterManager = std::move(manager);
    has = m_clusterManager != nullptr;
  }
  if (OnClusterStateChanged) OnClusterStateChanged(has, static_cast<ClusterStateE>(m_clusterState.load()));
}

void CServer::SetClusterName(const std::wstring& name) {
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (name == m_clusterName) return;
  }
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

void CServer::SetClusterGroup(std::int32_t group) {
  bool hadManager = false;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (group == m_clusterGroup) return;
    hadManager = m_clusterManager != nullptr;
  }
  if (hadManager) SetClusterManager(nullptr);
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    m_clusterGroup = group;
  }
  if (hadManager) SetClusterManager(MakeClusterManager());
  MarkModified();
}

void CServer::SetClusterInterface(const std::wstring& interfaceName) {
  bool hadManager = false;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (interfaceName == m_clusterInterface) return;
    hadManager = m_clusterManager != nullptr;
  }
  if (hadManager) SetClusterManager(nullptr);
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    m_clusterInterface = interfaceName;
  }
  if (hadManager) SetClusterManager(MakeClusterManager());
  MarkModified();
}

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
  if (m_clusterState.exchange(state) == state) return;
  for (const auto& item : GetAttachedItems()) item->UpdateOutputs();
  if (OnClusterStateChanged) OnClusterStateChanged(HasClusterManager(), state);
}

void CServer::OnTimer() {
  m_adapters.CheckForChange();
  if (!m_adaptersChanged.exchange(false)) return;
  {
    plat::CriticalSectionLock lock(m_clusterLock);
    if (m_clusterManager) m_clusterManager->OnAdaptersChanged();
  }
  for (const auto& item : GetAttachedItems()) item->RestartOutputs();
}

void CServer::OnFilterChanged(bool) {
  if (HasFlags(Loading)) return;
  SetFlags(Modified);
  ApplyFilters();
}

void CServer::ApplyFilters() {
  CFilterChangeActionVisitor visitor;
  VisitActionTrees(visitor);
}

void CServer::UpgradeConfig() {
  bool changed = false;
  GetItems().ForEach([&](const std::shared_ptr<CItem>& item) {
    std::vector<std::shared_ptr<COutputStream>> fileOutputs;
    item->GetOutputs().ForEach([&](const std::shared_ptr<COutputStream>& output) {
      CFileActionVisitor visitor;
      if (COutputStreamAction* actions = output->GetActions()) actions->Accept(visitor);
      if (visitor.found) fileOutputs.push_back(output);
    });
    if (fileOutputs.empty()) return;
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
  CClient::SaveTelemetry(node);
  m_filters.Write(node);
  SaveCluster(node);
  return true;
}

void CServer::SaveCluster(IChunkWriter* node) {
  IChunkWriter* cluster = node->AddChild("Cluster");
  if (!cluster) return;
  plat::CriticalSectionLock lock(m_clusterLock);
  if (!m_clusterName.empty()) cluster->WriteWString("Name", m_clusterName);
  if (m_clusterGroup != 0) cluster->WriteInt("Group", m_clusterGroup);
  if (!m_clusterInterface.empty()) cluster->WriteWString("NetworkInterface", m_clusterInterface);
}

}  // namespace q7
