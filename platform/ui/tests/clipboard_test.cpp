/*
 * Checks movable and fixed memory blocks, and a clipboard that takes ownership of the blocks it is
 * given. The helpers copy strings into blocks and back out, so the tests compare plain strings. A
 * block belongs to the test until SetClipboardData accepts it; from then on the clipboard frees it
 * on replacement or emptying. GlobalLiveCount ties the two halves together: a count taken
 * beforehand must be reached again at the end, conversions between the text formats included.
 */
#include "platform/ui/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/base/last_error.h"

namespace {

// The handle of a moveable block is not its address, so the copy goes through GlobalLock. The
// caller owns the result until the clipboard accepts it.
HGLOBAL Block(const void* data, std::size_t size, UINT flags = GMEM_MOVEABLE) {
  HGLOBAL h = GlobalAlloc(flags, size);
  std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  return h;
}

// The extra byte takes the terminating NUL: "abc" makes a block of 4 bytes.
HGLOBAL Text(const std::string& s) { return Block(s.c_str(), s.size() + 1); }
HGLOBAL Wide(const std::wstring& s) { return Block(s.c_str(), (s.size() + 1) * sizeof(wchar_t)); }

// The search for the NUL is bounded by the block's size, so a block without one is read to its end
// and not beyond.
std::string ReadText(HGLOBAL h) {
  const char* p = static_cast<const char*>(GlobalLock(h));
  std::string out(p, strnlen(p, GlobalSize(h)));
  GlobalUnlock(h);
  return out;
}

std::wstring ReadWide(HGLOBAL h) {
  const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h));
  // GlobalSize counts bytes and wcsnlen counts characters, hence the division.
  std::wstring out(p, wcsnlen(p, GlobalSize(h) / sizeof(wchar_t)));
  GlobalUnlock(h);
  return out;
}

TEST(GlobalMemory, FixedAndMoveableBlocks) {
  const std::size_t before = plat::ui::GlobalLiveCount();
  struct Case {
    UINT flags;
    bool handleIsAddress;
  };
  for (const Case c : {Case{GMEM_FIXED, true}, Case{GPTR, true}, Case{GMEM_MOVEABLE, false}, Case{GHND, false}}) {
    SCOPED_TRACE(c.flags);
    HGLOBAL h = GlobalAlloc(c.flags, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p == h, c.handleIsAddress);
    EXPECT_EQ(GlobalHandle(p), h);
    // GPTR and GHND both contain GMEM_ZEROINIT. The zeros must be checked before the fill below
    // overwrites them.
    if (c.flags & GMEM_ZEROINIT) {
      for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    std::memset(p, 0xAB, 100);
    if (c.flags & GMEM_MOVEABLE) {
      // Two locks: the first unlock leaves it locked.
      EXPECT_EQ(GlobalLock(h), p);
      EXPECT_TRUE(GlobalUnlock(h));
    }
    // A stale error is planted first, so ERROR_SUCCESS proves that the unlock set it. FALSE with
    // that code means the lock count reached zero, not that the call failed.
    SetLastError(ERROR_INVALID_DATA);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
  }
  // What is no block is refused, never freed.
  int local = 0;
  // GlobalFree reports failure by handing back its argument, and success by null.
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);
  // A block of no bytes still has a handle and an address to lock, and it counts as live until
  // freed.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_NE(GlobalLock(empty), nullptr);
  GlobalUnlock(empty);
  GlobalFree(empty);
  EXPECT_EQ(plat::ui::GlobalLiveCount(), before);
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    // Counted after the emptying, so blocks left on the clipboard earlier do not enter the
    // baseline. A test that keeps a block for itself must free it before TearDown compares.
    blocks_ = plat::ui::GlobalLiveCount();
  }
  void TearDown() override {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(plat::ui::GlobalLiveCount(), blocks_) << "the clipboard frees every block it took";
  }
  std::size_t blocks_ = 0;
};

TEST_F(ClipboardTest, NothingWithoutOpening) {
  HGLOBAL h = Text("abc");
  SetLastError(0);
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(ReadText(h), "abc");  // still the caller's
  GlobalFree(h);

  // Open, it takes the block; closed, it keeps it and answers what it has.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Neither a null handle nor an address that is no block is stored, even while the clipboard is
  // open.
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
  int local = 0;
  EXPECT_EQ(SetClipboardData(CF_TEXT, &local), nullptr);
  HGLOBAL t = Text("kept");
  EXPECT_EQ(SetClipboardData(CF_TEXT, t), t);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  // Just CF_TEXT was set. The wide format counts as available because it can be converted from it.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_TEXT), t);
  EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
  CloseClipboard();
}

TEST_F(ClipboardTest, TextFormatsStandInForEachOther) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, Wide(L"caf\u00e9 \u20ac \u4e2d"));
  HGLOBAL ansi = GetClipboardData(CF_TEXT);
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(ReadText(ansi), "caf\xe9 \x80 ?");  // the euro sign is 0x80 in 1252; no CJK there
  EXPECT_EQ(GetClipboardData(CF_TEXT), ansi);    // made once, kept

  // Setting the wide text again drops the old conversion.
  SetClipboardData(CF_UNICODETEXT, Wide(L"\u00e9"));
  EXPECT_EQ(ReadText(GetClipboardData(CF_TEXT)), "\xe9");

  EmptyClipboard();
  SetClipboardData(CF_TEXT, Text("na\xefve"));
  EXPECT_EQ(ReadWide(GetClipboardData(CF_UNICODETEXT)), L"na\u00efve");
  // A block without a NUL ends at its end.
  SetClipboardData(CF_TEXT, Block("abcd", 4));
  // The new narrow text must also drop the wide conversion made two steps earlier, or this would
  // still read the old word.
  EXPECT_EQ(ReadWide(GetClipboardData(CF_UNICODETEXT)), L"abcd");
  CloseClipboard();
}

TEST_F(ClipboardTest, OneThreadAtATimeAndEmptyingFrees) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::size_t before = plat::ui::GlobalLiveCount();
  SetClipboardData(CF_TEXT, Text("one"));
  SetClipboardData(CF_TEXT, Text("two"));  // replaces and frees "one"
  EXPECT_EQ(plat::ui::GlobalLiveCount(), before + 1);
  // Asking for the other text format allocates a converted block, which the clipboard owns beside
  // the original: one block becomes two.
  GetClipboardData(CF_UNICODETEXT);
  EXPECT_EQ(plat::ui::GlobalLiveCount(), before + 2);
  // Both start TRUE, so the FALSE expected below must come from the calls. The join makes the
  // results safe to read here.
  BOOL otherOpened = TRUE, otherClosed = TRUE;
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr);
    otherClosed = CloseClipboard();
  }).join();
  EXPECT_FALSE(otherOpened);
  EXPECT_FALSE(otherClosed);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(plat::ui::GlobalLiveCount(), before);
  EXPECT_TRUE(CloseClipboard());
  // The closing on this thread lets the other one in. It must close again itself, since TearDown
  // opens the clipboard from the main thread.
  std::thread([&] {
    otherOpened = OpenClipboard(nullptr);
    otherClosed = CloseClipboard();
  }).join();
  EXPECT_TRUE(otherOpened);
  EXPECT_TRUE(otherClosed);
}

}  // namespace
