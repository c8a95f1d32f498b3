/*
 * Gives a transmit action its own IPv6 multicast group and sends the output's packets to it. The
 * constructor takes a group from the process-wide allocator and the destructor returns it, so an
 * address belongs to one action at a time. Each packet handler sends while the output is active
 * and then hands the packet to the base class whether or not it was sent. The stream info is where
 * a transport whose interface address has changed is closed and a new one may be opened;
 * deactivation closes it.
 */
#include "server/pipeline/tx_multicast.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/app/guid_text.h"
#include "common/app/helpers.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "platform/net/adapters.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/host.h"

namespace q7 {

// ---- The group allocator ----------------------------------------------------------------------------

CMulticastGroupAllocator& CMulticastGroupAllocator::Instance() {
  static CMulticastGroupAllocator allocator;
  return allocator;
}

CMulticastGroupAllocator::CMulticastGroupAllocator() : m_identifiers(&CreateGuid) {}

void CMulticastGroupAllocator::SetIdentifierMaker(std::function<GUID()> maker) {
  std::lock_guard lock(m_lock);
  m_identifiers = maker ? std::move(maker) : std::function<GUID()>(&CreateGuid);
}

std::uint16_t CMulticastGroupAllocator::NextPort() {
  std::lock_guard lock(m_lock);
  if (!m_portDrawn) {
    // Drawn on first use: 0 to 0x3FFE above kFirstPort. The step below follows at once, so a start
    // of 0xC000 hands out 0xC001 first.
    m_port = static_cast<std::uint16_t>(DrawProcessRandom() % 0x3FFF + kFirstPort);
    m_portDrawn = true;
  }
  m_port = m_port == kLastPort ? kFirstPort : static_cast<std::uint16_t>(m_port + 1);
  return m_port;
}

std::vector<std::uint8_t> CMulticastGroupAllocator::GetAdapterFingerprint() {
  std::vector<plat::net::AdapterRecord> adapters;
  if (!plat::net::CurrentAdapterSource()->ReadAdapters(adapters)) return {};
  std::vector<std::uint8_t> fingerprint;
  for (const auto& adapter : adapters) {
    const auto& physical = adapter.physicalAddress;
    // Linux gives loopback six zero bytes where other systems give none.
    if (std::all_of(physical.begin(), physical.end(), [](std::uint8_t b) { return b == 0; })) continue;
    // The first usable address sets the length: a shorter or longer one later is XORed over the
    // common bytes only. A 20-byte address in first place therefore leaves 20 bytes, which
    // Allocate does not use.
    if (fingerprint.empty()) {
      fingerprint = physical;
      continue;
    }
    for (std::size_t i = 0; i < std::min(fingerprint.size(), physical.size()); ++i) fingerprint[i] ^= physical[i];
  }
  return fingerprint;
}

std::string CMulticastGroupAllocator::FormatGroup(const std::uint8_t* b) {
  // The bytes 0x11 to 0x99 give FF18:566f:7265:6e11:2233:4455:6677:8899.
  return fmt::format("FF18:566f:7265:6e{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}", b[0], b[1], b[2],
                     b[3], b[4], b[5], b[6], b[7], b[8]);
}

bool CMulticastGroupAllocator::TryReserve(const std::string& text, std::uint16_t port, CMulticastGroup& group) {
  // Parsed and printed again, so that two spellings of one address make a single entry in m_inUse.
  // IsInUse compares plain text and needs this printed form.
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
  char printed[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &address, printed, sizeof printed) == nullptr) return false;
  std::lock_guard lock(m_lock);
  // The insert is both the test and the reservation, under one lock, so two threads cannot get the
  // same address. The group is written only on success.
  if (!m_inUse.insert(printed).second) return false;
  group.address = printed;
  group.port = port;
  return true;
}

