// UDP sockets, connection and transports against Python peers, inside the test network (v0 10.9.0.1 /
// fd00::1, index 10; v1 its veth peer, index 11), where nothing else sends.
#include <gtest/gtest.h>

#include <net/if.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/pipeline/buffer_pool.h"
#include "server/transports/device.h"
#include "server/transports/transport_factory.h"
#include "server/transports/udp_connection.h"
#include "server/transports/udp_socket.h"
#include "server/transports/udp_transport.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/net_namespace.h"
#include "tests/threads.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/python_peer.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using q7::testing::CTestServerContext;
namespace ip = boost::asio::ip;

namespace {

const std::string kPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";
constexpr const char* kGroup = "ff18::1234";

std::string Peer(const std::string& arguments) { return q7test::RunCommand("python3 " + kPeer + " " + arguments); }

// A peer that runs while the test acts: its output is read line by line.
class BackgroundPeer {
 public:
  explicit BackgroundPeer(const std::string& arguments) : m_pipe(::popen(("python3 " + kPeer + " " + arguments + " 2>&1").c_str(), "r")) {}
  ~BackgroundPeer() {
    if (m_pipe != nullptr) ::pclose(m_pipe);
  }
  std::string Line() {
    char buffer[16384];
    if (m_pipe == nullptr || std::fgets(buffer, sizeof buffer, m_pipe) == nullptr) return "";
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  FILE* m_pipe;
};

using q7test::Hex;

std::vector<std::uint8_t> BytesOf(const CPacket& packet) {
  return {packet.Bytes(), packet.Bytes() + packet.GetLength()};
}

std::vector<std::uint8_t> Packet(std::uint16_t sequence, std::size_t payload) {
  std::vector<std::uint8_t> data(payload);
  for (std::size_t i = 0; i < payload; ++i) data[i] = static_cast<std::uint8_t>(sequence + i);
  return BytesOf(*q7::testing::MakePacket(1, data, sequence));
}

// w0 takes datagrams to fd01::1 once its link runs (the veth pair's carrier comes up a moment after "up") and
// the kernel has put in the address's local route. An address added before the link runs gets that route
// only from the kernel's address work after the carrier comes: until then fd01::1 is merely on w0's prefix,
// and a datagram to it leaves through w0 for a neighbour that never answers.
bool W0Ready() {
  std::ifstream carrier("/sys/class/net/w0/carrier");
  int running = 0;
  return static_cast<bool>(carrier >> running) && running == 1 &&
         q7test::RunCommand("ip -6 route show table local fd01::1").starts_with("local fd01::1 ");
}

// IPv6 packets this namespace sent that its IP layer never took in. A datagram to one of its own
// addresses can be lost there while another adapter's address and routes change; no socket ever sees it.
long IpLost() {
  std::ifstream in("/proc/net/snmp6");
  std::string name;
  long value = 0, out = 0, received = 0;
  while (in >> name >> value) {
    if (name == "Ip6OutRequests") out = value;
    if (name == "Ip6InReceives") received = value;
  }
  return out - received;
}

void AddSecondPair() {
  ASSERT_TRUE(q7test::Ip("link add w0 type veth peer name w1"));
  ASSERT_TRUE(q7test::Ip("link set w1 addrgenmode none"));
  ASSERT_TRUE(q7test::Ip("addr add 10.9.1.1/24 dev w0"));
  ASSERT_TRUE(q7test::Ip("addr add fd01::1/64 dev w0 nodad"));
  ASSERT_TRUE(q7test::Ip("link set w0 up"));
  ASSERT_TRUE(q7test::Ip("link set w1 up"));
  ASSERT_TRUE(q7test::WaitUntil(W0Ready));
}

// A device with a UDP transport and a handler that keeps the packets.
struct Input {
  explicit Input(std::unique_ptr<CTransport> owned) : transport(owned.get()) {
    device.SetPacketHandler(&handler);
    device.SetTransport(std::move(owned));
  }
  ~Input() { device.SetTransport(nullptr); }
  CCollectingHandler handler;
  CDevice device;
  CTransport* transport;
};

// The transports of these tests have no watchdog tick: a Python peer that a loaded machine starts only
// seconds later must find neither a silence packet among the datagrams nor the input gone silent.
template <class Transport>
class CUnwatched final : public Transport {
 public:
  CUnwatched() { this->SetWatchdogPeriod(3600 * 1000); }
};

std::unique_ptr<CNetworkUDPUnicastTransport> Unicast(const std::string& name, std::uint16_t port) {
  auto t = std::make_unique<CUnwatched<CNetworkUDPUnicastTransport>>();
  t->SetAddress(name, port, udp::Endpoint(ip::address_v4::any(), 0));
  return t;
}

std::unique_ptr<CNetworkUDPMulticastTransport> Multicast(const std::string& group, std::uint16_t port) {
  auto t = std::make_unique<CUnwatched<CNetworkUDPMulticastTransport>>();
  t->SetAddress(group, port);
  return t;
}

bool Contains(const std::vector<q7::testing::LogLine>& lines, std::int32_t level, const std::wstring& text) {
  for (const auto& line : lines)
    if (line.level == level && line.text.find(text) != std::wstring::npos) return true;
  return false;
}

}  // namespace

TEST(UdpEndpoints, ResolveInTheTestNetwork) {
  Q7_IN_TEST_NETWORK();
  struct Case {
    const char* name;
    const wchar_t* adapter;
    bool ipv4;
    bool ok;
    const char* address;
    bool hostOnly;
  } cases[] = {
      {"all interfaces, IPv4", L"", true, true, "0.0.0.0", false},
      {"all interfaces, IPv6", L"", false, true, "::", false},
      {"named, IPv4", L"v0", true, true, "10.9.0.1", false},
      {"named, IPv6", L"v0", false, true, "fd00::1", false},
      {"loopback name, IPv4", L"Loopback Interface", true, true, "10.9.0.1", true},
      {"loopback name, IPv6", L"Loopback Interface", false, true, "fd00::1", true},
      {"an adapter with no address", L"v1", true, false, "", false},
      {"unknown", L"nope", true, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    udp::CLocalEndpoint record(udp::Endpoint(ip::make_address("192.0.2.7"), 9), true);
    EXPECT_EQ(udp::ResolveEndpoint(record, c.adapter, 4000, c.ipv4), c.ok);
    if (c.ok) {
      EXPECT_EQ(record.GetEndpoint(), udp::Endpoint(ip::make_address(c.address), 4000));
      EXPECT_EQ(record.IsHostOnly(), c.hostOnly);
    } else {  // untouched
      EXPECT_EQ(record.GetEndpoint(), udp::Endpoint(ip::make_address("192.0.2.7"), 9));
      EXPECT_TRUE(record.IsHostOnly());
    }
  }
  udp::CLocalEndpoint record;
  ASSERT_TRUE(udp::ResolveEndpointByIndex(record, 0, 5));
  EXPECT_EQ(record.GetEndpoint(), udp::Endpoint(ip::make_address("fd00::1"), 5));
  EXPECT_TRUE(record.IsHostOnly());
  ASSERT_TRUE(udp::ResolveEndpointByIndex(record, 10, 6));
  EXPECT_EQ(record.GetEndpoint(), udp::Endpoint(ip::make_address("fd00::1"), 6));
  EXPECT_FALSE(record.IsHostOnly());
  EXPECT_FALSE(udp::ResolveEndpointByIndex(record, 11, 7));  // v1 has no IPv6 address
  EXPECT_EQ(record.GetEndpoint().port(), 6);

  EXPECT_TRUE(udp::IsAdapterAddress(udp::Endpoint(ip::make_address("fd00::1"), 1), L"v0"));
  EXPECT_FALSE(udp::IsAdapterAddress(udp::Endpoint(ip::make_address("fd00::2"), 1), L"v0"));
  EXPECT_TRUE(udp::IsAdapterAddress(udp::Endpoint(ip::make_address("::"), 1), L""));
  EXPECT_FALSE(udp::IsAdapterAddress(udp::Endpoint(ip::make_address("fd00::1"), 1), L"nope"));
  // A link-local address carries its interface: the same address on another interface is another address.
  ASSERT_TRUE(q7test::AddTestInterface("w9"));
  ASSERT_TRUE(q7test::Ip("addr add fe80::9/64 dev w9 nodad"));
  const unsigned w9 = if_nametoindex("w9");
  ip::address_v6 linkLocal = ip::make_address_v6("fe80::9");
  linkLocal.scope_id(w9);
  EXPECT_TRUE(udp::IsAdapterAddress(udp::Endpoint(linkLocal, 1), L"w9"));
  linkLocal.scope_id(10);
  EXPECT_FALSE(udp::IsAdapterAddress(udp::Endpoint(linkLocal, 1), L"w9"));

  EXPECT_FALSE(udp::MakeEndpoint(record, L"10.9.0.300", 1));
  EXPECT_FALSE(udp::MakeEndpoint(record, L"v0", 1));
  ASSERT_TRUE(udp::MakeEndpoint(record, L"fe80::1%10", 2));
  EXPECT_EQ(record.GetEndpoint().address().to_v6().scope_id(), 10u);
}

TEST(UdpEndpoints, ASourceIsComparedByAddress) {
  struct Case {
    const char* expected;
    const char* source;
    bool same;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.2", false},
      {"127.0.0.1", "::1", false},
      {"fe80::1", "fe80::1%1", true},  // no scope given: on any adapter
      {"fe80::1%1", "fe80::1%2", false},
      {"fd00::1", "fd00::2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(udp::IsSameSource(ip::make_address(c.expected), ip::make_address(c.source)), c.same)
        << c.expected << " " << c.source;
}

// A receive port claimed by one input refuses every endpoint that would share its datagrams, and is free
// again once the claim goes.
TEST(UdpEndpoints, AClaimedReceivePortRefusesOverlappingEndpoints) {
  struct Case {
    const char* held;
    std::uint16_t heldPort;
    const char* asked;
    std::uint16_t askedPort;
    bool refused;
  } cases[] = {
      {"10.9.0.1", 40030, "10.9.0.1", 40030, true},
      {"10.9.0.1", 40030, "0.0.0.0", 40030, true},
      {"0.0.0.0", 40030, "10.9.0.1", 40030, true},
      {"::", 40030, "10.9.0.1", 40030, true},       // an IPv6 wildcard takes IPv4 too
      {"10.9.0.1", 40030, "::ffff:10.9.0.1", 40030, true},
      {"10.9.0.1", 40030, "127.0.0.1", 40030, false},
      {"fd00::1", 40030, "10.9.0.1", 40030, false},
      {"0.0.0.0", 40030, "0.0.0.0", 40031, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " " + c.asked);
    const udp::Endpoint held(ip::make_address(c.held), c.heldPort);
    auto first = ClaimReceivePort(held, nullptr);
    ASSERT_TRUE(first);
    udp::Endpoint holder;
    auto second = ClaimReceivePort(udp::Endpoint(ip::make_address(c.asked), c.askedPort), &holder);
    EXPECT_EQ(!second, c.refused);
    if (c.refused) {
      EXPECT_EQ(holder, held);
    }
    second.reset();
    first.reset();
    EXPECT_TRUE(ClaimReceivePort(held, nullptr)) << "released";
  }
}

TEST(UdpServer, AllInterfacesTakesDatagramsAsAStream) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  Input in(Unicast("", 40001));
  EXPECT_EQ(in.transport->GetDescription(), L"All interfaces:40001");
  EXPECT_EQ(in.transport->GetKind(), L"Network (UDP)");
  ASSERT_TRUE(in.device.Start());
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint16_t i = 0; i < 6; ++i) packets.push_back(Packet(i, 40 + i * 100));
  // Two in one datagram, one cut across two datagrams with an empty datagram between, then the rest singly.
  std::vector<std::uint8_t> joined = packets[0];
  joined.insert(joined.end(), packets[1].begin(), packets[1].end());
  const std::vector<std::uint8_t> head(packets[2].begin(), packets[2].begin() + 100);
  const std::vector<std::uint8_t> tail(packets[2].begin() + 100, packets[2].end());
  std::string runs = Hex(joined) + "," + Hex(head) + ",," + Hex(tail);
  for (std::size_t i = 3; i < packets.size(); ++i) runs += "," + Hex(packets[i]);
  EXPECT_EQ(Peer("send 10.9.0.1 40001 " + runs), "SENT");
  ASSERT_TRUE(in.handler.WaitFor(packets.size()));
  EXPECT_EQ(in.handler.Packets(), packets);
  EXPECT_EQ(in.transport->GetState(), kTransportConnected);  // the empty datagram changed nothing
  in.device.Stop();
}

TEST(UdpServer, NamedAdapterBindsItsAddressAndAnUnknownNameFails) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  auto named = Unicast("v0", 40002);
  ASSERT_TRUE(named->Open());
  EXPECT_EQ(named->GetLocalAddress(), 0x0A090001u);
  auto* single = dynamic_cast<CUDPConnectionImpl<udp::CSocket>*>(named->GetConnection().get());
  ASSERT_NE(single, nullptr);
  udp::Endpoint local;
  ASSERT_TRUE(single->GetSocket().GetLocalEndpoint(local));
  EXPECT_EQ(local, udp::Endpoint(ip::make_address("10.9.0.1"), 40002));
  EXPECT_EQ(named->GetDescription(), L"v0:40002");
  named->Close();
  EXPECT_EQ(named->GetLocalAddress(), 0u);

  auto unknown = Unicast("nope", 40002);
  EXPECT_FALSE(unknown->Open());
  EXPECT_EQ(unknown->GetState(), kTransportClosed);
  EXPECT_FALSE(unknown->IsOpen());
}

TEST(UdpTransports, LoadAndSave) {
  CTestServerContext context;
  struct Case {
    const char* name;
    const char* type;
    const char* xml;
    const char* text;  // group or interface name after the load
    std::uint16_t port;
    const char* ping;  // the ping address after the load; empty: ping stays off
  } cases[] = {
      {"unicast, all interfaces", "Network.UDPServer", R"(<T><Address name="" port="7001"/></T>)", "", 7001, ""},
      {"unicast, named, with ping", "Network.UDPServer",
       R"(<T><Other/><Address name="v0" port="7002"/><Diagnostics PingEnabled="1" PingAddress="10.9.0.2"/></T>)", "v0",
       7002, "10.9.0.2"},
      {"unicast, no port", "Network.UDPServer", R"(<T><Address name="v0"/></T>)", "", 0, ""},
      {"unicast, port out of range", "Network.UDPServer", R"(<T><Address name="v0" port="70000"/></T>)", "", 0, ""},
      {"unicast, ping without an address", "Network.UDPServer",
       R"(<T><Address name="" port="7005"/><Diagnostics PingEnabled="1" PingAddress=""/></T>)", "", 7005, ""},
      {"multicast, with ping", "Network.UDP",
       R"(<T><Diagnostics PingEnabled="2" PingAddress="fd00::2"/><Address name="ff18::1" port="7003"/></T>)", "ff18::1",
       7003, "fd00::2"},
      {"multicast, empty group", "Network.UDP", R"(<T><Address name="" port="7004"/></T>)", "", 0, ""},
  };
  CTransportFactory::RegisterBuiltIns();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = CTransportFactory::Instance().Create(c.type);
    ASSERT_NE(transport, nullptr);
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(c.xml, std::strlen(c.xml), &root));
    ASSERT_NE(root->FirstChild(), nullptr);
    EXPECT_TRUE(transport->Load(root->FirstChild()));
    root->Destroy();
    std::string text;
    std::uint16_t port;
    CNetworkDiag* diagnostics;
    if (auto* u = dynamic_cast<CNetworkUDPUnicastTransport*>(transport.get())) {
      text = u->GetInterfaceName();
      port = u->GetPort();
      diagnostics = &u->diagnostics;
    } else {
      auto* m = dynamic_cast<CNetworkUDPMulticastTransport*>(transport.get());
      ASSERT_NE(m, nullptr);
      text = m->GetGroup();
      port = m->GetPort();
      diagnostics = &m->diagnostics;
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(diagnostics->pingEnabled, *c.ping != 0);
    EXPECT_EQ(diagnostics->pingAddress, c.ping);

    std::string xml;
    IChunkWriter* writer = nullptr;
    ASSERT_TRUE(Storage::CreateXMLStringWriter(xml, &writer));
    transport->Save(writer->AddChild("Transport"));
    writer->Destroy();
    EXPECT_NE(xml.find(std::string("id=\"") + c.type + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"" + std::string(c.text) + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("port=\"" + std::to_string(c.port) + "\""), std::string::npos) << xml;
    // Ping settings are written only while ping is on.
    if (*c.ping != 0)
      EXPECT_NE(xml.find(std::string("<Diagnostics PingEnabled=\"1\" PingAddress=\"") + c.ping + "\""), std::string::npos) << xml;
    else
      EXPECT_EQ(xml.find("Diagnostics"), std::string::npos) << xml;
  }
}

TEST(UdpMulticast, DeliversFromV0AndEachDatagramOnceOnTwoAdapters) {
  Q7_IN_TEST_NETWORK();
  AddSecondPair();
  CTestServerContext context;
  Input in(Multicast(kGroup, 40010));
  EXPECT_EQ(in.transport->GetDescription(), L"ff18::1234:40010");
  EXPECT_EQ(in.transport->GetKind(), L"Network");
  ASSERT_TRUE(in.device.Start());
  std::vector<std::vector<std::uint8_t>> sent;
  auto send = [&](int count) {
    std::string runs;
    for (int i = 0; i < count; ++i) {
      sent.push_back(Packet(static_cast<std::uint16_t>(sent.size()), 30));
      runs += (runs.empty() ? "" : ",") + Hex(sent.back());
    }
    EXPECT_EQ(Peer(std::string("send ") + kGroup + " 40010 " + runs + " --ifindex 10 --hops 1"), "SENT");
  };
  send(5);
  ASSERT_TRUE(in.handler.WaitFor(sent.size()));
  in.transport->Refresh();
  send(5);
  // A datagram sent to another group on the same port reaches nobody; the last one proves it came first.
  EXPECT_EQ(Peer(std::string("send ff18::5678 40010 ") + Hex(Packet(99, 30)) + " --ifindex 10 --hops 1"), "SENT");
  send(1);
  ASSERT_TRUE(in.handler.WaitFor(sent.size()));
  EXPECT_EQ(in.handler.Packets(), sent);  // once each, in order, nothing of the other group
  auto* any = dynamic_cast<CUDPConnectionImpl<udp::CAnySocket>*>(
      static_cast<CNetworkUDPMulticastTransport*>(in.transport)->GetConnection().get());
  ASSERT_NE(any, nullptr);
  auto endpoints = any->GetSocket().GetAdapterEndpoints();
  std::sort(endpoints.begin(), endpoints.end());
  EXPECT_EQ(endpoints, (std::vector<udp::Endpoint>{udp::Endpoint(ip::make_address("fd00::1"), 40010),
                                                   udp::Endpoint(ip::make_address("fd01::1"), 40010)}));
  in.device.Stop();
}

TEST(UdpMulticast, GroupsThatCannotBeUsed) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  q7::testing::CLogCapture log;
  for (const char* group : {"10.9.0.1", "fd00::1", "not an address", ""}) {
    SCOPED_TRACE(group);
    auto t = Multicast(group, 40011);
    EXPECT_FALSE(t->Open());
    EXPECT_EQ(t->GetState(), kTransportClosed);
  }
  // An IPv4 group opens (it is multicast), then its join on the IPv6 sockets fails at the first receive.
  std::uint32_t oldState = 0;
  Input in(Multicast("239.1.2.3", 40011));
  std::mutex mutex;
  std::condition_variable changed;
  in.transport->SetStateCallback([&](std::uint32_t, std::uint32_t now) {
    std::lock_guard lock(mutex);
    oldState = now;
    changed.notify_all();
  });
  ASSERT_TRUE(in.device.Start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return oldState == kTransportSilent; }));
  }
  EXPECT_TRUE(in.transport->IsOpen());
  EXPECT_TRUE(Contains(log.Lines(), kLogError, L"239.1.2.3")) << "no log line names the group";
  in.device.Stop();
}

