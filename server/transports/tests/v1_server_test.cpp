// The legacy server input against tests/legacy_server.py on loopback, with the master channel file
// written by tests/chl_fixture.py.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/checksum.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/qm_prefs_mgr.h"
#include "common/storage/chunk.h"
#include "common/stream/src/byte_order.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/metadata/data_types.h"
#include "server/metadata/metadata.h"
#include "server/metadata/metadata_cache.h"
#include "server/transports/device.h"
#include "server/transports/transport_factory.h"
#include "server/transports/v1_server_transport.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

// Plays scripted message streams from a Python peer into the legacy input and checks the packets,
// metadata documents, byte counters and log lines that come out. A stream test builds a script
// from small JSON steps, starts LegacyServer on it, attaches the transport with Connect and only
// then calls Go(), because the peer holds its bytes until that call. Packets gather in the
// handler, and Sent() returns the byte total to compare with the device's counters. The remaining
// tests need no peer: they check the settings, the period estimator and the integer channel ranges
// directly.
const std::string kSource = Q7_TEST_SOURCE_DIR;

// A running I/O pool and a real metadata cache.
class LegacyContext final : public IServerContext {
 public:
  // The pool is started before the context is published, so code that looks the context up finds a
  // pool already running. The cache is declared before the pool, so it is built first and
  // destroyed last.
  explicit LegacyContext(const fs::path& folder) : cache(Utf8ToWide(folder.string())) {
    io.Start();
    SetServerContext(this);
  }
  // Undoes the constructor in reverse: the context is withdrawn first, so nobody can look it up
  // once its pool has stopped.
  ~LegacyContext() override {
    SetServerContext(nullptr);
    io.Stop();
  }
  bool UseAliases() const override { return false; }
  // The id is 16 raw bytes, copied into the GUID in the order given, without swapping its integer
  // fields. The document is copied into a buffer of its own.
  void StoreMetaData(const unsigned char* id, const unsigned char* document, std::size_t size) override {
    GUID identity;
    std::memcpy(GuidBytes(identity), id, 16);
    cache.Store(identity, ByteBuffer(document, document + size));
  }
  unsigned short GetControlPort() const override { return 0; }
  CIOService& GetIOService() override { return io; }

  CMetaDataCache cache;
  CIOService io{4};
};

// The preference manager of the application context, naming the master channel file.
class Prefs {
 public:
  // The manager gets its defaults, its root name and the file path before SetPrefsMgr shows it to
  // the application context. Only the path is stored here, so the file itself may be written
  // later, as the fixture does.
  explicit Prefs(const fs::path& channelFile) {
    auto* mgr = com::CComObject<CQMPrefsMgr>::CreateInstance();
    mgr->RegisterDefaults();
    mgr->SetRootName("Voren.QM");
    mgr->SetString("Voren.QM.Preferences.MasterChannelFile", Utf8ToWide(channelFile.string()));
    GetAppContext()->SetPrefsMgr(mgr);
  }
  ~Prefs() { DestroyAppContext(); }
};

// tests/legacy_server.py serving one script.
class LegacyServer {
 public:
  // The FIFO is made before the peer starts, so the peer finds it under the name it is given. With
  // exec the shell is replaced by Python, so pclose waits for the peer itself, and 2>&1 puts
  // Python's error text into the pipe, where the first line read can show it.
  LegacyServer(const fs::path& scriptFile, const std::string& script) : m_go(scriptFile.string() + ".go") {
    q7test::WriteFile(scriptFile, script);
    mkfifo(m_go.c_str(), 0600);
    m_pipe = popen(("exec python3 " + q7test::ShellQuote(kSource + "/tests/legacy_server.py") + " " +
                    q7test::ShellQuote(scriptFile.string()) + " " + q7test::ShellQuote(m_go) + " 2>&1")
                       .c_str(),
                   "r");
    const std::string line = ReadLine();
    // The first line must look like "PORT 5001", from which substr(5) takes the number. Any other
    // line leaves port at 0, and the check below prints that line as the reason.
    if (line.rfind("PORT ", 0) == 0) port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    EXPECT_NE(port, 0) << line;
  }
  // Go() comes first because a test may end early with the peer still waiting at the FIFO, and
  // pclose would then wait for it without end. The FIFO's name is removed last, when nobody needs
  // it.
  ~LegacyServer() {
    Go();
    if (m_pipe) pclose(m_pipe);
    unlink(m_go.c_str());
  }
  // Lets the server send, once the client is ready to receive.
  void Go() {
    // The peer is let go once at most. With port 0 the peer never came up, and opening the FIFO
    // for writing would block with no reader at the other end.
    if (m_went || port == 0) return;
    m_went = true;
    const int fd = open(m_go.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the server's reader
    if (fd >= 0) {
      (void)!write(fd, "g", 1);
      close(fd);
    }
  }
  // What the server reported once everything was written.
  std::uint64_t Sent() {
    // Blocks until the peer prints its total, so it belongs after Go(). A line such as "SENT 412"
    // gives 412; anything else fails the test and gives 0.
    const std::string line = ReadLine();
    EXPECT_EQ(line.rfind("SENT ", 0), 0u) << line;
    return line.rfind("SENT ", 0) == 0 ? std::stoull(line.substr(5)) : 0;
  }
  std::uint16_t port = 0;

 private:
  // Returns one line without its line ending, or an empty string when the pipe is missing or at
  // its end. A line longer than 511 characters would come back in pieces over several calls.
  std::string ReadLine() {
    char buffer[512];
    if (!m_pipe || !fgets(buffer, sizeof buffer, m_pipe)) return "";
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  FILE* m_pipe = nullptr;
  std::string m_go;
  bool m_went = false;
};

// The channel file of the examples: beacon 110, oil temperature 5 in Fahrenheit from tenths of a
// degree Celsius, gear 950 with a quantity outside the unit table.
const char kChannels[] = R"([{"kind":"list"},
  {"kind":"channel","id":110,"name":"Beacon","quantity":12,"unit":0,"exp":0,"dps":0,"min":0,"max":100},
  {"kind":"channel","id":5,"name":"Oil Temp","quantity":0,"unit":1,"exp":-1,"dps":1,"min":-400,"max":1500},
  {"kind":"channel","id":950,"name":"Gear","quantity":40,"unit":3,"exp":0,"dps":0,"min":0,"max":7},
  {"kind":"channel","id":125,"name":"Distance","quantity":3,"unit":0,"exp":0,"dps":0,"min":0,"max":1000}])";

