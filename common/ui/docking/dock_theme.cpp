/*
 * Keeps one process-wide record of docking colours, fonts and settings and paints the kit's panes,
 * bars and tabs from it. A base colour gives four derived colours, while a settings refresh renews
 * fonts, cursors, text colour and drag flags without touching those four. The painter holds no
 * state: it reads the record at each call, so a change shows at the next paint. Paint and measure
 * helpers work with whatever font is selected into the DC, so callers select it first. Tab
 * measuring and tab painting share the same part lengths and must be changed together.
 */
#include "common/ui/docking/dock_theme.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "platform/dock/dock.h"
#include "platform/dock/pin_float_painter.h"
#include "platform/gdi/module.h"
#include "platform/res/resource.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "res/DockPinIcons.h"

using namespace vrn::ui::docking;

// With a grey base of 0xE4E4E4 (luminance 215, saturation 0) these offsets give luminances 199,
// 218, 188 and 132. The negative saturations clamp to 0, so the four colours stay grey.
const DockColorTable kDockColorsVista = {{{-1, -16, -36}, {-2, 3, -28}, {0, -27, -61}, {-1, -83, -95}}};
const DockColorTable kDockColorsOlder = {{{2, -17, -13}, {14, 12, -44}, {-2, -21, -36}, {-2, -60, -58}}};

namespace {

constexpr UINT kPinIconAutoHidden = 1004;
constexpr UINT kPinIconDocked = 1005;
constexpr int kPinIconSize = 11;
// The visual style's colour hint for a rebar band (part RP_BAND, property TMT_FILLCOLORHINT).
constexpr int kRebarBand = 3;
constexpr int kFillColorHint = 3821;

int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }
int Height(const RECT& r) { return static_cast<int>(r.bottom - r.top); }
// Inverted rectangles count as empty too; taking buttons, icons and margins off a small caption or
// tab can produce them.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The base colour at start-up: this platform stands for a system past Vista; a visual style's rebar colour
// when one is active.
COLORREF StartBase() {
  // Stays the answer when no visual style is active or its Rebar data cannot be opened.
  COLORREF base = 0xE4E4E4;
  CVrnTheme& theme = CVrnTheme::Instance();
  if (!theme.IsThemeActive()) return base;
  if (HTHEME data = theme.OpenThemeData(nullptr, L"Rebar")) {
    theme.GetThemeColor(data, kRebarBand, 0, kFillColorHint, &base);
    theme.CloseThemeData(data);
  }
  return base;
}

// Declared ahead because CThemeRecord::HeightOf calls it before its definition.
int TextHeight(HFONT font);

struct CThemeRecord {
  CVrnDockTheme theme;
  // The fonts' text heights on the screen, measured when first asked after a refresh (hit tests ask often).
  int heights[2] = {-1, -1};  // horizontal, vertical
  // A negative height means not measured yet. A 0 from a failed measurement counts as measured and
  // stays until the next refresh.
  int HeightOf(bool horizontal) {
    int& h = heights[horizontal ? 0 : 1];
    if (h < 0) h = TextHeight(horizontal ? theme.horizontal : theme.vertical);
    return h;
  }
  CThemeRecord() {
    RefreshSettings();
    // The base must be set before the colours are derived from it.
    theme.base = StartBase();
    theme.colors = DeriveDockColors(theme.base, kDockColorsVista);
  }
  ~CThemeRecord() {
    // The horizontal font is a stock object and is not deleted; the vertical one was created here.
    if (theme.vertical) DeleteObject(theme.vertical);
  }
  CThemeRecord(const CThemeRecord&) = delete;
  CThemeRecord& operator=(const CThemeRecord&) = delete;

