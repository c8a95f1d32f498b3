/*
 * Checks the toolbar's built-in picture sets: that TB_LOADIMAGES creates and extends an image list
 * with the right answers, that the bar destroys the list it made, and that the standard pictures
 * match a checked-in PNG pixel for pixel. The window classes are registered once for the suite,
 * and each test gets a fresh parent window. The count of live image lists is taken before a test
 * and compared after it, so a list left behind by a bar fails that test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/comctl/commctrl.h"
#include "platform/gdi/tests/canvas.h"

namespace {

class ToolbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ToolbarTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    lists_ = plat::gdi::ImageListLiveCount();
    parent_ = CreateWindowExW(0, L"ToolbarTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent destroys its child bars too, so the lists they made must be gone
    // before the count is compared.
    DestroyWindow(parent_);
    EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists_) << "a tool bar destroys the image list it made";
  }
  HWND Toolbar() {
    return CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NODIVIDER, 0, 0, 0, 0,
                           parent_, nullptr, nullptr, nullptr);
  }
  std::size_t lists_ = 0;
  HWND parent_ = nullptr;
};

TEST_F(ToolbarTest, InitialisingTwiceAndBadStructures) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  init.dwSize = 4;
  EXPECT_FALSE(InitCommonControlsEx(&init));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Class names are matched without regard to case, so the lower-case name finds the toolbar
  // class.
  EXPECT_TRUE(GetClassInfoExW(nullptr, L"toolbarwindow32", &wc));
}

TEST_F(ToolbarTest, StandardSetsFillTheImageList) {
  HWND bar = Toolbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SendMessageW(bar, TB_BUTTONSTRUCTSIZE, 20, 0), 0);
  EXPECT_EQ(SendMessageW(bar, TB_GETIMAGELIST, 0, 0), 0);
  EXPECT_EQ(SendMessageW(bar, TB_LOADIMAGES, IDB_STD_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)), 0);
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETIMAGELIST, 0, 0));
  ASSERT_NE(list, nullptr);
  // STD_PRINT is the last index of the set, 14, so there are 15 pictures.
  EXPECT_EQ(ImageList_GetImageCount(list), STD_PRINT + 1);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(list, &cx, &cy);
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  // Loading again appends after what is there; a set we do not draw adds nothing; another module is refused.
  EXPECT_EQ(SendMessageW(bar, TB_LOADIMAGES, IDB_STD_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)), 15);
  // The answer is the index at which new pictures would start, here 2 x 15, although none are
  // added.
  EXPECT_EQ(SendMessageW(bar, TB_LOADIMAGES, IDB_VIEW_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)), 30);
  EXPECT_EQ(ImageList_GetImageCount(list), 30);
  EXPECT_EQ(SendMessageW(bar, TB_LOADIMAGES, IDB_STD_SMALL_COLOR, 0), -1);

  HWND other = Toolbar();
  // A set without pictures still makes a list of its icon size, and that list too has to go with
  // its bar.
  EXPECT_EQ(SendMessageW(other, TB_LOADIMAGES, IDB_HIST_LARGE_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)), 0);
  auto empty = reinterpret_cast<HIMAGELIST>(SendMessageW(other, TB_GETIMAGELIST, 0, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(empty), 0);
  ImageList_GetIconSize(empty, &cx, &cy);
  EXPECT_EQ(cx, 24);
  EXPECT_TRUE(DestroyWindow(other));
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists_ + 1);
}

// The fifteen pictures as the image list draws them, on white and on the
// button face, at their size and three times larger, compared exactly with
// the checked-in picture. Q7_UPDATE_GOLDEN=1 writes a new one (look at it
// before checking it in).
TEST_F(ToolbarTest, StandardPicturesMatchTheGoldenPicture) {
  HWND bar = Toolbar();
  SendMessageW(bar, TB_LOADIMAGES, IDB_STD_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL));
  auto list = reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETIMAGELIST, 0, 0));
  ASSERT_NE(list, nullptr);
  // Cells of 20 hold a 16 pixel picture with 2 around it. The canvas is 900 x 160: 40 rows at
  // normal size, then 120 at three times that.
  constexpr int kW = 15 * 20 * 3, kH = 2 * 20 + 2 * 20 * 3;
  plat::gdi::test::Canvas c(kW, kH);
  plat::gdi::test::Canvas small(15 * 20, 40);
  RECT face{0, 20, 15 * 20, 40};
  FillRect(small.dc(), &face, GetSysColorBrush(COLOR_BTNFACE));
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(ImageList_Draw(list, i, small.dc(), 20 * i + 2, 2, ILD_TRANSPARENT));
    ASSERT_TRUE(ImageList_Draw(list, i, small.dc(), 20 * i + 2, 22, ILD_TRANSPARENT));
  }
  BitBlt(c.dc(), 0, 0, 15 * 20, 40, small.dc(), 0, 0, SRCCOPY);
  // This mode repeats pixels instead of blending them, so each becomes an exact 3 x 3 block.
  SetStretchBltMode(c.dc(), COLORONCOLOR);
  StretchBlt(c.dc(), 0, 40, kW, 120, small.dc(), 0, 0, 15 * 20, 40, SRCCOPY);

  const std::string golden = std::string(Q7_TEST_SOURCE_DIR) + "/platform/comctl/tests/std_small_golden.png";
  const std::string actual = std::string(Q7_TEST_BINARY_DIR) + "/platform/comctl/std_small_actual.png";
  ASSERT_TRUE(plat::gdi::WritePng(c.bitmap(), actual));
  if (std::getenv("Q7_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << golden;
  }
  cairo_surface_t* g = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << golden;
  // The loop below runs over kW by kH pixels, so a smaller picture would be read past its end.
  ASSERT_EQ(cairo_image_surface_get_width(g), kW);
  ASSERT_EQ(cairo_image_surface_get_height(g), kH);
  cairo_surface_flush(g);
  const auto px = c.Pixels();
  int differing = 0;
  for (int y = 0; y < kH; ++y) {
    // Rows are found by the stride in bytes, which can be longer than the pixels need.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(g) + y * cairo_image_surface_get_stride(g));
    for (int x = 0; x < kW; ++x) {
      // Cairo keeps red in bits 16 to 23, COLORREF in the low byte: 0xFFDC0000 becomes RGB(220, 0,
      // 0), with the alpha dropped.
      const std::uint32_t b = row[x];
      differing += px[static_cast<std::size_t>(y) * kW + x] != RGB(BYTE(b >> 16), BYTE(b >> 8), BYTE(b));
    }
  }
  cairo_surface_destroy(g);
  EXPECT_EQ(differing, 0) << "see " << actual;
}

}  // namespace
