// The transport that follows another server's output: where it listens comes from a scripted control
// protocol; datagrams come from a Python peer on v0 of the test network (v0 fd00::1, index 10; v1 without
// an IPv6 address, index 11).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "server/transports/device.h"
#include "server/transports/transport_factory.h"
#include "server/transports/udp_connection.h"
#include "server/transports/voren_udp_transport.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/python_peer.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using q7::testing::CTestServerContext;
namespace ip = boost::asio::ip;

namespace {

// Checks an input that asks a control protocol where another server sends its packets and then
// listens on that multicast group. ProtocolScope puts a scripted CFakeProtocol in place of the
// real lookup, Input ties a device, a handler and the transport together, and Send has the Python
// peer emit datagrams. The scope must be set up before the device starts, since opening the
// transport is what asks for the information. The tests compare delivered packets, dropped bytes
// and the number of lookups; the last one covers only loading and saving.
const std::string kPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";

using q7test::Hex;

// One datagram per byte run, from v0 to the group.
void Send(const std::string& group, std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams) {
  // The datagrams are passed as hex runs separated by commas, one run for each datagram.
  std::string runs;
  for (const auto& d : datagrams) runs += (runs.empty() ? "" : ",") + Hex(d);
  // The command returns once the peer has reported, so the datagrams have left by then, but
  // receiving them is still up to the input and callers have to wait for it. The interface index
  // 10 selects v0.
  EXPECT_EQ(q7test::RunCommand("python3 " + kPeer + " send " + group + " " + std::to_string(port) + " " + runs +
                               " --ifindex 10 --hops 1"),
            "SENT");
}

std::vector<std::uint8_t> Packet(std::uint8_t type, std::size_t payload, std::uint16_t sequence) {
  // The payload counts up from sequence * 7, cut to a byte, so sequence 2 starts with 14, 15, 16.
  // Packets with different sequences thus differ in content too. The result is the payload plus 7
  // header bytes.
  std::vector<std::uint8_t> data(payload);
  for (std::size_t i = 0; i < payload; ++i) data[i] = static_cast<std::uint8_t>(sequence * 7 + i);
  auto packet = q7::testing::MakePacket(type, data, sequence);
  return {packet->Bytes(), packet->Bytes() + packet->GetLength()};
}

// A control protocol that answers with scripted information and counts the lookups it is asked for.
class CFakeProtocol final : public IControlProtocol {
 public:
  void SetServerAddress(std::uint32_t, std::uint16_t) override {}
  // Each call is counted, even when the answer is false, and in that case the caller's info is
  // left untouched. The lock is there because lookups may come from another thread than the
  // test's.
  bool GetInfo(CInfo& info) override {
    std::lock_guard lock(mutex);
    ++infoCalls;
    if (known) info = answer;
    return known;
  }
  void Rediscover() override {
    std::lock_guard lock(mutex);
    ++rediscovered;
  }
  bool GetMetaData(const std::uint8_t*, std::vector<std::uint8_t>&) override { return false; }
  bool GetImage(std::int64_t, std::int64_t, const std::wstring&, const std::function<void(std::uint64_t, std::uint64_t)>&,
                const std::function<bool()>&) override {
    return false;
  }
  int Rediscovered() {
    std::lock_guard lock(mutex);
    return rediscovered;
  }
  int InfoCalls() {
    std::lock_guard lock(mutex);
    return infoCalls;
  }

  std::mutex mutex;
  bool known = true;
  CInfo answer;
  int rediscovered = 0;
  int infoCalls = 0;
};

// The finder captures nothing and reads this pointer at each lookup.
CFakeProtocol* g_protocol = nullptr;

// Installs the fake as every transport's protocol (null: no transport has one) for the test's length.
class ProtocolScope {
 public:
  // The pointer is set before the finder that reads it is installed, and the destructor goes the
  // other way round. An Input declared after the scope is destroyed before it, so its transport
  // can still find the protocol while it closes.
  explicit ProtocolScope(CFakeProtocol* protocol) {
    g_protocol = protocol;
    m_previous = SetControlProtocolFinder([](CTransport&) -> IControlProtocol* { return g_protocol; });
  }
  ~ProtocolScope() {
    SetControlProtocolFinder(m_previous);
    g_protocol = nullptr;
  }

