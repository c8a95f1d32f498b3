/*
 * Tests time conversion and system facts together through their public functions. The time tests
 * use known instants, impossible dates and a walk over 400 years of days. The system tests check
 * the message texts by their shape and by which codes share one, then the version, processor count
 * and address-space limit. The limit is lowered only in a forked child, so the test process keeps
 * its own.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/base/file_time.h"
#include "platform/base/hresult.h"
#include "platform/base/last_error.h"
#include "platform/base/system_info.h"

namespace {

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
// Ticks and FromTicks are inverses, written here without the helpers of file_time.h, so the tests
// don't depend on those.
std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME FromTicks(std::uint64_t t) { return FILETIME{DWORD(t & 0xFFFFFFFFu), DWORD(t >> 32)}; }

// Leaves the weekday at 0 even where that is wrong for the date; the conversion to ticks is
// expected to succeed regardless, and the way back to fill in the right one.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

}  // namespace

TEST(FileTime, KnownInstantsAndTheirWeekdays) {
  struct Case {
    SYSTEMTIME time;
    std::uint64_t ticks;
    WORD weekday;
  };
  const Case cases[] = {
      {Time(1601, 1, 1), 0, 1},                                  // a Monday
      {Time(1970, 1, 1), 116444736000000000ULL, 4},              // the Unix epoch, a Thursday
      {Time(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
      {Time(2024, 3, 5, 14, 7, 9, 45), 133541212290450000ULL, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    FILETIME ft{};
    ASSERT_TRUE(plat::SystemTimeToFileTime(c.time, ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    SYSTEMTIME back{};
    ASSERT_TRUE(plat::FileTimeToSystemTime(ft, back));
    SYSTEMTIME expected = c.time;
    // Only the weekday may differ from the input, so it is set before the whole structure is
    // compared.
    expected.wDayOfWeek = c.weekday;
    EXPECT_EQ(back, expected);
  }
}

TEST(FileTime, ImpossibleTimesAreRefused) {
  const SYSTEMTIME bad[] = {Time(2023, 2, 29), Time(1900, 2, 29), Time(2024, 4, 31), Time(2024, 0, 1),
                            Time(2024, 13, 1), Time(2024, 1, 0),  Time(1600, 12, 31), Time(30828, 1, 1),
                            Time(2024, 1, 1, 24), Time(2024, 1, 1, 0, 60), Time(2024, 1, 1, 0, 0, 60),
                            Time(2024, 1, 1, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& t : bad) {
    FILETIME ft{7, 7};
    EXPECT_FALSE(plat::SystemTimeToFileTime(t, ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
  }
  SYSTEMTIME out{};
  // The accepted range ends at 2^63 - 1: the first value past it is refused, the last one within
  // it converts.
  EXPECT_FALSE(plat::FileTimeToSystemTime(FromTicks(std::uint64_t(1) << 63), out));
  EXPECT_TRUE(plat::FileTimeToSystemTime(FromTicks((std::uint64_t(1) << 63) - 1), out));
  EXPECT_EQ(out.wYear, 30828);  // the last representable year
  FILETIME leap{};
  EXPECT_TRUE(plat::SystemTimeToFileTime(Time(2024, 2, 29), leap));
}

// The walk starts on the day before 2000 and adds one day of ticks at a time: 86400 seconds of
// 10000000 ticks. 400 years have 400 * 365 + 97 = 146097 days, so it ends on 31 December 2399.
// Each step checks the weekday against the previous day and converts back to the same ticks.
TEST(FileTime, EveryDayOfFourCenturiesRoundTrips) {
  // Four hundred years hold every leap-year rule; each day comes back as itself, one weekday on.
  FILETIME first{};
  ASSERT_TRUE(plat::SystemTimeToFileTime(Time(1999, 12, 31), first));
  std::uint64_t ticks = Ticks(first);
  constexpr std::uint64_t kDay = 864000000000ULL;
  SYSTEMTIME prev{};
  ASSERT_TRUE(plat::FileTimeToSystemTime(first, prev));
  for (int i = 0; i < 146097; ++i) {
    ticks += kDay;
    SYSTEMTIME t{};
    ASSERT_TRUE(plat::FileTimeToSystemTime(FromTicks(ticks), t));
    ASSERT_EQ(t.wDayOfWeek, (prev.wDayOfWeek + 1) % 7);
    FILETIME again{};
    ASSERT_TRUE(plat::SystemTimeToFileTime(t, again)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    ASSERT_EQ(Ticks(again), ticks);
    prev = t;
  }
  // 146097 is 7 * 20871, so the weekday returns to that of the start. The third member is the
  // weekday, 5, and the fourth the day.
  EXPECT_EQ(prev, (SYSTEMTIME{2399, 12, 5, 31, 0, 0, 0, 0}));  // same weekday 146097 days on: a Friday
}

TEST(SystemInfo, MessagesOfDefinedCodesEndInOneLineFeed) {
  const DWORD win32[] = {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA,
                         ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED, ERROR_UNSUPPORTED_TYPE, 1400, 1444};
  const HRESULT hresults[] = {E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_FAIL, E_UNEXPECTED, E_OUTOFMEMORY,
                              E_INVALIDARG, REGDB_E_CLASSNOTREG, DISP_E_MEMBERNOTFOUND, CONNECT_E_CANNOTCONNECT};
  auto check = [](DWORD code) {
    std::wstring text = plat::SystemMessageText(code);
    // Ends the lambda early for a short text, as the index size() - 2 below would otherwise be out
    // of range. It does not end the test, so the remaining codes are still checked.
    ASSERT_GE(text.size(), 2u) << std::hex << code;
    EXPECT_EQ(text.back(), L'\n');
    EXPECT_NE(text[text.size() - 2], L'\n');
    EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
  };
  for (DWORD c : win32) check(c);
  for (HRESULT h : hresults) check(DWORD(h));
  // An HRESULT of a Win32 code reads as that code.
  EXPECT_EQ(plat::SystemMessageText(DWORD(E_ACCESSDENIED)), plat::SystemMessageText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(plat::SystemMessageText(DWORD(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))),
            plat::SystemMessageText(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(plat::SystemMessageText(ERROR_FILE_NOT_FOUND), plat::SystemMessageText(ERROR_PATH_NOT_FOUND));
  // Each value misses in its own way: a small code with no row, a wrapped Win32 code with no row,
  // a different facility, and a value just above 16 bits whose low word 2 would match if it were
  // masked.
  for (DWORD unknown : {DWORD(12345), DWORD(0x80071234u), DWORD(0x80041234u), DWORD(0x10002)})
    EXPECT_EQ(plat::SystemMessageText(unknown), L"") << std::hex << unknown;
}

TEST(SystemInfo, VersionAndAddressSpace) {
  plat::SystemVersion v;
  ASSERT_TRUE(plat::QuerySystemVersion(v));
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_GE(plat::ProcessorCount(), 1u);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  std::uint64_t expected = limit.rlim_cur == RLIM_INFINITY ? (std::uint64_t(1) << 47) : limit.rlim_cur;
  EXPECT_EQ(plat::AddressSpaceLimit(), expected);

  // A limit the process is given is what it reports; the child sets one and answers by its exit code.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit l{};
    getrlimit(RLIMIT_AS, &l);
    std::uint64_t want = std::uint64_t(64) << 40;  // 64 TiB: below 2^47, above what a sanitizer maps
    // An unprivileged process cannot raise its soft limit above the hard one, so the target drops
    // to the hard limit where that is lower.
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max < want) want = l.rlim_max;
    l.rlim_cur = want;
    // Exit code 2 means the limit could not be set, 1 that the wrong value was reported. _exit
    // leaves without running the exit handlers inherited from the test process.
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(2);
    _exit(plat::AddressSpaceLimit() == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before the status is read as
  // one.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
