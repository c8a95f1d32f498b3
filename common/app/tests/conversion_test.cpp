/*
 * Checks the conversions between wide text and UTF-8 or ANSI bytes, the growth of the scratch
 * buffers behind them, and the splitting of text at a separator. Null and empty input must give
 * empty text, and lengths are carried explicitly, so an embedded NUL survives a round trip.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/app/conversion.h"

TEST(Conversion, EmptyAndNullInputs) {
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(WideToUtf8(std::wstring()), "");
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
  // A length of -1 gives empty text; it does not ask for measuring up to the terminator as in the
  // Win32 calls.
  EXPECT_EQ(ConvertToNarrow(L"abc", -1, 65001), "");
  EXPECT_EQ(ConvertToWide("abc", 0, 65001), L"");
}

TEST(Conversion, AnsiAndUtf8) {
  EXPECT_EQ(WideToAnsi(L"\u00e9\u20ac"), "\xe9\x80");
  EXPECT_EQ(AnsiToWide("\xe9\x80"), L"\u00e9\u20ac");
  // A lone surrogate has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xDC00))), "\xef\xbf\xbd");
  std::wstring withNul(L"a\0b", 3);
  std::string narrow = WideToUtf8(withNul);
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(narrow[1], '\0');
  EXPECT_EQ(Utf8ToWide(narrow), withNul);
  std::wstring target = L"old";
  const wchar_t* p = AssignUtf8ToWide(target, "n\xc3\xa9w");
  EXPECT_EQ(target, L"n\u00e9w");
  EXPECT_EQ(p, target.c_str());
  EXPECT_EQ(WideToUtf8(std::u16string(u"x\u00e9")), "x\xc3\xa9");
}

TEST(Conversion, ScratchBufferGrowsInKibSteps) {
  // A new thread starts with capacity 0, whatever earlier tests converted on the main thread.
  std::thread([] {
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 0u);
    WideToUtf8(std::wstring(1, L'a'));
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 1024u);
    WideToUtf8(std::wstring(1023, L'a'));
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 1024u);
    WideToUtf8(std::wstring(1024, L'a'));
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 1024u);
    WideToUtf8(std::wstring(1025, L'a'));
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 2048u);
    WideToUtf8(std::wstring(10, L'a'));  // never shrinks
    EXPECT_EQ(vrn::conversion_detail::NarrowScratchCapacity(), 2048u);
    Utf8ToWide(std::string(1024, 'a'));  // a first buffer for 1024 units holds 2048
    EXPECT_EQ(vrn::conversion_detail::WideScratchCapacity(), 2048u);
  }).join();
}

// A separator closes a piece, and an empty rest after the last one is no piece: "a;" gives one,
// ";" gives one empty piece, but "a;;b" keeps its empty middle.
TEST(Conversion, SplitText) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a;;b", {"a", "", "b"}},
      {";a", {"", "a"}},
      {"a;", {"a"}},
      {";", {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out{"stale"};
    EXPECT_EQ(SplitText(c.text, std::string(";"), out), c.pieces.size()) << c.text;
    EXPECT_EQ(out, c.pieces) << c.text;
  }
  std::vector<std::wstring> wout;
  EXPECT_EQ(SplitText(std::wstring(L"x::y"), std::wstring(L"::"), wout), 2u);
  EXPECT_EQ(wout[1], L"y");
}
