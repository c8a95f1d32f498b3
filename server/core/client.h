// The base of a server: its items, its credential store, the state flags the outside world watches and the
// restart pass that keeps every item running. It reads and writes the "Telemetry" document of a ".q7cfg"
// file; the server adds its filters and cluster settings to the same document.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/unicode.h"
#include "server/core/item.h"
#include "server/core/named_collection.h"
#include "server/pipeline/credentials.h"
#include "server/pipeline/packet_action.h"
#include "server/runtime/handler_memory.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class CDeadlineTimer;

namespace detail {
// Takes the item's data-arrived call, so that the client may name its event member as the call.
class CItemClientBase : public IItemClient {
 public:
  void OnItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) final {
    RaiseItemDataArrived(itemName, outputName);
  }

 protected:
  virtual void RaiseItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) = 0;
  ~CItemClientBase() = default;
};
}  // namespace detail

class CClient : public detail::CItemClientBase {
 public:
  enum ClusterStateE : std::int32_t { Master = 0, Slave = 1 };
  enum FlagBits : std::uint32_t { Started = 1, Loading = 2, Saving = 4, Modified = 8 };
  using Items = CNamedCollectionT<CItem>;
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::uint32_t kRestartPeriodMs = 2000;
  // The strand, then each item, gets this long to stop.
  static constexpr std::uint32_t kStopWaitMs = 60000;

  // On the installed server context's I/O pool (std::logic_error without one).
  explicit CClient(std::uint32_t restartPeriodMs = kRestartPeriodMs);
  virtual ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  virtual void Start();
  // Blocks until every item has stopped (call it from outside the client's strand).
  virtual void Stop();
  virtual bool Load(const Bytes& bytes);
  virtual bool LoadFile(const std::wstring& path);
  virtual bool Save(Bytes& bytes);
  // The file is replaced atomically: a failure leaves the old one as it was and Modified set.
  virtual bool SaveFile(const std::wstring& path);
  virtual ClusterStateE GetClusterState();
  virtual bool GetClusterName(std::wstring& name);
  bool GetClusterStreamPrefix(std::wstring& prefix) override;
  virtual void BeginLoad();
  virtual void EndLoad(bool ok);
  virtual bool LoadTelemetry(IChunkReader* node);
  virtual bool SaveTelemetry(IChunkWriter* node);
  virtual void OnTimer();

  // Raised whenever a state flag actually changes, on the thread that changed it.
  std::function<void(CClient&)> OnChanged;
  std::function<bool(CCredentials::CPasswordGetArgs&)> OnPasswordGet;
  std::function<bool(CCredentials::CPasswordFailedArgs&)> OnPasswordFailed;
  std::function<void()> OnStarted;
  std::function<void()> OnStopped;
  std::function<void(const std::wstring& itemName, const std::wstring& outputName)> OnItemDataArrived;

  Items& GetItems() { return m_items; }
  // Files every item under its current name again after renames (an item that lost its name to another
  // leaves), and the attached items with them.
  void RekeyItems();
  // The name the credential store takes after the last file loaded or saved.
  const std::wstring& GetCredentialsName() const { return m_credentialsName; }
  bool LoadCredentials(const std::wstring& path, bool rename);
  bool SaveCredentials(const std::wstring& path, bool rename);
  void UpdateCredentials();
  void SetModified(bool modified);
  void SetFlags(std::uint32_t bits);
  void ClearFlags(std::uint32_t bits);
  std::uint32_t GetFlags() const { return m_flags.load(); }
  bool HasFlags(std::uint32_t bits) const { return (m_flags.load() & bits) != 0; }

  // The store tells of a change: the crypt actions look again and the configuration is modified.
  void OnCredentialsChanged();

  // IClient / IItemClient
  bool IsServer() const override { return false; }
  CFilterCollection* GetFilters() override { return nullptr; }
  CCredentials* GetCredentials() override { return m_credentials.get(); }
  bool IsClusterStandby() override { return GetClusterState() == Slave; }
  void OnItemNotify(const std::wstring& itemName, const std::wstring& text) override;

 protected:
  void RaiseItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) override;
  // Sets Modified unless a load is running.
  void MarkModified();
  // Every item's action tree, items without one skipped.
  void VisitActionTrees(IPacketActionVisitor& visitor);
  // The attached items in name order, taken under the lock: safe on the strand while the collection changes.
  std::vector<std::shared_ptr<CItem>> GetAttachedItems();

 private:
  using Strand = boost::asio::io_context::strand;

  void OnItemsChanged(CItem& item, bool added);
  void Tick();
  void RestartItems();
  // The credential store's name: the file name of the full path without its extension.
  void NameCredentials(const std::wstring& path);

  Items m_items;
  std::unique_ptr<CCredentials> m_credentials;
  std::wstring m_credentialsName;
  plat::CriticalSection m_lock;  // the attached items and the pending set
  // The items as attached and detached under the lock, in name order: the restart and stop steps run on
  // the strand while the collection itself may be changed on another thread.
  std::map<std::wstring, std::shared_ptr<CItem>, plat::Utf16Less> m_attached;
  std::set<CItem*> m_pending;
  std::atomic<std::uint32_t> m_flags{0};
  const std::uint32_t m_restartPeriodMs;
  std::shared_ptr<CDeadlineTimer> m_timer;
  std::shared_ptr<Strand> m_strand;
  CHandlerMemory m_restartMemory;  // each tick's restart step: no allocation per period
};

}  // namespace q7
