/*
 * Wraps locale, time text, version, screen and arithmetic services for the rest of the program.
 * The parts with state are the separator cache and the English locale. ApplyUserLocale resets the
 * cache under its lock, and the next GetDecimalSeparator fills it again and copies the result to a
 * buffer of the calling thread. The remaining functions keep nothing between calls except
 * TrimWhitespace, which returns a per-thread buffer.
 */
#include "common/app/system_utils.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <mutex>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "platform/base/file_time.h"
#include "platform/base/system_info.h"
#include "platform/base/thread.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace {

constexpr std::size_t kMaxSeparatorChars = 4;

// Read by any thread that formats numbers, cleared by ApplyUserLocale.
struct SeparatorCache {
  std::mutex lock;
  std::string localeName;  // what ApplyUserLocale applied; empty: the environment's
  wchar_t text[kMaxSeparatorChars + 1] = {};
  int length = 0;  // 0: not read yet; -1: the locale gives none
};

SeparatorCache& Separator() {
  static SeparatorCache cache;
  return cache;
}

// The caller holds cache.lock.
void ReadSeparator(SeparatorCache& cache) {
  cache.text[0] = L'\0';
  // Set before anything can fail, so a failure is remembered as -1; a length left at 0 would
  // repeat the lookup on every call.
  cache.length = -1;
  // A separate locale object, so the lookup does not touch the locale the process is running with.
  locale_t loc = ::newlocale(LC_NUMERIC_MASK, cache.localeName.c_str(), locale_t(0));
  if (!loc) return;
  // Converted to an own string before freelocale, after which the langinfo text may no longer be
  // valid.
  std::wstring radix = Utf8ToWide(::nl_langinfo_l(RADIXCHAR, loc));
  ::freelocale(loc);
  if (radix.empty()) return;
  if (radix.size() > kMaxSeparatorChars) radix.resize(kMaxSeparatorChars);
  std::wmemcpy(cache.text, radix.data(), radix.size());
  cache.text[radix.size()] = L'\0';
  cache.length = static_cast<int>(radix.size());
}

bool QueryVersion(plat::SystemVersion& v) { return plat::QuerySystemVersion(v); }

}  // namespace

void ApplyUserLocale() {
  plat::ApplyUserLocale();
  ::tzset();
  // The numeric category's own name: the whole locale's may list every category.
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the returned text.
  std::string applied = numeric ? numeric : "C";
  SeparatorCache& cache = Separator();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.localeName = applied;
  // Zero makes the next GetDecimalSeparator read the separator of the new locale.
  cache.length = 0;
  cache.text[0] = L'\0';
}

const wchar_t* GetDecimalSeparator(int* length) {
  // Callers read this copy after the lock is released, when another thread may already be clearing
  // the cache.
  thread_local wchar_t copy[kMaxSeparatorChars + 1];
  int n;
  {
    SeparatorCache& cache = Separator();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.length == 0) ReadSeparator(cache);
    std::wmemcpy(copy, cache.text, kMaxSeparatorChars + 1);
    n = cache.length;
  }
  if (length) *length = n;
  return copy;
}

std::wstring FormatSystemError(DWORD code) { return plat::SystemMessageText(code); }

void SetCurrentThreadName(const char* name) { plat::SetCurrentThreadName(std::string(name ? name : "")); }

std::string FormatDateTimeText(const SYSTEMTIME& t) {
  return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}:{:02d}.{:03d}", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                     t.wSecond, t.wMilliseconds);
}

