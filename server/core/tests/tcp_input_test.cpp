// An item whose input is "Network.TCP", loaded from a server configuration, against Python peers:
// packets reach the item's actions in order, the end of the stream puts the item's input down and the
// restart pass connects again, and a host that is no address is retried without flooding the log.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/checksum.h"
#include "common/app/log_mgr.h"
#include "platform/base/clock.h"
#include "server/core/input_stream.h"
#include "server/core/paths.h"
#include "server/net/http_server.h"
#include "server/core/item.h"
#include "server/core/server.h"
#include "server/pipeline/action_factory.h"
#include "server/transports/network_tcp_transport.h"
#include "server/transports/transport_factory.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/hex.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

using q7::CItem;
using q7::CServer;
using q7::testing::CRecordAction;
using q7test::WaitUntil;
using q7test::PythonTcpPeer;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kFastPeriodMs = 50;

// The recording actions the configurations create, newest last.
std::mutex g_recordsMutex;
std::vector<CRecordAction*> g_records;

CRecordAction* LastRecord() {
  std::lock_guard lock(g_recordsMutex);
  return g_records.empty() ? nullptr : g_records.back();
}

// A server whose restart pass the test may hold: a held tick keeps the client's strand, so no restart runs
// until it is let go, and a state the pass would leave at once stays for the test to see.
class CHeldRestartServer : public CServer {
 public:
  using CServer::CServer;
  // Let go and stopped here, also when a test ends early: a held tick would never end, and a tick must not
  // reach this override while the object goes.
  ~CHeldRestartServer() override {
    Release();
    Stop();
  }

  void OnTimer() override {
    CServer::OnTimer();
    std::unique_lock lock(m_mutex);
    if (!m_hold) return;
    m_held = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_hold; });
    m_held = false;
  }

  // True once a tick is held: every restart posted before it has run.
  bool Hold() {
    std::unique_lock lock(m_mutex);
    m_hold = true;
    return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
  }

  void Release() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_hold = false;
  bool m_held = false;
};

class TCPInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    q7::CTransportFactory::RegisterBuiltIns();
    q7::CPacketActionFactory::Instance().Register("Record", [](q7::IPacketAction* parent) -> q7::IPacketAction* {
      auto* record = new CRecordAction(parent);
      record->record = true;
      std::lock_guard lock(g_recordsMutex);
      g_records.push_back(record);
      return record;
    });
  }

  // One item "Car" on a TCP input, its output's root holding a recording action.
  static std::string Config(const std::string& host, std::uint16_t port) {
    return "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Car\"><Input>"
           "<Transport id=\"Network.TCP\"><Address name=\"" +
           host + "\" port=\"" + std::to_string(port) +
           "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Record/></Actions></DAQ>"
           "</Output></Outputs></Item></Items></Telemetry>\n";
  }

  bool LoadServer(CServer& server, const std::string& host, std::uint16_t port) {
    const auto path = fixture.home / "tcp.q7cfg";
    std::ofstream(path) << Config(host, port);
    return server.LoadFile(path.wstring());
  }

  q7::testing::CContextFixture fixture;
};

Bytes MakePacket(std::uint8_t type, std::size_t payload, std::uint16_t sequence, std::uint8_t fill) {
  Bytes p = {0x71, 0x37, type, std::uint8_t(payload >> 8), std::uint8_t(payload), std::uint8_t(sequence >> 8),
             std::uint8_t(sequence)};
  p.resize(q7::kPacketHeaderSize + payload, fill);
  return p;
}

// "type:count" of the expected numbers that did not arrive (a packet's type is its number modulo 8).
std::string MissingTypes(const std::vector<std::uint16_t>& got, const std::vector<std::uint16_t>& expected) {
  std::vector<int> missing(8);
  std::vector<bool> seen(65536);
  for (std::uint16_t s : got) seen[s] = true;
  for (std::uint16_t s : expected)
    if (!seen[s]) ++missing[s % 8];
  std::string text;
  for (int t = 0; t < 8; ++t)
    if (missing[t]) text += std::to_string(t) + ":" + std::to_string(missing[t]) + " ";
  return text;
}

