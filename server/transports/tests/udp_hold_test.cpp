// A pool thread that read a socket empty waits on it for the stream's next datagram before the reactor
// takes the socket back: the stream stays on that thread, in order; a close, a cancel or a close made by
// the delivery itself ends the wait at once; of a pool's threads, two and half of the others never wait so.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/io_service.h"
#include "server/transports/udp_socket.h"
#include "tests/wait.h"

using namespace q7;
namespace ip = boost::asio::ip;
using q7test::WaitUntil;

namespace {

class HoldFor {
 public:
  explicit HoldFor(int ms) : m_previous(udp::SetSocketHoldMs(ms)) {}
  ~HoldFor() { udp::SetSocketHoldMs(m_previous); }

 private:
  int m_previous;
};

// Records each delivery with its thread and starts the next receive, as the UDP connection does.
class Recorder final : public udp::IReceiver, public std::enable_shared_from_this<Recorder> {
 public:
  explicit Recorder(udp::CSocket& socket) : m_socket(socket) {}

  void OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                  const udp::Endpoint&) override {
    std::function<void()> during;
    {
      std::lock_guard lock(m_mutex);
      if (error) {
        m_errors.push_back(error);
        return;
      }
      m_texts.emplace_back(reinterpret_cast<const char*>(bytes), count);
      m_threads.push_back(std::this_thread::get_id());
      during = onDatagram;
    }
    if (during) during();
    if (rearm) m_socket.StartReceive(shared_from_this());
  }

  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_texts.size();
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }
  std::vector<udp::ErrorCode> Errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
  }

  std::function<void()> onDatagram;  // set before datagrams flow
  std::atomic<bool> rearm{true};

 private:
  udp::CSocket& m_socket;
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
  std::vector<std::thread::id> m_threads;
  std::vector<udp::ErrorCode> m_errors;
};

// A socket on a loopback port, receiving into a recorder.
struct Receiving {
  explicit Receiving(boost::asio::io_context& io) : socket(io), recorder(std::make_shared<Recorder>(socket)) {
    socket.Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v4::loopback(), 0)));
    socket.GetLocalEndpoint(local);
  }
  ~Receiving() { socket.Close(); }
  void Start() { socket.StartReceive(recorder); }

  udp::CSocket socket;
  std::shared_ptr<Recorder> recorder;
  udp::Endpoint local;
};

class Sender {
 public:
  Sender() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Sender() { ::close(m_fd); }
  bool Send(const std::string& text, const udp::Endpoint& to) {
    return ::sendto(m_fd, text.data(), text.size(), 0, to.data(), static_cast<socklen_t>(to.size())) ==
           static_cast<ssize_t>(text.size());
  }

 private:
  int m_fd;
};

class UdpHold : public ::testing::Test {
 protected:
  UdpHold() { pool.Start(); }
  ~UdpHold() override { pool.Stop(); }
  void SetUp() override { ASSERT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 0; })); }

  CIOService pool{4};
  Sender sender;
};

}  // namespace

TEST_F(UdpHold, AFlowingStreamStaysOnTheThreadThatReadsItAndInOrder) {
  for (const bool hold : {true, false}) {
    SCOPED_TRACE(hold ? "held" : "never held");
    HoldFor holding(hold ? 60000 : 0);
    Receiving r(pool);
    r.Start();
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
      sent.push_back("datagram " + std::to_string(i));
      ASSERT_TRUE(sender.Send(sent.back(), r.local));
      ASSERT_TRUE(WaitUntil([&] { return r.recorder->Count() == sent.size(); }));
      if (hold) ASSERT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 1; }));
      else EXPECT_EQ(udp::GetHeldSockets(), 0u);
    }
    EXPECT_EQ(r.recorder->Texts(), sent);
    if (hold) {
      const std::vector<std::thread::id> threads = r.recorder->Threads();
      for (const std::thread::id& thread : threads) EXPECT_EQ(thread, threads.front());
    }
    r.socket.Close();
    EXPECT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return r.recorder->Errors().size() == 1; }));
    EXPECT_EQ(r.recorder->Errors()[0], boost::asio::error::operation_aborted);
  }
}

TEST_F(UdpHold, ACloseACancelOrACloseWithinTheDeliveryEndsTheHoldAtOnce) {
  // The hold outlasts the test's waits: only the wake can end it.
  HoldFor holding(600000);
  enum class End { kClose, kCancel, kCloseWithinTheDelivery };
  for (const End end : {End::kClose, End::kCancel, End::kCloseWithinTheDelivery}) {
    SCOPED_TRACE(static_cast<int>(end));
    Receiving r(pool);
    if (end == End::kCloseWithinTheDelivery)
      r.recorder->onDatagram = [&] {
        r.recorder->rearm = false;
        r.socket.Close();
      };
    r.Start();
    ASSERT_TRUE(sender.Send("first", r.local));
    ASSERT_TRUE(WaitUntil([&] { return r.recorder->Count() == 1; }));
    if (end != End::kCloseWithinTheDelivery) {
      ASSERT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 1; }));
      end == End::kClose ? r.socket.Close() : r.socket.CancelReceive();
    }
    EXPECT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 0; }, std::chrono::seconds(20)));
    if (end != End::kCancel) EXPECT_FALSE(r.socket.IsOpen());
    if (end == End::kClose) {
      ASSERT_TRUE(WaitUntil([&] { return r.recorder->Errors().size() == 1; }));
      EXPECT_EQ(r.recorder->Errors()[0], boost::asio::error::operation_aborted);
    }
    if (end == End::kCancel) {
      // A datagram that arrives with no receive waits in the socket for the next one.
      ASSERT_TRUE(sender.Send("second", r.local));
      r.Start();
      ASSERT_TRUE(WaitUntil([&] { return r.recorder->Count() == 2; }));
      EXPECT_EQ(r.recorder->Texts(), (std::vector<std::string>{"first", "second"}));
    }
    EXPECT_EQ(r.recorder->Texts().front(), "first");
  }
}

TEST_F(UdpHold, TwoThreadsAndHalfTheOthersNeverHoldAndTheyStillServe) {
  HoldFor holding(600000);
  // Six threads: two may hold, the other inputs are served through the reactor.
  CIOService six(6);
  six.Start();
  std::vector<std::unique_ptr<Receiving>> inputs;
  for (int i = 0; i < 4; ++i) {
    inputs.push_back(std::make_unique<Receiving>(six));
    inputs.back()->Start();
  }
  for (int round = 1; round <= 3; ++round) {
    for (auto& input : inputs) ASSERT_TRUE(sender.Send("round " + std::to_string(round), input->local));
    for (auto& input : inputs)
      ASSERT_TRUE(WaitUntil([&] { return input->recorder->Count() == static_cast<std::size_t>(round); }));
    ASSERT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 2; }));
    auto served = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(six, [served] { *served = true; });
    EXPECT_TRUE(WaitUntil([&] { return served->load(); }));
    EXPECT_EQ(udp::GetHeldSockets(), 2u);
  }
  inputs.clear();
  EXPECT_TRUE(WaitUntil([] { return udp::GetHeldSockets() == 0; }, std::chrono::seconds(20)));
  six.Stop();
}
