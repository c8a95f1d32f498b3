// A socket's reading thread: a Close from another thread racing the deliveries, a Close and a cancel
// within a delivery, and receives started again after a cancel, all over real loopback sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "server/transports/udp_socket.h"
#include "tests/wait.h"

using namespace q7;
namespace ip = boost::asio::ip;

namespace {

// A plain socket that sends numbered four-byte datagrams.
class NumberSender {
 public:
  explicit NumberSender(const udp::Endpoint& to) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)), m_to(to) {}
  ~NumberSender() { ::close(m_fd); }
  bool Send(std::uint32_t number) {
    return ::sendto(m_fd, &number, sizeof number, 0, m_to.data(), static_cast<socklen_t>(m_to.size())) ==
           static_cast<ssize_t>(sizeof number);
  }

 private:
  int m_fd;
  udp::Endpoint m_to;
};

// Keeps the numbers delivered; what it does within a delivery is set by the test.
class Recorder final : public udp::IReceiver, public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(udp::CSocket& socket) : m_socket(socket) {}

  void OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                  const udp::Endpoint&) override {
    // What the socket tells a receive it did not start (posted to the I/O context, never a datagram).
    if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) {
      ++(error == boost::asio::error::operation_aborted ? aborted : refused);
      return;
    }
    if (afterClose.load()) ++lateDeliveries;
    if (error || count != sizeof(std::uint32_t)) {
      ++failures;
      return;
    }
    std::uint32_t number;
    std::memcpy(&number, bytes, sizeof number);
    {
      std::lock_guard lock(mutex);
      numbers.push_back(number);
      threadNames.insert(plat::KernelThreadName());
    }
    // Widens the window a Close may hit. Busy for a span of time, not for a count of yields: on a loaded
    // machine each yield may give the processor away for a whole time slice.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
         std::chrono::steady_clock::now() < until;) {
    }
    if (during) during(*this, number);
    if (restart) m_socket.StartReceive(shared_from_this());
    ++done;
  }

  std::size_t Count() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
  std::vector<std::uint32_t> Numbers() {
    std::lock_guard lock(mutex);
    return numbers;
  }

  udp::CSocket& m_socket;
  std::mutex mutex;
  std::vector<std::uint32_t> numbers;
  std::set<std::string> threadNames;
  bool restart = true;
  int spinMicroseconds = 0;
  std::function<void(Recorder&, std::uint32_t)> during;
  std::atomic<bool> afterClose{false};
  std::atomic<int> lateDeliveries{0};
  std::atomic<int> aborted{0};  // a waiting receive at Close
  std::atomic<int> refused{0};  // a receive started on the closed socket
  std::atomic<int> failures{0};
  std::atomic<std::size_t> done{0};  // deliveries of datagrams that have returned
};

udp::Endpoint OpenOnLoopback(udp::CSocket& socket) {
  socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
  udp::Endpoint local;
  EXPECT_TRUE(socket.GetLocalEndpoint(local));
  return local;
}

// 0, 1, 2, ... count-1: each delivered once, in order, none skipped.
::testing::AssertionResult IsPrefix(const std::vector<std::uint32_t>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != i)
      return ::testing::AssertionFailure() << "delivery " << i << " carried " << numbers[i] << " of " << numbers.size();
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(UdpReader, ACloseFromAnotherThreadEndsTheDeliveriesBeforeItReturns) {
  // Each round closes at another point of a flowing stream, some while a delivery runs: nothing is
  // delivered once Close has returned, nothing twice or out of order, and the waiting receive is aborted.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    boost::asio::io_context io;
    udp::CSocket socket(io);
    const udp::Endpoint local = OpenOnLoopback(socket);
    auto recorder = std::make_shared<Recorder>(socket);
    recorder->spinMicroseconds = round % 4 * 50;
    socket.StartReceive(recorder);

    std::atomic<bool> stop{false};
    std::thread sender([&] {
      NumberSender out(local);
      for (std::uint32_t n = 0; !stop.load() && n < 100000; ++n) {
        out.Send(n);
        if (n % 64 == 63) std::this_thread::yield();
      }
    });
    const std::size_t closeAfter = 1 + static_cast<std::size_t>(round % 10) * 20;
    const bool flowing = q7test::WaitUntil([&] { return recorder->Count() >= closeAfter; }, q7test::kWaitLimit,
                                           std::chrono::milliseconds(0));
    if (!flowing) {
      stop = true;
      sender.join();
      FAIL() << recorder->Count() << " of " << closeAfter << " datagrams delivered in " << q7test::kWaitLimit.count()
             << " ms";
    }
    socket.Close();
    recorder->afterClose = true;
    const std::size_t delivered = recorder->Count();
    stop = true;
    sender.join();
    io.poll();  // the receive that waited hears of the close, or the one a delivery under way started after it

    EXPECT_EQ(recorder->lateDeliveries.load(), 0);
    EXPECT_EQ(recorder->Count(), delivered);
    EXPECT_EQ(recorder->aborted.load() + recorder->refused.load(), 1);
    EXPECT_EQ(recorder->failures.load(), 0);
    EXPECT_TRUE(IsPrefix(recorder->Numbers()));
    EXPECT_FALSE(socket.IsOpen());
  }
}

