// The line-rate benchmark's counting receiver: joins a multicast group (IPv4 or IPv6) on a named interface,
// or listens on a port of loopback for a unicast address, and counts the sender's data packets of one run.
// Silence, stream information and packets of other runs are not counted.
//
//   q7_line_rate_receiver GROUP PORT INTERFACE RUN EXPECTED IDLE_MS MAX_SECONDS [seg]
//
// "seg": the packets of the reference sender (blastseg.c): no run number, the counter at the start of the
// values and the send time after it; the run's packets are those sent after the receiver got ready, or
// after its last SIGUSR1 (a burst before the run is not counted). Every data packet is checked whole: its
// length (1024), its check value, its order and its sender (the source of the first one counted).
//
// Prints "ready rcvbuf=N" once it listens, and at the end one line of figures: datagrams, unique counters,
// lost (of EXPECTED), duplicated and reordered ones, the kernel's drops at this socket, one-way latency
// p50/p99/max in microseconds, the receive buffer granted and stale_ms: how long into the run (by send
// time) packets still arrived later than 20 ms, 0 when none did; buffers=N segmented=N: the buffers read
// and those of them the sender's kernel built as one segmented send (UDP_SEGMENT), which this socket takes
// whole (UDP_GRO) and splits at their segment length, as datagrams in order; corrupt=N: data packets of a
// wrong length or check value; senders=N wrong_sender=N sender=ADDRESS. It ends IDLE_MS after the last
// data packet, or after MAX_SECONDS, or on SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/line_rate/line_rate.h"
#include "common/stream/src/byte_order.h"
#include "server/pipeline/packet.h"

namespace {

using namespace q7bench::line_rate;

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
// SIGUSR1: the run starts now, the time taken in the handler (a busy receiver may see it later).
std::atomic<std::uint64_t> g_mark{0};
void OnMark(int) { g_mark.store(NowNs()); }

std::uint64_t LoadBe64(const std::uint8_t* p) {
  return (std::uint64_t{vrn::stream::LoadBe32(p)} << 32) | vrn::stream::LoadBe32(p + 4);
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && !(argc == 9 && std::strcmp(argv[8], "seg") == 0)) {
    std::fprintf(stderr, "usage: %s GROUP PORT INTERFACE RUN EXPECTED IDLE_MS MAX_SECONDS [seg]\n", argv[0]);
    return 2;
  }
  const char* group = argv[1];
  const int port = std::atoi(argv[2]);
  const unsigned interface = if_nametoindex(argv[3]);
  const std::uint64_t run = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t expected = std::strtoull(argv[5], nullptr, 10);
  const int idleMs = std::atoi(argv[6]);
  const double maxSeconds = std::atof(argv[7]);
  const bool seg = argc == 9;
  const std::size_t counterAt = seg ? kRunOffset : kCounterOffset;
  const std::size_t sentAtOffset = seg ? kCounterOffset : kSendTimeOffset;
  if (port <= 0 || port > 65535 || interface == 0 || idleMs <= 0 || maxSeconds <= 0 || expected > (1u << 26)) {
    std::fprintf(stderr, "bad arguments (interface \"%s\")\n", argv[3]);
    return 2;
  }

  struct sigaction action{};
  action.sa_handler = OnSignal;  // no SA_RESTART: poll returns
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  struct sigaction mark{};
  mark.sa_handler = OnMark;
  sigaction(SIGUSR1, &mark, nullptr);

