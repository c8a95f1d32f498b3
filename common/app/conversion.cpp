/*
 * Converts between wide text and a narrow code page, and splits text at a separator. The named
 * conversions only supply a length and a code page; ConvertToNarrow and ConvertToWide do the work,
 * filling a scratch buffer and returning a copy. Each thread has its own pair of buffers, so calls
 * need no lock. UTF-16 text is made wide first and then takes the same path.
 */
#include "common/app/conversion.h"

#include <cstring>
#include <cwchar>

#include "platform/base/unicode.h"

namespace {

// Capacity rule of the scratch buffers: the size with its last ten bits
// cleared plus 1024, never below the old capacity; never shrunk.
std::size_t GrownCapacity(std::size_t oldCapacity, std::size_t size) {
  // The result is always above size: 100 gives 1024, while 1024 and 1500 both give 2048.
  std::size_t grown = (size & ~std::size_t(1023)) + 1024;
  return grown > oldCapacity ? grown : oldCapacity;
}

// The converted units land in a per-thread buffer that keeps its storage, so a
// conversion in steady state allocates only its result.
template <class Str>
struct Scratch {
  Str buffer;
  // Kept apart from the buffer's own capacity, which the library may make larger; this is the
  // figure that the ScratchCapacity functions report.
  std::size_t capacity = 0;  // grows by the rule above

  // Runs after the conversion, when the real size is known. A first result of 1500 units reserves
  // 2048, so a later one of 1800 needs no new storage.
  void Fit() {
    if (capacity < buffer.size()) {
      capacity = GrownCapacity(capacity, buffer.size());
      buffer.reserve(capacity);
    }
  }
};

thread_local Scratch<std::string> t_narrow;
thread_local Scratch<std::wstring> t_wide;

}  // namespace

// The length counts wide characters, and no terminator is needed. A length above 0x7FFFFFFF gives
// an empty string, just as a null text does.
std::string ConvertToNarrow(const wchar_t* text, long long length, unsigned codePage) {
  if (!text || length <= 0 || length > 0x7FFFFFFF) return {};
  t_narrow.buffer.clear();
  plat::AppendWideAsCodePage(text, static_cast<std::size_t>(length), codePage, t_narrow.buffer);
  t_narrow.Fit();
  // A copy, not a move: moving would give away the storage that the next conversion on this thread
  // reuses.
  return std::string(t_narrow.buffer);
}

std::wstring ConvertToWide(const char* text, long long length, unsigned codePage) {
  if (!text || length <= 0 || length > 0x7FFFFFFF) return {};
  t_wide.buffer.clear();
  plat::AppendCodePageAsWide(text, static_cast<std::size_t>(length), codePage, t_wide.buffer);
  t_wide.Fit();
  return std::wstring(t_wide.buffer);
}

// The pointer overloads measure up to the first NUL, while the string overloads pass the whole
// size, embedded NULs included.
std::string WideToUtf8(const wchar_t* text) {
  return text ? ConvertToNarrow(text, static_cast<long long>(std::wcslen(text)), plat::CP_UTF8) : std::string();
}
std::string WideToUtf8(const std::wstring& text) {
  return ConvertToNarrow(text.data(), static_cast<long long>(text.size()), plat::CP_UTF8);
}
std::string WideToUtf8(const std::u16string& text) { return WideToUtf8(plat::Utf16ToWide(text)); }
std::string WideToAnsi(const wchar_t* text) {
  return text ? ConvertToNarrow(text, static_cast<long long>(std::wcslen(text)), plat::CP_ACP) : std::string();
}
std::string WideToAnsi(const std::wstring& text) {
  return ConvertToNarrow(text.data(), static_cast<long long>(text.size()), plat::CP_ACP);
}
std::string WideToAnsi(const std::u16string& text) { return WideToAnsi(plat::Utf16ToWide(text)); }
std::wstring Utf8ToWide(const char* text) {
  return text ? ConvertToWide(text, static_cast<long long>(std::strlen(text)), plat::CP_UTF8) : std::wstring();
}
std::wstring Utf8ToWide(const std::string& text) {
  return ConvertToWide(text.data(), static_cast<long long>(text.size()), plat::CP_UTF8);
}
std::wstring AnsiToWide(const char* text) {
  return text ? ConvertToWide(text, static_cast<long long>(std::strlen(text)), plat::CP_ACP) : std::wstring();
}
std::wstring AnsiToWide(const std::string& text) {
  return ConvertToWide(text.data(), static_cast<long long>(text.size()), plat::CP_ACP);
}

// The pointer belongs to target and holds only until target is changed or destroyed.
const wchar_t* AssignUtf8ToWide(std::wstring& target, const char* text) {
  target = Utf8ToWide(text);
  return target.c_str();
}
const wchar_t* AssignUtf8ToWide(std::wstring& target, const std::string& text) {
  target = Utf8ToWide(text);
  return target.c_str();
}
const wchar_t* AssignAnsiToWide(std::wstring& target, const char* text) {
  target = AnsiToWide(text);
  return target.c_str();
}
const wchar_t* AssignAnsiToWide(std::wstring& target, const std::string& text) {
  target = AnsiToWide(text);
  return target.c_str();
}

namespace {
// An empty text gives no piece; "a;;b" gives a, "", b; a leading separator gives
// an empty first piece; a trailing one adds none.
template <class Str>
std::size_t SplitImpl(const Str& text, const Str& sep, std::vector<Str>& out) {
  // The text must not be an element of out, because this would destroy it before it is read.
  out.clear();
  // An empty separator would be found at pos each time without moving it, and the loop below would
  // never end.
  if (sep.empty()) {
    if (!text.empty()) out.push_back(text);
    return out.size();
  }
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(sep, pos);
    if (hit == Str::npos) break;
    out.push_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  // After "a;b;" pos equals the size, so no empty last piece is added; "a;;" still gives a and "",
  // the latter from the loop.
  if (pos < text.size()) out.push_back(text.substr(pos));
  return out.size();
}
}  // namespace

std::size_t SplitText(const std::string& text, const std::string& separator, std::vector<std::string>& out) {
  return SplitImpl(text, separator, out);
}
std::size_t SplitText(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& out) {
  return SplitImpl(text, separator, out);
}

namespace vrn::conversion_detail {
std::size_t NarrowScratchCapacity() { return t_narrow.capacity; }
std::size_t WideScratchCapacity() { return t_wide.capacity; }
}  // namespace vrn::conversion_detail
