// A wall-clock time stamp in UTC, held in calendar form; all zero means not set. The recorder,
// the players, the control protocol and the catalogues compute with it.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

class CSystemTime {
 public:
  CSystemTime() = default;

  // The current time in UTC from the system clock.
  static CSystemTime Now();

  void Assign(const SYSTEMTIME& st) { m_st = st; }
  void CopyTo(SYSTEMTIME& out) const { out = m_st; }

  // Clears, then converts; a tick count beyond the calendar's range leaves the value not set.
  void FromFileTime(std::uint64_t fileTime);
  bool IsSet() const;
  // 100 ns ticks since 1601-01-01; 0 when not set or when a field is out of range.
  std::uint64_t ToFileTime() const;
  // Moves the time by `ms` (negative moves it back). False, leaving the value as it was, when
  // the result falls outside the calendar's range.
  bool AddMilliseconds(std::int64_t ms);
  // (later - earlier) in milliseconds, unsigned: when `later` is in fact the earlier time the
  // result wraps to a huge value, which callers take as "long ago" (a clock set back).
  static std::uint64_t DiffMilliseconds(const CSystemTime& later, const CSystemTime& earlier);

  WORD GetYear() const { return m_st.wYear; }
  WORD GetMonth() const { return m_st.wMonth; }
  WORD GetDay() const { return m_st.wDay; }
  WORD GetHour() const { return m_st.wHour; }
  WORD GetMinute() const { return m_st.wMinute; }
  WORD GetSecond() const { return m_st.wSecond; }
  WORD GetMilliseconds() const { return m_st.wMilliseconds; }

 private:
  SYSTEMTIME m_st{};
};
static_assert(sizeof(CSystemTime) == 16);
