// The unicast transmit action with the devices and transports that server/transports installs for the
// pipeline, against Python listeners inside the test network (v0 10.9.0.1 / fd00::1), where nothing else
// sends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/storage/chunk.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/host.h"
#include "server/pipeline/tx_unicast.h"
#include "server/transports/transmit_transports.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/saved_output.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;
using q7::testing::PacketPtr;

namespace {

const std::string kPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";
constexpr unsigned short kControlPort = 0x1F93;  // 8083: both bytes differ, so the byte order shows

std::string Hex(const CPacket& packet) { return q7test::Hex(packet.Bytes(), packet.GetLength()); }

std::vector<std::uint8_t> BytesOf(const CPacket& packet) { return {packet.Bytes(), packet.Bytes() + packet.GetLength()}; }

// The packet as the action sends it: a copy carrying the sequence number.
std::string Stamped(const CPacket& packet, std::uint16_t sequence) {
  PacketPtr copy(ClonePacket(packet));
  copy->SetSequence(sequence);
  return Hex(*copy);
}

// The Python peer, its output read line by line; killed when the test is done with it.
class CPeer {
 public:
  explicit CPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{kPeer};
    all.insert(all.end(), arguments.begin(), arguments.end());
    m_child = q7test::StartWithOutput("/usr/bin/python3", all);
  }
  ~CPeer() {
    if (m_child.fd >= 0) ::close(m_child.fd);
    if (m_child.pid > 0) q7test::KillChild(m_child.pid);
  }
  CPeer(const CPeer&) = delete;
  CPeer& operator=(const CPeer&) = delete;

  std::string Line() {
    if (m_text.find('\n') == std::string::npos && !q7test::ReadOutputUntil(m_child.fd, m_text, "\n")) return "";
    const auto end = m_text.find('\n');
    if (end == std::string::npos) return "";
    std::string line = m_text.substr(0, end);
    m_text.erase(0, end + 1);
    return line;
  }

 private:
  q7test::ChildOutput m_child;
  std::string m_text;
};

// A listener for `count` datagrams on the address and port; ready once it has said so.
struct CListener {
  CListener(const std::string& address, std::uint16_t port, int count)
      : peer({"recv", address, std::to_string(port), std::to_string(count)}) {
    ready = peer.Line() == "READY";
  }
  CPeer peer;
  bool ready = false;
};

// The item input's peer: race-control packets the action hands back arrive on the transport's thread.
class CPeerInput final : public IItemInput {
 public:
  bool SendToPeer(const CPacket& packet) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back(BytesOf(packet));
    m_changed.notify_all();
    return true;
  }
  void SetStreamId(const std::uint8_t*) override {}
  bool GetMetaData(std::vector<std::uint8_t>&) override { return false; }

  std::vector<std::vector<std::uint8_t>> WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_sent.size() >= count; });
    return m_sent;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::vector<std::uint8_t>> m_sent;
};

// The output stream and item the action belongs to.
class CHost final : public IItem, public IOutputStream {
 public:
  IItemInput* GetInput() override { return &input; }
  IClient* GetClient() override { return nullptr; }
  void ReportSilence(std::uint32_t) override {}
  bool IsActive() const override { return active.load(); }
  void SetMulticastAction(CPacketTxMC*) override {}
  void ClearMulticastAction(CPacketTxMC*) override {}
  int AddRenewalCallback(std::function<void()> callback) override {
    renewals[++m_nextId] = std::move(callback);
    return m_nextId;
  }
  void RemoveRenewalCallback(int id) override { renewals.erase(id); }
  void NotifyDataArrived() override {}
  IItem* GetItem() override { return this; }

  CPeerInput input;
  std::atomic<bool> active{true};
  std::map<int, std::function<void()>> renewals;

 private:
  int m_nextId = 0;
};

// The action with a recording child, on the host, with the transports of this system installed.
struct Rig {
  Rig() {
    context.controlPort = kControlPort;
    RegisterTransmitTransports();
    action = new CPacketTxRawUC(nullptr);
    child = new q7::testing::CRecordAction(action);
    action->SetOutputStream(&host);
  }
  ~Rig() { action->Release(); }