// Builds one message step as JSON: Msg(1, 1000, {1, 2}) gives {"msg":[1,1000,[1,2]]}. The extra
// text goes in just before the closing brace, so it must begin with its own comma, as in
// ,"crc":"bad".
std::string Msg(int type, std::uint32_t ts, const std::vector<int>& words, const std::string& extra = "") {
  std::string w;
  for (int v : words) w += (w.empty() ? "" : ",") + std::to_string(v);
  return R"({"msg":[)" + std::to_string(type) + "," + std::to_string(ts) + ",[" + w + "]]" + extra + "}";
}
// Type 1 carries one value per channel, in the order of the channel list; type 2, made by L,
// carries the channel ids themselves.
std::string V(std::uint32_t ts, const std::vector<int>& words) { return Msg(1, ts, words); }
std::string L(std::uint32_t ts, const std::vector<int>& ids) { return Msg(2, ts, ids); }
std::string Beacon(std::uint32_t ts, int id) {
  return R"({"beacon":[)" + std::to_string(ts) + "," + std::to_string(id) + "]}";
}
// Joins finished JSON steps into a script. The delimiter is given in hex digits, so "0d0a" stands
// for the two bytes CR LF on the wire. The steps are inserted as they are, without quoting.
std::string Script(const std::string& delim, const std::vector<std::string>& steps, int writes = 0) {
  std::string s;
  for (const auto& step : steps) s += (s.empty() ? "" : ",") + step;
  return R"({"delim":")" + delim + R"(","writes":)" + std::to_string(writes) + R"(,"steps":[)" + s + "]}";
}

using q7test::Hex;

// zlib's CRC-32 of the bytes, computed by Python.
std::uint32_t ZlibCrc(const std::uint8_t* p, std::size_t n) {
  // The checksum comes from another implementation, so an error in the product's own CRC code
  // cannot hide itself here. The result may use all 32 bits, which is why it is parsed with stoul
  // and not stoi. The bytes travel as a hex argument on the command line, which suits short
  // packets only.
  return static_cast<std::uint32_t>(std::stoul(q7test::RunCommand(
      "python3 -c 'import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])))' " + Hex(p, n))));
}

using q7test::WaitUntil;

// The order of the members matters. The device is declared last and destroyed first, so its
// transport is gone before the handler it reports to, the log, the preferences and the I/O pool.
// The temporary home comes first, since the context and the preferences take their paths from it.
class V1ServerTest : public ::testing::Test {
 protected:
  V1ServerTest() {
    // Writes the channel file at the path prefs already names. This runs after the members are
    // built but before a test can connect a transport.
    q7test::RunCommand("python3 " + q7test::ShellQuote(kSource + "/tests/chl_fixture.py") + " " +
                       q7test::ShellQuote((m_home / "master.chl").string()) + " " + q7test::ShellQuote(kChannels));
    handler.keepSilence = false;  // the tests compare the packets the messages make
    device.SetPacketHandler(&handler);
  }

  CV1ServerTransport& Connect(std::uint16_t port, const std::string& delim) { return Connect(device, port, delim); }
  // Loads an item's transport element for the port into the device and starts it.
  static CV1ServerTransport& Connect(CDevice& device, std::uint16_t port, const std::string& delim) {
    // The reference is taken before the device receives ownership, so it is valid only as long as
    // the device keeps this transport. The chunk tree is destroyed right after Load, and the
    // transport is with the device before it is opened.
    auto owned = std::make_unique<CV1ServerTransport>();
    CV1ServerTransport& t = *owned;
    const std::string xml = R"(<Transport id="Voren.V1Server"><Address name="127.0.0.1" port=")" +
                            std::to_string(port) + R"("/><Settings delim=")" + delim + R"(" timescale="0.001"/></Transport>)";
    IChunkReader* root = nullptr;
    EXPECT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
    EXPECT_TRUE(t.Load(root->FirstChild()));
    root->Destroy();
    device.SetTransport(std::move(owned));
    EXPECT_TRUE(t.Open());
    t.Start();
    return t;
  }

  // Waits for at least n packets and returns all that are there, which may be more. That is why
  // callers check the size again before they index.
  std::vector<Bytes> WaitPackets(std::size_t n) {
    EXPECT_TRUE(handler.WaitFor(n)) << "packets expected: " << n;
    return handler.Packets();
  }

  const CDeviceStatus& Status() const { return *device.GetStatus(); }

  q7test::TempHome m_home;
  LegacyContext context{m_home / "MetaData"};
  Prefs prefs{m_home / "master.chl"};
  q7::testing::CLogCapture log;
  CCollectingHandler handler;
  CDevice device;
};

