// What the picture buttons make they give back: after many image changes and destroyed buttons every GDI
// object kind and the image lists are back at their counts (and the sanitizer build finds no leak).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/mini_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "platform/base/unicode.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"

namespace {

namespace t = plat::ui::test;
using plat::gdi::Kind;

// ExpectSame labels its failures by position in this array, so a new kind needs its name at the
// same index there.
constexpr std::array<Kind, 7> kKinds = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font,
                                        Kind::Bitmap, Kind::Region, Kind::Icon};

// A snapshot is only ever compared with another snapshot, not with zero, so objects alive before
// the loops start do not disturb the result.
struct Counts {
  std::array<std::size_t, kKinds.size()> gdi{};
  std::size_t imageLists = 0;
  static Counts Now() {
    Counts c;
    for (std::size_t i = 0; i < kKinds.size(); ++i) c.gdi[i] = plat::gdi::LiveCount(kKinds[i]);
    c.imageLists = plat::gdi::ImageListLiveCount();
    return c;
  }
};

void ExpectSame(const Counts& before, const Counts& after) {
  const char* names[] = {"DCs", "pens", "brushes", "fonts", "bitmaps", "regions", "icons"};
  for (std::size_t i = 0; i < kKinds.size(); ++i) EXPECT_EQ(after.gdi[i], before.gdi[i]) << names[i];
  EXPECT_EQ(after.imageLists, before.imageLists) << "image lists";
}

// Draws a red square from 4 to 12 on a 16 x 16 field of the key colour. The caller owns the
// returned bitmap and has to delete it.
HBITMAP KeyedSquare() {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(mem, bitmap);
  FillSolidRect(mem, RECT{0, 0, 16, 16}, kTransparentCyan);
  FillSolidRect(mem, RECT{4, 4, 12, 12}, RGB(200, 30, 30));
  // The bitmap must leave the memory DC before it is handed out, since GDI lets a bitmap be
  // selected into only one DC at a time.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

using PictureButtonsLeakTest = controlstest::TopLevelTest;

TEST_F(PictureButtonsLeakTest, ImageChangesAndDestroyedButtonsGiveEverythingBack) {
  q7test::TempDir dir;
  HBITMAP mine = KeyedSquare();
  const std::string png = (dir / "square.png").string();
  ASSERT_TRUE(plat::gdi::WritePng(mine, png));
  const std::wstring path = plat::NativePathToWide(png);
  auto* panel = new CVrnPanel();
  ASSERT_NE(panel->Create(m_top), nullptr);
  MoveWindow(panel->GetHwnd(), 0, 0, 200, 100, TRUE);
  t::Pump();
  // The baseline is taken once the panel's window exists and its messages are pumped. The panel
  // and the caller's bitmap are still alive at the second snapshot, so they count on both sides.
  const Counts before = Counts::Now();

  for (int i = 0; i < 1000; ++i) {
    auto* mini = new CVrnMiniButton();
    panel->AddChild(mini);
    if (i % 10 == 0) {  // with a window that paints every tenth time
      mini->Create(panel->GetHwnd());
      MoveWindow(mini->GetHwnd(), 5, 5, 20, 20, TRUE);
    }
    // Bitmap, file, bitmap: each later call replaces an image the button already holds, which is
    // where a forgotten release would add up over 1000 rounds.
    mini->SetImageBitmap(mine);
    mini->SetImageFile(path);
    ASSERT_FALSE(mini->GetImage()->IsNull()) << "the PNG loads";
    if (mini->GetHwnd()) UpdateWindow(mini->GetHwnd());
    mini->SetImageBitmap(mine);
    panel->RemoveChild(mini);
    mini->Delete();
  }
  for (int i = 0; i < 100; ++i) {
    auto* button = new CVrnBitmapButton();
    ImageList_AddMasked(button->GetImageList(), mine, kTransparentCyan);
    // Only the first state gets an image, index 0 of the list just filled; the others stay at -1.
    button->SetImages(0, -1, -1, -1);
    button->SetToolTipText(L"Refresh");
    panel->AddChild(button);
    button->Create(panel->GetHwnd());
    MoveWindow(button->GetHwnd(), 5, 5, 24, 24, TRUE);
    button->SetEnabled(false);  // paints the generated grey image
    UpdateWindow(button->GetHwnd());
    HIMAGELIST shared = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    button->SetImageList(shared, true);  // the own list goes; the shared one stays the caller's
    panel->RemoveChild(button);
    button->Delete();
    // The shared list is made and destroyed within one round, so it adds nothing to the final
    // count.
    ImageList_Destroy(shared);
  }
  t::Pump();
  ExpectSame(before, Counts::Now());
  // GetObjectW returns 0 for a handle that is no longer a bitmap, so this has to run before the
  // DeleteObject below.
  BITMAP info{};
  EXPECT_NE(GetObjectW(mine, sizeof(info), &info), 0) << "the caller's bitmap survived";
  panel->Delete();
  DeleteObject(mine);
}

}  // namespace