  void Destination(const std::wstring& interfaceName, const std::string& address, std::uint16_t port) {
    action->SetInterface(interfaceName);
    action->SetAddress(address);
    action->SetPort(port);
  }
  // Through the operation the item's packet consumer calls for the packet's type.
  void Deliver(const CPacket& packet) {
    switch (packet.GetType()) {
      case kPacketStreamInfo: action->OnStreamInfo(AsStreamInfo(packet)); break;
      case kPacketData: action->OnData(AsData(packet)); break;
      case kPacketSilence: action->OnSilence(packet); break;
      case 4: action->OnType4(packet); break;
      case 7: action->OnType7(packet); break;
      default: action->OnPacket(packet); break;
    }
  }

  q7::testing::CTestServerContext context;
  CHost host;
  CPacketTxRawUC* action;
  q7::testing::CRecordAction* child;
};

}  // namespace

TEST(TxUnicast, SendsEveryPacketButSilenceOnceWithItsOwnSequence) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  rig.Destination(L"", "127.0.0.1", 40101);
  CListener listener("127.0.0.1", 40101, 6);
  ASSERT_TRUE(listener.ready);
  EXPECT_EQ(rig.action->GetState(), kActionError);  // nothing open before Start

  rig.action->Start();
  ASSERT_NE(rig.action->GetTransport(), nullptr);
  EXPECT_EQ(rig.action->GetState(), kActionOk);
  EXPECT_EQ(rig.host.renewals.size(), 1u);

  std::vector<PacketPtr> packets;
  packets.push_back(q7::testing::MakeStreamInfo(3));
  packets.push_back(q7::testing::MakeData(1, 2, 1000, {1, 2, 3, 4}));
  packets.push_back(q7::testing::MakeSilence(2));
  packets.push_back(q7::testing::MakeType2({9, 9}));
  packets.push_back(q7::testing::MakeEndOfPlayback());
  packets.push_back(q7::testing::MakeType7());
  for (auto& p : packets) p->SetSequence(0x7777);  // the sender's own numbers are replaced in the copies
  std::vector<std::vector<std::uint8_t>> before;
  for (auto& p : packets) before.push_back(BytesOf(*p));
  for (auto& p : packets) rig.Deliver(*p);
  // While the output is inactive nothing goes, and still the packet takes its number.
  rig.host.active = false;
  rig.Deliver(*packets[1]);
  rig.host.active = true;
  rig.Deliver(*packets[1]);

  const std::string from = "FROM 127.0.0.1 40101 ";  // the destination's port is the source port too
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[0], 0));
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[1], 1));  // the silence was never sent
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[3], 2));
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[4], 3));
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[5], 4));
  EXPECT_EQ(listener.peer.Line(), from + Stamped(*packets[1], 6));
  for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(BytesOf(*packets[i]), before[i]) << i;

  EXPECT_EQ(rig.child->Ops(), "SDQP47DD");  // the children see everything, sent or not
  const CActionStatistics& statistics = rig.action->GetStatistics();
  EXPECT_EQ(statistics.GetPackets(), 6u);
  std::uint32_t bytes = 0;
  for (std::size_t i : {0, 1, 3, 4, 5, 1}) bytes += packets[i]->GetLength();
  EXPECT_EQ(statistics.GetBytes(), bytes);
  EXPECT_EQ(statistics.GetError(1), 0u);

  rig.action->Stop();
  EXPECT_EQ(rig.action->GetTransport(), nullptr);
  EXPECT_EQ(rig.action->GetState(), kActionError);
  EXPECT_TRUE(rig.host.renewals.empty());
}

TEST(TxUnicast, ControlInformationFollowsEveryFifthStreamInformation) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  rig.Destination(L"", "127.0.0.1", 40102);
  rig.action->SetControlInfo(true);
  const auto info = q7::testing::MakeStreamInfo(1);
  // 11 stream informations, 2 with ControlInfo off, then 5 more: control information after the 1st, 6th
  // and 11th counted one, and after the 16th - switching it off and on kept the count.
  std::vector<std::string> expected;
  std::uint16_t sequence = 0;
  auto expectInfo = [&] { expected.push_back(Stamped(*info, sequence++)); };
  auto expectControl = [&] { expected.push_back(Hex(*q7::testing::MakeControlInfo(0x7F000001, kControlPort, sequence++))); };
  for (int i = 0; i < 11; ++i) {
    expectInfo();
    if (i % 5 == 0) expectControl();
  }
  expectInfo();
  expectInfo();
  for (int i = 11; i < 16; ++i) {
    expectInfo();
    if (i % 5 == 0) expectControl();
  }
  CListener listener("127.0.0.1", 40102, static_cast<int>(expected.size()));
  ASSERT_TRUE(listener.ready);
  rig.action->Start();
  for (int i = 0; i < 11; ++i) rig.Deliver(*info);
  rig.action->SetControlInfo(false);
  rig.Deliver(*info);
  rig.Deliver(*info);
  rig.action->SetControlInfo(true);
  for (int i = 0; i < 5; ++i) rig.Deliver(*info);
  for (const std::string& hex : expected) EXPECT_EQ(listener.peer.Line(), "FROM 127.0.0.1 40102 " + hex);
  // Control information is not counted as a sent packet.
  EXPECT_EQ(rig.action->GetStatistics().GetPackets(), 18u);
  rig.action->Stop();
}

