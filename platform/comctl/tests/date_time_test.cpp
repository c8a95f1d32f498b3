// The date-time picker over real windows, in child processes of this test under a fixed locale (its
// fields follow LC_TIME): the three forms in the "C" and the German locale, the date and time set and read,
// fields chosen by click and Left / Right and changed by Up / Down and digits (with the parent told), the
// time form's up-down, and the month popup: below the field, holding the capture, closed by Escape or a
// click outside with the date unchanged, a day click setting the date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/date_time.h"
#include "platform/comctl/updown.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/locale_child.h"

namespace {

namespace t = plat::ui::test;

constexpr const char* kChildLocale = "Q7_DATE_TIME_CHILD_LOCALE";

std::vector<SYSTEMTIME> g_changes;
std::vector<UINT> g_codes;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* nm = reinterpret_cast<const NMDATETIMECHANGE*>(lParam);
    if (nm->nmhdr.code == DTN_DATETIMECHANGE || nm->nmhdr.code == DTN_DROPDOWN || nm->nmhdr.code == DTN_CLOSEUP)
      g_codes.push_back(nm->nmhdr.code);
    if (nm->nmhdr.code == DTN_DATETIMECHANGE) g_changes.push_back(nm->st);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

SYSTEMTIME Date(WORD y, WORD m, WORD d, WORD h = 14, WORD mi = 5, WORD s = 9) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  return t;
}

// The picker's up-down child, or null.
HWND ChildUpDown(HWND picker) {
  for (HWND c = GetWindow(picker, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(c, name, 64);
    if (std::wstring(name) == UPDOWN_CLASSW) return c;
  }
  return nullptr;
}

std::string Describe(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wDayOfWeek);
  return text;
}

class DateTimePickerInChild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_DATE_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"DateTimeTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    locale_ = std::getenv(kChildLocale) ? std::getenv(kChildLocale) : "";
    if (locale_.empty()) GTEST_SKIP() << "runs in the children of DateTimeLocales.EachFormUnderCAndGerman";
    g_changes.clear();
    g_codes.clear();
    parent_ = CreateWindowExW(0, L"DateTimeTestParent", L"", WS_POPUP | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    if (parent_) DestroyWindow(parent_);
    t::Pump();
  }
  HWND Picker(DWORD style, const SYSTEMTIME& at, int width = 200) {
    HWND h = CreateWindowExW(0, DATETIMEPICK_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, 22, parent_,
                             nullptr, nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&at)));
    return h;
  }
  static SYSTEMTIME Get(HWND h) {
    SYSTEMTIME t{};
    EXPECT_EQ(SendMessageW(h, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)), GDT_VALID);
    return t;
  }
  static POINT FieldPoint(HWND h, int field) {
    RECT r{};
    EXPECT_TRUE(plat::comctl::DateTimeFieldRect(h, field, &r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(h, &p);
    return p;
  }
  static POINT Button(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    POINT p{r.right - 5, (r.top + r.bottom) / 2};
    ClientToScreen(h, &p);
    return p;
  }
  std::string locale_;
  HWND parent_ = nullptr;
};

TEST_F(DateTimePickerInChild, TheFormsFollowTheLocale) {
  const bool german = locale_.rfind("de_DE", 0) == 0;
  const SYSTEMTIME at = Date(2026, 12, 28);
  HWND shortForm = Picker(DTS_SHORTDATEFORMAT, at);
  HWND longForm = Picker(DTS_LONGDATEFORMAT, at);
  HWND timeForm = Picker(DTS_TIMEFORMAT, at);
  EXPECT_EQ(plat::comctl::DateTimeText(shortForm), german ? L"28.12.2026" : L"12/28/26");
  // The long date orders day, month and year as the short one does: one locale's forms, not two.
  EXPECT_EQ(plat::comctl::DateTimeText(longForm), german ? L"Montag, 28 Dezember 2026" : L"Monday, December 28, 2026");
  EXPECT_EQ(plat::comctl::DateTimeText(timeForm), L"14:05:09");
  // The form is read at creation only.
  SetWindowLongW(shortForm, GWL_STYLE, GetWindowLongW(shortForm, GWL_STYLE) | static_cast<LONG>(DTS_LONGDATEFORMAT));
  EXPECT_EQ(plat::comctl::DateTimeText(shortForm), german ? L"28.12.2026" : L"12/28/26");
  // Only the time form has an up-down.
  EXPECT_NE(ChildUpDown(timeForm), nullptr);
  EXPECT_EQ(ChildUpDown(shortForm), nullptr);
  // A date with DTS_UPDOWN steps with an up-down in place of the month.
  HWND stepped = Picker(DTS_UPDOWN, at);
  ASSERT_NE(ChildUpDown(stepped), nullptr);
  SetFocus(stepped);
  t::Key(0x73);  // F4
  EXPECT_EQ(plat::comctl::DateTimeMonthPopup(stepped), nullptr);
}

TEST_F(DateTimePickerInChild, SetAndGetRoundTripAndBadTimesAreRefused) {
  HWND h = Picker(DTS_SHORTDATEFORMAT, Date(2024, 2, 29, 23, 59, 58));
  SYSTEMTIME back = Get(h);
  EXPECT_EQ(Describe(back), "2024-02-29 23:59:58 dow 4");
  const SYSTEMTIME bad[] = {Date(2023, 2, 29), Date(1600, 1, 1), Date(2026, 13, 1), Date(2026, 1, 0),
                            Date(2026, 1, 1, 24), Date(2026, 1, 1, 0, 60)};
  for (const SYSTEMTIME& b : bad) {
    EXPECT_FALSE(SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&b))) << Describe(b);
    EXPECT_EQ(Describe(Get(h)), "2024-02-29 23:59:58 dow 4");
  }
  const SYSTEMTIME good = Date(2026, 1, 1);
  EXPECT_FALSE(SendMessageW(h, DTM_SETSYSTEMTIME, GDT_NONE, reinterpret_cast<LPARAM>(&good))) << "no none state";
  EXPECT_FALSE(SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, 0));
  EXPECT_TRUE(g_changes.empty()) << "a date set by code is not reported";
}

