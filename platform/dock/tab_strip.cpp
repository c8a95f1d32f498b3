// The tab strip's state, layout, painting, mouse and notifications.
#include "platform/dock/tab_strip.h"

#include <algorithm>
#include <optional>

#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

// Tool ids of the tip. The three button ids must stay consecutive and in this order, because
// MakeToolTip and UpdateTips loop over them and use them as table indexes; the tabs' ids start
// well above them.
constexpr UINT_PTR kTipScrollLeft = 1;
constexpr UINT_PTR kTipScrollRight = 2;
constexpr UINT_PTR kTipClose = 3;
constexpr UINT_PTR kTipFirstTab = 100;

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void Fill(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// LineTo leaves out the end point, so callers pass an end one pixel beyond the last one they want
// drawn.
void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Moves each channel the given share of the way to white: 192 at 60 percent becomes 192 + 63 * 60
// / 100 = 229.
COLORREF Lighter(COLORREF c, int percent) {
  auto up = [&](int v) { return v + (255 - v) * percent / 100; };
  return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}

// GradientFill takes 16-bit channels with the colour in the high byte, so 255 becomes 0xFF00.
COLOR16 Channel(int v) { return static_cast<COLOR16>(v << 8); }

void VerticalGradient(HDC dc, const RECT& r, COLORREF top, COLORREF bottom) {
  TRIVERTEX v[2] = {{r.left, r.top, Channel(GetRValue(top)), Channel(GetGValue(top)), Channel(GetBValue(top)), 0},
                    {r.right, r.bottom, Channel(GetRValue(bottom)), Channel(GetGValue(bottom)),
                     Channel(GetBValue(bottom)), 0}};
  // The two vertices are opposite corners of the rectangle, named here by their index in v.
  GRADIENT_RECT mesh{0, 1};
  GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

// A memory DC for measuring, so the metrics do not depend on painting.
class MeasureDc {
 public:
  // The font is borrowed and must live as long as this object.
  explicit MeasureDc(HFONT font) {
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    m_old = SelectObject(m_dc, font);
  }
  ~MeasureDc() {
    // The old font goes back first, so the DC no longer holds the strip's font when it is deleted.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
  }
  MeasureDc(const MeasureDc&) = delete;
  MeasureDc& operator=(const MeasureDc&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
};

}  // namespace

CTabStripCore::CTabStripCore() = default;

CTabStripCore::~CTabStripCore() { ReleaseResources(); }

// The handles are cleared after deletion, so a second call does nothing, and UpdateLayout and
// Paint see the missing font and build everything again.
void CTabStripCore::ReleaseResources() {
  if (m_font) DeleteObject(m_font);
  if (m_boldFont) DeleteObject(m_boldFont);
  if (m_background) DeleteObject(m_background);
  m_font = m_boldFont = nullptr;
  m_background = nullptr;
}

// An index out of range is moved to the nearest end. The returned index is the tab's place, even
// if the parent refuses its selection.
int CTabStripCore::InsertItem(int index, const CTabViewTabItem& item, bool select) {
  const int count = GetItemCount();
  if (index < 0) index = 0;
  if (index > count) index = count;
  m_items.insert(m_items.begin() + index, item);
  // Kept in step only if it was in step before the insertion; otherwise UpdateLayout resizes it. A
  // width of -1 means not measured yet.
  if (m_natural.size() + 1 == m_items.size()) m_natural.insert(m_natural.begin() + index, -1);
  if (count == 0 && !select) {
    m_curSel = index;  // the first tab of an empty strip is current
  } else if (m_curSel >= index) {
    // The current tab has moved one to the right: with tab 2 current, an insertion at 1 makes it
    // 3. With no selection, -1 stays as it is.
    ++m_curSel;
  }
  UpdateLayout();
  // Goes through the parent, which can refuse; the new tab is then in the strip but not current.
  if (select) SetCurSel(index, true);
  return index;
}

// The selection is adjusted without telling the parent.
bool CTabStripCore::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  m_items.erase(m_items.begin() + index);
  if (static_cast<std::size_t>(index) < m_natural.size()) m_natural.erase(m_natural.begin() + index);
  if (m_curSel == index) {
    // The left neighbour becomes current. When the first tab goes, the one that takes its place
    // does, and with none left the selection is -1.
    m_curSel = index > 0 ? index - 1 : (m_items.empty() ? -1 : 0);
  } else if (m_curSel > index) {
    --m_curSel;
  }
  UpdateLayout();
  if (m_curSel >= 0) EnsureVisible(m_curSel);
  return true;
}

void CTabStripCore::DeleteAllItems() {
  m_items.clear();
  m_natural.clear();
  m_curSel = -1;
  m_scroll = 0;
  UpdateLayout();
}

CTabViewTabItem* CTabStripCore::GetItem(int index) {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  // The caller may change the text or image through the pointer, so the stored width is dropped.
  // Nothing is laid out here; the new width shows after the next UpdateLayout. The pointer holds
  // only until tabs are inserted or deleted.
  if (static_cast<std::size_t>(index) < m_natural.size()) m_natural[static_cast<std::size_t>(index)] = -1;
  return &m_items[static_cast<std::size_t>(index)];
}

namespace {
// Sends the record (its header first) to the parent; 0 without one.
template <class Record>
LRESULT SendRecord(HWND strip, UINT code, Record& record) {
  HWND parent = strip ? GetParent(strip) : nullptr;
  if (!parent) return 0;
  // The parent gets the record as an NMHDR pointer and reads the rest by the code. The send is
  // synchronous, so the record can live on the caller's stack.
  record.hdr = NMHDR{strip, static_cast<UINT_PTR>(GetDlgCtrlID(strip)), code};
  return SendMessageW(parent, WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}
}  // namespace

LRESULT CTabStripCore::NotifySelection(UINT code, int oldIndex, int newIndex) {
  // A selection has no mouse position of its own, so the point is (-1,-1).
  NMCTC2ITEMS record{{}, oldIndex, newIndex, POINT{-1, -1}};
  return SendRecord(m_strip, code, record);
}

LRESULT CTabStripCore::Notify(UINT code, int index, POINT at) {
  NMCTCITEM record{{}, index, at};
  return SendRecord(m_strip, code, record);
}

// Returns the previous index, or -1 if the parent refuses; -1 also comes back when nothing was
// selected before. An index out of range clears the selection.
int CTabStripCore::SetCurSel(int index, bool notify) {
  if (index < 0 || index >= GetItemCount()) index = -1;
  const int old = m_curSel;
  // Asked before anything changes, so a refusal leaves the strip as it was.
  if (notify && NotifySelection(CTCN_SELCHANGING, old, index) == 1) return -1;
  m_curSel = index;
  // The selected tab may be measured in bold, so the widths must be renewed before EnsureVisible
  // relies on them.
  UpdateLayout();
  if (index >= 0) EnsureVisible(index);
  // Sent last, so a parent that reads the strip in its handler finds the new selection and layout.
  if (notify) NotifySelection(CTCN_SELCHANGE, old, index);
  return old;
}

// Hands the old list back and destroys neither. Every stored width is dropped, because the icon is
// part of it.
HIMAGELIST CTabStripCore::SetImageList(HIMAGELIST list) {
  HIMAGELIST old = m_images;
  m_images = list;
  m_natural.assign(m_items.size(), -1);
  UpdateLayout();
  return old;
}

int CTabStripCore::NaturalWidth(HDC dc, const CTabViewTabItem& item) const {
  int width = 2 * kTabStripTextPadding;
  SIZE text{};
  if (!item.text.empty()) GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text);
  width += text.cx;
  if (m_images && item.image >= 0 && item.image < ImageList_GetImageCount(m_images)) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(m_images, &cx, &cy);
    // The gap counts only between an icon and a text. A tab with neither is just its two paddings
    // wide.
    width += cx + (text.cx > 0 ? kTabStripImageGap : 0);
  }
  return width;
}

