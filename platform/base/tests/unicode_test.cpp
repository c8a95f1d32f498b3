#include <gtest/gtest.h>

#include "platform/base/unicode.h"

using namespace plat;

TEST(Unicode, Utf8RoundTripAndReplacement) {
  EXPECT_EQ(WideToUtf8String(L"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(Utf8ToWideString("\xc3\xa9\xe2\x82\xac"), L"\u00e9\u20ac");
  EXPECT_EQ(WideToUtf8String(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");  // lone surrogate
  EXPECT_EQ(WideToUtf8String(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
  // A surrogate pair split over two wchar_t joins into one character.
  EXPECT_EQ(WideToUtf8String(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "\xf0\x9f\x98\x80");
}

TEST(Unicode, InvalidUtf8BecomesReplacement) {
  struct Case {
    const char* in;
    std::wstring out;
  } cases[] = {
      {"\xff", L"\uFFFD"},
      {"a\xc3", L"a\uFFFD"},                 // truncated sequence
      {"\xc0\xaf", L"\uFFFD\uFFFD"},         // overlong
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xe2\x82x", L"\uFFFDx"},             // broken in the middle
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWideString(c.in), c.out) << c.in;
}

TEST(Unicode, NativePathsConvertReversibly) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"plain/caf\xc3\xa9", L"plain/caf\u00e9"},
      {"\xff", std::wstring{wchar_t(0xDCFF)}},
      {"a\xc3", std::wstring{L'a', wchar_t(0xDCC3)}},                      // truncated sequence
      {"\xc0\xaf", std::wstring{wchar_t(0xDCC0), wchar_t(0xDCAF)}},        // overlong
      {"\xed\xa0\x80", std::wstring{wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},  // encoded surrogate
      {"\xe2\x82x", std::wstring{wchar_t(0xDCE2), wchar_t(0xDC82), L'x'}},  // broken in the middle
      {"\xef\xbf\xbd", L"\uFFFD"},                                          // the replacement character itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativePathToWide(c.bytes), c.wide) << c.bytes;
    EXPECT_EQ(WideToNativePath(c.wide), c.bytes) << c.bytes;
  }
  // Every byte string comes back as it was: all pairs of bytes, and every byte after a lead byte.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string s{char(a), char(b), '\xa9', 'z'};
      ASSERT_EQ(WideToNativePath(NativePathToWide(s)), s) << a << " " << b;
    }
  }
  // Text conversion is unchanged: invalid bytes still read as U+FFFD there.
  EXPECT_EQ(Utf8ToWideString("\xff"), L"\uFFFD");
  // A lone surrogate outside the escape range stays unencodable.
  EXPECT_EQ(WideToNativePath(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Unicode, Utf16LeBytes) {
  EXPECT_EQ(WideToUtf16Le(L"ab"), std::string("a\0b\0", 4));
  std::string emoji = WideToUtf16Le(L"\U0001F600");
  EXPECT_EQ(emoji, std::string("\x3d\xd8\x00\xde", 4));
  EXPECT_EQ(Utf16LeToWide(emoji.data(), emoji.size()), L"\U0001F600");
  EXPECT_EQ(Utf16Length(L"a\U0001F600"), 3u);
}

TEST(Unicode, SingleByteCodePages) {
  std::string out;
  AppendWideAsCodePage(L"\u00e9\u20ac\u4e00", 3, CP_ACP, out);
  EXPECT_EQ(out, "\xe9\x80?");
  std::wstring back;
  AppendCodePageAsWide("\x80\x9f", 2, CP_1252, back);
  EXPECT_EQ(back, L"\u20ac\u0178");
  EXPECT_EQ(CodePageByteToChar(0xB0, CP_437), U'\u2591');
  EXPECT_EQ(CodePageByteToChar(0xE1, CP_437), U'\u00DF');
  EXPECT_EQ(CharToCodePageByte(U'\u00A0', CP_437), 0xFF);
}

// The tables agree with Python's codecs for every byte.
TEST(Unicode, TablesMatchPython) {
  for (auto [cp, name] : {std::pair{CP_1252, "cp1252"}, std::pair{CP_437, "cp437"}}) {
    std::string cmd = std::string("python3 -c \"import sys\nfor b in range(128,256):\n try: print(ord(bytes([b]).decode('") +
                      name + "')))\n except Exception: print(b)\"";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) GTEST_SKIP() << "python3 not available";
    for (int b = 128; b < 256; ++b) {
      unsigned v = 0;
      ASSERT_EQ(fscanf(p, "%u", &v), 1);
      EXPECT_EQ(static_cast<unsigned>(CodePageByteToChar(std::uint8_t(b), cp)), v) << name << " byte " << b;
    }
    pclose(p);
  }
}
