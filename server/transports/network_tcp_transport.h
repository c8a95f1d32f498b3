// "Network.TCP": connects as a TCP client to a source at a numeric IPv4 or IPv6 address and frames
// the byte stream it receives into packets; it can write packets back to the source. It never
// reconnects by itself: the owner stops and restarts it when it reports kTransportSilent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/transports/network_diag.h"
#include "server/transports/serialised_transport.h"
#include "server/transports/tcp_connection.h"

namespace q7 {

class CNetworkTCPTransport : public CSerialisedTransport {
 public:
  static constexpr const char* kTypeName = "Network.TCP";
  // The kind every network transport shows.
  static constexpr const wchar_t* kNetworkKind = L"Network";

  CNetworkTCPTransport() = default;
  ~CNetworkTCPTransport() override;

  std::wstring GetKind() override;
  std::wstring GetDescription() override;
  bool IsOpen() override;
  // False, with one log line per host text, when the host is not a numeric address.
  bool Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  bool SendToSource(const CPacket& packet) override;
  bool Load(IChunkReader* reader) override;
  void OnReceiveDropped(const std::uint8_t* bytes, std::size_t count) override;
  void Save(IChunkWriter* writer) override;

  void SetAddress(const std::string& host, std::uint16_t port);
  void SetAddress(const std::wstring& host, std::uint16_t port);
  std::string GetHost() const;
  std::uint16_t GetPort() const;
  // The connection from Open to Close, or null.
  std::shared_ptr<CTCPConnection> GetConnection() const;

  // Reading pauses while the framing buffer holds this much, so a burst waits in TCP instead of
  // overflowing the buffer, and resumes once framing has brought it below.
  static constexpr std::size_t kPauseReadingAt = CSerialBuffer::kCapacity / 2;

  CNetworkDiag diagnostics;

 private:
  void OnData(const std::uint8_t* bytes, std::size_t count);

  mutable std::mutex m_mutex;  // host, port, connection: the send path reads them from other threads
  std::string m_host;
  std::uint16_t m_port = 0;
  std::shared_ptr<CTCPConnection> m_connection;
  std::string m_badHostLogged;  // the last host text whose address error went to the log
};

}  // namespace q7
