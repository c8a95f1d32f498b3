// The image control read back from the screen: where a bitmap lands when scaled, the key colour, the
// opacity, the icon and text fallbacks, the checkerboard; pictures loaded from files and resources, what
// refuses to load, the caller's bitmap after attaching it, and the handles a load leaves behind.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/app/language.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/tests/window_classes.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/rich/tests/solid_bitmap.h"
#include "common/ui/rich/vrn_image.h"
#include "platform/gdi/module.h"
#include "platform/ui/ui_test.h"
#include "res/ImageTestPictures.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/pages_scene.h"

namespace {

namespace t = plat::ui::test;

constexpr COLORREF kBack = RGB(40, 60, 200);
constexpr COLORREF kInk = RGB(220, 30, 30);
// The key colour a new control starts with: COLORREF is laid out 0x00BBGGRR, so the 0x00FFFF00
// checked in the defaults test is blue 255, green 255, red 0.
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr UINT kKeyedSquare = 64401;
constexpr COLORREF kSquareRed = RGB(200, 30, 30);  // the keyed square's middle

// Makes a failed colour comparison readable. The digits come out in COLORREF order, blue first:
// RGB(220, 30, 30) prints as 1E1EDC.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

using richtest::SolidBitmap;

HINSTANCE Program() { return plat::gdi::ModuleHandle(GetResourceModule()); }

// Holds one top window per test and at most one control. A test configures the control from
// Make(), calls Show() once to create and paint it, then reads pixels with At().
class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uitest::RegisterTestClass(L"ImageTestTop");
    // The derived fixture inherits this function, so it runs once for each of the two suites. The
    // static local keeps the pictures from being added a second time.
    static const bool added = (AddProgramResources(q7res::ImageTestPictures()), true);
    (void)added;
  }
  void SetUp() override { top_ = uitest::MakeTopWindow(L"ImageTestTop"); }
  void TearDown() override {
    // The control goes before its parent window does, and the pump afterwards handles whatever
    // messages the destruction left queued.
    image_.reset();
    DestroyWindow(top_);
    t::Pump();
  }
  // An image control of the size over the background colour, not yet created.
  CVrnImage* Make() {
    // Assigning here destroys the control of an earlier call, so a pointer from a previous Make()
    // is dead once this returns.
    image_ = std::make_unique<CVrnImage>();
    image_->SetBackColor(kBack);
    image_->SetThemedBackground(false);
    return image_.get();
  }
  HWND Show(int w, int h) {
    // SWP_NOMOVE makes the two zeros irrelevant; only the size changes, to 10 pixels more than the
    // control each way.
    SetWindowPos(top_, nullptr, 0, 0, w + 10, h + 10, SWP_NOZORDER | SWP_NOMOVE);
    image_->Create(top_);
    HWND hwnd = image_->GetHwnd();
    SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOZORDER);
    InvalidateRect(hwnd, nullptr, TRUE);
    // The paint has to be processed before a pixel is read, otherwise At() would see the screen as
    // it was before.
    t::Pump();
    return hwnd;
  }
  // Reads what is on the screen now, in the control's own coordinates. After changing a property,
  // pump first so that the repaint has happened.
  COLORREF At(int x, int y) { return t::Pixel(image_->GetHwnd(), {x, y}); }

  HWND top_ = nullptr;
  std::unique_ptr<CVrnImage> image_;
};

TEST_F(ImageTest, TheControlsClassStyleAndDefaults) {
  CVrnImage* image = Make();
  EXPECT_EQ(image->GetTransparentColor(), 0x00FFFF00u);
  EXPECT_FALSE(image->GetCheckerboard());
  EXPECT_EQ(image->GetOpacity(), 255);
  EXPECT_FALSE(image->IsTabStop());
  // The measurement is reset before each reading, here and in the other tests. With neither
  // picture, icon nor text the natural size is 0 x 0.
  image->ResetMeasure();
  SIZE measured{};
  image->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 0);
  EXPECT_EQ(measured.cy, 0);
  HWND hwnd = Show(20, 20);
  // WS_CHILD, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN together, with no border, scroll bar
  // or tab stop bit.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), 0x56000000u);
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  EXPECT_EQ(std::wstring(name), L"VrnImage");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"VrnImage", &wc));
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  // A class brush may be a system colour index plus one, cast to a handle; the one keeps index 0
  // distinct from a null brush.
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1)));
  // A nonzero answer tells Windows the background is dealt with, so the class brush is not what
  // ends up behind the picture.
  EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, 0, 0), 1);

  // The factory knows it by its class name.
  CVrnCtrlFactoryImpl factory;
  vrn::ui::rich::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnImage");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnImage*>(made), nullptr);
  made->Delete();
}