// Adds a bool for each line, so a line counts once even if it holds the text twice.
std::size_t LinesWith(const q7::testing::CLogCapture& log, const std::wstring& part) {
  std::size_t n = 0;
  for (const auto& line : log.Lines()) n += line.text.find(part) != std::wstring::npos;
  return n;
}

// Reads big-endian numbers at a byte offset. The offset is not checked against the size, so tests
// compare the packet's size first.
std::uint32_t Be32(const Bytes& p, std::size_t at) { return vrn::stream::LoadBe32(p.data() + at); }
std::uint16_t Be16(const Bytes& p, std::size_t at) { return vrn::stream::LoadBe16(p.data() + at); }

}  // namespace

// The stamps 1000, 1040, 1080, 1140 and 1200 give the four differences. The list at 1080 and the
// values at 1140 make no packet; the second list, at 1200, opens the gate. From there come one
// stream information packet and two data packets for each of the two values messages, five in all.
TEST_F(V1ServerTest, StreamStartsAtTheSecondChannelListWithRegisteredMetaData) {
  // Differences 40, 40, 60, 60 before the gate opens.
  LegacyServer server(m_home / "s.json", Script("0d0a", {V(1000, {1, 2, 3}), V(1040, {1, 2, 3}), L(1080, {110, 5, 950}),
                                                         V(1140, {1, 2, 3}), L(1200, {110, 5, 950}),
                                                         V(1240, {7, 250, 3}), V(1280, {8, 251, 4})}));
  CV1ServerTransport& t = Connect(server.port, "0D0A");
  std::atomic<std::uint64_t> observed{0};
  // Connected before Go(), so the count starts with the peer's first byte and can equal its total.
  // It is atomic because the observer may run on a thread of the pool.
  t.ConnectRxObserver([&](const std::uint8_t*, std::size_t n) { observed += n; });
  server.Go();
  const std::vector<Bytes> packets = WaitPackets(5);
  const std::uint64_t sent = server.Sent();
  ASSERT_EQ(packets.size(), 5u);

  const Bytes& info = packets[0];
  // Seven header bytes and 26 payload bytes make 33: magic in bytes 0 and 1, type in 2, payload
  // length in 3 and 4, sequence in 5 and 6. The payload holds the CRC at 7, the version at 11, the
  // 16-byte id at 13 and four zero bytes at 29. The CRC covers the 22 bytes that follow it.
  ASSERT_EQ(info.size(), 33u);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 5), (Bytes{0x71, 0x37, 0, 0, 26}));
  EXPECT_EQ(Be32(info, 7), ZlibCrc(info.data() + 11, 22));
  EXPECT_EQ(Be16(info, 11), 1) << "the first document is version 1";
  EXPECT_EQ(Bytes(info.begin() + 29, info.end()), Bytes(4, 0));
  const std::string id = Hex(info.data() + 13, 16);
  const fs::path cacheFile = m_home / "MetaData" / id;
  ASSERT_TRUE(fs::exists(cacheFile)) << id;
  // The document's id is the MD5 of its stored bytes and also its file name. The first 32
  // characters of md5sum's output are that digest in hex.
  EXPECT_EQ(q7test::RunCommand("md5sum " + q7test::ShellQuote(cacheFile.string())).substr(0, 32), id);

  // Two data packets per values message, group 0 first, one counter for both.
  const std::vector<std::pair<std::uint32_t, Bytes>> expected = {
      {1240, {0, 7, 0, 250}}, {1240, {0, 3}}, {1280, {0, 8, 0, 251}}, {1280, {0, 4}}};
  // A data packet has 23 bytes before its values, and its length field leaves out the 7 header
  // bytes. Two 16-bit values give 27 bytes in all and a length of 20; one value gives 25 and 18.
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const Bytes& p = packets[i];
    const Bytes& values = expected[i - 1].second;
    SCOPED_TRACE(i);
    ASSERT_EQ(p.size(), 23 + values.size());
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(Be16(p, 3), 16 + values.size());
    EXPECT_EQ(Be16(p, 5), i) << "one sequence for stream information and data";
    EXPECT_EQ(Be16(p, 7), 1);
    EXPECT_EQ(p[9], (i - 1) % 2) << "DAQ packet id";
    // The counter is one behind the sequence because the stream information packet takes a
    // sequence number but no counter value. It is also the one number here stored with its low
    // byte first.
    EXPECT_EQ(vrn::stream::LoadLe32(p.data() + 11), i - 1) << "counter, least significant byte first";
    // The CRC covers the 4-byte time stamp and the values, but not the version, packet id or
    // counter before it.
    EXPECT_EQ(Be32(p, 15), ZlibCrc(p.data() + 19, 4 + values.size()));
    EXPECT_EQ(Be32(p, 19), expected[i - 1].first);
    EXPECT_EQ(Bytes(p.begin() + 23, p.end()), values);
  }

  // The metadata that the cache file holds.
  CMetaData doc;
  ASSERT_TRUE(doc.LoadFromFile(Utf8ToWide(cacheFile.string())));
  const CMetaDecode& decode = doc.GetDecode();
  EXPECT_EQ(decode.GetTimeScale(), 0.001);
  // The packets' rate holds the period in time stamp units, 40, while a channel's rate below is in
  // hertz: 1 / (40 * 0.001) = 25. Differences 40 and 60 were both seen twice, so the smaller one
  // decides.
  EXPECT_EQ(decode.GetPackets().GetRate(), 40.0) << "the smaller of the two most frequent differences";
  EXPECT_EQ(t.GetPeriod(), 40u);
  auto p0 = decode.GetPackets().Find(0), p1 = decode.GetPackets().Find(1);
  ASSERT_TRUE(p0 && p1);
  ASSERT_EQ(p0->GetChannelCount(), 2u);
  // Channels keep the list's order within their group. The beacon is an Int channel and still sits
  // in group 0, so the split follows the channel id, as IsIntegerChannel does, and not the
  // channel's type.
  EXPECT_EQ(p0->GetChannel(0), 110);
  EXPECT_EQ(p0->GetChannel(1), 5);
  ASSERT_EQ(p1->GetChannelCount(), 1u);
  EXPECT_EQ(p1->GetChannel(0), 950);
  auto g0 = decode.GetPacketGroups().Find(0), g1 = decode.GetPacketGroups().Find(1);
  ASSERT_TRUE(g0 && g1);
  EXPECT_EQ(g0->GetName(), L"All Channels");
  EXPECT_EQ(g0->GetEntryCount(), 2u);
  EXPECT_EQ(g1->GetName(), L"No Grouped Channels");
  EXPECT_EQ(g1->GetEntryCount(), 1u);
  ASSERT_TRUE(doc.GetDetails().Find("Device Type"));
  EXPECT_EQ(doc.GetDetails().Find("Device Type")->GetValue(), L"Legacy telemetry server");

  auto beacon = decode.GetChannels().Find(110), oil = decode.GetChannels().Find(5), gear = decode.GetChannels().Find(950);
  ASSERT_TRUE(beacon && oil && gear);
  EXPECT_EQ(beacon->GetType(), ChannelType::Int);
  EXPECT_EQ(beacon->GetTags(), "Beacon");
  ASSERT_TRUE(beacon->GetDetails().Find("BeaconId"));
  EXPECT_EQ(beacon->GetDetails().Find("BeaconId")->GetValue(), L"0");
  EXPECT_EQ(oil->GetType(), ChannelType::Real);
  EXPECT_EQ(oil->GetName(), "Oil Temp");
  EXPECT_EQ(oil->GetRate(), 25.0);
  EXPECT_EQ(oil->GetMasterId(), 5);
  // Tenths of a degree Celsius become Fahrenheit in one step: the 9 of 9/5 times 0.1 gives 0.9,
  // the divisor stays 5 and the offset is 32. Raw 250 gives 250 * 0.9 / 5 + 32 = 77.
  EXPECT_DOUBLE_EQ(oil->GetEncoding().GetMul(), 0.9);
  EXPECT_EQ(oil->GetEncoding().GetDiv(), 5.0);
  EXPECT_EQ(oil->GetEncoding().GetOffset(), 32.0);
  EXPECT_EQ(oil->GetEncoding().GetType(), DataType::Int16);
  EXPECT_EQ(oil->GetEncoding().GetUnit(), "F");
  EXPECT_DOUBLE_EQ(EngineeringValue(oil->GetEncoding(), 250), 77.0) << "25.0 C";
  EXPECT_EQ(oil->GetDisplay().GetUnit(), "F");
  EXPECT_EQ(oil->GetDisplay().GetDPS(), 1);
  // The file's raw limits go through the same conversion: -400 is -40.0 C, which is also -40 F,
  // and 1500 is 150.0 C, which is 302 F.
  EXPECT_FLOAT_EQ(oil->GetDisplay().GetScaleMin(), -40.0f);
  EXPECT_FLOAT_EQ(oil->GetDisplay().GetScaleMax(), 302.0f);
  // Outside the unit table: the raw value unscaled, no unit.
  EXPECT_EQ(gear->GetType(), ChannelType::Int);
  EXPECT_EQ(gear->GetEncoding().GetMul(), 1.0);
  EXPECT_EQ(gear->GetEncoding().GetDiv(), 1.0);
  EXPECT_EQ(gear->GetEncoding().GetOffset(), 0.0);
  EXPECT_EQ(gear->GetEncoding().GetUnit(), "");
  EXPECT_FLOAT_EQ(gear->GetDisplay().GetScaleMax(), 7.0f);

  EXPECT_EQ(Status().RxBytes.GetTotal(), sent) << "every byte counted once";
  EXPECT_EQ(observed.load(), sent) << "and shown to the rx observers once";
  EXPECT_EQ(Status().RxDroppedBytes.GetTotal(), 0u);
  EXPECT_EQ(Status().DroppedPackets.GetTotal(), 0u);
}