TEST_F(TCPInput, PacketsFromAPeerReachTheActionsOnceAndInOrder) {
  std::mt19937 random(23);
  Bytes stream;
  std::vector<std::uint16_t> expected;  // the sequence numbers the actions should see
  std::size_t counted = 0;              // packets the status counts: types other than 3 and 4
  for (int i = 0; i < 10000; ++i) {
    const auto type = std::uint8_t(i % 8);
    const std::size_t minimum = std::size_t(q7::CPacket::MinimumPayload(type));
    const std::size_t payload = minimum + random() % (q7::kMaxPayloadLength - minimum + 1);
    Bytes p = MakePacket(type, payload, std::uint16_t(i), std::uint8_t(random()));
    if (type == q7::kPacketStreamInfo) {
      // A stream information the root takes: its check value over bytes 11-32 is right.
      for (std::size_t b = 11; b < 33; ++b) p[b] = std::uint8_t(random());
      vrn::stream::StoreBe32(p.data() + 7, vrn::Crc32(p.data() + 11, 22));
    }
    stream.insert(stream.end(), p.begin(), p.end());
    if (type != 5) expected.push_back(std::uint16_t(i));
    if (type != 3 && type != 4) ++counted;
    for (std::size_t g = random() % 12; g > 0; --g) {
      const auto b = std::uint8_t(random());
      stream.push_back(b == 0x71 ? 0x70 : b);  // garbage that cannot begin a header
    }
  }
  const auto path = fixture.home / "stream.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    CServer server(kFastPeriodMs);
    ASSERT_TRUE(LoadServer(server, host, peer.port()));
    CRecordAction* record = LastRecord();
    ASSERT_NE(record, nullptr);
    auto item = server.GetItems().Find(L"Car");
    ASSERT_TRUE(item);
    server.Start();
    ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
    ASSERT_EQ(peer.Command("SENDFILE " + path.string() + " 5"), "OK " + std::to_string(stream.size()));
    ASSERT_TRUE(WaitUntil([&] { return record->Sequences().size() >= expected.size(); }))
        << record->Sequences().size() << " " << MissingTypes(record->Sequences(), expected);
    EXPECT_EQ(record->Sequences(), expected);
    q7::CDeviceStatus* status = item->GetInputStream()->GetStatus();
    EXPECT_EQ(status->RxBytes.GetTotal(), stream.size());
    EXPECT_EQ(status->Packets.GetTotal(), counted);
    server.Stop();
    EXPECT_EQ(peer.Command("WAITEOF"), "EOF 0");  // the stop closed the stream
  }
}

TEST_F(TCPInput, TheEndOfTheStreamPutsTheInputDownAndTheRestartPassConnectsAgain) {
  PythonTcpPeer peer("::1");
  ASSERT_TRUE(peer.ok());
  CHeldRestartServer server(kFastPeriodMs);
  ASSERT_TRUE(LoadServer(server, "::1", peer.port()));
  auto item = server.GetItems().Find(L"Car");
  ASSERT_TRUE(item);
  server.Start();
  ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
  ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
  // Held, the restart pass cannot take the item out of kInputDown before the test has seen it there.
  ASSERT_TRUE(server.Hold());
  ASSERT_EQ(peer.Command("CLOSE"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kInputDown; }));
  server.Release();
  EXPECT_EQ(peer.Command("WAITCONN 2"), "COUNT 2");  // the restart pass opened a new connection
  EXPECT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
  server.Stop();
  EXPECT_EQ(peer.Command("WAITEOF"), "EOF 0");
}

TEST_F(TCPInput, AHostThatIsNoAddressIsRetriedAndLoggedOnce) {
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  GetAppContext()->SetLogMgr(log);
  std::uint64_t errors = 0, warnings = 0, others = 0;
  {
    CServer server(kFastPeriodMs);
    ASSERT_TRUE(LoadServer(server, "car.local", 5000));
    auto item = server.GetItems().Find(L"Car");
    ASSERT_TRUE(item);
    auto* transport = static_cast<q7::CNetworkTCPTransport*>(item->GetInputStream()->GetDevice().GetTransport());
    ASSERT_NE(transport, nullptr);
    log->ResetCounts();
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kInputDown; }));
    // Each restart pass opens again, which makes a new connection; three of them are still one log line.
    std::vector<std::shared_ptr<q7::CTCPConnection>> seen;
    ASSERT_TRUE(WaitUntil([&] {
      auto connection = transport->GetConnection();
      if (connection && (seen.empty() || seen.back() != connection)) seen.push_back(connection);
      return seen.size() >= 3;
    }));
    log->GetCounts(errors, warnings, others);
    server.Stop();
  }
  EXPECT_EQ(errors, 1u);
  GetAppContext()->SetLogMgr(nullptr);
  log->Release();
}

