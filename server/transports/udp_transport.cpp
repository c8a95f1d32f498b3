/*
 * Runs a transport over a UDP connection: a mixin over two transport bases does the opening,
 * delivery, sending, drop counting and closing, and two concrete transports add a multicast group
 * or a local adapter with an optional destination. Open gets a connection, publishes it with
 * SetConnection and then turns the state to connected; Start has to follow Open, since it hangs
 * the callbacks on that connection. A datagram passes the drop count, the size check and the
 * source check before it reaches OnDatagram. The error callback turns the transport silent, and a
 * Close in that state can leave the socket in m_kept for the next Open. Where both mutexes are
 * held, m_dropsMutex is taken before m_connectionMutex.
 */
#include "server/transports/udp_transport.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "platform/base/clock.h"
#include "server/pipeline/packet.h"
#include "server/transports/serial_buffer.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {
constexpr const wchar_t* kKind = L"Network";
// Kernel drops are logged at most this often.
constexpr std::uint64_t kDropLogIntervalMs = 1000;

// The address the kernel would send from to the destination: a connected datagram socket learns it without
// a datagram being sent. Unspecified when there is no route.
udp::Address RoutedSource(const udp::Address& destination) {
  const udp::Address none = destination.is_v4() ? udp::Address(boost::asio::ip::address_v4::any())
                                                : udp::Address(boost::asio::ip::address_v6::any());
  const int fd = ::socket(destination.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return none;
  const udp::Endpoint to(destination, 9);
  udp::Endpoint source;
  socklen_t size = static_cast<socklen_t>(source.capacity());
  const bool known = ::connect(fd, to.data(), static_cast<socklen_t>(to.size())) == 0 &&
                     ::getsockname(fd, source.data(), &size) == 0;
  ::close(fd);
  if (!known) return none;
  // getsockname wrote the address behind the endpoint's back, so the endpoint is told the real
  // length; its family, and with it the address returned, comes from what the kernel wrote.
  source.resize(size);
  return source.address();
}

// The IPv4 address of a datagram's sender, also when an IPv6 socket gives it as IPv4-mapped.
std::optional<std::uint32_t> SenderIPv4(const udp::Address& address) {
  if (address.is_v4()) return address.to_v4().to_uint();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_uint();
  return std::nullopt;
}

// Leaves port as it was on failure. The range is checked before the cast, which would otherwise
// wrap: 70000 would become 4464, while 65535 is the largest value taken.
bool ReadPort(IChunkReader* element, std::uint16_t& port) {
  std::uint32_t value = 0;
  if (!element->ReadUInt("port", &value) || value > std::numeric_limits<std::uint16_t>::max()) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}
}  // namespace

template <class Base>
CUDPTransportMixin<Base>::~CUDPTransportMixin() {
  // Its waiting callback names this transport: it goes before the transport does.
  std::shared_ptr<CUDPConnection> kept;
  {
    std::lock_guard lock(m_connectionMutex);
    kept = std::move(m_kept);
  }
  // Closed after the lock is let go: closing a socket may wait for a delivery under way, and a
  // delivery can take m_connectionMutex through GetConnection.
  if (kept) kept->Close();
}

// Hands back the connection kept by an earlier Close when it still fits both endpoints, else a new
// one from make, or nullptr when that cannot be opened. The kept one leaves m_kept here, so the
// caller owns it and must pass it to SetConnection. m_keptFrom still names it at that point, which
// is how SetConnection knows it again.
template <class Base>
std::shared_ptr<CUDPConnection> CUDPTransportMixin<Base>::OpenConnection(
    const udp::CLocalEndpoint& local, const udp::Endpoint& remote,
    const std::function<std::shared_ptr<CUDPConnection>()>& make) {
  std::shared_ptr<CUDPConnection> kept;
  {
    std::lock_guard lock(m_connectionMutex);
    kept = std::move(m_kept);
  }
  if (kept && kept->IsOpenOn(local, remote)) return kept;
  // Settings or adapters changed, or its socket failed: it gives its port up before a new one binds it.
  if (kept) kept->Close();
  // The factory runs only when nothing could be reused. The waiting callback is set before Open,
  // so it is in place before the first datagram can arrive.
  std::shared_ptr<CUDPConnection> connection = make();
  connection->SetWaitingCallback([this] { this->NotifyWaiting(); });
  if (!connection->Open(local, remote)) return nullptr;
  return connection;
}

