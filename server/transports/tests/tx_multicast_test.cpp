// The multicast transmit action on its real transport, in the test network (tests/net_namespace.sh):
// it sends from v0 (fd00::1, index 10, MAC 02:00:00:00:00:0a) and a Python receiver joins the group on v1
// (index 11, MAC 02:00:00:00:00:0b).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/app/log_mgr.h"
#include "server/pipeline/tx_multicast.h"
#include "server/transports/transmit_transports.h"
#include "server/transports/voren_udp_tx_transport.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net_namespace.h"
#include "tests/python_peer.h"
#include "tests/threads.h"
#include "tests/wait.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"
#include "tests/transports/test_transport.h"
#include "tests/transports/udp_peer.h"

using namespace q7;
using q7::testing::CLogCapture;
using q7::testing::CountLogLines;
using q7::testing::CTestItem;
using q7::testing::CTestOutputStream;
using q7::testing::CTestServerContext;

namespace {

const std::string kPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";

using Datagram = q7::testing::Datagram;
using Peer = q7::testing::CUdpPeer;

// A receiver joined on v1 that ends after `count` datagrams.
std::vector<std::string> ReceiverArgs(const CPacketTxMC& tx, int count) {
  return {"recv", "::", std::to_string(tx.GetGroupPort()), std::to_string(count), "--group", tx.GetGroupAddress(),
          "--ifindex", "11"};
}

std::uint16_t SequenceOf(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 7 ? static_cast<std::uint16_t>(bytes[5] << 8 | bytes[6]) : 0xFFFF;
}

// The packet as sent: its own bytes with the action's sequence in bytes 5-6.
std::vector<std::uint8_t> Stamped(const CPacket& packet, std::uint16_t sequence) {
  std::vector<std::uint8_t> bytes(packet.Bytes(), packet.Bytes() + packet.GetLength());
  bytes[5] = static_cast<std::uint8_t>(sequence >> 8);
  bytes[6] = static_cast<std::uint8_t>(sequence);
  return bytes;
}

// An item with one output holding one "Tx" on the given interface; the transmit makers are installed.
struct TxHost {
  explicit TxHost(const std::wstring& interfaceName) {
    RegisterTransmitTransports();
    tx = new CPacketTxMC(&out.Action());
    tx->SetInterface(interfaceName);
    tx->SetOutputStream(&out);
  }
  void Deliver(const q7::testing::PacketPtr& packet) { item.Deliver(*packet); }

  CTestServerContext context;
  CLogCapture log;
  CTestItem item;
  CTestOutputStream& out = item.AddOutput(L"out");
  CPacketTxMC* tx = nullptr;
};

// The port the transmit socket sends from, as a receiver saw it.
std::uint16_t SourcePort(const std::vector<Datagram>& received) { return received.empty() ? 0 : received[0].port; }

}  // namespace

TEST(TxMulticast, SendsEachPacketOnceInSequenceOnlyWhileActiveAndAfterTheFirstStreamInfo) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  Peer receiver(ReceiverArgs(*host.tx, 8));
  ASSERT_TRUE(receiver.ready) << receiver.Output();

  auto early = q7::testing::MakeData(1, 1, 100, {1, 2});
  host.Deliver(early);  // before the first stream information: no transport yet
  EXPECT_EQ(host.tx->GetState(), kActionError);
  auto info = q7::testing::MakeStreamInfo(3);
  host.Deliver(info);  // opens, then sends: sequence 0
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  auto data = q7::testing::MakeData(1, 1, 200, {3, 4, 5});
  auto silence = q7::testing::MakeSilence(1);
  auto four = q7::testing::MakeEndOfPlayback();
  auto seven = q7::testing::MakeType7();
  auto type2 = q7::testing::MakeType2({9, 9});
  host.Deliver(data);     // 1
  host.Deliver(silence);  // never sent
  host.Deliver(four);     // 2
  host.Deliver(seven);    // 3
  host.Deliver(type2);    // 4

  host.out.active = false;
  host.Deliver(data);  // inactive: passed on, not sent
  host.Deliver(info);
  host.out.active = true;

  host.tx->OnOutputDeactivated();  // closes
  EXPECT_EQ(host.tx->GetState(), kActionError);
  host.Deliver(data);  // no transport: not sent
  host.Deliver(info);  // reopens: 5
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  host.Deliver(data);  // 6
  auto last = q7::testing::MakeData(1, 2, 300, {7});
  host.Deliver(last);  // 7

  const std::vector<Datagram> received = receiver.Finish();
  const std::vector<std::vector<std::uint8_t>> expected = {
      Stamped(*info, 0), Stamped(*data, 1), Stamped(*four, 2), Stamped(*seven, 3),
      Stamped(*type2, 4), Stamped(*info, 5), Stamped(*data, 6), Stamped(*last, 7)};
  ASSERT_EQ(received.size(), expected.size()) << receiver.Output();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(received[i].bytes, expected[i]) << "datagram " << i;
    EXPECT_EQ(received[i].host.rfind("fd00::1", 0), 0u) << received[i].host;  // sent from v0's address
  }
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 8u);
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 0u);
  // The packets the pipeline lent were never changed.
  EXPECT_EQ(SequenceOf(std::vector<std::uint8_t>(data->Bytes(), data->Bytes() + 7)), 0u);
}

