/*
 * Reads files through one memory-mapped window that moves along the file, and checks both the
 * bytes and where the window lies. MakeFile builds sparse files whose marks hold their own
 * offsets, and Mark turns the bytes read back into a number, so a window mapped at the wrong
 * offset shows as a wrong value. The window bounds are asserted beside the position because
 * mapping is lazy: Open maps nothing, Read maps what it needs, and Seek only keeps or drops what
 * is there.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/memory_map_chunked_stream.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

using q7::CMemoryMapChunkedStream;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kKiB = 1024;

// A sparse file of `size` bytes holding, at each of `marks`, the offset itself as 8 bytes.
std::wstring MakeFile(const q7test::TempDir& dir, const std::string& name, std::uint64_t size,
                      const std::vector<std::uint64_t>& marks = {}) {
  const std::string path = (dir / name).string();
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  // Growing the empty file leaves a hole that reads as zeros, so even the 100 MiB cases need
  // little disk space.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  // A mark has to start at least 8 bytes before `size`; closer to the end, pwrite would lengthen
  // the file and upset the lengths the tests expect.
  for (std::uint64_t at : marks) EXPECT_EQ(::pwrite(fd, &at, sizeof at, static_cast<off_t>(at)), 8);
  ::close(fd);
  return (dir / name).wstring();
}

// Needs 8 readable bytes. They may start at any address, hence memcpy instead of a cast, and they
// are in the byte order MakeFile wrote them in.
std::uint64_t Mark(const std::uint8_t* bytes) {
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

TEST(ChunkedStream, SequentialReadsMoveTheWindowOncePerChunk) {
  q7test::TempDir dir;
  std::vector<std::uint64_t> marks;
  // One mark at the start of each MiB, so that every 1 MiB piece read below begins with its own
  // offset.
  for (std::uint64_t at = 0; at < 100 * kMiB; at += kMiB) marks.push_back(at);
  CMemoryMapChunkedStream s;
  ASSERT_TRUE(s.Open(MakeFile(dir, "big", 100 * kMiB, marks)));
  EXPECT_EQ(s.GetChunkSize(), 32 * kMiB);
  EXPECT_EQ(s.GetRemaining(), 100 * kMiB);  // the whole file is the outermost item range
  EXPECT_EQ(s.GetWindowEnd(), 0u);          // nothing mapped before the first read

  std::vector<std::uint8_t> piece(kMiB);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
  for (std::uint64_t at : marks) {
    ASSERT_EQ(s.Read(piece.data(), piece.size()), piece.size()) << at;
    EXPECT_EQ(Mark(piece.data()), at);
    EXPECT_EQ(s.GetPosition(), at + kMiB);
    // A pair is added only when the window's start changes, which folds the 100 reads into one
    // entry per window.
    if (windows.empty() || windows.back().first != s.GetWindowStart())
      windows.emplace_back(s.GetWindowStart(), s.GetWindowEnd());
  }
  // Steps of 32 MiB give three full windows, and the last one is cut to the 4 MiB that are left.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 32 * kMiB}, {32 * kMiB, 64 * kMiB}, {64 * kMiB, 96 * kMiB}, {96 * kMiB, 100 * kMiB}};
  EXPECT_EQ(windows, expected);
  EXPECT_EQ(s.Read(piece.data(), 1), 0u);  // at the end
}

TEST(ChunkedStream, ReadAcrossTheWindowEndRemapsFromTheBoundaryBelow) {
  q7test::TempDir dir;
  // The 200-byte read starts 100 bytes before the first window's end. The second mark is its last
  // 8 bytes, at 32 MiB + 92, so both sides of the boundary are checked.
  const std::uint64_t at = 32 * kMiB - 100;
  CMemoryMapChunkedStream s;
  ASSERT_TRUE(s.Open(MakeFile(dir, "big", 100 * kMiB, {at, at + 192})));
  std::uint8_t buf[200];
  ASSERT_EQ(s.Read(buf, 8), 8u);
  EXPECT_EQ(s.GetWindowEnd(), 32 * kMiB);
  s.Seek(at, true);
  EXPECT_EQ(s.GetWindowEnd(), 32 * kMiB);  // inside the window: kept
  ASSERT_EQ(s.Read(buf, sizeof buf), sizeof buf);
  // 32 MiB - 100 rounded down to a multiple of 64 KiB is 32 MiB - 64 KiB. A full chunk of 32 MiB
  // from there ends at 64 MiB - 64 KiB.
  EXPECT_EQ(s.GetWindowStart(), 32 * kMiB - 64 * kKiB);
  EXPECT_EQ(s.GetWindowEnd(), 64 * kMiB - 64 * kKiB);
  EXPECT_EQ(Mark(buf), at);
  EXPECT_EQ(Mark(buf + 192), at + 192);
  EXPECT_EQ(s.GetPosition(), at + 200);
}

TEST(ChunkedStream, WindowLengths) {
  q7test::TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t fileSize, chunk, readAt, count;
    std::uint64_t windowStart, windowEnd;
  };
  // The start is `readAt` rounded down to 64 KiB; the end is a chunk further on, or the end of the
  // read if that is later, but not past the file. In the third case 200 KiB rounds down to 196608,
  // and adding 200000 gives 396608, which is cut to the file's 307200. In the last, 70000 rounds
  // down to 65536 and the end stays at 165536, not rounded up.
  const Case cases[] = {
      {"a file shorter than a chunk is mapped whole", 5 * kMiB, 0, 0, 16, 0, 5 * kMiB},
      {"a read longer than the chunk gets a longer window", 8 * kMiB, kMiB, 100, 3 * kMiB, 0, 3 * kMiB + 100},
      {"an odd chunk size, cut at the end", 300 * kKiB, 200000, 200 * kKiB, 10, 192 * kKiB, 300 * kKiB},
      {"the window starts on the 64 KiB boundary", 4 * kMiB, 100000, 70000, 4, 64 * kKiB, 64 * kKiB + 100000},
  };
  for (const Case& c : cases) {
    CMemoryMapChunkedStream s(c.chunk);
    ASSERT_TRUE(s.Open(MakeFile(dir, "f", c.fileSize, {c.readAt}))) << c.name;
    std::vector<std::uint8_t> buf(c.count);
    s.Seek(c.readAt, true);
    ASSERT_EQ(s.Read(buf.data(), buf.size()), buf.size()) << c.name;
    // The last case reads only 4 bytes, too few for a mark.
    if (c.count >= 8) {
      EXPECT_EQ(Mark(buf.data()), c.readAt) << c.name;
    }
    EXPECT_EQ(s.GetWindowStart(), c.windowStart) << c.name;
    EXPECT_EQ(s.GetWindowEnd(), c.windowEnd) << c.name;
  }
}

TEST(ChunkedStream, ReadsThatDoNotFitGiveNothing) {
  q7test::TempDir dir;
  const std::uint64_t length = 5 * kMiB + 3;
  CMemoryMapChunkedStream s;
  ASSERT_TRUE(s.Open(MakeFile(dir, "f", length)));
  struct Case {
    const char* name;
    std::uint64_t at;
    std::size_t count;
    std::size_t result;
  };
  // Added to their positions, the three huge counts wrap in 64 bits to 9, 0 and 7. All of these
  // are below the length, so a bounds check that simply adds would let them through.
  const Case cases[] = {
      {"4 bytes at length - 2", length - 2, 4, 0},
      {"4 bytes at length - 4", length - 4, 4, 4},
      {"one byte at the end", length, 1, 0},
      {"nothing", 10, 0, 0},
      {"a count near 2^64", 10, SIZE_MAX, 0},
      {"a count that wraps to the position", 10, SIZE_MAX - 9, 0},
      {"a count that wraps past it", length - 2, SIZE_MAX - length + 10, 0},
  };
  for (bool mapped : {false, true}) {
    for (const Case& c : cases) {
      if (mapped) {  // the same from inside the last window
        std::uint8_t one;
        s.Seek(length - 8, true);
        ASSERT_EQ(s.Read(&one, 1), 1u);
      }
      s.Seek(c.at, true);
      std::uint8_t buf[8];
      // The filler shows whether a refused read wrote anything. The buffer has 8 bytes while some
      // counts are near 2^64, so the refusal must come before any copying.
      std::memset(buf, 0xCC, sizeof buf);
      const std::size_t n = s.Read(buf, c.count);
      EXPECT_EQ(n, c.result) << c.name << (mapped ? " (mapped)" : "");
      // A refused read leaves the position where Seek put it.
      EXPECT_EQ(s.GetPosition(), c.at + n) << c.name;
      if (n == 0) {
        for (std::uint8_t b : buf) EXPECT_EQ(b, 0xCC) << c.name;
      }
    }
  }
}

TEST(ChunkedStream, SeekKeepsOrDropsTheWindow) {
  q7test::TempDir dir;
  CMemoryMapChunkedStream s(kMiB);
  ASSERT_TRUE(s.Open(MakeFile(dir, "f", 4 * kMiB, {3 * kMiB})));
  std::uint8_t buf[8];
  s.Seek(kMiB, true);
  ASSERT_EQ(s.Read(buf, 8), 8u);
  ASSERT_EQ(s.GetWindowStart(), kMiB);
  ASSERT_EQ(s.GetWindowEnd(), 2 * kMiB);

  // With false the offset counts from the current position: 1 MiB plus the 8 bytes read plus 1000.
  s.Seek(1000, false);  // inside: kept
  EXPECT_EQ(s.GetWindowStart(), kMiB);
  EXPECT_EQ(s.GetPosition(), kMiB + 1008);
  s.Seek(kMiB - 1008, false);  // onto the window's end: still kept
  EXPECT_EQ(s.GetWindowEnd(), 2 * kMiB);
  EXPECT_EQ(s.GetPosition(), 2 * kMiB);
  s.Seek(kMiB, false);  // outside: dropped, the position absolute
  // Both bounds at 0 is the same state as before a first read.
  EXPECT_EQ(s.GetWindowStart(), 0u);
  EXPECT_EQ(s.GetWindowEnd(), 0u);
  EXPECT_EQ(s.GetPosition(), 3 * kMiB);
  ASSERT_EQ(s.Read(buf, 8), 8u);  // the next read maps a new window
  EXPECT_EQ(Mark(buf), 3 * kMiB);
  EXPECT_EQ(s.GetWindowStart(), 3 * kMiB);
  EXPECT_EQ(s.GetWindowEnd(), 4 * kMiB);

  s.Seek(100 * kMiB, true);  // past the end: the length
  EXPECT_EQ(s.GetPosition(), 4 * kMiB);
  s.Seek(0, true);
  // Relative seeks are clamped too: 0 + 5 MiB stops at the length of 4 MiB.
  s.Seek(5 * kMiB, false);
  EXPECT_EQ(s.GetPosition(), 4 * kMiB);
  s.Seek(2 * kMiB, true);
  EXPECT_EQ(s.Peek(buf, 8), 8u);  // the item reader's peek comes back to where it was
  EXPECT_EQ(s.GetPosition(), 2 * kMiB);
}

TEST(ChunkedStream, OpenFailsForWhatCannotBeRead) {
  q7test::TempDir dir;
  CMemoryMapChunkedStream s;
  EXPECT_FALSE(s.Open((dir / "missing").wstring()));
  EXPECT_FALSE(s.Open(dir.path().wstring()));  // a folder
  ASSERT_TRUE(s.Open(MakeFile(dir, "empty", 0)));  // an empty file opens; nothing reads
  std::uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1), 0u);
  EXPECT_EQ(s.GetPosition(), 0u);
  ASSERT_TRUE(s.Open(MakeFile(dir, "one", 1)));  // reopening starts afresh
  EXPECT_EQ(s.GetLength(), 1u);
  EXPECT_EQ(s.Read(&b, 1), 1u);
}

TEST(ChunkedStream, AnotherProcessTruncatingTheMappedFileCostsOnlyTheLostBytes) {
  q7test::TempDir dir;
  const std::wstring path = MakeFile(dir, "img", 2 * kMiB, {0, kMiB});
  CMemoryMapChunkedStream s;
  ASSERT_TRUE(s.Open(path));
  std::uint8_t buf[16];
  ASSERT_EQ(s.Read(buf, 8), 8u);
  ASSERT_EQ(s.GetWindowEnd(), 2 * kMiB);  // the whole file is mapped

  const std::string native = (dir / "img").string();
  // Touching a mapped page that lies wholly past the file's new end raises SIGBUS, which by
  // default ends the process. Read has to turn that into a result of 0.
  ASSERT_EQ(q7test::InChild([&] { return ::truncate(native.c_str(), 64 * kKiB) == 0 ? 0 : 1; }), 0);

  s.Seek(kMiB, true);
  EXPECT_EQ(s.Read(buf, 8), 0u);  // in the lost part
  EXPECT_EQ(s.GetPosition(), kMiB);
  EXPECT_EQ(s.Read(buf, 8), 0u);  // and again
  s.Seek(0, true);
  ASSERT_EQ(s.Read(buf, 8), 8u);  // what is left still reads
  EXPECT_EQ(Mark(buf), 0u);
}

}  // namespace