// Must run before the state is set to closed, because keeping the socket depends on the state
// still being silent. A second call finds no current connection, keeps nothing and closes what the
// first one kept.
template <class Base>
void CUDPTransportMixin<Base>::CloseConnection() {
  std::shared_ptr<CUDPConnection> connection = GetConnection();
  std::shared_ptr<CUDPConnection> kept;
  // Called on its own line, not within the condition below, so that a false earlier term cannot
  // skip it.
  const bool wanted = this->TakeKeepOnClose();
  const bool keep = wanted && connection && this->GetState() == kTransportSilent && this->IsSilenceMonitored() &&
                    connection->IsUsable();
  if (keep) {
    std::lock_guard drops(m_dropsMutex);
    std::lock_guard lock(m_connectionMutex);
    // Recorded before SetConnection(nullptr), which compares the outgoing connection with
    // m_keptFrom to tell a keeping close from a final one.
    m_keptFrom = connection;
    m_keptCounted = m_dropsCounted.load(std::memory_order_relaxed);
  }
  SetConnection(nullptr);
  {
    std::lock_guard lock(m_connectionMutex);
    // The connection moves into m_kept and whatever was there comes out in one step under the
    // lock; the closing itself waits until the lock is free.
    kept = std::exchange(m_kept, keep ? connection : nullptr);
  }
  if (kept) kept->Close();
  if (keep) {
    // A datagram that came while the transport was silent waits already: its call went to an owner
    // that had not taken the input down yet.
    if (connection->HasKept()) this->NotifyWaiting();
  } else if (connection) {
    connection->Close();
  }
}

// Returns a shared copy, so a caller can go on using the connection without the lock while another
// thread replaces it.
template <class Base>
std::shared_ptr<CUDPConnection> CUDPTransportMixin<Base>::GetConnection() const {
  std::lock_guard lock(m_connectionMutex);
  return m_connection;
}

// Publishes a connection, or nullptr on close, and sets the drop count that goes with it. Both
// locks are held so that CountKernelDrops cannot add the difference between one socket's drops and
// another socket's count.
template <class Base>
void CUDPTransportMixin<Base>::SetConnection(std::shared_ptr<CUDPConnection> connection) {
  std::shared_ptr<CUDPConnection> old;  // released after the locks: its sockets close as it goes
  std::lock_guard drops(m_dropsMutex);
  std::lock_guard lock(m_connectionMutex);
  old = std::move(m_connection);
  // A new socket counts from 0; one kept across a silence goes on from what was counted of it.
  const bool resumed = connection && connection == m_keptFrom;
  m_connection = std::move(connection);
  if (!resumed && old && old == m_keptFrom) return;  // Close keeping it: its count waits with it
  // For a kept socket the count goes on: with 12 drops counted before the silence and 15 reported
  // after it, 3 are added to the status. Starting from 0 would add the first 12 a second time.
  m_dropsCounted.store(resumed ? m_keptCounted : 0, std::memory_order_relaxed);
  m_keptFrom.reset();
}