TEST_F(DateTimePickerInChild, FieldsAreChosenAndChangedByKeysAndDigits) {
  // "C": month/day/year.
  HWND h = Picker(DTS_SHORTDATEFORMAT, Date(2026, 12, 31));
  t::Click(FieldPoint(h, 2));  // the day
  EXPECT_EQ(plat::comctl::DateTimeSelectedField(h), 2);
  t::Key(VK_UP);
  EXPECT_EQ(Describe(Get(h)), "2026-12-01 14:05:09 dow 2") << "the day wraps within its month";
  t::Key(VK_DOWN);
  EXPECT_EQ(Get(h).wDay, 31);
  t::Key(VK_LEFT);
  EXPECT_EQ(plat::comctl::DateTimeSelectedField(h), 0) << "the month, over the '/'";
  t::Key(VK_LEFT);
  EXPECT_EQ(plat::comctl::DateTimeSelectedField(h), 0) << "no field further left";
  t::Key(VK_DOWN);
  EXPECT_EQ(Describe(Get(h)), "2026-11-30 14:05:09 dow 1") << "November has 30 days";
  t::Type(L"02");
  EXPECT_EQ(Get(h).wMonth, 2);
  EXPECT_EQ(Get(h).wDay, 28);
  EXPECT_EQ(plat::comctl::DateTimeSelectedField(h), 2) << "two digits fill the field and move on";
  t::Type(L"9");
  EXPECT_EQ(Get(h).wDay, 9);
  EXPECT_EQ(g_changes.size(), 5u);
  EXPECT_EQ(Describe(g_changes.back()), "2026-02-09 14:05:09 dow 1");
  // The time form's up-down steps the chosen field.
  DestroyWindow(h);
  HWND time = Picker(DTS_TIMEFORMAT, Date(2026, 1, 1, 23, 0, 0));
  t::Click(FieldPoint(time, 0));
  HWND upDown = ChildUpDown(time);
  ASSERT_NE(upDown, nullptr);
  POINT up{4, 3};
  ClientToScreen(upDown, &up);
  t::Click(up);
  EXPECT_EQ(Get(time).wHour, 0) << "hours wrap";
  EXPECT_EQ(Get(time).wDay, 1) << "within the field only";
  t::Key(VK_RIGHT);
  t::Key(VK_DOWN);
  EXPECT_EQ(Get(time).wMinute, 59);
}

