// The dock theme: its colours from the base colour, the settings refresh, and every painter the kit calls,
// probed on memory DCs and in the frame's headless pictures; the captions' hit tests, hot buttons and tips.
#include "common/ui/docking/dock_theme.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ui/core/gradient.h"
#include "common/ui/docking/tests/dock_fixture.h"
#include "platform/base/clock.h"
#include "platform/comctl/tooltips.h"
#include "platform/dock/frame.h"
#include "platform/dock/pin_float_painter.h"
#include "platform/gdi/tests/canvas.h"
#include "tests/ui_harness/pages_scene.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;
namespace look = vrn::ui::docking;
using plat::gdi::test::Canvas;

constexpr COLORREF kLight = 0xF8F8F8;
constexpr COLORREF kDark = 0xA4A4A4;

// The colour at a point of a window (0, 0 its corner, its frame included) on the composed screen.
COLORREF WindowPixel(HWND hwnd, POINT at) {
  RECT w{};
  ::GetWindowRect(hwnd, &w);
  return ScreenPixel(POINT{w.left + at.x, w.top + at.y});
}

int Channel(COLORREF c, int k) { return static_cast<int>((c >> (8 * k)) & 0xFF); }
void ExpectNear(COLORREF actual, COLORREF want, int tolerance) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(Channel(actual, k), Channel(want, k), tolerance) << std::hex << actual;
}

// The box of the pixels inside r that differ from the caption's gradient row by row (its ink).
RECT InkBox(const Canvas& c, const RECT& r, const RECT& caption) {
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (LONG y = r.top; y < r.bottom; ++y) {
    const COLORREF back = c.At(static_cast<int>(caption.left), static_cast<int>(y));
    for (LONG x = r.left; x < r.right; ++x) {
      if (c.At(static_cast<int>(x), static_cast<int>(y)) == back) continue;
      box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    }
  }
  return box;
}

// A pane window of the title, not docked, whose caption is painted into a canvas by the kit's painter.
struct PaintedCaption {
  Pane pane;
  std::unique_ptr<Canvas> canvas;
  dock::PaneGeometry g{};
  PaintedCaption(const wchar_t* title, int width, int height, bool pin, bool vertical,
                 dock::CaptionButtons buttons = {}) {
    EXPECT_NE(pane.window->Create(nullptr, nullptr, title), nullptr);
    canvas = std::make_unique<Canvas>(width, height, RGB(1, 2, 3));
    g = dock::PaneGeometryOf(width, height, dock::Painter().CaptionThickness(!vertical), pin, vertical);
    buttons.pin = pin;
    dock::Painter().PaintPaneFrame(pane.hwnd(), canvas->dc(), RECT{0, 0, width, height}, g, buttons);
  }
};

TEST(DockTheme, ColoursDeriveFromTheBaseOnBothTables) {
  const COLORREF before = GetDockTheme();
  struct Case {
    COLORREF base;
    std::array<COLORREF, 4> want;
  };
  for (const Case& c : {Case{kLight, {0xE6E6E6, 0xFAFAFA, 0xDADADA, 0x9F9F9F}},
                        Case{kDark, {0x929292, 0xA6A6A6, 0x868686, 0x4B4B4B}}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base);
    SetDockTheme(c.base);
    EXPECT_EQ(GetDockTheme(), c.base);
    EXPECT_EQ(GetDockThemeRecord().colors, c.want);
    EXPECT_EQ(GetDockThemeShade(), ColorAdjustLuma(c.base, -200, TRUE));
    EXPECT_EQ(GetDockThemeShadow(), ColorAdjustLuma(c.base, -500, TRUE));
  }
  // The older systems' table lifts the light base's colour 1 past white: clamped to it.
  EXPECT_EQ(DeriveDockColors(kLight, kDockColorsOlder)[1], 0xFFFFFFu);
  // A coloured base keeps a hue; its saturation falls but not to nothing.
  const auto blue = DeriveDockColors(RGB(40, 90, 220), kDockColorsVista);
  EXPECT_NE(GetBValue(blue[0]), GetRValue(blue[0]));
  SetDockTheme(before);
}

