/*
 * While the output is active, each packet handed to the action goes out as a numbered copy to one
 * configured destination; the base class then handles the packet as usual. Stream information may
 * be followed by a control-information packet, which draws its number from the same counter and
 * needs a transport that is already open. The destination settings have a lock of their own
 * because other threads change them. They take effect only when CreateTransport reads them, so an
 * open transport keeps its old destination.
 */
#include "server/pipeline/tx_unicast.h"

#include <arpa/inet.h>

#include <limits>

#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "server/runtime/server_context.h"
#include "server/pipeline/host.h"

namespace q7 {

namespace {
constexpr int kSendErrorKind = 1;
constexpr std::uint16_t kControlInfoPayload = 6;

// The transport's IPv4 address in host order; 0 (0.0.0.0) for an IPv6 socket, whose address the packet
// cannot carry.
std::uint32_t LocalIPv4(IPacketTransport& transport) {
  in_addr address{};
  if (::inet_pton(AF_INET, transport.GetLocalAddressText().c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}
}  // namespace

// The payload is six bytes, four of address and two of port, so a port of 0x1234 ends it as 12 34.
// Without a server context the port goes out as 0. The caller owns the packet and has to give it
// back.
CPacket* MakeControlInfoPacket(std::uint32_t ipv4, std::uint16_t sequence) {
  CPacket* packet = AllocPacket();
  packet->SetType(kPacketControlInfo);
  packet->SetPayloadLength(kControlInfoPayload);
  packet->SetSequence(sequence);
  const IServerContext* context = GetServerContext();
  vrn::stream::StoreBe32(packet->Payload(), ipv4);
  vrn::stream::StoreBe16(packet->Payload() + 4, context != nullptr ? context->GetControlPort() : 0);
  return packet;
}

void CPacketTxRawUC::SendPacket(const CPacket& packet) {
  // Every packet takes a sequence number, sent or not; only a packet that goes is copied.
  if (m_outputStream == nullptr || !m_outputStream->IsActive()) {
    ++m_sequence;
    return;
  }
  const CStampedPacket copy = StampedCopy(packet, m_sequence);
  // The packet is not kept for a later try: with no transport it is lost, and the error count is
  // its only trace here.
  if (Transmit(copy.Get(), nullptr, true) == TransmitResult::kNoTransport) {
    CloseTransport();
    m_statistics.AddError(kSendErrorKind);
  }
}

void CPacketTxRawUC::SendControlInfo() {
  if (!GetControlInfo()) return;
  // The count moves only while ControlInfo is on, and a turn is used up even when no transport is
  // open. Of the counts 0 to 5, 0 and 5 get past this line.
  if (m_streamInfoCount++ % kControlInfoInterval != 0) return;
  // Under the lock, as every send: a close on another thread never takes the transport away mid-send.
  plat::CriticalSectionLock lock(GetLock());
  IPacketTransport* transport = GetTransport();
  if (transport == nullptr) return;
  // The number is drawn only once a transport is known to be there, so a turn skipped for want of
  // one leaves no gap in the sequence.
  std::unique_ptr<CPacket, PacketDeleter> info(MakeControlInfoPacket(LocalIPv4(*transport), m_sequence++));
  transport->Send(*info);  // a packet that cannot go is dropped: the next fifth tells the far end again
}

void CPacketTxRawUC::OnPacket(const CPacket& packet) {
  SendPacket(packet);
  CPacketAction::OnPacket(packet);
}

void CPacketTxRawUC::OnStreamInfo(const CStreamInfoPacket& packet) {
  // The packet goes first, since sending it may open the transport that SendControlInfo uses but
  // does not open itself.
  SendPacket(packet);
  SendControlInfo();
  CPacketAction::OnStreamInfo(packet);
}

void CPacketTxRawUC::OnData(const CDataPacket& packet) {
  SendPacket(packet);
  CPacketAction::OnData(packet);
}

void CPacketTxRawUC::OnType4(const CPacket& packet) {
  SendPacket(packet);
  CPacketAction::OnType4(packet);
}

void CPacketTxRawUC::OnType7(const CPacket& packet) {
  SendPacket(packet);
  CPacketAction::OnType7(packet);
}

void CPacketTxRawUC::Accept(IPacketActionVisitor& visitor) { visitor.VisitTxUnicast(this); }

void CPacketTxRawUC::Start() {
  CRaceControlPacketAction::Start();
  OpenTransport();
}

void CPacketTxRawUC::Stop() {
  CloseTransport();
  CRaceControlPacketAction::Stop();
}

bool CPacketTxRawUC::LoadSettings(IChunkReader* reader) {
  if (!CRaceControlPacketAction::LoadSettings(reader)) return false;
  std::string address;
  std::uint32_t port = 0;
  std::wstring interfaceName;
  // Read into locals, so a missing key leaves the old destination whole. The range check comes
  // before the cast below, which would turn 65536 into 0.
  const bool destination = reader->ReadString("address", &address) && reader->ReadUInt("port", &port) &&
                           port <= std::numeric_limits<std::uint16_t>::max() &&
                           reader->ReadWString("interface", &interfaceName);
  if (destination) {
    std::lock_guard lock(m_settingsLock);
    m_address = address;
    m_port = static_cast<std::uint16_t>(port);
    m_interface = interfaceName;
  }
  bool controlInfo = false;
  // This is reached even when the destination was refused; a chunk without the key turns
  // ControlInfo off.
  if (!reader->ReadBool("ControlInfo", &controlInfo)) controlInfo = false;
  SetControlInfo(controlInfo);
  return destination;
}

void CPacketTxRawUC::SaveSettings(IChunkWriter* writer) {
  CRaceControlPacketAction::SaveSettings(writer);
  {
    // An empty interface is "any adapter": it is written too, or the destination would be lost.
    std::lock_guard lock(m_settingsLock);
    if (!m_address.empty() && m_port != 0) {
      writer->WriteString("address", m_address);
      writer->WriteUInt("port", m_port);
      writer->WriteWString("interface", m_interface);
    }
  }
  writer->WriteBool("ControlInfo", GetControlInfo());
}

std::unique_ptr<IPacketTransport> CPacketTxRawUC::CreateTransport() {
  CTransmitTarget target;
  {
    // The three settings are copied under one lock, so they match what a single LoadSettings
    // stored, and the transport is made after the lock is released.
    std::lock_guard lock(m_settingsLock);
    target.interfaceName = m_interface;
    target.address = m_address;
    target.port = m_port;
  }
  if (target.address.empty() || target.port == 0) return nullptr;
  return MakeTransmitTransport(kUnicastTransmitTransport, target);
}

std::wstring CPacketTxRawUC::GetInterface() const {
  std::lock_guard lock(m_settingsLock);
  return m_interface;
}

void CPacketTxRawUC::SetInterface(const std::wstring& interfaceName) {
  std::lock_guard lock(m_settingsLock);
  m_interface = interfaceName;
}

std::string CPacketTxRawUC::GetAddress() const {
  std::lock_guard lock(m_settingsLock);
  return m_address;
}

void CPacketTxRawUC::SetAddress(const std::string& address) {
  std::lock_guard lock(m_settingsLock);
  m_address = address;
}

std::uint16_t CPacketTxRawUC::GetPort() const {
  std::lock_guard lock(m_settingsLock);
  return m_port;
}

void CPacketTxRawUC::SetPort(std::uint16_t port) {
  std::lock_guard lock(m_settingsLock);
  m_port = port;
}

}  // namespace q7
