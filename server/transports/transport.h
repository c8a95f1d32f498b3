// The base of every input transport: the operations the device, the item input, the status views and
// the transmit actions call; the connection state with its change callback; a watchdog that notices
// silence, injects silence packets and marks the link silent; observers of the raw bytes received and
// sent; and the counters of the attached device's status record.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/sync.h"
#include "server/runtime/callback_list.h"
#include "server/runtime/deadline_timer.h"
#include "server/pipeline/packet.h"
#include "server/pipeline/transmit_transport.h"
#include "server/transports/stat_counter.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class CDevice;
class CItem;
class IItemVisitor;

enum TransportState : std::uint32_t {
  kTransportClosed = 0,
  kTransportConnected = 1,
  kTransportSilent = 2,
};

class CTransport : public IPacketTransport {
 public:
  using StateCallback = std::function<void(std::uint32_t oldState, std::uint32_t newState)>;
  using ByteObserver = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  using WaitingCallback = std::function<void()>;
  using Strand = boost::asio::io_context::strand;

  static constexpr std::uint32_t kDefaultWatchdogMs = 3000;
  // Silent periods after which the watchdog marks the link silent.
  static constexpr std::uint32_t kSilentPeriods = 3;

  // Makes the transport's strand on the server context's I/O pool; throws std::logic_error when no
  // server context is installed.
  CTransport();
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  // The virtual operations, in their fixed order.
  // Stops a watchdog that still runs. A concrete transport calls its own Stop in its destructor, so
  // that no tick or framed packet reaches it while it is half destroyed.
  virtual ~CTransport();
  virtual void Attach(CDevice* device);
  virtual std::wstring GetKind() = 0;
  virtual std::wstring GetDescription() = 0;
  virtual void SetItem(CItem* item) { m_item = item; }
  virtual void Refresh() {}
  bool IsOpen() override = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Accept(IItemVisitor& visitor);
  bool Send(const CPacket& packet) override;
  // Sends a packet back towards the data source of the input.
  virtual bool SendToSource(const CPacket& packet);
  virtual bool Load(IChunkReader* reader) = 0;
  // Writes attribute "id" (the type name) and the settings element.
  virtual void Save(IChunkWriter* writer) = 0;
  // Overrides call the base first.
  virtual void OnStateChanged(std::uint32_t oldState, std::uint32_t newState);
  virtual bool IsSilenceMonitored() { return true; }
  virtual void OnWatchdogTick() {}
  virtual void OnReceived(const std::uint8_t* bytes, std::size_t count);
  virtual void OnReceiveDropped(const std::uint8_t* bytes, std::size_t count);
  virtual void OnSent(const std::uint8_t* bytes, std::size_t count);
  virtual void OnSendFailed(const std::uint8_t* bytes, std::size_t count);
  // Takes the packet: the packet handler gets it, or it goes back to the pool and counts as dropped.
  virtual void OnPacket(CPacket* packet);

  // IPacketTransport: the peer is the data source; renewing the adapters does nothing here, nor has the
  // base a local address.
  bool SendToPeer(const CPacket& packet) override { return SendToSource(packet); }
  void RenewAdapters() override {}
  std::string GetLocalAddressText() override { return {}; }

  // Stores the state and, when it changed, calls OnStateChanged and then the state callback.
  void SetState(std::uint32_t state);
  std::uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  // A single slot: a new callback replaces the previous one. Set while the transport is stopped.
  void SetStateCallback(StateCallback callback) { m_stateCallback = std::move(callback); }
  // The same kind of slot: called, on any thread, when a transport that a silence closed has data from its
  // source waiting (it kept its socket), so that its owner may start it again at once.
  void SetWaitingCallback(WaitingCallback callback) { m_waitingCallback = std::move(callback); }
  // The owner takes the input down for a silence and will start it again: the next Close may keep what
  // it needs to lose nothing meanwhile (a UDP input its socket). Any other Close gives everything up.
  void KeepOnNextClose() { m_keepOnClose.store(true, std::memory_order_release); }

  // Resets the status record and (re)starts the periodic watchdog on the transport's strand.
  void StartWatchdog();
  // Resets the status record and stops the watchdog; a tick running elsewhere has returned afterwards.
  void StopWatchdog();
  // The 11-byte type-3 packet carrying the silence count, in a pool buffer.
  static CPacket* MakeSilencePacket(std::uint32_t count);

  // Ids come from one process-wide counter shared by rx and tx lists, from 1, never reused.
  std::int32_t ConnectRxObserver(ByteObserver observer) { return m_rxObservers.Add(std::move(observer)); }
  std::int32_t ConnectTxObserver(ByteObserver observer) { return m_txObservers.Add(std::move(observer)); }
  // Removes every entry with the id; an unknown id changes nothing.
  void DisconnectRxObserver(std::int32_t id) { m_rxObservers.Remove(id); }
  void DisconnectTxObserver(std::int32_t id) { m_txObservers.Remove(id); }
  std::size_t GetRxObserverCount() const { return m_rxObservers.Count(); }
  std::size_t GetTxObserverCount() const { return m_txObservers.Count(); }

  CItem* GetItem() const { return m_item; }
  CDeviceStatus* GetStatus() const { return m_status.load(std::memory_order_acquire); }
  IPacketHandler* GetPacketHandler() const { return m_handler.load(std::memory_order_acquire); }
  std::uint32_t GetSilenceCount() const { return m_silence.load(std::memory_order_acquire); }
  std::uint32_t GetWatchdogPeriod() const { return m_watchdogMs; }
  const std::shared_ptr<Strand>& GetStrand() const { return m_strand; }

 protected:
  // Subclasses choose another period in their constructor.
  void SetWatchdogPeriod(std::uint32_t ms) { m_watchdogMs = ms; }
  void NotifyWaiting() {
    if (m_waitingCallback) m_waitingCallback();
  }
  // Whether KeepOnNextClose was asked since the last Close; asking clears it.
  bool TakeKeepOnClose() { return m_keepOnClose.exchange(false, std::memory_order_acq_rel); }

 private:
  void OnWatchdog();
  // Puts `next` in place of the watchdog timer and returns the previous one.
  std::shared_ptr<CDeadlineTimer> TakeWatchdog(std::shared_ptr<CDeadlineTimer> next = nullptr);

  StateCallback m_stateCallback;
  WaitingCallback m_waitingCallback;
  std::atomic<bool> m_keepOnClose{false};
  CItem* m_item = nullptr;
  std::uint32_t m_watchdogMs = kDefaultWatchdogMs;
  std::shared_ptr<Strand> m_strand;
  std::atomic<CDeviceStatus*> m_status{nullptr};
  std::atomic<IPacketHandler*> m_handler{nullptr};
  std::atomic<std::uint32_t> m_state{kTransportClosed};
  std::atomic<std::uint32_t> m_silence{0};
  plat::CriticalSection m_watchdogLock;  // guards m_watchdog
  std::shared_ptr<CDeadlineTimer> m_watchdog;
  CCallbackList<void(const std::uint8_t*, std::size_t)> m_rxObservers;
  CCallbackList<void(const std::uint8_t*, std::size_t)> m_txObservers;
  // The watchdog tick and the receive path both deliver packets: the handler gets them one at a time.
  plat::CriticalSection m_handlerLock;
};

}  // namespace q7
