// The date-time picker under a real display (a private Xvfb, the GTK backend): an xdotool click on the
// drop-down button shows the month below the field as a window of its own, a click outside closes it with
// the date unchanged, and a click on a day sets the date.
#include <gtest/gtest.h>

#include <string>

#include "common/ui/controls/date_time.h"
#include "common/ui/controls/tests/display/display_host.h"

namespace {

class DateTimeDisplayTest : public controlstest::DisplayHostTest {
 protected:
  DateTimeDisplayTest() : DisplayHostTest(L"DateTimeDisplayTop", RECT{100, 100, 400, 200}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    if (IsSkipped()) return;
    m_picker = new CVrnDateTime();
    m_host->AddChild(m_picker);
    CreateHost();
    SetWindowPos(m_picker->GetHwnd(), nullptr, 10, 10, 160, 24, SWP_NOZORDER);
    SYSTEMTIME at{2026, 12, 1, 28, 14, 5, 9, 0};
    ASSERT_TRUE(m_picker->SetSystemTime(GDT_VALID, &at));
  }
  void Click(POINT p) { Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"); }
  POINT Button() {
    RECT r{};
    GetWindowRect(m_picker->GetHwnd(), &r);
    return POINT{r.right - 8, (r.top + r.bottom) / 2};
  }
  HWND Month() { return plat::comctl::DateTimeMonthPopup(m_picker->GetHwnd()); }
  WORD Day() {
    SYSTEMTIME t{};
    m_picker->GetSystemTime(&t);
    return t.wDay;
  }

  CVrnDateTime* m_picker = nullptr;
};

TEST_F(DateTimeDisplayTest, TheMonthOpensBelowClosesOutsideAndSetsADay) {
  WaitShown();
  Click(Button());
  ASSERT_TRUE(q7test::ServeUntil([&] { return Month() != nullptr; })) << "the click opened no month";
  RECT field{}, month{};
  GetWindowRect(m_picker->GetHwnd(), &field);
  GetWindowRect(Month(), &month);
  EXPECT_EQ(month.left, field.left);
  EXPECT_EQ(month.top, field.bottom);
  // Outside every window of ours: the grab brings the click to the month, which closes.
  Click(POINT{month.right + 150, month.bottom + 100});
  ASSERT_TRUE(q7test::ServeUntil([&] { return Month() == nullptr; })) << "a click outside left it open";
  EXPECT_EQ(Day(), 28);
  Click(Button());
  ASSERT_TRUE(q7test::ServeUntil([&] { return Month() != nullptr; }));
  const POINT third = plat::comctl::DateTimeMonthDayPoint(m_picker->GetHwnd(), 3);
  ASSERT_NE(third.x, -1);
  Click(third);
  EXPECT_TRUE(q7test::ServeUntil([&] { return Month() == nullptr && Day() == 3; })) << "day " << Day();
}

}  // namespace