// A changed document raises the version at once, but it is announced only with the next channel
// list. The beacon at 95 makes version 2, and the list at 120 sends it. A list sends stream
// information even when it is identical to the last one.
TEST_F(V1ServerTest, VersionFollowsChangedDocumentsOnly) {
  LegacyServer server(m_home / "s.json",
                      Script("0d0a", {V(0, {0, 0, 0}), L(40, {110, 5, 950}), L(80, {110, 5, 950}),  // info v1
                                      Beacon(90, 0),                 // the stored id: nothing
                                      Beacon(95, 7),                 // channel 110 exists: v2
                                      Beacon(96, 7),                 // repeated: nothing
                                      L(120, {110, 5, 950}),         // identical list: info v2
                                      L(160, {5, 7, 8}),             // changed: v3
                                      Beacon(170, 65535),            // no channel 110: still v3
                                      V(200, {1, 2, 3}),             // group 1 has no channel
                                      L(240, {110, 5, 8})}));        // 110 again, beacon id -1: v4
  CV1ServerTransport& t = Connect(server.port, "0D0A");
  server.Go();
  const std::vector<Bytes> packets = WaitPackets(6);
  server.Sent();
  ASSERT_EQ(packets.size(), 6u);
  // Packet type and version in order of arrival: the lists at 80, 120 and 160, the two groups of
  // the values at 200, and the list at 240.
  const std::vector<std::pair<int, int>> typeAndVersion = {{0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 3}, {0, 4}};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i][2], typeAndVersion[i].first) << i;
    // The version sits at byte 11 of a stream information packet, behind its CRC, and at byte 7 of
    // a data packet, ahead of its CRC.
    EXPECT_EQ(Be16(packets[i], packets[i][2] == 0 ? 11 : 7), typeAndVersion[i].second) << i;
  }
  EXPECT_NE(Hex(packets[0].data() + 13, 16), Hex(packets[1].data() + 13, 16));
  // An empty group: payload 16, the CRC of the time stamp alone.
  const Bytes& empty = packets[4];
  ASSERT_EQ(empty.size(), 23u);
  EXPECT_EQ(Be16(empty, 3), 16);
  EXPECT_EQ(Be32(empty, 15), ZlibCrc(empty.data() + 19, 4));
  EXPECT_EQ(Be16(packets[3], 3), 22) << "channels 5, 7 and 8 in group 0, 7 and 8 without a record";

  auto meta = t.GetMetaData();
  ASSERT_TRUE(meta);
  auto beacon = meta->GetDecode().GetChannels().Find(110);
  ASSERT_TRUE(beacon);
  // 65535 read as a signed 16-bit number is -1. The beacon that came while channel 110 was not in
  // the list is remembered and shows up once the channel is back.
  EXPECT_EQ(beacon->GetDetails().Find("BeaconId")->GetValue(), L"-1");
  EXPECT_EQ(t.GetMetaDataVersion(), 4);
  // The last list names 110, 5 and 8, so two channels are left in the document. Channel 8 still
  // takes its place in the data packets.
  EXPECT_EQ(meta->GetDecode().GetChannels().GetCount(), 2u) << "8 has no record";
  // Every registered document is in the cache under its digest.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(m_home / "MetaData")) {
    ++files;
    EXPECT_EQ(q7test::RunCommand("md5sum " + q7test::ShellQuote(entry.path().string())).substr(0, 32),
              entry.path().filename().string());
  }
  // One file for each of the four versions. Repeated lists and beacons that change nothing add no
  // file.
  EXPECT_EQ(files, 4u);
}