// "/ui/Items" over a live TCP input fed by a Python sender, on the manual clock: the rates and the
// silence of the input are read against it, so a pause of 3 s costs no real time.
TEST_F(TCPInput, TheItemsDocumentFollowsALiveInput) {
  auto clock = std::make_shared<plat::ManualClock>(1000000);
  plat::SetClock(clock);
  std::string document;
  const auto id = fixture.StoreDetails(
      {{"Event", L"Heat 3"}, {"Venue", L"North"}, {"Driver", L"A. Driver"}, {"Session", L"Race 1"}}, &document);
  const auto docPath = fixture.home / "document.xml";
  std::ofstream(docPath, std::ios::binary) << document;
  const std::string md5 = q7test::RunCommand("md5sum " + docPath.string() + " | cut -c1-32");
  auto info = q7::testing::MakeStreamInfoFor(id.data(), 1);
  std::uint16_t sequence = 0;

  q7::http::CServer& http = fixture.Context().GetHttpServer();
  ASSERT_TRUE(http.Start("::1", 0));
  PythonTcpPeer peer("::1");
  ASSERT_TRUE(peer.ok());
  // No restart pass during the test: the input that the source closes stays down.
  CServer server(3600000);
  ASSERT_TRUE(LoadServer(server, "::1", peer.port()));
  auto item = server.GetItems().Find(L"Car");
  ASSERT_TRUE(item);
  q7::CDeviceStatus& counters = *item->GetInputStream()->GetStatus();
  server.Start();
  ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
  ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kRunning; }));

  // The item's input members as "/ui/Items" gives them, read with Python.
  const std::string key = q7::MakeWebId("Car");
  auto input = [&] {
    clock->Advance(1000);  // a new rate sample, and past the reuse of the last document
    return q7test::RunCommand(
        "curl -sS --max-time 10 http://[::1]:" + std::to_string(http.GetPort()) +
        "/ui/Items | python3 -c 'import json,sys; d=json.load(sys.stdin)[\"Items\"][\"" + key +
        "\"]; i=d[\"Input\"]; print(d[\"state\"], i[\"state\"], i[\"status_code\"], i.get(\"md5\"), i[\"packets\"], "
        "float(i[\"rate\"]) > 0, repr(i.get(\"event\")), repr(i.get(\"driver\")), repr(i.get(\"vehicleid\")), "
        "repr(i.get(\"session\")), repr(i.get(\"devicetype\")))'");
  };
  auto send = [&](int count) {
    const std::uint64_t before = counters.Packets.GetTotal();
    std::string hex;
    for (int i = 0; i < count; ++i) {
      info->SetSequence(sequence++);  // in order, so the sequence stage holds nothing back
      hex += q7test::Hex(Bytes(info->Bytes(), info->Bytes() + info->GetLength()));
    }
    EXPECT_EQ(peer.Command("SEND " + hex), "OK");
    EXPECT_TRUE(WaitUntil([&] { return counters.Packets.GetTotal() >= before + count; }));
  };
  const std::string caption = " 'Heat 3 North' 'A. Driver' '' 'Race 1' ' '";
  send(5);
  ASSERT_TRUE(WaitUntil([&] { return !item->GetInputStream()->GetCurrentMetaData().expired(); }));
  EXPECT_EQ(input(), "ok ok 0 " + md5 + " 5 True" + caption);
  send(7);
  EXPECT_EQ(input(), "ok ok 0 " + md5 + " 12 True" + caption);

  // The sender pauses: the next reads see the last byte 2 s, then 3 s old.
  EXPECT_EQ(input(), "ok ok 0 " + md5 + " 12 False" + caption);  // 2 s is not yet silence
  EXPECT_EQ(input().substr(0, 11), "error error");

  // The source closes the stream: not connected.
  ASSERT_EQ(peer.Command("CLOSE"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return !item->GetInputStream()->IsStarted(); }));
  EXPECT_EQ(input().substr(0, 14), "error error 1 ");
  server.Stop();
  http.Stop();
  plat::SetClock(nullptr);
}

TEST_F(TCPInput, SetTCPTransportInstallsATCPInput) {
  auto item = CItem::Create();
  item->GetInputStream()->SetTCPTransport("192.168.4.2", 26001);
  auto* transport = dynamic_cast<q7::CNetworkTCPTransport*>(item->GetInputStream()->GetDevice().GetTransport());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->GetHost(), "192.168.4.2");
  EXPECT_EQ(transport->GetPort(), 26001);
  EXPECT_EQ(transport->GetItem(), item.get());
  EXPECT_EQ(item->GetInputStream()->GetKind(), L"Network (TCP)");
}

}  // namespace
