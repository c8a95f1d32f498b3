/*
 * Runs one serial device: line setup, an asynchronous read loop on the strand, blocking writes on
 * the caller's thread, and the modem lines. A read completion hands its bytes to the receive
 * subscribers and begins the next read; a read error goes to the error subscribers and ends the
 * loop. Writes use the descriptor directly and take no lock, so callers must make them one at a
 * time. The order is Open, Start, Stop, Close; Stop and Close set an event that ends a waiting
 * write, and Start resets it.
 */
#include "server/transports/serial_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>

#include "server/pipeline/packet.h"

namespace q7 {

std::uint32_t CErrorSubscribers::Add(Callback callback) {
  std::lock_guard lock(m_mutex);
  // The counter is shared by all lists and the first id is 1, which leaves 0 for "not subscribed".
  const std::uint32_t id = s_nextId.fetch_add(1, std::memory_order_relaxed) + 1;
  m_entries.emplace_back(id, std::make_shared<Callback>(std::move(callback)));
  return id;
}

void CErrorSubscribers::Remove(std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  for (auto& entry : m_entries)
    if (entry.first == id) entry.second.reset();  // a running Fire skips it from now on
  // While a Fire is running the emptied entry stays in place, since erasing it would shift the
  // entries that loop reaches by index; the outermost Fire erases it at its end.
  if (m_firing == 0) std::erase_if(m_entries, [](const auto& entry) { return entry.second == nullptr; });
}

void CErrorSubscribers::Fire(const boost::system::error_code& error) {
  std::lock_guard lock(m_mutex);
  ++m_firing;
  // By index: a subscriber may add to the list while it is notified.
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    // The copy matters when the callback removes itself: Remove resets the entry's pointer, and
    // without this one the function would be destroyed in mid-call.
    std::shared_ptr<Callback> callback = m_entries[i].second;  // stays alive while it runs
    if (callback && *callback) (*callback)(error);
  }
  if (--m_firing == 0) std::erase_if(m_entries, [](const auto& entry) { return entry.second == nullptr; });
}

CSerialConnection::CSerialConnection(std::shared_ptr<Strand> strand)
    : m_strand(std::move(strand)), m_port(m_strand->context()) {}

CSerialConnection::~CSerialConnection() {
  boost::system::error_code ignored;
  m_port.close(ignored);
}

