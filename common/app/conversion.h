// Conversions between the program's wide text and UTF-8 or the "ANSI" code
// page, through per-thread scratch buffers so a call only allocates its result.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Core conversions; a null text or a length of 0 or less gives an empty string.
std::string ConvertToNarrow(const wchar_t* text, long long length, unsigned codePage);
std::wstring ConvertToWide(const char* text, long long length, unsigned codePage);

std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const std::u16string& text);
std::string WideToAnsi(const wchar_t* text);
std::string WideToAnsi(const std::wstring& text);
std::string WideToAnsi(const std::u16string& text);
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);
std::wstring AnsiToWide(const char* text);
std::wstring AnsiToWide(const std::string& text);

const wchar_t* AssignUtf8ToWide(std::wstring& target, const char* text);
const wchar_t* AssignUtf8ToWide(std::wstring& target, const std::string& text);
const wchar_t* AssignAnsiToWide(std::wstring& target, const char* text);
const wchar_t* AssignAnsiToWide(std::wstring& target, const std::string& text);

// Cuts text at every separator; see the count rules in the implementation.
std::size_t SplitText(const std::string& text, const std::string& separator, std::vector<std::string>& out);
std::size_t SplitText(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out);

namespace vrn::conversion_detail {
// Capacity of the calling thread's scratch buffers (0 before the first use); for tests.
std::size_t NarrowScratchCapacity();
std::size_t WideScratchCapacity();
}  // namespace vrn::conversion_detail
