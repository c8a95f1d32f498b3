// One opened serial device on the Boost.Asio serial port: a continuous read loop that hands every
// received chunk to its subscribers, synchronous writes of packets and command text, the modem
// status lines, and close. The serial transport makes a new one for every open.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/fd_event.h"
#include "platform/base/sync.h"
#include "server/runtime/callback_list.h"

namespace q7 {

class CPacket;

// Modem status bits as GetModemStatus reports them.
enum ModemStatusBits : std::uint32_t {
  kModemClearToSend = 0x10,
  kModemDataSetReady = 0x20,
  kModemRing = 0x40,
  kModemCarrierDetect = 0x80,
};

// Subscribers of read errors. Unlike CCallbackList, a subscriber may unsubscribe itself, or any other,
// from inside its own notification (the transport stops the read loop when it hears of the error);
// an unsubscribed subscriber is not called again. Another thread's unsubscribe waits for a running
// notification.
class CErrorSubscribers {
 public:
  using Callback = std::function<void(const boost::system::error_code&)>;

  std::uint32_t Add(Callback callback);
  void Remove(std::uint32_t id);
  void Fire(const boost::system::error_code& error);

 private:
  inline static std::atomic<std::uint32_t> s_nextId{0};

  std::recursive_mutex m_mutex;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Callback>>> m_entries;
  int m_firing = 0;  // nesting depth of Fire on the thread that holds the mutex
};

class CSerialConnection : public std::enable_shared_from_this<CSerialConnection> {
 public:
  using Strand = boost::asio::io_context::strand;
  using ReceiveCallback = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  using ErrorCallback = CErrorSubscribers::Callback;

  static constexpr std::size_t kReadSize = 1024;
  // A packet write never goes past the packet buffer, whatever its length field says.
  static constexpr std::size_t kMaxPacketWrite = 1024;
  // What a write may wait for the device beyond the time its bytes, and those queued ahead of them,
  // take on the line at its configured rate: a device that holds its output back (XOFF, CTS low) fails
  // the write instead of holding the writer, while a slow line that works is never cut short.
  static constexpr std::uint32_t kWriteMarginMs = 1000;

  // Line settings with the values of the Asio serial port options.
  enum Parity : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2 };
  enum StopBits : int { kStopBitsOne = 0, kStopBitsOneAndHalf = 1, kStopBitsTwo = 2 };
  enum FlowControl : int { kFlowNone = 0, kFlowSoftware = 1, kFlowHardware = 2 };

  // The port is made closed on the I/O service the strand serves; read completions run on the strand.
  explicit CSerialConnection(std::shared_ptr<Strand> strand);
  CSerialConnection(const CSerialConnection&) = delete;
  CSerialConnection& operator=(const CSerialConnection&) = delete;
  ~CSerialConnection();

  // The device a port name opens: a name starting with "/" as it stands, "COMn" (n from 1) as
  // /dev/ttyS{n-1}, any other name under /dev.
  static std::string DevicePath(const std::string& portName);

  // Opens and configures the device unless it is open already; true when it is open afterwards.
  // Out-of-range values are refused before the device is touched; a setting the device refuses
  // (one and a half stop bits have no termios form) closes it again.
  bool Open(const std::string& portName, std::uint32_t baudRate, std::uint8_t dataBits, int parity, int stopBits,
            int flowControl);
  boost::system::error_code Close();
  bool IsOpen() const { return m_port.is_open(); }

  // Subscribes both operations and begins the read loop; nothing when closed or started already.
  // From here on a write waits for a device that holds its output back (flow control).
  void Start(ReceiveCallback onReceive, ErrorCallback onError);
  // Cancels the outstanding read and drops both subscriptions; may be called from an error
  // notification. The cancelled read reaches no subscriber. Ends writes as AbortWrites does.
  void Stop();
  // A write that waits for the device fails now, and so does every later one that would have to
  // wait, until the next Start: a device that never takes more (XOFF, CTS low) cannot hold a stop
  // or close that waits for the writer. Takes no lock.
  void AbortWrites();
  bool IsStarted() const { return m_started.load(std::memory_order_acquire); }

  // Applies a baud rate to the open port at once; a failure is ignored.
  void SetBaudRate(std::uint32_t baudRate);
  // Writes header and payload (at most kMaxPacketWrite bytes); true when all were written. A write
  // fails once it has waited for the device for WriteBoundMs of its bytes and those queued before
  // them. One that ends with part of its bytes written (by that bound, a stop or an error) leaves
  // the peer's framing in the middle of a packet, which would take the next bytes for the rest of it:
  // every later write on this opening fails, and the peer reads no packet made of two.
  bool WritePacket(const CPacket& packet);
  // Writes the text's bytes with nothing added, as WritePacket.
  bool Write(const std::string& text);
  // A write ended part way; cleared when the device is opened again.
  bool IsWriteTorn() const { return m_writeTorn.load(std::memory_order_acquire); }
  // The longest a write of `bytes` waits at `baudRate` with characters of `halfBits` half bits
  // (start, data, parity and stop bits, twice): their time on the line plus kWriteMarginMs.
  static std::uint64_t WriteBoundMs(std::uint64_t bytes, std::uint32_t baudRate, std::uint32_t halfBits);
  // The modem status lines as ModemStatusBits; false when closed or when the device has no such
  // lines (a pseudo-terminal).
  bool GetModemStatus(std::uint32_t* status);

  // The bytes WritePacket writes for a packet.
  static std::size_t PacketWriteLength(const CPacket& packet);

 private:
  void BeginRead();  // read guard held
  void OnRead(std::uint64_t generation, const boost::system::error_code& error, std::size_t count);
  bool WriteBytes(const std::uint8_t* bytes, std::size_t count);

  std::shared_ptr<Strand> m_strand;
  boost::asio::serial_port m_port;
  // Held while a read completion is handled and by Stop and Close, so no read is begun on a device
  // being closed.
  plat::CriticalSection m_readGuard;
  std::int32_t m_receiveId = 0;
  std::uint32_t m_errorId = 0;
  std::uint8_t m_buffer[kReadSize] = {};
  std::atomic<bool> m_started{false};
  std::atomic<std::uint32_t> m_baudRate{0};
  std::atomic<std::uint32_t> m_halfBits{20};  // one character on the line, in half bits
  std::atomic<bool> m_writeTorn{false};
  plat::FdEvent m_writesAborted{true};  // set: writes do not wait for the device
  std::uint64_t m_generation = 0;  // read guard; counts the Stops, so a read begun before one is known
  CCallbackList<void(const std::uint8_t*, std::size_t)> m_receiveSubscribers;
  CErrorSubscribers m_errorSubscribers;
};

}  // namespace q7