// Adds to the status the drops not yet counted for this connection, and logs them. With ask false,
// on the datagram path, it uses what the datagrams reported; with ask true, on the watchdog tick,
// it asks the kernel.
template <class Base>
void CUDPTransportMixin<Base>::CountKernelDrops(CUDPConnection& connection, bool ask) {
  // Per datagram: no lock and no system call unless the datagram reports new drops.
  if (!ask && connection.GetReportedDrops() <= m_dropsCounted.load(std::memory_order_relaxed)) return;
  CDeviceStatus* status = this->GetStatus();
  if (status == nullptr) return;
  std::lock_guard lock(m_dropsMutex);
  if (GetConnection().get() != &connection) return;  // replaced meanwhile: its count is gone with it
  const std::uint64_t drops = ask ? connection.GetDroppedDatagrams() : connection.GetReportedDrops();
  const std::uint64_t counted = m_dropsCounted.load(std::memory_order_relaxed);
  // Compared again under the lock, since the other path may have counted the same drops meanwhile.
  // With 10 counted and 25 seen, 15 are added; a lower figure changes nothing.
  if (drops > counted) {
    status->KernelDrops.Add(drops - counted);
    m_dropsCounted.store(drops, std::memory_order_relaxed);
  }
  const std::uint64_t total = status->KernelDrops.GetTotal();
  if (total < m_dropsLogged) m_dropsLogged = 0;  // the status was reset
  if (total == m_dropsLogged) return;
  const std::uint64_t now = plat::Clock()->NowMs();
  // A datagram that comes within the interval leaves its drops unlogged, and m_dropsLogged stays
  // put, so the next message includes them: 40 logged and 55 in all gives "15 datagrams (55 in
  // all)". A tick does not wait for the interval, so the rest gets logged even when no more
  // datagrams come.
  if (!ask && m_dropsLoggedAt != 0 && now - m_dropsLoggedAt < kDropLogIntervalMs) return;
  LogTransportMessage(kLogWarning, fmt::format("UDP receive: the kernel dropped {} datagrams for want of buffer ({} in all)",
                                               total - m_dropsLogged, total));
  m_dropsLogged = total;
  m_dropsLoggedAt = now;
}

// Catches the drops that happened after the last queued datagram, which no datagram can report.
template <class Base>
void CUDPTransportMixin<Base>::OnWatchdogTick() {
  Base::OnWatchdogTick();
  if (const auto connection = GetConnection()) CountKernelDrops(*connection, true);
}

// Silent counts as open: the connection is still there, so Open returns at once in that state, and
// a Close must come first to get the socket receiving again.
template <class Base>
bool CUDPTransportMixin<Base>::IsOpen() {
  const std::uint32_t state = this->GetState();
  return state == kTransportConnected || state == kTransportSilent;
}

template <class Base>
void CUDPTransportMixin<Base>::Refresh() {
  if (const auto connection = GetConnection()) connection->Refresh();
}

// Starts the base's own work in any state, but attaches the input only when the transport is open,
// so a Start before Open receives nothing.
template <class Base>
void CUDPTransportMixin<Base>::Start() {
  if constexpr (std::is_base_of_v<CSerialisedTransport, Base>) {
    this->SetFramingAtOnce(true);  // a datagram holds whole packets: frame them within the read
    Base::Start();
  } else
    this->StartWatchdog();
  const auto connection = GetConnection();
  if (!IsOpen() || !connection) return;
  // Reset here, so each Start allows one more warning about oversized datagrams.
  m_oversizedLogged.store(false, std::memory_order_release);
  if (CDeviceStatus* status = this->GetStatus()) status->CountsKernelDrops.store(true, std::memory_order_relaxed);
  // Checked against each datagram's own sender, in the delivery itself.
  const std::optional<udp::Address> expected = GetExpectedSource();
  // The callbacks run only while the connection delivers: it outlives them.
  CUDPConnection* receiving = connection.get();
  connection->SetCallbacks(
      1,
      [this, expected, receiving](const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) {
        // Comes before the checks, so that a datagram about to be dropped still brings the
        // kernel's drop count up to date.
        CountKernelDrops(*receiving, false);
        if (bytes == nullptr) {  // too long to take: dropped, and the input stays open
          OnOversizedDatagram(count, sender);
          return false;
        }
        if (expected && !udp::IsSameSource(*expected, sender.address())) {
          OnForeignDatagram(bytes, count, sender);
          return false;
        }
        // An empty datagram from an accepted source is not passed on, yet returns true, unlike the
        // oversized and foreign ones.
        if (count != 0) OnDatagram(bytes, count, sender);
        return true;
      },
      [this](const udp::ErrorCode&) { this->SetState(kTransportSilent); });
}