TEST(TxUnicast, AnIPv6DestinationIsReachedAndItsControlInformationCarriesZero) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  rig.Destination(L"", "::1", 40103);
  rig.action->SetControlInfo(true);
  CListener listener("::1", 40103, 3);
  ASSERT_TRUE(listener.ready);
  rig.action->Start();
  const auto info = q7::testing::MakeStreamInfo(2);
  const auto data = q7::testing::MakeData(1, 1, 5, {7});
  rig.Deliver(*info);
  rig.Deliver(*data);
  EXPECT_EQ(listener.peer.Line(), "FROM ::1 40103 " + Stamped(*info, 0));
  EXPECT_EQ(listener.peer.Line(), "FROM ::1 40103 " + Hex(*q7::testing::MakeControlInfo(0, kControlPort, 1)));
  EXPECT_EQ(listener.peer.Line(), "FROM ::1 40103 " + Stamped(*data, 2));
  rig.action->Stop();
}

TEST(TxUnicast, RaceControlFromTheFarEndGoesToTheInputsPeer) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  rig.Destination(L"v0", "127.0.0.1", 40104);
  rig.action->Start();
  ASSERT_EQ(rig.action->GetState(), kActionOk);
  // The far end answers to the port the copies come from: a data packet first, which is refused and left
  // to the transport, then race control, which reaches the input's peer - and proves the first was handled.
  const auto data = q7::testing::MakePacket(kPacketData, std::vector<std::uint8_t>(20, 1));
  const auto raceControl = q7::testing::MakeRaceControl();
  CPeer far({"send", "10.9.0.1", "40104", Hex(*data) + "," + Hex(*raceControl), "--bind", "127.0.0.1"});
  EXPECT_EQ(far.Line(), "SENT");
  EXPECT_EQ(rig.host.input.WaitFor(1), std::vector<std::vector<std::uint8_t>>{BytesOf(*raceControl)});
  EXPECT_EQ(rig.child->Ops(), "");  // nothing that comes back goes down the tree
  rig.action->Stop();
}

TEST(TxUnicast, RaceControlFromAnyoneButTheDestinationIsDroppedAndCounted) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  // Bound to v0 on the destination's port, so that the far end's datagrams to that port reach the action's
  // socket and not the listener's.
  rig.Destination(L"v0", "127.0.0.1", 40107);
  q7::testing::CLogCapture log;
  CListener listener("127.0.0.1", 40107, 1);
  ASSERT_TRUE(listener.ready);
  rig.action->Start();
  ASSERT_EQ(rig.action->GetState(), kActionOk);
  const auto info = q7::testing::MakeStreamInfo(1);
  rig.Deliver(*info);
  EXPECT_EQ(listener.peer.Line(), "FROM 10.9.0.1 40107 " + Stamped(*info, 0));

  // A stranger on this host speaks first, twice, then the destination: datagrams on one socket are
  // delivered in order, so once the destination's has arrived the stranger's were handled.
  const auto forged = q7::testing::MakeRaceControl(143, 0x66);
  const auto raceControl = q7::testing::MakeRaceControl();
  CPeer stranger({"send", "10.9.0.1", "40107", Hex(*forged) + "," + Hex(*forged), "--bind", "127.0.0.2"});
  EXPECT_EQ(stranger.Line(), "SENT");
  CPeer far({"send", "10.9.0.1", "40107", Hex(*raceControl), "--bind", "127.0.0.1"});
  EXPECT_EQ(far.Line(), "SENT");
  EXPECT_EQ(rig.host.input.WaitFor(1), std::vector<std::vector<std::uint8_t>>{BytesOf(*raceControl)});

  auto* transport = dynamic_cast<CTransport*>(rig.action->GetTransport());
  ASSERT_NE(transport, nullptr);
  const CDeviceStatus* status = transport->GetStatus();
  ASSERT_NE(status, nullptr);
  // Both counts are added after the handler has had the packet (framing runs within the read), so they are
  // awaited; the stranger's were never taken, and the framing reports the run it consumed as dropped too.
  const std::uint64_t expected = 2u * forged->GetLength() + raceControl->GetLength();
  q7test::WaitUntil([&] {
    return status->RxBytes.GetTotal() >= raceControl->GetLength() && status->RxDroppedBytes.GetTotal() >= expected;
  });
  EXPECT_EQ(status->RxBytes.GetTotal(), raceControl->GetLength());
  EXPECT_EQ(status->RxDroppedBytes.GetTotal(), expected);
  EXPECT_EQ(rig.child->Ops(), "S");
  EXPECT_EQ(q7::testing::CountLogLines(log, "from 127.0.0.2 port"), 1u);  // once, not per datagram
  rig.action->Stop();
}

