// Conversions between the calendar form (SYSTEMTIME) and the tick form (FILETIME: 100 ns
// intervals since 1601-01-01) of a UTC time, and the current UTC time in calendar form.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace plat {

inline constexpr std::uint64_t kFileTimeTicksPerMs = 10000;
// Ticks from 1601-01-01 to 1970-01-01.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
// The last tick a calendar time can hold (year 30828).
inline constexpr std::uint64_t kFileTimeMax = 0x7FFFFFFFFFFFFFFFULL;

constexpr std::uint64_t FileTimeToU64(const FILETIME& ft) {
  return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr FILETIME FileTimeFromU64(std::uint64_t ticks) {
  return FILETIME{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

// False, leaving `out` untouched, when a field is out of range (year 1601-30827, month 1-12,
// a day of that month, hour < 24, minute and second < 60, milliseconds < 1000). The day of
// the week is not read.
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& out);
// False, leaving `out` untouched, above kFileTimeMax. Fills in the day of the week (0 = Sunday);
// ticks below a millisecond are dropped.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& out);
// The current UTC time from the system clock.
void GetSystemTime(SYSTEMTIME& out);

}  // namespace plat
