/*
 * Checks small text, number and process-wide helpers: clamping, ASCII lower-casing, trimming,
 * replacing, unpadded Base64, a fixed "C" locale and random draws. Most run through tables or
 * short literals, and the text helpers change their argument in place.
 */
#include <cstdio>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "common/app/helpers.h"

// The order matters when the bounds are crossed: with lower 10 and upper 0, -5 is raised to 10 and
// then lowered to 0, so the upper bound wins.
TEST(Helpers, ClampRaisesThenLowers) {
  struct {
    std::int32_t value, lower, upper, expected;
  } cases[] = {{5, 10, 20, 10}, {25, 10, 20, 20}, {15, 10, 20, 15}, {-5, 10, 0, 0}, {50, 10, 0, 0}};
  for (auto& c : cases) {
    std::int32_t v = c.value;
    Clamp(&v, c.lower, c.upper);
    EXPECT_EQ(v, c.expected) << c.value;
  }
}

TEST(Helpers, LowerAndTrim) {
  // Only A to Z change; Ä and Ö stay as they are.
  std::wstring text = L"ABC xyz ÄÖ Z";
  ToLowerAscii(text);
  EXPECT_EQ(text, L"abc xyz ÄÖ z");

  std::wstring lines = L"\n\na\nb\n";
  TrimChar(lines, L'\n');
  EXPECT_EQ(lines, L"a\nb");
  std::wstring only = L"\n\n\n";
  TrimChar(only, L'\n');
  EXPECT_EQ(only, L"");
  std::wstring left = L"xxaxx", right = L"xxaxx";
  TrimLeftChar(left, L'x');
  TrimRightChar(right, L'x');
  EXPECT_EQ(left, L"axx");
  EXPECT_EQ(right, L"xxa");
}

// Replaced text is not searched again: "aaaa" with "aa" to "a" gives "aa", not "a". An empty
// search text changes nothing.
TEST(Helpers, ReplaceAllGoesOnAfterEachInsertedText) {
  struct {
    const wchar_t *text, *from, *to, *expected;
  } cases[] = {
      {L"it's 'x'", L"'", L"''", L"it''s ''x''"},  // to holds from: each quote doubled once
      {L"aaa", L"a", L"b", L"bbb"},
      {L"aaaa", L"aa", L"a", L"aa"},
      {L"abc", L"", L"x", L"abc"},
      {L"abc", L"b", L"", L"ac"},
      {L"", L"a", L"b", L""},
  };
  for (auto& c : cases) {
    std::wstring text = c.text;
    ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// One byte left over gives two characters and two give three, with no "=" added.
TEST(Helpers, Base64WithoutPadding) {
  struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
  } cases[] = {{{}, ""},
               {{'f'}, "Zg"},
               {{'f', 'o'}, "Zm8"},
               {{'f', 'o', 'o'}, "Zm9v"},
               {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
               {{0xFB, 0xFF}, "+/8"}};
  for (auto& c : cases) {
    std::string out = "stale";
    EXPECT_TRUE(Base64EncodeBytes(c.bytes, out));
    EXPECT_EQ(out, c.text);
  }
}

TEST(Helpers, ProcessObjects) {
  EXPECT_STREQ(TempFilePrefix(), L"VRN");
  EXPECT_STREQ(CLocaleName(), "C");
  ASSERT_NE(CLocale(), locale_t(0));
  // Numbers use "." whatever the thread's locale is.
  char buf[32];
  // uselocale changes this thread's locale and returns the previous one, which is put back so
  // later tests are unaffected.
  locale_t old = uselocale(CLocale());
  std::snprintf(buf, sizeof buf, "%.1f", 2.5);
  uselocale(old);
  EXPECT_STREQ(buf, "2.5");
  EXPECT_EQ(strtod_l("1.25", nullptr, CLocale()), 1.25);
  std::uint32_t a = DrawProcessRandom(), b = DrawProcessRandom(), c = DrawProcessRandom();
  // Two draws may match by chance, so the test fails only when all three agree.
  EXPECT_FALSE(a == b && b == c);
}