// The natural width as it is. UpdateLayout also passes the index and the available width, and
// raises a result below 1 to 1.
int CTabStripCore::CalcTabWidth(int, int natural, int) { return natural; }

RECT CTabStripCore::GetTabAreaRect() const {
  RECT client{};
  if (m_strip) ::GetClientRect(m_strip, &client);
  const DWORD style = m_strip ? static_cast<DWORD>(GetWindowLongW(m_strip, GWL_STYLE)) : 0;
  int buttons = 0;
  // Room for the scroll buttons is kept by style, even while they are not shown. m_overflow is
  // worked out from this area, so the area must not depend on it in turn.
  if (style & CTCS_SCROLL) buttons += 2 * kTabStripButtonWidth;
  if (style & CTCS_CLOSEBUTTON) buttons += kTabStripButtonWidth;
  if (buttons) buttons += kTabStripMargin;
  RECT area{client.left + kTabStripMargin, client.top, client.right - buttons, client.bottom};
  // A strip narrower than its buttons has an empty tab area, not an inverted one.
  if (area.right < area.left) area.right = area.left;
  return area;
}

bool CTabStripCore::GetButtonRect(TabStripPart part, RECT& rect) const {
  if (!m_strip) return false;
  const DWORD style = static_cast<DWORD>(GetWindowLongW(m_strip, GWL_STYLE));
  RECT client{};
  ::GetClientRect(m_strip, &client);
  int right = client.right - kTabStripMargin;
  // Hands out places from the right end inwards: close, then scroll right, then scroll left.
  // Without a close button the scroll buttons move up to the end.
  auto take = [&](RECT& r) {
    r = RECT{right - kTabStripButtonWidth, client.top + 2, right, client.bottom - 2};
    right -= kTabStripButtonWidth;
  };
  RECT close{}, scrollRight{}, scrollLeft{};
  if (style & CTCS_CLOSEBUTTON) take(close);
  if (style & CTCS_SCROLL) {
    take(scrollRight);
    take(scrollLeft);
  }
  // The rectangle is written for each of the three buttons even when the result is false, so
  // callers must go by the result.
  switch (part) {
    case TabStripPart::kClose: rect = close; return (style & CTCS_CLOSEBUTTON) != 0;
    // The scroll buttons are there only while the tabs overflow.
    case TabStripPart::kScrollLeft: rect = scrollLeft; return (style & CTCS_SCROLL) && m_overflow;
    case TabStripPart::kScrollRight: rect = scrollRight; return (style & CTCS_SCROLL) && m_overflow;
    default: return false;
  }
}

