// Making, showing and destroying a thousand buttons, labels and group boxes leaves no drawing object behind.
#include <gtest/gtest.h>

#include <array>

#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/group_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/ui/ui_test.h"

namespace {

using plat::gdi::Kind;

// Builds, shows and deletes one small control tree again and again, with a count of every listed
// kind of drawing object taken before and after. Each pass hangs seven controls on a panel, gives
// them windows, lays them out, pumps the messages and deletes the panel. Only the round of 1000
// passes is compared, against counts taken after the short first round.
std::array<std::size_t, 7> Counts() {
  std::array<std::size_t, 7> counts{};
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = plat::gdi::LiveCount(kinds[i]);
  return counts;
}

// The screen DC is released before returning, or each call would raise the Dc count. The caller
// gets the bitmap to own.
HBITMAP SmallBitmap() {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 6, 6);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

using LifecycleTest = controlstest::TopLevelTest;

TEST_F(LifecycleTest, ManyOfEachLeaveTheDrawingObjectsAsBefore) {
  // The first round fills the process-wide caches (stock fonts, the shared font cache: each box style's
  // font) that stay for good.
  for (int round = 0; round < 2; ++round) {
    const auto before = Counts();
    for (int i = 0; i < (round == 0 ? 3 : 1000); ++i) {
      auto* panel = new CVrnPanel();
      auto* button = new CVrnButton();
      button->SetText(L"OK");
      button->SetDefault(true);
      auto* box = new CVrnCheckBox();
      box->SetText(L"Enable");
      box->SetTextColor(RGB(200, 0, 0));
      auto* radio = new CVrnRadioButton();
      radio->SetCheck(true);
      auto* label = new CVrnStatic();
      label->SetText(L"Name:");
      auto* picture = new CVrnStatic();
      picture->BitmapResource().SetBitmap(SmallBitmap());
      auto* group = new CVrnGroupBox();
      group->SetText(L"General");
      // The three passes of the first round give styles 0, 1 and 2, so no style is new in the
      // counted round.
      group->SetBoxStyle(i % 3);
      group->AddChild(new CVrnCheckBox());
      auto* checked = new CVrnCheckedGroupBox();
      checked->SetText(L"Logging");
      for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{button, box, radio, label, picture, group, checked})
        panel->AddChild(w);
      ASSERT_NE(panel->Create(m_top), nullptr);
      MoveWindow(panel->GetHwnd(), 0, 0, 280, 280, TRUE);
      panel->Relayout();
      plat::ui::PumpMessages();
      for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{button, box, label, group}) w->ResetMeasure();
      // Only the panel is deleted here, so its children and the picture's bitmap have to go with
      // it for the counts to match.
      panel->Delete();
    }
    plat::ui::PumpMessages();
    if (round == 1) {
      // The kinds are compared one by one, so a gain in one cannot hide behind a loss in another.
      EXPECT_EQ(Counts(), before);
    }
  }
}

}  // namespace
