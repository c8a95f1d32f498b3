#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "common/stream/src/stream.h"
#include "tests/child_process.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/temp_home.h"

using namespace vrn::stream;

namespace {

Bytes Header(std::uint32_t type, std::uint32_t length) {
  CItemHeader h;
  h.SetType(type);
  h.SetLength(length);
  return Bytes(h.bytes, h.bytes + kItemHeaderSize);
}

// The three read-capable streams over the same bytes.
struct Streams {
  explicit Streams(const Bytes& bytes) : bytes(bytes) {
    q7test::WriteFile(dir / "f", std::string(bytes.begin(), bytes.end()));
    map.Open((dir / "f").wstring());
  }
  Bytes bytes;
  q7test::TempDir dir;
  CMemoryStream memory{bytes};
  CMemoryReadStream view{bytes};
  CMemoryMapStream map;
  std::vector<std::pair<const char*, IStream*>> all() { return {{"memory", &memory}, {"view", &view}, {"map", &map}}; }
};

}  // namespace

TEST(Stream, HeaderNeedsTwelveBytesInTheInnermostExtent) {
  Bytes bytes = Header(0x01000009, 13);  // container with 13 bytes of content...
  Bytes child = Header(0x00010000, 0);
  bytes.insert(bytes.end(), child.begin(), child.begin() + 11);  // ...of which a child header lacks one byte
  bytes.resize(bytes.size() + 2, 0);
  Streams s(bytes);
  for (auto [name, st] : s.all()) {
    SCOPED_TRACE(name);
    CItemHeader outer, inner;
    ASSERT_TRUE(st->ReadItemHeader(outer));
    EXPECT_EQ(st->GetCurrentHeader(), &outer);
    EXPECT_EQ(st->GetRemaining(), 13u);
    st->Seek(2, false);
    EXPECT_FALSE(st->ReadItemHeader(inner));
    EXPECT_EQ(st->GetPosition(), 14u);
    st->EndItem(outer);
    EXPECT_EQ(st->GetPosition(), 25u);
    EXPECT_EQ(st->GetCurrentHeader(), nullptr);
  }
}

TEST(Stream, ChildLengthIsClampedToItsParentTopLevelIsNot) {
  Bytes bytes = Header(0x01000009, 16);
  Bytes child = Header(0x00010000, 1000);
  bytes.insert(bytes.end(), child.begin(), child.end());
  bytes.resize(bytes.size() + 8, 0);  // 32 bytes in all
  Streams s(bytes);
  for (auto [name, st] : s.all()) {
    SCOPED_TRACE(name);
    CItemHeader outer, inner;
    ASSERT_TRUE(st->ReadItemHeader(outer) && st->ReadItemHeader(inner));
    EXPECT_EQ(st->GetRemaining(), 4u);  // ends with the parent at 28
    st->EndItem(inner);
    EXPECT_EQ(st->GetPosition(), 28u);
    st->EndItem(outer);
  }
  CMemoryReadStream view(bytes);
  CItemHeader top;
  view.Seek(12, true);
  ASSERT_TRUE(view.ReadItemHeader(top));
  EXPECT_EQ(view.GetRemaining(), 1000u);  // past the end of the stream
  EXPECT_EQ(view.GetAvailable(), 8u);     // what really exists
  view.EndItem(top);
  EXPECT_EQ(view.GetPosition(), bytes.size());  // clamped
}

TEST(Stream, ReadsAreAllOrNothingAndSeeksClampOrExtend) {
  Streams s(Bytes(9, 7));
  std::uint8_t buf[16];
  for (auto [name, st] : s.all()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(st->Read(buf, 10), 0u);
    EXPECT_EQ(st->GetPosition(), 0u);
    EXPECT_EQ(st->Read(buf, 0), 0u);
    EXPECT_EQ(st->Peek(buf, 9), 9u);
    EXPECT_EQ(st->GetPosition(), 0u);
    EXPECT_EQ(st->Read(buf, 9), 9u);
    st->Seek(100, true);
  }
  EXPECT_EQ(s.view.GetPosition(), 9u);
  EXPECT_EQ(s.map.GetPosition(), 9u);
  EXPECT_EQ(s.memory.GetPosition(), 100u);
  EXPECT_EQ(s.memory.GetSize(), 100u);
  EXPECT_EQ(s.memory.GetData()[99], 0);

  const std::uint8_t data[4] = {1, 2, 3, 4};
  for (IStream* st : {static_cast<IStream*>(&s.view), static_cast<IStream*>(&s.map)}) {
    st->Seek(0, true);
    EXPECT_EQ(st->Write(data, 4), 0u);
    EXPECT_EQ(st->WriteItemHeader(CItemHeader()), 0u);
    EXPECT_EQ(st->Read(buf, 4), 4u);
    EXPECT_EQ(buf[0], 7);
  }
}