// A solid bitmap in a control: the drawn rectangle's edges, probed just inside and just outside.
TEST_F(ImageTest, ABitmapIsScaledByTheLargerExcessAndCentred) {
  // The drawn rectangle is in control coordinates and may reach past the control's edges, as the
  // second case does.
  struct Case {
    SIZE bitmap, control;
    bool shrinkOnly;
    RECT drawn;
  };
  // The side with the larger excess in pixels, not in proportion, sets the scale. 100x1000 in
  // 50x900 is over by 50 and 100, so height wins: factor 0.9, width 90, left (50 - 90) / 2 = -20.
  // 300x50 in 100x100 is over by 200 and -50: factor 1/3, height 16 after truncation, top (100 -
  // 16) / 2 = 42. Shrink only leaves 16x16 as it is, at (100 - 16) / 2 = 42.
  const std::vector<Case> cases = {
      {{200, 100}, {100, 100}, false, {0, 25, 100, 75}},
      {{100, 1000}, {50, 900}, false, {-20, 0, 70, 900}},
      {{16, 16}, {100, 100}, true, {42, 42, 58, 58}},
      {{16, 16}, {100, 100}, false, {0, 0, 100, 100}},
      {{300, 50}, {100, 100}, true, {0, 42, 100, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitmap.cx << "x" << c.bitmap.cy << " in " << c.control.cx << "x"
                                    << c.control.cy << (c.shrinkOnly ? " shrink only" : ""));
    HBITMAP bmp = SolidBitmap(c.bitmap.cx, c.bitmap.cy, kInk);
    CVrnImage* image = Make();
    image->SetShrinkOnly(c.shrinkOnly);
    image->AttachBitmap(bmp);
    Show(c.control.cx, c.control.cy);
    // Only pixels inside the control can be probed, so an overhang is cut off: -20 to 70 in a
    // control 50 wide becomes 0 to 50.
    const int left = std::max<int>(c.drawn.left, 0), right = std::min<int>(c.drawn.right, c.control.cx);
    const int top = c.drawn.top, bottom = c.drawn.bottom;
    EXPECT_EQ(Hex(At(left, top)), Hex(kInk));
    EXPECT_EQ(Hex(At(right - 1, bottom - 1)), Hex(kInk));
    // The outside is probed only on sides where a strip of background remains; a picture that
    // reaches the edge has no neighbouring pixel to read.
    if (left > 0) {
      EXPECT_EQ(Hex(At(left - 1, top)), Hex(kBack));
    }
    if (top > 0) {
      EXPECT_EQ(Hex(At(left, top - 1)), Hex(kBack));
    }
    if (right < c.control.cx) {
      EXPECT_EQ(Hex(At(right, bottom - 1)), Hex(kBack));
    }
    if (bottom < c.control.cy) {
      EXPECT_EQ(Hex(At(right - 1, bottom)), Hex(kBack));
    }
    // The bitmap still belongs to the test, so the control that refers to it is destroyed first
    // and the handle deleted after.
    image_.reset();
    DeleteObject(bmp);
  }
}

TEST_F(ImageTest, TheKeyColourShowsTheBackgroundUntilItIsTurnedOff) {
  CVrnImage* image = Make();
  image->LoadResource(Program(), kKeyedSquare);
  ASSERT_NE(image->GetBitmap(), nullptr);
  image->SetShrinkOnly(true);
  Show(16, 16);
  EXPECT_EQ(Hex(At(0, 0)), Hex(kBack)) << "cyan is keyed out by default";
  EXPECT_EQ(Hex(At(8, 8)), Hex(kSquareRed));
  // Nothing is invalidated by hand in this loop, so the setter itself has to cause the repaint
  // that the pump then carries out.
  for (COLORREF none : {CVrnImage::kNoTransparentColor, CVrnImage::kOwnTransparentColor}) {
    image->SetTransparentColor(none);
    t::Pump();
    EXPECT_EQ(Hex(At(0, 0)), Hex(kCyan)) << Hex(none) << ": a bitmap without a key colour of its own";
    EXPECT_EQ(Hex(At(8, 8)), Hex(kSquareRed));
  }
}

TEST_F(ImageTest, OpacityIsClampedAndBlendsThePictureOverTheBackground) {
  CVrnImage* image = Make();
  // Values beyond the range 0 to 255 are stored as the nearest end: 300 becomes 255 and -5 becomes
  // 0.
  for (auto [given, stored] : {std::pair{300, 255}, std::pair{-5, 0}, std::pair{128, 128}}) {
    image->SetOpacity(given);
    EXPECT_EQ(image->GetOpacity(), stored) << given;
  }
  HBITMAP bmp = SolidBitmap(10, 10, RGB(250, 250, 250));
  image->AttachBitmap(bmp);
  image->SetOpacity(0);
  Show(10, 10);
  EXPECT_EQ(Hex(At(5, 5)), Hex(kBack));
  image->SetOpacity(128);
  t::Pump();
  // 128 of 255 is just over half. For red, 250 * 128/255 + 40 * 127/255 is about 145.4, against
  // the expected 145; the tolerance of 2 absorbs such rounding.
  const COLORREF half = At(5, 5);
  EXPECT_NEAR(GetRValue(half), (40 + 250) / 2, 2) << Hex(half);
  EXPECT_NEAR(GetGValue(half), (60 + 250) / 2, 2) << Hex(half);
  EXPECT_NEAR(GetBValue(half), (200 + 250) / 2, 2) << Hex(half);
  image_.reset();
  DeleteObject(bmp);
}

// alpha.png's pixels (3 x 2): opaque red, green at alpha 128, blue at 0; white, black, cyan at 64.
TEST_F(ImageTest, APngWithAlphaBlendsOverTheBackground) {
  CVrnImage* image = Make();
  // With the key colour off, alpha alone decides what shows through. The control is as large as
  // the picture, so each pixel can be read without scaling mixing in its neighbours.
  image->SetTransparentColor(CVrnImage::kNoTransparentColor);
  image->SetShrinkOnly(true);
  image->LoadEncodedResource(Program(), "ALPHA.PNG", "PICTURE");
  ASSERT_NE(image->GetBitmap(), nullptr);
  Show(3, 2);
  EXPECT_EQ(Hex(At(0, 0)), Hex(RGB(255, 0, 0)));
  EXPECT_EQ(Hex(At(2, 0)), Hex(kBack)) << "fully transparent";
  const COLORREF green = At(1, 0);
  // Pure green has no red or blue, so at alpha 128 those channels are just the background halved:
  // 40 to 20 and 200 to 100. Green itself is the mean of 60 and 255, about 157.
  EXPECT_NEAR(GetRValue(green), 40 / 2, 2) << Hex(green);
  EXPECT_NEAR(GetGValue(green), (60 + 255) / 2, 2) << Hex(green);
  EXPECT_NEAR(GetBValue(green), 200 / 2, 2) << Hex(green);
}

TEST_F(ImageTest, WithoutABitmapTheIconOrTheGreyTextOrNothing) {
  // The icon, centred at its own size or at the icon size.
  const COLORREF disc = RGB(20, 160, 60);
  HICON icon = q7test::DiscIcon(16, disc);
  // A size of 0 x 0 stands for the icon's own 16 pixels: (40 - 16) / 2 = 12, so 12 to 28. At 32
  // pixels it is (40 - 32) / 2 = 4, so 4 to 36.
  for (auto [size, box] : {std::pair{SIZE{0, 0}, RECT{12, 12, 28, 28}}, std::pair{SIZE{32, 32}, RECT{4, 4, 36, 36}}}) {
    CVrnImage* image = Make();
    // The same icon serves both rounds and is destroyed by the test after the loop, so the control
    // must not destroy it.
    image->IconResource().AttachIcon(icon);
    image->SetIconSize(size);
    HWND hwnd = Show(40, 40);
    // The box starts inside out and grows around each pixel of the disc colour. If none is found
    // it stays inverted and the comparisons fail. Right and bottom are exclusive, hence the + 1.
    RECT ink{40, 40, 0, 0};
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (t::Pixel(hwnd, {x, y}) == disc)
          ink = RECT{std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
                     std::max<LONG>(ink.bottom, y + 1)};
    EXPECT_EQ(ink.left, box.left) << size.cx;
    EXPECT_EQ(ink.top, box.top) << size.cx;
    EXPECT_EQ(ink.right, box.right) << size.cx;
    EXPECT_EQ(ink.bottom, box.bottom) << size.cx;
    EXPECT_EQ(Hex(t::Pixel(hwnd, {0, 0})), Hex(kBack));
    image->ResetMeasure();
    SIZE measured{};
    image->GetMeasuredSize(&measured);
    EXPECT_EQ(measured.cx, box.right - box.left) << "the natural size is the drawn icon's";
    image_.reset();
  }
  DestroyIcon(icon);

  // The text in grey on one centred line.
  CVrnImage* image = Make();
  image->SetText(L"No picture");
  HWND hwnd = Show(200, 60);
  bool grey = false;
  int top = 60, bottom = 0, left = 200, right = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const COLORREF c = t::Pixel(hwnd, {x, y});
      // Any pixel that differs from the background widens the box, softened glyph edges included,
      // while at least one must be exactly the system grey.
      if (c == kBack) continue;
      grey = grey || c == GetSysColor(COLOR_GRAYTEXT);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
      left = std::min(left, x), right = std::max(right, x + 1);
    }
  EXPECT_TRUE(grey);
  EXPECT_LT(bottom - top, 20) << "one line";
  // The middle of the ink should be the middle of the 200 x 60 control. Glyphs are not symmetrical
  // within their line, so 3 pixels of play are allowed.
  EXPECT_NEAR((top + bottom) / 2, 30, 3);
  EXPECT_NEAR((left + right) / 2, 100, 3);

  // An empty text: only the background, and nothing to show.
  image->SetText(L"");
  t::Pump();
  for (POINT p : {POINT{100, 30}, POINT{0, 0}, POINT{199, 59}}) EXPECT_EQ(Hex(t::Pixel(hwnd, p)), Hex(kBack));
  HDC dc = CreateCompatibleDC(nullptr);
  // The return value reports whether there was anything to draw; with no bitmap, icon or text it
  // is false.
  EXPECT_FALSE(image->DrawImage(dc, RECT{0, 0, 10, 10}));
  DeleteDC(dc);
}