// Each delimiter form, against the same stream of good and bad messages in small random writes.
TEST_F(V1ServerTest, DelimitersAndRejectedMessages) {
  struct {
    const char* setting;  // the transport's delimiter text
    const char* wire;     // what the server sends
  } cases[] = {{"0D0A", "0d0a"}, {"0d0a", "0d0a"}, {"0D0", "0d"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Length of the delimiter in bytes, two hex digits each: 2 for "0d0a", 1 for "0d". The setting
    // "0D0" has an odd digit left over and stands for the single byte 0D.
    const std::size_t dl = std::string(c.wire).size() / 2;
    // Each case has a handler and device of its own, hiding the fixture's, so the counters start
    // at zero. The handler is declared first and so outlives the device that reports to it.
    CCollectingHandler handler;
    handler.keepSilence = false;
    CDevice device;
    device.SetPacketHandler(&handler);
    // A 15-byte beacon message (5-byte body, one short of the beacon id) with a good CRC, one with a bad
    // CRC, garbage closed by the delimiter, and a values message whose body holds the delimiter.
    const std::string garbage = std::string(R"({"raw":"0102030405)") + c.wire + "\"}";
    LegacyServer server(m_home / "s.json",
                        Script(c.wire,
                               {V(0, {0, 0, 0}), L(40, {5, 6, 950}), R"({"body":"0102030405","type":5,"ts":60})",
                                Msg(1, 70, {3, 4}, R"(,"crc":"bad")"), garbage, L(80, {5, 6, 950}),
                                Msg(1, 90, {0x0d0a, 1}, R"(,"split":true)"), V(120, {9, 10, 11})},
                               7));
    Connect(device, server.port, c.setting);
    server.Go();
    ASSERT_TRUE(handler.WaitFor(3));
    const std::vector<Bytes> packets = handler.Packets();
    const std::uint64_t sent = server.Sent();
    const CDeviceStatus& status = *device.GetStatus();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0][2], 0);
    EXPECT_EQ(Bytes(packets[1].begin() + 23, packets[1].end()), (Bytes{0, 9, 0, 10}));
    EXPECT_EQ(Bytes(packets[2].begin() + 23, packets[2].end()), (Bytes{0, 11}));
    // A rejected message counts with its delimiter. Apart from the delimiter, framing takes 10
    // bytes, so a 5-byte body makes 15 and two values make 14. The split message is dropped in two
    // parts that still add up to its full size. With a 2-byte delimiter the sum is 17 + 16 + 7 +
    // 16 = 56.
    const std::uint64_t dropped = (15 + dl) + (14 + dl) + (5 + dl) + (14 + dl);
    // The wait ends as soon as the counter reaches the sum; the exact comparison after it catches
    // bytes counted twice.
    EXPECT_TRUE(WaitUntil([&] { return status.RxDroppedBytes.GetTotal() >= dropped; }));
    EXPECT_EQ(status.RxDroppedBytes.GetTotal(), dropped);
    EXPECT_EQ(status.RxBytes.GetTotal(), sent);
  }
}