 private:
  ControlProtocolFinder m_previous;
};

// The scope field carries the interface index. The port is an int so that a test can pass a value
// no port can have, such as 70000.
CInfo Info(const std::string& group, int port, int index) {
  CInfo info;
  info.multicastAddress = group;
  info.multicastPort = port;
  info.scope = index;
  return info;
}

// For the tests of the data road: a Python peer that a loaded machine starts only seconds later must find
// neither a silence packet among the datagrams nor the input gone silent.
constexpr std::uint32_t kNoWatchdogMs = 3600 * 1000;

// Opens up the watchdog period for tests. The constructor sets it before the transport can be
// started.
class CWatchedVorenTransport final : public CVorenUDPTransport {
 public:
  explicit CWatchedVorenTransport(std::uint32_t watchdogMs = kDefaultWatchdogMs) { SetWatchdogPeriod(watchdogMs); }
  using CTransport::SetWatchdogPeriod;
};

struct Input {
  explicit Input(std::uint32_t watchdogMs = CTransport::kDefaultWatchdogMs) {
    auto owned = std::make_unique<CWatchedVorenTransport>(watchdogMs);
    transport = owned.get();
    device.SetPacketHandler(&handler);
    device.SetTransport(std::move(owned));
  }
  // Takes the transport out of the device while the handler is still there. The transport member
  // is only a borrowed pointer and dangles from here on.
  ~Input() { device.SetTransport(nullptr); }
  // Gives 0 as long as the handler has no status to read.
  std::uint64_t Dropped() { return handler.status ? handler.status->RxDroppedBytes.GetTotal() : 0; }
  CCollectingHandler handler;
  CDevice device;
  CWatchedVorenTransport* transport;
};

bool WaitForPacket(CCollectingHandler& handler, const std::vector<std::uint8_t>& bytes) {
  // The packet's position is unknown, since silence packets may come before it. Each round waits
  // for one packet more and searches the whole list again; a wait that times out ends the search
  // with false.
  for (std::size_t n = 1;; ++n) {
    if (!handler.WaitFor(n)) return false;
    const auto packets = handler.Packets();
    if (std::find(packets.begin(), packets.end(), bytes) != packets.end()) return true;
  }
}

using q7test::WaitUntil;

}  // namespace

TEST(VorenUdp, OpensOnTheAnnouncedGroupAndDeliversOnePacketPerDatagram) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  CFakeProtocol protocol;
  protocol.answer = Info("ff18::1", 40100, 10);
  ProtocolScope scope(&protocol);

  // Dirty buffers in the pool: a packet delivered with bytes past its datagram would show them.
  std::vector<CPacket*> dirty;
  // All 64 buffers are taken before the first goes back. Releasing each one inside the loop could
  // hand out the same buffer again and again.
  for (int i = 0; i < 64; ++i) {
    dirty.push_back(AllocPacket());
    std::memset(dirty.back()->Bytes(), 0xAA, kPacketSize);
  }
  for (CPacket* p : dirty) ReleasePacket(p);

  Input in(kNoWatchdogMs);
  ASSERT_TRUE(in.device.Start());
  EXPECT_EQ(in.transport->GetState(), kTransportConnected);
  // The announcement names only the group, the port and the index; the local address is the one v0
  // has.
  EXPECT_EQ(in.transport->GetLocalEndpoint(), udp::Endpoint(ip::make_address("fd00::1"), 40100));
  EXPECT_EQ(in.transport->GetGroupEndpoint().GetEndpoint(), udp::Endpoint(ip::make_address("ff18::1"), 40100));
  EXPECT_FALSE(in.transport->GetGroupEndpoint().IsHostOnly());
  EXPECT_EQ(protocol.Rediscovered(), 0);

  // A packet is 7 header bytes plus its payload, so the payloads of 30, 20 and 18 bytes give
  // lengths of 37, 27 and 25.
  const auto valid = Packet(1, 30, 1);
  auto trailing = Packet(1, 20, 2);
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  auto two = Packet(1, 18, 3);
  const auto second = Packet(1, 40, 4);
  two.insert(two.end(), second.begin(), second.end());
  std::vector<std::uint8_t> big = Packet(1, 1017, 5);
  big.resize(1500, 0x55);
  auto claimsMore = Packet(1, 100, 6);
  claimsMore.resize(50);
  auto badMagic = Packet(1, 30, 7);
  badMagic[0] = 0x72;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::size_t delivered;  // bytes of the first packet delivered; 0: the datagram is counted as dropped
  } cases[] = {
      {"one valid packet", valid, valid.size()},
      {"a packet and trailing bytes", trailing, 27},
      {"two packets", two, 25},
      {"1500 bytes", big, 0},
      {"6 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 6), 0},
      {"header says 100 payload bytes, 50-byte datagram", claimsMore, 0},
      {"bad magic", badMagic, 0},
      {"type 6 with 142 payload bytes", Packet(6, 142, 8), 0},
  };
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<std::vector<std::uint8_t>> expected;
  std::uint64_t dropped = 0;
  // A datagram whose first packet is good delivers that packet, and the bytes behind it are not
  // counted as dropped, even when they form a second packet. A bad datagram counts in full: 1500 +
  // 6 + 50 + 37 + 149 = 1742.
  for (const Case& c : cases) {
    datagrams.push_back(c.datagram);
    if (c.delivered != 0)
      expected.emplace_back(c.datagram.begin(), c.datagram.begin() + static_cast<std::ptrdiff_t>(c.delivered));
    else
      dropped += c.datagram.size();
  }
  // The last one proves every earlier datagram has been handled.
  datagrams.push_back(Packet(1, 17, 9));
  expected.push_back(datagrams.back());
  Send("ff18::1", 40100, datagrams);
  ASSERT_TRUE(in.handler.WaitFor(expected.size()));
  const auto packets = in.handler.Packets();
  ASSERT_EQ(packets.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(packets[i]), Hex(expected[i])) << i;
  EXPECT_EQ(in.Dropped(), dropped);
  in.device.Stop();
}