TEST_F(ImageTest, TheCheckerboardLiesBehindThePicture) {
  CVrnImage* image = Make();
  image->SetCheckerboard(true);
  Show(20, 20);
  // Cells are 8 pixels square and grey where x / 8 + y / 8 is even: (8, 8) gives 2 and is grey,
  // (8, 0) gives 1 and shows the background. The cell from 16 to 24 is cut off at 20.
  const COLORREF grey = RGB(0xC0, 0xC0, 0xC0);
  EXPECT_EQ(Hex(At(0, 0)), Hex(grey));
  EXPECT_EQ(Hex(At(8, 8)), Hex(grey));
  EXPECT_EQ(Hex(At(8, 0)), Hex(kBack));
  EXPECT_EQ(Hex(At(0, 8)), Hex(kBack));
  EXPECT_EQ(Hex(At(16, 16)), Hex(grey));
  EXPECT_EQ(Hex(At(19, 19)), Hex(grey)) << "the last cells reach past the edge";
  // Setting property 24 to 0 turns the checkerboard off, as the corner that was grey goes back to
  // the background colour.
  image->SetIntProperty(24, 0);
  t::Pump();
  EXPECT_EQ(Hex(At(0, 0)), Hex(kBack));
}

// Adds a temporary folder for picture files. It is a member of the fixture, so it outlasts
// TearDown(), where the control is destroyed.
class ImageFiles : public ImageTest {
 protected:
  // copy_file throws if the target already exists, so a test can copy each name only once.
  std::string Copy(const char* name) {
    const std::string to = (folder_ / name).string();
    std::filesystem::copy_file(std::filesystem::path(Q7_TEST_PICTURES) / name, to);
    return to;
  }
  std::string Write(const char* name, const std::string& bytes) {
    const std::string to = (folder_ / name).string();
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
  }
  std::string Jpeg(int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    // The fill value is read as red, green, blue, alpha; the pixbuf has no alpha channel, so the
    // last byte has no effect.
    gdk_pixbuf_fill(pb, 0x2080C000);
    gchar* buffer = nullptr;
    gsize size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pb);
    return bytes;
  }
  q7test::TempDir folder_;
};

