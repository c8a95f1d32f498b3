/*
 * Feeds a TCP connection's bytes to the inherited framing and slows the sender when framing falls
 * behind. Open makes and connects a new connection, Start attaches the callbacks and resumes
 * reading, Stop detaches them, and Close drops the connection. OnData pauses reading once the
 * buffer reaches its limit, and OnReceiveDropped resumes it as bytes are consumed. One mutex
 * guards the address, the connection pointer and the last bad host; methods copy what they need
 * and call the connection without holding it.
 */
#include "server/transports/network_tcp_transport.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <boost/system/system_error.hpp>
#include <utility>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "server/transports/transport_log.h"

namespace q7 {

CNetworkTCPTransport::~CNetworkTCPTransport() {
  // Detaches the callbacks that capture this while the members still exist.
  Stop();
  // Closed without a state change: no state callback may reach an owner that is going away.
  std::shared_ptr<CTCPConnection> connection;
  {
    std::lock_guard lock(m_mutex);
    connection.swap(m_connection);
  }
  if (connection) connection->Disconnect();
}

std::wstring CNetworkTCPTransport::GetKind() { return fmt::format(L"{} (TCP)", kNetworkKind); }

std::wstring CNetworkTCPTransport::GetDescription() {
  std::lock_guard lock(m_mutex);
  return fmt::format(L"{}:{}", Utf8ToWide(m_host), m_port);
}

void CNetworkTCPTransport::SetAddress(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(m_mutex);
  m_host = host;
  m_port = port;
}

void CNetworkTCPTransport::SetAddress(const std::wstring& host, std::uint16_t port) {
  SetAddress(WideToUtf8(host), port);
}

std::string CNetworkTCPTransport::GetHost() const {
  std::lock_guard lock(m_mutex);
  return m_host;
}

std::uint16_t CNetworkTCPTransport::GetPort() const {
  std::lock_guard lock(m_mutex);
  return m_port;
}

std::shared_ptr<CTCPConnection> CNetworkTCPTransport::GetConnection() const {
  std::lock_guard lock(m_mutex);
  return m_connection;
}

bool CNetworkTCPTransport::IsOpen() {
  std::shared_ptr<CTCPConnection> connection = GetConnection();
  return connection && connection->IsOpen();
}

bool CNetworkTCPTransport::Open() {
  if (IsOpen()) return true;
  auto connection = CTCPConnection::Create();
  std::string host;
  std::uint16_t port;
  {
    std::lock_guard lock(m_mutex);
    // Host and port are copied in the same locked section, so they belong together; a SetAddress
    // during the connect takes effect at the next Open.
    m_connection = connection;
    host = m_host;
    port = m_port;
  }
  try {
    connection->Connect(host, port);
  } catch (const boost::system::system_error& e) {
    // The unopened connection stays until the next Open replaces it; the owner sees a failed open
    // and retries, and a host that stays wrong is logged once, not on every retry.
    bool log;
    {
      std::lock_guard lock(m_mutex);
      // The host is compared rather than a flag, so a different bad host is logged too.
      log = m_badHostLogged != host;
      if (log) m_badHostLogged = host;
    }
    if (log)
      LogTransportError(fmt::format("TCP input: \"{}\" is not a numeric IPv4 or IPv6 address ({})", host, e.what()));
    return false;
  }
  // Connect can return without throwing and still leave the connection unopened, which is reported
  // as closed.
  const bool open = connection->IsOpen();
  SetState(open ? kTransportConnected : kTransportClosed);
  return open;
}

void CNetworkTCPTransport::Close() {
  std::shared_ptr<CTCPConnection> connection;
  {
    std::lock_guard lock(m_mutex);
    // Taken out under the lock and disconnected after it, so other threads see no connection from
    // here on and do not wait for the disconnect.
    connection.swap(m_connection);
  }
  if (connection) connection->Disconnect();
  SetState(kTransportClosed);
}

void CNetworkTCPTransport::Start() {
  // Framing first, then the callbacks, then reading: bytes read earlier would have no receiver.
  CSerialisedTransport::Start();
  if (!IsOpen()) return;
  std::shared_ptr<CTCPConnection> connection = GetConnection();
  connection->SetCallbacks([this](const std::uint8_t* bytes, std::size_t count) { OnData(bytes, count); },
                           [this](const boost::system::error_code&) { SetState(kTransportSilent); });
  connection->ResumeReading();
}

void CNetworkTCPTransport::OnData(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  OnReceived(bytes, count);
  std::shared_ptr<CSerialBuffer> buffer = GetBuffer();
  if (!buffer || buffer->GetSize() < kPauseReadingAt) return;
  std::shared_ptr<CTCPConnection> connection = GetConnection();
  if (!connection) return;
  connection->PauseReading();
  // Framing may have drained the buffer before the pause took hold; its resume then found nothing
  // paused, so look again.
  if (buffer->GetSize() < kPauseReadingAt) connection->ResumeReading();
}

void CNetworkTCPTransport::OnReceiveDropped(const std::uint8_t* bytes, std::size_t count) {
  CSerialisedTransport::OnReceiveDropped(bytes, count);
  // Framing reports each consumed run before it trims the run off the buffer.
  std::shared_ptr<CSerialBuffer> buffer = GetBuffer();
  // The consumed run is still counted in the size, so this asks whether what remains is below the
  // limit. With a limit of 1000, 1200 held and 300 consumed, 1200 < 1300 and reading resumes.
  // Adding the count avoids an unsigned subtraction that could wrap.
  if (!buffer || buffer->GetSize() < kPauseReadingAt + count) {
    if (std::shared_ptr<CTCPConnection> connection = GetConnection()) connection->ResumeReading();
  }
}

void CNetworkTCPTransport::Stop() {
  // Detached before framing stops. The connection itself stays open until Close.
  if (std::shared_ptr<CTCPConnection> connection = GetConnection()) connection->ClearCallbacks();
  CSerialisedTransport::Stop();
}

bool CNetworkTCPTransport::SendToSource(const CPacket& packet) {
  // Refusals here and for a missing connection are not reported as failed sends; every later
  // outcome is, through OnSent or OnSendFailed.
  if (GetState() != kTransportConnected) return false;
  std::shared_ptr<CTCPConnection> connection = GetConnection();
  if (!connection) return false;
  const std::size_t length = packet.GetLength();
  // The length comes from the packet's own field; nothing past its buffer is ever written.
  if (length > kPacketSize) {
    OnSendFailed(packet.Bytes(), kPacketSize);
    return false;
  }
  const bool written = connection->Write(packet.Bytes(), length);
  if (written)
    OnSent(packet.Bytes(), length);
  else
    OnSendFailed(packet.Bytes(), length);
  return written;
}

bool CNetworkTCPTransport::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (child->IsName("Address")) {
      std::wstring name;
      std::uint32_t port = 0;
      // The range check comes before the cast, which would turn 70000 into 4464. An address that
      // fails leaves the earlier one in place.
      if (child->ReadWString("name", &name, true) && child->ReadUInt("port", &port) && port <= 0xFFFF)
        SetAddress(name, static_cast<std::uint16_t>(port));
    } else if (child->IsName(CNetworkDiag::kElement)) {
      // The result is ignored, so incomplete diagnostics do not fail the load.
      diagnostics.Load(child);
    }
  }
  return true;
}

void CNetworkTCPTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", kTypeName);
  if (IChunkWriter* address = writer->AddChild("Address")) {
    address->WriteString("name", GetHost());
    address->WriteInt("port", GetPort());
  }
  diagnostics.Save(writer);
}

}  // namespace q7
