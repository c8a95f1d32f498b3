/*
 * Converts calendar times to 100-nanosecond ticks since 1601 and back, comparing with known
 * values, and checks that refused input leaves the output untouched. The current system time is
 * checked against the real-time clock read just before and just after it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/base/file_time.h"

namespace {

// time() reads a coarse clock that may lag a whole tick behind the one under test.
std::time_t RealtimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// The third member of SYSTEMTIME is the weekday, before the day of the month; it is left at 0, and
// the tests fill in the expected one.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

}  // namespace

// The last row is the largest tick count that is a whole millisecond: 9223372036854775807 - 5807 =
// 9223372036854770000, a multiple of the 10000 ticks in a millisecond.
TEST(FileTime, KnownInstantsBothWays) {
  struct Case {
    SYSTEMTIME st;
    WORD dayOfWeek;
    std::uint64_t ticks;
  } cases[] = {
      {St(1601, 1, 1), 1, 0},
      {St(1970, 1, 1), 4, plat::kFileTimeUnixEpoch},
      {St(2000, 2, 29, 23, 59, 59, 999), 2, 125963423999990000ULL},
      {St(2000, 3, 1), 3, 125963424000000000ULL},
      {St(30828, 9, 14, 2, 48, 5, 477), 4, 0x7FFFFFFFFFFFFFFFULL - 5807},  // the last whole millisecond
  };
  for (const Case& c : cases) {
    FILETIME ft{};
    // The calendar form reaches a year further than it may be converted from.
    if (c.st.wYear <= 30827) {
      ASSERT_TRUE(plat::SystemTimeToFileTime(c.st, ft)) << c.st.wYear;
      EXPECT_EQ(plat::FileTimeToU64(ft), c.ticks) << c.st.wYear;
    } else {
      EXPECT_FALSE(plat::SystemTimeToFileTime(c.st, ft));
    }
    SYSTEMTIME back{};
    ASSERT_TRUE(plat::FileTimeToSystemTime(plat::FileTimeFromU64(c.ticks), back));
    SYSTEMTIME want = c.st;
    want.wDayOfWeek = c.dayOfWeek;
    EXPECT_EQ(back, want) << c.st.wYear;
  }
}

TEST(FileTime, OutOfRangeLeavesOutputAlone) {
  const SYSTEMTIME bad[] = {
      St(1600, 12, 31), St(30828, 1, 1), St(2001, 0, 1), St(2001, 13, 1), St(2001, 1, 0),
      St(2001, 2, 29),  St(1900, 2, 29), St(2001, 4, 31), St(2001, 1, 1, 24), St(2001, 1, 1, 0, 60),
      St(2001, 1, 1, 0, 0, 60), St(2001, 1, 1, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& st : bad) {
    // An arbitrary non-zero value, so that a refused conversion which cleared or partly wrote the
    // output would show.
    FILETIME ft{1, 2};
    EXPECT_FALSE(plat::SystemTimeToFileTime(st, ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(ft, (FILETIME{1, 2}));
  }
  FILETIME leap{};
  // 2000 is divisible by 400 and has a 29 February, unlike 1900 in the list above.
  EXPECT_TRUE(plat::SystemTimeToFileTime(St(2000, 2, 29), leap));
  SYSTEMTIME out = St(1, 2, 3);
  EXPECT_FALSE(plat::FileTimeToSystemTime(plat::FileTimeFromU64(plat::kFileTimeMax + 1), out));
  EXPECT_EQ(out, St(1, 2, 3));
}

TEST(FileTime, SystemTimeIsTheWallClockInUtc) {
  const std::time_t before = RealtimeSeconds();
  SYSTEMTIME st{};
  plat::GetSystemTime(st);
  const std::time_t after = RealtimeSeconds();
  FILETIME ft{};
  ASSERT_TRUE(plat::SystemTimeToFileTime(st, ft));
  // Ticks become whole Unix seconds; the division drops the milliseconds, so the result compares
  // directly with the two second counts around it.
  const auto secs = std::int64_t((plat::FileTimeToU64(ft) - plat::kFileTimeUnixEpoch) / 10000000ULL);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
}
