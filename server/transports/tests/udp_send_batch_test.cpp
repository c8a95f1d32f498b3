// A socket's sends within a completion scope: kept, then sent together, in order, when the scope closes
// (a large batch by the socket's sending thread, where the process may use more than one processor);
// what another thread sends meanwhile, or a close, takes the kept ones first; a refused one is reported.
#include <gtest/gtest.h>

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/run_to_completion.h"
#include "server/transports/udp_socket.h"
#include "tests/net_namespace.h"
#include "tests/threads.h"
#include "tests/wait.h"

using namespace q7;
namespace ip = boost::asio::ip;

namespace {

// A plain receiving socket on a free loopback port.
class LoopbackReceiver {
 public:
  LoopbackReceiver() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    const int room = 4 << 20;  // a few hundred datagrams in flight
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  ~LoopbackReceiver() { ::close(m_fd); }
  int Fd() const { return m_fd; }
  std::uint16_t Port() const { return m_port; }
  udp::Endpoint Endpoint() const { return udp::Endpoint(ip::address_v4::loopback(), m_port); }

  // What is queued now, one string a datagram (a loopback send is queued before its call returns).
  std::vector<std::string> Queued() {
    std::vector<std::string> got = std::move(m_early);
    m_early.clear();
    for (std::string& text : Read()) got.push_back(std::move(text));
    return got;
  }
  // Waits (bounded) until `count` datagrams came, sent from another thread; what came, in order.
  std::vector<std::string> Await(std::size_t count) {
    q7test::WaitUntil([&] {
      for (std::string& text : Read()) m_early.push_back(std::move(text));
      return m_early.size() >= count;
    });
    return Queued();
  }
  // The kernel dropped none (its receive buffer held everything).
  bool NoneDropped() {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    return ::getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 && info[SK_MEMINFO_DROPS] == 0;
  }

 private:
  std::vector<std::string> Read() {
    std::vector<std::string> got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int m_fd;
  std::uint16_t m_port = 0;
  std::vector<std::string> m_early;
};

// Runs the scope with the calling thread allowed only the processor it is on (as a program pinned to
// one is), then restores its processors.
template <typename F>
void OnOneProcessor(F&& f) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  f();
  ::sched_setaffinity(0, sizeof before, &before);
}

bool MayUseTwoProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
}

// A loopback receiver that takes segmented datagrams whole (UDP_GRO): each read is one buffer as the
// sender's kernel built it and the segment length it was built with (0: a datagram of its own).
class SegmentReceiver {
 public:
  struct Read {
    std::string bytes;
    int segment = 0;
  };
  SegmentReceiver() {
    const int on = 1;
    m_ok = ::setsockopt(m_plain.Fd(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  }
  bool Ok() const { return m_ok && m_plain.Port() != 0; }
  udp::Endpoint Endpoint() const { return m_plain.Endpoint(); }
  std::vector<Read> Queued() {
    std::vector<Read> got;
    for (;;) {
      static char buffer[65536];
      iovec vector{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
      msghdr header{};
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(m_plain.Fd(), &header, MSG_DONTWAIT);
      if (n < 0) break;
      Read read{std::string(buffer, static_cast<std::size_t>(n)), 0};
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) std::memcpy(&read.segment, CMSG_DATA(c), sizeof(int));
      got.push_back(std::move(read));
    }
    return got;
  }
  // Waits (bounded) for `count` reads: a large batch leaves from the socket's sending thread.
  std::vector<Read> Await(std::size_t count) {
    std::vector<Read> got;
    q7test::WaitUntil([&] {
      for (Read& read : Queued()) got.push_back(std::move(read));
      return got.size() >= count;
    });
    for (Read& read : Queued()) got.push_back(std::move(read));
    return got;
  }

 private:
  LoopbackReceiver m_plain;
  bool m_ok = false;
};

std::string Filled(char c, std::size_t count) { return std::string(count, c); }

std::size_t Send(udp::CSocket& socket, const std::string& text, const udp::Endpoint& to) {
  return socket.SendTo(text.data(), text.size(), to);
}

std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i < to; ++i) texts.push_back(prefix + std::to_string(i));
  return texts;
}

}  // namespace