  void RefreshSettings() {
    // With kSettingsUseFlags the caller's drag flags stand. Otherwise both drag bits are cleared
    // and exactly one is set from the system's full-window dragging setting; the other bits are
    // kept.
    if (!(theme.flags & plat::dock::kSettingsUseFlags)) {
      BOOL full = FALSE;
      SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
      theme.flags &= ~(plat::dock::kSettingsGhostDrag | plat::dock::kSettingsFullWindowEffects);
      theme.flags |= full ? plat::dock::kSettingsFullWindowEffects : plat::dock::kSettingsGhostDrag;
    }
    auto* stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The fonts are rebuilt only when the stock handle differs, which includes the first refresh,
    // when the record still holds null.
    if (stock != theme.horizontal) {
      theme.horizontal = stock;
      LOGFONTW lf{};
      if (stock && GetObjectW(stock, sizeof lf, &lf)) {
        // Tenths of a degree, counterclockwise: 270 degrees makes the text run downwards. GDI's
        // compatible graphics mode expects escapement and orientation to be equal.
        lf.lfEscapement = lf.lfOrientation = 2700;
        // Asks for TrueType fonts only, since raster fonts cannot in general be turned.
        lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
        HFONT turned = CreateFontIndirectW(&lf);
        if (theme.vertical) DeleteObject(theme.vertical);  // a failure keeps the new font all the same
        theme.vertical = turned;
      }
    }
    // Forgets the cached heights even when the fonts are unchanged, so the next HeightOf()
    // measures again.
    heights[0] = heights[1] = -1;
    theme.sizeNS = LoadCursorW(nullptr, IDC_SIZENS);
    theme.sizeWE = LoadCursorW(nullptr, IDC_SIZEWE);
    theme.text = GetSysColor(COLOR_BTNTEXT);
  }
};

CThemeRecord g_record;

const std::array<COLORREF, 4>& Colors() { return g_record.theme.colors; }

std::wstring TitleOf(HWND hwnd) {
  // Holds 255 characters and the terminator; a longer title is cut here, and a null window gives
  // an empty one.
  wchar_t title[256] = {};
  if (hwnd) GetWindowTextW(hwnd, title, 256);
  return title;
}

HICON SmallIconOf(HWND hwnd) {
  // The class icon is not consulted, so null is an ordinary answer that callers take as "no icon".
  // The icon is not destroyed here. The call runs the window's own procedure in the middle of
  // painting or measuring.
  return hwnd ? reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0)) : nullptr;
}

int TextHeight(HFONT font) {
  HDC screen = GetDC(nullptr);
  if (!screen) return 0;
  HGDIOBJ old = SelectObject(screen, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(screen, &tm);
  // The old font goes back in before the shared screen DC is released.
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return static_cast<int>(tm.tmHeight);
}

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  // Measures in the font now selected into dc. Empty text and a failed measurement both count as 0
  // wide.
  if (text.empty() || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) return 0;
  return static_cast<int>(size.cx);
}

// A rectangle outline in a colour, nothing filled.
void Outline(HDC dc, const RECT& r, COLORREF color) {
  if (Empty(r)) return;
  HBRUSH brush = CreateSolidBrush(color);
  // The border lies inside the rectangle, one unit thick, with right and bottom exclusive.
  FrameRect(dc, &r, brush);
  DeleteObject(brush);
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  // LineTo leaves out the end point, so a line from 3 to 11 covers 3 to 10; callers count on this
  // when they pass exclusive edges.
  LineTo(dc, x1, y1);
}