TEST_F(DockTest, TheSettingsRefreshKeepsTheFramesFlagsAndTakesTheSystemTextColourAgain) {
  const CVrnDockTheme& theme = GetDockThemeRecord();
  EXPECT_EQ(theme.flags, 7u);  // the frame's, as given
  EXPECT_EQ(theme.horizontal, GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW lf{};
  ASSERT_TRUE(GetObjectW(theme.vertical, sizeof lf, &lf));
  EXPECT_EQ(lf.lfEscapement, 2700);
  EXPECT_EQ(lf.lfOrientation, 2700);
  EXPECT_EQ(lf.lfOutPrecision, OUT_TT_ONLY_PRECIS);
  EXPECT_EQ(theme.sizeNS, LoadCursorW(nullptr, IDC_SIZENS));
  EXPECT_EQ(theme.sizeWE, LoadCursorW(nullptr, IDC_SIZEWE));
  const HFONT vertical = theme.vertical;
  SetDockTextColor(RGB(200, 0, 0));
  EXPECT_EQ(GetDockTextColor(), RGB(200, 0, 0));
  ::SendMessageW(Frame(), WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(GetDockTextColor(), GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(theme.flags, 7u);
  EXPECT_EQ(theme.vertical, vertical);  // the same stock font: the same turned one
  // Without flag 1 the system's full-window dragging decides.
  BOOL full = FALSE;
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
  SetDockThemeFlags(0);
  RefreshDockThemeSettings();
  EXPECT_EQ(theme.flags, full ? 4u : 2u);
  SetDockThemeFlags(7);
}

TEST_F(DockTest, SetDockThemeRepaintsNothingUntilTheFrameLaysOut) {
  SetDockTheme(kLight);
  m_frame->RecalcLayout();
  Pane& pane = MakePane(dock::kSideLeft, 200, 80, 0.5f, 0, 11, L"Details");
  t::Pump();
  const dock::PaneGeometry g = pane.window->Geometry();
  const POINT top{g.caption.left + 1, g.caption.top};
  const HWND site = Kit().SiteWindow(dock::kSideLeft);
  const POINT bar{202, 100};
  EXPECT_EQ(WindowPixel(pane.hwnd(), top), 0xFAFAFAu);
  EXPECT_EQ(t::Pixel(site, bar), 0xDADADAu);
  {
    t::MessageSpy spy;
    SetDockTheme(kDark);
    t::Pump();
    EXPECT_TRUE(spy.All().empty());
  }
  EXPECT_EQ(WindowPixel(pane.hwnd(), top), 0xFAFAFAu);
  m_frame->RecalcLayout();
  t::Pump();
  EXPECT_EQ(WindowPixel(pane.hwnd(), top), 0xA6A6A6u);
  EXPECT_EQ(t::Pixel(site, bar), 0x868686u);
  // The docked border is colour 3, the caption's bottom row colour 0 (within a step of the gradient).
  EXPECT_EQ(WindowPixel(pane.hwnd(), POINT{0, 40}), 0x4B4B4Bu);
  ExpectNear(WindowPixel(pane.hwnd(), POINT{g.caption.left + 1, g.caption.bottom - 1}), 0x929292, 2);
  SetDockTheme(kLight);
}

TEST_F(DockTest, CaptionsShowTheGradientTheIconTheCutTitleAndTheButtons) {
  SetDockTheme(kLight);
  const auto& colors = GetDockThemeRecord().colors;
  {
    SCOPED_TRACE("a title too long for its caption");
    PaintedCaption c(L"Channel details of the selected item", 120, 60, true, false);
    EXPECT_EQ(c.canvas->At(2, c.g.caption.top), colors[1]);
    ExpectNear(c.canvas->At(2, static_cast<int>(c.g.caption.bottom) - 1), colors[0], 2);
    EXPECT_EQ(c.canvas->At(0, 0), colors[3]);  // the border
    const RECT ink = InkBox(*c.canvas, RECT{c.g.caption.left, c.g.caption.top, c.g.pin.left, c.g.caption.bottom},
                            c.g.caption);
    EXPECT_GE(ink.left, c.g.caption.left + 4);
    EXPECT_LE(ink.right, c.g.pin.left - 2);
    EXPECT_GT(ink.right, c.g.pin.left - 12);  // cut: it fills its area
    HDC dc = c.canvas->dc();
    HGDIOBJ old = SelectObject(dc, GetDockThemeRecord().horizontal);
    const std::wstring cut = look::CutTitle(dc, L"Channel details of the selected item", 60);
    EXPECT_EQ(cut.substr(cut.size() - 3), L"...");
    EXPECT_EQ(cut.substr(0, cut.size() - 3), std::wstring(L"Channel details of the selected item").substr(0, cut.size() - 3));
    EXPECT_EQ(look::CutTitle(dc, L"Laps", 2), L"L...");  // at least one character
    EXPECT_EQ(look::CutTitle(dc, L"L", 2), L"L");
    EXPECT_EQ(look::CutTitle(dc, L"Laps", 200), L"Laps");
    SelectObject(dc, old);
  }
  {
    SCOPED_TRACE("no title: gradient and buttons only");
    PaintedCaption titled(L"Details", 160, 60, true, false);
    PaintedCaption bare(L"", 160, 60, true, false);
    const RECT text{bare.g.caption.left, bare.g.caption.top, bare.g.pin.left, bare.g.caption.bottom};
    EXPECT_EQ(InkBox(*bare.canvas, text, bare.g.caption).right, INT32_MIN);
    EXPECT_NE(InkBox(*titled.canvas, text, titled.g.caption).right, INT32_MIN);
    EXPECT_NE(InkBox(*bare.canvas, bare.g.close, bare.g.caption).right, INT32_MIN);  // the X
    EXPECT_NE(InkBox(*bare.canvas, bare.g.pin, bare.g.caption).right, INT32_MIN);    // the pin
  }
  {
    SCOPED_TRACE("not pinnable: no pin, the text still ends 2 pixels before its place");
    PaintedCaption c(L"Channel details of the selected item", 120, 60, false, false);
    const RECT place = dock::PinPlace(c.g);
    EXPECT_EQ(place.right, c.g.close.left - 2);
    EXPECT_EQ(InkBox(*c.canvas, place, c.g.caption).right, INT32_MIN);
    const RECT ink = InkBox(*c.canvas, RECT{c.g.caption.left, c.g.caption.top, place.left, c.g.caption.bottom},
                            c.g.caption);
    EXPECT_LE(ink.right, place.left - 2);
    EXPECT_GT(ink.right, place.left - 12);
    EXPECT_EQ(InkBox(*c.canvas, RECT{place.left - 2, c.g.caption.top, place.right, c.g.caption.bottom}, c.g.caption)
                  .right,
              INT32_MIN);
  }
  {
    SCOPED_TRACE("a vertical caption's text runs downwards");
    PaintedCaption c(L"L", 60, 120, true, true);
    EXPECT_EQ(c.g.caption.right - c.g.caption.left, dock::Painter().CaptionThickness(false));
    EXPECT_LT(c.g.close.top, c.g.pin.top);  // the buttons at the top, the close button outermost
    const RECT area{c.g.caption.left, c.g.pin.bottom + 2, c.g.caption.right, c.g.caption.bottom - 2};
    const RECT ink = InkBox(*c.canvas, area, c.g.caption);
    ASSERT_NE(ink.right, INT32_MIN);
    EXPECT_GE(ink.top, area.top);
    // The L turned a quarter clockwise: its stem runs along the top of its box, left to right, its foot down
    // from the stem's left end.
    EXPECT_GT(ink.right - ink.left, ink.bottom - ink.top);
    auto inkIn = [&](LONG y) {
      int n = 0;
      for (LONG x = ink.left; x < ink.right; ++x) {
        const COLORREF back = c.canvas->At(static_cast<int>(c.g.caption.left), static_cast<int>(y));
        n += c.canvas->At(static_cast<int>(x), static_cast<int>(y)) != back;
      }
      return n;
    };
    EXPECT_GE(inkIn(ink.top), (ink.right - ink.left) * 3 / 4);
    EXPECT_LE(inkIn(ink.bottom - 1), 3);
  }
}

TEST_F(DockTest, HotAndPushedButtonsLieOnTheSoftGradientOfTheirColours) {
  SetDockTheme(kLight);
  const RECT caption{0, 0, 60, 17};
  const RECT button{20, 2, 33, 15};
  struct Case {
    look::ButtonState state;
    COLORREF face;
  };
  for (const Case& c : {Case{look::ButtonState::kHot, look::kHotButtonColor},
                        Case{look::ButtonState::kPushed, look::kPushedButtonColor}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.face);
    Canvas painted(60, 17), soft(60, 17);
    look::PaintCaptionButton(painted.dc(), button, caption, look::CaptionButton::kClose, c.state, 1);
    FillSoftGradient(soft.dc(), button, c.face, 0, 1);
    // Inside the outline and off the X the face is the soft gradient.
    for (int y = button.top + 1; y < button.bottom - 1; ++y) EXPECT_EQ(painted.At(button.left + 1, y), soft.At(button.left + 1, y));
    EXPECT_EQ(painted.At(button.left, button.top + 5), ColorAdjustLuma(c.face, -500, TRUE));
    EXPECT_EQ(painted.At(button.right - 1, button.top + 5), ColorAdjustLuma(c.face, -500, TRUE));
  }
  // The X: two doubled diagonals from (left+3, top+3) and (left+3, bottom-4); the rest is the caption.
  Canvas normal(60, 17);
  look::PaintCaptionButton(normal.dc(), button, caption, look::CaptionButton::kClose, look::ButtonState::kNormal, 1);
  const int l = button.left, tp = button.top, b = button.bottom;
  for (POINT p : {POINT{l + 3, tp + 3}, POINT{l + 4, tp + 3}, POINT{l + 5, tp + 4}, POINT{l + 3, b - 4},
                  POINT{l + 4, b - 4}, POINT{l + 6, tp + 6}})
    EXPECT_EQ(normal.At(p.x, p.y), RGB(0, 0, 0)) << p.x << "," << p.y;
  Canvas gradient(60, 17);
  GradientFillRect(gradient.dc(), caption, GetDockThemeRecord().colors[1], GetDockThemeRecord().colors[0], 1);
  for (POINT p : {POINT{l + 1, tp + 1}, POINT{l + 2, tp + 3}, POINT{l + 6, tp + 1}})
    EXPECT_EQ(normal.At(p.x, p.y), gradient.At(p.x, p.y)) << p.x << "," << p.y;
  // The pin: its picture by state, centred at 11 x 11.
  Canvas docked(60, 17), hidden(60, 17);
  look::PaintCaptionButton(docked.dc(), button, caption, look::CaptionButton::kPin, look::ButtonState::kNormal, 1);
  look::PaintCaptionButton(hidden.dc(), button, caption, look::CaptionButton::kPin, look::ButtonState::kNormal, 0);
  ASSERT_NE(GetDockPinIcon(0), nullptr);
  ASSERT_NE(GetDockPinIcon(1), nullptr);
  EXPECT_EQ(GetDockPinIcon(1), GetDockPinIcon(1));
  EXPECT_NE(docked.Pixels(), hidden.Pixels());
  RECT ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = button.top; y < button.bottom; ++y)
    for (int x = button.left; x < button.right; ++x)
      if (docked.At(x, y) != gradient.At(x, y))
        ink = RECT{std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
                   std::max<LONG>(ink.bottom, y + 1)};
  EXPECT_GE(ink.left, button.left + 1);  // (13 - 11) / 2 from the left
  EXPECT_LE(ink.right, button.left + 12);
  EXPECT_GE(ink.top, button.top + 1);
  EXPECT_LE(ink.bottom, button.top + 12);
}

TEST_F(DockTest, SplittersAreColourTwoAndTheDragOutlineIsAHalfSeenBlueLayeredWindow) {
  SetDockTheme(kLight);
  CSolidView view(RGB(10, 120, 10), 100, 100);
  m_frame->SetClientView(&view);
  MakePane(dock::kSideLeft, 200, 80);
  MakePane(dock::kSideTop, 200, 80);
  t::Pump();
  EXPECT_EQ(t::Pixel(Kit().SiteWindow(dock::kSideLeft), POINT{202, 300}), 0xDADADAu);
  EXPECT_EQ(t::Pixel(Kit().SiteWindow(dock::kSideTop), POINT{500, 82}), 0xDADADAu);
  // A splitter dragged: the outline is a layered popup tool window at 96, filled blue, over the view.
  const int R = ReBarHeight();
  const POINT bar = ScreenOf(POINT{202, R + 300});
  input::MouseMove(bar);
  input::MouseButton(input::Button::Left, true, bar);
  t::Pump();
  const POINT to{bar.x + 40, bar.y};
  input::MouseMove(to);
  t::Pump();
  HWND outline = nullptr;
  struct Finder {
    static BOOL Top(HWND hwnd, LPARAM found) {
      if (IsWindowVisible(hwnd) && (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) *reinterpret_cast<HWND*>(found) = hwnd;
      return TRUE;
    }
  };
  EnumWindows(&Finder::Top, reinterpret_cast<LPARAM>(&outline));
  ASSERT_NE(outline, nullptr);
  EXPECT_TRUE(GetWindowLongW(outline, GWL_STYLE) & WS_POPUP);
  EXPECT_TRUE(GetWindowLongW(outline, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(outline, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 96);
  EXPECT_TRUE(flags & LWA_ALPHA);
  EXPECT_EQ(t::Pixel(outline, POINT{1, 1}), look::kOutlineColor);
  // Composed over the green view at 96/255.
  auto mix = [](int top, int below) { return (top * 96 + below * (255 - 96) + 127) / 255; };
  ExpectNear(ScreenPixel(to), RGB(mix(0, 10), mix(128, 120), mix(248, 10)), 2);
  input::MouseButton(input::Button::Left, false, to);
  t::Pump();
}

// Pinned to one bar, tabs too long together are cut from the widest, each stays inside the bar's tab area,
// 1 pixel apart, and none overlaps another.
TEST_F(DockTest, TabsFitTheirBarCutFromTheWidestAndNeverOverlap) {
  std::vector<HWND> panes;
  for (const wchar_t* title : {L"Lap", L"Channel details of the selected item in the first list",
                               L"Messages of the server and of every item it runs today",
                               L"Outputs of the item that the configuration view shows"}) {
    Pane& p = MakePane(-1, 0, 0, 0.5f, 0, 11, title);
    ASSERT_TRUE(Kit().PinPane(p.hwnd(), dock::kSideBottom, 150));
    panes.push_back(p.hwnd());
  }
  ::SetWindowPos(Frame(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  t::Pump();
  dock::CAutoHideManager& bars = Kit().AutoHide();
  const RECT bar = bars.BarRect(dock::kSideBottom);
  std::vector<RECT> tabs;
  long sum = 0;
  for (HWND p : panes) {
    tabs.push_back(bars.TabRect(p));
    sum += tabs.back().right - tabs.back().left;
  }
  EXPECT_EQ(tabs[0].right - tabs[0].left, dock::PinFloatPainter().TabLength(panes[0], true));  // the short one whole
  EXPECT_LT(tabs[1].right - tabs[1].left, dock::PinFloatPainter().TabLength(panes[1], true));  // the long ones cut
  EXPECT_LE(std::abs((tabs[1].right - tabs[1].left) - (tabs[2].right - tabs[2].left)), 1);
  EXPECT_EQ(tabs[0].left, bar.left + 3);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i].top, bar.top + 1);
    EXPECT_EQ(tabs[i].bottom, bar.bottom - 1);
    EXPECT_LE(tabs[i].right, bar.right - 3);
    if (i > 0) {
      EXPECT_EQ(tabs[i].left, tabs[i - 1].right + 1);
    }
  }
  EXPECT_LE(sum + 3, bar.right - bar.left - 6);
}

// The frame's bars: colour 2, the corner between the left and the top one filled; the tabs outlined in
// colour 3 with the line along the frame's edge, their gradient from colour 0 there; a group's tab shows the
// active window's title and the others' icons.
TEST_F(DockTest, AutoHideBarsFillTheirCornersAndTabsShowGroups) {
  SetDockTheme(kLight);
  m_frame->RecalcLayout();
  const auto& colors = GetDockThemeRecord().colors;
  Pane& a = MakePane(-1, 0, 0, 0.5f, 0, 11, L"Messages");
  Pane& b = MakePane(-1, 0, 0, 0.5f, 0, 11, L"Details");
  HICON icon = q7test::DiscIcon(16, RGB(200, 40, 40));
  ::SendMessageW(b.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  ASSERT_TRUE(Kit().PinPane(a.hwnd(), dock::kSideTop, 150));
  ASSERT_TRUE(Kit().PinPane(b.hwnd(), dock::kSideLeft, 150));
  t::Pump();
  dock::CAutoHideManager& bars = Kit().AutoHide();
  const RECT top = bars.BarRect(dock::kSideTop), left = bars.BarRect(dock::kSideLeft);
  EXPECT_GE(dock::PinFloatPainter().AutoHideBarThickness(), GetSystemMetrics(SM_CXSMICON) + 4);
  EXPECT_EQ(ScreenPixel(ScreenOf(POINT{left.left + 2, top.top + 2})), colors[2]);  // the corner
  EXPECT_EQ(ScreenPixel(ScreenOf(POINT{left.left + 2, left.bottom - 2})), colors[2]);
  const RECT tab = bars.TabRect(a.hwnd()), side = bars.TabRect(b.hwnd());
  EXPECT_EQ(ScreenPixel(ScreenOf(POINT{tab.left, tab.top + 3})), colors[3]);      // the outline
  EXPECT_EQ(ScreenPixel(ScreenOf(POINT{tab.left + 3, tab.top - 1})), colors[3]);  // along the frame's edge
  EXPECT_EQ(ScreenPixel(ScreenOf(POINT{side.left - 1, side.top + 3})), colors[3]);
  ExpectNear(ScreenPixel(ScreenOf(POINT{side.left + 1, side.bottom - 2})), colors[0], 2);
  EXPECT_GT(side.bottom - side.top, side.right - side.left);  // a side bar's tab runs down it

  // A group's tab, painted on its own: Messages active with its title, then Details' icon after a separator.
  const std::vector<HWND> group{a.hwnd(), b.hwnd()};
  const int length = look::AutoHideTabLength(group, 0);
  Canvas canvas(400, 40, RGB(1, 2, 3));
  const RECT r{10, 10, 10 + length, 30};
  look::PaintAutoHideTab(canvas.dc(), dock::kSideTop, r, group, 0);
  const int iconWidth = GetSystemMetrics(SM_CXSMICON);
  bool separator = false, red = false;
  for (int x = r.right - iconWidth - 8; x < r.right - 1; ++x) {
    separator = separator || canvas.At(x, r.top + 2) == colors[3];
    for (int y = r.top + 1; y < r.bottom - 1; ++y) red = red || canvas.At(x, y) == RGB(200, 40, 40);
  }
  EXPECT_TRUE(separator);
  EXPECT_TRUE(red);
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, GetDockThemeRecord().horizontal);
  SIZE messages{}, details{};
  GetTextExtentPoint32W(screen, L"Messages", 8, &messages);
  GetTextExtentPoint32W(screen, L"Details", 7, &details);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  EXPECT_GE(length, messages.cx + iconWidth);
  EXPECT_LT(length, messages.cx + details.cx + iconWidth);  // the other's title is not shown
  Kit().Unpin(a.hwnd(), false);
  Kit().Unpin(b.hwnd(), false);
  DestroyIcon(icon);
}

TEST_F(DockTest, NonClientHitTestsOfCaptionsAndSlidOutPanes) {
  Pane& pane = MakePane(dock::kSideLeft, 200, 300, 0.5f, 0, 11, L"Details");
  auto hit = [&](POINT window) {
    RECT w{};
    ::GetWindowRect(pane.hwnd(), &w);
    return ::SendMessageW(pane.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(w.left + window.x, w.top + window.y));
  };
  auto centre = [](const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  dock::PaneGeometry g = pane.window->Geometry();
  struct Case {
    POINT at;
    LRESULT want;
  };
  for (const Case& c : {Case{centre(g.close), HTCLOSE}, Case{centre(g.pin), HTMAXBUTTON},
                        Case{POINT{10, centre(g.caption).y}, HTCAPTION}, Case{centre(g.client), HTCLIENT}})
    EXPECT_EQ(hit(c.at), c.want);
  pane.window->SetPinnable(false);
  EXPECT_EQ(hit(centre(g.pin)), HTCAPTION);
  EXPECT_EQ(hit(centre(g.close)), HTCLOSE);
  pane.window->SetPinnable(true);
  // Docked at the top: the caption runs down the left side, its buttons at the top.
  Pane& top = MakePane(dock::kSideTop, 200, 90, 0.5f, 0, 11, L"Messages");
  EXPECT_TRUE(top.window->HasVerticalCaption());
  const dock::PaneGeometry v = top.window->Geometry();
  EXPECT_TRUE(v.vertical);
  RECT client{};
  ::GetClientRect(top.hwnd(), &client);
  EXPECT_EQ(client.right, v.client.right - v.client.left);
  EXPECT_EQ(v.client.left, v.caption.right);

  // Slid out of each bar: the resize edge faces the middle; HTLEFT from the side bars, HTTOP from the others.
  auto clock = std::make_shared<plat::ManualClock>(100000);
  plat::SetClock(clock);
  for (int s : {dock::kSideBottom, dock::kSideTop, dock::kSideLeft, dock::kSideRight}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(Kit().PinPane(pane.hwnd(), s, 200));
    ASSERT_TRUE(Kit().AutoHide().SlideOut(pane.hwnd()));
    clock->Advance(100);
    t::Pump();
    t::Pump();
    RECT w{};
    ::GetWindowRect(pane.hwnd(), &w);
    const int cx = static_cast<int>(w.right - w.left), cy = static_cast<int>(w.bottom - w.top);
    const dock::SlidGeometry sg = dock::SlidGeometryOf(cx, cy, dock::Painter().CaptionThickness(true), s);
    const POINT edge{(sg.edge.left + sg.edge.right) / 2, (sg.edge.top + sg.edge.bottom) / 2};
    EXPECT_EQ(hit(edge), dock::IsLeftRightSide(s) ? HTLEFT : HTTOP);
    EXPECT_EQ(hit(centre(sg.close)), HTCLOSE);
    EXPECT_EQ(hit(centre(sg.pin)), HTMAXBUTTON);
    EXPECT_EQ(hit(POINT{sg.caption.left + 4, centre(sg.caption).y}), HTCAPTION);
    EXPECT_EQ(hit(centre(sg.client)), HTCLIENT);
    ::GetClientRect(pane.hwnd(), &client);
    EXPECT_EQ(client.right, sg.client.right - sg.client.left);
    EXPECT_EQ(client.bottom, sg.client.bottom - sg.client.top);
    Kit().AutoHide().HideActivePane();
    Kit().Unpin(pane.hwnd(), false);
  }
  plat::SetClock(nullptr);
}

// WM_PRINT with PRF_NONCLIENT prints the kit's frame around what the default procedure prints; WM_SETICON
// reaches the default procedure (WM_GETICON answers it) without a caption of the system's, and the caption
// shows the icon; an enabled pane's WM_NCACTIVATE is answered TRUE.
TEST_F(DockTest, PrintSetIconAndActivationKeepTheKitsFrame) {
  SetDockTheme(kLight);
  const auto& colors = GetDockThemeRecord().colors;
  Pane& pane = MakePane(dock::kSideLeft, 200, 300, 0.5f, 0, 11, L"Details");
  t::Pump();
  const dock::PaneGeometry g = pane.window->Geometry();
  Canvas printed(200, 300, RGB(1, 2, 3));
  ::SendMessageW(pane.hwnd(), WM_PRINT, reinterpret_cast<WPARAM>(printed.dc()), PRF_NONCLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(printed.At(0, 100), colors[3]);
  EXPECT_EQ(printed.At(g.caption.left + 1, g.caption.top), colors[1]);
  EXPECT_NE(printed.At(100, 150), RGB(1, 2, 3));  // the client, erased by the default procedure
  Canvas clientOnly(200, 300, RGB(1, 2, 3));
  ::SendMessageW(pane.hwnd(), WM_PRINT, reinterpret_cast<WPARAM>(clientOnly.dc()), PRF_ERASEBKGND);
  EXPECT_EQ(clientOnly.At(g.caption.left + 1, g.caption.top), RGB(1, 2, 3));

  HICON icon = q7test::DiscIcon(16, RGB(200, 40, 40));
  {
    t::MessageSpy spy;
    ::SendMessageW(pane.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    EXPECT_FALSE(spy.Of(pane.hwnd(), {WM_NCPAINT}).empty());
  }
  EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(pane.hwnd(), WM_GETICON, ICON_SMALL, 0)), icon);
  t::Pump();
  bool red = false;
  for (LONG x = g.caption.left + 4; x < g.caption.left + 4 + 16; ++x)
    red = red || WindowPixel(pane.hwnd(), POINT{x, (g.caption.top + g.caption.bottom) / 2}) == RGB(200, 40, 40);
  EXPECT_TRUE(red);
  EXPECT_EQ(::SendMessageW(pane.hwnd(), WM_NCACTIVATE, FALSE, 0), TRUE);
  ::SendMessageW(pane.hwnd(), WM_SETICON, ICON_SMALL, 0);
  DestroyIcon(icon);
}

TEST_F(DockTest, SlidOutPanesShowAColourThreeFrameWithAColourTwoResizeEdge) {
  SetDockTheme(kLight);
  const auto& colors = GetDockThemeRecord().colors;
  Pane pane;
  ASSERT_NE(pane.window->Create(nullptr, nullptr, L"Messages"), nullptr);
  const dock::SlidGeometry g = dock::SlidGeometryOf(200, 150, dock::Painter().CaptionThickness(true), dock::kSideBottom);
  Canvas canvas(200, 150, RGB(1, 2, 3));
  dock::PinFloatPainter().PaintSlidPane(pane.hwnd(), canvas.dc(), RECT{0, 0, 200, 150}, g, dock::CaptionButtons{},
                                        dock::kSideBottom);
  // From the top (the edge's side): the outer pixel and the edge colour 2, then the inner frame colour 3.
  EXPECT_EQ(canvas.At(100, 0), colors[2]);
  for (int y = 1; y < 5; ++y) EXPECT_EQ(canvas.At(100, y), colors[2]) << y;
  EXPECT_EQ(canvas.At(100, 5), colors[3]);
  EXPECT_EQ(canvas.At(0, 100), colors[3]);  // the three other sides: colour 3 over colour 2
  EXPECT_EQ(canvas.At(199, 100), colors[3]);
  EXPECT_EQ(canvas.At(100, 149), colors[3]);
  EXPECT_EQ(canvas.At(0, 2), colors[2]);
  EXPECT_EQ(canvas.At(g.caption.left + 1, g.caption.top), colors[1]);
  EXPECT_EQ(g.caption.top, 6);
}

TEST_F(DockTest, TheCaptionButtonsTurnHotUnderCaptureAndExplainThemselvesInTips) {
  SetDockTheme(kLight);
  auto clock = std::make_shared<plat::ManualClock>(100000);
  plat::SetClock(clock);
  Pane& pane = MakePane(dock::kSideLeft, 200, 300, 0.5f, 0, 11, L"Details");
  t::Pump();
  RECT w{};
  ::GetWindowRect(pane.hwnd(), &w);
  const dock::PaneGeometry g = pane.window->Geometry();
  auto screen = [&](const RECT& r) { return POINT{w.left + (r.left + r.right) / 2, w.top + (r.top + r.bottom) / 2}; };
  auto tipText = [&]() {
    HWND tip = pane.window->ToolTipWindow();
    if (!tip || !IsWindowVisible(tip)) return std::wstring(L"(none)");
    wchar_t text[64] = {};
    ::SendMessageW(tip, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  auto rest = [&](POINT at) {
    t::MoveMouse(POINT{w.left + 100, w.top + 200});  // in the client: no button is hot
    clock->Advance(1000);
    t::Pump();
    t::MoveMouse(at);
    HWND tip = pane.window->ToolTipWindow();
    const auto initial = tip ? static_cast<std::uint64_t>(::SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0)) : 500;
    clock->Advance(initial);
    t::Pump();
    t::Pump();
  };
  rest(screen(g.close));
  EXPECT_EQ(GetCapture(), pane.hwnd());
  EXPECT_EQ(pane.window->Buttons().hot, HTCLOSE);
  EXPECT_FALSE(pane.window->Buttons().pressed);
  EXPECT_EQ(tipText(), L"Click to close window");
  // Hot: the face is the soft gradient of its colour.
  Canvas soft(200, 40);
  FillSoftGradient(soft.dc(), g.close, look::kHotButtonColor, 0, 1);
  EXPECT_EQ(WindowPixel(pane.hwnd(), POINT{g.close.left + 1, g.close.top + 2}), soft.At(g.close.left + 1, g.close.top + 2));
  rest(screen(g.pin));
  EXPECT_EQ(pane.window->Buttons().hot, HTMAXBUTTON);
  EXPECT_EQ(tipText(), L"Click to auto hide window");
  // Pressed: the pushed colour; let go elsewhere nothing happens, the capture goes.
  input::MouseButton(input::Button::Left, true, screen(g.pin));
  t::Pump();
  EXPECT_TRUE(pane.window->Buttons().pressed);
  Canvas pushed(200, 40);
  FillSoftGradient(pushed.dc(), g.pin, look::kPushedButtonColor, 0, 1);
  EXPECT_EQ(WindowPixel(pane.hwnd(), POINT{g.pin.left + 1, g.pin.top + 1}), pushed.At(g.pin.left + 1, g.pin.top + 1));
  EXPECT_EQ(tipText(), L"(none)");
  input::MouseMove(POINT{w.left + 100, w.top + 200});
  input::MouseButton(input::Button::Left, false, POINT{w.left + 100, w.top + 200});
  t::Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(pane.window->Buttons().hot, 0);
  EXPECT_TRUE(pane.window->IsDocked());
  // Off the button the capture goes and the caption is plain again.
  rest(screen(g.close));
  t::MoveMouse(POINT{w.left + 10, w.top + 8});
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(tipText(), L"(none)");
  EXPECT_EQ(WindowPixel(pane.hwnd(), POINT{g.close.left + 1, g.caption.top}), 0xFAFAFAu);
  // Slid out, the pin docks the window again.
  ASSERT_TRUE(Kit().PinPane(pane.hwnd(), dock::kSideLeft, 200));
  ASSERT_TRUE(Kit().AutoHide().SlideOut(pane.hwnd()));
  clock->Advance(100);
  t::Pump();
  t::Pump();
  ::GetWindowRect(pane.hwnd(), &w);
  const dock::SlidGeometry sg = dock::SlidGeometryOf(static_cast<int>(w.right - w.left), static_cast<int>(w.bottom - w.top),
                                                     dock::Painter().CaptionThickness(true), dock::kSideLeft);
  t::MoveMouse(screen(sg.pin));
  clock->Advance(1000);
  t::Pump();
  t::Pump();
  EXPECT_EQ(tipText(), L"Click to dock window");
  t::MoveMouse(POINT{w.left + 100, w.top + 200});
  plat::SetClock(nullptr);
}

}  // namespace
}  // namespace docktest

namespace docktest {
namespace {

// Every painter, a hundred times over, and a hundred settings refreshes give back every GDI object they make;
// a pane whose buttons were hot takes its tip window with it.
TEST_F(DockTest, PaintingAndRefreshingGiveBackTheirObjectsAndTheTipGoesWithThePane) {
  auto gdi = [] {
    std::size_t n = 0;
    for (auto kind : {plat::gdi::Kind::Dc, plat::gdi::Kind::Pen, plat::gdi::Kind::Brush, plat::gdi::Kind::Font,
                      plat::gdi::Kind::Bitmap, plat::gdi::Kind::Region, plat::gdi::Kind::Icon})
      n += plat::gdi::LiveCount(kind);
    return n;
  };
  Pane& a = MakePane(-1, 0, 0, 0.5f, 0, 11, L"Messages");
  Pane& b = MakePane(-1, 0, 0, 0.5f, 0, 11, L"Details");
  HICON icon = q7test::DiscIcon(16, RGB(40, 150, 60));
  ::SendMessageW(b.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  GetDockPinIcon(0);  // loaded once, for good
  Canvas canvas(300, 200);
  dock::IPinFloatPainter& bars = dock::PinFloatPainter();
  const dock::PaneGeometry g = dock::PaneGeometryOf(200, 100, dock::Painter().CaptionThickness(true), true);
  const dock::SlidGeometry slid = dock::SlidGeometryOf(200, 150, 16, dock::kSideRight);
  const std::size_t before = gdi();
  for (int i = 0; i < 100; ++i) {
    dock::CaptionButtons buttons;
    buttons.hot = i % 2 ? HTCLOSE : HTMAXBUTTON;
    buttons.pressed = i % 3 == 0;
    dock::Painter().PaintPaneFrame(b.hwnd(), canvas.dc(), RECT{0, 0, 200, 100}, g, buttons);
    bars.PaintAutoHideBar(canvas.dc(), RECT{20, 180, 300, 200}, dock::kSideBottom);
    bars.PaintAutoHideTab(canvas.dc(), RECT{23, 181, 143, 199}, dock::kSideBottom, b.hwnd(), true);
    look::PaintAutoHideTab(canvas.dc(), dock::kSideLeft, RECT{1, 3, 19, 120}, {a.hwnd(), b.hwnd()}, 1);
    bars.PaintSlidPane(a.hwnd(), canvas.dc(), RECT{0, 0, 200, 150}, slid, buttons, dock::kSideRight);
    bars.PaintFloatingFrame(b.hwnd(), canvas.dc(), RECT{0, 0, 200, 100}, g, buttons);
    dock::Painter().PaintSplitter(canvas.dc(), RECT{0, 0, 5, 100}, true);
    dock::Painter().PaintOutline(canvas.dc(), RECT{0, 0, 50, 50});
    bars.TabLength(b.hwnd(), false);
    RefreshDockThemeSettings();
  }
  EXPECT_EQ(gdi(), before);

  ::ShowWindow(a.hwnd(), SW_HIDE);  // top-levels of their own: off the frame
  ::ShowWindow(b.hwnd(), SW_HIDE);
  Pane& docked = MakePane(dock::kSideLeft, 200, 300, 0.5f, 0, 11, L"Output");
  t::Pump();
  const int windows = CountWindows();
  RECT w{};
  ::GetWindowRect(docked.hwnd(), &w);
  const dock::PaneGeometry dg = docked.window->Geometry();
  t::MoveMouse(POINT{w.left + (dg.close.left + dg.close.right) / 2, w.top + (dg.close.top + dg.close.bottom) / 2});
  HWND tip = docked.window->ToolTipWindow();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(CountWindows(), windows + 1);
  ::DestroyWindow(docked.hwnd());
  EXPECT_FALSE(::IsWindow(tip));
  ::SendMessageW(b.hwnd(), WM_SETICON, ICON_SMALL, 0);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace docktest