TEST(UdpSendBatch, KeptWithinAScopeThenSentInOrderAndARefusedOneReported) {
  boost::asio::io_context io;
  udp::CSocket socket(io);
  socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  const udp::Endpoint refused(ip::address_v4::loopback(), 0);  // the kernel refuses port 0

  // Fewer than a batch: nothing leaves before the scope closes.
  {
    CCompletionScope scope;
    EXPECT_EQ(Send(socket, "a", receiver.Endpoint()), 1u);
    EXPECT_EQ(Send(socket, "refused", refused), 7u);  // kept: its failure shows later
    EXPECT_EQ(Send(socket, "b", receiver.Endpoint()), 1u);
    EXPECT_TRUE(receiver.Queued().empty());
  }
  EXPECT_EQ(receiver.Queued(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Send(socket, "c", receiver.Endpoint()), 0u);  // reports the refused one, once
  EXPECT_EQ(Send(socket, "d", receiver.Endpoint()), 1u);
  EXPECT_EQ(receiver.Queued(), (std::vector<std::string>{"d"}));

  // More than a batch holds: the first ones leave when the slots are full, all in order.
  const std::vector<std::string> many = Numbered("m", 0, 150);
  {
    CCompletionScope scope;
    for (const std::string& text : many) ASSERT_EQ(Send(socket, text, receiver.Endpoint()), text.size());
  }
  EXPECT_EQ(receiver.Await(many.size()), many);
}

TEST(UdpSendBatch, AnotherThreadsSendAndACloseTakeTheKeptOnesFirst) {
  boost::asio::io_context io;
  udp::CSocket socket(io);
  socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  {
    CCompletionScope scope;
    for (const std::string& text : Numbered("k", 0, 5)) Send(socket, text, receiver.Endpoint());
    // A thread outside any scope sends at once, after what this scope kept.
    std::thread other([&] { EXPECT_EQ(Send(socket, "now", receiver.Endpoint()), 3u); });
    other.join();
    std::vector<std::string> expected = Numbered("k", 0, 5);
    expected.push_back("now");
    EXPECT_EQ(receiver.Queued(), expected);
    for (const std::string& text : Numbered("c", 0, 3)) Send(socket, text, receiver.Endpoint());
    socket.Close();
    EXPECT_EQ(receiver.Queued(), Numbered("c", 0, 3));
  }  // the flush finds the socket closed and nothing kept
  EXPECT_TRUE(receiver.Queued().empty());
  EXPECT_EQ(Send(socket, "closed", receiver.Endpoint()), 0u);
}

// Large batches leave from the socket's sending thread while the scopes' thread goes on: every copy
// arrives, in the order sent, also with sends outside a scope between them; a refused copy the thread
// met is reported by the next send outside a scope; a close lets nothing handed over be lost and ends the
// thread. On one processor no thread is started and every batch has left when its scope closes.
TEST(UdpSendBatch, LargeBatchesLeaveFromASendingThreadInOrderAndNoneIsLost) {
  if (!MayUseTwoProcessors()) GTEST_SKIP() << "the process may use one processor only";
  boost::asio::io_context io;
  udp::CSocket socket(io);
  socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.Port(), 0);
  const udp::Endpoint refused(ip::address_v4::loopback(), 0);

  std::vector<std::string> expected, got;
  for (int round = 0; round < 40; ++round) {
    {
      CCompletionScope scope;
      for (const std::string& text : Numbered("r" + std::to_string(round) + ".", 0, 1 + round % 9 * 8))
        ASSERT_EQ(Send(socket, text, receiver.Endpoint()), text.size());
    }
    for (const std::string& text : Numbered("r" + std::to_string(round) + ".", 0, 1 + round % 9 * 8))
      expected.push_back(text);
    if (round % 5 == 4) {  // outside a scope: after everything the thread holds
      const std::string now = "now" + std::to_string(round);
      ASSERT_EQ(Send(socket, now, receiver.Endpoint()), now.size());
      expected.push_back(now);
    }
    for (std::string& text : receiver.Queued()) got.push_back(std::move(text));
  }
  EXPECT_EQ(q7test::CountThreadsNamed("Q7 UDP send"), 1);
  for (std::string& text : receiver.Await(expected.size() - got.size())) got.push_back(std::move(text));
  EXPECT_EQ(got, expected);

  {
    CCompletionScope scope;
    for (const std::string& text : Numbered("e", 0, 8)) Send(socket, text, text == "e3" ? refused : receiver.Endpoint());
  }
  EXPECT_EQ(Send(socket, "after", receiver.Endpoint()), 0u);  // waits for the thread, reports its refusal
  EXPECT_EQ(Send(socket, "again", receiver.Endpoint()), 5u);
  std::vector<std::string> rest = Numbered("e", 0, 8);
  rest.erase(rest.begin() + 3);
  rest.push_back("again");
  EXPECT_EQ(receiver.Queued(), rest);

  {
    CCompletionScope scope;
    for (const std::string& text : Numbered("z", 0, 64 * 3)) Send(socket, text, receiver.Endpoint());
  }
  socket.Close();  // right after the hand-over: everything handed over still leaves
  EXPECT_EQ(receiver.Queued(), Numbered("z", 0, 64 * 3));
  // A joined thread's task stays listed until the kernel has reaped it, a moment after the join returns.
  EXPECT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 UDP send") == 0; }));
  EXPECT_TRUE(receiver.NoneDropped());

  OnOneProcessor([&] {
    udp::CSocket pinned(io);
    pinned.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
    {
      CCompletionScope scope;
      for (const std::string& text : Numbered("p", 0, 64 * 2)) Send(pinned, text, receiver.Endpoint());
    }
    EXPECT_EQ(receiver.Queued(), Numbered("p", 0, 64 * 2));
    EXPECT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 UDP send") == 0; }));
  });
}

