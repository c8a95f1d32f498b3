// The info panel read back from the screen: the rounded box inside Border and Inset over the parent's
// colour, the contrasting text colour, the icon and text centred as one group, wrapping, what repaints at
// once; the image-list routines over the program's bitmap resources; the pages picture's golden.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/app/language.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/ui_test.h"
#include "res/UIControlsTestPictures.h"
#include "tests/ui/golden.h"
#include "tests/ui_harness/pages_scene.h"

namespace {

namespace t = plat::ui::test;

constexpr COLORREF kParentColor = RGB(60, 90, 150);
constexpr UINT kKeyedSquare = 64301;

std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// The bounding box of the pixels of the colour inside the rectangle; empty when there are none.
RECT Ink(HWND hwnd, const RECT& within, COLORREF color) {
  RECT box{within.right, within.bottom, within.left, within.top};
  for (int y = within.top; y < within.bottom; ++y)
    for (int x = within.left; x < within.right; ++x)
      if (t::Pixel(hwnd, {x, y}) == color) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  return box;
}

// The rows of the rectangle holding a pixel of the colour, counted as runs of neighbouring rows: text lines.
int Lines(HWND hwnd, const RECT& within, COLORREF color) {
  int lines = 0;
  bool previous = false;
  for (int y = within.top; y < within.bottom; ++y) {
    bool any = false;
    for (int x = within.left; x < within.right && !any; ++x) any = t::Pixel(hwnd, {x, y}) == color;
    if (any && !previous) ++lines;
    previous = any;
  }
  return lines;
}

class InfoPanelTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    static const bool added = (AddProgramResources(q7res::UIControlsTestPictures()), true);
    (void)added;
  }
  void SetUp() override {
    TopLevelTest::SetUp();
    icon_ = q7test::DiscIcon(16, kIconColor);
  }
  void TearDown() override {
    parent_.reset();
    DestroyIcon(icon_);
    TopLevelTest::TearDown();
  }
  // An info panel of 240 x 120 filling a parent panel of the parent colour.
  CVrnInfoPanel* Make(const std::wstring& text, int border) {
    parent_ = std::make_unique<CVrnPanel>();
    parent_->SetBorder(0);
    parent_->SetBackColor(kParentColor);
    auto* info = new CVrnInfoPanel();
    info->SetText(text);
    info->SetBorder(border);
    info->SetAlignX(kAlignFill);
    info->SetAlignY(kAlignFill);
    info->SetWeightX(1);
    info->SetWeightY(1);
    parent_->AddChild(info);
    parent_->Create(m_top);
    parent_->SetItemRect(RECT{0, 0, 240, 120}, 0);
    t::Pump();
    return info;
  }
  static constexpr COLORREF kIconColor = RGB(200, 40, 40);
  std::unique_ptr<CVrnPanel> parent_;
  HICON icon_ = nullptr;
};

TEST(InfoPanelColours, TheTextColourContrastsWithTheBackground) {
  struct Case {
    COLORREF background;
    COLORREF text;
  };
  for (const Case& c : {Case{0xB0E4F0, RGB(0, 0, 0)}, Case{RGB(128, 128, 128), RGB(255, 255, 255)},
                        Case{RGB(140, 140, 140), RGB(255, 255, 255)}, Case{RGB(141, 141, 141), RGB(0, 0, 0)},
                        Case{RGB(0, 0, 255), RGB(255, 255, 255)}, Case{RGB(255, 255, 0), RGB(0, 0, 0)},
                        Case{RGB(255, 255, 255), RGB(0, 0, 0)}, Case{RGB(0, 0, 0), RGB(255, 255, 255)}})
    EXPECT_EQ(Hex(GetContrastTextColor(c.background)), Hex(c.text)) << Hex(c.background);
}