TEST_F(ImageFiles, EachKindOfPictureFileMeasuresItsSize) {
  struct Case {
    std::string path;
    SIZE size;
  };
  const std::vector<Case> cases = {{Copy("alpha.png"), {3, 2}},
                                   {Copy("four.gif"), {3, 2}},
                                   {Copy("bmp24.bmp"), {3, 2}},
                                   {Write("photo.jpg", Jpeg(17, 9)), {17, 9}}};
  for (const Case& c : cases) {
    CVrnImage* image = Make();
    // The control is never shown here: loading and measuring have to work without a window.
    image->LoadFile(c.path);
    ASSERT_NE(image->GetBitmap(), nullptr) << c.path;
    image->ResetMeasure();
    SIZE measured{};
    image->GetMeasuredSize(&measured);
    EXPECT_EQ(measured.cx, c.size.cx) << c.path;
    EXPECT_EQ(measured.cy, c.size.cy) << c.path;
  }
  // A preferred component that is set stays.
  CVrnImage* image = Make();
  // Only the height is fixed, so the width still comes from the 17 x 9 picture and the height of
  // 40 replaces its 9.
  image->SetPreferredHeight(40);
  image->LoadFile(cases[3].path);
  image->ResetMeasure();
  SIZE measured{};
  image->GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cx, 17);
  EXPECT_EQ(measured.cy, 40);
}

