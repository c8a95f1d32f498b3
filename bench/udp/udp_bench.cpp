// The UDP receive path on loopback: a burst of datagrams sent at once, then received through a UDP
// connection (readiness, recvmmsg batches into pool buffers, one delivery at a time under the connection's
// lock), against a plain blocking recv() of the same burst on a socket of the same kind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "bench/bench_context.h"
#include "bench/ratio_report.h"
#include "server/transports/udp_connection.h"

namespace {

// Both receivers wait for exactly this many datagrams, so one dropped would leave them waiting.
// The payload is 512 * 1024 = 524,288 bytes. The heading printed in main spells out both numbers
// and has to change with them.
constexpr int kBurst = 512;       // datagrams per iteration; fits the receive buffer
constexpr std::size_t kSize = 1024;

using q7bench::CBenchContext;

int Sender() { return ::socket(AF_INET, SOCK_DGRAM, 0); }

void SendBurst(int fd, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<char> bytes(kSize, 'x');
  for (int i = 0; i < kBurst; ++i)
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void PlainRecv(benchmark::State& state) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  // One thread sends and then receives, so the whole burst sits in this buffer before the first
  // recv().
  int size = 8 * 1024 * 1024;
  ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local);
  // The bind left the port at 0, so the kernel picked one; it is read back here in network byte
  // order.
  socklen_t length = sizeof local;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&local), &length);
  const int sender = Sender();
  std::vector<char> buffer(2048);
  // The sends are timed here and in ConnectionRecv alike, so the ratio compares send plus receive.
  for (auto _ : state) {
    SendBurst(sender, ntohs(local.sin_port));
    for (int i = 0; i < kBurst; ++i) ::recv(receiver, buffer.data(), buffer.size(), 0);
  }
  ::close(sender);
  ::close(receiver);
}

void ConnectionRecv(benchmark::State& state) {
  CBenchContext context;
  auto strand = std::make_shared<q7::CUDPConnection::Strand>(context.GetIOService());
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  auto connection = q7::CreateUDPConnection(loopback, strand);
  // The cast is unchecked and relies on CreateUDPConnection returning this type for an IPv4
  // address; it is needed to reach GetSocket().
  auto* single = static_cast<q7::CUDPConnectionImpl<q7::udp::CSocket>*>(connection.get());
  if (!connection->Open(q7::udp::CLocalEndpoint(q7::udp::Endpoint(loopback, 0)), q7::udp::Endpoint())) {
    state.SkipWithError("cannot open the connection");
    return;
  }
  q7::udp::Endpoint local;
  single->GetSocket().GetLocalEndpoint(local);
  std::mutex mutex;
  std::condition_variable done;
  int received = 0;
  connection->SetCallbacks(
      1,
      [&](const std::uint8_t*, std::size_t, const q7::udp::Endpoint&) {
        std::lock_guard lock(mutex);
        if (++received == kBurst) done.notify_one();
        return true;
      },
      [](const q7::udp::ErrorCode&) {});
  const int sender = Sender();
  for (auto _ : state) {
    SendBurst(sender, local.port());
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a burst delivered before this point is not
    // missed. The count is reset under the same lock, before the next burst goes out.
    done.wait(lock, [&] { return received >= kBurst; });
    received = 0;
  }
  // The callback holds references to the mutex, condition and count, which are destroyed before
  // the connection, so it is cleared first.
  connection->ClearCallbacks();
  connection->Close();
  ::close(sender);
}

// Wall time counts work done off the benchmark's thread, and it adds the "/real_time" suffix that
// main looks up.
BENCHMARK(PlainRecv)->UseRealTime();
BENCHMARK(ConnectionRecv)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing = q7bench::PrintRatios(
      collector, "PlainRecv/real_time",
      "\nA burst of 512 datagrams of 1024 bytes on loopback, as ratios to a plain blocking recv() loop (%.0f ns):\n",
      {{"ConnectionRecv/real_time", "through a UDP connection, delivered one at a time", "reported"}});
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
