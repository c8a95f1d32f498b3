#include "server/transports/tcp_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "common/app/byte_text.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"

namespace q7 {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<CTCPConnection> CTCPConnection::Create() {
  IServerContext* context = GetServerContext();
  if (context == nullptr) throw std::logic_error("a TCP connection needs the server context's I/O pool, and none is installed");
  return std::make_shared<CTCPConnection>(context->GetIOService());
}

CTCPConnection::CTCPConnection(asio::io_context& io) : m_socket(io) { m_readBuffer.reserve(kChunkSize); }

void CTCPConnection::SetDelimiter(const std::string& text) {
  std::lock_guard lock(m_socketMutex);
  if (text == m_delimiterText) return;
  m_delimiterText = text;
  std::vector<std::uint8_t> bytes;
  if (!HexDecodeText(text, bytes)) bytes.clear();
  m_delimiter.assign(bytes.begin(), bytes.end());
}

std::string CTCPConnection::GetDelimiter() const {
  std::lock_guard lock(m_socketMutex);
  return m_delimiterText;
}

tcp::endpoint CTCPConnection::GetRemoteEndpoint() const {
  std::lock_guard lock(m_socketMutex);
  return m_remote;
}

bool CTCPConnection::IsOpen() const {
  std::lock_guard lock(m_socketMutex);
  return m_socket.is_open();
}

void CTCPConnection::Connect(const std::string& host, std::uint16_t port) {
  // No name resolution: a name is an error here, never a lookup on the receive path.
  const asio::ip::address address = asio::ip::make_address(host);  // throws on anything else
  ConnectEndpoint(tcp::endpoint(address, port));
}

void CTCPConnection::ConnectEndpoint(const tcp::endpoint& endpoint) {
  std::lock_guard lock(m_socketMutex);
  if (m_disconnected) return;  // never reused after Disconnect
  m_remote = endpoint;
  m_socket.async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& error) {
    // A refused or unreachable source is left to the owner's watchdog; the socket stays open.
    if (!error) self->StartRead(false);
  });
}

void CTCPConnection::SetCallbacks(DataCallback onData, ErrorCallback onError) {
  plat::CriticalSectionLock lock(m_callbackLock);
  m_onData = std::move(onData);
  m_onError = std::move(onError);
}

void CTCPConnection::ClearCallbacks() {
  plat::CriticalSectionLock lock(m_callbackLock);
  m_onData = nullptr;
  m_onError = nullptr;
}

void CTCPConnection::StartRead(bool continuation) {
  std::lock_guard lock(m_socketMutex);
  if (m_disconnected || !m_socket.is_open()) return;
  if (m_paused) {
    m_readParked = true;
    return;
  }
  auto handler = WithMemory(m_readMemory, [self = shared_from_this()](const boost::system::error_code& error,
                                                                      std::size_t count) { self->OnRead(error, count); },
                            continuation);
  m_readDelimiter = m_delimiter;
  if (m_readDelimiter.empty()) {
    // Bytes left from a delimited read come first, with whatever this read adds.
    m_readHeld = m_readBuffer.size();
    m_readBuffer.resize(m_readHeld + kChunkSize);
    m_socket.async_read_some(asio::buffer(m_readBuffer.data() + m_readHeld, kChunkSize), std::move(handler));
  } else {
    asio::async_read_until(m_socket, asio::dynamic_buffer(m_readBuffer, kMaxDelimitedBytes),
                           std::string_view(m_readDelimiter), std::move(handler));
  }
}

void CTCPConnection::OnRead(const boost::system::error_code& error, std::size_t count) {
  if (m_readDelimiter.empty()) {
    count += m_readHeld;
    m_readBuffer.resize(count);
  }
  const std::size_t held = m_readBuffer.size();
  bool disconnected;
  {
    std::lock_guard lock(m_socketMutex);
    disconnected = m_disconnected;
  }
  if (!error) {
    {
      plat::CriticalSectionLock lock(m_callbackLock);
      if (m_onData) m_onData(m_readBuffer.data(), count);
    }
    // Counted once the bytes went to the callback, or nowhere without one: whoever sees the mark knows which
    // callback they met.
    NoteBuffered(held);
    m_readBuffer.erase(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    StartRead(true);
    return;
  }
  NoteBuffered(held);
  // Our own Disconnect aborts the read: that is no failure of the link.
  if (!(disconnected && error == asio::error::operation_aborted)) {
    plat::CriticalSectionLock lock(m_callbackLock);
    if (m_onError) m_onError(error);
  }
  Disconnect();
}

void CTCPConnection::NoteBuffered(std::size_t held) {
  std::size_t largest = m_largestBuffered.load(std::memory_order_relaxed);
  while (held > largest && !m_largestBuffered.compare_exchange_weak(largest, held, std::memory_order_acq_rel)) {
  }
}

void CTCPConnection::PauseReading() {
  std::lock_guard lock(m_socketMutex);
  m_paused = true;
}

void CTCPConnection::ResumeReading() {
  {
    std::lock_guard lock(m_socketMutex);
    if (!m_paused) return;
    m_paused = false;
    if (!m_readParked) return;
    m_readParked = false;
  }
  StartRead(false);
}

bool CTCPConnection::Write(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard writeLock(m_writeMutex);
  if (m_writeTorn) return false;
  int fd;
  {
    std::lock_guard lock(m_socketMutex);
    if (m_disconnected || !m_socket.is_open()) return false;
    fd = m_socket.native_handle();
  }
  // The descriptor stays valid: Disconnect closes it only under the write lock, after a shutdown
  // that wakes this loop. The socket is non-blocking for the asynchronous reads, so wait here.
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
  while (done < count) {
    const ssize_t n = ::send(fd, bytes + done, count - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        // Part of the bytes went: what follows would be read out of frame, so the stream ends here.
        if (done != 0) {
          m_writeTorn = true;
          ::shutdown(fd, SHUT_WR);
        }
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      continue;
    }
    return false;
  }
  return true;
}

void CTCPConnection::Disconnect() {
  {
    std::lock_guard lock(m_socketMutex);
    if (m_disconnected) return;
    m_disconnected = true;
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  std::lock_guard writeLock(m_writeMutex);
  std::lock_guard lock(m_socketMutex);
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

}  // namespace q7
