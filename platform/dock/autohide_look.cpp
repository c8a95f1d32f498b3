/*
 * Measures and draws the auto-hide bars and the panes slid out of them. The steps for tabs build
 * on one another: the painter's TabLength gives natural lengths, FitTabLengths shrinks them to the
 * bar, and PlaceTabs writes the rectangles that PaintBars draws. For a slid-out pane,
 * SlidPaneGeometryOf splits the window into edge, inner frame and caption parts; PaintSlidPane and
 * SlidPaneHitTest both take that result, so what is drawn and what is hit agree. A plain painter
 * serves until another is installed.
 */
#include "platform/dock/autohide_look.h"

#include <algorithm>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
RECT Offset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

std::wstring TitleOf(HWND hwnd) {
  wchar_t title[256] = {};
  if (hwnd) GetWindowTextW(hwnd, title, 256);
  return title;
}

// Button face bars with shadow-framed tabs holding their titles.
class CPlainAutoHidePainter final : public IAutoHidePainter {
 public:
  int BarThickness() override { return Painter().CaptionThickness(true) + 4; }

  // Starts from 6 pixels, the 3 left free on both sides of the drawn text, and adds the text width
  // plus 4 for each titled window of the group. Titles 50 and 30 wide give 6 + 54 + 34 = 94.
  // Without a screen DC the answer is the bare 6.
  int TabLength(int, const AutoHideTab& tab) override {
    int length = 6;
    HDC screen = GetDC(nullptr);
    if (!screen) return length;
    HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    for (HWND w : tab.windows) {
      const std::wstring title = TitleOf(w);
      SIZE size{};
      if (!title.empty() && GetTextExtentPoint32W(screen, title.c_str(), static_cast<int>(title.size()), &size))
        length += static_cast<int>(size.cx) + 4;
    }
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return length;
  }