TEST_F(V1ServerTest, ChannelListsOfOneOrTwoChannelsStartAStream) {
  // Their messages are shorter than a beacon message: each kind is held to its own size.
  for (const std::vector<int>& ids : {std::vector<int>{5}, std::vector<int>{110, 5}}) {
    SCOPED_TRACE(ids.size());
    const std::vector<int> values(ids.size(), 7);
    CCollectingHandler collected;
    collected.keepSilence = false;
    CDevice device;
    device.SetPacketHandler(&collected);
    LegacyServer server(m_home / "s.json", Script("0d0a", {V(1000, values), V(1040, values), L(1080, ids),
                                                           V(1140, values), L(1200, ids), V(1240, values)}));
    Connect(device, server.port, "0D0A");
    server.Go();
    // Both lists leave group 1 empty, and an empty group still makes a packet. A third packet may
    // therefore be there already or not, so the total is not checked.
    ASSERT_TRUE(collected.WaitFor(2));
    const std::vector<Bytes> packets = collected.Packets();
    EXPECT_EQ(packets[0][2], 0) << "stream information first";
    EXPECT_EQ(packets[1][2], 1) << "then data";
    EXPECT_EQ(device.GetStatus()->RxDroppedBytes.GetTotal(), 0u);
  }
}

TEST_F(V1ServerTest, AReconnectionStartsWithNoBytesOfTheLastConnection) {
  // Chunk mode: the first server ends in the middle of a message; what it left must not join the
  // first message of the next connection.
  CV1ServerTransport* t = nullptr;
  {
    LegacyServer first(m_home / "a.json", Script("0d0a", {V(0, {0, 0, 0}), L(40, {5, 6, 950}), L(80, {5, 6, 950}),
                                                          R"({"raw":"0102"})"}));
    t = &Connect(first.port, "0D0A0");  // odd: the connection reads chunks, the parser splits at CR LF
    first.Go();
    ASSERT_EQ(WaitPackets(1).size(), 1u);
    first.Sent();
    // The two stray bytes must have reached the buffer before the peer goes away; otherwise
    // nothing would be left over to test.
    ASSERT_TRUE(WaitUntil([&] { return t->GetBufferedBytes() == 2; }));
  }
  LegacyServer second(m_home / "b.json", Script("0d0a", {V(120, {7, 8, 9})}));
  device.Stop();
  // The new element has an address but no Settings, so the delimiter loaded for the first
  // connection stays in force.
  const std::string xml = R"(<Transport id="Voren.V1Server"><Address name="127.0.0.1" port=")" +
                          std::to_string(second.port) + R"("/></Transport>)";
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  t->Load(root->FirstChild());
  root->Destroy();
  ASSERT_TRUE(device.Start());
  second.Go();
  second.Sent();
  // Silence packets of the watchdog may come between; the stream's own packets are what count.
  std::vector<Bytes> packets;
  // The list is rebuilt on every poll. The result of the wait is not needed, because the size
  // check that follows reports a timeout.
  WaitUntil([&] {
    packets.clear();
    for (Bytes& p : handler.Packets())
      if (p[2] != 3) packets.push_back(std::move(p));
    return packets.size() >= 3;
  });
  // One stream information packet from the first connection and two data packets from the second.
  // The second peer sends no channel list, so the list and the open gate outlive the reconnection
  // and only the unread bytes are thrown away.
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[1].size(), 27u);
  EXPECT_EQ(Bytes(packets[1].begin() + 23, packets[1].end()), (Bytes{0, 7, 0, 8}));
  ASSERT_EQ(packets[2].size(), 25u);
  EXPECT_EQ(Bytes(packets[2].begin() + 23, packets[2].end()), (Bytes{0, 9}));
  EXPECT_EQ(t->GetBufferedBytes(), 0u);
}