// Kept datagrams of one length to one destination leave as one segmented send: a receiver that takes
// segments whole gets them as one buffer of that segment length, a plain one gets each datagram, in order.
// A group's end is a new length (a shorter last one still joins), a new destination or a full batch. A
// group to a refused destination is reported as a single refused datagram is, and segmenting goes on; a
// group the kernel cannot segment (longer than the route's MTU) goes datagram by datagram, and from then
// on such lengths are not grouped while shorter ones still are.
TEST(UdpSendBatch, DatagramsOfOneLengthToOneDestinationLeaveAsOneSegmentedSend) {
  Q7_IN_TEST_NETWORK();
  boost::asio::io_context io;
  udp::CSocket socket(io);
  socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
  SegmentReceiver whole;
  ASSERT_TRUE(whole.Ok()) << "UDP_GRO refused: " << std::strerror(errno);
  LoopbackReceiver a;
  LoopbackReceiver b;
  const udp::Endpoint refused(ip::address_v4::loopback(), 0);

  {
    CCompletionScope scope;
    for (int i = 0; i < 10; ++i) Send(socket, Filled(static_cast<char>('a' + i), 100), whole.Endpoint());
    Send(socket, Filled('z', 40), whole.Endpoint());  // shorter: the group's last
    Send(socket, Filled('y', 40), whole.Endpoint());  // a group of its own
  }
  std::vector<SegmentReceiver::Read> reads = whole.Await(2);
  ASSERT_EQ(reads.size(), 2u);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += Filled(static_cast<char>('a' + i), 100);
  EXPECT_EQ(reads[0].bytes, expected + Filled('z', 40));
  EXPECT_EQ(reads[0].segment, 100);
  EXPECT_EQ(reads[1].bytes, Filled('y', 40));
  EXPECT_EQ(reads[1].segment, 0);

  // Mixed lengths and destinations, more than a batch: each receiver gets exactly its own, in order.
  std::vector<std::string> toA, toB;
  {
    CCompletionScope scope;
    for (int i = 0; i < 150; ++i) {
      const std::string text = std::to_string(i) + Filled('.', static_cast<std::size_t>(i % 7 < 4 ? 20 : 20 + i % 3));
      const bool first = i % 11 < 8;
      Send(socket, text, first ? a.Endpoint() : b.Endpoint());
      (first ? toA : toB).push_back(text);
    }
  }
  EXPECT_EQ(a.Await(toA.size()), toA);
  EXPECT_EQ(b.Await(toB.size()), toB);
  EXPECT_TRUE(a.NoneDropped());

  // A refused group: reported once, the datagrams around it delivered, and the next group still segmented.
  {
    CCompletionScope scope;
    Send(socket, "before", a.Endpoint());
    for (int i = 0; i < 3; ++i) Send(socket, "nowhere", refused);
    Send(socket, "after", a.Endpoint());
  }
  EXPECT_EQ(Send(socket, "reported", a.Endpoint()), 0u);
  EXPECT_EQ(a.Queued(), (std::vector<std::string>{"before", "after"}));
  {
    CCompletionScope scope;
    for (int i = 0; i < 4; ++i) Send(socket, Filled('s', 64), whole.Endpoint());
  }
  reads = whole.Await(1);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].segment, 64);

  // Longer than the route's MTU: the kernel fragments a datagram alone but cannot segment a group.
  ASSERT_TRUE(q7test::Ip("link set lo mtu 1500"));
  for (int round = 0; round < 2; ++round) {
    {
      CCompletionScope scope;
      for (int i = 0; i < 3; ++i) Send(socket, Filled(static_cast<char>('a' + i), 500), whole.Endpoint());
      for (int i = 0; i < 3; ++i) Send(socket, Filled(static_cast<char>('A' + i), 1600), whole.Endpoint());
    }
    // Outside a scope: after what the sending thread holds, and nothing was refused.
    EXPECT_EQ(Send(socket, "fine", a.Endpoint()), 4u) << "round " << round;
    const std::vector<SegmentReceiver::Read> got = whole.Await(4);
    ASSERT_EQ(got.size(), 4u) << "round " << round << [&] {
      std::string seen;
      for (const auto& read : got) seen += " " + std::to_string(read.bytes.size()) + "/" + std::to_string(read.segment);
      return seen;
    }();
    EXPECT_EQ(got[0].bytes, Filled('a', 500) + Filled('b', 500) + Filled('c', 500)) << "round " << round;
    EXPECT_EQ(got[0].segment, 500) << "round " << round;
    for (std::size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(got[i].bytes, Filled(static_cast<char>('A' + i - 1), 1600)) << "round " << round;
      EXPECT_EQ(got[i].segment, 0) << "round " << round;
    }
    a.Queued();
  }
}
