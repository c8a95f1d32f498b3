// The UDP input transports. Datagrams are taken as stream data: each one's bytes go through the framing
// buffer, so a datagram may carry several packets or part of one. "Network.UDP" listens to an IPv6 group on
// every usable adapter; "Network.UDPServer" listens on a port of one named adapter or of all of them, and
// also serves the unicast transmit action, which sends through it to a destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/transports/network_diag.h"
#include "server/transports/serialised_transport.h"
#include "server/transports/transport.h"
#include "server/transports/udp_connection.h"

namespace q7 {

// Owns the UDP connection and gives any transport base its open state, start, stop, sending and the
// reaction to silence.
template <class Base>
class CUDPTransportMixin : public Base {
 public:
  ~CUDPTransportMixin() override;

  // A silent transport (kTransportSilent) still counts as open.
  bool IsOpen() override;
  // Has the connection look at the adapters again at its next receive or send.
  void Refresh() override;
  // The connection's all-adapters socket rebuilds its set at its next receive or send.
  void RenewAdapters() override { this->Refresh(); }
  void Start() override;
  void Stop() override;
  bool Send(const CPacket& packet) override;
  bool SendToSource(const CPacket& packet) override;
  void OnStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  // Asks the kernel for the input socket's drops: those after the last datagram read show too.
  void OnWatchdogTick() override;

  // Datagrams the kernel dropped for want of receive buffer since Open (0 while closed).
  std::uint64_t GetDroppedDatagrams() const;
  std::shared_ptr<CUDPConnection> GetConnection() const;

 protected:
  // Open and Close set it; senders and status readers on other threads take a copy.
  void SetConnection(std::shared_ptr<CUDPConnection> connection);
  // Open's connection on these endpoints: the one Close kept after a silence, when it is still open on
  // them, with what its socket took in meanwhile; else `make`'s, opened here. Null when it does not open.
  std::shared_ptr<CUDPConnection> OpenConnection(const udp::CLocalEndpoint& local, const udp::Endpoint& remote,
                                                 const std::function<std::shared_ptr<CUDPConnection>()>& make);
  // Close's end of the connection. A silent receiver whose owner takes it down to start it again
  // (KeepOnNextClose) keeps it open (its socket bound, its group joined, its datagrams queued) for the
  // next Open, so that a source that comes back meanwhile loses nothing; the first datagram then tells the
  // waiting callback. Any other close also closes a connection kept so.
  void CloseConnection();
  // The only address datagrams are taken from, any when empty; Start reads it for the receive it installs.
  virtual std::optional<udp::Address> GetExpectedSource() const { return std::nullopt; }
  // A datagram from another address: its bytes are counted as dropped.
  virtual void OnForeignDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender);
  // A datagram that passed the source check, not empty; it is received as it stands unless a transport
  // must look at its sender first.
  virtual void OnDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) {
    (void)sender;
    this->OnReceived(bytes, count);
  }
  // A datagram longer than a receive takes: its length is counted as dropped bytes, logged once per start.
  void OnOversizedDatagram(std::size_t count, const udp::Endpoint& sender);

 private:
  // Sends the packet's length from its header, header included, at most one packet buffer.
  bool SendWith(const CPacket& packet, bool (CUDPConnection::*send)(const void*, std::size_t));
  // Adds what the kernel dropped at the connection's sockets since the last look to the status
  // (KernelDrops) and logs it with the status's total, at most once a second unless asked. Asked
  // (the watchdog's tick), the kernel is asked; else, per datagram, the datagrams' own reports count.
  void CountKernelDrops(CUDPConnection& connection, bool ask);

  mutable std::mutex m_connectionMutex;
  std::shared_ptr<CUDPConnection> m_connection;
  std::shared_ptr<CUDPConnection> m_kept;  // closed by a silence, open for the next Open; under m_connectionMutex
  // The connection kept last and its drops counted in the status: taken up again, it counts on from there.
  // Under both locks.
  std::shared_ptr<CUDPConnection> m_keptFrom;
  std::uint64_t m_keptCounted = 0;
  std::mutex m_dropsMutex;                      // the drops' counting and log line
  std::atomic<std::uint64_t> m_dropsCounted{0};  // of the current connection, in the status
  std::uint64_t m_dropsLogged = 0;              // the status's total at the last log line
  std::uint64_t m_dropsLoggedAt = 0;
  std::atomic<bool> m_oversizedLogged{false};
};

