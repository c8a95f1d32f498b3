// The TCP transport and its connection against real Python peers on 127.0.0.1 and ::1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/transports/device.h"
#include "server/transports/network_tcp_transport.h"
#include "server/transports/tcp_connection.h"
#include "server/transports/transport_factory.h"
#include "tests/hex.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;
using q7test::PythonTcpPeer;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* const kHosts[] = {"127.0.0.1", "::1"};

using q7test::WaitUntil;

// Copies every packet and hands it straight back to the pool.
class CRecordingHandler : public IPacketHandler {
 public:
  void SetStatus(CDeviceStatus*) override {}
  bool HandlePacket(CPacket* packet) override {
    {
      std::lock_guard lock(m_mutex);
      m_packets.emplace_back(packet->Bytes(), packet->Bytes() + packet->GetLength());
    }
    ReleasePacket(packet);
    return true;
  }
  std::vector<Bytes> Packets() {
    std::lock_guard lock(m_mutex);
    return m_packets;
  }
  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_packets.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<Bytes> m_packets;
};

// A transport whose watchdog period a test may shorten.
class CTestTCPTransport : public CNetworkTCPTransport {
 public:
  using CTransport::SetWatchdogPeriod;
};

Bytes MakePacket(std::uint8_t type, std::size_t payload, std::uint16_t sequence, std::uint8_t fill = 0x5A) {
  Bytes p = {0x71, 0x37, type, std::uint8_t(payload >> 8), std::uint8_t(payload), std::uint8_t(sequence >> 8),
             std::uint8_t(sequence)};
  p.resize(kPacketHeaderSize + payload, fill);
  return p;
}

// A device holding a TCP transport for the peer, with the recording handler.
struct CTcpDevice {
  explicit CTcpDevice(const std::string& host, std::uint16_t port) {
    device.SetPacketHandler(&handler);
    auto t = std::make_unique<CTestTCPTransport>();
    t->SetAddress(host, port);
    transport = t.get();
    device.SetTransport(std::move(t));
  }
  CRecordingHandler handler;
  CDevice device;
  CTestTCPTransport* transport = nullptr;
  CDeviceStatus& status() { return *device.GetStatus(); }
};

// One connection to the peer with recording callbacks.
struct CConnectionProbe {
  // `nth`: this is the peer's nth connection; the peer's commands act on its newest one.
  CConnectionProbe(PythonTcpPeer& peer, const std::string& host, const std::string& delimiter, int nth = 1) {
    connection = CTCPConnection::Create();
    connection->SetDelimiter(delimiter);
    connection->SetCallbacks(
        [this](const std::uint8_t* bytes, std::size_t count) {
          std::lock_guard lock(mutex);
          reads.emplace_back(bytes, bytes + count);
        },
        [this](const boost::system::error_code&) { errors.fetch_add(1); });
    connection->Connect(host, peer.port());
    EXPECT_EQ(peer.Command("WAITCONN " + std::to_string(nth)), "COUNT " + std::to_string(nth));
  }
  ~CConnectionProbe() {
    connection->ClearCallbacks();
    connection->Disconnect();
  }
  std::size_t Received() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const Bytes& r : reads) n += r.size();
    return n;
  }
  std::shared_ptr<CTCPConnection> connection;
  std::mutex mutex;
  std::vector<Bytes> reads;
  std::atomic<int> errors{0};
};