TEST_F(DateTimePickerInChild, TheMonthOpensBelowAndClosesOrSetsTheDay) {
  HWND h = Picker(DTS_SHORTDATEFORMAT, Date(2026, 12, 28));
  t::Click(Button(h));
  HWND month = plat::comctl::DateTimeMonthPopup(h);
  ASSERT_NE(month, nullptr);
  RECT field{}, popup{};
  GetWindowRect(h, &field);
  GetWindowRect(month, &popup);
  EXPECT_EQ(popup.left, field.left);
  EXPECT_EQ(popup.top, field.bottom);
  EXPECT_EQ(GetCapture(), month);
  EXPECT_EQ(GetFocus(), h) << "the field keeps the keyboard";
  t::Key(VK_ESCAPE);
  EXPECT_EQ(plat::comctl::DateTimeMonthPopup(h), nullptr);
  EXPECT_FALSE(IsWindow(month));
  EXPECT_EQ(GetCapture(), nullptr);
  // A click outside closes it with the date unchanged.
  t::Click(Button(h));
  ASSERT_NE(plat::comctl::DateTimeMonthPopup(h), nullptr);
  t::Click(POINT{popup.right + 40, popup.bottom + 20});
  EXPECT_EQ(plat::comctl::DateTimeMonthPopup(h), nullptr);
  EXPECT_EQ(Get(h).wDay, 28);
  EXPECT_TRUE(g_changes.empty());
  // A day sets the date, keeping the time.
  t::Click(Button(h));
  const POINT day = plat::comctl::DateTimeMonthDayPoint(h, 3);
  ASSERT_NE(day.x, -1);
  t::Click(day);
  EXPECT_EQ(plat::comctl::DateTimeMonthPopup(h), nullptr);
  EXPECT_EQ(Describe(Get(h)), "2026-12-03 14:05:09 dow 4");
  ASSERT_EQ(g_changes.size(), 1u);
  EXPECT_EQ(g_codes, (std::vector<UINT>{DTN_DROPDOWN, DTN_CLOSEUP, DTN_DROPDOWN, DTN_CLOSEUP, DTN_DROPDOWN,
                                        DTN_CLOSEUP, DTN_DATETIMECHANGE}));
  g_codes.clear();
  // The title's arrows turn the month on view: the day clicked then is November's.
  t::Click(Button(h));
  month = plat::comctl::DateTimeMonthPopup(h);
  ASSERT_NE(month, nullptr);
  POINT previous{12, 12};  // the left arrow in the title
  ClientToScreen(month, &previous);
  t::Click(previous);
  ASSERT_EQ(plat::comctl::DateTimeMonthPopup(h), month) << "turning keeps it open";
  t::Click(plat::comctl::DateTimeMonthDayPoint(h, 30));
  EXPECT_EQ(Describe(Get(h)), "2026-11-30 14:05:09 dow 1");
  // Alt+Down opens it too; destroying the picker takes it away.
  SetFocus(h);
  t::Key(VK_DOWN, {VK_MENU});
  month = plat::comctl::DateTimeMonthPopup(h);
  ASSERT_NE(month, nullptr);
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(month));
}

TEST(DateTimeLocales, EachFormUnderCAndGerman) {
  EXPECT_TRUE(q7test::PassesUnderLocale("C", kChildLocale, "DateTimePickerInChild.*"));
  if (!q7test::LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale installed: its forms did not run";
  EXPECT_TRUE(q7test::PassesUnderLocale("de_DE.UTF-8", kChildLocale, "DateTimePickerInChild.TheFormsFollowTheLocale"));
}

}  // namespace
