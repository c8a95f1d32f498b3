// The date-time picker under a real display (a private Xvfb, the GTK backend): an xdotool click on the
// drop-down button shows the month below the field as a window of its own, a click outside closes it with
// the date unchanged, and a click on a day sets the date.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/ui/controls/date_time.h"
#include "common/ui/controls/panel.h"
#include "platform/gtk/backend.h"
#include "platform/ui/backend.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xvfb.h"

namespace {

class DateTimeDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_host = new CVrnPanel();
    m_host->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    m_host->SetText(L"DateTimeDisplayTop");
    m_picker = new CVrnDateTime();
    m_host->AddChild(m_picker);
    ASSERT_NE(m_host->Create(nullptr), nullptr);
    m_host->SetWindowRect(RECT{100, 100, 400, 200});
    SetWindowPos(m_picker->GetHwnd(), nullptr, 10, 10, 160, 24, SWP_NOZORDER);
    SYSTEMTIME at{2026, 12, 1, 28, 14, 5, 9, 0};
    ASSERT_TRUE(m_picker->SetSystemTime(GDT_VALID, &at));
  }
  void TearDown() override {
    if (m_host) m_host->Delete();
    q7test::ServeUntil([] { return true; });
  }
  void Click(POINT p) {
    bool finished = false;
    q7test::Xdotool(m_xvfb.Display(), "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1",
                    &finished);
    EXPECT_TRUE(finished);
  }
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

  q7test::Xvfb m_xvfb;
  CVrnPanel* m_host = nullptr;
  CVrnDateTime* m_picker = nullptr;
};

TEST_F(DateTimeDisplayTest, TheMonthOpensBelowClosesOutsideAndSetsADay) {
  bool finished = false;
  ASSERT_NE(q7test::Xdotool(m_xvfb.Display(), "search --sync --onlyvisible --name DateTimeDisplayTop", &finished), "");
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