  in_addr v4{};
  in6_addr v6{};
  const bool ipv4 = inet_pton(AF_INET, group, &v4) == 1;
  if (!ipv4 && inet_pton(AF_INET6, group, &v6) != 1) {
    std::fprintf(stderr, "bad group \"%s\"\n", group);
    return 2;
  }
  const int fd = socket(ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return Fail("socket");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one) != 0) return Fail("SO_RXQ_OVFL");
  if (setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one) != 0) return Fail("UDP_GRO");
  const int asked = 16 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t grantedSize = sizeof granted;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedSize);

  if (ipv4) {
    const bool multicast = IN_MULTICAST(ntohl(v4.s_addr));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr = multicast ? v4 : in_addr{htonl(INADDR_LOOPBACK)};
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fail("bind");
    if (multicast) {
      ip_mreqn request{};
      request.imr_multiaddr = v4;
      request.imr_ifindex = static_cast<int>(interface);
      if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return Fail("IP_ADD_MEMBERSHIP");
    }
  } else {
    const int v6only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    const bool multicast = IN6_IS_ADDR_MULTICAST(&v6);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(static_cast<std::uint16_t>(port));
    local.sin6_addr = multicast ? v6 : in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fail("bind");
    if (multicast) {
      ipv6_mreq request{};
      request.ipv6mr_multiaddr = v6;
      request.ipv6mr_interface = interface;
      if (setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        return Fail("IPV6_ADD_MEMBERSHIP");
    }
  }
  std::uint64_t notBefore = NowNs();
  std::printf("ready rcvbuf=%d\n", granted);
  std::fflush(stdout);

  constexpr int kBatch = 64;
  constexpr std::size_t kBytes = 65536;  // a segmented buffer whole
  std::vector<std::uint8_t> buffers(kBatch * kBytes);
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(int))];

  std::vector<std::uint8_t> seen(expected, 0);
  std::vector<std::uint32_t> latencyNs;
  latencyNs.reserve(expected);
  std::uint64_t datagrams = 0, unique = 0, duplicated = 0, reordered = 0, foreign = 0, beyond = 0, drops = 0;
  std::uint64_t buffersRead = 0, segmented = 0, corrupt = 0, wrongSender = 0;
  sockaddr_storage senders[kBatch];
  sockaddr_storage firstSender{};
  socklen_t firstSenderLength = 0;
  std::uint64_t senderCount = 0;
  std::uint64_t highest = 0;
  bool any = false;
  // Send times of the run's first packet and of its last one that arrived stale.
  constexpr std::uint64_t kStaleNs = 20000000;
  std::uint64_t firstSent = UINT64_MAX, lastStaleSent = 0;
  const std::uint64_t deadline = NowNs() + static_cast<std::uint64_t>(maxSeconds * 1e9);
  std::uint64_t lastData = 0;

  while (!g_stop) {
    const std::uint64_t now = NowNs();
    if (now >= deadline) break;
    if (any && now - lastData >= static_cast<std::uint64_t>(idleMs) * 1000000u) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, 20);
    if (ready < 0 && errno != EINTR) return Fail("poll");
    if (ready <= 0) continue;
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{buffers.data() + static_cast<std::size_t>(i) * kBytes, kBytes};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = control[i];
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int n = recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Fail("recvmmsg");
    }
    const std::uint64_t arrived = NowNs();
    for (int i = 0; i < n; ++i) {
      msghdr& header = messages[i].msg_hdr;
      std::size_t segment = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t value;
          std::memcpy(&value, CMSG_DATA(c), sizeof value);
          drops = value;
        } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int value;
          std::memcpy(&value, CMSG_DATA(c), sizeof value);
          segment = value > 0 ? static_cast<std::size_t>(value) : 0;
        }
      ++buffersRead;
      const std::size_t length = messages[i].msg_len;
      if (segment == 0 || segment >= length) segment = length;
      else ++segmented;
      for (std::size_t offset = 0; offset < length; offset += segment) {
        // The run starts at the mark: what was counted before it (a burst) is dropped, and from now on
        // only what was sent after it counts. Looked at per datagram, so none of the run's is dropped.
        if (const std::uint64_t mark = g_mark.exchange(0); mark != 0) {
          notBefore = mark;
          std::fill(seen.begin(), seen.end(), 0);
          latencyNs.clear();
          datagrams = unique = duplicated = reordered = foreign = beyond = corrupt = wrongSender = 0;
          buffersRead = segmented = 0;
          senderCount = 0;
          highest = 0;
          any = false;
          firstSent = UINT64_MAX;
          lastStaleSent = 0;
        }
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(vectors[i].iov_base) + offset;
        const std::size_t size = std::min(segment, length - offset);
        if (size < kSendTimeOffset + 8 || !q7::CPacket::IsValid(bytes) ||
            (bytes[2] & q7::kPacketTypeMask) != q7::kPacketData)
          continue;  // stream information, silence, anything else
        ++datagrams;
        const std::uint64_t counter = LoadBe64(bytes + counterAt);
        const std::uint64_t sentAt = LoadBe64(bytes + sentAtOffset);
        if (seg ? sentAt < notBefore : LoadBe64(bytes + kRunOffset) != run) {
          ++foreign;
          continue;
        }
        lastData = arrived;
        if (seg) {
          const auto& packet = reinterpret_cast<const q7::CDataPacket&>(*bytes);
          if (size != q7::kPacketSize || packet.GetLength() != q7::kPacketSize || !packet.IsCrcValid()) {
            ++corrupt;
            continue;
          }
          const socklen_t fromLength = header.msg_namelen;
          if (senderCount == 0) {
            std::memcpy(&firstSender, &senders[i], fromLength);
            firstSenderLength = fromLength;
            senderCount = 1;
          } else if (fromLength != firstSenderLength || std::memcmp(&firstSender, &senders[i], fromLength) != 0) {
            ++wrongSender;
            continue;
          }
        }
        if (counter >= expected) {
          ++beyond;
          continue;
        }
        if (seen[counter]) {
          ++duplicated;
          continue;
        }
        seen[counter] = 1;
        ++unique;
        if (any && counter < highest) ++reordered;
        if (!any || counter > highest) highest = counter;
        any = true;
        const std::uint64_t latency = arrived > sentAt ? arrived - sentAt : 0;
        firstSent = std::min(firstSent, sentAt);
        if (latency > kStaleNs) lastStaleSent = std::max(lastStaleSent, sentAt);
        latencyNs.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(latency, UINT32_MAX)));
      }
    }
  }
  close(fd);
  char senderText[INET6_ADDRSTRLEN + 8] = "-";
  if (firstSender.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&firstSender)->sin_addr, senderText, sizeof senderText);
  else if (firstSender.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&firstSender)->sin6_addr, senderText, sizeof senderText);

  double p50 = 0, p99 = 0, max = 0;
  if (!latencyNs.empty()) {
    std::sort(latencyNs.begin(), latencyNs.end());
    auto at = [&](double q) {
      const std::size_t i = std::min(latencyNs.size() - 1, static_cast<std::size_t>(q * static_cast<double>(latencyNs.size())));
      return latencyNs[i] / 1000.0;
    };
    p50 = at(0.50);
    p99 = at(0.99);
    max = latencyNs.back() / 1000.0;
  }
  std::printf("datagrams=%llu unique=%llu lost=%llu duplicated=%llu reordered=%llu drops=%llu foreign=%llu beyond=%llu "
              "p50_us=%.1f p99_us=%.1f max_us=%.1f rcvbuf=%d stale_ms=%.1f buffers=%llu segmented=%llu corrupt=%llu "
              "senders=%llu wrong_sender=%llu sender=%s\n",
              static_cast<unsigned long long>(datagrams), static_cast<unsigned long long>(unique),
              static_cast<unsigned long long>(expected - unique), static_cast<unsigned long long>(duplicated),
              static_cast<unsigned long long>(reordered), static_cast<unsigned long long>(drops),
              static_cast<unsigned long long>(foreign), static_cast<unsigned long long>(beyond), p50, p99, max, granted,
              lastStaleSent > firstSent ? static_cast<double>(lastStaleSent - firstSent) / 1e6 : 0.0,
              static_cast<unsigned long long>(buffersRead), static_cast<unsigned long long>(segmented),
              static_cast<unsigned long long>(corrupt), static_cast<unsigned long long>(senderCount),
              static_cast<unsigned long long>(wrongSender), senderText);
  return 0;
}