TEST(TxMulticast, TheGroupCarriesTheAdapterFingerprintAndFiftyActionsHoldFiftyGroups) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  in6_addr first{};
  ASSERT_EQ(::inet_pton(AF_INET6, host.tx->GetGroupAddress().c_str(), &first), 1) << host.tx->GetGroupAddress();
  const std::uint8_t fixed[] = {0xFF, 0x18, 0x56, 0x6F, 0x72, 0x65, 0x6E, 0, 0, 0, 0, 0, 1};  // v0 XOR v1
  EXPECT_EQ(std::vector<std::uint8_t>(first.s6_addr, first.s6_addr + 13), std::vector<std::uint8_t>(fixed, fixed + 13));
  EXPECT_GE(host.tx->GetGroupPort(), 49152);
  EXPECT_LE(host.tx->GetGroupPort(), 65534);

  std::set<std::string> groups{host.tx->GetGroupAddress()};
  std::uint16_t port = host.tx->GetGroupPort();
  std::vector<CPacketTxMC*> more;
  for (int i = 1; i < 50; ++i) {
    more.push_back(new CPacketTxMC(&host.out.Action()));
    EXPECT_TRUE(groups.insert(more.back()->GetGroupAddress()).second) << more.back()->GetGroupAddress();
    const std::uint16_t next = port == 65534 ? 49152 : static_cast<std::uint16_t>(port + 1);
    EXPECT_EQ(more.back()->GetGroupPort(), next);
    port = next;
  }
  EXPECT_EQ(groups.size(), 50u);
  // Each still holds its group; a destroyed one gives it back.
  const std::string released = more.back()->GetGroupAddress();
  EXPECT_TRUE(CMulticastGroupAllocator::Instance().IsInUse(released));
  host.out.Action().RemoveChild(more.back());
  more.back()->Release();
  EXPECT_FALSE(CMulticastGroupAllocator::Instance().IsInUse(released));
  EXPECT_TRUE(CMulticastGroupAllocator::Instance().IsInUse(host.tx->GetGroupAddress()));
}