// Updates nest, and only the outermost end lays out the strip. A call without a matching start is
// ignored.
void CTabStripCore::EndUpdate() {
  if (m_updating > 0 && --m_updating == 0) {
    UpdateLayout();
    if (m_curSel >= 0) EnsureVisible(m_curSel);
  }
}

void CTabStripCore::UpdateLayout() {
  // During an update the old widths stay, so they may not match the tabs until EndUpdate.
  if (m_updating > 0) return;
  m_widths.clear();
  m_totalWidth = 0;
  if (!m_strip) return;
  if (!m_font) OnSettingsChanged();
  const RECT area = GetTabAreaRect();
  const int available = area.right - area.left;
  {
    // Natural widths are measured once per tab and change; the selected tab is measured in bold each time.
    std::optional<MeasureDc> dc;
    const bool bold = (GetWindowLongW(m_strip, GWL_STYLE) & CTCS_BOLDSELECTEDTAB) != 0;
    m_natural.resize(m_items.size(), -1);
    for (int i = 0; i < GetItemCount(); ++i) {
      const auto& item = m_items[static_cast<std::size_t>(i)];
      int& cached = m_natural[static_cast<std::size_t>(i)];
      // The DC is made for the first tab that needs measuring, so a layout with all widths known
      // and no bold tab creates none.
      if (cached < 0 || (i == m_curSel && bold)) {
        if (!dc) dc.emplace(m_font);
      }
      if (cached < 0) cached = NaturalWidth(dc->Get(), item);
      int natural = cached;
      if (i == m_curSel && bold) {
        SelectObject(dc->Get(), m_boldFont);
        // The bold width is not stored. A tab of 60 that measures 66 in bold takes 66 while
        // selected and goes back to 60 without measuring again.
        natural = NaturalWidth(dc->Get(), item);
        // The later tabs are measured with the same DC and need the normal font.
        SelectObject(dc->Get(), m_font);
      }
      const int width = std::max(1, CalcTabWidth(i, natural, available));
      m_widths.push_back(width);
      m_totalWidth += width;
    }
  }
  // These steps depend on each other: the tips read m_overflow through GetButtonRect, and the tab
  // rectangles read the scroll position that ClampScroll has just put in range.
  m_overflow = m_totalWidth > available;
  ClampScroll();
  UpdateTips();
  InvalidateRect(m_strip, nullptr, TRUE);
}