// Detaches the input before the base stops, so that datagrams are no longer fed to it as it goes
// down. The socket stays open until Close.
template <class Base>
void CUDPTransportMixin<Base>::Stop() {
  if (const auto connection = GetConnection()) connection->ClearCallbacks();
  if constexpr (std::is_base_of_v<CSerialisedTransport, Base>)
    Base::Stop();
  else
    this->StopWatchdog();
}

// On turning silent the callbacks go but the connection stays in m_connection, where
// CloseConnection can still decide to keep it.
template <class Base>
void CUDPTransportMixin<Base>::OnStateChanged(std::uint32_t oldState, std::uint32_t newState) {
  Base::OnStateChanged(oldState, newState);
  if (newState != kTransportSilent) return;
  if (const auto connection = GetConnection()) connection->ClearCallbacks();
}

// Shared body of Send and SendToSource, which differ in the connection method they pass. Sending
// needs the connected state, so a silent transport refuses although IsOpen is true. Such a refusal
// returns false without OnSendFailed; a datagram that was tried is reported to the base either
// way.
template <class Base>
bool CUDPTransportMixin<Base>::SendWith(const CPacket& packet, bool (CUDPConnection::*send)(const void*, std::size_t)) {
  const auto connection = GetConnection();
  if (this->GetState() != kTransportConnected || !connection) return false;
  // The length field is the sender's word: never read past the packet's buffer.
  const std::size_t length = std::min<std::size_t>(packet.GetLength(), kPacketSize);
  const bool sent = ((*connection).*send)(packet.Bytes(), length);
  sent ? this->OnSent(packet.Bytes(), length) : this->OnSendFailed(packet.Bytes(), length);
  return sent;
}

template <class Base>
bool CUDPTransportMixin<Base>::Send(const CPacket& packet) {
  return SendWith(packet, &CUDPConnection::Send);
}

template <class Base>
bool CUDPTransportMixin<Base>::SendToSource(const CPacket& packet) {
  return SendWith(packet, &CUDPConnection::SendToSource);
}

template <class Base>
void CUDPTransportMixin<Base>::OnForeignDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint&) {
  this->OnReceiveDropped(bytes, count);
}

// The socket layer gives no bytes for such a datagram, only its length, so the drop is reported
// with a null pointer. The exchange returns the old flag, which lets exactly one caller log even
// if several come at once.
template <class Base>
void CUDPTransportMixin<Base>::OnOversizedDatagram(std::size_t count, const udp::Endpoint& sender) {
  this->OnReceiveDropped(nullptr, count);
  if (m_oversizedLogged.exchange(true, std::memory_order_acq_rel)) return;
  LogTransportMessage(kLogWarning, fmt::format("UDP input: dropped a datagram of {} bytes from {} port {}, longer than "
                                               "{} bytes (further ones are dropped unlogged)",
                                               count, sender.address().to_string(), sender.port(), udp::kDatagramBytes));
}

// Counts the current connection alone, and is 0 without one; the status total is what adds up
// across connections.
template <class Base>
std::uint64_t CUDPTransportMixin<Base>::GetDroppedDatagrams() const {
  const std::shared_ptr<CUDPConnection> connection = GetConnection();
  return connection ? connection->GetDroppedDatagrams() : 0;
}

// The member definitions live in this source file, so a base without a line here would leave its
// users with unresolved symbols at link time.
template class CUDPTransportMixin<CSerialisedTransport>;
template class CUDPTransportMixin<CTransport>;

// ---------------------------------------------------------------------------------------------------------