TEST(TxMulticast, ARaceControlPacketSentBackGoesToTheInputsPeerAndOtherTypesAreRefused) {
  Q7_IN_TEST_NETWORK();
  // The input's socket, closed only once the action's transport (whose thread sends on it) is gone.
  struct Socket {
    ~Socket() { ::close(fd); }
    int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  } input;
  ASSERT_GE(input.fd, 0);
  const int socket = input.fd;
  TxHost host(L"v0");
  // The input's peer: a Python listener on loopback behind the test host's input.
  Peer listener({"recv", "::1", "47810", "1"});
  ASSERT_TRUE(listener.ready) << listener.Output();
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(47810);
  to.sin6_addr = in6addr_loopback;
  std::atomic<int> forwarded{0};
  host.item.input.peer = [&](const CPacket& packet) {
    ++forwarded;
    return ::sendto(socket, packet.Bytes(), packet.GetLength(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
  };

  // The transmit socket's source port, as the group's receivers see it.
  Peer receiver(ReceiverArgs(*host.tx, 1));
  ASSERT_TRUE(receiver.ready);
  host.Deliver(q7::testing::MakeStreamInfo(1));
  const std::uint16_t source = SourcePort(receiver.Finish());
  ASSERT_NE(source, 0);

  auto refused = q7::testing::MakeData(1, 1, 5, {1});
  auto control = q7::testing::MakeRaceControl(143, 0x6C);
  const std::vector<std::uint8_t> controlBytes(control->Bytes(), control->Bytes() + control->GetLength());
  const std::string runs = q7test::Hex(refused->Bytes(), refused->GetLength()) +
                           "," + q7test::Hex(controlBytes);
  EXPECT_EQ(q7test::RunCommand("python3 " + kPeer + " send fd00::1 " + std::to_string(source) + " " + runs), "SENT");
  const std::vector<Datagram> back = listener.Finish();
  ASSERT_EQ(back.size(), 1u) << listener.Output();
  EXPECT_EQ(back[0].bytes, controlBytes);  // the data packet before it was not passed on
  EXPECT_EQ(forwarded.load(), 1);
}

TEST(TxMulticast, InterfaceMessagesAndALinkThatGoesDown) {
  Q7_IN_TEST_NETWORK();
  {
    TxHost host(L"v9");
    host.Deliver(q7::testing::MakeStreamInfo(1));
    host.Deliver(q7::testing::MakeStreamInfo(1));  // tried again, and logged again
    EXPECT_EQ(host.tx->GetState(), kActionError);
    EXPECT_EQ(CountLogLines(host.log, "Interface doesn't exist, \"v9\""), 2u);
    for (const auto& line : host.log.Lines()) {
      if (line.text.find(L"Interface doesn't exist") != std::wstring::npos) {
        EXPECT_EQ(line.level, kLogError);
      }
    }
  }
  {
    TxHost host(L"");
    host.Deliver(q7::testing::MakeStreamInfo(1));
    EXPECT_EQ(host.tx->GetState(), kActionOk);
    bool found = false;
    for (const auto& line : host.log.Lines())
      found |= line.text == L"Transmitting on all interfaces" && line.level == kLogWarning;
    EXPECT_TRUE(found) << host.log.Text();
  }
  TxHost host(L"v0");
  Peer receiver(ReceiverArgs(*host.tx, 2));
  ASSERT_TRUE(receiver.ready);
  auto info = q7::testing::MakeStreamInfo(1);
  host.Deliver(info);
  ASSERT_EQ(host.tx->GetState(), kActionOk);
  bool found = false;
  for (const auto& line : host.log.Lines())
    found |= line.text == L"Transmitting on \"v0 (fd00::1)\"" && line.level == kLogInfo;
  EXPECT_TRUE(found) << host.log.Text();

  ASSERT_TRUE(q7test::Ip("link set v0 down"));
  auto data = q7::testing::MakeData(1, 1, 5, {1});
  host.Deliver(data);  // the send fails: counted, closed
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 1u);
  EXPECT_EQ(host.tx->GetState(), kActionError);
  host.Deliver(data);  // no transport: nothing more counted
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 1u);

  ASSERT_TRUE(q7test::Ip("link set v0 up"));
  q7test::Ip("addr add fd00::1/64 dev v0 nodad");  // gone with the link on most kernels
  host.Deliver(info);  // reopens
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  const std::vector<Datagram> received = receiver.Finish();
  ASSERT_EQ(received.size(), 2u) << receiver.Output();
  EXPECT_EQ(SequenceOf(received[1].bytes), 2u);  // the failed copy used sequence 1
}

TEST(TxMulticast, RenewingTheTransportOnAnotherThreadWhilePacketsFlow) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"");
  std::atomic<bool> done{false};
  std::thread renewer([&] {
    while (!done.load()) host.tx->RenewTransport();
  });
  auto info = q7::testing::MakeStreamInfo(1);
  auto data = q7::testing::MakeData(1, 1, 5, {1, 2, 3});
  for (int i = 0; i < 2000; ++i) host.Deliver(i % 100 == 0 ? info : data);
  done = true;
  renewer.join();
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 0u);
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 2000u);
}

TEST(TxMulticast, ANewAdapterAddressClosesTheTransportAndTheNextStreamInfoReopensOnIt) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  Peer receiver(ReceiverArgs(*host.tx, 3));
  ASSERT_TRUE(receiver.ready);
  auto info = q7::testing::MakeStreamInfo(1);
  host.Deliver(info);
  ASSERT_TRUE(q7test::Ip("addr del fd00::1/64 dev v0"));
  ASSERT_TRUE(q7test::Ip("addr add fd00::2/64 dev v0 nodad"));
  host.Deliver(info);  // the address differs: closed and opened on the new one
  host.Deliver(info);
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  EXPECT_EQ(CountLogLines(host.log, "Transmitting on \"v0 ("), 2u) << host.log.Text();
  const std::vector<Datagram> received = receiver.Finish();
  ASSERT_GE(received.size(), 2u) << receiver.Output();
  EXPECT_EQ(received.front().host, "fd00::1");
  EXPECT_NE(received.back().host, "fd00::1");
  EXPECT_EQ(SequenceOf(received.back().bytes), 2u);
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 0u);
}