TEST(TCPConnection, DelimiterTextsChooseChunkOrDelimitedReads) {
  q7::testing::CTestServerContext context;
  struct Case {
    const char* delimiter;
    bool delimited;
  };
  const Case cases[] = {{"", false}, {"0D0", false}, {"0G", false}, {"0d0a", true}, {"0D0A", true}};
  const std::string lines = "first\r\nsecond line\r\n\r\nthird\r\n";
  Bytes stream(lines.begin(), lines.end());
  for (int i = 0; i < 300; ++i) stream.push_back(std::uint8_t('a' + i % 26));  // no CR LF in these
  for (const char* host : kHosts) {
    PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    int nth = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(host) + " delimiter \"" + c.delimiter + "\"");
      CConnectionProbe probe(peer, host, c.delimiter, ++nth);
      EXPECT_EQ(probe.connection->GetDelimiter(), c.delimiter);
      ASSERT_EQ(peer.Command("SEND " + q7test::Hex(stream)), "OK");
      if (c.delimited) {
        ASSERT_TRUE(WaitUntil([&] { return probe.Received() >= lines.size(); }));
        std::lock_guard lock(probe.mutex);
        ASSERT_EQ(probe.reads.size(), 4u);  // the 300 trailing bytes wait for a delimiter
        const char* expected[] = {"first\r\n", "second line\r\n", "\r\n", "third\r\n"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(probe.reads[i].begin(), probe.reads[i].end()), expected[i]);
      } else {
        ASSERT_TRUE(WaitUntil([&] { return probe.Received() >= stream.size(); }));
        std::lock_guard lock(probe.mutex);
        Bytes joined;
        for (const Bytes& r : probe.reads) {
          EXPECT_LE(r.size(), CTCPConnection::kChunkSize);
          joined.insert(joined.end(), r.begin(), r.end());
        }
        EXPECT_EQ(joined, stream);
        EXPECT_GE(probe.reads.size(), 3u);
      }
      EXPECT_EQ(probe.errors.load(), 0);
    }
  }
}

TEST(TCPConnection, ADelimitedReadStopsAtItsBoundWithAnError) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("127.0.0.1");
  ASSERT_TRUE(peer.ok());
  CConnectionProbe probe(peer, "127.0.0.1", "0d0a");
  ASSERT_EQ(peer.Command("SEND " + q7test::Hex(Bytes(300 * 1024, 'x'))), "OK");
  ASSERT_TRUE(WaitUntil([&] { return probe.errors.load() > 0; }));
  EXPECT_EQ(probe.errors.load(), 1);
  EXPECT_TRUE(WaitUntil([&] { return !probe.connection->IsOpen(); }));
  EXPECT_LE(probe.connection->GetLargestBuffered(), CTCPConnection::kMaxDelimitedBytes);
  EXPECT_EQ(probe.Received(), 0u);
  EXPECT_FALSE(probe.connection->Write(reinterpret_cast<const std::uint8_t*>("x"), 1));
}

// The legacy transport's case: its delimiter on the TCP transport's connection; the overlong line is
// the transport's error path.
TEST(TCPTransport, AnOverlongDelimitedReadMakesTheTransportSilent) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("::1");
  ASSERT_TRUE(peer.ok());
  CTcpDevice d("::1", peer.port());
  ASSERT_TRUE(d.transport->Open());
  auto connection = d.transport->GetConnection();
  connection->SetDelimiter("0D0A");
  d.transport->Start();
  ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
  ASSERT_EQ(peer.Command("SEND " + q7test::Hex(Bytes(300 * 1024, 'x'))), "OK");
  ASSERT_TRUE(WaitUntil([&] { return d.transport->GetState() == kTransportSilent && !d.transport->IsOpen(); }));
  EXPECT_LE(connection->GetLargestBuffered(), CTCPConnection::kMaxDelimitedBytes);
  EXPECT_LT(d.status().RxBytes.GetTotal(), 300u * 1024);
  d.device.Stop();
}

// While paused the bytes wait in TCP, none is lost, and a resume reads them all.
TEST(TCPConnection, PausedReadingHoldsTheStreamBack) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("127.0.0.1");
  ASSERT_TRUE(peer.ok());
  CConnectionProbe probe(peer, "127.0.0.1", "");
  ASSERT_EQ(peer.Command("SEND 01"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return probe.Received() == 1; }));
  probe.connection->PauseReading();  // the read already started takes one more run of bytes
  ASSERT_EQ(peer.Command("SEND 02"), "OK");
  ASSERT_TRUE(WaitUntil([&] { return probe.Received() == 2; }));
  Bytes rest(5000);
  for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = std::uint8_t(i * 7);
  ASSERT_EQ(peer.Command("SEND " + q7test::Hex(rest)), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.Received(), 2u);
  probe.connection->PauseReading();  // a second pause changes nothing
  probe.connection->ResumeReading();
  ASSERT_TRUE(WaitUntil([&] { return probe.Received() == 2 + rest.size(); }));
  std::lock_guard lock(probe.mutex);
  Bytes joined;
  for (std::size_t i = 2; i < probe.reads.size(); ++i) joined.insert(joined.end(), probe.reads[i].begin(), probe.reads[i].end());
  EXPECT_EQ(joined, rest);
}