bool CMulticastGroupAllocator::Allocate(CMulticastGroup& group) {
  group = CMulticastGroup{};
  // One port for all attempts, used up even when no address is found. It comes before the random
  // bytes, and the tests depend on that order.
  const std::uint16_t port = NextPort();
  int attempts = 0;
  const std::vector<std::uint8_t> fingerprint = GetAdapterFingerprint();
  if (fingerprint.size() == 6) {
    const auto r1 = static_cast<std::uint8_t>(DrawProcessRandom() % 256);
    const auto r2 = static_cast<std::uint8_t>(DrawProcessRandom() % 256);
    const auto r3 = static_cast<std::uint8_t>(DrawProcessRandom() % 256);
    const std::uint8_t bytes[9] = {fingerprint[0], fingerprint[1], fingerprint[2], fingerprint[3], fingerprint[4],
                                   fingerprint[5], r3, r2, r1};
    ++attempts;
    if (TryReserve(FormatGroup(bytes), port, group)) return true;
  }
  std::function<GUID()> identifiers;
  {
    // TryReserve takes m_lock itself, so the maker is copied out and the loop runs without the
    // lock.
    std::lock_guard lock(m_lock);
    identifiers = m_identifiers;
  }
  // Continues the count: after a taken fingerprint candidate 63 identifiers are left, otherwise
  // 64.
  for (; attempts < kMaxAttempts; ++attempts) {
    const GUID guid = identifiers();
    std::uint8_t bytes[9];
    std::memcpy(bytes, &guid, sizeof bytes);  // memory order: the first field as stored, then the next five
    if (TryReserve(FormatGroup(bytes), port, group)) return true;
  }
  return false;
}

void CMulticastGroupAllocator::Release(const CMulticastGroup& group) {
  std::lock_guard lock(m_lock);
  m_inUse.erase(group.address);
}

bool CMulticastGroupAllocator::IsInUse(const std::string& address) {
  std::lock_guard lock(m_lock);
  return m_inUse.count(address) != 0;
}

// ---- The action ---------------------------------------------------------------------------------------

namespace {

CMulticastGroup AllocateGroup() {
  CMulticastGroup group;
  if (!CMulticastGroupAllocator::Instance().Allocate(group))
    LogActionMessage(kLogError, "No multicast group is free after {} attempts: the output cannot transmit\n",
                     std::to_string(CMulticastGroupAllocator::kMaxAttempts));
  return group;
}

}  // namespace

CPacketTxMC::CPacketTxMC(IPacketAction* parent) : CRaceControlPacketAction(parent), m_group(AllocateGroup()) {}

CPacketTxMC::~CPacketTxMC() {
  // Closed before the group goes back, so that no other action can be given the address while this
  // one still has a transport for it. An empty address stands for a failed allocation, which holds
  // no entry.
  CloseTransport();
  if (m_outputStream != nullptr) m_outputStream->ClearMulticastAction(this);
  if (!m_group.address.empty()) CMulticastGroupAllocator::Instance().Release(m_group);
}

void CPacketTxMC::SendIfOpen(const CPacket& packet) {
  if (m_outputStream == nullptr || !m_outputStream->IsActive()) return;
  Transmit(packet, &m_sequence, false);
}

void CPacketTxMC::OnPacket(const CPacket& packet) {
  SendIfOpen(packet);
  CPacketAction::OnPacket(packet);
}

void CPacketTxMC::OnStreamInfo(const CStreamInfoPacket& packet) {
  if (m_outputStream != nullptr && m_outputStream->IsActive()) {
    // Looked at here and not for other packets, so a changed interface or adapter address takes
    // effect with the next stream info.
    if (!IsInterfaceCurrent()) CloseTransport();
    // Asked again under the lock that the deactivation's close takes: an output that went inactive
    // meanwhile keeps its transport closed instead of having it reopened behind its back.
    plat::CriticalSectionLock lock(GetLock());
    if (m_outputStream->IsActive()) Transmit(packet, &m_sequence, true);
  }
  CPacketAction::OnStreamInfo(packet);
}

