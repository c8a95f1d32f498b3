/*
 * Checks CSystemTime from four sides: a reference table read from disk, hand-picked edge values,
 * differences, and the realtime clock. The helpers parse a table line into a SYSTEMTIME and
 * convert to and from CSystemTime through Assign and CopyTo, so the tests can compare plain
 * calendar fields. The tests share no state and can run in any order, but the table test needs its
 * case file under Q7_TEST_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "server/runtime/system_time.h"

namespace {

// time() reads a coarse clock that may lag a whole tick behind the one under test.
std::time_t RealtimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

// Reads numbers in SYSTEMTIME's member order, where the weekday sits between month and day.
// Without a weekday in the text, slot 2 stays 0. The stream is left just after the milliseconds,
// so the caller can go on with the tick count or step from the same line.
SYSTEMTIME Fields(std::istringstream& in, bool withDayOfWeek) {
  unsigned v[8] = {};
  in >> v[0] >> v[1];
  if (withDayOfWeek) in >> v[2];
  for (int i = 3; i < 8; ++i) in >> v[i];
  return SYSTEMTIME{WORD(v[0]), WORD(v[1]), WORD(v[2]), WORD(v[3]), WORD(v[4]), WORD(v[5]), WORD(v[6]), WORD(v[7])};
}

SYSTEMTIME Of(const CSystemTime& t) {
  SYSTEMTIME st;
  t.CopyTo(st);
  return st;
}

// The weekday is not printed, so values that differ only there give the same text.
std::string Text(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

CSystemTime At(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  CSystemTime t;
  t.Assign(SYSTEMTIME{y, mo, 0, d, h, mi, s, ms});
  return t;
}

}  // namespace

// The table holds random times of 1601-2400 and day steps across month ends, each worked out
// by Python's datetime (tests/make_system_time_cases.py).
TEST(SystemTime, MatchesTheReferenceTable) {
  std::ifstream file(Q7_TEST_SOURCE_DIR "/server/runtime/tests/system_time_cases.txt");
  ASSERT_TRUE(file) << "reference table missing";
  int times = 0, steps = 0;
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "T") {
      const SYSTEMTIME want = Fields(in, true);
      std::uint64_t ticks = 0;
      in >> ticks;
      CSystemTime t;
      t.FromFileTime(ticks + 9999);  // ticks below a millisecond are dropped
      EXPECT_EQ(Of(t), want) << line;
      // With the weekday zeroed, the tick count has to come from the date and time alone.
      SYSTEMTIME noWeekday = want;
      noWeekday.wDayOfWeek = 0;
      CSystemTime back;
      back.Assign(noWeekday);
      EXPECT_EQ(back.ToFileTime(), ticks) << line;
      ++times;
    } else if (kind == "A") {
      const SYSTEMTIME from = Fields(in, false);
      long long ms = 0;
      in >> ms;
      const SYSTEMTIME want = Fields(in, false);
      CSystemTime t;
      t.Assign(from);
      if (want.wYear < 1601) {  // before the tick count's origin: refused, value kept
        EXPECT_FALSE(t.AddMilliseconds(ms)) << line;
        EXPECT_EQ(Of(t), from) << line;
      } else {
        ASSERT_TRUE(t.AddMilliseconds(ms)) << line;
        SYSTEMTIME got = Of(t);
        got.wDayOfWeek = 0;
        EXPECT_EQ(Text(got), Text(want)) << line;
      }
      ++steps;
    }
  }
  // Lines of any other kind are skipped silently, so these minimums catch a table that is cut
  // short or no longer parsed.
  EXPECT_GE(times, 300);
  EXPECT_GE(steps, 50);
}

TEST(SystemTime, UnsetAndPartlySetValues) {
  CSystemTime unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.ToFileTime(), 0u);
  CSystemTime msOnly;
  msOnly.Assign(SYSTEMTIME{0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_TRUE(msOnly.IsSet());
  EXPECT_EQ(msOnly.ToFileTime(), 0u);  // set, but no date: nothing to count from
  // The 369 years from 1601 to 1970 are 134774 days, or 11644473600 seconds, at 10000000 ticks
  // each.
  EXPECT_EQ(At(1970, 1, 1).ToFileTime(), 116444736000000000ULL);
  // 2001 is not a leap year, so this date does not exist and gives 0.
  EXPECT_EQ(At(2001, 2, 29).ToFileTime(), 0u);

  CSystemTime t = At(2024, 5, 17, 9, 30, 0, 250);
  t.FromFileTime(0x8000000000000000ULL);  // beyond the calendar: cleared
  EXPECT_FALSE(t.IsSet());
  // One millisecond carries through every field into the next year; the huge step after it is
  // refused and leaves the year alone.
  CSystemTime end = At(30827, 12, 31, 23, 59, 59, 999);
  EXPECT_TRUE(end.AddMilliseconds(1));
  EXPECT_EQ(end.GetYear(), 30828);
  EXPECT_FALSE(end.AddMilliseconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(end.GetYear(), 30828);
}

TEST(SystemTime, DifferenceIsUnsigned) {
  // 100 ms remain until midnight and 10 s follow it; 2024 is a leap year, so the 29th is the very
  // next day.
  const CSystemTime earlier = At(2024, 2, 28, 23, 59, 59, 900);
  const CSystemTime later = At(2024, 2, 29, 0, 0, 10, 0);
  EXPECT_EQ(CSystemTime::DiffMilliseconds(later, earlier), 10100u);
  EXPECT_EQ(CSystemTime::DiffMilliseconds(later, later), 0u);
  // Arguments the wrong way round wrap: a clock set back reads as a very long time.
  EXPECT_GT(CSystemTime::DiffMilliseconds(earlier, later), 1.8e15);
}

TEST(SystemTime, NowIsTheUtcWallClock) {
  const std::time_t before = RealtimeSeconds();
  const CSystemTime now = CSystemTime::Now();
  const std::time_t after = RealtimeSeconds();
  std::tm utc{};
  ::gmtime_r(&before, &utc);
  ASSERT_TRUE(now.IsSet());
  // Taking off the ticks up to 1970 and dividing by the ticks in a second gives Unix seconds,
  // comparable with the two clock reads around Now.
  const auto secs = std::int64_t((now.ToFileTime() - 116444736000000000ULL) / 10000000ULL);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  // If the second changed between the two reads, now may lie in either one, so the fields are
  // compared only when both reads agree.
  if (before == after) {
    EXPECT_EQ(now.GetYear(), utc.tm_year + 1900);
    EXPECT_EQ(now.GetMonth(), utc.tm_mon + 1);
    EXPECT_EQ(now.GetDay(), utc.tm_mday);
    EXPECT_EQ(now.GetHour(), utc.tm_hour);
    EXPECT_EQ(now.GetMinute(), utc.tm_min);
    EXPECT_EQ(now.GetSecond(), utc.tm_sec);
  }
}