// The title in the area (clipped to it), cut with "..." when it is too long; vertical: running downwards.
void DrawTitle(HDC dc, const std::wstring& title, const RECT& area, bool vertical) {
  if (title.empty() || Empty(area)) return;
  const std::wstring shown = CutTitle(dc, title, vertical ? Height(area) : Width(area));
  RECT r = area;
  // DT_NOPREFIX keeps an ampersand in a window title as a character instead of an underline mark.
  DrawTextW(dc, shown.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}

void PaintCaption(HWND pane, HDC dc, const plat::dock::PaneGeometry& g, const plat::dock::CaptionButtons& buttons,
                  int pinIcon) {
  const CVrnDockTheme& t = g_record.theme;
  // Covers the whole caption, the buttons' places included; each button later restores this
  // gradient in its own column, so the two calls must use the same colours and mode.
  GradientFillRect(dc, g.caption, Colors()[1], Colors()[0], 1);
  const RECT pinPlace = plat::dock::PinPlace(g);
  // The buttons stand at the top of a vertical caption and at the right of a horizontal one. A
  // horizontal caption from 0 to 200 with the pin at 170 leaves 4 to 168 for icon and title.
  RECT area = g.vertical ? RECT{g.caption.left, pinPlace.bottom + 2, g.caption.right, g.caption.bottom - 2}
                         : RECT{g.caption.left + 4, g.caption.top, pinPlace.left - 2, g.caption.bottom};
  const std::wstring title = TitleOf(pane);
  // An untitled pane shows no icon either.
  if (!title.empty()) {
    // The clip, font and text colours set below are undone together by RestoreDC, before the
    // buttons are painted.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, g.caption.left, g.caption.top, g.caption.right, g.caption.bottom);
    SetTextColor(dc, t.text);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, g.vertical ? t.vertical : t.horizontal);
    const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    if (!Empty(area)) {
      if (HICON icon = SmallIconOf(pane)) {
        if (g.vertical) {  // at the top of the area, centred across the caption
          DrawIconEx(dc, static_cast<int>(area.left) + (Width(area) - cx) / 2, static_cast<int>(area.top), icon, cx,
                     cy, 0, nullptr, DI_NORMAL);
          area.top += cy + 2;
        } else {
          DrawIconEx(dc, static_cast<int>(area.left), static_cast<int>(area.top) + (Height(area) - cx) / 2, icon, cx,
                     cy, 0, nullptr, DI_NORMAL);
          // The title starts 2 pixels after the icon. If nothing is left, the area is empty and
          // DrawTitle draws nothing.
          area.left += cx + 2;
        }
      }
    }
    DrawTitle(dc, title, area, g.vertical);
    RestoreDC(dc, saved);
  }
  // buttons.hot holds a hit-test code, HTCLOSE for the close button and HTMAXBUTTON for the pin,
  // so at most one of them is drawn hot, or pushed when pressed is set too.
  PaintCaptionButton(dc, g.close, g.caption, CaptionButton::kClose,
                     buttons.hot == HTCLOSE ? (buttons.pressed ? ButtonState::kPushed : ButtonState::kHot)
                                            : ButtonState::kNormal,
                     pinIcon);
  if (buttons.pin && !Empty(g.pin))
    PaintCaptionButton(dc, g.pin, g.caption, CaptionButton::kPin,
                       buttons.hot == HTMAXBUTTON ? (buttons.pressed ? ButtonState::kPushed : ButtonState::kHot)
                                                  : ButtonState::kNormal,
                       pinIcon);
}

// One part of a tab: a window's icon and, when shown, its title.
struct TabPart {
  HWND window;
  // Null when the window gives none; the part then shows its title even if it is not the active
  // one.
  HICON icon;
  std::wstring title;
  bool withTitle;
  // For the active window this counts only towards the tab's natural length; when painting, it
  // gets whatever the others leave.
  int length;
};

// The parts of a tab at their natural lengths along the bar: the active window with its icon and title, the
// others with their icon only (their title when they have none).
std::vector<TabPart> PartsOf(HDC dc, const std::vector<HWND>& windows, int active) {
  std::vector<TabPart> parts;
  const int icon = GetSystemMetrics(SM_CXSMICON);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    TabPart p{windows[i], SmallIconOf(windows[i]), TitleOf(windows[i]), false, 0};
    // With 16-pixel icons and a title 50 wide, the active window takes 19 + 53 = 72, another with
    // an icon 19, and one without an icon 3 + 53 = 56.
    p.withTitle = static_cast<int>(i) == active || !p.icon;
    // An icon shows only in a part longer than it and 2 pixels: 1 before it, 1 after it and 1 to spare.
    p.length = (p.icon ? icon + 3 : 3) + (p.withTitle ? TextWidth(dc, p.title) + 3 : 0);
    parts.push_back(std::move(p));
  }
  return parts;
}

