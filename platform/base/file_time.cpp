/*
 * Converts both ways through whole milliseconds since 1601, using the chrono calendar for the date
 * part and plain arithmetic for the time of day.
 */
#include "platform/base/file_time.h"

#include <chrono>
#include <cstdint>

namespace plat {

namespace {

using namespace std::chrono;

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kMsPerDay = 86400000;
constexpr sys_days kEpoch1601 = sys_days{year{1601} / January / 1};

}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& t, FILETIME& out) {
  if (t.wYear < 1601 || t.wYear > 30827 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999)
    return false;
  year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
  if (!date.ok()) return false;
  // For 1970-01-01 this is 134774 days, which becomes 11644473600000 ms and 116444736000000000
  // ticks.
  std::int64_t days = (sys_days{date} - kEpoch1601).count();
  std::int64_t ms = days * kMsPerDay + ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000LL + t.wMilliseconds;
  std::uint64_t ticks = std::uint64_t(ms) * kTicksPerMs;
  // The 64-bit count is stored as two halves, low 32 bits first.
  out = FILETIME{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
  return true;
}

bool FileTimeToSystemTime(const FILETIME& t, SYSTEMTIME& out) {
  std::uint64_t ticks = (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  if (ticks >> 63) return false;
  // Ticks below a millisecond are dropped, so a FILETIME that goes through SYSTEMTIME and back can
  // come out up to 9999 ticks smaller.
  std::int64_t ms = std::int64_t(ticks / kTicksPerMs);
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  sys_days d = kEpoch1601 + std::chrono::days{days};
  year_month_day date{d};
  out.wYear = WORD(int(date.year()));
  out.wMonth = WORD(unsigned(date.month()));
  out.wDay = WORD(unsigned(date.day()));
  // c_encoding counts from Sunday as 0, as wDayOfWeek does.
  out.wDayOfWeek = WORD(weekday{d}.c_encoding());
  out.wHour = WORD(rest / 3600000);
  out.wMinute = WORD(rest / 60000 % 60);
  out.wSecond = WORD(rest / 1000 % 60);
  out.wMilliseconds = WORD(rest % 1000);
  return true;
}

}  // namespace plat