TEST(VorenUdp, IndexZeroListensOnTheLowestAdapterHostOnly) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  CFakeProtocol protocol;
  protocol.answer = Info("ff18::2", 40101, 0);
  ProtocolScope scope(&protocol);
  Input in;
  ASSERT_TRUE(in.device.Start());
  EXPECT_EQ(in.transport->GetLocalEndpoint(), udp::Endpoint(ip::make_address("fd00::1"), 40101));
  auto* single = dynamic_cast<CUDPConnectionImpl<udp::CSocket>*>(in.transport->GetConnection().get());
  ASSERT_NE(single, nullptr);
  // Starting at -1 means that values never filled in cannot pass for the expected 0. A hop limit
  // of 0 keeps datagrams on this host.
  int unicast = -1;
  int multicast = -1;
  ASSERT_TRUE(single->GetSocket().GetHopLimits(unicast, multicast));
  EXPECT_EQ(unicast, 0);
  EXPECT_EQ(multicast, 0);
  // The socket reports the adapter's address as its local endpoint.
  udp::Endpoint bound;
  ASSERT_TRUE(single->GetSocket().GetLocalEndpoint(bound));
  EXPECT_EQ(bound, udp::Endpoint(ip::make_address("fd00::1"), 40101));
  in.device.Stop();
}

TEST(VorenUdp, InformationThatCannotBeUsedNeverOpens) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  struct Case {
    const char* name;
    bool withProtocol;
    bool known;
    CInfo info;
    // A new lookup is asked for when information was given but cannot be used. When nothing is
    // known yet, or there is no protocol, there is nothing to look up again.
    int rediscovered;
  } cases[] = {
      {"IPv4 group", true, true, Info("239.1.1.1", 40102, 10), 1},
      {"an index without a usable adapter", true, true, Info("ff18::1", 40102, 11), 1},
      {"an index no adapter has", true, true, Info("ff18::1", 40102, 999), 1},
      {"not a group", true, true, Info("fd00::1", 40102, 10), 1},
      {"no address at all", true, true, Info("", 40102, 10), 1},
      {"a port out of range", true, true, Info("ff18::1", 70000, 10), 1},
      {"information not known yet", true, false, Info("ff18::1", 40102, 10), 0},
      {"no control protocol", false, true, Info("ff18::1", 40102, 10), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeProtocol protocol;
    protocol.known = c.known;
    protocol.answer = c.info;
    ProtocolScope scope(c.withProtocol ? &protocol : nullptr);
    // Opened directly, without a device, so the result and the state left behind can be read at
    // once.
    CVorenUDPTransport transport;
    EXPECT_FALSE(transport.Open());
    EXPECT_EQ(transport.GetState(), kTransportClosed);
    EXPECT_EQ(transport.GetConnection(), nullptr);
    EXPECT_EQ(protocol.Rediscovered(), c.rediscovered);
    // One question for each Open: a failed attempt does not ask again by itself.
    EXPECT_EQ(protocol.InfoCalls(), c.withProtocol ? 1 : 0);
  }
}