bool ParseDateTimeText(const char* text, SYSTEMTIME& time) {
  time = SYSTEMTIME{};
  if (!text) return false;
  short f[7] = {};
  // The last field is a plain count of milliseconds, not a decimal fraction: ".5" reads as 5, not
  // 500.
  int read = std::sscanf(text, "%hd/%hd/%hd %hd:%hd:%hd.%hd", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
  WORD* fields[7] = {&time.wDay, &time.wMonth, &time.wYear, &time.wHour, &time.wMinute, &time.wSecond,
                     &time.wMilliseconds};
  // Fields read before a failure are still stored: "05/03" returns false but leaves day 5 and
  // month 3. At the end of empty text sscanf gives a negative count and nothing is stored.
  for (int i = 0; i < read && i < 7; ++i) *fields[i] = static_cast<WORD>(f[i]);
  if (read < 7) return false;
  FILETIME ft;
  SYSTEMTIME back;
  // Both conversions must succeed before the result replaces time.
  if (plat::SystemTimeToFileTime(time, ft) && plat::FileTimeToSystemTime(ft, back)) time = back;
  return true;
}

void SetRoundToNearest() { plat::SetRoundToNearest(); }

bool IsMajorVersion5() {
  plat::SystemVersion v;
  return QueryVersion(v) && v.major == 5;
}

bool IsMajorVersionAbove5() {
  plat::SystemVersion v;
  return QueryVersion(v) && v.major > 5;
}

bool IsVersion6WithMinorAtLeast1() {
  plat::SystemVersion v;
  // The major version must be exactly 6, so 10.0 gives false here; IsMajorVersionAbove5 covers it.
  return QueryVersion(v) && v.major == 6 && v.minor >= 1;
}

bool IsVersion6WithMinorAtLeast2() {
  plat::SystemVersion v;
  return QueryVersion(v) && v.major == 6 && v.minor >= 2;
}

bool KeepRectOnScreen(RECT& rect, int margin) {
  // The origin can be negative when a monitor lies left of or above the primary one, so the far
  // edges are computed from it.
  const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const LONG top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const LONG right = left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const LONG bottom = top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  RECT r{rect.left - margin, rect.top - margin, rect.right + margin, rect.bottom + margin};
  auto shift = [](RECT& box, LONG dx, LONG dy) {
    box.left += dx;
    box.right += dx;
    box.top += dy;
    box.bottom += dy;
  };
  // Example across a screen from 0 to 1920 with margin 10: 1800 to 2000 grows to 1790 to 2010,
  // shifts by -90 to 1700 to 1920, and shrinks back to 1710 to 1910.
  if (r.right > right) shift(r, right - r.right, 0);
  // Tested after the right edge so that the left one wins when the box is too wide for both.
  if (r.left < left) shift(r, left - r.left, 0);
  if (r.bottom > bottom) shift(r, 0, bottom - r.bottom);
  if (r.top < top) shift(r, 0, top - r.top);
  RECT moved{r.left + margin, r.top + margin, r.right - margin, r.bottom - margin};
  if (moved == rect) return false;
  rect = moved;
  return true;
}

bool KeepWindowOnScreen(HWND hwnd) {
  RECT r;
  if (!IsWindow(hwnd) || !GetWindowRect(hwnd, &r)) return false;
  // A window that already fits is not moved and also gives false.
  if (!KeepRectOnScreen(r, 0)) return false;
  // MoveWindow places a child in its parent's client coordinates (an owned window in screen ones).
  POINT origin{r.left, r.top};
  if (HWND p = GetAncestor(hwnd, GA_PARENT)) ScreenToClient(p, &origin);
  return MoveWindow(hwnd, origin.x, origin.y, r.right - r.left, r.bottom - r.top, TRUE) != FALSE;
}

const wchar_t* TrimWhitespace(const wchar_t* text, std::size_t length) {
  constexpr std::size_t kBufferChars = 512;
  thread_local wchar_t buffer[kBufferChars];
  if (!text) return nullptr;
  if (length == 0) length = std::wcslen(text);
  // The limit leaves room for the terminator. It applies to the length before trimming, so
  // surrounding white space counts towards it.
  if (length >= kBufferChars) return nullptr;
  std::size_t begin = 0, end = length;
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  std::wmemcpy(buffer, text + begin, end - begin);
  buffer[end - begin] = L'\0';
  return buffer;
}

// Reversing the bytes is its own inverse, so both directions use the same swap: 0x0102030405060708
// becomes 0x0807060504030201 and back.
std::uint64_t NetworkToHost64(std::uint64_t value) { return __builtin_bswap64(value); }
std::uint64_t HostToNetwork64(std::uint64_t value) { return __builtin_bswap64(value); }

unsigned GetProcessorCount() { return plat::ProcessorCount(); }

LOGFONTW GetMessageFont() { return plat::ui::MessageBoxFont(); }

std::uint64_t MulDiv64(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return 0;
  // The product of two 64-bit values always fits in 128 bits. With a and b both 2^40 and c 2^30,
  // the product 2^80 would overflow 64 bits, yet the quotient 2^50 is exact.
  unsigned __int128 q = static_cast<unsigned __int128>(a) * b / c;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(q);
}

std::uint64_t GetTotalVirtualMemory() { return plat::AddressSpaceLimit(); }

namespace {

locale_t EnglishLocale() {
  // Built once and shared by all threads for the life of the process; the first installed name in
  // the list wins.
  static locale_t english = [] {
    for (const char* name : {"en_US.UTF-8", "en_US.utf8", "en_GB.UTF-8", "en_GB.utf8", "C.UTF-8", "C"})
      if (locale_t loc = ::newlocale(LC_ALL_MASK, name, locale_t(0))) return loc;
    return locale_t(0);
  }();
  return english;
}

}  // namespace

EnglishLocaleScope::EnglishLocaleScope() {
  // uselocale returns the locale it replaces; m_previous stays null when no switch was made, and
  // the destructor then does nothing.
  if (locale_t english = EnglishLocale()) m_previous = ::uselocale(english);
}

EnglishLocaleScope::~EnglishLocaleScope() {
  // Acts on the thread that runs it, so a scope must end on the thread that created it, and nested
  // scopes in reverse order.
  if (m_previous) ::uselocale(m_previous);
}