TEST(Stream, AlignMovesToTheNextMultipleOfFour) {
  CMemoryStream m;
  const std::uint8_t five[5] = {1, 2, 3, 4, 5};
  for (std::uint64_t p : {0u, 4u, 8u}) {
    m.Seek(p, true);
    m.Align();
    EXPECT_EQ(m.GetPosition(), p);
  }
  m.Seek(0, true);
  m.Write(five, 5);
  m.Align();
  EXPECT_EQ(m.GetPosition(), 8u);
  EXPECT_EQ(m.GetSize(), 8u);
  EXPECT_EQ(m.GetData()[7], 0);
}

TEST(Stream, PatchLengthWritesTheBodySizeIntoTheHeader) {
  CMemoryStream m;
  ASSERT_EQ(m.WriteItemHeader(CItemHeader()), 12u);
  Bytes body(20, 0xAB);
  m.Write(body.data(), body.size());
  ASSERT_TRUE(m.PatchLength(12));
  EXPECT_EQ(m.GetPosition(), 32u);
  const std::uint8_t* d = m.GetData();
  EXPECT_EQ(Bytes(d + 8, d + 12), (Bytes{0, 0, 0, 0x14}));
}

TEST(Stream, MemoryStreamGrowsGeometrically) {
  CMemoryStream m;
  std::size_t reallocs = 0, cap = 0;
  const std::uint8_t b = 1;
  for (int i = 0; i < 2'000'000; ++i) {
    m.Write(&b, 1);
    if (m.GetCapacity() != cap) ++reallocs, cap = m.GetCapacity();
  }
  EXPECT_EQ(m.GetSize(), 2'000'000u);
  EXPECT_GE(cap, 32768u);
  EXPECT_LT(reallocs, 15u);  // fixed 32 KiB steps would take 61
}

// A wiping stream zeroes each block it outgrows, replaces or ends with, and hands its last one over
// whole; an ordinary stream leaves the outgrown blocks and its last one as they were.
TEST(Stream, AWipingMemoryStreamLeavesNoWrittenBytesInFreedBlocks) {
  static constexpr char kMarker[] = "memory-stream-plaintext:c3a9";
  const std::string_view marker(kMarker, sizeof kMarker - 1);
  Bytes piece(1000, 'x');
  std::copy(marker.begin(), marker.end(), piece.begin());
  const auto fill = [&](CMemoryStream& m) {
    for (int i = 0; i < 200; ++i) m.Write(piece.data(), piece.size());  // 32 KiB, 64 KiB, 128 KiB, 256 KiB
  };
  // Taken over: the bytes move out whole, and what the receiving buffer held before is zeroed.
  Bytes taken(piece);
  q7test::StartWatchingFreedBlocks({marker});
  {
    CMemoryStream m{CMemoryStream::Wiping{}};
    fill(m);
    EXPECT_EQ(m.TakeBuffer(taken), 200u * piece.size());
    EXPECT_EQ(m.GetSize(), 0u);
  }
  EXPECT_EQ(q7test::StopWatchingFreedBlocks(), 0u);
  ASSERT_EQ(taken.size(), 200u * piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), taken.end() - static_cast<std::ptrdiff_t>(piece.size())));
  struct Case {
    const char* what;
    bool wipes;
    std::function<void(CMemoryStream&)> end;
    bool expectAny;
  } cases[] = {
      {"wiping, destroyed", true, [](CMemoryStream&) {}, false},
      {"wiping, replaced", true, [](CMemoryStream& m) { m.SetBuffer(Bytes(10, 0)); }, false},
      // Last: its unwiped blocks would show in the unused room of later blocks the heap hands out.
      {"ordinary, destroyed", false, [](CMemoryStream&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7test::StartWatchingFreedBlocks({marker});
    {
      auto m = c.wipes ? std::make_unique<CMemoryStream>(CMemoryStream::Wiping{}) : std::make_unique<CMemoryStream>();
      fill(*m);
      c.end(*m);
    }
    const std::size_t found = q7test::StopWatchingFreedBlocks();
    if (c.expectAny) {
      EXPECT_GE(found, 4u);  // three outgrown blocks and the last
    } else {
      EXPECT_EQ(found, 0u);
    }
  }
}

TEST(Stream, FileStreamReadsWritesAndKnowsItsSize) {
  q7test::TempDir dir;
  std::wstring path = (dir / "f.bin").wstring();
  {
    CFileStream f;
    EXPECT_FALSE(f.Open(path, kGenericRead, kOpenExisting));
    ASSERT_TRUE(f.Open(path, kGenericRead | kGenericWrite, kOpenAlways));
    const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(f.Write(data, 6), 6u);
    EXPECT_EQ(f.GetPosition(), 6u);
    f.Seek(2, true);
    std::uint8_t buf[8];
    EXPECT_EQ(f.Read(buf, 8), 4u);  // a file read gives what is there
    EXPECT_TRUE(f.Flush());
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.GetPosition(), 0u);
  }
  CFileStream f;
  ASSERT_TRUE(f.Open(path, kGenericRead, kOpenExisting));
  EXPECT_EQ(f.GetRemaining(), 6u);  // the whole-stream extent has the file's size
  EXPECT_FALSE(CFileStream().Open(dir.path().wstring(), kGenericRead, kOpenExisting));
  EXPECT_FALSE(CFileStream().Open(path, kGenericRead, kCreateNew));
}

