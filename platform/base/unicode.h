// Text codecs: UTF-8, UTF-16LE and the single-byte code pages, on the
// program's wide text (wchar_t holds one code point on Linux). Conversions
// never fail: invalid sequences and lone surrogates become U+FFFD, and a
// character missing from a single-byte code page becomes '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Code page numbers as Windows gives them.
inline constexpr std::uint32_t CP_ACP = 0;       // "ANSI": Windows-1252 here
inline constexpr std::uint32_t CP_OEMCP = 1;     // OEM: code page 437 here
inline constexpr std::uint32_t CP_437 = 437;
inline constexpr std::uint32_t CP_1252 = 1252;
inline constexpr std::uint32_t CP_UTF8 = 65001;

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the conversion of [text, text+len) to out.
void AppendWideAsUtf8(const wchar_t* text, std::size_t len, std::string& out);
void AppendUtf8AsWide(const char* text, std::size_t len, std::wstring& out);

// Encodes into a single-byte code page or UTF-8 (cp as above).
void AppendWideAsCodePage(const wchar_t* text, std::size_t len, std::uint32_t cp, std::string& out);
void AppendCodePageAsWide(const char* text, std::size_t len, std::uint32_t cp, std::wstring& out);

std::string WideToUtf8String(std::wstring_view text);
std::wstring Utf8ToWideString(std::string_view text);

// File names are bytes, and not every name on disk is UTF-8. Paths convert
// reversibly: UTF-8 decodes as usual and each byte of an invalid sequence
// becomes its own code point U+DC80..U+DCFF, which converts back to that byte,
// so every name a listing gives can be opened, renamed or deleted.
std::wstring NativePathToWide(std::string_view path);
std::string WideToNativePath(std::wstring_view path);
// Such a path as a person reads it: each byte that is no UTF-8 shows as U+FFFD (it names nothing on disk).
std::wstring PathForDisplay(std::wstring_view path);

// UTF-16 code units (what formats that fix UTF-16 bytes store).
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
// Little-endian bytes; an odd trailing byte is ignored.
std::string WideToUtf16Le(std::wstring_view text);
std::wstring Utf16LeToWide(const void* bytes, std::size_t byteCount);
// Orders wide strings by their UTF-16 code units, as keys stored by UTF-16 programs sort: U+10000 and
// above come after U+D7FF and before U+E000, where their surrogates stand.
struct Utf16Less {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

// Number of UTF-16 code units the text takes (surrogate pairs count two).
std::size_t Utf16Length(std::wstring_view text);

// One byte of a single-byte code page as a code point, and back (-1 when absent).
char32_t CodePageByteToChar(std::uint8_t byte, std::uint32_t cp);
int CharToCodePageByte(char32_t ch, std::uint32_t cp);

}  // namespace plat
