// An asynchronous TCP client connection on the server context's I/O pool. It reads in chunks of at
// most 128 bytes, or, once a delimiter is set, up to and including the delimiter, and hands each
// completed read to its data callback; a read error (the peer's end of stream among them) goes to the
// error callback and closes the socket. Writes are synchronous, with a bounded wait for a full send
// buffer. A failed connect is not reported: the socket stays open and the owner's watchdog notices the
// silence.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "server/runtime/handler_memory.h"

namespace q7 {

class CTCPConnection final : public std::enable_shared_from_this<CTCPConnection> {
 public:
  using DataCallback = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  using ErrorCallback = std::function<void(const boost::system::error_code& error)>;

  static constexpr std::size_t kChunkSize = 128;
  // The most a delimited read buffers while it waits for its delimiter; beyond it the read ends with
  // an error, so a peer that never sends the delimiter cannot grow the buffer without bound.
  static constexpr std::size_t kMaxDelimitedBytes = 262144;
  // The longest a Write waits in all for room in a full send buffer, as a UDP send does: a peer that
  // stops reading fails the write instead of holding the writing thread (a transmit action's reading
  // thread, for race control) for as long as the link lasts.
  static constexpr int kWriteWaitMs = 1000;

  // The socket is made on the server context's I/O pool; throws std::logic_error without a context.
  static std::shared_ptr<CTCPConnection> Create();
  explicit CTCPConnection(boost::asio::io_context& io);
  CTCPConnection(const CTCPConnection&) = delete;
  CTCPConnection& operator=(const CTCPConnection&) = delete;

  // Hexadecimal pairs ("0D0A" = CR LF); empty, odd or not hexadecimal means chunk mode. Applies to
  // reads started afterwards.
  void SetDelimiter(const std::string& text);

  bool IsOpen() const;
  // Throws boost::system::system_error when the host is not a numeric IPv4 or IPv6 address.
  void Connect(const std::string& host, std::uint16_t port);
  void ConnectEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);
  // Once these return, no callback of the previous pair runs any more.
  void SetCallbacks(DataCallback onData, ErrorCallback onError);
  void ClearCallbacks();
  // Writes every byte before it returns; false on any error, at once when the socket is closed, and
  // when the send buffer stays full past kWriteWaitMs. A write that ends so with part of its bytes sent
  // ends the sending direction (the peer reads the stream's end, not the next writes out of frame), and
  // every later write fails; reading goes on.
  bool Write(const std::uint8_t* bytes, std::size_t count);
  // Shuts both directions down and closes the socket; a blocked Write returns false.
  void Disconnect();

  // Flow control for an owner that cannot take more bytes for now: while paused no new read starts,
  // so the peer is held back by TCP instead of bytes being thrown away here.
  void PauseReading();
  void ResumeReading();

  std::string GetDelimiter() const;
  boost::asio::ip::tcp::endpoint GetRemoteEndpoint() const;
  // The most bytes the read buffer has held at once, counted after the read that held them went to the data
  // callback (or was dropped without one).
  std::size_t GetLargestBuffered() const { return m_largestBuffered.load(std::memory_order_acquire); }

 private:
  // A continuation is the next read of the loop, started by the completion of the last one.
  void StartRead(bool continuation);
  void OnRead(const boost::system::error_code& error, std::size_t count);
  void NoteBuffered(std::size_t held);

  std::string m_delimiterText;
  boost::asio::ip::tcp::endpoint m_remote;
  boost::asio::ip::tcp::socket m_socket;
  std::vector<std::uint8_t> m_readBuffer;  // touched only by the one outstanding read
  std::string m_delimiter;                 // the decoded bytes; empty = chunk mode
  std::string m_readDelimiter;             // what the outstanding read looks for
  std::size_t m_readHeld = 0;              // bytes held before the outstanding chunk read
  plat::CriticalSection m_callbackLock;    // guards the two callbacks while they run
  DataCallback m_onData;
  ErrorCallback m_onError;

  mutable std::mutex m_socketMutex;  // the socket, the endpoint and the delimiter
  std::mutex m_writeMutex;           // one writer at a time; the socket closes only under it
  bool m_disconnected = false;
  bool m_writeTorn = false;  // a write ended part way (under m_writeMutex)
  bool m_paused = false;
  bool m_readParked = false;  // a read was due while paused
  std::atomic<std::size_t> m_largestBuffered{0};
  CHandlerMemory m_readMemory;
};

}  // namespace q7
