// The picture holder: PNG and JPEG files written by gdk-pixbuf load at their own size, what is no picture file
// (missing, a FIFO, a folder) gives no image at once, and the holder deletes only the bitmap it still holds.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/base/unicode.h"
#include "platform/gdi/cimage.h"
#include "tests/temp_home.h"

namespace {

std::wstring Wide(const std::filesystem::path& path) { return plat::NativePathToWide(path.string()); }

// A cx x cy picture in one colour saved in the format.
void SavePicture(const std::filesystem::path& path, const char* format, int cx, int cy, guint32 rgba) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, cx, cy);
  gdk_pixbuf_fill(pb, rgba);
  ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), format, nullptr, nullptr)) << path;
  g_object_unref(pb);
}

COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

TEST(CImageTest, PngAndJpegFilesLoadAtTheirOwnSize) {
  q7test::TempDir dir;
  SavePicture(dir / "wide.png", "png", 30, 12, 0x2060C0FF);
  SavePicture(dir / "photo.jpg", "jpeg", 20, 24, 0xC0402000);
  struct Case {
    const char* file;
    int cx, cy;
    COLORREF colour;
    int tolerance;
  } cases[] = {{"wide.png", 30, 12, RGB(0x20, 0x60, 0xC0), 0}, {"photo.jpg", 20, 24, RGB(0xC0, 0x40, 0x20), 6}};
  for (const Case& c : cases) {
    CImage image;
    ASSERT_EQ(image.Load(Wide(dir / c.file).c_str()), S_OK) << c.file;
    EXPECT_FALSE(image.IsNull());
    EXPECT_EQ(image.GetWidth(), c.cx) << c.file;
    EXPECT_EQ(image.GetHeight(), c.cy) << c.file;
    const COLORREF got = PixelOf(image, c.cx / 2, c.cy / 2);
    EXPECT_NEAR(GetRValue(got), GetRValue(c.colour), c.tolerance) << c.file;
    EXPECT_NEAR(GetGValue(got), GetGValue(c.colour), c.tolerance) << c.file;
    EXPECT_NEAR(GetBValue(got), GetBValue(c.colour), c.tolerance) << c.file;
  }
}

TEST(CImageTest, WhatIsNoPictureFileGivesNoImageWithoutWaiting) {
  q7test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // opened for reading, it would wait for a writer
  std::filesystem::create_directory(dir / "folder");
  SavePicture(dir / "good.png", "png", 4, 4, 0xFFFFFFFF);
  for (const char* name : {"missing.png", "fifo", "folder"}) {
    CImage image;
    ASSERT_EQ(image.Load(Wide(dir / "good.png").c_str()), S_OK);
    EXPECT_EQ(image.Load(Wide(dir / name).c_str()), E_FAIL) << name;
    EXPECT_TRUE(image.IsNull()) << name << ": the earlier picture is gone";
    EXPECT_EQ(image.GetWidth(), 0);
  }
  CImage empty;
  EXPECT_EQ(empty.Load(L""), E_INVALIDARG);
  EXPECT_EQ(empty.Load(nullptr), E_INVALIDARG);
}

TEST(CImageTest, DeletesOnlyTheBitmapItStillHolds) {
  HBITMAP kept = CreateBitmap(5, 7, 1, 32, nullptr);
  HBITMAP given = CreateBitmap(3, 3, 1, 32, nullptr);
  BITMAP info{};
  {
    CImage image;
    image.Attach(kept);
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetHeight(), 7);
    EXPECT_EQ(image.Detach(), kept);
    EXPECT_TRUE(image.IsNull());
    image.Attach(given);
  }
  EXPECT_NE(GetObjectW(kept, sizeof(info), &info), 0) << "a detached bitmap survives the holder";
  EXPECT_EQ(GetObjectW(given, sizeof(info), &info), 0) << "a held bitmap goes with the holder";
  {
    CImage image;
    image.Attach(kept);
    image.Attach(kept);  // the same bitmap again is no replacement
    EXPECT_EQ(image.GetHandle(), kept);
    EXPECT_NE(GetObjectW(kept, sizeof(info), &info), 0);
  }
  EXPECT_EQ(GetObjectW(kept, sizeof(info), &info), 0);
}

}  // namespace