// The adapter check of every stream information keeps its answer while nothing changed: a name set while
// the transport is open must still move it at the next one.
TEST(TxMulticast, ANameSetWhileOpenTakesEffectAtTheNextStreamInfo) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  auto info = q7::testing::MakeStreamInfo(1);
  host.Deliver(info);
  host.Deliver(info);  // the answer is kept from here
  ASSERT_EQ(host.tx->GetState(), kActionOk);
  ASSERT_EQ(host.tx->GetStatistics().GetPackets(), 2u);

  host.tx->SetInterface(L"v1");  // no IPv6 address: no transport can be made there
  host.Deliver(info);
  EXPECT_EQ(host.tx->GetState(), kActionError);
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 2u);  // nothing more left from v0
  EXPECT_EQ(CountLogLines(host.log, "Interface doesn't exist, \"v1\""), 1u) << host.log.Text();

  host.tx->SetInterface(L"v0");
  host.Deliver(info);
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 3u);
  EXPECT_EQ(CountLogLines(host.log, "Transmitting on \"v0 (fd00::1)\""), 2u) << host.log.Text();
}


// Stream information comes once a second on every stream: on an adapter that stays, its check and its
// send allocate nothing, and an address change is still seen at the next one.
TEST(TxMulticast, StreamInfoOnASteadyAdapterAllocatesNothingAndAChangeShowsAtTheNextOne) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  host.item.input.recordStreamIds = false;  // the test host's own record
  auto info = q7::testing::MakeStreamInfo(1);
  auto data = q7::testing::MakeData(1, 1, 5, {1, 2, 3});
  for (int i = 0; i < 20; ++i) host.Deliver(i % 2 == 0 ? info : data);  // warm-up
  ASSERT_EQ(host.tx->GetState(), kActionOk);
  ASSERT_TRUE(host.context.WaitUntilPoolServes());
  // The transport's socket reads its peers' answers on a thread of its own, which names itself and takes
  // its first buffers as it starts: once, and on a loaded machine maybe only now.
  ASSERT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 UDP read", SYS_recvmmsg) == 1; }));

  q7test::StartCountingAllocations();
  for (int i = 0; i < 2000; ++i) host.Deliver(i % 2 == 0 ? info : data);
  EXPECT_EQ(q7test::StopCountingAllocations(), 0u);
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 2020u);
  EXPECT_EQ(host.tx->GetStatistics().GetError(1), 0u);

  ASSERT_TRUE(q7test::Ip("addr del fd00::1/64 dev v0"));
  ASSERT_TRUE(q7test::Ip("addr add fd00::3/64 dev v0 nodad"));
  host.Deliver(info);
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  EXPECT_EQ(CountLogLines(host.log, "Transmitting on \"v0 ("), 2u) << host.log.Text();  // reopened
  EXPECT_EQ(CountLogLines(host.log, "Transmitting on \"v0 (fd00::1)\""), 1u) << host.log.Text();
}

TEST(TxMulticast, AnOutputDeactivatedWhileAStreamInfoIsOnItsWayKeepsItsTransportClosed) {
  Q7_IN_TEST_NETWORK();
  TxHost host(L"v0");
  // The output stops on another thread right after the stream information was told it is active.
  bool deactivated = false;
  host.out.afterAsked = [&] {
    if (deactivated) return;
    deactivated = true;
    host.out.active = false;
    host.tx->OnOutputDeactivated();
  };
  host.Deliver(q7::testing::MakeStreamInfo(3));
  EXPECT_TRUE(deactivated);
  EXPECT_EQ(host.tx->GetState(), kActionError);  // nothing reopened behind the stopped output
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 0u);

  host.out.afterAsked = nullptr;
  host.out.active = true;
  host.Deliver(q7::testing::MakeStreamInfo(3));  // active again: the next stream information opens
  EXPECT_EQ(host.tx->GetState(), kActionOk);
  EXPECT_EQ(host.tx->GetStatistics().GetPackets(), 1u);
}