int ActiveOf(const std::vector<HWND>& windows, int active) {
  // An empty list is answered first, because std::clamp must not be given an upper bound of -1. An
  // index of 5 among three windows becomes 2.
  return windows.empty() ? 0 : std::clamp(active, 0, static_cast<int>(windows.size()) - 1);
}

void PaintTabPart(HDC dc, const RECT& part, const TabPart& p, bool leftRight) {
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  const int length = leftRight ? Height(part) : Width(part);
  RECT text = part;
  // With a 16-pixel icon, a part of 19 shows it and a part of 18 does not; this matches the icon +
  // 3 that PartsOf() reserves.
  if (p.icon && length > cx + 2) {
    if (leftRight) {
      DrawIconEx(dc, static_cast<int>(part.left) + (Width(part) - cx) / 2, static_cast<int>(part.top) + 1, p.icon, cx,
                 cy, 0, nullptr, DI_NORMAL);
      text.top += 1 + cy + 1;
    } else {
      DrawIconEx(dc, static_cast<int>(part.left) + 1, static_cast<int>(part.top) + (Height(part) - cy) / 2, p.icon,
                 cx, cy, 0, nullptr, DI_NORMAL);
      text.left += 1 + cx + 1;
    }
  } else if (leftRight) {
    // The same 3 pixels that PartsOf() counts for a part without an icon.
    text.top += 3;
  } else {
    text.left += 3;
  }
  // A part too short for its icon shows the title instead.
  if (p.withTitle || !p.icon || length <= cx + 2) DrawTitle(dc, p.title, text, leftRight);
}

// The slid-out pane's inner frame: the window shortened by the resize edge on the side facing the middle.
RECT InnerFrame(const RECT& window, int side) {
  RECT r = window;
  switch (side) {
    case plat::dock::kSideLeft:
      r.right -= plat::dock::kResizeEdge;
      break;
    case plat::dock::kSideRight:
      r.left += plat::dock::kResizeEdge;
      break;
    case plat::dock::kSideTop:
      r.bottom -= plat::dock::kResizeEdge;
      break;
    // The bottom side: the pane's middle-facing edge is its top.
    default:
      r.top += plat::dock::kResizeEdge;
      break;
  }
  return r;
}

// One object serves both kit interfaces, so docked, slid-out and floating panes share
// PaintCaption() and the same record.
class CThemePainter final : public plat::dock::IPainter, public plat::dock::IPinFloatPainter {
 public:
  // ---- docked panes, splitters, outlines
  int CaptionThickness(bool horizontal) override { return g_record.HeightOf(horizontal) + 3; }

  void PaintPaneFrame(HWND pane, HDC dc, const RECT& window, const plat::dock::PaneGeometry& parts,
                      const plat::dock::CaptionButtons& buttons) override {
    Outline(dc, window, Colors()[3]);
    PaintCaption(pane, dc, parts, buttons, 1);
  }

  void PaintSplitter(HDC dc, const RECT& bar, bool) override { FillSolidRect(dc, bar, Colors()[2]); }
  void PaintOutline(HDC dc, const RECT& rect) override { FillSolidRect(dc, rect, kOutlineColor); }
  BYTE OutlineAlpha() override { return kOutlineAlpha; }
  void Refresh() override { RefreshDockThemeSettings(); }

  // ---- auto-hide bars, slid-out and floating panes
  int AutoHideBarThickness() override {
    // The largest of both fonts' heights and the icon, so bars on every side are equally thick:
    // 13, 13 and 16 give 20.
    return std::max({g_record.HeightOf(false), g_record.HeightOf(true), GetSystemMetrics(SM_CXSMICON)}) + 4;
  }

  // A single pane is treated as a group of one with itself active, so its title is always counted.
  int TabLength(HWND pane, bool) override { return AutoHideTabLength({pane}, 0); }

  void PaintAutoHideBar(HDC dc, const RECT& bar, int) override { FillSolidRect(dc, bar, Colors()[2]); }