TEST_F(InfoPanelTest, TheBoxStandsInsideBorderAndInsetOverTheParentsColour) {
  CVrnInfoPanel* info = Make(L"Notice", 32);
  HWND h = info->GetHwnd();
  const COLORREF c = CVrnInfoPanel::kDefaultColor;
  const COLORREF frame = ColorAdjustLuma(c, -300, TRUE), fill = ColorAdjustLuma(c, 250, TRUE);
  EXPECT_EQ(info->GetEffectiveBackColor(), c);
  struct Probe {
    POINT at;
    COLORREF expected;
  };
  for (const Probe& p : {Probe{{0, 0}, kParentColor}, Probe{{31, 60}, kParentColor}, Probe{{32, 60}, frame},
                         Probe{{33, 60}, fill}, Probe{{120, 32}, frame}, Probe{{120, 87}, frame},
                         Probe{{207, 60}, frame}, Probe{{208, 60}, kParentColor},
                         Probe{{32, 32}, kParentColor}, Probe{{207, 87}, kParentColor}})  // rounded corners
    EXPECT_EQ(Hex(t::Pixel(h, p.at)), Hex(p.expected)) << p.at.x << "," << p.at.y;
  // Black text in the middle of the box.
  const RECT ink = Ink(h, RECT{33, 33, 207, 87}, RGB(0, 0, 0));
  ASSERT_LT(ink.left, ink.right);
  EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 120), 2);
  EXPECT_LE(std::abs((ink.top + ink.bottom) / 2 - 60), 3);

  // A new inset waits for the next repaint; then the box stands Border + Inset inside.
  info->SetInset(10);
  t::Pump();
  EXPECT_EQ(Hex(t::Pixel(h, {32, 60})), Hex(frame));
  InvalidateRect(h, nullptr, TRUE);
  t::Pump();
  EXPECT_EQ(Hex(t::Pixel(h, {41, 60})), Hex(kParentColor));
  EXPECT_EQ(Hex(t::Pixel(h, {42, 60})), Hex(frame));
  std::int32_t inset = 0;
  EXPECT_TRUE(info->GetIntProperty(14, inset));
  EXPECT_EQ(inset, 10);
  EXPECT_TRUE(info->SetIntProperty(14, 3));
  EXPECT_EQ(info->GetInset(), 3);
  std::vector<VrnPropertyEntry> list;
  info->GetPropertyList(list);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().id, 14);
  EXPECT_EQ(list.back().type, 'i');
}

TEST_F(InfoPanelTest, ADarkColourGetsWhiteTextAndAShadedStyleShadesTheBox) {
  CVrnInfoPanel* info = Make(L"Dark", 0);
  info->SetBackColor(RGB(40, 40, 40));
  t::Pump();
  const RECT ink = Ink(info->GetHwnd(), RECT{1, 1, 239, 119}, RGB(255, 255, 255));
  EXPECT_LT(ink.left, ink.right) << "white text";
  info->SetGradientStyle(1);  // light to dark, top to bottom: no frame line
  t::Pump();
  EXPECT_NE(Hex(t::Pixel(info->GetHwnd(), {120, 0})), Hex(ColorAdjustLuma(RGB(40, 40, 40), -300, TRUE)));
  EXPECT_NE(t::Pixel(info->GetHwnd(), {120, 1}), t::Pixel(info->GetHwnd(), {120, 118}));
}

