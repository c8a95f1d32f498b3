// One output of an item: the named holder of an action tree that hangs under the item's root and receives
// the item's packets. A started output with a multicast transmit action publishes itself; it may start again
// only 2 s after its last withdrawal, measured on the monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/discovery/service_types.h"
#include "server/runtime/callback_list.h"
#include "server/core/stream.h"
#include "server/pipeline/host.h"
#include "server/pipeline/packet_action.h"

struct IChunkReader;
struct IChunkWriter;

namespace plat::res {
class IResourceModule;
}

namespace q7 {
namespace http {
class CConnection;
}

class COutputStream;

// The root of an output's action tree, written as the "Actions" element.
class COutputStreamAction final : public CPacketAction {
 public:
  explicit COutputStreamAction(COutputStream* stream);
  const char* GetTypeName() override { return "Actions"; }
};

class COutputStream : public CStream, public IOutputStream, public std::enable_shared_from_this<COutputStream> {
 public:
  // A withdrawn output stays down this long.
  static constexpr std::uint64_t kRestartHoldMs = 2000;
  // The service type outputs are announced under.
  static constexpr const char* kServiceType = vrn::discovery::kServerServiceType;

  COutputStream();
  // Detaches and releases the actions when the item has not done so.
  ~COutputStream() override;
  COutputStream(const COutputStream&) = delete;
  COutputStream& operator=(const COutputStream&) = delete;

  // CStream
  void Bind(CItem* item, const std::wstring& name) override;
  bool Start() override;
  void Stop() override;
  bool IsStarted() override { return m_started.load(); }
  void Accept(IItemVisitor& visitor) override;

  // IOutputStream
  bool IsActive() const override { return m_started.load(); }
  void SetMulticastAction(CPacketTxMC* action) override { SetTransmitter(action); }
  void ClearMulticastAction(CPacketTxMC* action) override { ClearTransmitter(action); }
  int AddRenewalCallback(std::function<void()> callback) override { return AddRestartListener(std::move(callback)); }
  void RemoveRenewalCallback(int id) override {
    std::int32_t copy = id;
    RemoveRestartListener(copy);
  }
  void NotifyDataArrived() override;
  IItem* GetItem() override;

  const std::wstring& GetName() const { return m_name; }
  // Runs fn with the root of the tree while it is not released; false without a tree. The tree is reached
  // only through this: threads other than the item's (the route handlers, the status documents) walk it
  // while the item may release it.
  template <class F>
  bool WithActions(F&& fn) {
    std::lock_guard lock(m_actionsLock);
    if (!m_actions) return false;
    fn(*m_actions);
    return true;
  }
  // The first one to register stays.
  void SetTransmitter(CPacketTxMC* action);
  // Only when it is the registered one.
  void ClearTransmitter(CPacketTxMC* action) { m_transmitter.compare_exchange_strong(action, nullptr); }
  CPacketTxMC* GetTransmitter() const { return m_transmitter.load(); }

  void AttachActions(IPacketAction* parent);
  // Removes the tree from its parent and releases it.
  void DetachActions();

  bool Load(IChunkReader* reader);
  void Save(IChunkWriter* writer);

  // "{prefix}.{item}.{output}": the cluster stream prefix of the client when it has one, else the computer
  // name; empty while the output has no item with a client.
  std::wstring GetInstanceName();
  // The identifier the last transmitting or export action of the tree reports; false when it is all zero.
  bool GetStreamId(std::uint8_t* streamId16);
  // The entries of the transmitting and export actions, joined with ", ".
  std::wstring GetActionsSummary();

  std::int32_t AddRestartListener(std::function<void()> listener) { return m_restartListeners.Add(std::move(listener)); }
  // Sets the id to 0.
  void RemoveRestartListener(std::int32_t& id) { m_restartListeners.Remove(id); }

  // Withdraws the announcement, runs the restart listeners, announces again.
  void Restart();
  // Announces the started output as a "_voren-q7._tcp" service on the HTTP port under its instance name,
  // on the interface of its transmitter's "Interface" setting; nothing without an announcer, an HTTP
  // server, a transmitter, or when that interface is not found.
  void Announce();
  // Withdraws the announcement when there is one; every call holds back the next Start.
  void Revoke();
  // The five routes under the instance name, on the context's HTTP server. Each route holds a reference to
  // the output, so a handler that runs while the output is stopped and let go still finds it. An output
  // that no shared pointer owns registers nothing.
  void RegisterRoutes();
  void UnregisterRoutes();
  // The route patterns under a route key (the instance name in UTF-8), in registration order.
  static std::vector<std::string> MakeRoutePatterns(const std::string& routeKey);

  // The route handlers.
  void OnInfo(http::CConnection& connection);
  void OnMetaData(http::CConnection& connection);
  void OnImage(http::CConnection& connection);
  void OnItemPage(http::CConnection& connection);
  void OnItemStatus(http::CConnection& connection);

  // The module the item page is read from; null restores the program's own resources.
  static void SetPageResources(std::shared_ptr<const plat::res::IResourceModule> module);
  // The item page's resource: type and name.
  static constexpr const char* kPageType = "HTML";
  static constexpr const char* kPageName = "q7_server.htm";

  // Milliseconds until Start may succeed; 0 when it may now.
  std::uint64_t GetStartDelayMs() const;

 private:
  // The item kept for the route handlers: one that is being destroyed gives none.
  std::shared_ptr<IStreamOwner> LockItem() const;

  std::recursive_mutex m_actionsLock;  // the release of the tree against walks from other threads
  COutputStreamAction* m_actions;
  mutable std::mutex m_itemLock;
  std::weak_ptr<IStreamOwner> m_itemRef;  // under m_itemLock
  std::atomic<CPacketTxMC*> m_transmitter{nullptr};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_revoked{false};          // no start is held back before the first withdrawal
  std::atomic<std::uint64_t> m_lastRevokeMs{0};  // monotonic
  CCallbackList<void()> m_restartListeners;
  std::mutex m_routeLock;  // the route key and the announcement
  std::atomic<bool> m_reportedLongName{false};
  std::string m_routeKey;  // while the routes are registered
  std::shared_ptr<std::atomic<std::uint64_t>> m_announcement;  // the announcer's handle while announced
};

}  // namespace q7
