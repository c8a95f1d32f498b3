/*
 * Runs the simulator transport against small channel description files and checks the packets it
 * emits. A context with an in-memory metadata cache stands behind the transport, and a device
 * passes the packets on to a collecting handler. Most packet tests replace the timer with a
 * counter that calls the tick directly, so a thousand ticks stand for one second and the results
 * do not depend on the clock. The collected bytes are then compared with known sine samples and
 * checked by a Python script for framing, checksums and sequence numbers. Other tests cover the
 * rate helpers, the real timer, the watchdog, settings and creation by name.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "common/storage/chunk.h"
#include "server/runtime/config_folder.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/packet.h"
#include "server/transports/device.h"
#include "server/transports/simulator_transport.h"
#include "server/transports/transport_factory.h"
#include "tests/command.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using Bytes = std::vector<std::uint8_t>;
using Clock = CSimulatorTransport::CTimer::Clock;

namespace {

// A context whose metadata cache is a map the test reads.
class CCacheContext final : public IServerContext {
 public:
  // The pool is started before the context is published, so code that fetches the context finds
  // its I/O service already running.
  CCacheContext() : m_pool(4) {
    m_pool.Start();
    SetServerContext(this);
  }
  // The reverse of construction: the pool stops while the context is still installed, so work that
  // is just finishing does not meet a null context.
  ~CCacheContext() override {
    m_pool.Stop();
    SetServerContext(nullptr);
  }
  bool UseAliases() const override { return false; }
  void StoreMetaData(const unsigned char* id, const unsigned char* document, std::size_t size) override {
    std::lock_guard lock(m_mutex);
    // The id is 16 raw bytes that may include zeros, so the length is passed explicitly instead of
    // relying on a terminator. Storing the same id again replaces the earlier document.
    m_cache[std::string(reinterpret_cast<const char*>(id), 16)] = std::string(reinterpret_cast<const char*>(document), size);
  }
  unsigned short GetControlPort() const override { return 0; }
  CIOService& GetIOService() override { return m_pool; }

  // Returns a copy made under the lock, so a test can search it while pool threads go on storing.
  std::map<std::string, std::string> Cache() {
    std::lock_guard lock(m_mutex);
    return m_cache;
  }

 private:
  // Members are destroyed in reverse order, so the mutex and the map go before the pool. Stopping
  // therefore belongs in the destructor body and cannot be left to member destruction.
  CIOService m_pool;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_cache;
};

// Filled by brace lists in the order id, rate, type. {1, 10} is channel 1 at ten samples per
// second with 16-bit values, because the type falls back to Int16.
struct Channel {
  std::uint16_t id;
  double rate;
  DataType type = DataType::Int16;
};
// The order of the channel ids matters: it fixes the position of each value in the packet, and the
// position selects the sine wave.
struct Packet {
  std::uint16_t id;
  std::vector<std::uint16_t> channels;
};

// A channel description file as the metadata writer makes it.
void WriteChannelFile(const std::filesystem::path& path, const std::vector<Channel>& channels,
                      const std::vector<Packet>& packets) {
  CMetaData metadata;
  for (const Channel& c : channels) {
    auto channel = std::make_shared<CChannelDescriptor>();
    channel->SetId(c.id);
    channel->SetName("Channel" + std::to_string(c.id));
    channel->SetRate(c.rate);
    channel->GetEncoding().SetType(c.type);
    metadata.GetDecode().GetChannels().Add(channel);
  }
  for (const Packet& p : packets) {
    auto packet = std::make_shared<CDAQPacketDescriptor>();
    packet->SetId(p.id);
    // Ids go in unchecked, so a test can list a channel that has no descriptor.
    for (std::uint16_t id : p.channels) packet->AddChannel(id);
    metadata.GetDecode().GetPackets().Add(packet);
  }
  // A failed ASSERT returns from this helper alone, not from the calling test. The callers notice
  // a missing file when they assert that the simulator loads it.
  ASSERT_TRUE(metadata.SaveToFile(path.wstring()));
}

// What one packet says of itself.
struct Seen {
  std::uint8_t type;
  std::uint8_t id;  // data packets only
  Bytes bytes;
};

// The type is the low five bits of byte 2, and the id is read from byte 9, so ids above 255 would
// be cut. In a stream information packet byte 9 is part of the checksum, which makes the id
// meaningless there. A packet must have at least three bytes; one of nine or fewer gets id 0.
std::vector<Seen> Decode(const std::vector<Bytes>& packets) {
  std::vector<Seen> seen;
  for (const Bytes& p : packets) seen.push_back({std::uint8_t(p[2] & 0x1F), p.size() > 9 ? p[9] : std::uint8_t(0), p});
  return seen;
}

// Reads a big-endian 16-bit value; the cast restores the sign, so bytes FF EC give -20. The
// position counts two-byte values, so it is right only when the values before it are 16 bits wide,
// and it must lie inside the packet.
std::int16_t ValueAt(const Bytes& packet, std::size_t position) {
  const std::size_t at = CDataPacket::kValuesOffset + 2 * position;
  return static_cast<std::int16_t>((packet[at] << 8) | packet[at + 1]);
}

// A simulator fed to a collecting handler through a device, ticked by hand with the schedule's flags.
struct Rig {
  // Declared before the device, so it is destroyed after it; the device keeps a plain pointer to
  // this handler.
  CCollectingHandler handler;
  CDevice device;
  // Not owned here. The device takes the transport over in the constructor, and this pointer is
  // good for as long as the device keeps it.
  CSimulatorTransport* sim = nullptr;
  CSimulatorTransport::CTimer::Schedule schedule = CSimulatorTransport::CTimer::BuildSchedule();
  std::uint16_t slot = 0;

  explicit Rig(std::unique_ptr<CSimulatorTransport> transport = std::make_unique<CSimulatorTransport>()) {
    // The raw pointer has to be taken before the move below empties the unique_ptr.
    sim = transport.get();
    device.SetPacketHandler(&handler);
    device.SetTransport(std::move(transport));
  }
  // Ticks as the timer does: the first tick takes slot 1.
  void Tick(int count) {
    for (int i = 0; i < count; ++i) {
      // The slot is kept between calls and wraps from 999 to 0. From a new rig, Tick(1000) runs
      // slots 1 to 999 and then 0, so whatever is due once a second comes at the very end.
      slot = static_cast<std::uint16_t>((slot + 1) % 1000);
      sim->OnTick(nullptr, schedule[slot]);
    }
  }
  std::vector<Seen> Packets() { return Decode(handler.Packets()); }
};

std::size_t CountData(const std::vector<Seen>& seen, std::uint8_t id) {
  std::size_t n = 0;
  // The type test is needed because the id byte of a stream information packet is a checksum byte
  // that could match by chance.
  for (const auto& s : seen) n += s.type == 1 && s.id == id;
  return n;
}

// Checks every packet's check value with zlib and the sequence numbers; prints "ok N" or the first fault.
std::string CheckWithPython(const std::vector<Bytes>& packets, const q7test::TempDir& dir) {
  // The packets are joined without separators, so the script finds the next one through the length
  // field. A wrong length shows up as missing magic at the following packet.
  std::string all;
  for (const Bytes& p : packets) all.append(p.begin(), p.end());
  q7test::WriteFile(dir / "packets.bin", all);
  // The first sequence number is accepted whatever it is; later ones must rise by one and wrap
  // after 65535. Stream information is 33 bytes long with its checksum in bytes 7 to 10, covering
  // bytes 11 to 32. A data packet has its checksum in bytes 15 to 18, covering byte 19 to the end,
  // so bytes 7 to 14 need checks of their own.
  q7test::WriteFile(dir / "check.py", R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
at, n, seq = 0, 0, None
while at < len(data):
    if data[at:at + 2] != b'q7': sys.exit('no magic at %d' % at)
    kind, length, s = data[at + 2], struct.unpack('>H', data[at + 3:at + 5])[0], struct.unpack('>H', data[at + 5:at + 7])[0]
    p = data[at:at + 7 + length]
    if seq is not None and s != (seq + 1) % 65536: sys.exit('sequence %d after %d' % (s, seq))
    seq = s
    if kind == 0:
        if length != 26 or struct.unpack('>I', p[7:11])[0] != zlib.crc32(p[11:33]): sys.exit('bad stream information %d' % n)
    elif kind == 1:
        if struct.unpack('>I', p[15:19])[0] != zlib.crc32(p[19:]): sys.exit('bad data packet %d' % n)
    else:
        sys.exit('type %d' % kind)
    at += 7 + length
    n += 1
print('ok', n)
)");
  return q7test::RunCommand("python3 " + q7test::ShellQuote((dir / "check.py").string()) + " " +
                            q7test::ShellQuote((dir / "packets.bin").string()));
}

}  // namespace

TEST(SimulatorRates, NiceNumbersRateBitsAndPeriods) {
  // The results are 1, 2 or 5 times a power of ten, with the sign kept and zero left alone. The
  // border of 1.5 belongs to the lower step: 150 becomes 100, while 151 becomes 200.
  const std::pair<double, double> nice[] = {{3, 2},       {7.5, 10},  {700, 500}, {1500, 1000}, {1600, 2000},
                                            {0.5, 0.5},   {0, 0},     {1000, 1000}, {1, 1},     {-3, -2},
                                            {0.02, 0.02}, {0.06, 0.05}, {150, 100}, {151, 200}};
  for (const auto& [x, expected] : nice) EXPECT_DOUBLE_EQ(NiceNumber(x), expected) << x;

  // The rate is rounded to a nice number before the bit is chosen, so 1500 becomes 1000 and still
  // gets bit 512, while 1501 becomes 2000 and gets none. Zero joins the slowest group; a negative
  // rate gets 0, meaning no group.
  const std::pair<double, std::uint16_t> bits[] = {{3, 2},    {0.5, 1},  {700, 256}, {1600, 0}, {0, 1},   {-1, 0},
                                                   {1, 1},    {5, 4},    {10, 8},    {20, 16},  {50, 32}, {100, 64},
                                                   {200, 128}, {1000, 512}, {1500, 512}, {1501, 0}};
  for (const auto& [rate, bit] : bits) EXPECT_EQ(RateToBit(rate), bit) << rate;

  // The period is in milliseconds: bit 4 stands for five per second, hence 200. A value that is
  // not exactly one of the ten bits falls back to 1000.
  const std::pair<std::uint16_t, std::uint32_t> periods[] = {{1, 1000}, {2, 500}, {4, 200}, {8, 100},  {16, 50},
                                                             {32, 20},  {64, 10}, {128, 5}, {256, 2},  {512, 1},
                                                             {0, 1000}, {3, 1000}, {1024, 1000}};
  for (const auto& [bit, period] : periods) EXPECT_EQ(RateBitToPeriod(bit), period) << bit;
}

TEST(SimulatorRates, ScheduleHoldsEachGroupAtItsRate) {
  const auto schedule = CSimulatorTransport::CTimer::BuildSchedule();
  // A slot carries the bit of each group whose period divides its number. Zero is divisible by all
  // ten periods, so every flag is set.
  EXPECT_EQ(schedule[0], 0x3FF);
  EXPECT_EQ(schedule[1], 512);
  EXPECT_EQ(schedule[2], 512 | 256);
  EXPECT_EQ(schedule[500], 0x3FF & ~(1 | 4));  // 200 ms does not divide 500
  // Counts the slots in which a group is due. For bit 4, with a period of 200 ms, these are slots
  // 0, 200, 400, 600 and 800, which makes five.
  for (std::uint16_t bit = 1; bit <= 512; bit = std::uint16_t(bit * 2)) {
    int slots = 0;
    for (std::uint16_t flags : schedule) slots += (flags & bit) != 0;
    EXPECT_EQ(slots, int(1000 / RateBitToPeriod(bit))) << bit;
  }
}

TEST(SimulatorRates, SineSamples) {
  // The arguments are sample number, degrees per sample and amplitude, and the result is rounded
  // to the nearest integer. Sample 2 at one degree and amplitude 20 is 0.698, so 1; at three
  // degrees and amplitude 25 it is 2.61, so 3.
  const std::int32_t position0[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
  const std::int32_t position1[] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11};
  for (std::uint16_t n = 0; n < 10; ++n) {
    EXPECT_EQ(SineSample(n, 1, 20), position0[n]) << n;
    EXPECT_EQ(SineSample(n, 3, 25), position1[n]) << n;
  }
  EXPECT_EQ(SineSample(90, 1, 20), 20);
  EXPECT_EQ(SineSample(270, 1, 20), -20);
  EXPECT_EQ(SineSample(180, 1, 20), 0);
  // 65535 × 65535 degrees stays exact: 4294836225 mod 360 = 225.
  EXPECT_EQ(SineSample(65535, 65535, 100), -71);
}

TEST(SimulatorTimer, AStallRestartsFromNowAndShortDelaysCatchUp) {
  const Clock::time_point t0{std::chrono::seconds(100)};
  using std::chrono::milliseconds;
  EXPECT_EQ(CSimulatorTransport::CTimer::NextExpiry(t0, t0), t0 + milliseconds(1));
  // At 500 ms late the next expiry already lies in the past, so the timer fires at once, one step
  // of 1 ms at a time, until it has caught up and no tick is lost.
  EXPECT_EQ(CSimulatorTransport::CTimer::NextExpiry(t0, t0 + milliseconds(500)), t0 + milliseconds(1));
  EXPECT_EQ(CSimulatorTransport::CTimer::NextExpiry(t0, t0 + milliseconds(1000)), t0 + milliseconds(1));
  // Exactly 1000 ms late still catches up, as checked above; one millisecond more drops the missed
  // ticks. Without this limit, ten hours of sleep would be followed by 36 million ticks in a
  // burst.
  const auto late = t0 + milliseconds(1001);
  EXPECT_EQ(CSimulatorTransport::CTimer::NextExpiry(t0, late), late + milliseconds(1));
  const auto suspended = t0 + std::chrono::hours(10);
  EXPECT_EQ(CSimulatorTransport::CTimer::NextExpiry(t0, suspended), suspended + milliseconds(1));
}

TEST(Simulator, OneSecondOfA10AndA1PerSecondPacket) {
  CCacheContext context;
  q7test::TempDir dir;
  WriteChannelFile(dir / "chan.xml", {{1, 10}, {2, 1}}, {{1, {1}}, {2, {2}}});
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  // Two rounds of the schedule. In each, packet 1 is due at slots 100 to 900 and at slot 0, which
  // makes ten; slot 0 adds the stream information and packet 2, so a second gives 12 packets.
  rig.Tick(2000);
  const auto seen = rig.Packets();
  ASSERT_EQ(seen.size(), 24u);
  for (int second = 0; second < 2; ++second) {
    const std::size_t base = std::size_t(second) * 12;
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(seen[base + i].type == 1 && seen[base + i].id == 1) << base + i;
    EXPECT_EQ(seen[base + 10].type, 0);  // at slot 0, after the faster group
    EXPECT_TRUE(seen[base + 11].type == 1 && seen[base + 11].id == 2);
  }

  // The stream information names the file by its MD5, and the cache holds the file under it.
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote((dir / "chan.xml").string()));
  const Bytes& info = seen[10].bytes;
  std::string id(info.begin() + 13, info.begin() + 29);
  std::string hex;
  // The loop variable is unsigned so that bytes from 0x80 up format as two digits and not as
  // negative numbers.
  for (unsigned char c : id) hex += fmt::format("{:02x}", c);
  // md5sum prints the file name after the digest, so just the first 32 characters are compared.
  EXPECT_EQ(hex, md5.substr(0, 32));
  EXPECT_EQ(Bytes(info.begin() + 11, info.begin() + 13), Bytes(2, 0));
  EXPECT_EQ(Bytes(info.begin() + 29, info.begin() + 33), Bytes(4, 0));
  const auto cache = context.Cache();
  ASSERT_EQ(cache.count(id), 1u);
  EXPECT_EQ(cache.at(id), q7test::ReadFile(dir / "chan.xml"));

  // Every byte generated is counted as received.
  std::uint64_t total = 0;
  for (const auto& s : seen) total += s.bytes.size();
  EXPECT_EQ(rig.device.GetStatus()->RxBytes.GetTotal(), total);
  EXPECT_EQ(CheckWithPython(rig.handler.Packets(), dir), "ok 24");
}

TEST(Simulator, PacketRatesComeFromTheirFirstUsableChannel) {
  CCacheContext context;
  q7test::TempDir dir;
  // Channel 4 is too fast for any group. Packet 5 lists rates 10 and 100 and runs at 10, since the
  // first usable channel decides, not the fastest. Packet 7 has no channel to take a rate from and
  // is not generated.
  WriteChannelFile(dir / "chan.xml", {{1, 3}, {2, 0.5}, {3, 700}, {4, 1600}, {5, 10}, {6, 100}},
                   {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5, 6}}, {6, {4, 6}}, {7, {}}});
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  EXPECT_EQ(rig.sim->GetRateGroup(8), std::vector<std::uint16_t>{5});
  EXPECT_EQ(rig.sim->GetRateGroup(64), std::vector<std::uint16_t>{6});  // 1600 unusable: the next channel's rate
  rig.Tick(1000);
  const auto seen = rig.Packets();
  // Rates are rounded to nice numbers first: 3 per second gives 2 packets and 700 gives 500.
  const std::pair<std::uint8_t, std::size_t> expected[] = {{1, 2}, {2, 1}, {3, 500}, {4, 0}, {5, 10}, {6, 100}, {7, 0}};
  for (const auto& [id, count] : expected) EXPECT_EQ(CountData(seen, id), count) << int(id);
  // The expected count is the number of packets seen, because the stream information sent at slot
  // 0 is included as well as the data.
  EXPECT_EQ(CheckWithPython(rig.handler.Packets(), dir), "ok " + std::to_string(seen.size()));
}

TEST(Simulator, ValuesAreSinesPerPositionAndCountersRunPerChannel) {
  CCacheContext context;
  q7test::TempDir dir;
  // Channel 1 stands in both packets: its counter advances in each.
  WriteChannelFile(dir / "chan.xml", {{1, 1000}, {2, 1000}, {3, 1000}}, {{1, {1, 2}}, {2, {3, 1}}});
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  rig.Tick(5);
  const auto seen = rig.Packets();
  ASSERT_EQ(seen.size(), 10u);
  const std::int32_t position0[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
  const std::int32_t position1[] = {0, 1, 3, 4, 5, 6, 8, 9, 10, 11};
  for (std::size_t tick = 0; tick < 5; ++tick) {
    // Both packets are due on every tick and are sent in id order, so tick t yields entries 2t and
    // 2t + 1.
    const Bytes& first = seen[2 * tick].bytes;
    const Bytes& second = seen[2 * tick + 1].bytes;
    ASSERT_EQ(first.size(), 23u + 4u);
    EXPECT_EQ(first[3] << 8 | first[4], 20);  // payload length 16 + 4
    EXPECT_EQ(ValueAt(first, 0), position0[2 * tick]);       // channel 1, samples 0, 2, 4, ...
    EXPECT_EQ(ValueAt(first, 1), position1[tick]);           // channel 2
    EXPECT_EQ(ValueAt(second, 0), position0[tick]);          // channel 3
    EXPECT_EQ(ValueAt(second, 1), SineSample(std::uint16_t(2 * tick + 1), 3, 25));  // channel 1, samples 1, 3, ...
  }
  rig.sim->ResetChannelCounters();
  rig.Tick(1);
  // Entry 10 is packet 1 of the sixth tick, and position 1 holds channel 2. Without the reset that
  // channel would be at sample 5, which is 6, not 0.
  EXPECT_EQ(ValueAt(rig.Packets()[10].bytes, 1), 0);
}

TEST(Simulator, NoStaleByteOfThePoolIsSent) {
  CCacheContext context;
  q7test::TempDir dir;
  WriteChannelFile(dir / "chan.xml",
                   {{1, 1000, DataType::Int32}, {2, 1000}, {3, 1000, DataType::Int8u}, {4, 1000, DataType::Real64}},
                   {{1, {1, 2, 3, 4}}});
  // Dirty buffers in the pool: the next allocations get them back.
  std::vector<CPacket*> dirty;
  for (int i = 0; i < 64; ++i) {
    // All 64 buffers are held at once before any is released; releasing inside the loop could
    // dirty the same buffer again and again.
    dirty.push_back(AllocPacket());
    std::memset(dirty.back()->Bytes(), 0xAA, kPacketSize);
  }
  for (CPacket* p : dirty) ReleasePacket(p);
  {
    CPacket* probe = AllocPacket();
    // Guards the test itself: if the pool cleared its buffers or gave out new ones, the zero
    // checks below would pass without proving anything.
    EXPECT_EQ(probe->Bytes()[100], 0xAA);  // the pool does hand out earlier bytes
    ReleasePacket(probe);
  }
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  rig.Tick(1000);  // slot 0 last: a stream information packet too
  const auto seen = rig.Packets();
  // One data packet for each of the 1000 ticks plus the stream information at slot 0.
  ASSERT_EQ(seen.size(), 1001u);
  for (const auto& s : seen) {
    const Bytes& p = s.bytes;
    if (s.type == 0) {
      ASSERT_EQ(p.size(), 33u);
      EXPECT_EQ(Bytes(p.begin() + 11, p.begin() + 13), Bytes(2, 0));
      EXPECT_EQ(Bytes(p.begin() + 29, p.end()), Bytes(4, 0));
      continue;
    }
    // The header takes 23 bytes; the values follow unpadded with 4, 2, 1 and 8 bytes, so the
    // 16-bit sine is at bytes 27 and 28. The other types are sent as zeros, which is where
    // leftover 0xAA bytes would show.
    ASSERT_EQ(p.size(), 23u + 4 + 2 + 1 + 8);
    EXPECT_EQ(Bytes(p.begin() + 7, p.begin() + 15), (Bytes{0, 0, 1, 0, 0, 0, 0, 0}));  // version, id, flags, cipher
    EXPECT_EQ(Bytes(p.begin() + 23, p.begin() + 27), Bytes(4, 0));  // the 32-bit channel
    EXPECT_EQ(Bytes(p.begin() + 29, p.end()), Bytes(9, 0));          // the 8-bit and the 64-bit channel
  }
  EXPECT_EQ(CheckWithPython(rig.handler.Packets(), dir), "ok 1001");
}

TEST(Simulator, OversizedPacketsAndUnknownChannelsAreLoggedOnceAndLeftOut) {
  CCacheContext context;
  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  std::vector<Channel> channels = {{1, 1000}, {2, 1000}};
  // Two packets on either side of the size limit. 501 two-byte values need 1002 bytes and the
  // packet is left out; 1001 one-byte values just fit, for 1024 bytes with the header.
  Packet big{2, {}}, full{3, {}};
  for (std::uint16_t i = 0; i < 501; ++i) {
    channels.push_back({std::uint16_t(100 + i), 1000});
    big.channels.push_back(std::uint16_t(100 + i));  // 1002 value bytes
  }
  for (std::uint16_t i = 0; i < 1001; ++i) {
    channels.push_back({std::uint16_t(1000 + i), 1000, DataType::Int8});
    full.channels.push_back(std::uint16_t(1000 + i));  // exactly 1001
  }
  WriteChannelFile(dir / "chan.xml", channels, {{1, {1, 99, 2}}, big, full});
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  // Packet 1 stays in the group despite its unknown channel 99, whereas the oversized packet 2 is
  // dropped entirely.
  EXPECT_EQ(rig.sim->GetRateGroup(512), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(q7::testing::CountLogLines(log, "lists channel 99, which has no descriptor"), 1u);
  EXPECT_EQ(q7::testing::CountLogLines(log, "packet 2 of"), 1u);
  rig.Tick(20);
  // These are the same two lines counted above, so 20 ticks of generating have added none.
  EXPECT_EQ(q7::testing::CountLogLines(log, "Simulator"), 2u);  // nothing more while generating
  const auto seen = rig.Packets();
  ASSERT_EQ(seen.size(), 40u);
  const Bytes& first = seen[0].bytes;
  ASSERT_EQ(first.size(), 23u + 4);  // the unknown position takes no room
  EXPECT_EQ(ValueAt(first, 0), SineSample(0, 1, 20));
  EXPECT_EQ(ValueAt(first, 1), SineSample(0, 5, 30));  // channel 2 keeps its position's wave
  EXPECT_EQ(seen[1].bytes.size(), 23u + 1001);
  EXPECT_EQ(CheckWithPython(rig.handler.Packets(), dir), "ok 40");
}

// Silence, then the silent state, for a file that gives nothing to generate.
class CFastWatchdogSimulator : public CSimulatorTransport {
 public:
  // Set during construction, so the short period is in place before the device starts the
  // transport.
  CFastWatchdogSimulator() { SetWatchdogPeriod(10); }
};

TEST(Simulator, AMissingOrInvalidFileGivesOnlySilenceThenTheSilentState) {
  CCacheContext context;
  q7test::TempDir dir;
  // The elements are opened but not closed, so the file exists and can be read, yet is not valid
  // XML.
  q7test::WriteFile(dir / "bad.xml", "<Voren.Storage><Telemetry><Decode>");
  for (const std::string name : {"missing.xml", "bad.xml"}) {
    q7::testing::CLogCapture log;
    Rig rig(std::make_unique<CFastWatchdogSimulator>());
    EXPECT_FALSE(rig.sim->SetChannelDescriptionFile((dir / name).wstring())) << name;
    EXPECT_EQ(q7::testing::CountLogLines(log, "cannot be read as metadata"), 1u);
    EXPECT_EQ(rig.sim->GetStreamId(), (std::array<std::uint8_t, 16>{}));
    std::mutex m;
    std::condition_variable cv;
    bool silent = false;
    // The state change arrives on another thread while the test waits, so the flag is written
    // under the mutex that the wait uses.
    rig.sim->SetStateCallback([&](std::uint32_t, std::uint32_t state) {
      std::lock_guard lock(m);
      if (state == kTransportSilent) silent = true;
      cv.notify_all();
    });
    ASSERT_TRUE(rig.device.Start());
    {
      std::unique_lock lock(m);
      // The predicate covers a state change that came before the wait began. Ten seconds is an
      // upper bound for a slow machine; the wait ends as soon as the state turns silent.
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return silent; })) << name;
    }
    EXPECT_TRUE(rig.handler.WaitFor(2));
    rig.device.Stop();
    for (const auto& s : rig.Packets()) EXPECT_EQ(s.type, kPacketSilence) << name;
    EXPECT_TRUE(context.Cache().empty());
  }
}

TEST(Simulator, TheTimerTicksOnTheStrandUntilStoppedAndStartsAgain) {
  CCacheContext context;
  q7test::TempDir dir;
  WriteChannelFile(dir / "chan.xml", {{1, 100}}, {{1, {1}}});
  Rig rig;
  ASSERT_TRUE(rig.sim->SetChannelDescriptionFile((dir / "chan.xml").wstring()));
  EXPECT_FALSE(rig.sim->IsOpen());
  ASSERT_TRUE(rig.sim->Open());
  EXPECT_TRUE(rig.sim->IsOpen());
  EXPECT_EQ(rig.sim->GetState(), kTransportConnected);
  rig.sim->Start();
  ASSERT_TRUE(rig.handler.WaitFor(3));
  rig.sim->Stop();
  // Taken after the stop, so the wait below can be met only by packets from the second start.
  const std::size_t stopped = rig.handler.Packets().size();
  rig.sim->Start();  // resumes
  ASSERT_TRUE(rig.handler.WaitFor(stopped + 3));
  rig.sim->Stop();
  rig.sim->Close();
  EXPECT_FALSE(rig.sim->IsOpen());
  EXPECT_EQ(rig.sim->GetState(), kTransportClosed);
  const auto seen = rig.Packets();
  // Six packets at one per ten ticks take about 60 ticks, far short of a full round of the
  // schedule, so no stream information is expected among them.
  for (const auto& s : seen) EXPECT_TRUE(s.type == 1 && s.id == 1);
  // The counter runs on across the stop: no wave starts again.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(ValueAt(seen[i].bytes, 0), SineSample(std::uint16_t(i), 1, 20));
  EXPECT_EQ(CheckWithPython(rig.handler.Packets(), dir), "ok " + std::to_string(seen.size()));

  // Closed, nothing more comes; a new Open makes a new timer.
  const std::size_t closed = rig.handler.Packets().size();
  ASSERT_TRUE(rig.sim->Open());
  rig.sim->Start();
  ASSERT_TRUE(rig.handler.WaitFor(closed + 1));
  rig.sim->Stop();
  rig.sim->Close();
}

TEST(Simulator, LoadsAndSavesItsSettingsAndTakesRelativeFilesFromTheConfigurationFolder) {
  CCacheContext context;
  q7test::TempDir dir;
  WriteChannelFile(dir / "chan.xml", {{1, 10}}, {{1, {1}}});
  SetConfigFolderSource([&] { return dir.path().wstring(); });
  // Restores the source even when an ASSERT leaves the test early. It is declared after the
  // directory and so destroyed before it, which keeps the lambda above from outliving the
  // directory it refers to.
  struct Reset {
    ~Reset() { SetConfigFolderSource({}); }
  } reset;
  auto load = [](CTransport& t, const std::string& xml) {
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
    // The reader's root stands above the document, so its first child is the Transport element
    // that Load expects.
    EXPECT_TRUE(t.Load(root->FirstChild()));
    root->Destroy();
  };
  auto save = [](CTransport& t) {
    std::string xml;
    IChunkWriter* root = nullptr;
    EXPECT_TRUE(Storage::CreateXMLStringWriter(xml, &root));
    if (IChunkWriter* element = root->AddChild("Transport")) t.Save(element);
    // The writer is destroyed before the string is returned, since it was created to write into
    // that local string.
    root->Destroy();
    return xml;
  };

  CSimulatorTransport relative;
  load(relative, R"(<Transport id="Voren.Simulator"><Settings chandesc="chan.xml"/></Transport>)");
  EXPECT_EQ(relative.GetChannelDescriptionFile(), L"chan.xml");  // kept as configured
  EXPECT_EQ(relative.GetRateGroup(8), std::vector<std::uint16_t>{1});
  // Loading the settings reads the channel file at once: its document is in the cache without an
  // Open or Start.
  EXPECT_EQ(context.Cache().size(), 1u);
  const std::string saved = save(relative);
  EXPECT_NE(saved.find(R"(id="Voren.Simulator">)"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"(<Settings chandesc="chan.xml"/>)"), std::string::npos) << saved;

  CSimulatorTransport absolute;
  // No folder x exists here, yet the path comes back without the detour, equal to the plain path.
  load(absolute, "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"" + dir.str() + "/x/../chan.xml\"/></Transport>");
  EXPECT_EQ(absolute.GetChannelDescriptionFile(), (dir / "chan.xml").wstring());
  EXPECT_EQ(absolute.GetRateGroup(8), std::vector<std::uint16_t>{1});

  // The capture starts after the two successful loads, so the line counted below belongs to the
  // transport without settings.
  q7::testing::CLogCapture log;
  CSimulatorTransport none;
  load(none, R"(<Transport id="Voren.Simulator"/>)");  // no settings: loads, generates nothing
  EXPECT_EQ(none.GetChannelDescriptionFile(), L"");
  EXPECT_EQ(q7::testing::CountLogLines(log, "no channel description file is set"), 1u);
  EXPECT_TRUE(none.GetRateGroup(8).empty());
  EXPECT_NE(save(none).find(R"(<Settings chandesc=""/>)"), std::string::npos);
}

TEST(Simulator, IsCreatedByItsTypeName) {
  CCacheContext context;
  CTransportFactory::RegisterBuiltIns();
  // Registering a second time must do no harm, and creation by name has to work afterwards.
  CTransportFactory::RegisterBuiltIns();
  auto created = CTransportFactory::Instance().Create("Voren.Simulator");
  // A dynamic_cast of a null pointer gives null, so this one check covers both a failed creation
  // and a wrong type.
  ASSERT_NE(dynamic_cast<CSimulatorTransport*>(created.get()), nullptr);
  EXPECT_EQ(created->GetKind(), L"Simulator");
  EXPECT_EQ(created->GetDescription(), L"Voren.Simulator");
  // Type names are matched with case, so the lower-case spelling finds nothing.
  EXPECT_EQ(CTransportFactory::Instance().Create("voren.simulator"), nullptr);
  EXPECT_EQ(CTransportFactory::Instance().Create("voren.serial"), nullptr);
}