void CTabStripCore::RemeasureAll() {
  m_natural.assign(m_items.size(), -1);
  UpdateLayout();
}

void CTabStripCore::ClampScroll() {
  const RECT area = GetTabAreaRect();
  // With 500 pixels of tabs in an area of 300 the scroll runs from 0 to 200; when all tabs fit it
  // is held at 0.
  const int limit = std::max(0, m_totalWidth - static_cast<int>(area.right - area.left));
  m_scroll = std::clamp(m_scroll, 0, limit);
}

void CTabStripCore::EnsureVisible(int index) {
  if (m_updating > 0) return;
  RECT r{};
  if (!GetItemRect(index, r)) return;
  const RECT area = GetTabAreaRect();
  // The rectangle is as shown: move the row by what sticks out, the left edge winning for a wide tab.
  if (r.right > area.right) {
    // In an area from 4 to 204, a tab at 180 to 240 scrolls by 36. A wide tab at 100 to 400 first
    // scrolls by 196, which puts its left edge at -96, and the next step takes 100 back, so it
    // begins at 4.
    m_scroll += r.right - area.right;
    r.left -= r.right - area.right;
  }
  if (r.left < area.left) m_scroll -= area.left - r.left;
  ClampScroll();
  UpdateTips();
  InvalidateRect(m_strip, nullptr, TRUE);
}

// Gives the place as scrolled, which may lie partly or wholly outside the tab area; callers crop
// it. A tab not laid out yet has no width and gives false.
bool CTabStripCore::GetItemRect(int index, RECT& rect) const {
  if (index < 0 || index >= static_cast<int>(m_widths.size()) || !m_strip) return false;
  RECT client{};
  ::GetClientRect(m_strip, &client);
  int x = GetTabAreaRect().left - m_scroll;
  for (int i = 0; i < index; ++i) x += m_widths[static_cast<std::size_t>(i)];
  const bool bottom = (GetWindowLongW(m_strip, GWL_STYLE) & CTCS_BOTTOM) != 0;
  // The tabs leave a line on the page side for the edge and two pixels on the other.
  rect = RECT{x, client.top + (bottom ? 1 : 2), x + m_widths[static_cast<std::size_t>(index)],
              client.bottom - (bottom ? 2 : 1)};
  return true;
}

int CTabStripCore::HitTest(POINT client) const {
  // Outside the tab area nothing is hit, so a tab scrolled beneath the buttons does not take their
  // clicks.
  if (!Contains(GetTabAreaRect(), client) || m_widths.empty()) return -1;
  RECT first{};
  GetItemRect(0, first);
  // All tabs share one top and bottom, so the first tab's are enough for the height check.
  if (client.y < first.top || client.y >= first.bottom) return -1;
  int x = first.left;
  for (int i = 0; i < static_cast<int>(m_widths.size()); ++i) {
    const int right = x + m_widths[static_cast<std::size_t>(i)];
    if (client.x >= x && client.x < right) return i;
    x = right;
  }
  return -1;
}

