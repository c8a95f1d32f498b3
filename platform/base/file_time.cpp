#include "platform/base/file_time.h"

#include <ctime>

namespace plat {

namespace {

constexpr std::int64_t kTicksPerDay = 864000000000LL;
// Days from 1970-01-01 back to 1601-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, counting years from March so that the
// leap day ends the year; 400-year eras repeat exactly.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  const std::int64_t ms = ((std::int64_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
  out = FileTimeFromU64(std::uint64_t(days * kTicksPerDay + ms * std::int64_t(kFileTimeTicksPerMs)));
  return true;
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& out) {
  const std::uint64_t ticks = FileTimeToU64(ft);
  if (ticks > kFileTimeMax) return false;
  const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
  std::uint64_t ms = (ticks % kTicksPerDay) / kFileTimeTicksPerMs;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, y, m, d);
  SYSTEMTIME st;
  st.wYear = WORD(y);
  st.wMonth = WORD(m);
  st.wDay = WORD(d);
  st.wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wMilliseconds = WORD(ms % 1000);
  ms /= 1000;
  st.wSecond = WORD(ms % 60);
  ms /= 60;
  st.wMinute = WORD(ms % 60);
  st.wHour = WORD(ms / 60);
  out = st;
  return true;
}

void GetSystemTime(SYSTEMTIME& out) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t ticks =
      kFileTimeUnixEpoch + std::uint64_t(ts.tv_sec) * 10000000ULL + std::uint64_t(ts.tv_nsec) / 100;
  FileTimeToSystemTime(FileTimeFromU64(ticks), out);
}

}  // namespace plat