CNetworkUDPMulticastTransport::~CNetworkUDPMulticastTransport() {
  // Done here and not left to the base destructor: by then this class's part is gone and virtual
  // calls no longer reach its overrides. If Close keeps the connection, the mixin's destructor
  // closes it afterwards.
  Stop();
  Close();
}

std::wstring CNetworkUDPMulticastTransport::GetKind() { return kKind; }

std::wstring CNetworkUDPMulticastTransport::GetDescription() {
  return fmt::format(L"{}:{}", Utf8ToWide(m_group), m_port);
}

// Stores the text unparsed; an invalid group shows up as Open returning false. An open socket is
// not touched, so a new address takes effect with the next Close and Open.
void CNetworkUDPMulticastTransport::SetAddress(const std::string& group, std::uint16_t port) {
  m_group = group;
  m_port = port;
}

void CNetworkUDPMulticastTransport::SetAddress(const std::wstring& group, std::uint16_t port) {
  SetAddress(WideToUtf8(group), port);
}

bool CNetworkUDPMulticastTransport::Open() {
  if (IsOpen()) return true;
  udp::ErrorCode error;
  const udp::Address local = boost::asio::ip::make_address("::", error);
  const udp::Address group = boost::asio::ip::make_address(m_group, error);
  // Rejects text that is no numeric address, the empty string included, and any address outside
  // the multicast ranges.
  if (error || !udp::IsMulticastAddress(group)) return false;
  auto connection = OpenConnection(udp::CLocalEndpoint(udp::Endpoint(local, m_port)), udp::Endpoint(group, m_port),
                                   [&] { return CreateUDPConnection(local, GetStrand()); });
  if (connection) {
    // The connection is published before the state, so that whoever sees the connected state finds
    // a connection to use.
    SetConnection(std::move(connection));
    SetState(kTransportConnected);
  }
  return IsOpen();
}

void CNetworkUDPMulticastTransport::Close() {
  // This order matters: CloseConnection looks for the silent state, which SetState overwrites.
  CloseConnection();
  SetState(kTransportClosed);
}

// Returns true whatever it finds. An Address element with a missing name or a port out of range is
// skipped and the earlier address stays; of several good ones the last wins.
bool CNetworkUDPMulticastTransport::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (child->IsName("Address")) {
      std::wstring name;
      std::uint16_t port = 0;
      if (child->ReadWString("name", &name, true) && ReadPort(child, port)) SetAddress(name, port);
    } else if (child->IsName(CNetworkDiag::kElement)) {
      diagnostics.Load(child);
    }
  }
  return true;
}

void CNetworkUDPMulticastTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  if (IChunkWriter* address = writer->AddChild("Address")) {
    address->WriteString("name", m_group);
    address->WriteUInt("port", m_port);
  }
  diagnostics.Save(writer);
}

// ---------------------------------------------------------------------------------------------------------

CNetworkUDPUnicastTransport::~CNetworkUDPUnicastTransport() {
  Stop();
  Close();
}

std::wstring CNetworkUDPUnicastTransport::GetKind() { return fmt::format(L"{} (UDP)", kKind); }

std::wstring CNetworkUDPUnicastTransport::GetDescription() {
  return fmt::format(L"{}:{}", m_interfaceName.empty() ? std::wstring(L"All interfaces") : Utf8ToWide(m_interfaceName),
                     m_port);
}

void CNetworkUDPUnicastTransport::SetAddress(const std::string& interfaceName, std::uint16_t port,
                                             const udp::Endpoint& remote) {
  m_interfaceName = interfaceName;
  m_port = port;
  m_remote = remote;
  m_sender.store(!udp::IsUnspecifiedAddress(remote.address()), std::memory_order_release);
}

