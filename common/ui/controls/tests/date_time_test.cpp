// The framework's date-time picker: its defaults and class, property 29 (written before creation it picks
// the form; after creation only a new window shows it), the date and time through the picker's messages,
// and Up on a field.
#include <gtest/gtest.h>

#include <string>

#include "common/ui/controls/date_time.h"
#include "common/ui/controls/tests/numeric_fixture.h"
#include "platform/comctl/updown.h"

namespace {

namespace t = plat::ui::test;

class VrnDateTimeTest : public numerictest::FieldTest {};

TEST_F(VrnDateTimeTest, DefaultsAndThePropertyTable) {
  CVrnDateTime fresh;
  EXPECT_EQ(fresh.GetStyle(), static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP));
  EXPECT_EQ(fresh.GetExStyle(), static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_EQ(fresh.GetAlignY(), 2);
  SIZE size{};
  fresh.ResetMeasure();
  fresh.GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 120);
  EXPECT_EQ(size.cy, 24);
  const struct {
    std::int32_t written;
    DWORD bits;
    std::int32_t read;
  } cases[] = {{1, DTS_LONGDATEFORMAT, 1}, {3, DTS_TIMEFORMAT, 3}, {2, 0, 0}, {7, 0, 0}, {0, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    CVrnDateTime d;
    d.SetIntProperty(29, 3);  // a form to clear first
    ASSERT_TRUE(d.SetIntProperty(29, c.written));
    EXPECT_EQ(d.GetStyle() & (DTS_TIMEFORMAT | DTS_LONGDATEFORMAT), c.bits) << c.written;
    std::int32_t back = -5;
    ASSERT_TRUE(d.GetIntProperty(29, back));
    EXPECT_EQ(back, c.read) << c.written;
  }
  VrnPropertyEntry entry{};
  EXPECT_FALSE(fresh.GetPropertyType(29, entry)) << "served, not listed";
}

TEST_F(VrnDateTimeTest, TheFormTakesEffectWhenTheWindowIsMade) {
  auto* d = new CVrnDateTime();
  d->SetIntProperty(29, 3);
  Make(d);
  wchar_t cls[32] = {};
  GetClassNameW(d->GetHwnd(), cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnDateTime");
  const std::wstring time = plat::comctl::DateTimeText(d->GetHwnd());
  EXPECT_EQ(time.size(), 8u) << "hh:mm:ss: " << std::string(time.begin(), time.end());
  d->SetIntProperty(29, 1);
  SYSTEMTIME at{2026, 12, 0, 28, 14, 5, 9, 0};
  ASSERT_TRUE(d->SetSystemTime(GDT_VALID, &at));
  EXPECT_EQ(plat::comctl::DateTimeText(d->GetHwnd()).size(), 8u) << "still the time";
  // Made again, the window shows the long date.
  d->Destroy();
  ASSERT_NE(d->Create(m_panel.GetHwnd()), nullptr);
  ASSERT_TRUE(d->SetSystemTime(GDT_VALID, &at));
  EXPECT_NE(plat::comctl::DateTimeText(d->GetHwnd()).find(L"2026"), std::wstring::npos);
  EXPECT_GT(plat::comctl::DateTimeText(d->GetHwnd()).size(), 12u);
}

TEST_F(VrnDateTimeTest, TheDateRoundTripsAndUpMovesAFieldByOne) {
  auto* d = Make(new CVrnDateTime());
  SYSTEMTIME at{2026, 6, 0, 15, 8, 30, 0, 0};
  ASSERT_TRUE(d->SetSystemTime(GDT_VALID, &at));
  SYSTEMTIME back{};
  ASSERT_EQ(d->GetSystemTime(&back), static_cast<DWORD>(GDT_VALID));
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wMonth, 6);
  EXPECT_EQ(back.wDay, 15);
  EXPECT_EQ(back.wDayOfWeek, 1) << "a Monday";
  EXPECT_EQ(back.wHour, 8);
  ASSERT_EQ(GetFocus(), d->GetHwnd());
  t::Key(VK_UP);
  SYSTEMTIME after{};
  d->GetSystemTime(&after);
  // The locale decides which field comes first; exactly that one moved by one.
  const int moved = (after.wYear - back.wYear) + (after.wMonth - back.wMonth) + (after.wDay - back.wDay);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(after.wHour, 8);
}

}  // namespace
