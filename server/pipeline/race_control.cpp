/*
 * Runs the device and transport that a transmit action sends through, and takes back what peers
 * return. Opening, closing, renewing and sending share one lock, which must be re-entrant because
 * Transmit opens and closes the transport while holding it. A failed send closes the transport,
 * and a later Transmit may open a new one. Incoming race-control packets go on to the item's
 * input.
 */
#include "server/pipeline/race_control.h"

#include <cstring>
#include <optional>

#include "server/pipeline/host.h"
#include "server/pipeline/packet.h"

namespace q7 {

namespace {
constexpr std::uint8_t kRaceControlType = 6;
}  // namespace

CRaceControlPacketAction::CRaceControlPacketAction(IPacketAction* parent)
    : CPacketAction(parent), m_device(MakePacketDevice()) {
  if (m_device) m_device->SetPacketHandler(this);
}

CRaceControlPacketAction::~CRaceControlPacketAction() {
  // Stopping the transport first: once it is stopped no received packet reaches this half-destroyed
  // handler, and the device drops it before the handler is cleared.
  CloseTransport();
  // The callback captures this, so it must not outlive the action.
  if (m_renewalId != 0 && m_outputStream != nullptr) m_outputStream->RemoveRenewalCallback(m_renewalId);
  m_renewalId = 0;
  if (m_device) m_device->SetPacketHandler(nullptr);
  m_device.reset();
}

void CRaceControlPacketAction::Start() {
  // Id 0 means not registered; the test keeps a second Start from adding another callback.
  if (m_outputStream == nullptr || m_renewalId != 0) return;
  m_renewalId = m_outputStream->AddRenewalCallback([this] { RenewTransport(); });
}

void CRaceControlPacketAction::Stop() {
  if (m_renewalId != 0 && m_outputStream != nullptr) m_outputStream->RemoveRenewalCallback(m_renewalId);
  m_renewalId = 0;
}

int CRaceControlPacketAction::GetState() {
  // Held so that a close on another thread cannot drop the transport between fetching it and
  // asking whether it is open.
  plat::CriticalSectionLock lock(m_lock);
  IPacketTransport* transport = GetTransport();
  return transport != nullptr && transport->IsOpen() ? kActionOk : kActionError;
}

IPacketTransport* CRaceControlPacketAction::OpenTransport() {
  plat::CriticalSectionLock lock(m_lock);
  if (!m_device) return nullptr;
  std::unique_ptr<IPacketTransport> transport = CreateTransport();
  // Returning here leaves the change count and the device's current transport as they were.
  if (!transport) return nullptr;
  ++m_transportChanges;
  m_device->SetPacketTransport(std::move(transport));
  m_device->Start();
  return m_device->GetPacketTransport();
}

void CRaceControlPacketAction::CloseTransport() {
  plat::CriticalSectionLock lock(m_lock);
  if (!m_device) return;
  ++m_transportChanges;
  m_device->Stop();
  m_device->SetPacketTransport(nullptr);
}

IPacketTransport* CRaceControlPacketAction::GetTransport() {
  return m_device ? m_device->GetPacketTransport() : nullptr;
}

void CRaceControlPacketAction::RenewTransport() {
  plat::CriticalSectionLock lock(m_lock);
  // Counted even without a transport, so users of the count may see a change where nothing was
  // renewed.
  ++m_transportChanges;
  if (IPacketTransport* transport = GetTransport()) transport->RenewAdapters();
}

bool CRaceControlPacketAction::HandlePacket(CPacket* packet) {
  // False leaves the packet with the caller; true means it was released here, even when there was
  // no input to send it to.
  if (packet == nullptr || packet->GetType() != kRaceControlType) return false;
  IItem* item = m_outputStream != nullptr ? m_outputStream->GetItem() : nullptr;
  IItemInput* input = item != nullptr ? item->GetInput() : nullptr;
  if (input != nullptr) input->SendToPeer(*packet);
  ReleasePacket(packet);
  return true;
}

CStampedPacket::CStampedPacket(const CPacket& packet, std::uint16_t sequence) {
  // memcpy makes the copy a packet object in this storage (a trivially copyable type).
  std::memcpy(m_bytes, packet.Bytes(), kPacketSize);
  std::launder(reinterpret_cast<CPacket*>(m_bytes))->SetSequence(sequence);
}

CRaceControlPacketAction::TransmitResult CRaceControlPacketAction::Transmit(const CPacket& packet,
                                                                            std::uint16_t* sequence,
                                                                            bool openWhenClosed) {
  plat::CriticalSectionLock lock(m_lock);
  IPacketTransport* transport = GetTransport();
  if (transport == nullptr && openWhenClosed) transport = OpenTransport();
  if (transport == nullptr) return TransmitResult::kNoTransport;
  std::optional<CStampedPacket> copy;
  // Stamped after the transport is known to exist, so a missing one uses up no number. With
  // *sequence at 41 the copy carries 41 and the counter becomes 42; 65535 wraps to 0. A failed
  // send still uses its number.
  if (sequence != nullptr) copy.emplace(packet, (*sequence)++);
  const CPacket& sent = copy ? copy->Get() : packet;
  if (transport->Send(sent)) {
    m_statistics.AddPacket(sent.GetLength());
    return TransmitResult::kSent;
  }
  // Later calls return kNoTransport until a transport is opened again, by openWhenClosed or by
  // OpenTransport.
  CloseTransport();
  m_statistics.AddError(1);
  return TransmitResult::kFailed;
}

}  // namespace q7
