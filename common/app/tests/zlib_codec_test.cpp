/*
 * Exercises zlib compression and decompression, the stream readers that feed it, and a few small
 * helpers for logging, text caching and counting. Both codec directions append to the caller's
 * buffer, so many tests put a marker byte in first and leave it out of their sums. Decompression
 * takes an upper limit for the bytes it may produce, and a failed call leaves what it had decoded
 * so far. The logging test installs a manager in the shared application context and must take it
 * out again before releasing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/app/app_context.h"
#include "common/app/call_check.h"
#include "common/app/cycle_counter.h"
#include "common/app/log_mgr.h"
#include "common/app/text_cache.h"
#include "common/app/zlib_codec.h"
#include "platform/base/last_error.h"
#include "tests/temp_home.h"

namespace {

ByteBuffer Random(std::size_t n, unsigned seed) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  ByteBuffer b(n);
  for (auto& x : b) x = std::uint8_t(rng() % 16);  // compressible
  return b;
}

}  // namespace

TEST(ZlibCodec, EmptyInputGivesTheEightByteStream) {
  ByteBuffer out;
  ASSERT_TRUE(ZlibCodec::Get().Compress(ByteBuffer{}, out));
  EXPECT_EQ(out, (ByteBuffer{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  ByteBuffer back;
  // A limit of 0 is enough, since the stream produces no bytes.
  EXPECT_TRUE(ZlibCodec::Get().Decompress(out, back, 0));
  EXPECT_TRUE(back.empty());

  // A reference implementation reads it too.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  q7test::TempDir dir;
  q7test::WriteFile(dir / "z", std::string(out.begin(), out.end()));
  std::string cmd = "python3 -c \"import sys,zlib; sys.exit(0 if zlib.decompress(open(sys.argv[1],'rb').read())==b'' else 1)\" '" +
                    (dir / "z").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ZlibCodec, RoundTripAppendsAndIgnoresTrailingBytes) {
  ByteBuffer data = Random(300000, 1);  // several 64 KiB blocks each way
  ByteBuffer packed = {0xAA};
  ASSERT_TRUE(ZlibCodec::Get().Compress(data, packed));
  EXPECT_EQ(packed[0], 0xAA);  // kept, appended after
  ByteBuffer stream(packed.begin() + 1, packed.end());
  stream.push_back(0x55);  // extra bytes after the stream
  ByteBuffer back = {0x01};
  ASSERT_TRUE(ZlibCodec::Get().Decompress(stream, back, data.size()));
  ASSERT_EQ(back.size(), data.size() + 1);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 1));
}

TEST(ZlibCodec, DamagedOrForeignInputFails) {
  ByteBuffer data = Random(200000, 2);
  ByteBuffer packed;
  ASSERT_TRUE(ZlibCodec::Get().Compress(data, packed));
  // Half of the stream decodes properly and then runs out, so the call must fail even though no
  // byte in it is wrong.
  ByteBuffer cut(packed.begin(), packed.begin() + packed.size() / 2);
  ByteBuffer partial;
  EXPECT_FALSE(ZlibCodec::Get().Decompress(cut, partial, data.size()));
  EXPECT_GT(partial.size(), 0u);  // what was decoded before the cut stays
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));

  // Raw deflate (no header) and gzip framing are not zlib streams.
  ByteBuffer raw(packed.begin() + 2, packed.end());
  ByteBuffer gzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  // Leaves off the last four bytes, the zlib checksum, so that only the deflate data follows the
  // gzip header.
  gzip.insert(gzip.end(), raw.begin(), raw.end() - 4);
  // An empty buffer fails as well: even empty data is stored as an eight-byte stream. The limit is
  // far above the data size, so it can't be the cause of these failures.
  for (const ByteBuffer& foreign : {raw, gzip, ByteBuffer{}}) {
    ByteBuffer out;
    EXPECT_FALSE(ZlibCodec::Get().Decompress(foreign, out, 1 << 20));
  }
}

TEST(ZlibCodec, InflationStopsAtTheGivenMaximum) {
  // 1 MiB of zeros packs into about a kilobyte; the stream claims a thousand times its size.
  const ByteBuffer zeros(1 << 20, 0);
  ByteBuffer bomb;
  ASSERT_TRUE(ZlibCodec::Get().Compress(zeros, bomb));
  ASSERT_LT(bomb.size(), 2000u);
  struct Case {
    std::uint64_t max;
    bool ok;
  } cases[] = {{zeros.size(), true}, {zeros.size() + 1, true}, {zeros.size() - 1, false}, {65536, false},
               {65535, false},       {1, false},               {0, false}};
  for (const Case& c : cases) {
    ByteBuffer out = {0x01};  // bytes already there do not count
    EXPECT_EQ(ZlibCodec::Get().Decompress(bomb, out, c.max), c.ok) << c.max;
    // Output is filled right up to the limit before the call fails: a maximum of 65535 leaves
    // exactly 65535 new bytes, and 0 leaves none. A maximum above the real size still yields
    // 1048576.
    EXPECT_EQ(out.size() - 1, std::min<std::uint64_t>(c.max, zeros.size())) << c.max;
    EXPECT_LE(out.size() - 1, c.max);
  }
}

// A source that stops delivering before it reaches its end (a file cut while it is read).
class StallingReader : public vrn::IByteStreamReader {
 public:
  StallingReader(const ByteBuffer& data, std::uint64_t deliver) : m_data(data), m_deliver(deliver) {}
  std::uint64_t Read(void* destination, std::uint64_t maximum) override {
    // Once m_deliver bytes have been handed out this gives 0, while GetSize and AtEnd go on
    // describing the whole data. The limit must not exceed the data size, or the copy would run
    // past the buffer.
    std::uint64_t n = std::min(maximum, m_deliver - m_position);
    std::memcpy(destination, m_data.data() + m_position, n);
    m_position += n;
    return n;
  }
  std::uint64_t GetSize() override { return m_data.size(); }
  bool AtEnd() override { return m_position >= m_data.size(); }

 private:
  // Held by reference, so the buffer must outlive the reader.
  const ByteBuffer& m_data;
  std::uint64_t m_deliver, m_position = 0;
};

TEST(ZlibCodec, ASourceThatStopsEarlyFailsTheCompression) {
  const ByteBuffer data = Random(200000, 3);
  // The source stops before the first byte, inside the first block, exactly on a 64 KiB boundary,
  // and one byte short of the end. A read of zero bytes alone therefore can't count as success;
  // the compressor has to see that the end was not reached.
  for (std::uint64_t deliver : {std::uint64_t(0), std::uint64_t(1000), std::uint64_t(65536), std::uint64_t(199999)}) {
    StallingReader reader(data, deliver);
    ByteBuffer out;
    EXPECT_FALSE(ZlibCodec::Get().Compress(reader, out)) << deliver;
  }
  // The same reader with nothing held back must succeed, which shows that the failures above come
  // from the early stop.
  StallingReader whole(data, data.size());
  ByteBuffer out, back;
  ASSERT_TRUE(ZlibCodec::Get().Compress(whole, out));
  ASSERT_TRUE(ZlibCodec::Get().Decompress(out, back, data.size()));
  EXPECT_EQ(back, data);
}

TEST(ByteStreamReader, DeliversBlocksThenZero) {
  ByteBuffer data(100000, 7);
  vrn::CByteStreamReader reader(data.data(), data.size());
  ByteBuffer block(65536);
  EXPECT_EQ(reader.GetSize(), 100000u);
  EXPECT_EQ(reader.Read(block.data(), 65536), 65536u);
  EXPECT_FALSE(reader.AtEnd());
  // The rest after one full block: 100000 - 65536 = 34464.
  EXPECT_EQ(reader.Read(block.data(), 65536), 34464u);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Read(block.data(), 65536), 0u);
}

TEST(CallCheck, LogsOneLineForAFailure) {
  q7test::TempDir dir;
  ILogMgr* log = nullptr;
  CFileLogger* file = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  ASSERT_TRUE(CreateFileLogger(&file));
  ASSERT_TRUE(file->Open((dir / "q7.log").wstring()));
  log->AddLogger(file);
  GetAppContext()->SetLogMgr(log);
  // This code, 5, is the one expected in the first log line. The successful call that follows logs
  // nothing, so the error count ends at two, not three.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CheckWin32Call(true, "CancelIo", "monitor.cpp", 317));
  EXPECT_FALSE(CheckWin32Call(false, "CancelIo", "monitor.cpp", 317));
  SetLastError(0xC0000005u);
  // Trimming applies to the finished line: the line feed before the file name is at its start and
  // goes, but the one after the function name ends up in the middle and stays.
  EXPECT_FALSE(CheckWin32Call(false, "ReadDirectoryChangesW\n", "\nwatch.cpp", 9));  // line feeds at the ends go
  std::uint64_t errors = 0, warnings = 0, others = 0;
  log->GetCounts(errors, warnings, others);
  EXPECT_EQ(errors, 2u);
  // Cleared before the release, so the context never holds a manager that is gone. The file is
  // read only after the last release has closed it.
  GetAppContext()->SetLogMgr(nullptr);
  file->Release();
  log->Release();  // closes the file
  // The file sink writes each line as given, without a line end of its own.
  EXPECT_EQ(q7test::ReadFile(dir / "q7.log"),
            "monitor.cpp(317): 'CancelIo' failed with 0x00000005."
            "watch.cpp(9): 'ReadDirectoryChangesW\n' failed with 0xC0000005.");
}

TEST(TextCacheAndCounter, Basics) {
  Utf8TextCache cache("caf\x82 \x9B");  // CP-437 e-acute and cent sign
  EXPECT_STREQ(cache.GetUtf8(), "caf\xC3\xA9 \xC2\xA2");
  // Compares the pointers, not the characters: the second call must return the same buffer.
  EXPECT_EQ(cache.GetUtf8(), cache.GetUtf8());  // converted once
  Utf8TextCache none("");
  EXPECT_EQ(none.GetUtf8(), nullptr);

  // The argument is the highest value, not the number of steps. Advance moves first and then
  // returns, so the sequence begins with 1 and wraps to 0 after 2.
  CycleCounter c(2);
  const int expected[] = {1, 2, 0, 1, 2, 0};
  for (int e : expected) EXPECT_EQ(c.Advance(), e);
}