  void PaintAutoHideTab(HDC dc, const RECT& tab, int side, HWND pane, bool) override {
    vrn::ui::docking::PaintAutoHideTab(dc, side, tab, {pane}, 0);
  }

  void PaintSlidPane(HWND pane, HDC dc, const RECT& window, const plat::dock::SlidGeometry& parts,
                     const plat::dock::CaptionButtons& buttons, int side) override {
    // Picture 0 marks the auto-hidden state; docked and floating panes pass 1.
    PaintCaption(pane, dc, parts, buttons, 0);
    FillSolidRect(dc, parts.edge, Colors()[2]);
    Outline(dc, window, Colors()[2]);
    // Drawn after the edge is filled, so the inner border separates the pane from its resize edge.
    Outline(dc, InnerFrame(window, side), Colors()[3]);
  }

  int FloatingBorder() override { return GetSystemMetrics(SM_CXFRAME); }

  void PaintFloatingFrame(HWND pane, HDC dc, const RECT& window, const plat::dock::PaneGeometry& parts,
                          const plat::dock::CaptionButtons& buttons) override {
    // Fills the whole window, so it must come before the outline and the caption.
    FillSolidRect(dc, window, Colors()[2]);  // the resize border
    Outline(dc, window, Colors()[3]);
    PaintCaption(pane, dc, parts, buttons, 1);
  }
};

CThemePainter g_painter;

}  // namespace

std::array<COLORREF, 4> DeriveDockColors(COLORREF base, const DockColorTable& table) {
  WORD h = 0, l = 0, s = 0;
  ColorRGBToHLS(base, &h, &l, &s);
  std::array<COLORREF, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The sums are made in int, so a negative offset cannot wrap the WORD values. Hue is clamped,
    // not carried round the circle: 0 with an offset of -1 stays 0.
    const int hue = std::clamp(h + table[i].hue, 0, 239);
    const int lum = std::clamp(l + table[i].luminance, 0, 240);
    const int sat = std::clamp(s + table[i].saturation, 0, 240);
    // Tested after clamping, so a colour that loses its saturation through the offset also takes
    // hue 160, the value ColorRGBToHLS gives for greys.
    out[i] = ColorHLSToRGB(static_cast<WORD>(sat == 0 ? 160 : hue), static_cast<WORD>(lum), static_cast<WORD>(sat));
  }
  return out;
}

const CVrnDockTheme& GetDockThemeRecord() { return g_record.theme; }
COLORREF GetDockTheme() { return g_record.theme.base; }

void SetDockTheme(COLORREF base) {
  g_record.theme.base = base;
  // The same table as at start-up; text colour, fonts and flags are not affected.
  g_record.theme.colors = DeriveDockColors(base, kDockColorsVista);
}

COLORREF GetDockTextColor() { return g_record.theme.text; }
void SetDockTextColor(COLORREF color) { g_record.theme.text = color; }
COLORREF GetDockThemeShadow() { return ColorAdjustLuma(g_record.theme.base, -500, TRUE); }
COLORREF GetDockThemeShade() { return ColorAdjustLuma(g_record.theme.base, -200, TRUE); }
// Replaces all the flags but applies nothing. Unless kSettingsUseFlags is among them, the next
// refresh overwrites the two drag bits from the system setting.
void SetDockThemeFlags(DWORD flags) { g_record.theme.flags = flags; }
void RefreshDockThemeSettings() { g_record.RefreshSettings(); }

HICON GetDockPinIcon(int index) {
  // Both statics are made at the first call and kept. A picture that fails to load stays null and
  // is not tried again; the icons are LR_SHARED, so nobody may destroy them.
  static const plat::res::EmbeddedModule module(q7res::DockPinIcons());
  static const std::array<HICON, 2> icons = [] {
    std::array<HICON, 2> out{};
    const UINT ids[] = {kPinIconAutoHidden, kPinIconDocked};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<HICON>(LoadImageW(plat::gdi::ModuleHandle(module), MakeIntResource(ids[i]), IMAGE_ICON,
                                             kPinIconSize, kPinIconSize, LR_SHARED));
    return out;
  }();
  // Any other index gives null, and PaintCaptionButton() then draws the button without a symbol.
  return index == 0 || index == 1 ? icons[static_cast<std::size_t>(index)] : nullptr;
}

