// The dock theme: one record for the process of the colours, fonts, cursors
// and drag settings with which the docking kit's captions, caption buttons,
// splitter bars, drag outlines, borders and auto-hide bars are painted. The
// record is made before main (its settings refresh and colours computed) and
// its vertical font deleted at exit. The painter that draws with it is
// installed into the kit by the dock frame. UI thread only, unlocked.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

struct CVrnDockTheme {
  COLORREF base = 0;
  // 0 the caption's bottom and the tabs' outer edge, 1 the caption's top and
  // the tabs' inner edge, 2 splitter bars, bar backgrounds and a slid-out
  // pane's outer border, 3 outlines, separators and borders.
  std::array<COLORREF, 4> colors{};
  COLORREF text = 0;
  DWORD flags = 0;             // the docking settings flags (plat::dock::kSettings*)
  HFONT vertical = nullptr;    // owned: the horizontal font turned to run downwards
  HFONT horizontal = nullptr;  // the stock DEFAULT_GUI_FONT
  HCURSOR sizeNS = nullptr;    // over horizontal splitter bars
  HCURSOR sizeWE = nullptr;    // over vertical ones
};

// What a derived colour adds to the base colour's hue, luminance and saturation (0..240 scale).
struct DockColorOffsets {
  int hue, luminance, saturation;
};
using DockColorTable = std::array<DockColorOffsets, 4>;
// Vista or later, which this platform stands for; the older systems' table is kept for what it gives.
extern const DockColorTable kDockColorsVista;
extern const DockColorTable kDockColorsOlder;
// Colours 0 to 3 of a base colour: offsets added, clamped (hue 0..239, the others 0..240, hue 160 without
// saturation) and converted back.
std::array<COLORREF, 4> DeriveDockColors(COLORREF base, const DockColorTable& table);

const CVrnDockTheme& GetDockThemeRecord();
COLORREF GetDockTheme();
// Stores the base colour and derives colours 0 to 3; nothing is repainted (the caller lays the frame out).
void SetDockTheme(COLORREF base);
COLORREF GetDockTextColor();
// Until the next settings refresh, which takes COLOR_BTNTEXT again.
void SetDockTextColor(COLORREF color);
// The base colour's luminance halved (ColorAdjustLuma -500, scaled) and lowered by a fifth (-200).
COLORREF GetDockThemeShadow();
COLORREF GetDockThemeShade();
// The docking frame hands the record its settings flags before it initialises the kit.
void SetDockThemeFlags(DWORD flags);
// The settings refresh: drag flags unless flag 1, the fonts (a new vertical font when the stock font changed),
// the cursors, the text colour. Base colour and colours 0 to 3 stay.
void RefreshDockThemeSettings();
// The caption's pin pictures, 11 x 11, loaded once: 0 for an auto-hidden window, 1 for a docked one.
HICON GetDockPinIcon(int index);
// The kit paints its captions, bars, outlines and slid-out panes with the theme from now on.
void InstallDockPainter();

// The painting routines the kit calls, on their own for tests: a caption with its icon, title and buttons in
// window coordinates (pinIcon as GetDockPinIcon), and a caption button's face and symbol.
namespace vrn::ui::docking {
enum class CaptionButton { kClose, kPin };
enum class ButtonState { kNormal, kHot, kPushed };
inline constexpr COLORREF kHotButtonColor = 0xF4EDCE;     // RGB(206, 237, 244)
inline constexpr COLORREF kPushedButtonColor = 0xE1E1E1;  // RGB(225, 225, 225)
inline constexpr COLORREF kOutlineColor = 0xF88000;       // RGB(0, 128, 248)
inline constexpr BYTE kOutlineAlpha = 96;
// caption: the caption's rectangle (its gradient restored in the button's column first).
void PaintCaptionButton(HDC dc, const RECT& button, const RECT& caption, CaptionButton kind, ButtonState state,
                        int pinIcon);
// An auto-hide tab of a window or of a group docked together: its natural length along its bar, and its
// painting (tab: the tab's rectangle inside its bar, side: the bar's frame edge).
int AutoHideTabLength(const std::vector<HWND>& windows, int active);
void PaintAutoHideTab(HDC dc, int side, const RECT& tab, const std::vector<HWND>& windows, int active);
// The longest beginning of the title (at least one character) that fits with "..." in room pixels, or the
// whole title when it fits.
std::wstring CutTitle(HDC dc, const std::wstring& title, int room);
}  // namespace vrn::ui::docking
