/*
 * Carries the machinery transports share: state changes, byte counts, packet delivery and silence
 * detection. Raw bytes are counted in the status record and shown to the observers, while framed
 * packets go through OnPacket to the attached device's handler. The watchdog meets that path in
 * one counter, m_silence, which its ticks raise and which real packets and state changes clear.
 * Attach supplies both the status record and the handler; without a device, bytes go uncounted and
 * packets return to the pool.
 */
#include "server/transports/transport.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/transports/device.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {

CIOService& ContextIOService() {
  IServerContext* context = GetServerContext();
  if (context == nullptr) throw std::logic_error("a transport needs the server context's I/O pool, and none is installed");
  return context->GetIOService();
}

}  // namespace

CTransport::CTransport() : m_strand(std::make_shared<Strand>(ContextIOService())) {}

CTransport::~CTransport() {
  // No tick may reach a transport that is going away.
  if (auto timer = TakeWatchdog()) timer->Cancel();
}

// After the swap `next` holds the previous timer, or null if there was none. Called without an
// argument it empties the slot, so a second stop finds nothing to cancel.
std::shared_ptr<CDeadlineTimer> CTransport::TakeWatchdog(std::shared_ptr<CDeadlineTimer> next) {
  plat::CriticalSectionLock lock(m_watchdogLock);
  m_watchdog.swap(next);
  return next;
}

void CTransport::Attach(CDevice* device) {
  m_status.store(device != nullptr ? device->GetStatus() : nullptr, std::memory_order_release);
  m_handler.store(device != nullptr ? device->GetPacketHandler() : nullptr, std::memory_order_release);
}

void CTransport::Accept(IItemVisitor&) {}

bool CTransport::Send(const CPacket&) { return false; }

bool CTransport::SendToSource(const CPacket&) { return false; }

void CTransport::OnStateChanged(std::uint32_t, std::uint32_t) { m_silence.store(0, std::memory_order_release); }

void CTransport::SetState(std::uint32_t state) {
  // The exchange is atomic, so when two threads set the same new state at once, just one of them
  // sees a change and notifies.
  const std::uint32_t old = m_state.exchange(state, std::memory_order_acq_rel);
  if (old == state) return;
  OnStateChanged(old, state);
  if (m_stateCallback) m_stateCallback(old, state);
}

void CTransport::OnReceived(const std::uint8_t* bytes, std::size_t count) {
  if (CDeviceStatus* status = GetStatus()) status->RxBytes.Add(count);
  m_rxObservers.Fire(bytes, count);
}

void CTransport::OnReceiveDropped(const std::uint8_t*, std::size_t count) {
  if (CDeviceStatus* status = GetStatus()) status->RxDroppedBytes.Add(count);
}

void CTransport::OnSent(const std::uint8_t* bytes, std::size_t count) {
  if (CDeviceStatus* status = GetStatus()) status->TxBytes.Add(count);
  m_txObservers.Fire(bytes, count);
}

void CTransport::OnSendFailed(const std::uint8_t*, std::size_t count) {
  if (CDeviceStatus* status = GetStatus()) status->TxFailedBytes.Add(count);
}

void CTransport::OnPacket(CPacket* packet) {
  // The watchdog's own silence packets also pass here; if they cleared the count, it would fall
  // back on each tick and never reach kSilentPeriods.
  if (packet->GetType() != kPacketSilence) m_silence.store(0, std::memory_order_release);
  {
    plat::CriticalSectionLock lock(m_handlerLock);
    // True means the handler has taken the packet; otherwise it is still owned here and must go
    // back to the pool.
    if (IPacketHandler* handler = GetPacketHandler(); handler != nullptr && handler->HandlePacket(packet)) return;
  }
  ReleasePacket(packet);
  if (CDeviceStatus* status = GetStatus()) status->DroppedPackets.Add(1);
}

void CTransport::StartWatchdog() {
  if (CDeviceStatus* status = GetStatus()) status->Reset(true);
  auto timer = std::make_shared<CDeadlineTimer>(m_strand);
  // Cancelled outside the lock: Cancel waits for a tick running on another thread.
  if (auto previous = TakeWatchdog(timer)) previous->Cancel();
  timer->Start(m_watchdogMs, [this] { OnWatchdog(); });
}

void CTransport::StopWatchdog() {
  if (CDeviceStatus* status = GetStatus()) status->Reset(true);
  if (auto timer = TakeWatchdog()) timer->Cancel();
}

void CTransport::OnWatchdog() {
  try {
    // From a connected state with count 0 and no data, tick 1 injects nothing, tick 2 injects
    // count 1, and tick 3 injects count 2, then raises the count to 3 and marks the link silent,
    // which resets the count to 0.
    if (const std::uint32_t count = GetSilenceCount(); count > 0) OnPacket(MakeSilencePacket(count));
  } catch (const std::exception& e) {
    // The tick goes on counting: a missing silence packet must not stop the watchdog.
    LogTransportError(fmt::format("Transport watchdog: no silence packet: {}", e.what()));
  }
  if (IsSilenceMonitored()) {
    const std::uint32_t count = m_silence.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count >= kSilentPeriods) SetState(kTransportSilent);
  }
  OnWatchdogTick();
}

CPacket* CTransport::MakeSilencePacket(std::uint32_t count) {
  CPacket* packet = AllocPacket();
  packet->SetType(kPacketSilence);
  packet->SetPayloadLength(4);
  packet->SetSequence(0);
  vrn::stream::StoreBe32(packet->Payload(), count);
  return packet;
}

}  // namespace q7