TEST(TCPConnection, AHostMustBeANumericAddress) {
  q7::testing::CTestServerContext context;
  for (const char* host : {"car.local", "", "localhost", "127.0.0.1:80", "1.2.3.256"}) {
    auto connection = CTCPConnection::Create();
    EXPECT_THROW(connection->Connect(host, 5000), boost::system::system_error) << host;
    EXPECT_FALSE(connection->IsOpen()) << host;
  }
}

// 10,000 numbered packets of every type and length, garbage between them, in random write sizes.
TEST(TCPTransport, EveryPacketArrivesOnceInOrder) {
  q7::testing::CTestServerContext context;
  q7test::TempDir dir;
  std::mt19937 random(21);
  Bytes stream;
  std::vector<Bytes> sent;
  for (int i = 0; i < 10000; ++i) {
    const auto type = std::uint8_t(i % 8);
    const std::size_t minimum = std::size_t(CPacket::MinimumPayload(type));
    const std::size_t payload = minimum + random() % (kMaxPayloadLength - minimum + 1);
    sent.push_back(MakePacket(type, payload, std::uint16_t(i), std::uint8_t(random())));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
    for (std::size_t g = random() % 12; g > 0; --g) {
      std::uint8_t b = std::uint8_t(random());
      stream.push_back(b == 0x71 ? 0x70 : b);  // garbage that cannot begin a header
    }
  }
  const auto path = dir / "stream.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  for (const char* host : kHosts) {
    SCOPED_TRACE(host);
    PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    CTcpDevice d(host, peer.port());
    ASSERT_TRUE(d.device.Start());
    EXPECT_EQ(d.transport->GetState(), kTransportConnected);
    ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    ASSERT_EQ(peer.Command("SENDFILE " + path.string() + " 7"), "OK " + std::to_string(stream.size()));
    ASSERT_TRUE(WaitUntil([&] { return d.handler.Count() >= sent.size(); }))
        << d.handler.Count() << " rx " << d.status().RxBytes.GetTotal() << " dropped "
        << d.status().RxDroppedBytes.GetTotal() << " of " << stream.size() << " state " << d.transport->GetState()
        << " open " << d.transport->IsOpen() << " held " << (d.transport->GetBuffer() ? d.transport->GetBuffer()->GetSize() : 0);
    EXPECT_TRUE(d.handler.Packets() == sent);
    EXPECT_EQ(d.status().RxBytes.GetTotal(), stream.size());
    EXPECT_EQ(d.status().DroppedPackets.GetTotal(), 0u);
    EXPECT_EQ(d.transport->GetState(), kTransportConnected);
    d.device.Stop();
    EXPECT_EQ(peer.Command("WAITEOF"), "EOF 0");  // the stop closed the stream
  }
}

