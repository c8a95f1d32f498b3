/*
 * Checks packets at byte level: which headers count as valid, how the typed views read and write
 * the buffer, which bytes the check values cover, and how packets are cloned and renumbered. A
 * test takes a packet from the pool or a builder, changes raw bytes, then looks at the same memory
 * through AsData or AsStreamInfo. The views hold no copy, so a change on one side shows at once on
 * the other. Python's struct and zlib act as a second, independent implementation of layout and
 * CRC, in both directions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/app/helpers.h"
#include "server/pipeline/packet.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using namespace q7;
using q7::testing::PacketPtr;

namespace {

// Sets only byte 2 and the length field; the two leading marker bytes come from AllocPacket, so a
// table row can fail only through its type or payload.
PacketPtr Header(std::uint8_t byte2, std::uint16_t payload) {
  PacketPtr p(AllocPacket());
  p->Bytes()[2] = byte2;
  p->SetPayloadLength(payload);
  return p;
}

std::string RunPython(const std::string& script, const std::string& arg) {
  q7test::TempDir dir;
  const auto path = dir / "script.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 starts.
  std::ofstream(path) << script;
  return q7test::RunCommand("python3 " + q7test::ShellQuote(path.string()) + " " + q7test::ShellQuote(arg));
}

// A file that cannot be opened gives an empty vector, which the caller must check for.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The type is the low five bits of byte 2, so 0xE1 is judged as type 1 and 0x20 as type 0, while
// 0x08 and 0x1F give types above 7 and fail. For type 1 the payload may run from 17 to 1017, since
// 7 header bytes + 1017 fill the 1024-byte buffer. The rows from 65529 up catch a length sum kept
// in 16 bits: 65529 + 7 would wrap to 0 and look short.
TEST(Packet, ValidityTable) {
  struct Case {
    std::uint8_t byte2;
    std::uint32_t payload;
    bool valid;
  } cases[] = {
      {1, 1017, true},    {1, 1018, false},   {1, 65529, false}, {1, 65530, false}, {1, 65531, false},
      {1, 65532, false},  {1, 65533, false},  {1, 65534, false}, {1, 65535, false}, {0, 25, false},
      {0, 26, true},      {2, 0, true},       {3, 3, false},     {3, 4, true},      {4, 0, false},
      {4, 1, true},       {5, 5, false},      {5, 6, true},      {6, 142, false},   {6, 143, true},
      {7, 16, false},     {7, 17, true},      {1, 16, false},    {0x08, 100, false}, {0x1F, 100, false},
      {0x20, 26, true},   {0xE1, 17, true},   {0xE1, 16, false},
  };
  for (const Case& c : cases) {
    PacketPtr p = Header(c.byte2, static_cast<std::uint16_t>(c.payload));
    EXPECT_EQ(p->IsValid(), c.valid) << "byte 2 = " << int(c.byte2) << ", payload " << c.payload;
  }
  PacketPtr p = Header(1, 17);
  p->Bytes()[0] = 0x51;  // "Q7"
  EXPECT_FALSE(p->IsValid());
  // Byte 0 is put right again first, so the next failure can come from byte 1 alone.
  p->Bytes()[0] = 0x71;
  p->Bytes()[1] = 0x38;
  EXPECT_FALSE(p->IsValid());
}

TEST(Packet, FreshPacketHeaderAndFlags) {
  // Held as a raw pointer because the test itself must return it: the pool hands out the last
  // freed buffer first, so the next AllocPacket gets this dirty one.
  CPacket* p = AllocPacket();
  std::memset(p->Bytes(), 0xAB, kPacketSize);  // a dirty buffer: the next taker must see a clean header
  ReleasePacket(p);
  PacketPtr fresh(AllocPacket());
  const std::uint8_t expected[7] = {0x71, 0x37, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(fresh->Bytes(), expected, 7), 0);

  // 0xE1 is 1110 0001: type 1 in the low five bits and the unavailable flag in 0x20. Clearing the
  // flag gives 0xC1 and leaves the two top bits alone, whereas SetType rewrites the whole byte and
  // gives 0x01.
  fresh->Bytes()[2] = 0xE1;
  EXPECT_EQ(fresh->GetType(), 1);
  EXPECT_TRUE(fresh->IsMetaDataUnavailable());
  fresh->SetMetaDataUnavailable(false);
  EXPECT_EQ(fresh->Bytes()[2], 0xC1);
  fresh->SetType(kPacketData);
  EXPECT_EQ(fresh->Bytes()[2], 0x01);
  // The sequence is stored big-endian in bytes 5 and 6.
  fresh->SetSequence(0xBEEF);
  EXPECT_EQ(fresh->Bytes()[5], 0xBE);
  EXPECT_EQ(fresh->Bytes()[6], 0xEF);
}

TEST(Packet, DataViewPlainAndEncrypted) {
  PacketPtr p = q7::testing::MakeData(7, 3, 0x01020304, {9, 8, 7});
  const CDataPacket& d = AsData(*p);
  EXPECT_EQ(d.GetValuesLength(), 3u);
  EXPECT_EQ(d.GetValues(), p->Bytes() + 23);
  EXPECT_EQ(d.GetTimeStamp(), 0x01020304u);
  EXPECT_TRUE(d.IsCrcValid());
  // Byte 25 is the last of the three values at 23 to 25, so this shows that the check value
  // reaches the end of the data.
  p->Bytes()[25] ^= 1;
  EXPECT_FALSE(d.IsCrcValid());

  PacketPtr e = Header(1, 17);
  CDataPacket& ed = AsData(*e);
  // Bytes 19 to 22 hold the time stamp only in a plain packet. Encrypted, the value area starts at
  // 15 and takes them in, so a payload of 17 leaves 17 - 8 = 9 values and the time stamp reads 0.
  // Plain, it leaves 17 - 16 = 1. The flag changes only the reading, so 1234 is back once it is
  // cleared.
  vrn::stream::StoreBe32(e->Bytes() + 19, 1234);
  ed.SetEncrypted(true);
  EXPECT_EQ(e->Bytes()[10], 1);
  EXPECT_EQ(ed.GetValuesLength(), 9u);
  EXPECT_EQ(ed.GetValues(), e->Bytes() + 15);
  EXPECT_EQ(ed.GetTimeStamp(), 0u);
  ed.SetEncrypted(false);
  EXPECT_EQ(ed.GetTimeStamp(), 1234u);
  EXPECT_EQ(ed.GetValuesLength(), 1u);

  // A length field nobody checked never makes the value area reach past the buffer.
  struct Case {
    std::uint16_t payload;
    bool encrypted;
    std::size_t values;
  } cases[] = {
      {1017, false, 1001}, {1017, true, 1009}, {1018, false, 1001}, {1018, true, 1009},
      {65535, false, 1001}, {65535, true, 1009}, {16, false, 0}, {8, true, 0},
  };
  // The payload is capped at 1017 before the fixed part is taken off: 65535 gives 1017 - 16 = 1001
  // plain and 1017 - 8 = 1009 encrypted. Payloads of 16 plain and 8 encrypted are all fixed part
  // and give 0.
  for (const Case& c : cases) {
    PacketPtr q = Header(1, c.payload);
    CDataPacket& qd = AsData(*q);
    qd.SetEncrypted(c.encrypted);
    EXPECT_EQ(qd.GetValuesLength(), c.values) << c.payload << (c.encrypted ? " encrypted" : " plain");
    EXPECT_LE(qd.GetValues() + qd.GetValuesLength(), q->Bytes() + kPacketSize);
  }
}

TEST(Packet, CheckValuesAgreeWithPython) {
  q7test::TempDir dir;
  // Python writes a stream information and a data packet with struct and zlib.crc32.
  const char* writer = R"(import struct, sys, zlib
out = sys.argv[1]
sid = bytes(range(0x40, 0x50))
body = struct.pack('>H', 0x1234) + sid + b'\x00\x00\x00\x2a'
si = b'q7' + bytes([0]) + struct.pack('>HH', 26, 5) + struct.pack('>I', zlib.crc32(body)) + body
tail = struct.pack('>I', 987654) + bytes([1, 2, 3, 4, 5])
da = b'q7' + bytes([1]) + struct.pack('>HH', 16 + 5, 6) + struct.pack('>HBB', 0x1234, 9, 0) + b'\0\0\0\0' \
     + struct.pack('>I', zlib.crc32(tail)) + tail
open(out + '/si.bin', 'wb').write(si)
open(out + '/da.bin', 'wb').write(da)
)";
  // The scripts print nothing when they succeed, so empty output is the pass condition.
  ASSERT_EQ(RunPython(writer, dir.str()), "");
  for (const char* name : {"si.bin", "da.bin"}) {
    const auto bytes = ReadAll((dir / name).string());
    ASSERT_FALSE(bytes.empty());
    PacketPtr p(AllocPacket());
    // The files hold 7 + 26 = 33 and 7 + 21 = 28 bytes, well within a packet buffer.
    std::memcpy(p->Bytes(), bytes.data(), bytes.size());
    ASSERT_TRUE(p->IsValid()) << name;
    if (p->GetType() == kPacketStreamInfo) {
      EXPECT_TRUE(AsStreamInfo(*p).IsCrcValid());
      EXPECT_EQ(AsStreamInfo(*p).GetMetaDataVersion(), 0x1234);
      EXPECT_EQ(AsStreamInfo(*p).GetStreamId()[0], 0x40);
    } else {
      EXPECT_TRUE(AsData(*p).IsCrcValid());
      EXPECT_EQ(AsData(*p).GetTimeStamp(), 987654u);
      EXPECT_EQ(AsData(*p).GetValuesLength(), 5u);
    }
  }

  // And the other way: the code's packets check in Python.
  PacketPtr si = q7::testing::MakeStreamInfo(3, 77);
  PacketPtr da = q7::testing::MakeData(77, 2, 4242, {1, 2, 3, 4, 5, 6, 7});
  // GetLength counts header and payload, so the file ends where the packet does; the checker
  // relies on this when it takes the data CRC from byte 19 to the end of the file.
  std::ofstream(dir / "si2.bin", std::ios::binary).write(reinterpret_cast<char*>(si->Bytes()), si->GetLength());
  std::ofstream(dir / "da2.bin", std::ios::binary).write(reinterpret_cast<char*>(da->Bytes()), da->GetLength());
  const char* checker = R"(import struct, sys, zlib
d = sys.argv[1]
si = open(d + '/si2.bin', 'rb').read()
da = open(d + '/da2.bin', 'rb').read()
assert si[:2] == b'q7' and si[2] == 0 and struct.unpack('>H', si[3:5])[0] == 26, si[:7]
assert struct.unpack('>I', si[7:11])[0] == zlib.crc32(si[11:33]), 'stream info crc'
assert struct.unpack('>H', si[11:13])[0] == 77
n = struct.unpack('>H', da[3:5])[0]
assert len(da) == n + 7 and n == 16 + 7
assert struct.unpack('>I', da[15:19])[0] == zlib.crc32(da[19:]), 'data crc'
assert struct.unpack('>I', da[19:23])[0] == 4242
)";
  EXPECT_EQ(RunPython(checker, dir.str()), "");
}

TEST(Packet, StreamInfoCheckValueCoversBytes11To32Only) {
  PacketPtr p = q7::testing::MakeStreamInfo(0, 5);
  CStreamInfoPacket& si = AsStreamInfo(*p);
  ASSERT_TRUE(si.IsCrcValid());
  si.SetMetaDataUnavailable(true);  // byte 2 is outside the covered range
  EXPECT_TRUE(si.IsCrcValid());
  // With a payload of 26 the packet ends at byte 32, so this byte is behind it in the buffer.
  p->Bytes()[33] ^= 0xFF;  // beyond byte 32: not covered either
  EXPECT_TRUE(si.IsCrcValid());
  for (int i = 11; i <= 32; ++i) {
    p->Bytes()[i] ^= 0x10;
    EXPECT_FALSE(si.IsCrcValid()) << "byte " << i;
    // The second XOR restores the byte, so each round tests one damaged byte and not a growing
    // set.
    p->Bytes()[i] ^= 0x10;
  }
}

TEST(Packet, CloneHeadAndMetaDataVersion) {
  PacketPtr src(AllocPacket());
  // Since 7 is odd, any 256 neighbouring bytes all differ, and a copy that is shifted or cut short
  // cannot match by chance. The pattern is no valid header either, so cloning must not depend on
  // one.
  for (std::size_t i = 0; i < kPacketSize; ++i) src->Bytes()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  PacketPtr clone(ClonePacket(*src));
  EXPECT_NE(clone.get(), src.get());
  EXPECT_EQ(std::memcmp(clone->Bytes(), src->Bytes(), kPacketSize), 0);

  // The eight extra bytes are a guard area: they must still be 0xEE after the copy.
  std::uint8_t head[kPacketHeadSize + 8];
  std::memset(head, 0xEE, sizeof head);
  CopyPacketHead(head, *src);
  EXPECT_EQ(std::memcmp(head, src->Bytes(), kPacketHeadSize), 0);
  for (std::size_t i = kPacketHeadSize; i < sizeof head; ++i) EXPECT_EQ(head[i], 0xEE);

  PacketPtr si = q7::testing::MakeStreamInfo(0, 0x4242);
  const std::uint32_t crc = AsStreamInfo(*si).GetCrc();
  for (int round = 0; round < 200; ++round) {
    const std::uint16_t before = AsStreamInfo(*si).GetMetaDataVersion();
    ChangeMetaDataVersion(AsStreamInfo(*si));
    // Compared only with the version just before; an older one may come back.
    EXPECT_NE(AsStreamInfo(*si).GetMetaDataVersion(), before);
  }
  EXPECT_EQ(AsStreamInfo(*si).GetCrc(), crc);  // left for the caller to update
}

TEST(Packet, BuildersMakeValidPacketsOfEveryType) {
  std::vector<PacketPtr> packets;
  packets.push_back(q7::testing::MakeStreamInfo());
  packets.push_back(q7::testing::MakeData(1, 1, 1, {0}));
  packets.push_back(q7::testing::MakeType2());
  packets.push_back(q7::testing::MakeSilence(3));
  packets.push_back(q7::testing::MakeEndOfPlayback());
  packets.push_back(q7::testing::MakeControlInfo(0x7F000001, 8080));
  packets.push_back(q7::testing::MakeRaceControl());
  packets.push_back(q7::testing::MakeType7());
  // The index doubles as the expected type, so the builders must be pushed in type order, 0 to 7,
  // each with its smallest payload. For data that is why one value is passed: 16 + 1 = 17.
  for (std::size_t t = 0; t < packets.size(); ++t) {
    EXPECT_TRUE(packets[t]->IsValid()) << t;
    EXPECT_EQ(packets[t]->GetType(), t);
    EXPECT_EQ(packets[t]->GetPayloadLength(), CPacket::MinimumPayload(static_cast<std::uint8_t>(t))) << t;
  }
}

TEST(Packet, Random16DrawsFromTheProcessGenerator) {
  {
    std::lock_guard<std::mutex> lock(ProcessRandomMutex());
    // Seeding changes the generator for the whole process, so it is done under its mutex, which is
    // released before the draws.
    ProcessRandomEngine().seed(12345);
  }
  std::mt19937 reference(12345);
  // Each call uses up one 32-bit draw and keeps its low 16 bits.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Random16(), reference() & 0xFFFF);
  // The next full draw continues the same sequence: one generator, not two.
  EXPECT_EQ(DrawProcessRandom(), reference());
}
