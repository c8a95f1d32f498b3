// A packet through the unicast transmit action to a receiver on 127.0.0.1, against a bare sendto() of the
// same 1024 bytes on a socket opened alike (bound to the any-address on the destination's port, asking for
// the same buffers). A receiver thread drains the destination meanwhile; its drops (SO_RXQ_OVFL) and the
// kernel's UDP buffer errors are printed beside the figures.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_context.h"
#include "bench/ratio_report.h"
#include "server/pipeline/host.h"
#include "server/pipeline/packet.h"
#include "server/pipeline/tx_unicast.h"
#include "server/transports/transmit_transports.h"
#include "server/transports/udp_socket.h"

namespace {

// Sends equal datagrams over loopback in two ways, by a direct system call and through the
// pipeline's transmit action, and compares the wall time per packet. Each benchmark call makes its
// own receiver, whose thread empties the socket while the sender runs, then waits for the counts
// to settle and stores them by name. The stored counts and the kernel's counters, read before and
// after all runs, tell whether a good time was bought with lost packets. They are printed only;
// the exit code depends on the ratio alone.
constexpr std::size_t kPacketBytes = 1024;

// The destination: bound to 127.0.0.1 on a port of the system's choosing, drained by its own thread.
class CReceiver {
 public:
  // The thread starts last, because it uses the socket from its first step. The port must be known
  // by then as well, since the sender reads it as soon as the constructor returns.
  CReceiver() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    const int size = q7::udp::kReceiveBufferBytes;
    // The FORCE option may exceed the system's limit but needs a privilege. Without it the plain
    // option still works, capped at that limit.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // The bind left sin_port at zero, so the kernel picked a free port; this reads back which one.
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_port = ntohs(local.sin_port);
    m_thread = std::thread([this] { Drain(); });
  }
  // The order matters: the flag ends the loop, join waits for it, and only then is the descriptor
  // closed. Closing earlier would leave the thread polling a descriptor that is gone or reused.
  ~CReceiver() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  std::uint16_t Port() const { return m_port; }
  std::uint64_t Received() const { return m_received.load(); }
  std::uint64_t Dropped() const { return m_dropped.load(); }

 private:
  void Drain() {
    constexpr int kBatch = 64;
    // Each buffer is twice the packet size, so no datagram is cut short.
    std::vector<std::vector<char>> buffers(kBatch, std::vector<char>(2048));
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t))];
    while (!m_stop) {
      pollfd ready{m_fd, POLLIN, 0};
      // The 50 ms limit lets an idle thread notice m_stop, so destruction waits about that long at
      // most. Timeouts and errors both go back to the flag check.
      if (::poll(&ready, 1, 50) <= 0) continue;
      // The headers are rebuilt for each batch because recvmmsg overwrites fields in them,
      // msg_controllen among them. A reused header could offer too little room for the drop
      // counter.
      std::memset(messages, 0, sizeof messages);
      for (int i = 0; i < kBatch; ++i) {
        vectors[i] = iovec{buffers[static_cast<std::size_t>(i)].data(), 2048};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
      }
      // MSG_DONTWAIT takes what is queued, from 1 to 64 datagrams, instead of waiting for a full
      // batch.
      const int got = ::recvmmsg(m_fd, messages, kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) continue;
      m_received += static_cast<std::uint64_t>(got);
      // The kernel's figure is a running total for this socket, so the last datagram of the batch
      // has the newest one. For the same reason it is assigned below and not added.
      for (cmsghdr* c = CMSG_FIRSTHDR(&messages[got - 1].msg_hdr); c != nullptr;
           c = CMSG_NXTHDR(&messages[got - 1].msg_hdr, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t dropped = 0;
          std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
          m_dropped = dropped;
        }
    }
  }

  int m_fd = -1;
  std::uint16_t m_port = 0;
  // Atomic because the drain thread and the benchmark thread share them without a lock: one side
  // writes while the other reads.
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_received{0};
  std::atomic<std::uint64_t> m_dropped{0};
  std::thread m_thread;
};

// The kernel's UDP counters of /proc/net/snmp by name.
std::map<std::string, long long> UdpCounters() {
  std::ifstream snmp("/proc/net/snmp");
  std::vector<std::string> names;
  std::map<std::string, long long> counters;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    // The file has two lines with this prefix, first the names and then the values in the same
    // order, so names[i] belongs to the i-th number. "UdpLite:" does not match the prefix. If the
    // file cannot be read, the map stays empty and main prints no kernel figures.
    if (names.empty()) {
      for (std::string name; fields >> name;) names.push_back(name);
    } else {
      long long value = 0;
      for (std::size_t i = 0; i < names.size() && fields >> value; ++i) counters[names[i]] = value;
    }
  }
  return counters;
}

