// A socket's sends within a completion scope: kept, then sent together, in order, when the scope closes;
// what another thread sends meanwhile, or a close, takes the kept ones first; a refused one is reported.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/run_to_completion.h"
#include "server/transports/udp_socket.h"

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
  }
  ~LoopbackReceiver() { ::close(m_fd); }
  std::uint16_t Port() const { return m_port; }
  udp::Endpoint Endpoint() const { return udp::Endpoint(ip::address_v4::loopback(), m_port); }

  // What is queued now, one string a datagram (a loopback send is queued before its call returns).
  std::vector<std::string> Queued() {
    std::vector<std::string> got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int m_fd;
  std::uint16_t m_port = 0;
};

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
  EXPECT_EQ(receiver.Queued(), many);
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