// None of these gives a bitmap; each leaves the placeholder and returns at once (a FIFO is never opened).
TEST_F(ImageFiles, WhatIsNoPictureLeavesThePlaceholder) {
  std::string huge = Jpeg(16, 16);
  // Finds the baseline frame header, marker FF C0. Two length bytes and one precision byte follow,
  // so height and width are at offsets 5 to 8; filled with FF they claim 65535 x 65535. The bound
  // keeps offset 8 inside the string.
  for (std::size_t at = 2; at + 9 <= huge.size(); ++at)
    if (static_cast<unsigned char>(huge[at]) == 0xFF && static_cast<unsigned char>(huge[at + 1]) == 0xC0) {
      for (std::size_t i = 5; i < 9; ++i) huge[at + i] = '\xFF';
      break;
    }
  const std::string fifo = (folder_ / "pipe").string();
  // Opening a pipe for reading blocks until a writer appears, and there is none, so a loader that
  // opened it would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> paths = {Write("text.png", "this is no picture"), Write("empty.bmp", ""),
                                          fifo, folder_.str(), Write("huge.jpg", huge),
                                          (folder_ / "missing.png").string()};
  for (const std::string& path : paths) {
    CVrnImage* image = Make();
    image->SetText(L"None");
    image->AttachBitmap(nullptr);
    image->LoadFile(path);
    EXPECT_EQ(image->GetBitmap(), nullptr) << path;
    Show(60, 20);
    bool text = false;
    // The grey text on screen proves the placeholder is painted; the search stops at the first
    // matching pixel.
    for (int x = 0; x < 60 && !text; ++x)
      for (int y = 0; y < 20 && !text; ++y) text = At(x, y) == GetSysColor(COLOR_GRAYTEXT);
    EXPECT_TRUE(text) << path;
  }
}

TEST_F(ImageFiles, TheCallersBitmapOutlivesLoadsAndTheControl) {
  HBITMAP mine = SolidBitmap(4, 4, kInk);
  CVrnImage* image = Make();
  image->AttachBitmap(mine);
  image->LoadResource(Program(), kKeyedSquare);
  BITMAP bm{};
  // GetObjectW returns the structure's size only for a live bitmap and 0 for a deleted one, which
  // makes it a test of whether the handle survived.
  EXPECT_EQ(GetObjectW(mine, sizeof bm, &bm), static_cast<int>(sizeof bm)) << "after a further load";
  // Attached again so that the control is destroyed while it holds the caller's bitmap, the second
  // way it could be lost.
  image->AttachBitmap(mine);
  Show(4, 4);
  image_.reset();
  EXPECT_EQ(GetObjectW(mine, sizeof bm, &bm), static_cast<int>(sizeof bm)) << "after the control went";
  DeleteObject(mine);
}

TEST_F(ImageFiles, ThousandLoadsLeaveNoHandles) {
  const std::string png = Copy("alpha.png");
  const std::string bad = Write("bad.gif", "GIF89a but nothing more");
  HBITMAP mine = SolidBitmap(4, 4, kInk);
  CVrnImage* image = Make();
  Show(10, 10);
  // The baseline is taken after the control is shown and the test's own bitmap made, so both are
  // in the counts before and after.
  const auto bitmaps = plat::gdi::LiveCount(plat::gdi::Kind::Bitmap);
  const auto dcs = plat::gdi::LiveCount(plat::gdi::Kind::Dc);
  for (int i = 0; i < 1000; ++i) {
    // The five ways rotate, so each source replaces the one before it 200 times, and a failing
    // load follows an attached bitmap.
    switch (i % 5) {
      case 0: image->LoadFile(png); break;
      case 1: image->LoadResource(Program(), kKeyedSquare); break;
      case 2: image->LoadEncodedResource(Program(), "ALPHA.PNG", "PICTURE"); break;
      case 3: image->AttachBitmap(mine); break;
      default: image->LoadFile(bad); break;
    }
    // 50 is a multiple of 5, so each of these 20 pumps comes right after a load of the PNG file.
    if (i % 50 == 0) t::Pump();  // paints between some of them
  }
  // Drops whatever picture is still held, and the pump completes any pending paint, before the
  // handles are counted.
  image->Clear();
  t::Pump();
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Bitmap), bitmaps);
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Dc), dcs);
  // Deleted only after the comparison, because the baseline includes this bitmap.
  DeleteObject(mine);
}

}  // namespace