TEST(UdpServer, ASenderTakesTheDestinationsFamilyAndOneSocket) {
  Q7_IN_TEST_NETWORK();
  AddSecondPair();  // two adapters with addresses: an all-interfaces sender must still send each packet once
  CTestServerContext context;
  struct Case {
    const char* name;
    const char* adapter;
    const char* destination;
    const char* source;          // the address the listener sees, and the transport's local address
    std::uint32_t localAddress;  // IPv4 only
  } cases[] = {
      {"all interfaces to IPv4 loopback", "", "127.0.0.1", "127.0.0.1", 0x7F000001u},
      {"all interfaces to IPv6 loopback", "", "::1", "::1", 0},
      {"named adapter to IPv4", "v0", "127.0.0.1", "10.9.0.1", 0x0A090001u},
      {"named adapter to IPv6", "v0", "::1", "fd00::1", 0},
      {"all interfaces to an adapter", "", "10.9.1.1", "10.9.1.1", 0x0A090101u},
  };
  std::uint16_t port = 40060;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++port;
    BackgroundPeer listener(std::string("recv ") + c.destination + " " + std::to_string(port) + " 2");
    ASSERT_EQ(listener.Line(), "READY");
    auto sender = CNetworkUDPUnicastTransport::MakeSender(Utf8ToWide(c.adapter), c.destination, port);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->GetLocalAddressText(), "");
    ASSERT_TRUE(sender->Open());
    EXPECT_EQ(sender->GetLocalAddress(), c.localAddress);
    EXPECT_EQ(sender->GetLocalAddressText(), c.source);
    const auto first = q7::testing::MakePacket(1, {1, 2, 3}, 1);
    const auto second = q7::testing::MakePacket(1, {4, 5, 6}, 2);
    EXPECT_TRUE(sender->Send(*first));
    EXPECT_TRUE(sender->Send(*second));
    // A copy per adapter would come second, in place of the second packet.
    const std::string from = std::string("FROM ") + c.source + " " + std::to_string(port) + " ";
    EXPECT_EQ(listener.Line(), from + Hex(BytesOf(*first)));
    EXPECT_EQ(listener.Line(), from + Hex(BytesOf(*second)));
    sender->Close();
    EXPECT_EQ(sender->GetLocalAddressText(), "");
    EXPECT_EQ(sender->GetLocalAddress(), 0u);
  }
  EXPECT_EQ(CNetworkUDPUnicastTransport::MakeSender(L"", "x.y", 40070), nullptr);
  EXPECT_EQ(CNetworkUDPUnicastTransport::MakeSender(L"", "", 40070), nullptr);
}