TEST(Stream, MappingOfAnEmptyOrMissingFileFails) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "empty", "");
  CMemoryMapStream m;
  EXPECT_FALSE(m.Open((dir / "empty").wstring()));
  EXPECT_FALSE(m.Open((dir / "none").wstring()));
  std::uint8_t b;
  EXPECT_EQ(m.Read(&b, 1), 0u);
}

TEST(Stream, MappingReaderSurvivesAnotherProcessTruncatingTheFile) {
  q7test::TempDir dir;
  std::string path = (dir / "img").string();
  q7test::WriteFile(path, std::string(256 * 1024, 'z'));
  CMemoryMapStream m;
  ASSERT_TRUE(m.Open((dir / "img").wstring()));
  std::uint8_t buf[64];
  m.Seek(100000, true);
  ASSERT_EQ(m.Peek(buf, sizeof buf), sizeof buf);

  ASSERT_EQ(q7test::InChild([&] { return ::truncate(path.c_str(), 10) == 0 ? 0 : 1; }), 0);

  EXPECT_EQ(m.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(m.GetPosition(), 100000u);
  m.Seek(0, true);
  EXPECT_EQ(m.Read(buf, 10), 10u);  // the part still in the file reads
  EXPECT_EQ(buf[0], 'z');
}

TEST(Stream, ReferenceCountDestroysAtZero) {
  auto* m = new CMemoryStream();
  EXPECT_EQ(m->AddRef(), 2);
  EXPECT_EQ(m->Release(), 1);
  EXPECT_EQ(m->Release(), 0);  // deleted; a leak checker would see otherwise
}

TEST(Stream, ItemEndPastAMemoryBufferDoesNotGrowIt) {
  // A top-level container claiming 64 MiB whose child claims all of it: closing either
  // extent stops at the buffer's end instead of appending zeros up to the claim.
  Bytes bytes = Header(0x01000009, 0x04000000);
  Bytes child = Header(0x00010007, 0x04000000);
  bytes.insert(bytes.end(), child.begin(), child.end());
  bytes.push_back(0xAB);
  CMemoryStream m(bytes);
  CItemHeader outer, inner;
  ASSERT_TRUE(m.ReadItemHeader(outer) && m.ReadItemHeader(inner));
  EXPECT_EQ(m.GetAvailable(), 1u);
  m.EndItem(inner);
  EXPECT_EQ(m.GetPosition(), bytes.size());
  m.EndItem(outer);
  EXPECT_EQ(m.GetPosition(), bytes.size());
  EXPECT_EQ(m.GetSize(), bytes.size());
  EXPECT_EQ(Bytes(m.GetData(), m.GetData() + m.GetSize()), bytes);
}

TEST(Stream, SetBufferBoundsReadsByTheNewBuffer) {
  CMemoryStream m(Bytes(4, 0));
  Bytes item = Header(0x00010000, 3);
  item.insert(item.end(), {'a', 'b', 'c'});
  m.SetBuffer(item);
  CItemHeader h;
  ASSERT_TRUE(m.ReadItemHeader(h));
  EXPECT_EQ(m.GetRemaining(), 3u);
  EXPECT_EQ(m.GetAvailable(), 3u);  // not bounded by the earlier, smaller buffer
}

TEST(Stream, PatchLengthRefusesALengthBeyondThirtyTwoBits) {
  q7test::TempDir dir;
  CFileStream f;
  ASSERT_TRUE(f.Open((dir / "big").wstring(), kGenericRead | kGenericWrite, kCreateAlways));
  ASSERT_EQ(f.WriteItemHeader(CItemHeader()), 12u);
  const std::uint64_t end = 12 + 0x100000000ull + 4;  // a sparse file: nothing is really written
  f.Seek(end - 1, true);
  const std::uint8_t b = 1;
  ASSERT_EQ(f.Write(&b, 1), 1u);
  EXPECT_FALSE(f.PatchLength(12));
  EXPECT_EQ(f.GetPosition(), end);
  std::uint8_t field[4] = {9, 9, 9, 9};
  f.Seek(8, true);
  ASSERT_EQ(f.Read(field, 4), 4u);
  EXPECT_EQ(Bytes(field, field + 4), Bytes(4, 0));  // not a cut-off value
}
