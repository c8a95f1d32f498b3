// CPU time per datagram of a paced stream (10,000 datagrams of 1024 bytes a second, one a readiness) received
// through a UDP connection (its socket's reading thread, a pool of the default size beside it), against a
// plain blocking recv() thread on the same stream, measured in the same run: what a datagram's readiness
// costs the socket layer beyond the read itself. The sender's own CPU time is left out; voluntary context switches per datagram (the sender's one
// sleep a datagram included) are printed beside it.
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_context.h"
#include "server/transports/udp_connection.h"

namespace {

constexpr int kRate = 10000;
constexpr std::size_t kSize = 1024;

struct Figure {
  double cpuUs = 0;        // process CPU per datagram, the sender's left out
  double switches = 0;     // voluntary context switches per datagram
  long received = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sends `count` datagrams to the port at kRate, each at its own time; returns the sender's CPU seconds.
double SendPaced(std::uint16_t port, int count) {
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<char> bytes(kSize, 'x');
  const double start = ThreadCpu();
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (int i = 0; i < count; ++i) {
    next.tv_nsec += 1000000000L / kRate;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  const double used = ThreadCpu() - start;
  ::close(fd);
  return used;
}

// Runs the stream while `received` counts what arrived; the figure over the whole process but the sender.
template <class Receive>
Figure Measure(std::uint16_t port, int count, std::atomic<long>& received, Receive&& waitDone) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  double senderCpu = 0;
  std::thread sender([&] { senderCpu = SendPaced(port, count); });
  sender.join();
  waitDone();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  Figure f;
  f.received = received.load();
  const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                     Seconds(before.ru_stime) - senderCpu;
  f.cpuUs = f.received > 0 ? cpu * 1e6 / static_cast<double>(f.received) : 0;
  f.switches = f.received > 0 ? static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / static_cast<double>(f.received) : 0;
  return f;
}

void WaitFor(std::atomic<long>& received, long count) {
  // The last datagrams are in flight for a moment at most; a lost one ends the wait after a second.
  for (int i = 0; i < 1000 && received.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Figure PlainRecv(int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  timeval wait{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::atomic<long> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buffer(2048);
    while (!stop)
      if (::recv(fd, buffer.data(), buffer.size(), 0) > 0) ++received;
  });
  const Figure f = Measure(ntohs(local.sin_port), count, received, [&] { WaitFor(received, count); });
  stop = true;
  reader.join();
  ::close(fd);
  return f;
}

Figure ConnectionRecv(int count) {
  q7bench::CBenchContext context(0);
  auto strand = std::make_shared<q7::CUDPConnection::Strand>(context.GetIOService());
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  auto connection = q7::CreateUDPConnection(loopback, strand);
  auto* single = static_cast<q7::CUDPConnectionImpl<q7::udp::CSocket>*>(connection.get());
  Figure f;
  if (connection->Open(q7::udp::CLocalEndpoint(q7::udp::Endpoint(loopback, 0)), q7::udp::Endpoint())) {
    q7::udp::Endpoint local;
    single->GetSocket().GetLocalEndpoint(local);
    std::atomic<long> received{0};
    connection->SetCallbacks(
        1,
        [&](const std::uint8_t*, std::size_t, const q7::udp::Endpoint&) {
          ++received;
          return true;
        },
        [](const q7::udp::ErrorCode&) {});
    f = Measure(local.port(), count, received, [&] { WaitFor(received, count); });
    connection->ClearCallbacks();
    connection->Close();
  }
  return f;
}

void Print(const char* label, const Figure& f, const Figure& base) {
  std::printf("  %-58s %6.2f us/datagram  %5.2fx   %4.2f switches/datagram  (%ld received)\n", label, f.cpuUs,
              base.cpuUs > 0 ? f.cpuUs / base.cpuUs : 0.0, f.switches, f.received);
}

}  // namespace

int main() {
  const char* secondsText = std::getenv("UDP_HOLD_SECONDS");
  const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 2;
  const int count = kRate * seconds;
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("A paced stream of %d datagrams a second for %d s on loopback, load %.1f; CPU per datagram as ratios "
              "to a plain blocking recv() thread, the sender's own time left out:\n",
              kRate, seconds, load[0]);
  // Alternated, so a change of the machine's load falls on both alike.
  for (int round = 1; round <= 2; ++round) {
    const Figure plain = PlainRecv(count);
    const Figure connection = ConnectionRecv(count);
    std::printf(" round %d:\n", round);
    Print("plain recv() thread (baseline)", plain, plain);
    Print("UDP connection (its reading thread)", connection, plain);
  }
  return 0;
}