TEST(UdpServer, ASenderNeverFallsSilent) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  // Ticks of a short watchdog, so that the silent periods pass at once.
  struct CFastSender final : CNetworkUDPUnicastTransport {
    CFastSender() { SetWatchdogPeriod(5); }
    void OnWatchdogTick() override {
      std::lock_guard lock(mutex);
      ++ticks;
      ticked.notify_all();
    }
    std::mutex mutex;
    std::condition_variable ticked;
    std::uint32_t ticks = 0;
  };
  CFastSender sender;
  sender.SetAddress("", 40075, udp::Endpoint(ip::make_address("127.0.0.1"), 40075));
  EXPECT_FALSE(sender.IsSilenceMonitored());
  ASSERT_TRUE(sender.Open());
  sender.Start();
  {
    std::unique_lock lock(sender.mutex);
    ASSERT_TRUE(sender.ticked.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return sender.ticks > CTransport::kSilentPeriods; }));
  }
  EXPECT_EQ(sender.GetState(), kTransportConnected);
  BackgroundPeer listener("recv 127.0.0.1 40075 1");
  ASSERT_EQ(listener.Line(), "READY");
  const auto packet = q7::testing::MakePacket(1, {7, 8, 9}, 3);
  EXPECT_TRUE(sender.Send(*packet));
  EXPECT_EQ(listener.Line(), "FROM 127.0.0.1 40075 " + Hex(BytesOf(*packet)));
  sender.Stop();
  sender.Close();
  // A receiver still counts its silence.
  EXPECT_TRUE(Unicast("", 40076)->IsSilenceMonitored());
}