TEST_F(V1ServerTest, PeerWithoutDelimiterLeavesMemoryBounded) {
  // Chunk mode (an odd delimiter text) with 300000 bytes that never hold byte 13; then a delimiter
  // closes the junk, and the stream goes on.
  LegacyServer server(m_home / "s.json", Script("0d", {V(0, {0, 0, 0}), L(40, {5, 6, 7}), L(80, {5, 6, 7}), R"({"flood":300000})",
                                                       R"({"raw":"0d"})", L(120, {5, 6, 7})},
                                                1000));
  CV1ServerTransport& t = Connect(server.port, "0D0");
  server.Go();
  const std::vector<Bytes> packets = WaitPackets(2);
  const std::uint64_t sent = server.Sent();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1][2], 0);
  EXPECT_EQ(Be16(packets[1], 11), 1) << "the same list keeps the version";
  // 300000 bytes of junk and the single delimiter byte that closes it.
  EXPECT_EQ(Status().RxDroppedBytes.GetTotal(), 300001u);
  EXPECT_EQ(Status().RxBytes.GetTotal(), sent);
  EXPECT_LE(t.GetLargestBuffered(), CV1ServerTransport::kMaxReceiveBuffer);
  EXPECT_EQ(t.GetBufferedBytes(), 0u);
  const std::size_t lines = LinesWith(log, L"without the delimiter");
  EXPECT_EQ(lines, 1u);
}

TEST_F(V1ServerTest, DelimiterWithoutAnyByteDropsEverything) {
  LegacyServer server(m_home / "s.json", Script("0d0a", {V(0, {0, 0, 0}), L(40, {5}), L(80, {5}), V(90, {1})}, 5));
  CV1ServerTransport& t = Connect(server.port, "G0");
  server.Go();
  const std::uint64_t sent = server.Sent();
  // No packet will come that could be waited for, so the drop counter reaching the peer's total is
  // the sign that everything was read. Only then does an empty packet list mean something.
  EXPECT_TRUE(WaitUntil([&] { return Status().RxDroppedBytes.GetTotal() >= sent; }));
  EXPECT_EQ(t.GetBufferedBytes(), 0u);
  EXPECT_EQ(Status().RxDroppedBytes.GetTotal(), sent);
  EXPECT_EQ(Status().RxBytes.GetTotal(), sent);
  EXPECT_TRUE(handler.Packets().empty());
  const std::size_t lines = LinesWith(log, L"gives no byte");
  EXPECT_EQ(lines, 1u);
}

TEST_F(V1ServerTest, GroupTooLargeForAPacketMakesNoPacket) {
  // Ids 1 to 600 all lie below the integer ranges and fall into group 0, and 950 alone makes up
  // group 1. The oversized group must not take the small one down with it.
  std::vector<int> ids, values;
  for (int i = 1; i <= 600; ++i) ids.push_back(i);
  ids.push_back(950);
  values.assign(ids.size(), 0x1111);
  LegacyServer server(m_home / "s.json",
                      Script("0d0a", {V(0, {0, 0, 0}), L(40, ids), L(80, ids), V(120, values), V(160, values)}));
  Connect(server.port, "0D0A");
  server.Go();
  const std::vector<Bytes> packets = WaitPackets(3);
  server.Sent();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0][2], 0);
  for (int i : {1, 2}) {
    EXPECT_EQ(packets[i][9], 1) << "only group 1 is sent";
    EXPECT_EQ(packets[i].size(), 25u);
  }
  // One lost group 0 packet for each of the two values messages, though the log mentions it once.
  EXPECT_EQ(Status().DroppedPackets.GetTotal(), 2u);
  const std::size_t lines = LinesWith(log, L"more than 500 channels");
  EXPECT_EQ(lines, 1u) << "once per channel list";
}

TEST(V1ServerSettings, LoadAndSave) {
  q7test::TempHome home;
  LegacyContext context(home / "MetaData");
  struct {
    const char* name;
    const char* xml;
    bool loaded;
    const char* address;
    const char* settings;
  } cases[] = {
      {"IPv4", R"(<Address name="127.0.0.1" port="5001"/><Settings delim="0D0A" timescale="0.01"/>)", true,
       R"(<Address name="127.0.0.1" port="5001"/>)", R"(<Settings delim="0D0A" timescale="0.01"/>)"},
      {"IPv6 with scope", R"(<Address name="fe80::1%lo" port="7"/><Settings delim="7E" timescale="1"/>)", true,
       R"(<Address name="fe80::1%lo" port="7"/>)", R"(<Settings delim="7E" timescale="1"/>)"},
      {"host names are not resolved", R"(<Address name="localhost" port="80"/>)", false,
       R"(<Address name="0.0.0.0" port="80"/>)", R"(<Settings delim="" timescale="0.001"/>)"},
      {"no timescale changes nothing", R"(<Settings delim="0D0A"/>)", false, R"(<Address name="0.0.0.0" port="0"/>)",
       R"(<Settings delim="" timescale="0.001"/>)"},
      {"empty delimiter changes nothing", R"(<Settings delim="" timescale="2"/>)", false,
       R"(<Address name="0.0.0.0" port="0"/>)", R"(<Settings delim="" timescale="0.001"/>)"},
      {"the last Settings decides", R"(<Settings delim="0A" timescale="2"/><Settings delim="0D"/>)", false,
       R"(<Address name="0.0.0.0" port="0"/>)", R"(<Settings delim="0A" timescale="2"/>)"},
  };
  for (const auto& c : cases) {
    CV1ServerTransport t;
    const std::string xml = std::string("<Transport>") + c.xml + "</Transport>";
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
    EXPECT_EQ(t.Load(root->FirstChild()), c.loaded) << c.name;
    root->Destroy();
    std::string text;
    IChunkWriter* writer = nullptr;
    ASSERT_TRUE(Storage::CreateXMLStringWriter(text, &writer));
    t.Save(writer->AddChild("Transport"));
    writer->Destroy();
    EXPECT_NE(text.find(R"(id="Voren.V1Server")"), std::string::npos) << text;
    EXPECT_NE(text.find(c.address), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find(c.settings), std::string::npos) << c.name << "\n" << text;
  }
}

