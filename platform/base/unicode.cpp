/*
 * Converts text between wide strings, UTF-8, UTF-16 and single-byte code pages. Most conversions
 * are a loop around one of two readers, NextWide and NextUtf8, which take one code point, advance
 * the caller's index and give U+FFFD for malformed input; the loop then writes the code point in
 * the target form. The path functions differ: they keep undecodable bytes as escape code points,
 * so that a file name survives the trip to wide text and back. Nothing here keeps state between
 * calls.
 */
#include "platform/base/unicode.h"

#include <algorithm>
#include <array>

#include "platform/base/codepage_tables.h"

namespace plat {

namespace {

bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Reads one code point from wide text, joining a UTF-16 surrogate pair that
// arrived split over two wchar_t and replacing lone surrogates.
char32_t NextWide(const wchar_t* text, std::size_t len, std::size_t& i) {
  // The index moves on by at least one element per call, which is what ends the callers' loops,
  // since they have no increment of their own. The caller must make sure that i < len.
  std::uint32_t c = static_cast<std::uint32_t>(text[i++]);
  if (IsHighSurrogate(c)) {
    // The second half is consumed only when it completes a pair. Anything else stays for the next
    // call, so a character after a lone high surrogate is not lost.
    if (i < len && IsLowSurrogate(static_cast<std::uint32_t>(text[i]))) {
      std::uint32_t lo = static_cast<std::uint32_t>(text[i++]);
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kReplacementChar;
  }
  // A negative wchar_t became a very large number in the unsigned cast, so the upper limit catches
  // it as well.
  if (IsLowSurrogate(c) || c > 0x10FFFF) return kReplacementChar;
  return c;
}

// Does not check its argument: it relies on NextWide having replaced surrogates and values above
// 0x10FFFF. The range picks the length, and each trailing byte carries six bits: U+20AC becomes E2
// 82 AC.
void PutUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence; a malformed one yields U+FFFD and consumes the
// longest valid prefix (at least one byte), as the system decoder does.
char32_t NextUtf8(const unsigned char* s, std::size_t len, std::size_t& i) {
  unsigned char b0 = s[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so none of
  // them is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacementChar;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    // The offending byte is not consumed, as it may start a valid character: E2 82 41 gives one
    // U+FFFD and then the letter A.
    if (j >= len || (s[j] & 0xC0) != 0x80) {
      i = j;
      return kReplacementChar;
    }
    c = (c << 6) | (s[j] & 0x3F);
    // Reject overlong forms and surrogates as early as the second byte allows.
    if (k == 0) {
      // Here j is still the second byte, so only the lead byte is consumed and the rest is decoded
      // afresh. The encoded surrogate ED A0 80 therefore gives three U+FFFD, one per byte.
      if ((b0 == 0xE0 && s[j] < 0xA0) || (b0 == 0xED && s[j] > 0x9F) || (b0 == 0xF0 && s[j] < 0x90) ||
          (b0 == 0xF4 && s[j] > 0x8F)) {
        i = j;
        return kReplacementChar;
      }
    }
  }
  i = j;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacementChar;
  return c;
}

// The 128 entries stand for bytes 0x80 to 0xFF. Every number other than the two OEM ones falls
// back to Windows-1252, CP_UTF8 included, so callers must deal with UTF-8 before they get here.
const char16_t* HighTable(std::uint32_t cp) {
  switch (cp) {
    case CP_OEMCP:
    case CP_437: return detail::kCp437High;
    default: return detail::kCp1252High;
  }
}

}  // namespace

void AppendWideAsUtf8(const wchar_t* text, std::size_t len, std::string& out) {
  if (!text) return;
  out.reserve(out.size() + len);
  for (std::size_t i = 0; i < len;) PutUtf8(NextWide(text, len, i), out);
}

void AppendUtf8AsWide(const char* text, std::size_t len, std::wstring& out) {
  if (!text) return;
  out.reserve(out.size() + len);
  auto s = reinterpret_cast<const unsigned char*>(text);
  // Stores one code point per element, which needs a wchar_t wide enough for values above 0xFFFF.
  for (std::size_t i = 0; i < len;) out.push_back(static_cast<wchar_t>(NextUtf8(s, len, i)));
}

char32_t CodePageByteToChar(std::uint8_t byte, std::uint32_t cp) {
  if (byte < 0x80) return byte;
  return HighTable(cp)[byte - 0x80];
}

int CharToCodePageByte(char32_t ch, std::uint32_t cp) {
  if (ch < 0x80) return static_cast<int>(ch);
  const char16_t* table = HighTable(cp);
  // Searches the table from the start, so the lowest byte wins if a character occurs twice. Table
  // entries are 16-bit, so a character above U+FFFF never matches.
  for (int b = 0; b < 128; ++b)
    if (table[b] == ch) return 0x80 + b;
  return -1;
}

void AppendWideAsCodePage(const wchar_t* text, std::size_t len, std::uint32_t cp, std::string& out) {
  if (!text) return;
  if (cp == CP_UTF8) return AppendWideAsUtf8(text, len, out);
  out.reserve(out.size() + len);
  for (std::size_t i = 0; i < len;) {
    // A surrogate pair is joined before the lookup, so it becomes a single '?' rather than two.
    int b = CharToCodePageByte(NextWide(text, len, i), cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
}

void AppendCodePageAsWide(const char* text, std::size_t len, std::uint32_t cp, std::wstring& out) {
  if (!text) return;
  if (cp == CP_UTF8) return AppendUtf8AsWide(text, len, out);
  out.reserve(out.size() + len);
  for (std::size_t i = 0; i < len; ++i)
    out.push_back(static_cast<wchar_t>(CodePageByteToChar(static_cast<std::uint8_t>(text[i]), cp)));
}

std::string WideToUtf8String(std::wstring_view text) {
  std::string out;
  AppendWideAsUtf8(text.data(), text.size(), out);
  return out;
}

std::wstring Utf8ToWideString(std::string_view text) {
  std::wstring out;
  AppendUtf8AsWide(text.data(), text.size(), out);
  return out;
}

namespace {
constexpr std::uint32_t kEscapeBase = 0xDC00;  // + the byte, for bytes 0x80..0xFF
}  // namespace

std::wstring NativePathToWide(std::string_view path) {
  std::wstring out;
  out.reserve(path.size());
  auto s = reinterpret_cast<const unsigned char*>(path.data());
  for (std::size_t i = 0; i < path.size();) {
    std::size_t start = i;
    char32_t c = NextUtf8(s, path.size(), i);
    // U+FFFD may mean a decoding failure or a correctly encoded U+FFFD in the name, and only the
    // source bytes tell them apart. The length is tested first, which keeps the reads of the next
    // two bytes inside the path.
    if (c == kReplacementChar && !(i - start == 3 && s[start] == 0xEF && s[start + 1] == 0xBF && s[start + 2] == 0xBD)) {
      // Not the encoded U+FFFD itself: the first byte stands for itself, and decoding resumes after it.
      out.push_back(static_cast<wchar_t>(kEscapeBase + s[start]));
      // NextUtf8 may have skipped several bytes, but each must get its own escape to be restored
      // later. E2 82 41 becomes U+DCE2, U+DC82 and the letter A.
      i = start + 1;
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::wstring PathForDisplay(std::wstring_view path) {
  std::wstring out(path);
  for (wchar_t& c : out)
    if (c >= 0xDC80 && c <= 0xDCFF) c = static_cast<wchar_t>(kReplacementChar);
  return out;
}

std::string WideToNativePath(std::wstring_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<std::uint32_t>(path[i]);
    // Escapes must be tested before NextWide, which would see a lone low surrogate and replace it
    // with U+FFFD, losing the byte. Lone surrogates outside the escape range do become U+FFFD.
    if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(c - kEscapeBase));
      ++i;
    } else {
      PutUtf8(NextWide(path.data(), path.size(), i), out);
    }
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = NextWide(text.data(), text.size(), i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // The bound check covers a high surrogate in the last position, which has no partner and is
    // replaced below.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out.push_back(static_cast<wchar_t>(kReplacementChar));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::string WideToUtf16Le(std::wstring_view text) {
  std::u16string units = WideToUtf16(text);
  std::string out;
  out.resize(units.size() * 2);
  // Each unit is split by hand, so the result is little-endian whatever the machine's byte order.
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return out;
}

std::wstring Utf16LeToWide(const void* bytes, std::size_t byteCount) {
  auto b = static_cast<const unsigned char*>(bytes);
  std::u16string units;
  // The source is read byte by byte, so it needs no particular alignment, and with a count below 2
  // it is not read.
  units.resize(byteCount / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return Utf16ToWide(units);
}

std::size_t Utf16Length(std::wstring_view text) {
  std::size_t n = 0;
  // Uses the same reader as WideToUtf16, so the result equals the size of that function's output,
  // with a lone surrogate counting as one unit.
  for (std::size_t i = 0; i < text.size();) n += NextWide(text.data(), text.size(), i) >= 0x10000 ? 2 : 1;
  return n;
}

namespace {

// The UTF-16 units of a character as one comparable number: the high unit above the low one.
std::uint32_t Utf16Key(wchar_t c) {
  std::uint32_t u = static_cast<std::uint32_t>(c);
  if (u < 0x10000) return u << 16;
  u -= 0x10000;
  // U+1F600 gives 0xD83DDE00, below the 0xE0000000 of U+E000, although its code point is larger.
  return ((0xD800u + (u >> 10)) << 16) | (0xDC00u + (u & 0x3FF));
}

}  // namespace

bool Utf16Less::operator()(std::wstring_view a, std::wstring_view b) const {
  // A string that is a prefix of another sorts before it, and equal strings are not less either
  // way, as ordered containers require.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) { return Utf16Key(x) < Utf16Key(y); });
}

}  // namespace plat