// A datagram longer than a receive takes, from anyone, is dropped and counted; the input stays open and
// the stream goes on. On one named adapter and on all of them.
TEST(UdpServer, AnOversizeDatagramIsDroppedAndCountedAndTheInputStaysOpen) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  struct Case {
    const char* name;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"v0", 40012}, Case{"", 40013}}) {
    SCOPED_TRACE(c.name);
    q7::testing::CLogCapture log;
    Input in(Unicast(c.name, c.port));
    ASSERT_TRUE(in.device.Start());
    std::atomic<int> changes{0};
    in.transport->SetStateCallback([&](std::uint32_t, std::uint32_t) { ++changes; });
    std::vector<std::uint8_t> big(3000, 0);
    const auto inside = Packet(1, 500);
    std::copy(inside.begin(), inside.end(), big.begin());  // a whole packet inside must not get through
    const auto before = Packet(0, 40);
    const auto after = Packet(2, 40);
    const std::string port = std::to_string(c.port);
    EXPECT_EQ(Peer("send 10.9.0.1 " + port + " " + Hex(before) + "," + Hex(big) + "," + Hex(big) + "," + Hex(after)),
              "SENT");
    ASSERT_TRUE(in.handler.WaitFor(2));
    EXPECT_EQ(in.handler.Packets(), (std::vector<std::vector<std::uint8_t>>{before, after}));
    // The framing counts what it consumed (the two packets) under the same counter.
    EXPECT_EQ(in.device.GetStatus()->RxDroppedBytes.GetTotal(), 6000u + before.size() + after.size());
    EXPECT_EQ(in.device.GetStatus()->RxBytes.GetTotal(), before.size() + after.size());
    EXPECT_EQ(in.transport->GetState(), kTransportConnected);
    EXPECT_EQ(changes.load(), 0);  // never closed, never silent
    int logged = 0;
    for (const auto& line : log.Lines()) logged += line.text.find(L"dropped a datagram of 3000 bytes") != std::wstring::npos;
    EXPECT_EQ(logged, 1);  // once, however many come
    in.device.Stop();
  }
}

// One unicast port, one input: a second one on it fails to open and says why, and the first keeps every
// datagram; once the first is closed the port is free again. Group members share their port.
TEST(UdpServer, ASecondInputOnAUnicastPortFailsToOpenWhileGroupMembersShare) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  for (const char* name : {"v0", ""}) {
    SCOPED_TRACE(name);
    q7::testing::CLogCapture log;
    Input first(Unicast(name, 40014));
    ASSERT_TRUE(first.device.Start());
    auto second = Unicast(name, 40014);
    EXPECT_FALSE(second->Open());
    EXPECT_EQ(second->GetState(), kTransportClosed);
    EXPECT_TRUE(Contains(log.Lines(), kLogError, L"port 40014: the port is already in use by another socket"));
    std::vector<std::vector<std::uint8_t>> sent;
    std::string runs;
    for (std::uint16_t i = 0; i < 8; ++i) {
      sent.push_back(Packet(i, 30));
      runs += (runs.empty() ? "" : ",") + Hex(sent.back());
    }
    EXPECT_EQ(Peer("send 10.9.0.1 40014 " + runs), "SENT");
    ASSERT_TRUE(first.handler.WaitFor(sent.size()));
    EXPECT_EQ(first.handler.Packets(), sent);
    first.device.Stop();
  }
  Input one(Multicast(kGroup, 40015));
  Input two(Multicast(kGroup, 40015));
  ASSERT_TRUE(one.device.Start());
  ASSERT_TRUE(two.device.Start());
  const auto packet = Packet(5, 30);
  EXPECT_EQ(Peer(std::string("send ") + kGroup + " 40015 " + Hex(packet) + " --ifindex 10 --hops 1"), "SENT");
  ASSERT_TRUE(one.handler.WaitFor(1));
  ASSERT_TRUE(two.handler.WaitFor(1));
  EXPECT_EQ(one.handler.Packets(), two.handler.Packets());
  one.device.Stop();
  two.device.Stop();
}