TEST(PeriodEstimator, GateAndPeriod) {
  // Differences are unsigned 32-bit, so a stamp that goes back from 100 to 40 counts as 2^32 - 60
  // = 4294967236. The first update only sets the time. In the last case 30 appears three times
  // after the gate has opened, yet the period stays 10, which had been seen twice.
  struct {
    const char* name;
    std::vector<std::pair<bool, std::uint32_t>> updates;  // (channel list, time stamp)
    // The expected result of each update in turn: false while the gate is closed, true from the
    // update that opens it onwards.
    std::vector<bool> passes;
    std::uint32_t period;
  } cases[] = {
      {"V L V L", {{false, 0}, {true, 40}, {false, 80}, {true, 120}}, {false, false, false, true}, 40},
      {"first L only sets the time", {{true, 0}, {true, 40}, {true, 80}, {false, 90}}, {false, false, true, true}, 40},
      {"40 40 60 60", {{false, 0}, {false, 40}, {true, 80}, {false, 140}, {true, 200}}, {false, false, false, false, true}, 40},
      {"equal stamps", {{false, 5}, {true, 5}, {true, 5}}, {false, false, true}, 0},
      {"backwards: a large unsigned difference", {{false, 100}, {true, 40}, {true, 4294967276u}, {true, 0}},
       {false, false, true, true}, 4294967236u},
      {"locked records nothing more", {{true, 0}, {true, 10}, {true, 20}, {false, 50}, {false, 80}, {false, 110}},
       {false, false, true, true, true, true}, 10},
  };
  for (const auto& c : cases) {
    CPeriodEstimator e;
    EXPECT_EQ(e.GetPeriod(), 0u);
    for (std::size_t i = 0; i < c.updates.size(); ++i)
      EXPECT_EQ(e.Update(c.updates[i].first, c.updates[i].second), c.passes[i]) << c.name << " " << i;
    EXPECT_EQ(e.GetPeriod(), c.period) << c.name;
  }
  // A peer that sends values with ever new differences before any channel list.
  CPeriodEstimator e;
  std::uint32_t ts = 0;
  e.Update(false, ts);
  // The difference 25 is seen three times, then 1001 to 21000 once each. No list arrives, so the
  // gate never closes the table to new entries, and the early frequent value must survive them.
  for (std::uint32_t i = 0; i < 3; ++i) e.Update(false, ts += 25);
  for (std::uint32_t i = 1; i <= 20000; ++i) e.Update(false, ts += 1000 + i);
  EXPECT_EQ(e.GetPeriod(), 25u) << "the table is bounded, the frequent value is kept";
}

TEST(V1ServerSettings, MadeByTypeNameWithItsDefaults) {
  q7test::TempHome home;
  LegacyContext context(home / "MetaData");
  CTransportFactory::RegisterBuiltIns();
  std::unique_ptr<CTransport> t = CTransportFactory::Instance().Create("Voren.V1Server");
  ASSERT_TRUE(dynamic_cast<CV1ServerTransport*>(t.get()));
  EXPECT_EQ(t->GetKind(), L"Legacy");
  EXPECT_EQ(t->GetDescription(), L"0.0.0.0:0");
  EXPECT_FALSE(t->IsOpen());
  // The dynamic_cast above has already shown the type, so the static_cast is enough here.
  auto& legacy = static_cast<CV1ServerTransport&>(*t);
  EXPECT_EQ(legacy.GetTimeScale(), 0.001);
  EXPECT_EQ(legacy.GetDelimiter(), "");
  EXPECT_EQ(legacy.GetMetaDataVersion(), 0);
  EXPECT_EQ(legacy.GetStreamId(), CV1ServerTransport::StreamId{});
}

TEST(V1ServerGroups, IntegerChannelRanges) {
  // Both ends of each range and the ids just outside them: 900 to 912, 920 to 973, 1000 to 1004,
  // 1010 to 1031 and 7347 to 7351.
  for (int id : {900, 912, 920, 973, 1000, 1004, 1010, 1031, 7347, 7351}) EXPECT_TRUE(IsIntegerChannel(id)) << id;
  for (int id : {0, 110, 899, 913, 919, 974, 999, 1005, 1009, 1032, 7346, 7352, 65535})
    EXPECT_FALSE(IsIntegerChannel(id)) << id;
}