std::string CSerialConnection::DevicePath(const std::string& portName) {
  if (!portName.empty() && portName.front() == '/') return portName;
  // "COM3" gives /dev/ttyS2. "COM0" and "COM3x" fail the number test below and fall through to
  // /dev/COM0 and /dev/COM3x.
  if (portName.size() > 3 && (portName.compare(0, 3, "COM") == 0 || portName.compare(0, 3, "com") == 0)) {
    unsigned number = 0;
    const char* first = portName.data() + 3;
    const char* last = portName.data() + portName.size();
    auto [end, ec] = std::from_chars(first, last, number);
    if (ec == std::errc() && end == last && number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
  }
  return "/dev/" + portName;
}

bool CSerialConnection::Open(const std::string& portName, std::uint32_t baudRate, std::uint8_t dataBits, int parity,
                             int stopBits, int flowControl) {
  using boost::asio::serial_port_base;
  // The settings passed are not applied to a port that is open already.
  if (m_port.is_open()) return true;
  // These ranges also keep the three table lookups below within bounds.
  if (dataBits < 5 || dataBits > 8 || parity < 0 || parity > 2 || stopBits < 0 || stopBits > 2 || flowControl < 0 ||
      flowControl > 2)
    return false;
  boost::system::error_code ec;
  m_port.open(DevicePath(portName), ec);
  if (ec) return false;
  // A program the server starts must not keep the port busy.
  ::fcntl(m_port.native_handle(), F_SETFD, FD_CLOEXEC);
  static constexpr serial_port_base::parity::type kParity[] = {
      serial_port_base::parity::none, serial_port_base::parity::odd, serial_port_base::parity::even};
  static constexpr serial_port_base::stop_bits::type kStopBits[] = {
      serial_port_base::stop_bits::one, serial_port_base::stop_bits::onepointfive, serial_port_base::stop_bits::two};
  static constexpr serial_port_base::flow_control::type kFlow[] = {serial_port_base::flow_control::none,
                                                                    serial_port_base::flow_control::software,
                                                                    serial_port_base::flow_control::hardware};
  // Each call yields its error code, so the chain stops at the first setting the device refuses.
  if (!m_port.set_option(serial_port_base::baud_rate(baudRate), ec) &&
      !m_port.set_option(serial_port_base::character_size(dataBits), ec) &&
      !m_port.set_option(serial_port_base::parity(kParity[parity]), ec) &&
      !m_port.set_option(serial_port_base::stop_bits(kStopBits[stopBits]), ec) &&
      !m_port.set_option(serial_port_base::flow_control(kFlow[flowControl]), ec)) {
    static constexpr std::uint32_t kStopHalfBits[] = {2, 3, 4};
    m_baudRate.store(baudRate, std::memory_order_relaxed);
    // Half bits keep one and a half stop bits a whole number. With 8 data bits, no parity and one
    // stop bit: 2 * (1 + 8 + 0) + 2 = 20, which is ten bits per character.
    m_halfBits.store(2 * (1 + dataBits + (parity != kParityNone ? 1 : 0)) + kStopHalfBits[stopBits],
                     std::memory_order_relaxed);
    m_writeTorn.store(false, std::memory_order_release);  // a new stream for the peer's framing
    return true;
  }
  Close();
  return false;
}

boost::system::error_code CSerialConnection::Close() {
  // Before the guard is taken: a receive subscriber that writes from inside OnRead holds the
  // guard, and would otherwise keep this waiting for as long as the device holds its output back.
  AbortWrites();
  plat::CriticalSectionLock guard(m_readGuard);
  boost::system::error_code ec;
  if (m_port.is_open()) m_port.close(ec);
  return ec;
}

void CSerialConnection::Start(ReceiveCallback onReceive, ErrorCallback onError) {
  plat::CriticalSectionLock guard(m_readGuard);
  if (!m_port.is_open() || m_started.load(std::memory_order_acquire)) return;
  m_started.store(true, std::memory_order_release);
  m_writesAborted.Reset();
  // Both subscriptions are in place before the first read begins, so its result finds them.
  m_receiveId = m_receiveSubscribers.Add(std::move(onReceive));
  m_errorId = m_errorSubscribers.Add(std::move(onError));
  BeginRead();
}

void CSerialConnection::AbortWrites() { m_writesAborted.Set(); }

void CSerialConnection::Stop() {
  AbortWrites();
  plat::CriticalSectionLock guard(m_readGuard);
  if (!m_started.load(std::memory_order_acquire)) return;
  boost::system::error_code ignored;
  m_port.cancel(ignored);
  m_receiveSubscribers.Remove(m_receiveId);
  m_errorSubscribers.Remove(m_errorId);
  m_errorId = 0;
  // The cancelled read may complete only after a new Start. Begun under generation 4, it then
  // meets 5 in OnRead and is dropped.
  ++m_generation;
  m_started.store(false, std::memory_order_release);
}

void CSerialConnection::BeginRead() {
  // The handler's shared pointer keeps this object, and with it the buffer being filled, alive
  // until the read completes.
  m_port.async_read_some(
      boost::asio::buffer(m_buffer, kReadSize),
      boost::asio::bind_executor(*m_strand, [self = shared_from_this(), generation = m_generation](
                                                const boost::system::error_code& error, std::size_t count) {
        self->OnRead(generation, error, count);
      }));
}

void CSerialConnection::OnRead(std::uint64_t generation, const boost::system::error_code& error, std::size_t count) {
  plat::CriticalSectionLock guard(m_readGuard);
  // A read cancelled by Stop belongs to no subscriber, also when Start has begun another since.
  // A read completing after Close (which aborts it) is no read error either.
  if (generation != m_generation || !m_started.load(std::memory_order_acquire) || !m_port.is_open()) return;
  if (!error) {
    // Subscribers get the read buffer itself, which the next read overwrites, so bytes needed
    // later must be copied.
    m_receiveSubscribers.Fire(static_cast<const std::uint8_t*>(m_buffer), count);
    if (m_started.load(std::memory_order_acquire) && m_port.is_open()) BeginRead();
    return;
  }
  // No read follows an error. The connection still counts as started, so reading resumes only
  // after a Stop and a Start.
  m_errorSubscribers.Fire(error);
}

void CSerialConnection::SetBaudRate(std::uint32_t baudRate) {
  boost::system::error_code ignored;
  if (!m_port.is_open()) return;
  m_port.set_option(boost::asio::serial_port_base::baud_rate(baudRate), ignored);
  // Stored only when the device took the rate, so that write bounds keep matching the line.
  if (!ignored) m_baudRate.store(baudRate, std::memory_order_relaxed);
}

std::uint64_t CSerialConnection::WriteBoundMs(std::uint64_t bytes, std::uint32_t baudRate, std::uint32_t halfBits) {
  if (baudRate == 0) baudRate = 1;
  // Rounded up: a bound never falls short of the line time.
  const std::uint64_t lineMs = (bytes * halfBits * 1000 + 2ull * baudRate - 1) / (2ull * baudRate);
  return lineMs + kWriteMarginMs;
}

std::size_t CSerialConnection::PacketWriteLength(const CPacket& packet) {
  return std::min<std::size_t>(packet.GetLength(), kMaxPacketWrite);
}

bool CSerialConnection::WritePacket(const CPacket& packet) {
  return WriteBytes(packet.Bytes(), PacketWriteLength(packet));
}

bool CSerialConnection::Write(const std::string& text) {
  return WriteBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// On the descriptor itself: the port's own synchronous write would read state that a read being
// begun on the strand changes at the same time.
bool CSerialConnection::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
  if (!m_port.is_open() || IsWriteTorn()) return false;
  const int fd = m_port.native_handle();
  // Bytes still in the driver go out before these: the bound covers them too (a pseudo-terminal
  // reports none).
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  // Set once for the whole write; partial progress does not extend it.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(WriteBoundMs(static_cast<std::uint64_t>(queued) + count,
                                             m_baudRate.load(std::memory_order_relaxed),
                                             m_halfBits.load(std::memory_order_relaxed)));
  std::size_t written = 0;
  // A write that fails before its first byte leaves the stream whole, so later writes may still be
  // tried.
  const auto fail = [&] {
    if (written != 0) m_writeTorn.store(true, std::memory_order_release);
    return false;
  };
  while (written < count) {
    const ssize_t n = ::write(fd, bytes + written, count - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The port is non-blocking for the read loop: wait until the driver takes more, a stop or close
      // gives up on the device, or the bound passes.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // The abort is looked at only when the driver is full, so bytes it takes at once still go
      // out after a Stop. Rounding the time left up keeps a last fraction of a millisecond from
      // counting as expired.
      if (left <= 0 || m_writesAborted.IsSet()) return fail();
      pollfd p[2] = {{fd, POLLOUT, 0}, {m_writesAborted.Fd(), POLLIN, 0}};
      const int wait = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
      // After a timeout or a signal the revents are zero, and the loop tries the write again
      // before it tests the deadline.
      if (::poll(p, 2, wait) < 0 && errno != EINTR) return fail();
      if ((p[0].revents & (POLLERR | POLLNVAL)) != 0 || (p[1].revents & POLLIN) != 0) return fail();
    } else {
      return fail();
    }
  }
  return true;
}

bool CSerialConnection::GetModemStatus(std::uint32_t* status) {
  if (!m_port.is_open()) return false;
  int lines = 0;
  // On failure the caller's status word is left untouched.
  if (::ioctl(m_port.native_handle(), TIOCMGET, &lines) != 0) return false;
  std::uint32_t word = 0;
  if ((lines & TIOCM_CTS) != 0) word |= kModemClearToSend;
  if ((lines & TIOCM_DSR) != 0) word |= kModemDataSetReady;
  if ((lines & TIOCM_RNG) != 0) word |= kModemRing;
  if ((lines & TIOCM_CAR) != 0) word |= kModemCarrierDetect;
  *status = word;
  return true;
}

}  // namespace q7