// No socket of this namespace holds the port: a dual-stack socket binds it without sharing.
bool PortIsFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  int v6only = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return bound;
}

std::size_t SocketsOpened(const std::vector<q7::testing::LogLine>& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const q7::testing::LogLine& line) {
    return line.text.find(L"UDP socket ") != std::wstring::npos && line.text.find(L"receive buffer of") != std::wstring::npos;
  }));
}

// The item takes a silent input down (Stop, Close) and opens it again later: whatever the source sent
// meanwhile - the datagram that met the silent transport, those that came while it was closed - reaches
// the handler whole and in order, read from the socket that stayed bound, and its first datagram tells
// the owner at once. A close after no silence gives the socket up.
TEST(UdpTransports, ARestartAfterASilenceReadsWhatCameMeanwhile) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CTransport>()> make;
    std::string to;  // the peer's destination
    std::uint16_t port;
    std::string options;
  };
  const Case cases[] = {
      {"unicast on all interfaces", [] { return Unicast("", 40031); }, "10.9.0.1", 40031, ""},
      {"unicast on v0", [] { return Unicast("v0", 40032); }, "10.9.0.1", 40032, ""},
      {"multicast group", [] { return Multicast(kGroup, 40033); }, kGroup, 40033, " --ifindex 10 --hops 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q7::testing::CLogCapture log;
    Input in(c.make());
    std::atomic<int> waiting{0};
    in.transport->SetWaitingCallback([&] { waiting.fetch_add(1); });
    std::vector<std::vector<std::uint8_t>> sent;
    auto send = [&](int count) {
      std::string runs;
      for (int i = 0; i < count; ++i) {
        sent.push_back(Packet(static_cast<std::uint16_t>(sent.size()), 60));
        runs += (runs.empty() ? "" : ",") + Hex(sent.back());
      }
      EXPECT_EQ(Peer("send " + c.to + " " + std::to_string(c.port) + " " + runs + c.options), "SENT");
    };
    for (int cycle = 0; cycle < 2; ++cycle) {
      SCOPED_TRACE(cycle);
      ASSERT_TRUE(in.device.Start());
      send(10);
      ASSERT_TRUE(in.handler.WaitFor(sent.size())) << in.handler.Packets().size() << " of " << sent.size();
      const std::size_t opened = SocketsOpened(log.Lines());
      in.transport->SetState(kTransportSilent);  // as the watchdog does after its silent periods
      const int before = waiting.load();
      send(10);  // the first of these meets the silent transport
      ASSERT_TRUE(q7test::WaitUntil([&] { return waiting.load() > before; })) << "the owner was not told";
      in.transport->KeepOnNextClose();  // as the item does on a silence, to start the input again
      in.device.Stop();
      EXPECT_EQ(in.transport->GetState(), kTransportClosed);
      EXPECT_FALSE(PortIsFree(c.port)) << "the socket went with the silence";
      send(300);  // while the input is down
      ASSERT_TRUE(in.device.Start());
      ASSERT_TRUE(in.handler.WaitFor(sent.size())) << in.handler.Packets().size() << " of " << sent.size();
      EXPECT_EQ(in.handler.Packets(), sent);
      EXPECT_EQ(SocketsOpened(log.Lines()), opened) << "the restart opened a socket of its own";
      EXPECT_EQ(in.device.GetStatus()->KernelDrops.GetTotal(), 0u);
    }
    in.device.Stop();  // no silence: the port is given up
    EXPECT_TRUE(PortIsFree(c.port));
    // A silent input stopped for good (no restart meant) gives it up; one kept for a restart gives it up
    // at the stop that follows instead of the restart.
    ASSERT_TRUE(in.device.Start());
    in.transport->SetState(kTransportSilent);
    in.device.Stop();
    EXPECT_TRUE(PortIsFree(c.port));
    ASSERT_TRUE(in.device.Start());
    in.transport->SetState(kTransportSilent);
    in.transport->KeepOnNextClose();
    in.device.Stop();
    EXPECT_FALSE(PortIsFree(c.port));
    in.device.Stop();
    EXPECT_TRUE(PortIsFree(c.port));
  }
}

TEST(UdpServer, SendToSourceAnswersTheLastSenderWithTheClampedLength) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  Input in(Unicast("", 40013));
  ASSERT_TRUE(in.device.Start());
  auto reply = q7::testing::MakePacket(2, std::vector<std::uint8_t>(20, 0x42), 7);
  EXPECT_FALSE(in.transport->SendToSource(*reply));  // nobody has sent yet
  EXPECT_EQ(in.device.GetStatus()->TxFailedBytes.GetTotal(), reply->GetLength());

  const auto asked = Packet(1, 40);
  BackgroundPeer asker("ask 10.9.0.1 40013 " + Hex(asked));
  const std::string ready = asker.Line();
  ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
  ASSERT_TRUE(in.handler.WaitFor(1));
  EXPECT_EQ(in.handler.Packets().front(), asked);
  // The last sender is stored once the delivery returned: wait for the packet, then for the store.
  bool sent = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(sent = in.transport->SendToSource(*reply)) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(sent);
  EXPECT_EQ(asker.Line(), "FROM 10.9.0.1 40013 " + Hex(BytesOf(*reply)));

  // A length field beyond the buffer sends one whole buffer, never more.
  BackgroundPeer second("ask 10.9.0.1 40013 " + Hex(Packet(2, 40)));
  const std::string ready2 = second.Line();
  ASSERT_EQ(ready2.rfind("READY ", 0), 0u) << ready2;
  const auto* impl = dynamic_cast<CUDPConnectionImpl<udp::CAnySocket>*>(
      static_cast<CNetworkUDPUnicastTransport*>(in.transport)->GetConnection().get());
  ASSERT_NE(impl, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (impl->GetLastSender().port() != std::stoi(ready2.substr(6)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  reply->SetPayloadLength(0xFFFF);
  EXPECT_TRUE(in.transport->SendToSource(*reply));
  EXPECT_EQ(second.Line(),
            "FROM 10.9.0.1 40013 " + Hex(std::vector<std::uint8_t>(reply->Bytes(), reply->Bytes() + kPacketSize)));
  EXPECT_EQ(in.device.GetStatus()->TxBytes.GetTotal(), BytesOf(*q7::testing::MakePacket(2, std::vector<std::uint8_t>(20), 7)).size() + kPacketSize);
  in.device.Stop();
}

TEST(UdpAnySocket, SendsOnEveryAdapterAndRefreshDropsAGoneOne) {
  Q7_IN_TEST_NETWORK();
  AddSecondPair();
  CTestServerContext context;
  auto connection = CreateUDPConnection(ip::make_address("::"), std::make_shared<CUDPConnection::Strand>(context.GetIOService()));
  auto* any = dynamic_cast<CUDPConnectionImpl<udp::CAnySocket>*>(connection.get());
  ASSERT_NE(any, nullptr);
  ASSERT_TRUE(connection->Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v6::any(), 40020)),
                               udp::Endpoint(ip::make_address(kGroup), 40021)));
  // One member joined on both adapters: one datagram through each adapter socket, the count reported once.
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  {
    // Gone before the close below: the peer's process inherits the sockets' descriptors while it runs.
    const unsigned w0 = if_nametoindex("w0");
    BackgroundPeer member(std::string("recv :: 40021 2 --group ") + kGroup + " --ifindex 10," + std::to_string(w0));
    ASSERT_EQ(member.Line(), "READY");
    EXPECT_EQ(any->GetSocket().SendTo(bytes.data(), bytes.size(), udp::Endpoint(ip::make_address(kGroup), 40021)), 3u);
    std::vector<std::string> got{member.Line(), member.Line()};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"FROM fd00::1 40020 010203", "FROM fd01::1 40020 010203"}));
  }
  EXPECT_EQ(any->GetSocket().GetAdapterEndpoints().size(), 2u);

  ASSERT_TRUE(q7test::Ip("link set w0 down"));
  connection->Refresh();
  EXPECT_TRUE(connection->Send(bytes.data(), bytes.size()));  // runs the rebuild
  EXPECT_EQ(any->GetSocket().GetAdapterEndpoints(),
            (std::vector<udp::Endpoint>{udp::Endpoint(ip::make_address("fd00::1"), 40020)}));
  EXPECT_FALSE(any->GetSocket().IsMainSocketOpen());
  const udp::Endpoint unspecified(ip::address_v6::any(), 40021);
  EXPECT_EQ(any->GetSocket().SendTo(bytes.data(), bytes.size(), unspecified), 0u);
  ASSERT_TRUE(connection->SetCallbacks(1, [](const std::uint8_t*, std::size_t, const udp::Endpoint&) { return true; },
                                       [](const udp::ErrorCode&) {}));
  ASSERT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 UDP read") == 1; }));
  connection->Close();
  EXPECT_FALSE(connection->IsOpen());
  // Closed at once: the port is free on the adapter's address, and the reading threads are gone.
  const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_port = htons(40020);
  ::inet_pton(AF_INET6, "fd00::1", &local.sin6_addr);
  EXPECT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
  ::close(probe);
  EXPECT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 UDP read") == 0; }));
  // With no socket left nothing is sent, and that is not reported as sent.
  EXPECT_EQ(any->GetSocket().SendTo(bytes.data(), bytes.size(), udp::Endpoint(ip::make_address(kGroup), 40021)), 0u);
  EXPECT_FALSE(connection->IsOpen());
}

