// Pictures loaded from a resource module (embedded at build time from the
// files tests/make_images.py writes) and from files that are no pictures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/gdi/module.h"
#include "platform/gdi/tests/canvas.h"
#include "res/GdiTestPictures.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace {

using plat::gdi::test::Canvas;

const plat::res::EmbeddedModule& Pictures() {
  static const plat::res::EmbeddedModule module(q7res::GdiTestPictures());
  return module;
}

HINSTANCE PicturesHandle() { return plat::gdi::ModuleHandle(Pictures()); }

struct Size {
  int w, h;
};

Size BitmapSize(HBITMAP b) {
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
  return {bm.bmWidth, bm.bmHeight};
}

TEST(GdiModules, BitmapsByNumberAndByNameKeepTheirSizeAndColours) {
  struct Case {
    const wchar_t* name;  // a number through MakeIntResource, or a text
    std::vector<std::uint32_t> words;
  };
  const Case cases[] = {
      // The 24-bit bottom-up file: opaque colours, top row first.
      {MakeIntResource(7), {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x00FFFF}},
      // The PNG (named "Alpha"), found in any case, its alpha premultiplied.
      {L"alpha", {0xFFFF0000, 0x80008000, 0x00000000, 0xFFFFFFFF, 0xFF000000, 0x40004040}},
      {L"ALPHA", {0xFFFF0000, 0x80008000, 0x00000000, 0xFFFFFFFF, 0xFF000000, 0x40004040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IsIntResource(c.name) ? std::to_string(reinterpret_cast<std::uintptr_t>(c.name)) : "named");
    for (HBITMAP b : {static_cast<HBITMAP>(LoadImageW(PicturesHandle(), c.name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)),
                      LoadBitmapW(PicturesHandle(), c.name)}) {
      ASSERT_NE(b, nullptr);
      DIBSECTION ds{};
      ASSERT_EQ(GetObjectW(b, sizeof ds, &ds), static_cast<int>(sizeof ds)) << "a DIB section";
      EXPECT_EQ(ds.dsBm.bmWidth, 3);
      EXPECT_EQ(ds.dsBm.bmHeight, 2);
      EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
      const auto* p = static_cast<const std::uint32_t*>(ds.dsBm.bmBits);
      std::vector<std::uint32_t> words(p, p + 6);
      if (c.words[0] >> 24 == 0) {
        for (auto& w : words) w &= 0xFFFFFF;  // a 24-bit file leaves alpha 0
      }
      EXPECT_EQ(words, c.words);
      EXPECT_TRUE(DeleteObject(b));
    }
  }
}

TEST(GdiModules, IconsComeAtTheSizeAskedWithTheirMasks) {
  struct Case {
    const wchar_t* name;
    int cx;
    UINT flags;
    int side;        // the size that comes
    COLORREF colour; // its opaque colour
  };
  const Case cases[] = {
      {MakeIntResource(9), 16, 0, 16, RGB(255, 0, 0)},
      {MakeIntResource(9), 32, 0, 32, RGB(0, 0, 255)},
      {L"sizes", 16, 0, 16, RGB(255, 0, 0)},
      {L"Sizes", 0, LR_DEFAULTSIZE, 32, RGB(0, 0, 255)},  // the default size is 32
      {L"SIZES", 0, 0, 32, RGB(0, 0, 255)},               // its own size: the largest entry
      {MakeIntResource(9), 20, 0, 20, RGB(0, 0, 255)},    // no entry of 20: the nearest larger, scaled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx * 100 + c.side);
    auto icon = static_cast<HICON>(LoadImageW(PicturesHandle(), c.name, IMAGE_ICON, c.cx, c.cx, c.flags));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_EQ(BitmapSize(info.hbmColor).w, c.side);
    EXPECT_EQ(BitmapSize(info.hbmMask).h, c.side);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // The mask leaves the top-left pixel to what lies below.
    Canvas canvas(c.side, c.side, RGB(1, 2, 3));
    ASSERT_TRUE(DrawIconEx(canvas.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(canvas.At(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(canvas.At(1, 0), c.colour);
    EXPECT_EQ(canvas.At(c.side - 1, c.side - 1), c.colour);
    EXPECT_TRUE(DestroyIcon(icon));
  }
}

TEST(GdiModules, SharedIconsAreOneHandleThatStays) {
  const std::size_t icons = plat::gdi::LiveCount(plat::gdi::Kind::Icon);
  HICON first = LoadIconW(PicturesHandle(), MakeIntResource(9));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, LoadImageW(PicturesHandle(), MakeIntResource(9), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  EXPECT_TRUE(DestroyIcon(first));
  EXPECT_EQ(first, LoadIconW(PicturesHandle(), MakeIntResource(9))) << "destroying a shared icon leaves it";
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons) << "shared icons are never counted as leaks";
  // By name it is the same picture, whatever the case, and its own handle.
  HICON named = LoadIconW(PicturesHandle(), L"sizes");
  EXPECT_EQ(named, LoadIconW(PicturesHandle(), L"SIZES"));
  EXPECT_NE(named, nullptr);
  // Not shared: a new icon each time, which DestroyIcon deletes.
  auto own = static_cast<HICON>(LoadImageW(PicturesHandle(), MakeIntResource(9), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(own, first);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons + 1);
  EXPECT_TRUE(DestroyIcon(own));
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons);
}

TEST(GdiModules, WhatIsMissingOrNoPictureGivesNull) {
  const std::size_t bitmaps = plat::gdi::LiveCount(plat::gdi::Kind::Bitmap);
  const std::size_t icons = plat::gdi::LiveCount(plat::gdi::Kind::Icon);
  struct Case {
    const char* what;
    const wchar_t* name;
    UINT type;
  };
  const Case missing[] = {
      {"an id the module lacks", MakeIntResource(8), IMAGE_BITMAP},
      {"a name the module lacks", L"Nothing", IMAGE_ICON},
      {"a bitmap's id asked as an icon", MakeIntResource(7), IMAGE_ICON},
      {"an icon's name asked as a bitmap", L"Sizes", IMAGE_BITMAP},
  };
  for (const Case& c : missing) EXPECT_EQ(LoadImageW(PicturesHandle(), c.name, c.type, 0, 0, 0), nullptr) << c.what;
  EXPECT_EQ(LoadBitmapW(PicturesHandle(), MakeIntResource(10)), nullptr);
  EXPECT_EQ(LoadIconW(PicturesHandle(), L"Alpha"), nullptr);

  // Files: cut copies of good pictures, a folder, a FIFO with no writer and a device.
  q7test::TempDir dir;
  const auto bitmap = Pictures().FindData("BITMAP", 7);
  const auto icon = Pictures().FindData("ICON", 9);
  q7test::WriteFile(dir / "cut.bmp", std::string(bitmap.begin(), bitmap.begin() + 40));
  q7test::WriteFile(dir / "cut.ico", std::string(icon.begin(), icon.begin() + static_cast<std::ptrdiff_t>(icon.size() / 2)));
  q7test::WriteFile(dir / "empty.bmp", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct File {
    std::string path;
    UINT type;
  };
  const File files[] = {
      {(dir / "cut.bmp").string(), IMAGE_BITMAP}, {(dir / "cut.ico").string(), IMAGE_ICON},
      {(dir / "empty.bmp").string(), IMAGE_BITMAP}, {(dir / "missing.ico").string(), IMAGE_ICON},
      {dir.str(), IMAGE_BITMAP},                  {(dir / "fifo").string(), IMAGE_BITMAP},
      {(dir / "fifo").string(), IMAGE_ICON},      {"/dev/zero", IMAGE_BITMAP},
  };
  for (const File& f : files) {
    // In a child that an alarm ends: a load that waits on the FIFO fails here instead of hanging.
    int rc = q7test::InChild(
        [&] {
          std::wstring path(f.path.begin(), f.path.end());
          return LoadImageW(nullptr, path.c_str(), f.type, 0, 0, LR_LOADFROMFILE) == nullptr ? 0 : 1;
        },
        10);
    EXPECT_EQ(rc, 0) << f.path;
  }
  // The cut icon's 16-pixel entry is whole: only the entry the size picks is read.
  auto whole = static_cast<HICON>(LoadImageW(nullptr, (dir / "cut.ico").wstring().c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  EXPECT_NE(whole, nullptr);
  DestroyIcon(whole);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Bitmap), bitmaps) << "nothing half-made is left behind";
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons);
}

}  // namespace