// GetButtonRect refuses buttons that are not there, so their room counts as kNone, since HitTest
// stops at the tab area.
TabStripPart CTabStripCore::HitTestPart(POINT client) const {
  for (TabStripPart part : {TabStripPart::kScrollLeft, TabStripPart::kScrollRight, TabStripPart::kClose}) {
    RECT r{};
    if (GetButtonRect(part, r) && Contains(r, client)) return part;
  }
  return HitTest(client) >= 0 ? TabStripPart::kTab : TabStripPart::kNone;
}

// Rebuilds the fonts and the brush and drops the stored widths, which belong to the old font. It
// does not lay out the strip, because UpdateLayout itself calls it when the font is missing; other
// callers follow it with UpdateLayout.
void CTabStripCore::OnSettingsChanged() {
  ReleaseResources();
  m_natural.assign(m_items.size(), -1);
  LOGFONTW lf{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  // Copies made from the stock font's description, so that the strip owns them and
  // ReleaseResources can delete them.
  m_font = CreateFontIndirectW(&lf);
  lf.lfWeight = FW_BOLD;
  m_boldFont = CreateFontIndirectW(&lf);
  m_background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
}

// The strip takes the brush over and deletes it later. Setting the same brush again must not
// delete it, hence the comparison.
void CTabStripCore::SetBackgroundBrush(HBRUSH brush) {
  if (m_background && m_background != brush) DeleteObject(m_background);
  m_background = brush;
  if (m_strip) InvalidateRect(m_strip, nullptr, TRUE);
}

void CTabStripCore::MakeToolTip() {
  // Made once, and only if the style is set at that time.
  if (m_tip || !m_strip || !(GetWindowLongW(m_strip, GWL_STYLE) & CTCS_TOOLTIPS)) return;
  // The tip's class comes with the bar classes; registering them again is harmless.
  const INITCOMMONCONTROLSEX bars{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&bars);
  m_tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, m_strip, nullptr, nullptr, nullptr);
  if (!m_tip) return;
  static const wchar_t* const kTexts[] = {L"Scroll Left", L"Scroll Right", L"Close"};
  for (UINT_PTR id = kTipScrollLeft; id <= kTipClose; ++id) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The tip subclasses the strip and watches its mouse messages itself, so nothing has to be
    // relayed. The rectangles are still empty here; UpdateTips sets them.
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = m_strip;
    ti.uId = id;
    ti.lpszText = const_cast<wchar_t*>(kTexts[id - kTipScrollLeft]);
    SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// The button tools follow the buttons (an empty rectangle while a button is not there); the tab tools are
// made again for the tabs that have a tip.
void CTabStripCore::UpdateTips() {
  if (!m_tip) return;
  const TabStripPart parts[] = {TabStripPart::kScrollLeft, TabStripPart::kScrollRight, TabStripPart::kClose};
  for (UINT_PTR id = kTipScrollLeft; id <= kTipClose; ++id) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = m_strip;
    ti.uId = id;
    if (!GetButtonRect(parts[id - kTipScrollLeft], ti.rect)) ti.rect = RECT{};
    SendMessageW(m_tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  // Removes as many tab tools as the last call added, before the tabs are gone through again, so
  // no tool of a deleted tab stays behind.
  for (int i = 0; i < m_tipTabs; ++i) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = m_strip;
    ti.uId = kTipFirstTab + static_cast<UINT_PTR>(i);
    SendMessageW(m_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  m_tipTabs = 0;
  const RECT area = GetTabAreaRect();
  for (int i = 0; i < GetItemCount(); ++i) {
    auto& item = m_items[static_cast<std::size_t>(i)];
    RECT r{};
    if (item.toolTip.empty() || !GetItemRect(i, r)) continue;
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = m_strip;
    // Numbered by the tools made, not by tab index, so the ids have no gaps and m_tipTabs is
    // enough to delete them: tips on tabs 0 and 2 get 100 and 101.
    ti.uId = kTipFirstTab + static_cast<UINT_PTR>(m_tipTabs++);
    // Cropped to the visible area. A tab scrolled out altogether ends with its right before its
    // left, which contains no point and shows no tip.
    ti.rect = RECT{std::max(r.left, area.left), r.top, std::min(r.right, area.right), r.bottom};
    ti.lpszText = item.toolTip.data();
    SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void CTabStripCore::PaintTab(HDC dc, int index, const RECT& r) {
  const auto& item = m_items[static_cast<std::size_t>(index)];
  const bool selected = index == m_curSel;
  const bool bottom = (GetWindowLongW(m_strip, GWL_STYLE) & CTCS_BOTTOM) != 0;
  // A colour of -1 means the tab has none of its own and takes the button face.
  const COLORREF face = item.color != static_cast<COLORREF>(-1) ? item.color : GetSysColor(COLOR_BTNFACE);
  if (selected) {
    // The selected tab joins its page: face colour, the page-side line left open.
    if (m_gradient)
      VerticalGradient(dc, r, bottom ? face : Lighter(face, 60), bottom ? Lighter(face, 60) : face);
    else
      Fill(dc, r, face);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    // Far is the side away from the page and near the page side, so the same three lines serve
    // strips at the top and at the bottom.
    const int far = bottom ? r.bottom - 1 : r.top;
    const int near = bottom ? r.top : r.bottom;
    Line(dc, r.left, near, r.left, far, light);
    Line(dc, r.left, far, r.right - 1, far, bottom ? dark : light);
    // The end is put one pixel past near because LineTo leaves it out. The corner pixels work the
    // same way: each line stops short of the one where the next begins.
    Line(dc, r.right - 1, far, r.right - 1, near - (bottom ? 1 : -1), dark);
  } else {
    if (item.color != static_cast<COLORREF>(-1)) {
      // Stops before the tab's last column, where the separator is drawn.
      RECT inner{r.left + 1, r.top + 2, r.right - 1, r.bottom - 2};
      Fill(dc, inner, item.color);
    }
    // A separator between unselected tabs.
    Line(dc, r.right - 1, r.top + 3, r.right - 1, r.bottom - 3, GetSysColor(COLOR_BTNSHADOW));
  }
  RECT content{r.left + kTabStripTextPadding, r.top, r.right - kTabStripTextPadding, r.bottom};
  // The same test as in NaturalWidth, so the icon takes the room that was measured for it.
  if (m_images && item.image >= 0 && item.image < ImageList_GetImageCount(m_images)) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(m_images, &cx, &cy);
    ImageList_Draw(m_images, item.image, dc, content.left, (content.top + content.bottom - cy) / 2, ILD_TRANSPARENT);
    content.left += cx + kTabStripImageGap;
  }
  if (!item.text.empty() && content.right > content.left) {
    const bool bold = selected && (GetWindowLongW(m_strip, GWL_STYLE) & CTCS_BOLDSELECTEDTAB);
    HGDIOBJ old = SelectObject(dc, bold ? m_boldFont : m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, selected ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &content,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
  }
}

void CTabStripCore::PaintButton(HDC dc, TabStripPart part) {
  RECT r{};
  if (!GetButtonRect(part, r)) return;
  // The button looks pressed only while the pointer is still on it; dragging off brings it up
  // again, though m_pressed is kept.
  const bool pressed = m_pressed == part && m_hot == part;
  bool enabled = true;
  if (part == TabStripPart::kScrollLeft) enabled = m_scroll > 0;
  if (part == TabStripPart::kScrollRight) {
    const RECT area = GetTabAreaRect();
    // Scrolling right ends where ClampScroll would stop it.
    enabled = m_scroll < m_totalWidth - (area.right - area.left);
  }
  if (enabled && (m_hot == part || pressed))
    DrawEdge(dc, &r, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
  const COLORREF ink = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_BTNSHADOW);
  const int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0);
  const int cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
  if (part == TabStripPart::kClose) {
    // Two strokes side by side make each arm of the cross two pixels thick.
    for (int d = 0; d < 2; ++d) {
      Line(dc, cx - 3 + d, cy - 3, cx + 4 + d, cy + 4, ink);
      Line(dc, cx - 3 + d, cy + 3, cx + 4 + d, cy - 4, ink);
    }
    return;
  }
  // A small triangle of vertical lines pointing left or right.
  const bool left = part == TabStripPart::kScrollLeft;
  // Each line is two pixels longer than the last: 1, 3, 5 and 7 high, from the tip to the base.
  // Left runs from cx - 2 to cx + 1, right the other way.
  for (int i = 0; i < 4; ++i) {
    const int x = left ? cx - 2 + i : cx + 1 - i;
    Line(dc, x, cy - i, x, cy + i + 1, ink);
  }
}

void CTabStripCore::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(m_strip, &client);
  if (!m_font) OnSettingsChanged();
  FillRect(dc, &client, m_background ? m_background : GetSysColorBrush(COLOR_BTNFACE));
  const bool bottom = (GetWindowLongW(m_strip, GWL_STYLE) & CTCS_BOTTOM) != 0;
  const RECT area = GetTabAreaRect();
  {
    // The clip keeps a half-scrolled tab from painting over the margin and the buttons.
    // SelectClipRgn uses a copy, so the region can be deleted here.
    HRGN clip = CreateRectRgn(area.left, area.top, area.right, area.bottom);
    SelectClipRgn(dc, clip);
    for (int i = 0; i < GetItemCount(); ++i) {
      RECT r{};
      if (GetItemRect(i, r) && r.right > area.left && r.left < area.right) PaintTab(dc, i, r);
    }
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
  }
  // The edge line on the page side, open under the selected tab.
  const int y = bottom ? client.top : client.bottom - 1;
  const COLORREF edge = bottom ? GetSysColor(COLOR_3DDKSHADOW) : GetSysColor(COLOR_BTNHIGHLIGHT);
  RECT sel{};
  // The gap is cropped to the tab area; if the selected tab is scrolled out of it, the line runs
  // through.
  if (m_curSel >= 0 && GetItemRect(m_curSel, sel) && sel.right > area.left && sel.left < area.right) {
    Line(dc, client.left, y, std::max(area.left, sel.left), y, edge);
    Line(dc, std::min(area.right, sel.right), y, client.right, y, edge);
  } else {
    Line(dc, client.left, y, client.right, y, edge);
  }
  if (m_outlined) {
    const COLORREF dark = GetSysColor(COLOR_BTNSHADOW);
    const int far = bottom ? client.bottom - 1 : client.top;
    Line(dc, client.left, client.top, client.left, client.bottom, dark);
    Line(dc, client.right - 1, client.top, client.right - 1, client.bottom, dark);
    Line(dc, client.left, far, client.right, far, dark);
  }
  // Drawn last, over the background and the lines.
  for (TabStripPart part : {TabStripPart::kScrollLeft, TabStripPart::kScrollRight, TabStripPart::kClose})
    PaintButton(dc, part);
}

void CTabStripCore::Press(int index, POINT at, UINT code) {
  // The parent sees the click first, and any answer but 0 stops the focus change and the
  // selection.
  if (Notify(code, index, at) != 0) return;
  ::SetFocus(m_strip);
  if (index == m_curSel) return;
  // Set just around SetCurSel, so code reached from its notifications can tell a selection made
  // with the mouse.
  m_selectingByMouse = true;
  SetCurSel(index, true);
  m_selectingByMouse = false;
}

// The tabs belong to the window: a new one starts empty.
void CTabStripCore::Destroyed() {
  m_items.clear();
  m_natural.clear();
  m_widths.clear();
  m_curSel = -1;
  m_scroll = 0;
  m_totalWidth = 0;
  m_overflow = false;
  // The tip is owned by the strip and may be gone already.
  if (m_tip && IsWindow(m_tip)) DestroyWindow(m_tip);
  m_tip = nullptr;
  m_tipTabs = 0;
  m_pressed = m_hot = TabStripPart::kNone;
  // With no window the layout, rectangles and hit tests return early. The fonts and the brush stay
  // for a next window or the destructor.
  m_strip = nullptr;
}

LRESULT CTabStripCore::HandleStripMessage(HWND hwnd, UINT message, WPARAM, LPARAM lParam, BOOL& handled) {
  // Handled is the starting point; a case that wants the default procedure to run as well sets it
  // back to FALSE.
  handled = TRUE;
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_CREATE:
      // The order matters: the rest needs m_strip, and the tip must exist before UpdateLayout,
      // which gives its tools their rectangles.
      m_strip = hwnd;
      OnSettingsChanged();
      MakeToolTip();
      UpdateLayout();
      handled = FALSE;
      return 0;
    case WM_DESTROY:
      Destroyed();
      handled = FALSE;
      return 0;
    case WM_SIZE:
    case WM_STYLECHANGED:
      UpdateLayout();
      handled = FALSE;
      return 0;
    case WM_WININICHANGE:
      OnSettingsChanged();
      UpdateLayout();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second press on a scroll button scrolls again
    case WM_RBUTTONDOWN: {
      const TabStripPart part = HitTestPart(at);
      if (part == TabStripPart::kTab) {
        Press(HitTest(at), at, message == WM_RBUTTONDOWN ? NM_RCLICK : NM_CLICK);
      } else if (message != WM_RBUTTONDOWN && part != TabStripPart::kNone) {
        m_pressed = m_hot = part;
        // The release then arrives here even if the pointer has left the strip.
        SetCapture(hwnd);
        if (part != TabStripPart::kClose) {
          m_scroll += part == TabStripPart::kScrollLeft ? -kTabStripScrollStep : kTabStripScrollStep;
          ClampScroll();
          UpdateTips();
        }
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      handled = FALSE;  // the default procedure and whoever subclassed the strip see the press too
      return 0;
    }
    case WM_MOUSEMOVE: {
      const TabStripPart part = HitTestPart(at);
      // Tabs have no hot look, so moving between them repaints nothing.
      const TabStripPart hot = part == TabStripPart::kTab ? TabStripPart::kNone : part;
      if (hot != m_hot) {
        m_hot = hot;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      if (m_hot != TabStripPart::kNone && GetCapture() != hwnd) {
        // The system drops the request once the leave message is sent, so it is made again with
        // each move over a button.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
      }
      handled = FALSE;
      return 0;
    }
    case WM_MOUSELEAVE:
      if (m_hot != TabStripPart::kNone && GetCapture() != hwnd) {
        m_hot = TabStripPart::kNone;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP: {
      // Taken and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case
      // then finds nothing pressed.
      const TabStripPart pressed = m_pressed;
      m_pressed = TabStripPart::kNone;
      if (GetCapture() == hwnd) ReleaseCapture();
      // The close is reported only if the button went up over the same button, so dragging off
      // cancels it. The current tab is the one named, whatever the pointer is near.
      if (pressed == TabStripPart::kClose && HitTestPart(at) == TabStripPart::kClose)
        Notify(CTCN_CLOSE, m_curSel, at);
      if (pressed != TabStripPart::kNone) InvalidateRect(hwnd, nullptr, TRUE);
      handled = FALSE;
      return 0;
    }
    case WM_CAPTURECHANGED:
      // The capture went to another window in mid-press, so the press is given up without a
      // notification.
      if (m_pressed != TabStripPart::kNone && reinterpret_cast<HWND>(lParam) != hwnd) {
        m_pressed = TabStripPart::kNone;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      handled = FALSE;
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

}  // namespace plat::dock