TEST(UdpHostOnly, LoopbackInterfaceNeverPutsADatagramOnTheWire) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  // A neighbour the kernel would send to at once, without asking first.
  ASSERT_TRUE(q7test::Ip("neigh add 10.9.0.99 lladdr 02:00:00:00:00:99 dev v0 nud permanent"));
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const auto packet = q7::testing::MakePacket(1, {4, 5, 6});
  // Each capture ends at a marker that Python puts on the wire after the system's send: a frame of that
  // send would have come first.
  const std::string marker = " 40039 00 --ifindex 10 --hops 1";

  // IPv4: Linux refuses a time-to-live of 0, so unicast is limited to this host's addresses.
  auto transport = std::make_unique<CNetworkUDPUnicastTransport>();
  transport->SetAddress("Loopback Interface", 40030, udp::Endpoint(ip::make_address("10.9.0.99"), 40031));
  ASSERT_TRUE(transport->Open());
  auto* single = dynamic_cast<CUDPConnectionImpl<udp::CSocket>*>(transport->GetConnection().get());
  ASSERT_NE(single, nullptr);
  int unicast = -1, multicast = -1;
  ASSERT_TRUE(single->GetSocket().GetHopLimits(unicast, multicast));
  EXPECT_EQ(multicast, 0);
  {
    BackgroundPeer capture("capture v1 40031 40039");
    ASSERT_EQ(capture.Line(), "READY");
    EXPECT_FALSE(transport->Send(*packet));
    EXPECT_EQ(Peer("send 10.9.0.99" + marker), "SENT");
    EXPECT_EQ(capture.Line(), "FRAMES 0");
  }
  auto local = std::make_unique<CNetworkUDPUnicastTransport>();
  local->SetAddress("Loopback Interface", 40032, udp::Endpoint(ip::make_address("10.9.0.1"), 40033));
  ASSERT_TRUE(local->Open());
  {
    BackgroundPeer receiver("recv 10.9.0.1 40033 1");
    ASSERT_EQ(receiver.Line(), "READY");
    EXPECT_TRUE(local->Send(*packet));
    EXPECT_EQ(receiver.Line(), "FROM 10.9.0.1 40032 " + Hex(BytesOf(*packet)));
  }

  // IPv6: both hop limits 0; a group is joined on the interface before the first send to it.
  udp::CLocalEndpoint record;
  ASSERT_TRUE(udp::ResolveEndpoint(record, L"Loopback Interface", 0, false));
  ASSERT_TRUE(record.IsHostOnly());
  udp::CSocket six(context.GetIOService());
  six.Open(record);
  ASSERT_TRUE(six.GetHopLimits(unicast, multicast));
  EXPECT_EQ(unicast, 0);
  EXPECT_EQ(multicast, 0);
  udp::Endpoint own;
  ASSERT_TRUE(six.GetLocalEndpoint(own));
  {
    BackgroundPeer capture("capture v1 40034 40039");
    ASSERT_EQ(capture.Line(), "READY");
    EXPECT_EQ(six.SendTo(bytes.data(), bytes.size(), udp::Endpoint(ip::make_address(kGroup), 40034)), 3u);
    EXPECT_EQ(six.SendTo(bytes.data(), bytes.size(), udp::Endpoint(ip::make_address("fd00::99"), 40034)), 0u);
    EXPECT_EQ(Peer(std::string("send ") + kGroup + marker), "SENT");
    EXPECT_EQ(capture.Line(), "FRAMES 0");
  }
  {
    BackgroundPeer member(std::string("recv :: 40035 1 --group ") + kGroup + " --ifindex 10");
    ASSERT_EQ(member.Line(), "READY");
    BackgroundPeer capture("capture v1 40035 40039");
    ASSERT_EQ(capture.Line(), "READY");
    EXPECT_EQ(six.SendTo(bytes.data(), bytes.size(), udp::Endpoint(ip::make_address(kGroup), 40035)), 3u);
    EXPECT_EQ(member.Line(), "FROM fd00::1 " + std::to_string(own.port()) + " 010203");
    EXPECT_EQ(Peer(std::string("send ") + kGroup + marker), "SENT");
    EXPECT_EQ(capture.Line(), "FRAMES 0");
  }
}