// Takes a numeric address only, as make_address resolves no host names, and returns nullptr for
// anything else. The one port serves as both local and destination port.
std::unique_ptr<CNetworkUDPUnicastTransport> CNetworkUDPUnicastTransport::MakeSender(const std::wstring& interfaceName,
                                                                                   const std::string& address,
                                                                                   std::uint16_t port) {
  udp::ErrorCode error;
  const udp::Address destination = boost::asio::ip::make_address(address, error);
  if (error) return nullptr;
  auto transport = std::make_unique<CNetworkUDPUnicastTransport>();
  transport->SetAddress(WideToUtf8(interfaceName), port, udp::Endpoint(destination, port));
  return transport;
}

// A sender accepts datagrams from its destination alone; a receiver returns nullopt, which turns
// the source check in Start off. Start reads this once, so a later SetAddress counts from the next
// Start.
std::optional<udp::Address> CNetworkUDPUnicastTransport::GetExpectedSource() const {
  if (!m_sender.load(std::memory_order_acquire)) return std::nullopt;
  return m_remote.address();
}

void CNetworkUDPUnicastTransport::OnForeignDatagram(const std::uint8_t* bytes, std::size_t count,
                                                    const udp::Endpoint& sender) {
  CUDPTransportMixin::OnForeignDatagram(bytes, count, sender);
  if (m_foreignLogged.exchange(true, std::memory_order_acq_rel)) return;
  LogTransportMessage(kLogWarning, fmt::format("UDP sender to {} port {}: dropped a datagram from {} port {}, which is "
                                               "not the destination (further ones are dropped unlogged)",
                                               m_remote.address().to_string(), m_remote.port(),
                                               sender.address().to_string(), sender.port()));
}

// Passes a sender's datagrams on untouched, since Start has already matched their source. For a
// receiver it walks the packets and cuts out each control packet whose first four payload bytes,
// an IPv4 address, differ from the datagram's sender; the rest goes on in its original order.
void CNetworkUDPUnicastTransport::OnDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) {
  if (m_sender.load(std::memory_order_acquire)) {
    OnReceived(bytes, count);
    return;
  }
  const std::optional<std::uint32_t> from = SenderIPv4(sender.address());
  std::vector<std::uint8_t> kept;
  std::size_t copied = 0;  // bytes before this offset are in kept (or dropped) already
  std::size_t dropped = 0;
  std::uint32_t named = 0;
  // Walked as the framing buffer walks it, so that the packets looked at are the packets it will deliver.
  for (std::size_t pos = CSerialBuffer::Scan(bytes, count, 0); pos < count;
       pos = CSerialBuffer::Scan(bytes, count, pos)) {
    // Stops at a header that is cut short or not valid. The bytes not walked are still passed on,
    // with the tail after the loop.
    if (count - pos < kPacketHeaderSize || !CPacket::IsValid(bytes + pos)) break;
    // The length field, big-endian at offsets 3 and 4, leaves out the header: 0x01 0x10 means 272
    // bytes of payload, and the header size is added to reach the next packet.
    const std::size_t total = std::size_t{vrn::stream::LoadBe16(bytes + pos + 3)} + kPacketHeaderSize;
    if (count - pos < total) break;
    if ((bytes[pos + 2] & kPacketTypeMask) == kPacketControlInfo) {
      named = vrn::stream::LoadBe32(bytes + pos + kPacketHeaderSize);
      if (!from || *from != named) {
        // Copies the good bytes since the last cut and moves copied past the bad packet. In a
        // 100-byte datagram with a bad packet at 40 to 59, kept takes bytes 0 to 39 here and 60 to
        // 99 after the loop, 80 in all.
        kept.insert(kept.end(), bytes + copied, bytes + pos);
        OnReceiveDropped(bytes + pos, total);
        dropped += total;
        copied = pos + total;
      }
    }
    pos += total;
  }
  // The usual case: nothing was cut, so the datagram goes on without being copied.
  if (dropped == 0) {
    OnReceived(bytes, count);
    return;
  }
  kept.insert(kept.end(), bytes + copied, bytes + count);
  // Nothing is left when the datagram held dropped packets alone, and then the base is not called.
  if (!kept.empty()) OnReceived(kept.data(), kept.size());
  if (m_controlLogged.exchange(true, std::memory_order_acq_rel)) return;
  LogTransportMessage(kLogWarning,
                      fmt::format("UDP input on port {}: dropped a control packet from {} that names {} as its server "
                                  "(further ones are dropped unlogged)",
                                  m_port, sender.address().to_string(), boost::asio::ip::address_v4(named).to_string()));
}