// The output and item of the action: always active.
class CHost final : public q7::IItem, public q7::IOutputStream {
 public:
  q7::IItemInput* GetInput() override { return nullptr; }
  q7::IClient* GetClient() override { return nullptr; }
  void ReportSilence(std::uint32_t) override {}
  bool IsActive() const override { return true; }
  void SetMulticastAction(q7::CPacketTxMC*) override {}
  void ClearMulticastAction(q7::CPacketTxMC*) override {}
  int AddRenewalCallback(std::function<void()>) override { return 1; }
  void RemoveRenewalCallback(int) override {}
  void NotifyDataArrived() override {}
  // One object plays both roles, so the output stream names itself as its item. The remaining
  // methods are stubs that satisfy the interfaces and add no work to the timed path.
  q7::IItem* GetItem() override { return this; }
};

struct CRun {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t dropped = 0;
};
// The library may call a benchmark several times while it looks for an iteration count. Each call
// overwrites its entry, so the last one is printed.
std::map<std::string, CRun> g_runs;

// After the receiver has taken what was sent (or a second has passed).
void Note(const char* name, std::uint64_t sent, const CReceiver& receiver) {
  // Received plus dropped accounts for each packet: 1000 sent is settled at 990 received and 10
  // dropped. The drop count arrives only with a received datagram, so losses after the last one
  // stay unseen and the wait then runs its full 1000 turns.
  for (int i = 0; i < 1000 && receiver.Received() + receiver.Dropped() < sent; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_runs[name] = CRun{sent, receiver.Received(), receiver.Dropped()};
}

void BareSend(benchmark::State& state) {
  CReceiver receiver;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // This socket never reads, but it asks for a receive buffer too, so that both senders use
  // sockets set up alike.
  const int receiveSize = q7::udp::kReceiveBufferBytes;
  const int sendSize = q7::udp::kSendBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveSize, sizeof receiveSize) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendSize, sizeof sendSize) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(receiver.Port());
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<char> bytes(kPacketBytes, 'x');
  std::uint64_t sent = 0;
  // Only complete sends are counted, so a failed call does not make the wait in Note longer.
  for (auto _ : state)
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(bytes.size()))
      ++sent;
  ::close(fd);
  Note("BareSend", sent, receiver);
}

void TxUnicast(benchmark::State& state) {
  CReceiver receiver;
  q7bench::CBenchContext context;
  q7::RegisterTransmitTransports();
  CHost host;
  // Released by hand on both ways out. The host lives on the stack and is declared earlier, so it
  // outlives the action that points to it.
  auto* action = new q7::CPacketTxRawUC(nullptr);
  action->SetOutputStream(&host);
  action->SetAddress("127.0.0.1");
  action->SetPort(receiver.Port());
  action->Start();
  // Without an open transport the loop would time calls that send nothing. Leaving here also skips
  // Note, so this run adds no line to the printed counts.
  if (action->GetState() != q7::kActionOk) {
    state.SkipWithError("the unicast transmit did not open");
    action->Release();
    return;
  }
  std::unique_ptr<q7::CPacket, q7::PacketDeleter> packet(q7::AllocPacket());
  packet->SetType(q7::kPacketData);
  // The header counts towards the size: header plus payload make 1024 bytes, the same as the
  // baseline sends.
  packet->SetPayloadLength(static_cast<std::uint16_t>(kPacketBytes - q7::kPacketHeaderSize));
  for (auto _ : state) action->OnData(q7::AsData(*packet));
  // The count comes from the action's own statistics and is read before Stop and Release, while
  // the object still exists.
  const std::uint64_t sent = action->GetStatistics().GetPackets();
  if (action->GetStatistics().GetError(1) != 0) state.SkipWithError("a send failed");
  action->Stop();
  action->Release();
  Note("TxUnicast", sent, receiver);
}

// UseRealTime bases the measurement on wall time and adds "/real_time" to the names, which the
// lookup in main has to include.
BENCHMARK(BareSend)->UseRealTime();
BENCHMARK(TxUnicast)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // These counters cover the whole system, so UDP errors of other programs during the run show up
  // in the difference too.
  const auto before = UdpCounters();
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const auto after = UdpCounters();
  const int missing = q7bench::PrintRatios(
      collector, "BareSend/real_time",
      "\nA 1024-byte packet to 127.0.0.1, as a ratio to a bare sendto() on a socket opened alike (%.0f ns):\n",
      {{"TxUnicast/real_time", "through the unicast transmit action", "<= 1.1x"}});
  for (const auto& [name, run] : g_runs)
    std::printf("  %-10s sent %llu, received %llu, the receiver's drops %llu\n", name.c_str(),
                static_cast<unsigned long long>(run.sent), static_cast<unsigned long long>(run.received),
                static_cast<unsigned long long>(run.dropped));
  for (const char* counter : {"RcvbufErrors", "SndbufErrors", "InErrors"}) {
    auto a = after.find(counter);
    auto b = before.find(counter);
    // A counter this kernel does not list, on either reading, is left out instead of shown as
    // zero.
    if (a != after.end() && b != before.end()) std::printf("  kernel UDP %-12s +%lld\n", counter, a->second - b->second);
  }
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
