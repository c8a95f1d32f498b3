// The server: a client with the filter definitions of its configuration, the fault-tolerance (cluster)
// settings and their manager, the watch on the PC's network adapters and the upgrade of configurations
// from earlier builds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/sync.h"
#include "server/core/client.h"
#include "server/pipeline/filter.h"

namespace q7 {

class CNetworkAdapters;
namespace http {
class CConnection;
}
class CServer;

// What the server asks of the manager that runs its cluster; the manager reports the cluster state back
// through CServer::SetClusterState.
class IClusterManager {
 public:
  virtual ~IClusterManager() = default;
  virtual void OnAdaptersChanged() = 0;
};

class CServer : public CClient {
 public:
  // Makes the manager of a server with a cluster name; none installed: such a server has no manager and
  // keeps its cluster state, as while a manager is silent.
  using ClusterManagerCreator = std::function<std::unique_ptr<IClusterManager>(CServer& server)>;
  static void SetClusterManagerCreator(ClusterManagerCreator creator);

  static constexpr const char* kUpgradeLogText =
      "Config has been upgraded. All \"Q7 File\" outputs have been removed and recording has been enabled on inputs";

  // The adapter list defaults to the process's one.
  explicit CServer(std::uint32_t restartPeriodMs = kRestartPeriodMs, CNetworkAdapters* adapters = nullptr);
  ~CServer() override;

  void Start() override;
  void Stop() override;
  ClusterStateE GetClusterState() override;
  bool GetClusterName(std::wstring& name) override;
  bool GetClusterStreamPrefix(std::wstring& prefix) override;
  void EndLoad(bool ok) override;
  bool LoadTelemetry(IChunkReader* node) override;
  bool SaveTelemetry(IChunkWriter* node) override;
  void OnTimer() override;

  std::function<std::string()> GetVersionText;
  // (has a cluster manager, cluster state); may be raised on an I/O thread.
  std::function<void(bool hasManager, ClusterStateE state)> OnClusterStateChanged;

  void SetClusterName(const std::wstring& name);
  std::int32_t GetClusterGroup();
  void SetClusterGroup(std::int32_t group);
  std::wstring GetClusterInterface();
  void SetClusterInterface(const std::wstring& interfaceName);
  // -1 and true for any interface; otherwise the IPv6 index of the first adapter that is up and named so.
  bool FindClusterInterfaceIndex(std::int32_t& index);
  void SetClusterState(ClusterStateE state);
  // The manager's word after each heartbeat sent or heard: calls OnClusterStateChanged.
  void NotifyClusterState(bool clustering, ClusterStateE state);
  bool HasClusterManager();
  bool GetDetails() const { return m_details; }
  // Every filter action looks its definition up again.
  void ApplyFilters();
  // Outputs that write files are removed and their items' inputs record instead.
  void UpgradeConfig();

  // The status documents of the web interface; run on the control port's thread, which hands a building
  // to the pool.
  void BuildStatus(http::CConnection& connection);
  void BuildItemsStatus(http::CConnection& connection);
  // The two status routes, while the server runs.
  void RegisterRoutes();
  void UnregisterRoutes();

  // A document answers the requests for it (with the same "local") that come within this time of its
  // building: the web interface polls once a second and the rates it shows resample at most as often.
  static constexpr std::uint64_t kDocumentReuseMs = 250;

  // IClient
  bool IsServer() const override { return true; }
  CFilterCollection* GetFilters() override { return &m_filters; }

 private:
  void OnFilterChanged(bool added);
  void SetClusterManager(std::unique_ptr<IClusterManager> manager);
  // Sets a cluster field that the manager is made with: a manager there is made anew around the change.
  template <class T>
  void ChangeClusterSetting(T& field, const T& value);
  std::unique_ptr<IClusterManager> MakeClusterManager();
  void LoadCluster(IChunkReader* node);
  void SaveCluster(IChunkWriter* node);

  bool m_details = true;
  CFilterCollection m_filters;
  mutable plat::CriticalSection m_clusterLock;  // the cluster fields: items read them on their strands
  std::atomic<std::int32_t> m_clusterState{Slave};
  std::wstring m_clusterName;
  std::int32_t m_clusterGroup = 0;
  std::wstring m_clusterInterface;
  std::unique_ptr<IClusterManager> m_clusterManager;
  CNetworkAdapters& m_adapters;
  std::int32_t m_adapterSubscription = -1;
  std::atomic<bool> m_adaptersChanged{false};

  struct CDocument {
    std::shared_ptr<const std::string> text;  // none before the first building
    std::uint64_t builtMs = 0;
    bool building = false;
  };
  // Answers the document [kind][local] from the copy built last, or builds it anew on the pool (it walks
  // every item), off the control port's thread, and answers once built. One request builds at a time: the
  // others meanwhile take the last copy, so a burst never builds the document many times over.
  void AnswerDocument(http::CConnection& connection, int kind);
  // The copy to answer with; none when this caller is to build it (marked as building then).
  std::shared_ptr<const std::string> ReusableDocument(int kind, bool local);
  std::shared_ptr<const std::string> BuildDocument(int kind, bool local);
  std::string MakeStatus(bool local);
  std::string MakeItemsStatus(bool local);
  std::mutex m_documentLock;
  CDocument m_documents[2][2];
};

}  // namespace q7