TEST(TCPTransport, EndOfStreamMakesTheTransportSilentAndARestartConnectsAgain) {
  q7::testing::CTestServerContext context;
  for (const char* host : kHosts) {
    SCOPED_TRACE(host);
    PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    CTcpDevice d(host, peer.port());
    std::vector<std::uint32_t> states;
    std::mutex statesMutex;
    d.transport->SetStateCallback([&](std::uint32_t, std::uint32_t s) {
      std::lock_guard lock(statesMutex);
      states.push_back(s);
    });
    // Bytes before Start are read and thrown away.
    ASSERT_TRUE(d.transport->Open());
    ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    const Bytes early = MakePacket(1, 20, 1);
    ASSERT_EQ(peer.Command("SEND " + q7test::Hex(early)), "OK");
    auto connection = d.transport->GetConnection();
    // The mark is counted once the read has met the (missing) callback: the early bytes are gone by then.
    ASSERT_TRUE(WaitUntil([&] { return connection->GetLargestBuffered() >= early.size(); }));
    d.transport->Start();
    const Bytes late = MakePacket(1, 30, 2);
    ASSERT_EQ(peer.Command("SEND " + q7test::Hex(late)), "OK");
    ASSERT_TRUE(WaitUntil([&] { return d.handler.Count() >= 1; }));
    EXPECT_EQ(d.handler.Packets(), std::vector<Bytes>{late});
    EXPECT_EQ(d.status().RxBytes.GetTotal(), late.size());

    ASSERT_EQ(peer.Command("CLOSE"), "OK");
    ASSERT_TRUE(WaitUntil([&] { return d.transport->GetState() == kTransportSilent && !d.transport->IsOpen(); }));
    EXPECT_FALSE(d.transport->SendToSource(*reinterpret_cast<const CPacket*>(late.data())));
    // The owner's restart: stop, then start again on a new connection.
    d.device.Stop();
    EXPECT_TRUE(d.device.Start());
    EXPECT_NE(d.transport->GetConnection(), connection);
    EXPECT_EQ(peer.Command("WAITCONN 2"), "COUNT 2");
    d.device.Stop();
    std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<std::uint32_t>{1, 2, 0, 1, 0}));
  }
}

TEST(TCPTransport, OpenOnAnOpenTransportKeepsItsConnection) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("::1");
  ASSERT_TRUE(peer.ok());
  CTcpDevice d("::1", peer.port());
  ASSERT_TRUE(d.transport->Open());
  auto first = d.transport->GetConnection();
  ASSERT_TRUE(d.transport->Open());
  EXPECT_EQ(d.transport->GetConnection(), first);
  EXPECT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
  EXPECT_EQ(first->GetRemoteEndpoint().port(), peer.port());
  d.transport->Close();
  EXPECT_EQ(d.transport->GetConnection(), nullptr);
  EXPECT_EQ(d.transport->GetState(), kTransportClosed);
}

// A refused connect is not reported: the transport stays kTransportConnected until its watchdog sees silence.
TEST(TCPTransport, ARefusedConnectIsLeftToTheWatchdog) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("127.0.0.1");
  ASSERT_TRUE(peer.ok());
  const std::uint16_t port = peer.port();
  ASSERT_EQ(peer.Command("STOP"), "OK");  // nobody listens on the port any more
  CTcpDevice d("127.0.0.1", port);
  d.transport->SetWatchdogPeriod(20);
  ASSERT_TRUE(d.device.Start());
  EXPECT_EQ(d.transport->GetState(), kTransportConnected);
  EXPECT_TRUE(d.transport->IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return d.transport->GetState() == kTransportSilent; }));
  EXPECT_TRUE(d.transport->IsOpen());  // the socket stays open; the owner's restart replaces it
  d.device.Stop();
}

TEST(TCPTransport, AHostThatIsNoAddressFailsTheOpenAndIsLoggedOnce) {
  q7::testing::CTestServerContext context;
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  GetAppContext()->SetLogMgr(log);
  std::uint64_t errors = 0, warnings = 0, others = 0;
  {
    CTcpDevice d("car.local", 5000);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(d.transport->Open());
      EXPECT_FALSE(d.device.Start());  // what the restart pass does
      EXPECT_FALSE(d.transport->IsOpen());
      EXPECT_EQ(d.transport->GetState(), kTransportClosed);
    }
    log->GetCounts(errors, warnings, others);
    EXPECT_EQ(errors, 1u);
    d.transport->SetAddress(std::string("car2.local"), 5000);  // another wrong text is logged again
    EXPECT_FALSE(d.transport->Open());
    EXPECT_FALSE(d.transport->Open());
    log->GetCounts(errors, warnings, others);
    EXPECT_EQ(errors, 2u);
  }
  GetAppContext()->SetLogMgr(nullptr);
  log->Release();
}