TEST(UdpReader, DeliveriesRunOnTheSocketsOwnNamedThreadAndACloseWithinOneEndsTheReads) {
  boost::asio::io_context io;
  udp::CSocket socket(io);
  udp::Endpoint local = OpenOnLoopback(socket);
  auto recorder = std::make_shared<Recorder>(socket);
  std::atomic<bool> closedInside{false};
  recorder->during = [&](Recorder& self, std::uint32_t number) {
    if (number == 3) {
      self.m_socket.Close();  // must not wait for its own thread
      closedInside = true;
    }
  };
  socket.StartReceive(recorder);
  {
    NumberSender out(local);
    for (std::uint32_t n = 0; n < 10; ++n) ASSERT_TRUE(out.Send(n));
  }
  ASSERT_TRUE(q7test::WaitUntil([&] { return closedInside.load(); }));
  // The restart within the closing delivery finds the socket closed and is told so; nothing more comes.
  io.run();
  EXPECT_EQ(recorder->refused.load(), 1);
  EXPECT_EQ(recorder->Numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(recorder->threadNames, (std::set<std::string>{"Q7 UDP read"}));
  EXPECT_FALSE(socket.IsOpen());

  // Opened again, the socket reads on a new thread.
  closedInside = false;
  recorder->during = nullptr;
  local = OpenOnLoopback(socket);
  socket.StartReceive(recorder);
  {
    NumberSender out(local);
    for (std::uint32_t n = 4; n < 8; ++n) ASSERT_TRUE(out.Send(n));
  }
  ASSERT_TRUE(q7test::WaitUntil([&] { return recorder->Count() == 8; }));
  EXPECT_TRUE(IsPrefix(recorder->Numbers()));
  socket.Close();
}

TEST(UdpReader, ACancelledReceiveKeepsTheQueuedDatagramsForTheNext) {
  boost::asio::io_context io;
  udp::CSocket socket(io);
  const udp::Endpoint local = OpenOnLoopback(socket);
  // More than one read's batch waits in the kernel before the first receive.
  constexpr std::uint32_t kCount = 40;
  {
    NumberSender out(local);
    for (std::uint32_t n = 0; n < kCount; ++n) ASSERT_TRUE(out.Send(n));
  }
  // Each delivery starts a receive and cancels it at once: the rest stays queued, one datagram per
  // receive the test starts.
  auto recorder = std::make_shared<Recorder>(socket);
  recorder->restart = false;
  recorder->during = [](Recorder& self, std::uint32_t) {
    self.m_socket.StartReceive(self.shared_from_this());
    self.m_socket.CancelReceive();
  };
  for (std::size_t i = 1; i <= kCount; ++i) {
    socket.StartReceive(recorder);
    ASSERT_TRUE(q7test::WaitUntil([&] { return recorder->done.load() >= i; })) << i;
    EXPECT_EQ(recorder->Count(), i);
  }
  EXPECT_TRUE(IsPrefix(recorder->Numbers()));

  // A receive cancelled from another thread while the reading thread waits: the datagram that arrives
  // then goes to the next receive, not to the cancelled one.
  auto cancelled = std::make_shared<Recorder>(socket);
  socket.StartReceive(cancelled);
  socket.CancelReceive();
  {
    NumberSender out(local);
    ASSERT_TRUE(out.Send(kCount));
  }
  recorder->during = nullptr;
  socket.StartReceive(recorder);
  ASSERT_TRUE(q7test::WaitUntil([&] { return recorder->Count() == kCount + 1; }));
  EXPECT_TRUE(IsPrefix(recorder->Numbers()));
  EXPECT_EQ(cancelled->Count(), 0u);
  socket.Close();
  io.poll();
  EXPECT_EQ(cancelled->aborted.load(), 0);  // dropped without its callback
}

// A buffer the kernel coalesced from one sender's datagrams (a segmented send arrives so at a socket that
// takes them whole) is handed on datagram by datagram: each whole, with its own length (the last one
// shorter), in order and with the sender they came from; a datagram sent alone after it is its own.
TEST(UdpReader, ACoalescedBufferIsDeliveredDatagramByDatagramWithItsSender) {
  struct Delivered {
    std::vector<std::uint8_t> bytes;
    udp::Endpoint sender;
    bool error = false;
  };
  class Keeper final : public udp::IReceiver, public std::enable_shared_from_this<Keeper> {
   public:
    explicit Keeper(udp::CSocket& socket) : m_socket(socket) {}
    void OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                    const udp::Endpoint& sender) override {
      if (error == boost::asio::error::operation_aborted) return;
      {
        std::lock_guard lock(mutex);
        got.push_back(Delivered{error || bytes == nullptr ? std::vector<std::uint8_t>(count)
                                                          : std::vector<std::uint8_t>(bytes, bytes + count),
                                sender, static_cast<bool>(error)});
      }
      m_socket.StartReceive(shared_from_this());
    }
    std::size_t Count() {
      std::lock_guard lock(mutex);
      return got.size();
    }
    udp::CSocket& m_socket;
    std::mutex mutex;
    std::vector<Delivered> got;
  };
  boost::asio::io_context io;
  udp::CSocket socket(io);
  const udp::Endpoint local = OpenOnLoopback(socket);
  auto keeper = std::make_shared<Keeper>(socket);
  socket.StartReceive(keeper);

  const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(out, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(out, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(::getsockname(out, reinterpret_cast<sockaddr*>(&from), &fromLength), 0);
  // Five datagrams of 100 bytes and one of 37, each filled with its number, as one segmented send.
  constexpr std::size_t kSegment = 100;
  const std::vector<std::size_t> lengths{100, 100, 100, 100, 100, 37};
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < lengths.size(); ++i) run.insert(run.end(), lengths[i], static_cast<std::uint8_t>(i + 1));
  iovec vector{run.data(), run.size()};
  msghdr message{};
  message.msg_name = const_cast<void*>(static_cast<const void*>(local.data()));
  message.msg_namelen = static_cast<socklen_t>(local.size());
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const std::uint16_t segment = kSegment;
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  ASSERT_EQ(::sendmsg(out, &message, 0), static_cast<ssize_t>(run.size())) << std::strerror(errno);
  const std::uint8_t alone[3] = {9, 9, 9};
  ASSERT_EQ(::sendto(out, alone, sizeof alone, 0, local.data(), static_cast<socklen_t>(local.size())), 3);
  ::close(out);

  ASSERT_TRUE(q7test::WaitUntil([&] { return keeper->Count() == lengths.size() + 1; })) << keeper->Count();
  socket.Close();
  std::lock_guard lock(keeper->mutex);
  const udp::Endpoint sender(ip::address_v4::loopback(), ntohs(from.sin_port));
  for (std::size_t i = 0; i <= lengths.size(); ++i) {
    SCOPED_TRACE(i);
    const Delivered& d = keeper->got[i];
    const std::vector<std::uint8_t> want =
        i < lengths.size() ? std::vector<std::uint8_t>(lengths[i], static_cast<std::uint8_t>(i + 1))
                           : std::vector<std::uint8_t>(alone, alone + 3);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.bytes, want);
    EXPECT_EQ(d.sender, sender);
  }
}