TEST(VorenUdp, SilenceLooksTheSenderUpAgainAndARestartAsksAfresh) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  CFakeProtocol protocol;
  protocol.answer = Info("ff18::3", 40103, 10);
  ProtocolScope scope(&protocol);
  // 20 ms without data is enough to make the input silent, and no datagram is sent before that.
  Input in(20);
  ASSERT_TRUE(in.device.Start());
  EXPECT_EQ(protocol.InfoCalls(), 1);
  // The state is stored before its change is handled: wait for the lookup it asks for.
  ASSERT_TRUE(WaitUntil([&] { return protocol.Rediscovered() != 0; }));
  EXPECT_EQ(in.transport->GetState(), kTransportSilent);
  EXPECT_EQ(protocol.Rediscovered(), 1);
  EXPECT_TRUE(in.transport->IsOpen());
  Send("ff18::3", 40103, {Packet(1, 30, 1)});
  // Silent: the connection's callbacks are gone, so nothing more is delivered until the input restarts.
  in.device.Stop();
  // Silence packets are expected in the list, so only the type bits are tested. The late datagram
  // must not show up as data, nor in the drop counter.
  for (const auto& p : in.handler.Packets()) EXPECT_NE(p[2] & kPacketTypeMask, kPacketData);
  EXPECT_EQ(in.Dropped(), 0u);
  EXPECT_EQ(in.transport->GetState(), kTransportClosed);

  in.transport->SetWatchdogPeriod(kNoWatchdogMs);  // no second silence, however late the datagram
  ASSERT_TRUE(in.device.Start());
  EXPECT_EQ(protocol.InfoCalls(), 2);  // fresh information for the new connection
  EXPECT_EQ(in.transport->GetState(), kTransportConnected);
  const auto fresh = Packet(1, 30, 2);
  Send("ff18::3", 40103, {fresh});
  // The handler still holds the silence packets of the first run, so the new packet has to be
  // searched for and not taken by position.
  EXPECT_TRUE(WaitForPacket(in.handler, fresh));
  in.device.Stop();
  EXPECT_EQ(protocol.Rediscovered(), 1);
}

TEST(VorenUdp, TwoFollowersOfOneOutputEachReceiveEveryDatagramOnce) {
  Q7_IN_TEST_NETWORK();
  CTestServerContext context;
  CFakeProtocol protocol;
  protocol.answer = Info("ff18::4", 40104, 10);
  ProtocolScope scope(&protocol);
  Input a(kNoWatchdogMs);
  Input b(kNoWatchdogMs);
  ASSERT_TRUE(a.device.Start());
  ASSERT_TRUE(b.device.Start());
  std::vector<std::vector<std::uint8_t>> sent;
  // Payloads of 20 to 24 bytes, so each datagram differs in length as well as content.
  for (std::uint16_t i = 0; i < 5; ++i) sent.push_back(Packet(1, 20 + i, i));
  Send("ff18::4", 40104, sent);
  ASSERT_TRUE(a.handler.WaitFor(sent.size()));
  ASSERT_TRUE(b.handler.WaitFor(sent.size()));
  // Both inputs are stopped before the lists are compared as a whole, so a datagram delivered
  // twice would make them differ. Without the long watchdog period a silence packet could do the
  // same.
  a.device.Stop();
  b.device.Stop();
  EXPECT_EQ(a.handler.Packets(), sent);
  EXPECT_EQ(b.handler.Packets(), sent);
}

TEST(VorenUdp, LoadsDescribesAndSavesTheFollowedName) {
  CTestServerContext context;
  CTransportFactory::RegisterBuiltIns();
  struct Case {
    const char* name;
    const char* xml;
    const char* loaded;
  } cases[] = {
      {"a name", R"(<T id="Voren.UDP"><Address name="PITS.Car 1.Out"/></T>)", "PITS.Car 1.Out"},
      {"the last of two", R"(<T><Address name="a"/><Other name="x"/><Address name="b"/></T>)", "b"},
      {"an empty name keeps the old one", R"(<T><Address name="PITS.Car 1.Out"/><Address name=""/></T>)",
       "PITS.Car 1.Out"},
      {"no Address", R"(<T/>)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = CTransportFactory::Instance().Create("Voren.UDP");
    auto* transport = dynamic_cast<CVorenUDPTransport*>(made.get());
    ASSERT_NE(transport, nullptr);
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(c.xml, std::strlen(c.xml), &root));
    // Load succeeds in every case, also without an id or an Address element.
    EXPECT_TRUE(transport->Load(root->FirstChild()));
    root->Destroy();
    EXPECT_EQ(transport->GetAddressName(), c.loaded);
    EXPECT_EQ(transport->GetDescription(), Utf8ToWide(c.loaded));
    EXPECT_EQ(transport->GetKind(), L"Network");
    std::string xml;
    IChunkWriter* writer = nullptr;
    ASSERT_TRUE(Storage::CreateXMLStringWriter(xml, &writer));
    transport->Save(writer->AddChild("Transport"));
    writer->Destroy();
    EXPECT_NE(xml.find("id=\"Voren.UDP\">"), std::string::npos) << xml;
    // The Address element is written even when the name is empty, and it stands last in the
    // Transport element.
    EXPECT_NE(xml.find(std::string("<Address name=\"") + c.loaded + "\"/>\n</Transport>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<Address"), xml.rfind("<Address")) << xml;  // one element
  }
}
