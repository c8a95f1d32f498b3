/*
 * Tests the process-level helpers: date and time texts, the user's locale, system error texts,
 * 128-bit multiply and divide, byte order, trimming, and keeping rectangles and windows on the
 * screen. Expected weekdays come from python3, so they do not depend on the code under test.
 * Several tests change state that the whole process shares, such as the locale, the time zone or
 * the virtual screen, and put it back for the tests that follow. A changed environment variable
 * takes effect only with the next ApplyUserLocale.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/app/system_utils.h"
#include "platform/base/hresult.h"
#include "platform/base/last_error.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "tests/temp_home.h"

namespace {

bool LocaleInstalled(const char* name) {
  // newlocale builds a separate locale object, so the probe does not change the locale of the
  // process.
  locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0));
  if (l) freelocale(l);
  return l != locale_t(0);
}

// Weekdays (0 = Sunday) of dates, as python3's datetime computes them, in one run; empty when python3 cannot be run.
std::vector<int> PythonWeekdays(const std::vector<SYSTEMTIME>& dates) {
  std::string list;
  for (const SYSTEMTIME& d : dates)
    list += "(" + std::to_string(d.wYear) + "," + std::to_string(d.wMonth) + "," + std::to_string(d.wDay) + "),";
  // A for statement cannot follow import on the same line, so the command holds a real newline
  // inside the shell quotes. isoweekday gives 7 for Sunday, and the remainder by 7 turns that into
  // the 0 that wDayOfWeek uses.
  std::string cmd = "python3 -c 'import datetime\nfor d in [" + list +
                    "]: print(datetime.date(*d).isoweekday() % 7)' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::vector<int> weekdays;
  int w = 0;
  while (std::fscanf(p, "%d", &w) == 1) weekdays.push_back(w);
  // A short result counts as a failure too, so a caller that gets weekdays has one for every date.
  if (pclose(p) != 0 || weekdays.size() != dates.size()) return {};
  return weekdays;
}

std::string Format(double v) {
  char buf[32];
  // snprintf writes the decimal separator of the locale in force for the calling thread, so the
  // text shows which locale that is.
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Puts the process back into the locale of the environment the test started in.
struct LocaleRestorer {
  // Has to be declared before the ScopedEnv objects of a test: locals are destroyed in reverse
  // order, so the variables are back in place when the locale is applied again.
  ~LocaleRestorer() { ApplyUserLocale(); }
};

}  // namespace

TEST(DateTimeText, FormatsEveryFieldZeroPadded) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 14;
  t.wMinute = 7;
  t.wSecond = 9;
  t.wMilliseconds = 45;
  EXPECT_EQ(FormatDateTimeText(t), "05/03/2024 14:07:09.045");
  t = SYSTEMTIME{};
  t.wYear = 987;
  // The formatter does not check the date: month and day 0 are written as they are, and the year
  // is padded to four digits.
  EXPECT_EQ(FormatDateTimeText(t), "00/00/0987 00:00:00.000");
}

TEST(DateTimeText, ParsesWithTheWeekdayOfTheCalendar) {
  struct Case {
    const char* text;
    bool ok;
    SYSTEMTIME expected;  // weekday filled below from python3 where the date is possible
    bool possible;
  };
  // SYSTEMTIME fields: year, month, weekday, day, hour, minute, second, ms.
  const Case cases[] = {
      {"5/3/2024 14:7:9.45", true, {2024, 3, 0, 5, 14, 7, 9, 45}, true},
      {"05/03/2024 14:07:09.045", true, {2024, 3, 0, 5, 14, 7, 9, 45}, true},
      {"29/02/2000 23:59:59.999 and more", true, {2000, 2, 0, 29, 23, 59, 59, 999}, true},
      {"01/01/1601 00:00:00.000", true, {1601, 1, 0, 1, 0, 0, 0, 0}, true},
      {"31/12/9999 12:00:00.000", true, {9999, 12, 0, 31, 12, 0, 0, 0}, true},
      // Impossible dates read true and stay as read, weekday 0.
      {"31/02/2024 00:00:00.000", true, {2024, 2, 0, 31, 0, 0, 0, 0}, false},
      {"29/02/2023 10:00:00.000", true, {2023, 2, 0, 29, 10, 0, 0, 0}, false},
      {"05/03/2024 25:00:00.000", true, {2024, 3, 0, 5, 25, 0, 0, 0}, false},
      // Too few numbers: false, with what was read.
      {"05/03/2024 14:07", false, {2024, 3, 0, 5, 14, 7, 0, 0}, false},
      {"05.03.2024 14:07:09.045", false, {0, 0, 0, 5, 0, 0, 0, 0}, false},
      {"", false, {}, false},
      {"yesterday", false, {}, false},
  };
  std::vector<SYSTEMTIME> possible;
  for (const Case& c : cases)
    if (c.possible) possible.push_back(c.expected);
  std::vector<int> weekdays = PythonWeekdays(possible);
  if (weekdays.empty()) GTEST_SKIP() << "python3 is not available";
  std::size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SYSTEMTIME t;
    // The fill pattern exposes any field the parser leaves unset, since the failing cases expect
    // zeros there as well.
    std::memset(&t, 0xAB, sizeof t);
    EXPECT_EQ(ParseDateTimeText(c.text, t), c.ok);
    SYSTEMTIME expected = c.expected;
    // The index advances only for possible dates, which keeps it in step with the list that was
    // sent to python3.
    if (c.possible) expected.wDayOfWeek = static_cast<WORD>(weekdays[next++]);
    // In "05.03.2024" reading stops at the first dot, so only day 5 is set and the rest is zero.
    EXPECT_EQ(t, expected);
    if (c.possible) {  // the text of a read time reads back as the same time
      SYSTEMTIME again;
      EXPECT_TRUE(ParseDateTimeText(FormatDateTimeText(t).c_str(), again));
      EXPECT_EQ(again, expected);
    }
  }
  // A null text must clear the result as well, so the year starts out nonzero.
  SYSTEMTIME t{};
  t.wYear = 1;
  EXPECT_FALSE(ParseDateTimeText(nullptr, t));
  EXPECT_EQ(t, SYSTEMTIME{});
}

TEST(UserLocale, DecimalSeparatorFollowsTheAppliedLocale) {
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
  LocaleRestorer restore;
  {
    q7test::ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
    ApplyUserLocale();
    int length = 0;
    EXPECT_STREQ(GetDecimalSeparator(&length), L",");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(Format(1.5), "1,5");  // the C runtime follows the user's locale
    // The cache holds until the next ApplyUserLocale, whatever the environment says meanwhile.
    q7test::ScopedEnv c("LC_ALL", "C");
    EXPECT_STREQ(GetDecimalSeparator(&length), L",");
    ApplyUserLocale();
    EXPECT_STREQ(GetDecimalSeparator(&length), L".");
    EXPECT_EQ(length, 1);
  }
  // A locale that is not installed leaves the process in "C".
  q7test::ScopedEnv missing("LC_ALL", "xx_YY.UTF-8");
  ApplyUserLocale();
  int length = 0;
  EXPECT_STREQ(GetDecimalSeparator(&length), L".");
  EXPECT_EQ(length, 1);
}

TEST(UserLocale, ApplyRereadsTheTimeZone) {
  LocaleRestorer restore;
  auto localHour = [] {
    // Noon UTC on the first day of the epoch, so the local hour is 12 plus the zone's offset.
    std::time_t noonUtc = 12 * 3600;
    std::tm tm{};
    // localtime_r need not reread TZ by itself, so a changed hour shows that ApplyUserLocale did
    // it.
    localtime_r(&noonUtc, &tm);
    return tm.tm_hour;
  };
  {
    q7test::ScopedEnv tz("TZ", "UTC0");
    ApplyUserLocale();
    EXPECT_EQ(localHour(), 12);
    // In a POSIX TZ value the sign is reversed: -3 means three hours ahead of UTC, hence 12 + 3 =
    // 15.
    q7test::ScopedEnv tz2("TZ", "XST-3");
    ApplyUserLocale();
    EXPECT_EQ(localHour(), 15);
  }
  ApplyUserLocale();
}

TEST(UserLocale, SeparatorCacheIsSafeWhileTheLocaleIsApplied) {
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
  LocaleRestorer restore;
  q7test::ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
  ApplyUserLocale();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        int length = 0;
        const wchar_t* sep = GetDecimalSeparator(&length);
        // Checks length, character and terminator together, so a reader that catches a
        // half-written separator is counted.
        if (length != 1 || sep[0] != L',' || sep[1] != L'\0') ++wrong;
      }
    });
  for (int i = 0; i < 200; ++i) ApplyUserLocale();
  // The readers loop until stop is set, so joining them before this would never return.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(UserLocale, EnglishScopeSwitchesOnlyTheCallingThread) {
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
  LocaleRestorer restore;
  q7test::ScopedEnv lcAll("LC_ALL", "de_DE.UTF-8");
  ApplyUserLocale();
  ASSERT_EQ(Format(2.5), "2,5");
  std::string inScope, otherThread;
  {
    EnglishLocaleScope english;
    inScope = Format(2.5);
    // The thread starts while the scope is open and still prints a comma, because the switch is
    // not inherited by new threads.
    std::thread other([&] { otherThread = Format(2.5); });
    other.join();
    {
      EnglishLocaleScope nested;
      EXPECT_EQ(Format(0.5), "0.5");
    }
    EXPECT_EQ(Format(0.5), "0.5");  // the inner scope gave back the outer one's locale
  }
  EXPECT_EQ(inScope, "2.5");
  EXPECT_EQ(otherThread, "2,5");
  EXPECT_EQ(Format(2.5), "2,5");
}

TEST(SystemErrors, TextsOfTheLayersCodes) {
  EXPECT_EQ(FormatSystemError(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified.\n");
  // E_ACCESSDENIED is an HRESULT that wraps a Win32 error code, and it gives the text of that
  // code.
  EXPECT_EQ(FormatSystemError(DWORD(E_ACCESSDENIED)), FormatSystemError(ERROR_ACCESS_DENIED));
  EXPECT_EQ(FormatSystemError(DWORD(E_NOTIMPL)), L"Not implemented.\n");
  // An unknown code gives an empty text, not a generic message.
  EXPECT_EQ(FormatSystemError(4242), L"");
}

TEST(SystemFacts, VersionTestsOnTheReportedVersion) {
  EXPECT_TRUE(IsMajorVersionAbove5());
  EXPECT_FALSE(IsMajorVersion5());
  EXPECT_FALSE(IsVersion6WithMinorAtLeast1());
  EXPECT_FALSE(IsVersion6WithMinorAtLeast2());
  LOGFONTW font = GetMessageFont();
  // 9 * 96 / 72 = 12 pixels; a negative lfHeight asks for the height of the characters instead of
  // the cell.
  EXPECT_EQ(font.lfHeight, -12);  // 9 point at 96 DPI
  EXPECT_EQ(font.lfWeight, 400);
  EXPECT_EQ(std::wstring(font.lfFaceName), L"Segoe UI");
  EXPECT_GE(GetProcessorCount(), 1u);
  EXPECT_GT(GetTotalVirtualMemory(), 0u);
}

TEST(SystemFacts, MulDiv64ThroughOneHundredTwentyEightBits) {
  struct Case {
    std::uint64_t a, b, c, expected;
  };
  const std::uint64_t max = UINT64_MAX;
  // In the fifth case the product is about 10 to the 27th, far beyond 64 bits, and the divisor is
  // one of its factors, so the exact quotient is the product of the other two.
  const Case cases[] = {
      {10, 20, 5, 40},
      {7, 3, 2, 10},                                           // truncated
      {std::uint64_t(1) << 63, 4, 8, std::uint64_t(1) << 62},  // the product needs 66 bits
      {max, max, max, max},
      {1000000007ULL * 1000000009ULL, 1000000021ULL, 1000000009ULL, 1000000007ULL * 1000000021ULL},
      {5, 7, 0, 0},  // no trap for a divisor of 0
      {max, 2, 1, max},  // a quotient beyond 64 bits stays at the largest value
      {0, max, 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv64(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(SystemFacts, ByteOrderOf64BitValues) {
  // Swapping the bytes is its own inverse, so both directions give the same value; these two lines
  // expect a little-endian host.
  EXPECT_EQ(NetworkToHost64(0x0102030405060708ULL), 0x0807060504030201ULL);
  EXPECT_EQ(HostToNetwork64(0x0102030405060708ULL), 0x0807060504030201ULL);
  std::uint64_t v = 0x1122334455667788ULL;
  unsigned char wire[8];
  std::uint64_t n = HostToNetwork64(v);
  // Copying the value out shows its bytes in memory order, which is the order they would be sent
  // in.
  std::memcpy(wire, &n, 8);
  EXPECT_EQ(wire[0], 0x11);  // big-endian on the wire
  EXPECT_EQ(wire[7], 0x88);
  EXPECT_EQ(NetworkToHost64(n), v);
}

TEST(TrimWhitespaceText, TrimsIntoABufferOfTheCallingThread) {
  struct Case {
    std::wstring text;
    // Zero means the whole text up to its terminator; any other value is the number of characters
    // to use.
    std::size_t length;
    bool refused;
    std::wstring expected;
  };
  // 511 characters are the most that is accepted. The 512-character text is refused whole, not
  // cut, but works when a length of 300 is given.
  const std::wstring long511(511, L'x'), long512(512, L'x');
  const std::wstring padded = L" " + std::wstring(509, L'y') + L" ";
  const Case cases[] = {
      {L"  a b \t\n", 0, false, L"a b"},
      {L"", 0, false, L""},
      {L" \t ", 0, false, L""},
      {L"  ab  cd", 4, false, L"ab"},  // only the given length
      {long511, 0, false, long511},
      {padded, 0, false, padded.substr(1, 509)},
      {long512, 0, true, L""},
      {long512, 300, false, long512.substr(0, 300)},
  };
  for (const Case& c : cases) {
    const wchar_t* got = TrimWhitespace(c.text.c_str(), c.length);
    if (c.refused) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::wstring(got), c.expected);
    }
  }
  EXPECT_EQ(TrimWhitespace(nullptr), nullptr);

  // A result stays intact while another thread trims.
  const wchar_t* mine = TrimWhitespace(L"  alpha  ");
  std::wstring theirs;
  std::thread other([&] { theirs = TrimWhitespace(L" beta-gamma-delta "); });
  other.join();
  // If the threads shared one buffer, the longer text trimmed by the other thread would have
  // overwritten this one.
  EXPECT_STREQ(mine, L"alpha");
  EXPECT_EQ(theirs, L"beta-gamma-delta");
}

TEST(ScreenPlacement, KeepRectOnScreen) {
  struct Case {
    RECT rect;
    int margin;
    RECT expected;
    bool moved;
  };
  // The screen is 1920 x 1080 here. A rectangle is shifted and never resized: 1940 is 20 too far
  // right, so both sides move left by 20. With a margin of 30, 1900 + 30 is 10 too far, while 1890
  // + 30 fits exactly and stays.
  const Case cases[] = {
      {{1800, 100, 1940, 200}, 0, {1780, 100, 1920, 200}, true},  // 20 px beyond the right edge
      {{-30, 100, 70, 200}, 0, {0, 100, 100, 200}, true},
      {{10, 1070, 110, 1170}, 0, {10, 980, 110, 1080}, true},  // below the bottom
      {{10, -5, 110, 95}, 0, {10, 0, 110, 100}, true},
      {{100, 0, 2100, 100}, 0, {0, 0, 2000, 100}, true},  // wider than the screen: on its left edge
      {{0, -100, 100, 1200}, 0, {0, 0, 100, 1300}, true},  // higher: on its top edge
      {{100, 100, 300, 300}, 0, {100, 100, 300, 300}, false},
      {{0, 0, 1920, 1080}, 0, {0, 0, 1920, 1080}, false},
      {{1800, 100, 1900, 200}, 30, {1790, 100, 1890, 200}, true},  // the margin must fit too
      {{1800, 100, 1890, 200}, 30, {1800, 100, 1890, 200}, false},
  };
  for (const Case& c : cases) {
    // KeepRectOnScreen changes its argument in place, so it gets a copy and the case stays intact
    // for the messages.
    RECT r = c.rect;
    EXPECT_EQ(KeepRectOnScreen(r, c.margin), c.moved) << c.rect.left << "," << c.rect.top;
    EXPECT_EQ(r, c.expected) << c.rect.left << "," << c.rect.top;
  }

  // A virtual screen of two monitors with the second left of the primary.
  plat::ui::SetVirtualScreen(RECT{-1280, 0, 1920, 1080});
  RECT left{-1300, 10, -1200, 20};
  EXPECT_TRUE(KeepRectOnScreen(left, 0));
  EXPECT_EQ(left, (RECT{-1280, 10, -1180, 20}));
  // Negative coordinates are valid here, since the limits come from the virtual screen and not
  // from zero.
  RECT onSecond{-1000, 10, -900, 20};
  EXPECT_FALSE(KeepRectOnScreen(onSecond, 0));
  // The virtual screen is shared by the process, and the window test below expects the single
  // monitor.
  plat::ui::SetVirtualScreen(RECT{0, 0, 1920, 1080});
}

namespace {
LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
}  // namespace

TEST(ScreenPlacement, KeepWindowOnScreenMovesTheWindow) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = L"KeepOnScreenTest";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // The right edge is at 1900 + 100 = 2000, 80 beyond the screen, so the window moves to 1820; the
  // bottom at 1050 fits and stays.
  HWND top = CreateWindowExW(0, L"KeepOnScreenTest", nullptr, 0, 1900, 1000, 100, 50, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(KeepWindowOnScreen(top));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(top, &r));
  EXPECT_EQ(r, (RECT{1820, 1000, 1920, 1050}));
  EXPECT_FALSE(KeepWindowOnScreen(top));  // already on the screen

  // A child is placed in its parent's coordinates.
  HWND parent = CreateWindowExW(0, L"KeepOnScreenTest", nullptr, 0, 1000, 0, 1000, 200, nullptr, nullptr, nullptr,
                                nullptr);
  // On the screen the child starts at 1000 + 950 = 1950 and has to move left by 130, to 820 inside
  // its parent. GetWindowRect reports it as 1820.
  HWND child = CreateWindowExW(0, L"KeepOnScreenTest", nullptr, WS_CHILD, 950, 10, 100, 20, parent, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(KeepWindowOnScreen(child));
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r, (RECT{1820, 10, 1920, 30}));

  // Inside a client-edged child the client area starts 2 pixels in; an owned
  // window is placed in screen coordinates, whatever its owner's position.
  HWND edged = CreateWindowExW(WS_EX_CLIENTEDGE, L"KeepOnScreenTest", nullptr, WS_CHILD, 100, 50, 900, 100, parent,
                               nullptr, nullptr, nullptr);
  // The edged window's client area starts at 1000 + 100 + 2 = 1102 across and 0 + 50 + 2 = 52
  // down. The inner window therefore begins at 1952 and 57, and only its horizontal position
  // changes.
  HWND inner = CreateWindowExW(0, L"KeepOnScreenTest", nullptr, WS_CHILD, 850, 5, 100, 20, edged, nullptr, nullptr,
                               nullptr);
  // With WS_POPUP the window argument names an owner instead of a parent, so 1850 is already a
  // screen coordinate.
  HWND owned = CreateWindowExW(0, L"KeepOnScreenTest", nullptr, WS_POPUP, 1850, 5, 100, 20, parent, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(owned, nullptr);
  EXPECT_TRUE(KeepWindowOnScreen(inner));
  ASSERT_TRUE(GetWindowRect(inner, &r));
  EXPECT_EQ(r, (RECT{1820, 57, 1920, 77}));
  EXPECT_TRUE(KeepWindowOnScreen(owned));
  ASSERT_TRUE(GetWindowRect(owned, &r));
  EXPECT_EQ(r, (RECT{1820, 5, 1920, 25}));

  // Destroying the parent also destroys its children and the windows it owns, so those need no
  // calls of their own.
  DestroyWindow(parent);
  DestroyWindow(top);
  // A handle whose window is gone is refused just like a null one.
  EXPECT_FALSE(KeepWindowOnScreen(top));
  EXPECT_FALSE(KeepWindowOnScreen(nullptr));
  // A window class can be unregistered only when no window of it is left, so this comes last.
  UnregisterClassW(L"KeepOnScreenTest", nullptr);
}