// Returns a copy under the lock, as Open and Close change the text. It is filled for senders only,
// and stays empty when the kernel knows no route to the destination.
std::string CNetworkUDPUnicastTransport::GetLocalAddressText() {
  std::lock_guard lock(m_sourceLock);
  return m_sourceText;
}

bool CNetworkUDPUnicastTransport::Open() {
  if (IsOpen()) return true;
  // With a destination this transport sends: its local address takes the destination's family (a socket
  // of the other family cannot reach it), and one socket lets the kernel route each datagram - the
  // all-interfaces sockets, each bound to its adapter, would send a copy through every adapter and reach
  // no address of this host.
  const bool sender = m_sender.load(std::memory_order_acquire);
  // A receiver prefers IPv4, the family that lets OnDatagram compare control packets with their
  // sender.
  const bool ipv4 = !sender || m_remote.address().is_v4();
  udp::CLocalEndpoint local;
  if (!udp::ResolveEndpoint(local, Utf8ToWide(m_interfaceName), m_port, ipv4)) return false;
  const udp::Address address = local.GetEndpoint().address();
  // A sender on all interfaces has no address of its own yet, so the kernel is asked which one it
  // would use towards the destination. A named adapter's address is taken as it is.
  const udp::Address source = sender && address.is_unspecified() ? RoutedSource(m_remote.address()) : address;
  // In host byte order; 0 stands for an IPv6 or unspecified local address.
  m_localAddress = source.is_v4() ? source.to_v4().to_uint() : 0;
  if (sender) {
    std::lock_guard lock(m_sourceLock);
    m_sourceText = source.is_unspecified() ? std::string() : source.to_string();
  }
  // Each Open allows one new warning of each kind.
  m_foreignLogged.store(false, std::memory_order_release);
  m_controlLogged.store(false, std::memory_order_release);
  std::shared_ptr<CUDPConnection> connection = OpenConnection(local, m_remote, [&]() -> std::shared_ptr<CUDPConnection> {
    if (sender) return std::make_shared<CUDPConnectionImpl<udp::CSocket>>(GetStrand());
    return CreateUDPConnection(address, GetStrand());
  });
  if (connection) {
    SetConnection(std::move(connection));
    SetState(kTransportConnected);
  }
  return IsOpen();
}

void CNetworkUDPUnicastTransport::Close() {
  // Comes first, while the state may still be silent and the socket can be kept for the next Open.
  CloseConnection();
  m_localAddress = 0;
  {
    std::lock_guard lock(m_sourceLock);
    m_sourceText.clear();
  }
  SetState(kTransportClosed);
}

bool CNetworkUDPUnicastTransport::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (child->IsName("Address")) {
      std::string name;
      std::uint16_t port = 0;
      if (child->ReadString("name", &name) && ReadPort(child, port))
        SetAddress(name, port, udp::Endpoint(boost::asio::ip::address_v4::any(), 0));
    } else if (child->IsName(CNetworkDiag::kElement)) {
      diagnostics.Load(child);
    }
  }
  return true;
}

// Writes the adapter name and port that Load reads back; the destination of a sender is not part
// of the record.
void CNetworkUDPUnicastTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  if (IChunkWriter* address = writer->AddChild("Address")) {
    address->WriteString("name", m_interfaceName);
    address->WriteUInt("port", m_port);
  }
  diagnostics.Save(writer);
}

}  // namespace q7
