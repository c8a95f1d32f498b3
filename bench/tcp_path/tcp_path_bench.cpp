// The TCP receive path under a paced loopback sender. For 200- and 1024-byte packets the sender raises
// its rate in 10 % steps until a step is not held (the sender could not keep the pace, or not every
// packet arrived in time); the held rate of a started "Network.TCP" input, which counts packets, is
// printed as a ratio to that of a plain Asio client doing the same 128-byte reads and counting bytes.
// At 10,000 packets/s it also prints heap allocations per packet and the p99 time from the completion
// of the read that finished a packet to the counting handler.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "bench/bench_context.h"
#include "server/transports/device.h"
#include "server/transports/network_tcp_transport.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace q7;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using q7bench::CBenchContext;

// The sending side: one accepted loopback connection, packets of one size numbered in bytes 5-6.
class CSender {
 public:
  explicit CSender(std::size_t packetSize) : m_size(packetSize) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 1);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    const std::size_t payload = packetSize - kPacketHeaderSize;
    m_batch.resize(kBatch * packetSize);
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::uint8_t* p = m_batch.data() + i * packetSize;
      const std::uint8_t header[7] = {0x71, 0x37, 1, std::uint8_t(payload >> 8), std::uint8_t(payload), 0, 0};
      std::memcpy(p, header, 7);
      std::memset(p + 7, 0x42, payload);
    }
  }
  ~CSender() {
    if (m_conn >= 0) ::close(m_conn);
    ::close(m_listen);
  }
  std::uint16_t port() const { return m_port; }
  void Accept() {
    m_conn = ::accept(m_listen, nullptr, nullptr);
    int one = 1;
    ::setsockopt(m_conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::uint64_t sent() const { return m_sent; }

  // Sends at `rate` packets/s for `window`; false when the pace could not be kept.
  bool Pace(double rate, std::chrono::milliseconds window) {
    const auto start = Clock::now();
    const auto end = start + window;
    const std::uint64_t first = m_sent;
    for (;;) {
      const auto now = Clock::now();
      if (now >= end) break;
      const double elapsed = std::chrono::duration<double>(now - start).count();
      const auto due = std::uint64_t(elapsed * rate) + 1;
      std::uint64_t todo = std::min<std::uint64_t>(due - std::min(due, m_sent - first), kBatch);
      if (todo == 0) {
        std::this_thread::yield();
        continue;
      }
      for (std::uint64_t i = 0; i < todo; ++i) {
        std::uint8_t* p = m_batch.data() + i * m_size;
        const auto seq = std::uint16_t(m_sent + i);
        p[5] = std::uint8_t(seq >> 8);
        p[6] = std::uint8_t(seq);
      }
      if (!SendAll(m_batch.data(), todo * m_size)) return false;
      m_sent += todo;
    }
    const double achieved = double(m_sent - first) / std::chrono::duration<double>(Clock::now() - start).count();
    return achieved >= rate * 0.95;
  }

 private:
  static constexpr std::size_t kBatch = 64;
  bool SendAll(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t k = ::send(m_conn, p, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      p += k;
      n -= std::size_t(k);
    }
    return true;
  }
  std::size_t m_size;
  int m_listen = -1;
  int m_conn = -1;
  std::uint16_t m_port = 0;
  std::vector<std::uint8_t> m_batch;
  std::uint64_t m_sent = 0;
};

// What a receiver under test offers: the packets it has counted so far.
struct IReceiver {
  virtual ~IReceiver() = default;
  virtual std::uint64_t Packets() = 0;
};

// A plain Asio client: 128-byte reads, bytes counted, on a pool of `threads` threads.
class CPlainReader final : public IReceiver {
 public:
  CPlainReader(std::uint16_t port, unsigned threads, std::size_t packetSize)
      : m_socket(m_io), m_work(asio::make_work_guard(m_io)), m_size(packetSize) {
    m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    Read();
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_io.run(); });
  }
  ~CPlainReader() override {
    // The threads end first: the socket is not closed under a read being started.
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads) t.join();
    boost::system::error_code ignored;
    m_socket.close(ignored);
  }
  std::uint64_t Packets() override { return m_bytes.load() / m_size; }

 private:
  void Read() {
    m_socket.async_read_some(asio::buffer(m_buffer), [this](const boost::system::error_code& error, std::size_t n) {
      if (error) return;
      m_bytes.fetch_add(n, std::memory_order_relaxed);
      Read();
    });
  }
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
  std::uint8_t m_buffer[128];
  std::atomic<std::uint64_t> m_bytes{0};
  std::size_t m_size;
};