TEST_F(InfoPanelTest, AnIconAndItsTextFormOneCentredGroup) {
  CVrnInfoPanel* info = Make(L"Notice", 0);
  HWND h = info->GetHwnd();
  const RECT all{1, 1, 239, 119};
  const RECT plain = Ink(h, all, RGB(0, 0, 0));
  info->IconResource().AttachIcon(icon_);
  t::Pump();  // repainted at once
  const RECT text = Ink(h, all, RGB(0, 0, 0));
  const RECT icon = Ink(h, all, kIconColor);
  ASSERT_LT(icon.left, icon.right) << "the icon is drawn";
  EXPECT_EQ(text.left - plain.left, 10);  // centred as in a box 20 px narrower, moved 10 px right
  EXPECT_EQ(text.right - plain.right, 10);
  EXPECT_EQ(icon.right - icon.left, 16);
  // The icon's 16 px and 4 px of space stand before the text's rectangle; its ink starts at most a pixel in.
  EXPECT_GE(text.left - icon.left, 20);
  EXPECT_LE(text.left - icon.left, 21);
  EXPECT_EQ(icon.top, (118 - 16) / 2 + 1);  // centred in the box: one line of text is lower than the icon

  // Several lines: the icon stands level with the first.
  info->SetText(std::wstring(L"Several lines of notice text that wrap in the box here"));
  t::Pump();
  const RECT lines = Ink(h, all, RGB(0, 0, 0));
  EXPECT_GT(Lines(h, all, RGB(0, 0, 0)), 1);
  const RECT top = Ink(h, all, kIconColor);
  EXPECT_LE(top.top, lines.top);
  EXPECT_GE(top.top, lines.top - 4);
}

TEST_F(InfoPanelTest, ALongTextWrapsAndStaysInTheBox) {
  CVrnInfoPanel* info = Make(q7test::PagesScene::kLongText, 32);
  const RECT box{33, 33, 207, 87};
  HWND h = info->GetHwnd();
  EXPECT_GE(Lines(h, box, RGB(0, 0, 0)), 2);
  const RECT everywhere = Ink(h, RECT{0, 0, 240, 120}, RGB(0, 0, 0));
  EXPECT_GE(everywhere.left, box.left);
  EXPECT_LE(everywhere.right, box.right) << "the word too long for the box is cut with an ellipsis";
}

TEST_F(InfoPanelTest, TextAndIconRepaintAtOnceInsetDoesNot) {
  CVrnInfoPanel* info = Make(L"Before", 0);
  HWND h = info->GetHwnd();
  struct Case {
    const char* name;
    std::function<void()> change;
    bool repaints;
  };
  const std::vector<Case> cases = {
      {"text", [&] { info->SetText(L"After"); }, true},
      {"icon", [&] { info->IconResource().AttachIcon(icon_); }, true},
      {"inset", [&] { info->SetInset(6); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t::MessageSpy spy;
    c.change();
    t::Pump();
    EXPECT_EQ(spy.Of(h, {WM_ERASEBKGND}).empty(), !c.repaints);
  }
}

TEST_F(InfoPanelTest, ImageListsTakeTheProgramsBitmapsWithCyanEmpty) {
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  HIMAGELIST list = nullptr;
  ImageListCreate(list, 16, 16, 2, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageListAddBitmapResource(list, kKeyedSquare), 0);
  EXPECT_EQ(ImageListAddBitmapResource(list, kKeyedSquare), 1);
  EXPECT_EQ(ImageListAddBitmapResource(list, 64399), -1);  // no such bitmap
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_EQ(ImageListAddBitmapResource(nullptr, kKeyedSquare), -1);

  // Drawn over green: the cyan around the square is empty.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, canvas);
  RECT all{0, 0, 16, 16};
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  FillRect(dc, &all, green);
  DeleteObject(green);
  ImageList_Draw(list, 1, dc, 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(Hex(GetPixel(dc, 1, 1)), Hex(RGB(0, 160, 0)));
  EXPECT_EQ(Hex(GetPixel(dc, 8, 8)), Hex(RGB(200, 30, 30)));
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);

  ImageListDestroy(list);
  EXPECT_EQ(list, nullptr);
  ImageListDestroy(list);  // null: nothing
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

TEST_F(InfoPanelTest, ThePagesPictureMatchesItsGolden) {
  q7test::PagesScene scene(POINT{0, 0});
  t::Pump();
  EXPECT_TRUE(q7test::WindowMatchesGolden(scene.Hwnd(), Q7_TEST_SOURCE_DIR "/common/ui/controls/tests/golden",
                                          "pages.png"));
}

}  // namespace