TEST(TxUnicast, RenewalsAndStatusReadsOnAnotherThreadWhilePacketsFlow) {
  Q7_IN_TEST_NETWORK();
  Rig rig;
  rig.Destination(L"", "127.0.0.1", 40106);
  constexpr int kCount = 100;  // well within the listener's receive buffer
  CListener listener("127.0.0.1", 40106, kCount);
  ASSERT_TRUE(listener.ready);
  rig.action->Start();
  ASSERT_EQ(rig.host.renewals.size(), 1u);
  const std::function<void()> renew = rig.host.renewals.begin()->second;
  std::atomic<bool> done{false};
  std::thread other([&] {
    // What the output's renewal and the status report do meanwhile.
    while (!done) {
      renew();
      EXPECT_EQ(rig.action->GetState(), kActionOk);
      EXPECT_EQ(rig.action->GetAddress(), "127.0.0.1");
      EXPECT_EQ(rig.action->GetPort(), 40106);
      rig.action->GetStatistics().GetPackets();
    }
  });
  const auto data = q7::testing::MakeData(1, 1, 5, {1, 2, 3});
  for (int i = 0; i < kCount; ++i) rig.Deliver(*data);
  done = true;
  other.join();
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(listener.peer.Line(), "FROM 127.0.0.1 40106 " + Stamped(*data, static_cast<std::uint16_t>(i))) << i;
  EXPECT_EQ(rig.action->GetStatistics().GetPackets(), static_cast<std::uint32_t>(kCount));
  rig.action->Stop();
}