void InstallDockPainter() {
  // The painter has static storage, so the pointers handed over here stay valid while the program
  // runs.
  plat::dock::SetPainter(&g_painter);
  plat::dock::SetPinFloatPainter(&g_painter);
}

namespace vrn::ui::docking {

int AutoHideTabLength(const std::vector<HWND>& windows, int active) {
  HDC screen = GetDC(nullptr);
  if (!screen) return 0;
  // The horizontal font measures tabs for every side, since the side is not known here.
  HGDIOBJ old = SelectObject(screen, g_record.theme.horizontal);
  int length = 2;  // the content's inset
  // Each part has one pixel more for a separator. One window of 72 gives 2 + 73 = 75; with a
  // second of 19 it is 2 + 73 + 20 = 95.
  for (const TabPart& p : PartsOf(screen, windows, ActiveOf(windows, active))) length += p.length + 1;
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return length;
}

void PaintAutoHideTab(HDC dc, int side, const RECT& r, const std::vector<HWND>& windows, int active) {
  if (Empty(r)) return;
  const CVrnDockTheme& t = g_record.theme;
  const bool leftRight = plat::dock::IsLeftRightSide(side);
  // Lets one RestoreDC put back pen, brush, font, colours and clip on the way out.
  const int saved = SaveDC(dc);
  HPEN pen = CreatePen(PS_SOLID, 1, Colors()[3]);
  SelectObject(dc, pen);
  // Without the null brush, Rectangle() below would fill over the gradient.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, t.text);
  SelectObject(dc, leftRight ? t.vertical : t.horizontal);
  // From colour 0 at the frame's edge to colour 1 towards the middle.
  const int mode = side == plat::dock::kSideTop || side == plat::dock::kSideLeft ? 1 : 2;
  if (leftRight)
    DrawGradientRect(dc, r, Colors()[0], Colors()[1], mode);
  else
    GradientFillRect(dc, r, Colors()[0], Colors()[1], mode);
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  // The line along the bar's outer edge, a pixel outside the tab.
  switch (side) {
    case plat::dock::kSideTop:
      Line(dc, r.left, r.top - 1, r.right, r.top - 1);
      break;
    case plat::dock::kSideBottom:
      Line(dc, r.left, r.bottom, r.right, r.bottom);
      break;
    case plat::dock::kSideLeft:
      Line(dc, r.left - 1, r.top, r.left - 1, r.bottom);
      break;
    default:
      Line(dc, r.right, r.top, r.right, r.bottom);
      break;
  }
  const RECT inside{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  if (!Empty(inside)) {
    // Clipping starts only now, because the line along the bar's edge lies outside the tab.
    IntersectClipRect(dc, inside.left, inside.top, inside.right, inside.bottom);
    const int current = ActiveOf(windows, active);
    std::vector<TabPart> parts = PartsOf(dc, windows, current);
    // The others at their lengths, the active one what is left.
    const int room = leftRight ? Height(inside) : Width(inside);
    // Each other part brings one separator, which is exactly the number drawn between the parts.
    int others = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (static_cast<int>(i) != current) others += parts[i].length + 1;
    int at = leftRight ? static_cast<int>(inside.top) : static_cast<int>(inside.left);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // In a tab 95 long the inside is 93. Another part of 19 and its separator take 20, the
      // active one gets 73, and 73 + 1 + 19 fills it. When the others need more than there is, the
      // active part shrinks to 0 and the clip cuts the rest.
      const int length = static_cast<int>(i) == current ? std::max(0, room - others) : parts[i].length;
      const RECT part = leftRight ? RECT{inside.left, at, inside.right, at + length}
                                  : RECT{at, inside.top, at + length, inside.bottom};
      PaintTabPart(dc, part, parts[i], leftRight);
      at += length;
      if (i + 1 < parts.size()) {  // a separator
        if (leftRight)
          Line(dc, inside.left, at, inside.right, at);
        else
          Line(dc, at, inside.top, at, inside.bottom);
        at += 1;
      }
    }
  }
  RestoreDC(dc, saved);
  // A pen must not be deleted while selected, so this has to follow RestoreDC.
  DeleteObject(pen);
}

std::wstring CutTitle(HDC dc, const std::wstring& title, int room) {
  // A single character is the shortest beginning there is: clipped, not cut.
  if (title.size() <= 1 || TextWidth(dc, title) <= room) return title;
  // Drops one character at a time from the end, so the first cut that fits is the longest. If
  // "Output" has room only for "Out...", then "Outpu..." and "Outp..." are measured and refused
  // first.
  for (std::size_t n = title.size() - 1; n > 1; --n) {
    std::wstring cut = title.substr(0, n) + L"...";
    if (TextWidth(dc, cut) <= room) return cut;
  }
  // Returned unmeasured, even if it is wider than room; DrawTitle() then relies on DrawTextW
  // clipping to its rectangle.
  return title.substr(0, 1) + L"...";
}

void PaintCaptionButton(HDC dc, const RECT& button, const RECT& caption, CaptionButton kind, ButtonState state,
                        int pinIcon) {
  if (Empty(button)) return;
  const int saved = SaveDC(dc);
  // Keeps the full-height gradient below from spilling over the rest of the caption.
  IntersectClipRect(dc, button.left, button.top, button.right, button.bottom);
  // The caption's gradient of its full height in the button's column.
  GradientFillRect(dc, RECT{button.left, caption.top, button.right, caption.bottom}, Colors()[1], Colors()[0], 1);
  // The background has just been restored, so a button going from hot back to normal leaves no
  // trace of its face or outline.
  if (state != ButtonState::kNormal) {
    const COLORREF face = state == ButtonState::kHot ? kHotButtonColor : kPushedButtonColor;
    FillSoftGradient(dc, button, face, 0, 1);
    Outline(dc, button, ColorAdjustLuma(face, -500, TRUE));
  }
  if (kind == CaptionButton::kClose) {
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ old = SelectObject(dc, pen);
    const int l = static_cast<int>(button.left), t = static_cast<int>(button.top);
    const int r = static_cast<int>(button.right), b = static_cast<int>(button.bottom);
    // The cross is two diagonals, each drawn twice one pixel apart to thicken it. In a 14 x 14
    // button at 0,0 the falling stroke runs from 3,3 to 10,10, and the rising one starts at row b
    // - 4 = 10 and ends at row 3, so both cover the same rows.
    Line(dc, l + 3, t + 3, r - 3, b - 3);
    Line(dc, l + 4, t + 3, r - 2, b - 3);
    Line(dc, l + 3, b - 4, r - 3, t + 2);
    Line(dc, l + 4, b - 4, r - 2, t + 2);
    // Takes the pen out of the DC so that it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
  } else if (HICON icon = GetDockPinIcon(pinIcon)) {
    // Centred at 11 x 11; a smaller button gives it its own width or height from its left or top edge.
    const int cx = std::min(kPinIconSize, Width(button)), cy = std::min(kPinIconSize, Height(button));
    // A button 15 wide puts the picture 2 pixels in; one 9 wide squeezes it to 9, starting at the
    // left edge.
    const int x = static_cast<int>(button.left) + (Width(button) >= kPinIconSize ? (Width(button) - cx) / 2 : 0);
    const int y = static_cast<int>(button.top) + (Height(button) >= kPinIconSize ? (Height(button) - cy) / 2 : 0);
    DrawIconEx(dc, x, y, icon, cx, cy, 0, nullptr, DI_NORMAL);
  }
  RestoreDC(dc, saved);
}

}  // namespace vrn::ui::docking