TEST(UdpServer, KernelDropsAreCountedAndTheGrantedBufferLogged) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  q7::testing::CLogCapture log;
  // Counts the datagrams handed to the framing, whatever the framing then does with them.
  struct CCounting final : CNetworkUDPUnicastTransport {
    void OnReceived(const std::uint8_t* bytes, std::size_t count) override {
      datagrams.fetch_add(1);
      CNetworkUDPUnicastTransport::OnReceived(bytes, count);
    }
    std::atomic<std::uint64_t> datagrams{0};
  };
  auto owned = std::make_unique<CCounting>();
  owned->SetAddress("v0", 40040, udp::Endpoint(ip::address_v4::any(), 0));
  CCounting* unicast = owned.get();
  Input in(std::move(owned));
  ASSERT_TRUE(unicast->Open());  // opened, not started: the kernel's buffer fills and then drops
  EXPECT_EQ(Peer("flood 10.9.0.1 40040 20000 1024"), "SENT 20000");
  // Asked, the kernel gives its count while no datagram has been read that could report it.
  const long long unread = q7test::KernelUdpDrops(40040);
  EXPECT_GT(unread, 0);
  EXPECT_EQ(static_cast<long long>(unicast->GetDroppedDatagrams()), unread);
  unicast->Start();
  EXPECT_EQ(Peer("flood 10.9.0.1 40040 10 1024"), "SENT 10");
  auto delivered = [&] { return unicast->datagrams.load(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (delivered() + unicast->GetDroppedDatagrams() < 20010 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const std::uint64_t drops = unicast->GetDroppedDatagrams();
  EXPECT_EQ(delivered() + drops, 20010u) << delivered() << " delivered, " << drops << " dropped";
  EXPECT_GT(drops, 0u);
  // The last datagrams reported the whole count: the input's status holds it.
  EXPECT_TRUE(in.device.GetStatus()->CountsKernelDrops.load());
  EXPECT_EQ(in.device.GetStatus()->KernelDrops.GetTotal(), drops);

  // The socket's line in /proc/net/udp ends with the kernel's own drop count.
  EXPECT_EQ(q7test::KernelUdpDrops(40040), static_cast<long long>(drops));

  auto* single = dynamic_cast<CUDPConnectionImpl<udp::CSocket>*>(unicast->GetConnection().get());
  ASSERT_NE(single, nullptr);
  const int granted = single->GetSocket().GetReceiveBufferSize();
  std::ifstream maxFile("/proc/sys/net/core/rmem_max");
  long long rmemMax = 0;
  maxFile >> rmemMax;
  const long long ordinary = 2 * std::min<long long>(udp::kReceiveBufferBytes, rmemMax);
  const long long forced = 2LL * udp::kReceiveBufferBytes;  // where SO_RCVBUFFORCE is allowed
  EXPECT_TRUE(granted == ordinary || granted == forced) << granted;
  // A warning only when the kernel granted less than asked (Linux reports twice what it grants).
  const int sendGranted = single->GetSocket().GetSendBufferSize();
  const bool smaller = granted < udp::kReceiveBufferBytes || sendGranted < udp::kSendBufferBytes;
  const std::wstring line = L"10.9.0.1:40040: receive buffer of " + std::to_wstring(granted) + L" bytes";
  EXPECT_TRUE(Contains(log.Lines(), smaller ? kLogWarning : kLogInfo, line)) << granted << " " << sendGranted;
  EXPECT_FALSE(Contains(log.Lines(), smaller ? kLogInfo : kLogWarning, line));
  EXPECT_TRUE(Contains(log.Lines(), kLogWarning, L"the kernel dropped"));
  unicast->Stop();
  unicast->Close();
}

// A backlog is read in runs of up to 256 datagrams (8 reads of 32) before the reading handler returns:
// 256 full-size packets are as much as the framing buffer holds, and none of them may be refused there.
TEST(UdpServer, ABacklogOfFullSizePacketsReachesTheHandlerWholeAndInOrder) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  auto owned = Unicast("v0", 40041);
  CNetworkUDPUnicastTransport* unicast = owned.get();
  Input in(std::move(owned));
  ASSERT_TRUE(unicast->Open());  // opened, not started: the datagrams wait in the kernel's buffer
  constexpr std::size_t kCount = 600;
  EXPECT_EQ(Peer("flood 10.9.0.1 40041 " + std::to_string(kCount) + " 1024"), "SENT " + std::to_string(kCount));
  unicast->Start();
  EXPECT_TRUE(in.handler.WaitFor(kCount));
  const auto packets = in.handler.Packets();
  ASSERT_EQ(packets.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(packets[i].size(), 1024u);
    EXPECT_EQ((packets[i][5] << 8) | packets[i][6], static_cast<int>(i));
  }
  EXPECT_EQ(unicast->GetDroppedDatagrams(), 0u);  // the kernel kept them all: any loss was the framing's
  unicast->Stop();
  unicast->Close();
}

TEST(UdpAnySocket, OneThreadReceivesWhileAnotherSendsAndRefreshes) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  auto connection = CreateUDPConnection(ip::make_address("::"), std::make_shared<CUDPConnection::Strand>(context.GetIOService()));
  // Sending to its own group and port: the copy looped back on v0 comes to its own socket.
  ASSERT_TRUE(connection->Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v6::any(), 40050)),
                               udp::Endpoint(ip::make_address(kGroup), 40050)));
  constexpr int kCount = 500;
  std::mutex mutex;
  std::condition_variable arrived;
  int received = 0;
  std::vector<std::uint8_t> order;
  ASSERT_TRUE(connection->SetCallbacks(
      1,
      [&](const std::uint8_t* bytes, std::size_t count, const udp::Endpoint&) {
        std::lock_guard lock(mutex);
        ++received;
        if (count == 2) order.push_back(bytes[1]);
        arrived.notify_all();
        return true;
      },
      [&](const udp::ErrorCode& error) { ADD_FAILURE() << error.message(); }));
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      EXPECT_TRUE(connection->Send(bytes, sizeof bytes));
      if (i % 100 == 50) connection->Refresh();
    }
  });
  sender.join();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return received >= kCount; })) << received;
    EXPECT_EQ(received, kCount);
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<std::uint8_t>(i)) << "out of order at " << i;
  }
  connection->ClearCallbacks();
  connection->Close();
}