// The counting handler at the end of a started TCP input; it notes the time from the completion of
// the read that carried each packet's last byte.
class CCountingHandler final : public IPacketHandler {
 public:
  void SetStatus(CDeviceStatus*) override {}
  bool HandlePacket(CPacket* packet) override {
    const std::int64_t done = m_readDone[packet->GetSequence()].load(std::memory_order_acquire);
    if (measure.load(std::memory_order_relaxed) && done != 0 && latencyCount < latencies.size())
      latencies[latencyCount++] = NowNs() - done;
    ReleasePacket(packet);
    count.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // From the transport's receive observer: each read's bytes, in stream order.
  void OnRead(std::size_t bytes) {
    const std::int64_t now = NowNs();
    const std::uint64_t end = m_offset + bytes;
    for (std::uint64_t p = m_offset / m_size; (p + 1) * m_size <= end; ++p)
      if ((p + 1) * m_size > m_offset) m_readDone[p & 0xFFFF].store(now, std::memory_order_release);
    m_offset = end;
  }
  explicit CCountingHandler(std::size_t size) : m_size(size), m_readDone(65536) { latencies.resize(200000); }

  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> measure{false};
  std::vector<std::int64_t> latencies;
  std::size_t latencyCount = 0;  // written by the framing strand only

 private:
  std::size_t m_size;
  std::uint64_t m_offset = 0;
  std::vector<std::atomic<std::int64_t>> m_readDone;
};

class CTcpInput final : public IReceiver {
 public:
  CTcpInput(std::uint16_t port, std::size_t packetSize) : handler(packetSize) {
    device.SetPacketHandler(&handler);
    auto t = std::make_unique<CNetworkTCPTransport>();
    t->SetAddress(std::string("127.0.0.1"), port);
    t->ConnectRxObserver([this](const std::uint8_t*, std::size_t n) { handler.OnRead(n); });
    device.SetTransport(std::move(t));
    device.Start();
  }
  ~CTcpInput() override { device.Stop(); }
  std::uint64_t Packets() override { return handler.count.load(); }
  CCountingHandler handler;
  CDevice device;
};

bool WaitFor(IReceiver& r, std::uint64_t packets, std::chrono::milliseconds grace) {
  const auto end = Clock::now() + grace;
  while (r.Packets() < packets) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The highest rate (packets/s) of 10 % steps from 10,000 that the receiver holds.
template <class Make>
double HeldRate(std::size_t size, Make make) {
  CSender sender(size);
  std::unique_ptr<IReceiver> receiver;
  std::thread connect([&] { receiver = make(sender.port()); });
  sender.Accept();
  connect.join();
  double held = 0;
  for (double rate = 10000; rate < 5e6; rate *= 1.1) {
    const bool paced = sender.Pace(rate, std::chrono::milliseconds(200));
    const bool arrived = WaitFor(*receiver, sender.sent(), std::chrono::milliseconds(300));
    if (!paced || !arrived) {
      std::printf("    (%.0f packets/s not held: %s)\n", rate, !arrived ? "packets missing" : "pace not kept");
      break;
    }
    held = rate;
  }
  return held;
}

void Steady(std::size_t size) {
  CSender sender(size);
  std::unique_ptr<CTcpInput> input;
  std::thread connect([&] { input = std::make_unique<CTcpInput>(sender.port(), size); });
  sender.Accept();
  connect.join();
  sender.Pace(10000, std::chrono::milliseconds(300));  // warm-up: pools and handler memory settle
  WaitFor(*input, sender.sent(), std::chrono::milliseconds(500));
  const std::uint64_t before = input->Packets();
  input->handler.measure = true;
  g_allocations = 0;
  g_counting = true;
  sender.Pace(10000, std::chrono::milliseconds(1000));
  const bool all = WaitFor(*input, sender.sent(), std::chrono::milliseconds(500));
  g_counting = false;
  input->handler.measure = false;
  const std::uint64_t packets = input->Packets() - before;
  auto& l = input->handler.latencies;
  const std::size_t n = input->handler.latencyCount;
  std::sort(l.begin(), l.begin() + std::ptrdiff_t(n));
  const double p99 = n ? double(l[n * 99 / 100]) / 1000.0 : 0;
  const double p50 = n ? double(l[n / 2]) / 1000.0 : 0;
  std::printf("  %4zu-byte packets at 10,000/s: %.3f heap allocations per packet (%llu in %llu packets%s), "
              "read completion to handler p50 %.1f us, p99 %.1f us (goal < 1000 us)\n",
              size, packets ? double(g_allocations.load()) / double(packets) : 0.0,
              static_cast<unsigned long long>(g_allocations.load()), static_cast<unsigned long long>(packets),
              all ? "" : ", not all arrived", p50, p99);
}

}  // namespace

int main() {
  const unsigned automatic = CIOService::PoolSize(0, CIOService::ProcessorCount());
  for (const unsigned threads : {automatic, 4u}) {
    std::printf("Pool of %u threads:\n", threads);
    for (const std::size_t size : {std::size_t{200}, std::size_t{1024}}) {
      double plain, item;
      {
        plain = HeldRate(size, [&](std::uint16_t port) { return std::make_unique<CPlainReader>(port, threads, size); });
      }
      {
        CBenchContext context(static_cast<std::uint8_t>(std::min(threads, 255u)));
        item = HeldRate(size, [&](std::uint16_t port) { return std::make_unique<CTcpInput>(port, size); });
      }
      std::printf("  %4zu-byte packets: held rate of the TCP input / held rate of a plain reader = %.2f "
                  "(%.0f / %.0f packets/s; goal >= 0.5)\n",
                  size, plain > 0 ? item / plain : 0.0, item, plain);
    }
  }
  std::printf("Steady state, pool of %u threads:\n", automatic);
  {
    CBenchContext context(0);
    Steady(200);
    Steady(1024);
  }
  return 0;
}