TEST(TCPTransport, SendToSourceWritesThePacketsLength) {
  q7::testing::CTestServerContext context;
  for (const char* host : kHosts) {
    SCOPED_TRACE(host);
    PythonTcpPeer peer(host);
    ASSERT_TRUE(peer.ok());
    CTcpDevice d(host, peer.port());
    ASSERT_TRUE(d.device.Start());
    ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    Bytes buffer(kPacketSize, 0xEE);  // a whole pool-sized buffer: bytes past the length must stay home
    const Bytes packet = MakePacket(6, 26, 9, 0x11);
    std::copy(packet.begin(), packet.end(), buffer.begin());
    const auto* p = reinterpret_cast<const CPacket*>(buffer.data());
    ASSERT_TRUE(d.transport->SendToSource(*p));
    EXPECT_EQ(peer.Command("READ 33"), "READ " + q7test::Hex(packet));
    EXPECT_EQ(d.status().TxBytes.GetTotal(), 33u);

    // A length field past the packet buffer is refused, not written.
    Bytes huge = MakePacket(1, 1020, 10);
    huge.resize(kPacketSize);
    EXPECT_FALSE(d.transport->SendToSource(*reinterpret_cast<const CPacket*>(huge.data())));
    EXPECT_EQ(d.status().TxBytes.GetTotal(), 33u);
    EXPECT_EQ(d.status().TxFailedBytes.GetTotal(), kPacketSize);

    d.device.Stop();
    EXPECT_EQ(peer.Command("WAITEOF"), "EOF 0");  // nothing more than the 33 bytes arrived
    EXPECT_FALSE(d.transport->SendToSource(*p));  // closed
  }
}

TEST(TCPTransport, SendToSourceWhileSilentCountsNothingAndAResetPeerCountsAFailure) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("127.0.0.1");
  ASSERT_TRUE(peer.ok());
  const Bytes packet = MakePacket(6, 26, 9);
  Bytes buffer(kPacketSize);
  std::copy(packet.begin(), packet.end(), buffer.begin());
  const auto* p = reinterpret_cast<const CPacket*>(buffer.data());
  {
    CTcpDevice d("127.0.0.1", peer.port());
    ASSERT_TRUE(d.device.Start());
    ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
    ASSERT_EQ(peer.Command("CLOSE"), "OK");
    ASSERT_TRUE(WaitUntil([&] { return d.transport->GetState() == kTransportSilent; }));
    EXPECT_FALSE(d.transport->SendToSource(*p));
    EXPECT_EQ(d.status().TxBytes.GetTotal(), 0u);
    EXPECT_EQ(d.status().TxFailedBytes.GetTotal(), 0u);
    d.device.Stop();
  }
  {
    // Opened but not started: the reset ends the read loop without a state change, so the send
    // reaches the dead connection.
    CTcpDevice d("127.0.0.1", peer.port());
    ASSERT_TRUE(d.transport->Open());
    ASSERT_EQ(peer.Command("WAITCONN 2"), "COUNT 2");
    // The reset must find the read loop running: one that overtakes the connect's completion makes
    // it a failed connect, which is left to the watchdog.
    auto connection = d.transport->GetConnection();
    ASSERT_EQ(peer.Command("SEND 00"), "OK");
    ASSERT_TRUE(WaitUntil([&] { return connection->GetLargestBuffered() > 0; }));
    ASSERT_EQ(peer.Command("RESET"), "OK");
    ASSERT_TRUE(WaitUntil([&] { return !connection->IsOpen(); }));
    EXPECT_EQ(d.transport->GetState(), kTransportConnected);
    EXPECT_FALSE(d.transport->SendToSource(*p));
    EXPECT_EQ(d.status().TxFailedBytes.GetTotal(), 33u);
    EXPECT_EQ(d.status().TxBytes.GetTotal(), 0u);
    d.transport->Close();
  }
}