TEST(TxUnicast, ADestinationThatCannotBeUsedCountsEveryPacket) {
  Q7_IN_TEST_NETWORK();
  struct Case {
    const char* name;
    const wchar_t* interfaceName;
    const char* address;
    std::uint16_t port;
  } cases[] = {
      {"port 0", L"", "127.0.0.1", 0},
      {"no IP address", L"", "x.y", 40105},
      {"no address", L"", "", 40105},
      {"an adapter this machine lacks", L"nope", "127.0.0.1", 40105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Destination(c.interfaceName, c.address, c.port);
    rig.action->Start();
    EXPECT_EQ(rig.action->GetState(), kActionError);
    const auto data = q7::testing::MakeData(1, 1, 5, {7});
    for (int i = 0; i < 3; ++i) rig.Deliver(*data);
    EXPECT_EQ(rig.action->GetStatistics().GetError(1), 3u);
    EXPECT_EQ(rig.action->GetStatistics().GetPackets(), 0u);
    EXPECT_EQ(rig.action->GetState(), kActionError);
    EXPECT_EQ(rig.child->Ops(), "DDD");
    rig.action->Stop();
  }
}

TEST(TxUnicast, TheDestinationSurvivesSaveAndLoad) {
  struct Case {
    const char* name;
    const wchar_t* interfaceName;
    const char* address;
    std::uint16_t port;
    bool controlInfo;
    bool destinationWritten;
  } cases[] = {
      {"any adapter", L"", "127.0.0.1", 4000, true, true},
      {"named adapter, IPv6", L"v0", "fe80::1", 5000, false, true},
      {"no port", L"v0", "127.0.0.1", 0, true, false},
      {"no address", L"", "", 4000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q7::testing::CTestItem item;
    q7::testing::CTestOutputStream& out = item.AddOutput(L"out");
    auto* action = new CPacketTxRawUC(&out.Action());
    action->SetName(L"Pits");
    action->SetInterface(c.interfaceName);
    action->SetAddress(c.address);
    action->SetPort(c.port);
    action->SetControlInfo(c.controlInfo);

    q7test::TempDir dir;
    const std::wstring path = (dir / "output.xml").wstring();
    ASSERT_TRUE(q7::testing::SaveOutputFile(out, dir / "output.xml"));
    auto xpath = [&](const std::string& expression) { return q7::testing::XPath(dir / "output.xml", expression); };
    const std::string element = "//Output/DAQ/Actions/TxUDPUnicast";
    EXPECT_EQ(xpath("string(" + element + "/@Name)"), "Pits");
    EXPECT_EQ(xpath("count(" + element + "/@ControlInfo)"), "1");
    if (c.destinationWritten) {
      EXPECT_EQ(xpath("string(" + element + "/@address)"), c.address);
      EXPECT_EQ(xpath("string(" + element + "/@port)"), std::to_string(c.port));
      EXPECT_EQ(xpath("count(" + element + "/@interface)"), "1");  // an empty one too
    } else {
      EXPECT_EQ(xpath("count(" + element + "/@*)"), "2");  // Name and ControlInfo only
    }

    IChunkReader* reader = nullptr;
    ASSERT_TRUE(Storage::CreateXMLFileReader(path, &reader));
    q7::testing::CTestOutputStream& again = item.AddOutput(L"again");
    again.Load(reader->FirstChild());
    reader->Destroy();
    ASSERT_EQ(again.Action().GetChildCount(), 1u);
    auto* loaded = dynamic_cast<CPacketTxRawUC*>(again.Action().GetChild(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), L"Pits");
    EXPECT_EQ(loaded->GetControlInfo(), c.controlInfo);
    EXPECT_EQ(loaded->GetInterface(), c.destinationWritten ? c.interfaceName : L"");
    EXPECT_EQ(loaded->GetAddress(), c.destinationWritten ? c.address : "");
    EXPECT_EQ(loaded->GetPort(), c.destinationWritten ? c.port : 0);
  }
}

TEST(TxUnicast, LoadingTakesTheDestinationOnlyWhole) {
  struct Case {
    const char* name;
    const char* xml;
    bool loaded;
    const char* address;  // after loading into an action whose destination was 10.0.0.1:7 on "v9"
    bool controlInfo;
  } cases[] = {
      {"all three", R"(<TxUDPUnicast address="::1" port="9" interface="" ControlInfo="1"/>)", true, "::1", true},
      {"no interface", R"(<TxUDPUnicast address="::1" port="9" ControlInfo="1"/>)", false, "10.0.0.1", true},
      {"no port", R"(<TxUDPUnicast address="::1" interface="v0"/>)", false, "10.0.0.1", false},
      {"a port beyond 16 bits", R"(<TxUDPUnicast address="::1" port="65536" interface=""/>)", false, "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPacketTxRawUC action(nullptr);
    action.SetAddress("10.0.0.1");
    action.SetPort(7);
    action.SetInterface(L"v9");
    action.SetControlInfo(true);
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(c.xml, std::strlen(c.xml), &root));
    ASSERT_NE(root->FirstChild(), nullptr);
    EXPECT_EQ(action.Load(root->FirstChild()), c.loaded);
    root->Destroy();
    EXPECT_EQ(action.GetAddress(), c.address);
    EXPECT_EQ(action.GetPort(), c.loaded ? 9 : 7);
    EXPECT_EQ(action.GetInterface(), c.loaded ? L"" : L"v9");
    EXPECT_EQ(action.GetControlInfo(), c.controlInfo);  // absent reads as off
  }
}

TEST(TxUnicast, TheFactoryMakesItAndAVisitorSeesItAlone) {
  q7::testing::CTestItem item;
  q7::testing::CTestOutputStream& out = item.AddOutput(L"out");
  IPacketAction* made = CPacketActionFactory::Instance().Create(&out.Action(), "TxUDPUnicast");
  auto* action = dynamic_cast<CPacketTxRawUC*>(made);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(std::string(action->GetTypeName()), "TxUDPUnicast");
  new q7::testing::CRecordAction(action);
  struct CCounting final : CPacketActionVisitor {
    void VisitTxUnicast(CPacketTxRawUC* visited) override { seen.push_back(visited); }
    void EnterChild() override { ++entered; }
    std::vector<CPacketTxRawUC*> seen;
    int entered = 0;
  } visitor;
  action->Accept(visitor);
  EXPECT_EQ(visitor.seen, std::vector<CPacketTxRawUC*>{action});
  EXPECT_EQ(visitor.entered, 0);
}
