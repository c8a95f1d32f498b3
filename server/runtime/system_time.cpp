/*
 * Converts between calendar fields and 100 ns ticks, and does its arithmetic on the ticks.
 */
#include "server/runtime/system_time.h"

#include "platform/base/file_time.h"

CSystemTime CSystemTime::Now() {
  CSystemTime now;
  plat::GetSystemTime(now.m_st);
  return now;
}

void CSystemTime::FromFileTime(std::uint64_t fileTime) {
  m_st = SYSTEMTIME{};
  plat::FileTimeToSystemTime(plat::FileTimeFromU64(fileTime), m_st);
}

bool CSystemTime::IsSet() const { return !(m_st == SYSTEMTIME{}); }

std::uint64_t CSystemTime::ToFileTime() const {
  FILETIME ft{};
  if (!IsSet() || !plat::SystemTimeToFileTime(m_st, ft)) return 0;
  return plat::FileTimeToU64(ft);
}

bool CSystemTime::AddMilliseconds(std::int64_t ms) {
  // 128 bits hold any sum, so the check below sees a negative or too large result instead of a
  // wrapped one. A time that is not set counts as 0 ticks.
  const auto ticks = static_cast<__int128>(ToFileTime()) + static_cast<__int128>(ms) * plat::kFileTimeTicksPerMs;
  if (ticks < 0 || ticks > static_cast<__int128>(plat::kFileTimeMax)) return false;
  return plat::FileTimeToSystemTime(plat::FileTimeFromU64(static_cast<std::uint64_t>(ticks)), m_st);
}

std::uint64_t CSystemTime::DiffMilliseconds(const CSystemTime& later, const CSystemTime& earlier) {
  // With only `earlier` not set, the result is the whole time since 1601.
  return (later.ToFileTime() - earlier.ToFileTime()) / plat::kFileTimeTicksPerMs;
}