// A source that stops reading: once the send buffers are full a write waits its bound and fails,
// counted, rather than holding the writing thread for as long as the link lasts; the input reads on.
TEST(TCPTransport, SendToSourceToAPeerThatStopsReadingFailsWithinItsBoundAndTheInputReadsOn) {
  q7::testing::CTestServerContext context;
  PythonTcpPeer peer("127.0.0.1");  // reads nothing unless told
  ASSERT_TRUE(peer.ok());
  CTcpDevice d("127.0.0.1", peer.port());
  ASSERT_TRUE(d.device.Start());
  ASSERT_EQ(peer.Command("WAITCONN 1"), "COUNT 1");
  Bytes buffer = MakePacket(6, kMaxPayloadLength, 1, 0x66);
  const auto* p = reinterpret_cast<const CPacket*>(buffer.data());
  // The loopback buffers hold some megabytes; far fewer packets than this fill them.
  constexpr std::size_t kMostPackets = 100000;
  auto sending = std::async(std::launch::async, [&] {
    std::size_t sent = 0;
    while (sent < kMostPackets && d.transport->SendToSource(*p)) ++sent;
    return sent;
  });
  const bool ended = sending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) d.transport->Close();  // a write that waits for good ends with the connection
  ASSERT_TRUE(ended) << "a write to a peer that reads nothing never returned";
  const std::size_t sent = sending.get();
  EXPECT_LT(sent, kMostPackets);
  EXPECT_GT(sent, 0u);
  EXPECT_EQ(d.status().TxBytes.GetTotal(), sent * kPacketSize);
  EXPECT_EQ(d.status().TxFailedBytes.GetTotal(), kPacketSize);
  EXPECT_FALSE(d.transport->SendToSource(*p));  // still full (or ended): fails again, within the same bound
  EXPECT_EQ(d.status().TxFailedBytes.GetTotal(), 2 * kPacketSize);

  // What the peer reads is whole packets: a write that ended part way ended the stream there, and
  // nothing was sent out of frame after it; one that sent nothing left the stream open.
  const std::string read = peer.Command("READIDLE 500");
  std::size_t bytes = 0;
  std::string kind(16, '\0');
  ASSERT_EQ(std::sscanf(read.c_str(), "%15s %zu", kind.data(), &bytes), 2) << read;
  kind.resize(std::strlen(kind.c_str()));
  EXPECT_GE(bytes, sent * kPacketSize);
  EXPECT_LT(bytes, (sent + 1) * kPacketSize);
  EXPECT_EQ(kind, bytes % kPacketSize != 0 ? "EOF" : "IDLE") << read;

  // The failed writes changed nothing else: the link stays up and its packets still arrive.
  EXPECT_EQ(d.transport->GetState(), kTransportConnected);
  const Bytes back = MakePacket(1, 40, 2, 0x21);
  ASSERT_EQ(peer.Command("SEND " + q7test::Hex(back)), "OK");
  ASSERT_TRUE(WaitUntil([&] { return d.handler.Count() == 1; }));
  EXPECT_EQ(d.handler.Packets().front(), back);
  d.device.Stop();
}

// Loads `xml` into a fresh transport that starts from host "10.0.0.1" and port 4000.
std::unique_ptr<CNetworkTCPTransport> Loaded(const std::string& xml) {
  auto t = std::make_unique<CNetworkTCPTransport>();
  t->SetAddress(std::string("10.0.0.1"), 4000);
  IChunkReader* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  if (root != nullptr) {
    IChunkReader* transport = root->FirstChild();
    EXPECT_NE(transport, nullptr);
    if (transport != nullptr) {
      EXPECT_TRUE(t->Load(transport));
    }
    root->Destroy();
  }
  return t;
}

std::string Saved(CNetworkTCPTransport& t) {
  std::string text;
  IChunkWriter* root = nullptr;
  EXPECT_TRUE(Storage::CreateXMLStringWriter(text, &root));
  if (IChunkWriter* transport = root->AddChild("Transport")) t.Save(transport);
  root->Destroy();
  return text;
}

