/*
 * Checks xz compression and decompression against the xz command-line tool in both directions,
 * then against damaged input, oversized dictionaries and an output limit. The tests that need the
 * tool exchange files with it in a temporary directory; the others make their own valid stream
 * with Compress and alter it or restrict its decoding. All go through the one CStreamXZ instance.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/app/checksum.h"
#include "common/stream/src/stream_xz.h"
#include "common/stream/src/tests/crypto_peer.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

using namespace vrn::stream;
using crypto_test::Get;
using crypto_test::Of;
using crypto_test::Put;
using crypto_test::RunPeer;

namespace {

bool HaveXz() { return RunPeer("xz --version >/dev/null 2>&1") == 0; }

// A fixed seed gives the same bytes on every run. They hardly compress, which makes them the
// counterpart to Text().
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes Text(std::size_t n) {
  std::string s;
  // The two remainders repeat together every 97 * 7 = 679 lines, so longer texts compress well.
  // Whole lines are added until n is reached, and the resize then cuts the last one.
  for (int i = 0; s.size() < n; ++i) s += "lap " + std::to_string(i % 97) + " sector time 1:2" + std::to_string(i % 7) + "\n";
  s.resize(n);
  return Of(s);
}

// The xz tool's output for the input under the given options.
Bytes XzTool(const q7test::TempDir& dir, const Bytes& input, const std::string& options) {
  Put(dir / "in", input);
  // The paths are quoted but the options are not, so that the shell splits a string like "-0
  // --check=none" into two arguments.
  EXPECT_EQ(RunPeer("xz -c " + options + " '" + (dir / "in").string() + "' > '" + (dir / "in.xz").string() + "'"), 0);
  return Get(dir / "in.xz");
}

// The dictionary property byte of the first block, with the block header's CRC put right.
Bytes WithDictionaryByte(Bytes xz, std::uint8_t property) {
  // The block header follows the 12-byte stream header. Its first byte stores the size in units of
  // four, less one: a value of 2 means (2 + 1) * 4 = 12 bytes.
  const std::size_t block = 12, headerSize = (xz.at(block) + 1u) * 4u;
  EXPECT_EQ(xz.at(block + 1) & 3, 0) << "one filter";
  EXPECT_EQ(xz.at(block + 2), 0x21) << "LZMA2";
  // Offset 4 comes after the size, the flags, the filter id and the length of the properties. It
  // holds only without the optional size fields, which the filter id found at offset 2 confirms.
  xz.at(block + 4) = property;
  // The CRC covers the header without its own last four bytes and is stored lowest byte first.
  // Left stale, it would make the decoder refuse the block before the dictionary size mattered.
  const std::uint32_t crc = vrn::Crc32(xz.data() + block, static_cast<std::uint32_t>(headerSize - 4));
  for (int i = 0; i < 4; ++i) xz.at(block + headerSize - 4 + i) = static_cast<std::uint8_t>(crc >> (8 * i));
  return xz;
}

}  // namespace

TEST(StreamXz, OutputIsWhatTheXzToolReadsBack) {
  REQUIRE_PEER(HaveXz(), "xz");
  q7test::TempDir dir;
  CStreamXZ& xz = CStreamXZ::Instance();
  EXPECT_TRUE(xz.IsAvailable());
  struct Case {
    const char* what;
    Bytes input;
  } cases[] = {{"random", Random(70000, 1)}, {"text", Text(300000)}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packed[4];
    // Index 0 stays unused so that the flags can serve as the index. The values 1 to 3 must all
    // give the same bytes.
    for (std::uint32_t flags = 1; flags <= 3; ++flags) ASSERT_TRUE(xz.Compress(c.input, packed[flags], flags));
    EXPECT_EQ(packed[1], packed[2]);
    EXPECT_EQ(packed[1], packed[3]);
    Put(dir / "p.xz", packed[1]);
    const std::string file = "'" + (dir / "p.xz").string() + "'";
    EXPECT_EQ(RunPeer("xz -t " + file + " 2>&1"), 0);
    std::string listing;
    EXPECT_EQ(RunPeer("xz -lvv " + file, &listing), 0);
    if (!c.input.empty()) {  // an empty stream has no block to list
      EXPECT_NE(listing.find("dict=4KiB"), std::string::npos) << listing;
    }
    std::string back;
    EXPECT_EQ(RunPeer("xz -dc " + file, &back), 0);
    EXPECT_EQ(Of(back), c.input);
    Bytes ours;
    EXPECT_TRUE(xz.Decompress(packed[1], ours));
    EXPECT_EQ(ours, c.input);
  }
  // Flags other than bits 0 and 1 select the large dictionary (encoding needs ~190 MiB: once).
  Bytes large;
  ASSERT_TRUE(xz.Compress(Text(5000), large, 0x10));
  Put(dir / "l.xz", large);
  std::string listing;
  EXPECT_EQ(RunPeer("xz -lvv '" + (dir / "l.xz").string() + "'", &listing), 0);
  EXPECT_NE(listing.find("dict=16MiB"), std::string::npos) << listing;
}

TEST(StreamXz, DecodesWhatTheXzToolWrites) {
  REQUIRE_PEER(HaveXz(), "xz");
  q7test::TempDir dir;
  const Bytes input = Text(200000);
  // The options vary the dictionary size and the integrity check, including a stream that carries
  // no check at all.
  struct Case {
    const char* options;
  } cases[] = {{"-9e"}, {"-0 --check=none"}, {"--check=sha256"}, {"--check=crc32 --lzma2=dict=4KiB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Bytes out;
    EXPECT_TRUE(CStreamXZ::Instance().Decompress(XzTool(dir, input, c.options), out));
    EXPECT_EQ(out, input);
  }
  // Two streams with stream padding between them, as concatenated files give.
  Bytes two = XzTool(dir, Of("first,"), "-1");
  // Stream padding must be zero bytes in a multiple of four, so 8 is valid.
  two.insert(two.end(), 8, 0);
  const Bytes second = XzTool(dir, Of("second"), "-1");
  two.insert(two.end(), second.begin(), second.end());
  Bytes out;
  EXPECT_TRUE(CStreamXZ::Instance().Decompress(two, out));
  EXPECT_EQ(out, Of("first,second"));
}

TEST(StreamXz, BadInputFailsWithoutALogLine) {
  // Capturing starts before the first call, so a line logged by any of the failures below is
  // caught.
  q7::testing::CLogCapture log;
  CStreamXZ& xz = CStreamXZ::Instance();
  Bytes good;
  ASSERT_TRUE(xz.Compress(Text(20000), good, 1));
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  Bytes trailing = good;
  trailing.push_back(1);
  // The trailing byte is 1 and so cannot pass for stream padding, and the bare 12-byte stream
  // header must fail as incomplete rather than decode to nothing.
  struct Case {
    const char* what;
    Bytes input;
  } cases[] = {{"empty", {}},        {"garbage", Random(4096, 2)}, {"zlib", Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
               {"cut", cut},         {"flipped", flipped},         {"trailing byte", trailing},
               {"stream header only", Bytes(good.begin(), good.begin() + 12)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_FALSE(xz.Decompress(c.input, out));
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(StreamXz, DictionariesBeyondTheLimitAreRefused) {
  Bytes small;
  const Bytes input = Text(30000);
  ASSERT_TRUE(CStreamXZ::Instance().Compress(input, small, 1));
  // An even property p means 2^(p/2 + 12) bytes, so 28 gives 2^26, or 64 MiB. An odd one means 3 *
  // 2^((p-1)/2 + 11), so 29 gives 3 * 2^25, or 96 MiB. The limit lies between these neighbours.
  struct Case {
    std::uint8_t property;
    const char* size;
    bool decodes;
  } cases[] = {{0, "4 KiB", true}, {28, "64 MiB", true}, {29, "96 MiB", false}, {40, "4 GiB - 1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes out;
    // The data was packed with a 4 KiB dictionary, so declaring a larger one leaves it decodable.
    // A refusal can only come from the declared size.
    EXPECT_EQ(CStreamXZ::Instance().Decompress(WithDictionaryByte(small, c.property), out), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(out, input);
    }
  }
}

TEST(StreamXz, OutputLimitStopsDecoding) {
  const Bytes input = Text(300000);
  Bytes packed;
  ASSERT_TRUE(CStreamXZ::Instance().Compress(input, packed, 1));
  // A limit equal to the output size is enough and one byte less is not. Zero means no output
  // allowed, not "unlimited".
  struct Case {
    std::uint64_t limit;
    bool ok;
  } cases[] = {{input.size(), true}, {input.size() - 1, false}, {1024, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Bytes out;
    EXPECT_EQ(CStreamXZ::Instance().Decompress(packed, out, c.limit), c.ok);
    EXPECT_LE(out.size(), c.limit);
    // After a failure out may hold part of the output, but never more than the limit, and what it
    // holds must be a correct beginning of the input.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
  }
}