class CNetworkUDPMulticastTransport : public CUDPTransportMixin<CSerialisedTransport> {
 public:
  static constexpr const char* kTypeName = "Network.UDP";

  ~CNetworkUDPMulticastTransport() override;
  std::wstring GetKind() override;
  std::wstring GetDescription() override;
  bool Open() override;
  void Close() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;

  void SetAddress(const std::string& group, std::uint16_t port);
  void SetAddress(const std::wstring& group, std::uint16_t port);

  // Ping settings, read and written by the input page and the network status view.
  CNetworkDiag diagnostics;
  const std::string& GetGroup() const { return m_group; }
  std::uint16_t GetPort() const { return m_port; }

 private:
  std::string m_group;
  std::uint16_t m_port = 0;
};

class CNetworkUDPUnicastTransport : public CUDPTransportMixin<CSerialisedTransport> {
 public:
  static constexpr const char* kTypeName = "Network.UDPServer";

  ~CNetworkUDPUnicastTransport() override;
  std::wstring GetKind() override;
  std::wstring GetDescription() override;
  bool Open() override;
  void Close() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;

  // A remote endpoint other than the any-address makes the transport a sender to it.
  void SetAddress(const std::string& interfaceName, std::uint16_t port, const udp::Endpoint& remote);
  // The sender of a unicast transmit action: bound to the named adapter (any adapter for an empty name) on
  // the destination's port, sending to the destination. Null when the address is no IP address.
  static std::unique_ptr<CNetworkUDPUnicastTransport> MakeSender(const std::wstring& interfaceName,
                                                                 const std::string& address, std::uint16_t port);

  // A sender hears from its far end only when it has something to say: its silence is no fault, so it
  // is never counted (a silent transport would refuse to send).
  bool IsSilenceMonitored() override { return !m_sender.load(std::memory_order_acquire); }
  // What a sender's datagrams carry as source: the adapter's address or, bound to any adapter, the one
  // the kernel routes the destination from. Empty while closed.
  std::string GetLocalAddressText() override;

  // Ping settings, read and written by the input page and the network status view.
  CNetworkDiag diagnostics;
  const std::string& GetInterfaceName() const { return m_interfaceName; }
  std::uint16_t GetPort() const { return m_port; }
  // The local IPv4 address in host byte order (for a sender as GetLocalAddressText); 0 while closed, for
  // a receiver on all adapters and for an IPv6 socket.
  std::uint32_t GetLocalAddress() const { return m_localAddress.load(std::memory_order_acquire); }

 protected:
  // A sender takes datagrams from its destination alone: whoever else reaches its port is no peer of it.
  std::optional<udp::Address> GetExpectedSource() const override;
  // Logged once per open, so that a stranger's stream cannot flood the log.
  void OnForeignDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) override;
  // A receiver's type-5 packets name the server its control protocol asks: whoever can reach the port must
  // not send it to an address of his choosing, so one is kept only when it names the datagram's own sender.
  // Others are dropped, counted and logged once per open.
  void OnDatagram(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) override;

 private:
  std::string m_interfaceName;
  std::uint16_t m_port = 0;
  udp::Endpoint m_remote{boost::asio::ip::address_v4::any(), 0};
  std::atomic<bool> m_sender{false};
  std::atomic<std::uint32_t> m_localAddress{0};  // read by senders on other threads
  mutable std::mutex m_sourceLock;
  std::string m_sourceText;  // under m_sourceLock
  std::atomic<bool> m_foreignLogged{false};  // since Open
  std::atomic<bool> m_controlLogged{false};  // since Open
};

extern template class CUDPTransportMixin<CSerialisedTransport>;
extern template class CUDPTransportMixin<CTransport>;

}  // namespace q7