TEST(TCPTransport, LoadAndSave) {
  q7::testing::CTestServerContext context;
  struct Case {
    const char* name;
    const char* children;
    const char* host;
    std::uint16_t port;
    bool ping;
    const char* pingAddress;
  };
  const Case cases[] = {
      {"address", R"(<Address name="192.168.1.20" port="26000"/>)", "192.168.1.20", 26000, false, ""},
      {"an IPv6 address", R"(<Address name="fe80::1" port="1"/>)", "fe80::1", 1, false, ""},
      {"no port", R"(<Address name="192.168.1.20"/>)", "10.0.0.1", 4000, false, ""},
      {"empty name", R"(<Address name="" port="26000"/>)", "10.0.0.1", 4000, false, ""},
      {"no name", R"(<Address port="26000"/>)", "10.0.0.1", 4000, false, ""},
      {"a port past 16 bits", R"(<Address name="192.168.1.20" port="70000"/>)", "10.0.0.1", 4000, false, ""},
      {"a port that is no number", R"(<Address name="192.168.1.20" port="x"/>)", "10.0.0.1", 4000, false, ""},
      {"the last address wins", R"(<Address name="1.1.1.1" port="1"/><Address name="2.2.2.2" port="2"/>)",
       "2.2.2.2", 2, false, ""},
      {"ping", R"(<Diagnostics PingEnabled="1" PingAddress="192.168.1.1"/>)", "10.0.0.1", 4000, true, "192.168.1.1"},
      {"ping off with an address", R"(<Diagnostics PingEnabled="0" PingAddress="192.168.1.1"/>)", "10.0.0.1", 4000,
       false, "192.168.1.1"},
      {"ping with an empty address", R"(<Diagnostics PingEnabled="1" PingAddress=""/>)", "10.0.0.1", 4000, false, ""},
      {"ping without an address", R"(<Diagnostics PingEnabled="1"/>)", "10.0.0.1", 4000, false, ""},
      {"ping not a number", R"(<Diagnostics PingEnabled="yes" PingAddress="192.168.1.1"/>)", "10.0.0.1", 4000, false,
       ""},
      {"other children ignored", R"(<File name="x"/><address name="3.3.3.3" port="3"/>)", "3.3.3.3", 3, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Loaded(std::string("<Transport id=\"Network.TCP\">") + c.children + "</Transport>");
    EXPECT_EQ(t->GetHost(), c.host);
    EXPECT_EQ(t->GetPort(), c.port);
    EXPECT_EQ(t->diagnostics.pingEnabled, c.ping);
    EXPECT_EQ(t->diagnostics.pingAddress, c.pingAddress);
    // What is saved loads back into the same settings.
    const std::string saved = Saved(*t);
    EXPECT_NE(saved.find(R"(id="Network.TCP")"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Diagnostics") != std::string::npos, c.ping) << saved;
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(saved.data(), saved.size(), &root));
    CNetworkTCPTransport back;
    IChunkReader* transport = root->FirstChild();
    ASSERT_NE(transport, nullptr);
    back.Load(transport);
    root->Destroy();
    EXPECT_EQ(back.GetHost(), c.host);
    EXPECT_EQ(back.GetPort(), c.port);
    EXPECT_EQ(back.diagnostics.pingEnabled, c.ping);
    EXPECT_EQ(back.diagnostics.pingAddress, c.ping ? c.pingAddress : "");
  }
}

TEST(TCPTransport, KindDescriptionAndFactoryRow) {
  q7::testing::CTestServerContext context;
  CTransportFactory::RegisterBuiltIns();
  auto created = CTransportFactory::Instance().Create("Network.TCP");
  auto* t = dynamic_cast<CNetworkTCPTransport*>(created.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetHost(), "");
  EXPECT_EQ(t->GetPort(), 0);
  EXPECT_FALSE(t->IsOpen());
  EXPECT_EQ(t->GetState(), kTransportClosed);
  EXPECT_EQ(t->GetKind(), L"Network (TCP)");
  t->SetAddress(std::wstring(L"192.168.0.7"), 5050);
  EXPECT_EQ(t->GetDescription(), L"192.168.0.7:5050");
  EXPECT_FALSE(t->Send(*reinterpret_cast<const CPacket*>(MakePacket(1, 10, 0).data())));
  EXPECT_EQ(CTransportFactory::Instance().Create("network.tcp"), nullptr);
}

}  // namespace