TEST(UdpAnySocket, AnAdapterThatGoesAndComesBackWhileTheStreamFlowsLeavesTheOthersReadsWhole) {
  Q7_IN_TEST_NETWORK();
  AddSecondPair();
  CTestServerContext context;
  auto connection = CreateUDPConnection(ip::make_address("::"), std::make_shared<CUDPConnection::Strand>(context.GetIOService()));
  auto* any = dynamic_cast<CUDPConnectionImpl<udp::CAnySocket>*>(connection.get());
  ASSERT_NE(any, nullptr);
  ASSERT_TRUE(connection->Open(udp::CLocalEndpoint(udp::Endpoint(ip::address_v6::any(), 40070)),
                               udp::Endpoint(ip::address_v6::any(), 0)));
  ASSERT_EQ(any->GetSocket().GetAdapterEndpoints().size(), 2u);
  constexpr std::uint32_t kOnW0 = 1u << 30;  // numbers sent to w0's address start here
  std::mutex mutex;
  std::vector<std::uint32_t> onV0;
  std::vector<std::uint32_t> onW0;
  ASSERT_TRUE(connection->SetCallbacks(
      1,
      [&](const std::uint8_t* bytes, std::size_t count, const udp::Endpoint&) {
        std::uint32_t number = 0;
        if (count == sizeof number) std::memcpy(&number, bytes, sizeof number);
        std::lock_guard lock(mutex);
        (number >= kOnW0 ? onW0 : onV0).push_back(number);
        return true;
      },
      [&](const udp::ErrorCode& error) { ADD_FAILURE() << error.message(); }));
  const int out = ::socket(AF_INET6, SOCK_DGRAM, 0);
  auto sendTo = [&](const char* address, std::uint32_t number) {
    const udp::Endpoint to(ip::make_address(address), 40070);
    return ::sendto(out, &number, sizeof number, 0, to.data(), static_cast<socklen_t>(to.size())) == sizeof number;
  };
  auto countOf = [&](const std::vector<std::uint32_t>& list) {
    std::lock_guard lock(mutex);
    return list.size();
  };
  // v0's stream flows throughout; the rebuilds run within its deliveries (the receive started again).
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> sent{0};
  // At most kInFlight ahead of the handler: the kernel's receive buffer (some 9000 small datagrams) never
  // overflows while a loaded machine holds the reading thread back.
  constexpr std::uint32_t kInFlight = 1000;
  std::thread sender([&] {
    for (std::uint32_t n = 0; !stop.load(); ++n) {
      while (!stop.load() && n >= countOf(onV0) + kInFlight) std::this_thread::yield();
      EXPECT_TRUE(sendTo("fd00::1", n));
      sent = n + 1;
      std::this_thread::yield();
    }
  });
  // However the test leaves (an ASSERT returns early), the sender stops and the handler is let go before
  // the lists it fills.
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[&] {
    stop = true;
    if (sender.joinable()) sender.join();
    connection->ClearCallbacks();
  }};
  ASSERT_TRUE(sendTo("fd01::1", kOnW0));
  ASSERT_TRUE(q7test::WaitUntil([&] { return countOf(onW0) == 1; }));
  ASSERT_TRUE(q7test::Ip("link set w0 down"));
  connection->Refresh();
  ASSERT_TRUE(q7test::WaitUntil([&] { return any->GetSocket().GetAdapterEndpoints().size() == 1; }));
  ASSERT_TRUE(q7test::Ip("link set w0 up"));
  ASSERT_TRUE(q7test::Ip("addr add fd01::1/64 dev w0 nodad"));
  ASSERT_TRUE(q7test::WaitUntil(W0Ready));
  connection->Refresh();
  ASSERT_TRUE(q7test::WaitUntil([&] { return any->GetSocket().GetAdapterEndpoints().size() == 2; }));
  ASSERT_TRUE(sendTo("fd01::1", kOnW0 + 1));
  ASSERT_TRUE(q7test::WaitUntil([&] { return countOf(onW0) == 2; }));
  stop = true;
  sender.join();
  // Every datagram but those the IP layer lost reaches the handler, each once and in order.
  long lost = 0;
  ASSERT_TRUE(q7test::WaitUntil([&] {
    lost = IpLost();
    return countOf(onV0) + static_cast<std::size_t>(std::max(lost, 0L)) >= sent.load();
  })) << countOf(onV0) << " of " << sent.load() << ", " << lost << " lost by the IP layer, "
      << any->GetSocket().GetDroppedDatagrams() << " dropped by the sockets";
  ::close(out);
  connection->ClearCallbacks();
  connection->Close();
  std::lock_guard lock(mutex);
  EXPECT_EQ(onW0, (std::vector<std::uint32_t>{kOnW0, kOnW0 + 1}));
  ASSERT_GE(onV0.size() + static_cast<std::size_t>(std::max(lost, 0L)), sent.load());
  for (std::uint32_t i = 0; i < onV0.size(); ++i) {
    ASSERT_LT(onV0[i], sent.load());
    if (i > 0) {
      ASSERT_LT(onV0[i - 1], onV0[i]) << "v0's stream out of order or doubled at " << i;
    }
  }
}

TEST(UdpTransports, BuiltInRegistrations) {
  CTestServerContext context;
  CTransportFactory::RegisterBuiltIns();
  CTransportFactory::RegisterBuiltIns();  // a second call changes nothing
  auto multicast = CTransportFactory::Instance().Create("Network.UDP");
  auto unicast = CTransportFactory::Instance().Create("Network.UDPServer");
  EXPECT_NE(dynamic_cast<CNetworkUDPMulticastTransport*>(multicast.get()), nullptr);
  EXPECT_NE(dynamic_cast<CNetworkUDPUnicastTransport*>(unicast.get()), nullptr);
  EXPECT_EQ(CTransportFactory::Instance().Create("network.udp"), nullptr);
  // Fresh instances carry the defaults.
  auto* m = dynamic_cast<CNetworkUDPMulticastTransport*>(multicast.get());
  EXPECT_EQ(m->GetGroup(), "");
  EXPECT_EQ(m->GetPort(), 0);
  EXPECT_EQ(m->GetState(), kTransportClosed);
  EXPECT_FALSE(m->IsOpen());
  EXPECT_FALSE(m->Send(*q7::testing::MakePacket(1, {1})));  // closed: nothing to send on
}

// A receiver's type-5 packets tell its control protocol which server to ask. Anybody who reaches the port
// could name any address, so only a packet that names the datagram's own sender is delivered; the others
// are cut out of their datagram, counted as dropped and logged once per open.
TEST(UdpServer, ControlPacketsMustNameTheirSender) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  q7::testing::CLogCapture log;
  auto owned = Unicast("", 40050);
  CNetworkUDPUnicastTransport* unicast = owned.get();
  Input in(std::move(owned));
  ASSERT_TRUE(unicast->Open());
  unicast->Start();
  const auto control = [](std::uint32_t ipv4) { return BytesOf(*q7::testing::MakeControlInfo(ipv4, 8080, 9)); };
  const auto own = control(0x0A090001);      // 10.9.0.1, the sender
  const auto other = control(0x0A090002);    // 10.9.0.2, somebody else
  const auto data1 = Packet(1, 20), data2 = Packet(2, 30);
  auto mixed = data1;
  mixed.insert(mixed.end(), other.begin(), other.end());
  mixed.insert(mixed.end(), data2.begin(), data2.end());
  // Datagrams: own control packet; a foreign one alone; data, foreign control and data in one; the foreign
  // one again (no second log line).
  EXPECT_EQ(Peer("send 10.9.0.1 40050 " + Hex(own) + "," + Hex(other) + "," + Hex(mixed) + "," + Hex(other) +
                 " --bind 10.9.0.1"),
            "SENT");
  ASSERT_TRUE(in.handler.WaitFor(3));
  const auto packets = in.handler.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], own);
  EXPECT_EQ(packets[1], data1);
  EXPECT_EQ(packets[2], data2);
  // Only the delivered packets count as received; the cut ones count as dropped, on top of the runs the
  // framing reports as consumed.
  const std::uint64_t delivered = own.size() + data1.size() + data2.size();
  q7::CDeviceStatus* status = unicast->GetStatus();
  EXPECT_TRUE(q7test::WaitUntil([&] { return status->RxDroppedBytes.GetTotal() == delivered + 3 * other.size(); }))
      << status->RxDroppedBytes.GetTotal() << " dropped bytes";
  EXPECT_EQ(status->RxBytes.GetTotal(), delivered);
  int lines = 0;
  for (const auto& line : log.Lines())
    if (line.text.find(L"names 10.9.0.2") != std::wstring::npos) ++lines;
  EXPECT_EQ(lines, 1);
  unicast->Stop();
  unicast->Close();
}
