// Small helpers and process-wide objects many parts share.
#pragma once

#include <cstdint>
#include <locale.h>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// The prefix of temporary file names ("VRN").
const wchar_t* TempFilePrefix();

// The "C" locale for every category, for reading and writing numbers in files
// whatever the user's regional settings (use with the *_l functions or
// uselocale). Made on first use, freed at exit.
locale_t CLocale();
// Its name, "C".
const char* CLocaleName();

// The process's MT19937, seeded once with the low 32 bits of the seconds since
// 1970. Every draw must hold ProcessRandomMutex(); DrawProcessRandom does.
std::mt19937& ProcessRandomEngine();
std::mutex& ProcessRandomMutex();
std::uint32_t DrawProcessRandom();

// Assigns the text (null gives an empty path), then CanonicalizePath.
std::wstring& AssignPath(std::wstring& path, const wchar_t* text);

// Raises the value to lower when below it, then lowers it to upper when above it.
void Clamp(std::int32_t* value, std::int32_t lower, std::int32_t upper);

// Lower-cases A-Z; every other character stays.
void ToLowerAscii(std::wstring& text);

// Remove the run of ch at the start, at the end, or at both ends.
void TrimLeftChar(std::wstring& text, wchar_t ch);
void TrimRightChar(std::wstring& text, wchar_t ch);
void TrimChar(std::wstring& text, wchar_t ch);

// Replaces every occurrence of from, left to right; the search goes on after each inserted text, so to
// may hold from ("'" to "''" doubles each quote once). An empty from changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);

// Largest input Base64EncodeBytes takes.
inline constexpr std::size_t kMaxBase64Input = 536870911;
// Standard-alphabet Base64 (RFC 4648) without "=" padding or line breaks:
// ceil(4n/3) characters. Empty input gives "" and true; input above
// kMaxBase64Input gives false and an empty text.
bool Base64EncodeBytes(const std::vector<std::uint8_t>& bytes, std::string& out);