  void PaintBars(HDC dc, const std::vector<AutoHideBar>& bars) override {
    for (const AutoHideBar& bar : bars) {
      FillRect(dc, &bar.rect, GetSysColorBrush(COLOR_BTNFACE));
      HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      for (const AutoHideTab& tab : bar.tabs) {
        if (tab.rect.right <= tab.rect.left || tab.rect.bottom <= tab.rect.top) continue;
        FrameRect(dc, &tab.rect, GetSysColorBrush(COLOR_BTNSHADOW));
        if (IsLeftRightSide(bar.side) || tab.windows.empty()) continue;
        RECT text{tab.rect.left + 3, tab.rect.top, tab.rect.right - 3, tab.rect.bottom};
        // An active index out of range is brought to the nearest window; the empty group, for
        // which the clamp would have no valid range, was skipped above.
        const int active = std::clamp(tab.active, 0, static_cast<int>(tab.windows.size()) - 1);
        const std::wstring title = TitleOf(tab.windows[static_cast<std::size_t>(active)]);
        DrawTextW(dc, title.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
      SelectObject(dc, oldFont);
    }
  }

  void PaintSlidPane(HWND pane, HDC dc, const RECT& window, const SlidPaneGeometry& parts,
                     const CaptionButtons& buttons) override {
    FrameRect(dc, &window, GetSysColorBrush(COLOR_BTNSHADOW));
    FillRect(dc, &parts.edge, GetSysColorBrush(COLOR_BTNFACE));
    Painter().PaintPaneFrame(pane, dc, parts.inner, parts.parts, buttons);
  }
};

CPlainAutoHidePainter g_plain;
IAutoHidePainter* g_painter = nullptr;

}  // namespace

IAutoHidePainter& AutoHidePainter() { return g_painter ? *g_painter : g_plain; }
void SetAutoHidePainter(IAutoHidePainter* painter) { g_painter = painter; }

RECT TabArea(const AutoHideBar& bar) {
  const RECT& r = bar.rect;
  RECT a = IsLeftRightSide(bar.side) ? RECT{r.left + 1, r.top + 3, r.right - 1, r.bottom - 3}
                                     : RECT{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
  a.right = std::max(a.right, a.left);
  a.bottom = std::max(a.bottom, a.top);
  return a;
}

// Natural lengths 100, 60 and 40 in a bar of 159 have a room of 159 - 6 - 2 = 151. A cap of 55
// sums to 150 and one of 56 to 152, so the cap is 55 and the spare pixel makes the result 56, 55
// and 40.
std::vector<int> FitTabLengths(const std::vector<int>& natural, int barLength) {
  std::vector<int> out;
  for (int n : natural) out.push_back(std::max(1, n));
  const int count = static_cast<int>(out.size());
  const long long room = static_cast<long long>(barLength) - 6 - (count - 1);
  long long sum = 0;
  for (int n : out) sum += n;
  if (count == 0 || sum <= room) return out;
  // The largest cap at which the capped lengths fit; what is left over goes
  // a pixel each to the cut tabs, first to last.
  auto capped = [&](long long cap) {
    long long s = 0;
    for (int n : out) s += std::min<long long>(n, cap);
    return s;
  };
  long long lo = 1, hi = *std::max_element(out.begin(), out.end());
  while (lo < hi) {
    // Rounded up, since lo = mid must make progress: rounded down, a range of two values would
    // never get smaller.
    const long long mid = (lo + hi + 1) / 2;
    if (capped(mid) <= room) lo = mid;
    else hi = mid - 1;
  }
  // The cap does not go below 1, so with more tabs than pixels even that sum is over the room and
  // nothing is left to hand out.
  long long left = std::max(0LL, room - capped(lo));
  for (int& n : out) {
    if (n <= lo) continue;
    n = static_cast<int>(lo);
    if (left > 0) {  // fewer than the cut tabs, or the cap would be higher
      ++n;
      --left;
    }
  }
  return out;
}

void PlaceTabs(AutoHideBar& bar, const std::vector<int>& lengths) {
  const RECT area = TabArea(bar);
  const bool leftRight = IsLeftRightSide(bar.side);
  const int length = static_cast<int>(leftRight ? area.bottom - area.top : area.right - area.left);
  const int count = static_cast<int>(bar.tabs.size());
  int at = static_cast<int>(leftRight ? area.top : area.left);
  const int end = at + length;
  for (int i = 0; i < count; ++i) {
    AutoHideTab& tab = bar.tabs[static_cast<std::size_t>(i)];
    const int want = i < static_cast<int>(lengths.size()) ? std::max(0, lengths[static_cast<std::size_t>(i)]) : 0;
    // No tabs at all when even their gaps do not fit; a tab past the end is cut at it.
    const int from = count - 1 < length ? std::min(at, end) : end;
    const int to = std::min(end, from + want);
    tab.rect = leftRight ? RECT{area.left, from, area.right, to} : RECT{from, area.top, to, area.bottom};
    // May lie one pixel past the end; the min above then turns the following tabs into empty
    // rectangles at the end.
    at = to + 1;
  }
}

// A pane 200 by 300 from the left bar has its edge at (194, 1, 199, 299) and its inner frame at
// (0, 0, 195, 300).
SlidPaneGeometry SlidPaneGeometryOf(int width, int height, int side, int captionThickness, bool pin) {
  SlidPaneGeometry g;
  g.side = side;
  const LONG w = std::max(width, 0), h = std::max(height, 0);
  const LONG e = std::min<LONG>(5, std::min(w, h));
  switch (side) {
    case kSideBottom:  // out upwards: the edge at the top
      g.edge = RECT{1, 1, w - 1, e + 1};
      g.inner = RECT{0, e, w, h};
      break;
    case kSideLeft:  // out to the right
      g.edge = RECT{w - e - 1, 1, w - 1, h - 1};
      g.inner = RECT{0, 0, w - e, h};
      break;
    case kSideTop:  // out downwards
      g.edge = RECT{1, h - e - 1, w - 1, h - 1};
      g.inner = RECT{0, 0, w, h - e};
      break;
    default:  // the right bar: out to the left
      g.edge = RECT{1, 1, e + 1, h - 1};
      g.inner = RECT{e, 0, w, h};
      break;
  }
  // In a window a pixel or two across, the insets cross over; such a rectangle becomes empty
  // instead of inverted.
  for (RECT* r : {&g.edge, &g.inner}) {
    r->right = std::max(r->right, r->left);
    r->bottom = std::max(r->bottom, r->top);
  }
  PaneGeometry p = PaneGeometryOf(static_cast<int>(g.inner.right - g.inner.left),
                                  static_cast<int>(g.inner.bottom - g.inner.top), captionThickness, pin);
  // PaneGeometryOf counts from the inner frame's corner, so its rectangles are moved to window
  // coordinates.
  const LONG dx = g.inner.left, dy = g.inner.top;
  p.caption = Offset(p.caption, dx, dy);
  p.close = Offset(p.close, dx, dy);
  if (pin) p.pin = Offset(p.pin, dx, dy);
  p.client = Offset(p.client, dx, dy);
  g.parts = p;
  return g;
}

// The order matters: the buttons lie within the caption's strip and must be asked before it, and
// the edge goes ahead of them all.
LRESULT SlidPaneHitTest(const SlidPaneGeometry& g, bool pin, POINT at) {
  if (Inside(g.edge, at)) return IsLeftRightSide(g.side) ? HTLEFT : HTTOP;
  if (Inside(g.parts.close, at)) return HTCLOSE;
  if (pin && Inside(g.parts.pin, at)) return HTMAXBUTTON;
  if (Inside(g.parts.caption, at)) return HTCAPTION;
  return HTCLIENT;
}

}  // namespace plat::dock