void CPacketTxMC::OnData(const CDataPacket& packet) {
  SendIfOpen(packet);
  CPacketAction::OnData(packet);
}

void CPacketTxMC::OnType4(const CPacket& packet) {
  SendIfOpen(packet);
  CPacketAction::OnType4(packet);
}

void CPacketTxMC::OnType7(const CPacket& packet) {
  SendIfOpen(packet);
  CPacketAction::OnType7(packet);
}

void CPacketTxMC::Accept(IPacketActionVisitor& visitor) { visitor.VisitTxMulticast(this); }

void CPacketTxMC::SetOutputStream(IOutputStream* stream) {
  CPacketAction::SetOutputStream(stream);
  if (stream != nullptr) stream->SetMulticastAction(this);
}

bool CPacketTxMC::LoadSettings(IChunkReader* reader) {
  if (!CPacketAction::LoadSettings(reader)) return false;
  std::wstring name;
  if (reader != nullptr && reader->ReadWString("Interface", &name)) SetInterface(name);
  return true;
}

void CPacketTxMC::SaveSettings(IChunkWriter* writer) {
  CPacketAction::SaveSettings(writer);
  const std::wstring name = GetInterface();
  if (!name.empty()) writer->WriteWString("Interface", name);
}

void CPacketTxMC::SetInterface(const std::wstring& name) {
  std::lock_guard lock(m_interfaceLock);
  m_interface = name;
  m_interfaceChanges.fetch_add(1);
}

std::wstring CPacketTxMC::GetInterface() const {
  std::lock_guard lock(m_interfaceLock);
  return m_interface;
}

void CPacketTxMC::OnOutputDeactivated() { CloseTransport(); }

bool CPacketTxMC::IsInterfaceCurrent() {
  plat::CriticalSectionLock lock(GetLock());
  IPacketTransport* transport = GetTransport();
  if (transport == nullptr) return false;
  // The name's count is read before the name: a name set meanwhile finds the kept answer stale.
  const CInterfaceCheck asked{ReadAdapterGeneration(), GetTransportChanges(), m_interfaceChanges.load()};
  // The kept answer counts only while the adapter list, the transport and the name are all
  // unchanged. Generation 0 means that no reader is installed, so the lookup is made every time.
  if (asked.generation != 0 && asked.generation == m_check.generation &&
      asked.transportChanges == m_check.transportChanges && asked.interfaceChanges == m_check.interfaceChanges &&
      transport->IsOpen())
    return m_check.current;
  std::string address;
  // Stored with the counts read before the lookup. If the name's count was 4 and a name set
  // meanwhile makes it 5, the next check compares 5 with 4 and asks again.
  m_check = asked;
  m_check.current = FindAdapterAddress(GetInterface(), address) && address == transport->GetLocalAddressText();
  return m_check.current;
}

std::unique_ptr<IPacketTransport> CPacketTxMC::CreateTransport() {
  // Without a group there is nowhere to send; the constructor has logged that already.
  if (m_group.address.empty()) return nullptr;
  const std::wstring name = GetInterface();
  std::string local;
  std::unique_ptr<IPacketTransport> transport;
  if (FindAdapterAddress(name, local))
    transport = MakeTransmitTransport(kMulticastTransmitTransport, CTransmitTarget{name, m_group.address, m_group.port});
  // Also reached when the adapter exists but no maker is installed or the maker refuses the
  // target.
  if (!transport) {
    LogActionMessage(kLogError, "Interface doesn't exist, \"{}\"\n", WideToUtf8(name));
    return nullptr;
  }
  if (name.empty())
    LogActionMessage(kLogWarning, "Transmitting on all interfaces\n", {});
  else
    LogActionMessage(kLogInfo, "Transmitting on \"{}\"\n",
                     fmt::format("{} ({})", WideToUtf8(name), transport->GetLocalAddressText()));
  return transport;
}

}  // namespace q7
