/*
 * Turns the datagrams of a multicast group into pool packets. Open asks the control protocol,
 * found through the global finder, where to listen, then opens the connection under m_lock using
 * copies of the endpoints taken under m_fieldLock. OnReceived checks each datagram before passing
 * it on, and a change to the silent state makes the protocol look the sender up again. Where both
 * locks are held, m_lock is taken first.
 */
#include "server/transports/voren_udp_transport.h"

#include <atomic>
#include <cstring>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "server/pipeline/packet.h"

namespace q7 {

namespace {

std::atomic<ControlProtocolFinder> g_finder{nullptr};

// A numeric IPv6 multicast address, with an optional scope id.
bool ParseGroup(const std::string& text, udp::Address& address) {
  udp::ErrorCode error;
  // Only numeric IPv6 text parses here; no name is looked up. A first byte of 0xFF marks
  // multicast, so ff02::1 passes and fe80::1 does not, and a failure leaves the caller's address
  // untouched.
  const auto v6 = boost::asio::ip::make_address_v6(text, error);
  if (error || v6.to_bytes()[0] != 0xFF) return false;
  address = v6;
  return true;
}

}  // namespace

ControlProtocolFinder SetControlProtocolFinder(ControlProtocolFinder finder) {
  return g_finder.exchange(finder, std::memory_order_acq_rel);
}

IControlProtocol* FindControlProtocol(CTransport& transport) {
  // One load serves both the null test and the call, so a finder replaced in between cannot turn
  // the call into one through null.
  const ControlProtocolFinder finder = g_finder.load(std::memory_order_acquire);
  return finder != nullptr ? finder(transport) : nullptr;
}

CVorenUDPTransport::CVorenUDPTransport(bool followPort) : m_followPort(followPort) {
  m_local.Set(udp::Endpoint(boost::asio::ip::address_v6::any(), 0), false);
}

CVorenUDPTransport::~CVorenUDPTransport() {
  // Must happen while the locks and endpoints still exist; once the base destructor runs, a
  // virtual call no longer reaches this class's Close.
  Stop();
  Close();
}

std::wstring CVorenUDPTransport::GetKind() { return L"Network"; }

std::wstring CVorenUDPTransport::GetDescription() { return Utf8ToWide(GetAddressName()); }

void CVorenUDPTransport::SetAddressName(const std::string& name) {
  std::lock_guard lock(m_fieldLock);
  m_addressName = name;
}

std::string CVorenUDPTransport::GetAddressName() const {
  std::lock_guard lock(m_fieldLock);
  return m_addressName;
}

udp::Endpoint CVorenUDPTransport::GetLocalEndpoint() const {
  std::lock_guard lock(m_fieldLock);
  return m_local.GetEndpoint();
}

std::string CVorenUDPTransport::GetLocalAddressText() { return GetLocalEndpoint().address().to_string(); }

udp::CLocalEndpoint CVorenUDPTransport::GetGroupEndpoint() const {
  std::lock_guard lock(m_fieldLock);
  return m_group;
}

void CVorenUDPTransport::SetLocalEndpoint(const udp::CLocalEndpoint& local) {
  std::lock_guard lock(m_fieldLock);
  m_local = local;
}

void CVorenUDPTransport::SetGroupEndpoint(const udp::CLocalEndpoint& group) {
  std::lock_guard lock(m_fieldLock);
  m_group = group;
}

// m_fieldLock is held only around the field writes, never across a call into the protocol.
void CVorenUDPTransport::ResolveFromProtocol(IControlProtocol& protocol) {
  {
    std::lock_guard lock(m_fieldLock);
    m_group.Clear();
  }
  CInfo info;
  // Not known yet: the protocol is fetching it, and a later Open asks again.
  if (!protocol.GetInfo(info)) return;
  bool usable = false;
  // The ranges are checked before the casts narrow the values: port 70000 would otherwise silently
  // become 4464.
  if (info.scope >= 0 && info.multicastPort >= 0 && info.multicastPort <= 0xFFFF) {
    udp::CLocalEndpoint local;
    udp::Address group;
    if (udp::ResolveEndpointByIndex(local, static_cast<std::uint32_t>(info.scope), 0) &&
        ParseGroup(info.multicastAddress, group)) {
      // Reached only when both the adapter and the group resolved, so the two endpoints change
      // together.
      std::lock_guard lock(m_fieldLock);
      m_local = local;
      m_group.Set(udp::Endpoint(group, static_cast<std::uint16_t>(info.multicastPort)), false);
      usable = true;
    }
  }
  if (!usable) protocol.Rediscover();
}

bool CVorenUDPTransport::Open() {
  if (IsOpen()) return true;
  // Without a protocol, the endpoints already stored are used as they are.
  if (IControlProtocol* protocol = FindControlProtocol(*this)) ResolveFromProtocol(*protocol);
  udp::CLocalEndpoint local;
  udp::CLocalEndpoint group;
  {
    std::lock_guard lock(m_fieldLock);
    local = m_local;
    group = m_group;
  }
  if (!udp::IsMulticastAddress(group.GetEndpoint().address())) return false;
  std::lock_guard lock(m_lock);
  // With local port 0 and group port 5000 the socket is opened on 5000. The result is stored back
  // so that GetLocalEndpoint reports it.
  if (m_followPort && local.GetEndpoint().port() != group.GetEndpoint().port()) {
    local.Set(udp::Endpoint(local.GetEndpoint().address(), group.GetEndpoint().port()), local.IsHostOnly());
    std::lock_guard fields(m_fieldLock);
    m_local = local;
  }
  if (auto connection = OpenConnection(local, group.GetEndpoint(),
                                       [&] { return CreateUDPConnection(local.GetEndpoint().address(), GetStrand()); })) {
    SetConnection(std::move(connection));
    SetState(kTransportConnected);
  }
  return IsOpen();
}

void CVorenUDPTransport::Close() {
  {
    std::lock_guard lock(m_lock);
    CloseConnection();
  }
  // Set after m_lock is released, so whatever reacts to the change may take that non-recursive
  // lock itself.
  SetState(kTransportClosed);
}

void CVorenUDPTransport::Refresh() {
  std::lock_guard lock(m_lock);
  if (auto connection = GetConnection()) connection->Refresh();
}

void CVorenUDPTransport::OnStateChanged(std::uint32_t oldState, std::uint32_t newState) {
  CUDPTransportMixin<CTransport>::OnStateChanged(oldState, newState);
  if (newState != kTransportSilent) return;
  if (IControlProtocol* protocol = FindControlProtocol(*this)) protocol->Rediscover();
}

void CVorenUDPTransport::OnReceived(const std::uint8_t* bytes, std::size_t count) {
  // An oversized datagram takes no buffer from the pool; it ends in the drop path, as does a
  // failed allocation.
  CPacket* packet = count <= kPacketSize ? AllocPacket() : nullptr;
  if (packet != nullptr) {
    std::memcpy(packet->Bytes(), bytes, count);
    // The header's length must lie within the datagram: else the pool buffer's old bytes would be
    // delivered after this datagram's end.
    if (count >= kPacketHeaderSize && packet->IsValid() && packet->GetLength() <= count) {
      CTransport::OnReceived(bytes, count);
      // The packet is OnPacket's from here on; the return keeps it from being released a second
      // time below.
      OnPacket(packet);
      return;
    }
    ReleasePacket(packet);
  }
  OnReceiveDropped(bytes, count);
}

bool CVorenUDPTransport::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (!child->IsName("Address")) continue;
    std::string name;
    // An empty or absent name keeps the current one, and of several Address children the last with
    // a name wins.
    if (child->ReadString("name", &name) && !name.empty()) SetAddressName(name);
  }
  return true;
}

void CVorenUDPTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  // Endpoints are not saved, as Open can get them again from the protocol.
  if (IChunkWriter* address = writer->AddChild("Address")) address->WriteString("name", GetAddressName());
}

}  // namespace q7
