/*
 * Wraps the native list-view control, turning its messages and reflected notifications into events
 * that handlers can answer. Setters record styles, colors and image lists in members first, so
 * they work before a window exists; OnCreated then pushes that state into the new control. Column
 * widths are computed by LayoutColumns, which RequestColumnLayout reaches through a posted
 * message, so requests made close together cost one pass. During a drag, TrackDrag asks the
 * handlers for a target and keeps the drop row and position, while a timer drives AutoScroll near
 * the upper and lower edges. Image slots record whether the list is shared, which decides who
 * destroys it.
 */
#include "common/ui/views/list_view.h"

#include <algorithm>

#include "common/app/language.h"
#include "common/app/services_fwd.h"
#include "common/app/string_res.h"
#include "common/app/system_utils.h"
#include "common/ui/bars/menu.h"
#include "common/ui/controls/button.h"
#include "common/ui/core/drag_rows_image.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/module.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

constexpr UINT kSelectAllText = 98;       // "Select All\tCtrl+A"
constexpr UINT kClearSelectionText = 99;  // "Clear Selection"
// Pixels of exactly this color in an added bitmap become transparent.
constexpr COLORREF kMaskColor = RGB(0, 255, 255);
constexpr UINT_PTR kAutoScrollTimer = 1601;
constexpr UINT kAutoScrollArmMs = 100;
constexpr int kAutoScrollZone = 200;  // pixels past an edge that still scroll
// Bounds the size of the drag picture; a larger selection is still dragged whole, but only its
// first 20 rows are drawn.
constexpr int kDragImageRows = 20;
constexpr UINT kDropHitFlags = 0xF;  // LVHT_NOWHERE, _ONITEMICON, _ONITEMLABEL, _ONITEMSTATEICON
constexpr UINT_PTR kCellTipId = 1;
// The ids that GetPropertyList offers as booleans. GetIntProperty and SetIntProperty also answer
// 73 and 105, which are not listed here.
constexpr std::int32_t kBooleanProperties[] = {38, 39, 41, 76, 77, 81, 71, 23, 33, 108};

HINSTANCE Module() { return plat::gdi::ModuleHandle(GetResourceModule()); }
// GetKeyState sets the top bit of a SHORT while the key is down, which makes the value negative.
bool KeyHeld(int vk) { return GetKeyState(vk) < 0; }

// Slot numbers are the LVSIL_ values: 0 normal, 1 small, 2 state. The last two get 16-pixel
// pictures.
HIMAGELIST NewList(int slot) {
  const int size = slot == LVSIL_NORMAL ? 32 : 16;
  return ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 0, 10);
}

// A menu item's click runs a member of the list view.
class CMenuClick final : public vrn::CEventHandlerT<CMenuEventArgs> {
 public:
  CMenuClick(CVrnListView* list, bool select) : m_list(list), m_select(select) {}
  void Invoke(CMenuEventArgs*) override { m_list->SelectAll(m_select); }
  CEventHandlerT* Clone() const override { return new CMenuClick(m_list, m_select); }
  // Both the list and the flag count, so "select all" and "clear" on the same list are different
  // handlers.
  bool Equals(const CEventHandlerT* other) const override {
    auto* o = dynamic_cast<const CMenuClick*>(other);
    return o && o->m_list == m_list && o->m_select == m_select;
  }

 private:
  CVrnListView* m_list;
  bool m_select;
};

}  // namespace

// No window exists yet, so the setters below just record their bits. The column list is created
// first because later code uses m_columns without testing it.
CVrnListView::CVrnListView() {
  m_columns = new CVrnListViewColumnList(this);
  m_style |= WS_CLIPCHILDREN | LVS_AUTOARRANGE;
  m_explorerTheme = IsMajorVersionAbove5();
  // The defaults, in the order the properties list them.
  SetCheckBoxes(false);
  SetClientEdge(true);
  SetPreferredWidth(150);
  SetPreferredHeight(200);
  SetEditLabels(false);
  SetHeaderFullDrag(true);
  SetFullRowSelect(true);
  SetGridLines(false);
  SetOneClickActivate(false);
  SetOwnerData(false);
  SetShowHeader(false);
  SetShowSelectionAlways(true);
  SetSingleSelection(true);
  SetTabStop(true);
  SetOwnerKeys(false);
  SetToolTips(false);
}

CVrnListView::~CVrnListView() {
  delete m_columns;
  m_columns = nullptr;
  delete m_menu;
  // The window is created with LVS_SHAREIMAGELISTS, so the control never frees the lists itself.
  // Those held as the slot's own must be destroyed here, while shared ones are left to their
  // owner.
  for (int slot = 0; slot < 3; ++slot) {
    if (!m_images[slot].list || m_images[slot].shared) continue;
    if (m_hWnd && ::IsWindow(m_hWnd)) Ctrl::SetImageList(nullptr, slot);  // never painted with a list gone
    ImageList_Destroy(m_images[slot].list);
    m_images[slot].list = nullptr;
  }
  if (m_toolTip && ::IsWindow(m_toolTip)) ::DestroyWindow(m_toolTip);
}

// Properties.

bool CVrnListView::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 23: value = GetCheckBoxes(); return true;
    case 33: value = GetEditLabels(); return true;
    case 38: value = GetHeaderFullDrag(); return true;
    case 39: value = GetFullRowSelect(); return true;
    case 41: value = GetGridLines(); return true;
    case 71: value = GetOneClickActivate(); return true;
    case 73: value = GetOwnerData(); return true;
    case 76: value = GetShowHeader(); return true;
    case 77: value = GetShowSelectionAlways(); return true;
    case 81: value = GetSingleSelection(); return true;
    case 105: value = static_cast<std::int32_t>(m_viewStyle); return true;
    case 108: value = GetOwnerKeys(); return true;
    default: return Base::GetIntProperty(id, value);
  }
}

bool CVrnListView::SetIntProperty(int id, std::int32_t value) {
  // Any nonzero value switches a boolean property on; 105 takes the number as it is.
  const bool on = value != 0;
  switch (id) {
    case 23: SetCheckBoxes(on); return true;
    case 33: SetEditLabels(on); return true;
    case 38: SetHeaderFullDrag(on); return true;
    case 39: SetFullRowSelect(on); return true;
    case 41: SetGridLines(on); return true;
    case 71: SetOneClickActivate(on); return true;
    case 73: SetOwnerData(on); return true;
    case 76: SetShowHeader(on); return true;
    case 77: SetShowSelectionAlways(on); return true;
    case 81: SetSingleSelection(on); return true;
    case 105: SetViewStyle(static_cast<std::uint32_t>(value)); return true;
    case 108: SetOwnerKeys(on); return true;
    default: return Base::SetIntProperty(id, value);
  }
}

void CVrnListView::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  Base::GetPropertyList(list);
  for (std::int32_t id : kBooleanProperties) list.push_back(VrnPropertyEntry{id, 'b'});
}

// The color is stored even without a window, and OnCreated calls this again to hand it to the
// control. The text background gets the same color, otherwise cell texts would stand in boxes of
// another color.
void CVrnListView::SetBackColor(COLORREF color) {
  Base::SetBackColor(color == kVrnNoColor ? GetSysColor(COLOR_WINDOW) : color);
  if (!m_hWnd) return;
  const COLORREF effective = GetEffectiveBackColor();
  Ctrl::SetBkColor(effective);
  Ctrl::SetTextBkColor(effective);
  Ctrl::SetOutlineColor(effective);
}

// Styles.

void CVrnListView::ApplyExtendedStyle() {
  // A mask of 0 replaces the whole extended style. Bits set on the control by other means, and not
  // held in m_extendedStyle, are therefore lost at the next call.
  if (m_hWnd) Ctrl::SetExtendedListViewStyle(m_extendedStyle, 0);
}

// bit may hold several bits at once, as SetOneClickActivate passes two.
void CVrnListView::SetExtendedBit(DWORD bit, bool on) {
  m_extendedStyle = on ? (m_extendedStyle | bit) : (m_extendedStyle & ~bit);
  ApplyExtendedStyle();
}

void CVrnListView::SetWindowStyleBit(DWORD bit, bool on) {
  m_style = on ? (m_style | bit) : (m_style & ~bit);
  ChangeNativeStyle(GWL_STYLE, bit, on);
}

// The header is a child window with a style of its own, so the flag is kept in a member and
// applied again by OnCreated. HandDrag aside, OnHeaderNotify also reads it when a resize ends.
void CVrnListView::SetHeaderFullDrag(bool on) {
  m_headerFullDrag = on;
  if (!m_hWnd) return;
  if (HWND header = ::GetWindow(m_hWnd, GW_CHILD)) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(header, GWL_STYLE));
    ::SetWindowLongW(header, GWL_STYLE, static_cast<LONG>(on ? (style | HDS_FULLDRAG) : (style & ~HDS_FULLDRAG)));
  }
}

void CVrnListView::SetFullRowSelect(bool on) { SetExtendedBit(LVS_EX_FULLROWSELECT, on); }
void CVrnListView::SetGridLines(bool on) { SetExtendedBit(LVS_EX_GRIDLINES, on); }
void CVrnListView::SetCheckBoxes(bool on) { SetExtendedBit(LVS_EX_CHECKBOXES, on); }
void CVrnListView::SetOneClickActivate(bool on) {
  // Hot underlining has an effect only together with an activation style, so the two bits are
  // switched as a pair.
  SetExtendedBit(LVS_EX_ONECLICKACTIVATE | LVS_EX_UNDERLINEHOT, on);
}
void CVrnListView::SetOwnerData(bool on) { SetWindowStyleBit(LVS_OWNERDATA, on); }
// The native style says "no header", hence the inversion.
void CVrnListView::SetShowHeader(bool on) { SetWindowStyleBit(LVS_NOCOLUMNHEADER, !on); }
void CVrnListView::SetShowSelectionAlways(bool on) { SetWindowStyleBit(LVS_SHOWSELALWAYS, on); }
void CVrnListView::SetSingleSelection(bool on) { SetWindowStyleBit(LVS_SINGLESEL, on); }
void CVrnListView::SetEditLabels(bool on) { SetWindowStyleBit(LVS_EDITLABELS, on); }

// Creation.

HWND CVrnListView::CreateWindowHandle(HWND parent) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  // A tooltip left from an earlier window is replaced. The remembered cell is reset with it, or
  // UpdateToolTip would take the first cell for one already shown and add no tool.
  if (m_toolTip && ::IsWindow(m_toolTip)) ::DestroyWindow(m_toolTip);
  m_toolTip = nullptr;
  m_tipRow = m_tipColumn = -1;
  // LVS_SHAREIMAGELISTS keeps the control from destroying the image lists along with its window.
  // They stay in m_images and can be attached to the next window.
  const DWORD style = m_viewStyle | GetStyle() | LVS_SHAREIMAGELISTS;
  HWND hwnd = Base::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
  if (hwnd && m_toolTips) {
    constexpr DWORD kNoFade = 0x20;  // TTS_NOFADE
    m_toolTip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | kNoFade, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, nullptr, nullptr);
    // Setting a maximum width also lets long tips break into several lines.
    if (m_toolTip) ::SendMessageW(m_toolTip, TTM_SETMAXTIPWIDTH, 0, 200);
  }
  return hwnd;
}

// Replays the recorded state into the new control. The columns must exist before a layout can
// measure them, so RebuildColumns comes before the layout request.
void CVrnListView::OnCreated() {
  Base::OnCreated();
  ApplyExtendedStyle();
  if (m_explorerTheme) CVrnTheme::Instance().SetWindowTheme(m_hWnd, L"explorer", nullptr);
  // An owner-data list stores no check marks, so the control has to be told to ask its owner for
  // the state image of each row.
  if (GetCheckBoxes() && GetOwnerData()) Ctrl::SetCallbackMask(Ctrl::GetCallbackMask() | LVIS_STATEIMAGEMASK);
  SetHeaderFullDrag(m_headerFullDrag);
  for (int slot = 0; slot < 3; ++slot)
    if (m_images[slot].list) Ctrl::SetImageList(m_images[slot].list, slot);
  SetBackColor(GetBackColor());
  RebuildColumns();
  // The last argument posts even when m_layoutPending is still set, for instance by a request to a
  // former window that was never delivered.
  RequestColumnLayout(true, true, true);
}

// Columns.

bool CVrnListView::RequestColumnLayout(bool distribute, bool forceAutoSize, bool always) {
  if (!m_hWnd) return false;
  if (m_layoutPending && !always) return false;
  m_layoutPending = true;
  const WPARAM bits = (distribute ? 1u : 0u) | (forceAutoSize ? 2u : 0u) | (always ? 4u : 0u);
  return ::PostMessageW(m_hWnd, WM_VRN_LIST_LAYOUT, bits, 0) != FALSE;
}

// Brings the control's columns into line with the visible ones of m_columns, numbering them from 0
// without gaps. With A, B hidden and C, A becomes 0, B -1 and C 1; if the control still had a
// column 2, the loop at the end deletes it. Control indexes therefore differ from list positions
// once a column is hidden.
void CVrnListView::RebuildColumns() {
  if (!m_hWnd) return;
  HWND header = Ctrl::GetHeader();
  if (!header) return;
  ::SendMessageW(header, WM_SETREDRAW, FALSE, 0);
  int n = 0;
  for (int i = 0; i < m_columns->GetCount(); ++i) {
    CVrnListViewColumn* column = m_columns->GetAt(i);
    if (!column->IsVisible()) {
      // -1 marks the column as absent from the control; LayoutColumns skips such columns.
      column->SetControlIndex(-1);
      continue;
    }
    LVCOLUMNW lvc{};
    lvc.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
    lvc.iSubItem = n;
    column->FillColumn(lvc);
    LVCOLUMNW existing{};
    existing.mask = LVCF_FMT;
    // Reading the format is just a test of whether column n exists. An existing column is changed
    // in place and keeps its width, since LVCF_WIDTH is added for new ones alone.
    if (Ctrl::GetColumn(n, &existing)) {
      Ctrl::SetColumn(n, &lvc);
    } else {
      lvc.mask |= LVCF_WIDTH;
      lvc.cx = Ctrl::GetStringWidth(lvc.pszText) + 15;
      Ctrl::InsertColumn(n, &lvc);
    }
    column->SetControlIndex(n);
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    if (::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&item))) {
      // Only the bits in 0x603 come from the column; the others stay as the control set them. The
      // header is written to only if something changed.
      const int format = (item.fmt & ~0x603) | (column->GetHeaderFormat() & 0x603);
      if (format != item.fmt) {
        item.fmt = format;
        ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(&item));
      }
    }
    ++n;
  }
  while (::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) > n) {
    const int last = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) - 1;
    // Without this exit a column that cannot be deleted would keep the loop running forever.
    if (!Ctrl::DeleteColumn(last)) break;
  }
  ::SendMessageW(header, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(header, nullptr, TRUE);
}

// Works in three passes: auto-size and measure, divide the spare width among weighted columns, set
// the results. Modes 1 and 2 fit a column to its header or its contents. With force false, they
// keep their present widths, apart from the old-system case below.
void CVrnListView::LayoutColumns(bool distribute, bool force) {
  if (!m_hWnd) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // A client area without width gives nothing to divide, so the present widths are left alone.
  if (client.right <= 0) return;
  const int count = Ctrl::GetItemCount();
  const bool oldSystem = IsMajorVersion5();
  std::vector<CVrnListViewColumn*> columns;
  m_columns->GetAll(columns);
  int totalWeight = 0;
  for (CVrnListViewColumn* c : columns)  // a hidden column takes no part
    if (c->GetControlIndex() >= 0 && c->GetSizeMode() == CVrnListViewColumn::kWeighted) totalWeight += c->GetWeight();
  // With no weighted column to take up space, the auto-sized ones are always measured afresh.
  if (totalWeight == 0) force = true;
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  std::vector<int> widths(columns.size(), 0);
  int fixed = 0;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    CVrnListViewColumn* c = columns[j];
    const int index = c->GetControlIndex();
    if (index < 0) continue;
    const int mode = c->GetSizeMode();
    // On the old system column 0 is given 20 extra pixels at the end. It must be measured again
    // each time even without force, or it would grow by 20 with every layout. Mode 2 falls back to
    // the header's width while the list has no rows to fit.
    if ((force || (index == 0 && oldSystem)) && (mode == 1 || mode == 2))
      Ctrl::SetColumnWidth(index, mode == 2 && count > 0 ? LVSCW_AUTOSIZE : LVSCW_AUTOSIZE_USEHEADER);
    widths[j] = Ctrl::GetColumnWidth(index);
    if (mode == CVrnListViewColumn::kWeighted) fixed += c->GetBaseWidth();
    else if (mode == 1 || mode == 2) fixed += widths[j] + (index == 0 && oldSystem ? 20 : 0);
  }
  // With a client width of 500, an auto-sized column of 90 and two weighted ones of base 50, fixed
  // is 190 and spare 310. Weights 1 and 2 give shares of 103 and 206, and the last one takes the
  // missing pixel: 90 + 153 + 257 = 500.
  const int spare = client.right - fixed;
  std::vector<int> shares(columns.size(), 0);
  // If this is skipped the shares stay 0 and weighted columns return to their base widths, which
  // is also the result when the list is too narrow.
  if (distribute && spare > 0 && totalWeight > 0) {
    int given = 0;
    std::size_t lastWeighted = columns.size();
    for (std::size_t j = 0; j < columns.size(); ++j) {
      CVrnListViewColumn* c = columns[j];
      if (c->GetControlIndex() < 0 || c->GetSizeMode() != CVrnListViewColumn::kWeighted || c->GetWeight() <= 0)
        continue;
      shares[j] = c->GetWeight() * spare / totalWeight;
      given += shares[j];
      lastWeighted = j;
    }
    // Integer division rounds down, so the last weighted column receives the remainder and the
    // columns fill the width exactly.
    if (lastWeighted < columns.size()) shares[lastWeighted] += spare - given;
  }
  for (std::size_t j = 0; j < columns.size(); ++j) {
    CVrnListViewColumn* c = columns[j];
    const int index = c->GetControlIndex();
    if (index < 0) continue;
    if (c->GetSizeMode() == CVrnListViewColumn::kWeighted) {
      const int width = c->GetBaseWidth() + shares[j];
      if (width != widths[j]) Ctrl::SetColumnWidth(index, width);
    } else if ((c->GetSizeMode() == 1 || c->GetSizeMode() == 2) && index == 0 && oldSystem) {
      Ctrl::SetColumnWidth(index, widths[j] + 20);
    }
  }
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // Called after the new widths are set and redrawing is on again, so a handler can read and
  // change the control.
  if (ColumnsLaidOut) ColumnsLaidOut();
}

// Rows.

LPARAM CVrnListView::GetItemData(int row) { return m_hWnd ? Ctrl::GetItemData(row) : 0; }

// The search begins after start, so -1 includes row 0, and passing the last hit finds the next.
// Without a match the result is -1.
int CVrnListView::FindItemByData(LPARAM data, int start) {
  if (!m_hWnd) return -1;
  LVFINDINFOW find{LVFI_PARAM, nullptr, data};
  return Ctrl::FindItem(&find, start);
}

// The control cuts a long text silently, so a result that fills the buffer counts as cut and is
// read again at twice the size. A text of 300 characters returns 255 from the first read and is
// complete at 512. After ten reads, the last with 131072 characters, the text is cleared and false
// returned.
bool CVrnListView::GetItemText(int row, int column, std::wstring& text) {
  if (!m_hWnd) return false;
  std::size_t size = 256;
  for (int read = 0; read < 10; ++read, size *= 2) {
    text.assign(size, L'\0');
    const int length = Ctrl::GetItemText(row, column, text.data(), static_cast<int>(size));
    if (length < static_cast<int>(size) - 1) {
      text.resize(static_cast<std::size_t>(std::max(0, length)));
      return true;
    }
  }
  text.clear();
  return false;
}

// The overlay number is the one registered with the image list by the SetOverlay methods; 0 takes
// the overlay away.
LRESULT CVrnListView::SetItemOverlay(int row, int overlay) {
  return m_hWnd ? Ctrl::SetItemState(row, INDEXTOOVERLAYMASK(static_cast<UINT>(overlay)), LVIS_OVERLAYMASK) : 0;
}

// For column 0 the control gives the bounds of the entire row. The right edge is therefore cut
// back to where column 1 begins, provided that column exists and has a width.
LRESULT CVrnListView::GetSubItemRect(int row, int column, RECT& rect, int code) {
  if (!m_hWnd) return 0;
  if (column == 0 && m_columns->GetCount() > 1) {
    RECT next{};
    if (Ctrl::GetSubItemRect(row, 1, code, &next) && next.right - next.left > 0) {
      const LRESULT result = Ctrl::GetSubItemRect(row, 0, code, &rect);
      rect.right = next.left;
      return result;
    }
  }
  return Ctrl::GetSubItemRect(row, column, code, &rect);
}

// The point is in client coordinates. A miss gives row -1 and column 0.
void CVrnListView::HitTest(POINT point, int& row, int& column) {
  row = -1;
  column = 0;
  if (!m_hWnd) return;
  LVHITTESTINFO info{};
  info.pt = point;
  // Bit 1 is set in LVS_REPORT (1) and LVS_LIST (3). The other views have no subitems, so their
  // column stays 0.
  if (m_viewStyle & 1) {
    row = Ctrl::SubItemHitTest(&info);
    column = row >= 0 ? info.iSubItem : 0;
  } else {
    row = Ctrl::HitTest(&info);
  }
}

// Asks the header where it would place itself in the client area instead of reading its window.
// Without a header the rectangle has height 0.
bool CVrnListView::GetHeaderRect(RECT& rect) {
  if (!m_hWnd) return false;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // HDM_LAYOUT shrinks the rectangle it is given, so it works on a copy and client keeps the full
  // width.
  RECT area = client;
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  if (HWND header = Ctrl::GetHeader()) ::SendMessageW(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
  rect = RECT{client.left, 0, client.right, pos.cy};
  return true;
}

LRESULT CVrnListView::SetTopIndex(int row) {
  if (!m_hWnd) return 0;
  const int top = Ctrl::GetTopIndex();
  if (row == top) return 0;
  // EnsureVisible scrolls no further than needed, so a row above the view ends up at the top.
  // Below the view, asking for the row itself would leave it at the bottom edge; hence a row one
  // page further down is asked for, limited to the last row.
  if (row < top) return Ctrl::EnsureVisible(row, FALSE);
  const int last = Ctrl::GetItemCount() - 1;
  return Ctrl::EnsureVisible(std::min(row + Ctrl::GetCountPerPage(), last), FALSE);
}

// Returns the previous selection mark, or -1 without a window.
int CVrnListView::SelectOnly(int row) {
  if (!m_hWnd) return -1;
  const int previous = Ctrl::GetSelectionMark();
  Ctrl::SetItemState(-1, 0, LVIS_FOCUSED);
  Ctrl::SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // The mark is the anchor of a Shift selection and is kept apart from the item states, so it has
  // to be set separately.
  Ctrl::SetSelectionMark(row);
  return previous;
}

void CVrnListView::ClearSelection() {
  if (!m_hWnd) return;
  Ctrl::SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  Ctrl::SetSelectionMark(-1);
}

// Also clears the selection, when select is false. The result is false only for a single-selection
// list; a missing window counts as success.
bool CVrnListView::SelectAll(bool select) {
  if (GetSingleSelection()) return false;
  if (!m_hWnd) return true;
  HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  const int count = Ctrl::GetItemCount();
  // Each changed row comes back through OnItemChanged. With the event off, handlers hear one
  // SelectionChanged at the end instead of one per row. ItemChanged is not switched off and still
  // fires for the rows.
  SelectionChanged.Enable(false);
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  for (int row = 0; row < count; ++row) Ctrl::SetItemState(row, select ? LVIS_SELECTED : 0u, LVIS_SELECTED);
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  SelectionChanged.Enable(true);
  // wParam is the last row and lParam is 0. Ordinary selection changes carry the NMLISTVIEW
  // pointer in lParam, so a handler must test it before using it.
  CWin32Args args{this, true, static_cast<WPARAM>(count - 1), 0, 0};
  SelectionChanged.Fire(&args);
  ::UpdateWindow(m_hWnd);
  ::SetCursor(old);
  return true;
}

// Once a handler is attached, its text alone counts: leaving it empty means no tip, with no return
// to the cell's own text.
bool CVrnListView::GetToolTipText(int row, int column, std::wstring& text) {
  if (ToolTipText.HasHandlers()) {
    CToolTipTextArgs args;
    args.sender = this;
    args.row = row;
    args.column = column;
    ToolTipText.Fire(&args);
    text = args.text;
  } else {
    GetItemText(row, column, text);
  }
  return !text.empty();
}

void CVrnListView::UpdateToolTip(int row, int column) {
  // Mouse moves within one cell end here, so the tip is not restarted at every pixel.
  if (!m_toolTip || (row == m_tipRow && column == m_tipColumn)) return;
  ::SendMessageW(m_toolTip, TTM_ACTIVATE, FALSE, 0);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = m_hWnd;
  tool.uId = kCellTipId;
  ::SendMessageW(m_toolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // Remembered before the checks below, so a cell without text or size is not examined again until
  // the mouse leaves it.
  m_tipRow = row;
  m_tipColumn = column;
  if (row < 0 || column < 0) return;
  RECT cell{};
  GetSubItemRect(row, column, cell, LVIR_BOUNDS);
  std::wstring text;
  if (cell.right <= cell.left || cell.bottom <= cell.top || !GetToolTipText(row, column, text)) return;
  // The tooltip then watches the list's mouse messages itself; nothing has to be relayed to it.
  tool.uFlags = TTF_SUBCLASS;
  tool.rect = cell;
  tool.lpszText = text.data();
  ::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_toolTip, TTM_ACTIVATE, TRUE, 0);
}

// Image lists.

void CVrnListView::SetSlot(HIMAGELIST list, int slot, bool shared) {
  if (slot < 0 || slot > 2) return;
  ImageSlot& s = m_images[slot];
  // Setting the same list again must not destroy it; such a call merely changes who owns it.
  if (s.list && !s.shared && s.list != list) {
    if (m_hWnd) Ctrl::SetImageList(nullptr, slot);
    ImageList_Destroy(s.list);
  }
  s.shared = shared && list;
  // A null list becomes an empty one of our own, which is why shared was just cleared for it.
  s.list = list ? list : ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 10);
  if (m_hWnd) Ctrl::SetImageList(s.list, slot);
}

void CVrnListView::AttachImageList(HIMAGELIST list, int slot) { SetSlot(list, slot, false); }
void CVrnListView::ShareImageList(HIMAGELIST list, int slot) { SetSlot(list, slot, true); }

// Creates the slot's list at first use and attaches it if there is a window. Null means a slot
// outside 0 to 2, or that creation failed.
HIMAGELIST CVrnListView::EnsureList(int slot) {
  if (slot < 0 || slot > 2) return nullptr;
  if (!m_images[slot].list) {
    m_images[slot] = ImageSlot{NewList(slot), false};
    if (m_hWnd && m_images[slot].list) Ctrl::SetImageList(m_images[slot].list, slot);
  }
  return m_images[slot].list;
}

// The image list copies the picture, so the caller keeps the bitmap. The result is the index of
// the new image, or -1.
int CVrnListView::AddBitmap(HBITMAP bitmap, int slot) {
  HIMAGELIST list = EnsureList(slot);
  return list && bitmap ? ImageList_AddMasked(list, bitmap, kMaskColor) : -1;
}

int CVrnListView::AddIcon(HICON icon, int slot) {
  HIMAGELIST list = EnsureList(slot);
  return list && icon ? ImageList_ReplaceIcon(list, -1, icon) : -1;
}

int CVrnListView::AddBitmapImages(UINT id, int slot) {
  HBITMAP bitmap = LoadBitmapW(Module(), MakeIntResource(id));
  const int index = AddBitmap(bitmap, slot);
  if (bitmap) DeleteObject(bitmap);
  return index;
}

namespace {
HICON LoadIconImage(UINT id, int slot) {
  // Size 0 without LR_DEFAULTSIZE loads the icon at the size stored in the resource.
  const int size = slot == LVSIL_SMALL ? 16 : 0;
  return static_cast<HICON>(LoadImageW(Module(), MakeIntResource(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}
}  // namespace

int CVrnListView::AddIconImage(UINT id, int slot) {
  HICON icon = LoadIconImage(id, slot);
  const int index = AddIcon(icon, slot);
  if (icon) DestroyIcon(icon);
  return index;
}

// An index of -1 appends. Otherwise the image is replaced and its index returned, or -1 on
// failure.
int CVrnListView::ReplaceBitmapImage(int index, HBITMAP bitmap, int slot) {
  HIMAGELIST list = EnsureList(slot);
  if (!list || !bitmap) return -1;
  if (index == -1) return ImageList_AddMasked(list, bitmap, kMaskColor);
  return ImageList_Replace(list, index, bitmap, nullptr) ? index : -1;
}

int CVrnListView::ReplaceIconImage(int index, HICON icon, int slot) {
  HIMAGELIST list = EnsureList(slot);
  return list && icon ? ImageList_ReplaceIcon(list, index, icon) : -1;
}

int CVrnListView::ReplaceBitmapImageResource(int index, UINT id, int slot) {
  HBITMAP bitmap = LoadBitmapW(Module(), MakeIntResource(id));
  const int result = ReplaceBitmapImage(index, bitmap, slot);
  if (bitmap) DeleteObject(bitmap);
  return result;
}

int CVrnListView::ReplaceIconImageResource(int index, UINT id, int slot) {
  HICON icon = LoadIconImage(id, slot);
  const int result = ReplaceIconImage(index, icon, slot);
  if (icon) DestroyIcon(icon);
  return result;
}

bool CVrnListView::SetOverlayBitmapResource(UINT id, int overlay, int slot) {
  const int index = AddBitmapImages(id, slot);
  // A valid index proves that slot was in range and its list exists, so m_images can be read
  // without another check.
  return index >= 0 && ImageList_SetOverlayImage(m_images[slot].list, index, overlay);
}

bool CVrnListView::SetOverlayBitmap(HBITMAP bitmap, int overlay, int slot) {
  const int index = AddBitmap(bitmap, slot);
  return index >= 0 && ImageList_SetOverlayImage(m_images[slot].list, index, overlay);
}

bool CVrnListView::SetOverlayIcon(HICON icon, int overlay, int slot) {
  const int index = AddIcon(icon, slot);
  return index >= 0 && ImageList_SetOverlayImage(m_images[slot].list, index, overlay);
}

int CVrnListView::RemoveImageList(int slot) {
  if (slot < 0 || slot > 2 || !m_images[slot].list) return 0;
  ImageSlot& s = m_images[slot];
  // Detached first, so the control cannot paint with a list that is about to go.
  if (m_hWnd) Ctrl::SetImageList(nullptr, slot);
  if (s.shared) {  // another's list: the slot lets go of it, the pictures stay its owner's
    s = ImageSlot{};
    return 1;
  }
  ImageList_Remove(s.list, -1);
  // If destruction fails the slot keeps its list, and 0 tells the caller that nothing was removed.
  if (!ImageList_Destroy(s.list)) return 0;
  s = ImageSlot{};
  return 1;
}

// Messages.

LRESULT CVrnListView::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  // Leaving handled false lets the control see the move too.
  handled = FALSE;
  if (!m_toolTips || !m_toolTip) return 0;
  int row = -1, column = 0;
  HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, row, column);
  // Off the rows the column is passed as -1, which makes UpdateToolTip remove the tool.
  UpdateToolTip(row, row >= 0 ? column : -1);
  return 0;
}

// With a handler attached the control no longer erases; the handler's result tells the system
// whether the background was painted.
LRESULT CVrnListView::OnEraseBackground(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (!EraseBackground.HasHandlers()) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args{this, true, wParam, lParam, 0};
  EraseBackground.Fire(&args);
  return args.result;
}

// An owner-data list keeps no check state, so the control has no change to report. A click on the
// state image of column 0 is announced here with the row in wParam; the owner does the toggling.
// Other lists report checks through OnItemChanged.
LRESULT CVrnListView::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!GetCheckBoxes() || !GetOwnerData()) return 0;
  LVHITTESTINFO info{};
  info.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int row = Ctrl::SubItemHitTest(&info);
  if (row >= 0 && info.flags == LVHT_ONITEMSTATEICON && info.iSubItem == 0) {
    CWin32Args args{this, true, static_cast<WPARAM>(row), 0, 0};
    CheckChanged.Fire(&args);
  }
  return 0;
}

void CVrnListView::RaiseDoubleClickForSelection() {
  const int row = Ctrl::GetNextItem(-1, LVNI_SELECTED);
  if (row < 0) return;
  // The row is in lParam, as for a real double click, but wParam is 0 instead of a pointer to the
  // click point. Handlers must allow for both.
  CWin32Args args{this, true, 0, static_cast<LPARAM>(row), 0};
  DoubleClick.Fire(&args);
}

// Unless m_ownerKeys is set the control acts first, so the code below sees the selection as the
// key left it. Handlers of OnKeyDown replace the built-in Return, Space, Delete and Ctrl+A
// actions.
LRESULT CVrnListView::OnKeyDownMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (m_editing) return 1;
  bool processed = false;
  if (!m_ownerKeys) {
    DefWindowProc(message, wParam, lParam);
    processed = true;
  }
  if (OnKeyDown.HasHandlers()) {
    CWin32KeyArgs args;
    args.sender = this;
    // Starts as true when the control has already taken the key. The default procedure then runs
    // afterwards just for owner keys, and only if no handler claimed the key, so the control never
    // gets it twice.
    args.handled = processed;
    args.keyCode = LOWORD(wParam);
    args.repeatCount = LOWORD(static_cast<std::uintptr_t>(lParam));
    args.keyFlags = HIWORD(static_cast<std::uintptr_t>(lParam));
    OnKeyDown.Fire(&args);
    if (!args.handled && !processed) DefWindowProc(message, wParam, lParam);
    return 0;
  }
  const bool ctrl = KeyHeld(VK_CONTROL);
  // Space acts like Return unless it has another job: toggling a check box, or with Ctrl toggling
  // a row's selection.
  if (wParam == VK_RETURN || (wParam == VK_SPACE && !GetCheckBoxes() && !ctrl)) {
    if (IVrnPushButton* button = m_defaultButton.Get(); button && button->HasClickHandlers())
      button->Click(0, 0);
    else if (GetSingleSelection())
      RaiseDoubleClickForSelection();
  } else if (wParam == VK_DELETE) {
    if (IVrnPushButton* button = m_deleteButton.Get(); button && button->HasClickHandlers()) button->Click(0, 0);
  } else if ((wParam == 'A' || wParam == 'a') && ctrl) {
    SelectAll(true);
  }
  // The window is tested again because a button click or event handler may have destroyed it.
  if (!processed && m_hWnd) DefWindowProc(message, wParam, lParam);  // owner keys: the control moves after
  return 0;
}

LRESULT CVrnListView::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  // A mere move changes no widths. A frame change can alter the client area even when the outer
  // size stays, so it counts as well.
  if (pos && (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED))) m_columns->Apply(true);
  return 0;
}

LRESULT CVrnListView::OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The control lays itself out on WM_WINDOWPOSCHANGED: WM_SIZE never reaches it.
  if (!Size.HasHandlers()) return 0;
  CWin32Args args{this, true, wParam, lParam, 0};
  Size.Fire(&args);
  return args.result;
}

int CVrnListView::ShowOwnMenu(LPARAM at) {
  // Built at the first use and then kept; the destructor deletes it.
  if (!m_menu) {
    m_menu = new CVrnPopupMenu(-1);
    auto* all = new CVrnMenuItem(nullptr, 0);
    all->SetText(LoadStringResource(kSelectAllText));
    all->OnClick.Add(new CMenuClick(this, true));
    auto* none = new CVrnMenuItem(nullptr, 0);
    none->SetText(LoadStringResource(kClearSelectionText));
    none->OnClick.Add(new CMenuClick(this, false));
    m_menu->AddChild(all, false);
    m_menu->AddChild(none, false);
  }
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (point.x == -1 && point.y == -1) {  // from the keyboard: the list's corner
    point = POINT{0, 0};
    ::ClientToScreen(m_hWnd, &point);
  }
  return m_menu->TrackPopup(m_hWnd, point, false, false);
}

// ContextMenu handlers replace the built-in menu completely. They get the row in wParam, -1 for
// none, and the screen point packed into lParam.
LRESULT CVrnListView::OnContextMenuMessage(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (ContextMenu.HasHandlers()) {
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    int row = -1;
    // A request from the keyboard has no mouse position. The menu then goes to the middle of the
    // first selected row's first cell, or to the client corner if no row is selected.
    if (point.x == -1 || point.y == -1) {
      row = Ctrl::GetNextItem(-1, LVNI_SELECTED);
      point = POINT{0, 0};
      if (row >= 0) {
        RECT cell{};
        GetSubItemRect(row, 0, cell, LVIR_BOUNDS);
        point = POINT{cell.left + (cell.right - cell.left) / 2, cell.top + (cell.bottom - cell.top) / 2};
      }
      ::ClientToScreen(m_hWnd, &point);
    } else {
      // The message carries screen coordinates but HitTest expects client ones; point itself stays
      // in screen coordinates for the event.
      POINT client = point;
      ::ScreenToClient(m_hWnd, &client);
      int column = 0;
      HitTest(client, row, column);
    }
    CWin32Args args{this, true, static_cast<WPARAM>(row), MAKELPARAM(point.x, point.y), 0};
    ContextMenu.Fire(&args);
    handled = args.handled ? TRUE : FALSE;
    return 0;
  }
  // Selecting all makes no sense with a single selection, so the message goes on to the default
  // handling.
  if (GetSingleSelection()) {
    handled = FALSE;
    return 0;
  }
  // Consumed once a command was chosen; a cancelled menu lets the message go on.
  handled = ShowOwnMenu(lParam) != 0 ? TRUE : FALSE;
  return 0;
}

LRESULT CVrnListView::OnFocus(UINT message, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // On gaining the focus the request is posted and runs after the focus change is complete; on
  // losing it, it is sent and takes effect at once. OnDefaultButton checks the real focus either
  // way.
  if (message == WM_SETFOCUS)
    ::PostMessageW(m_hWnd, WM_VRN_LIST_DEFAULT_BUTTON, 0, 0);
  else
    ::SendMessageW(m_hWnd, WM_VRN_LIST_DEFAULT_BUTTON, 0, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

// wParam is the key being asked about. Claiming Return and Delete when a button is set for them
// keeps the dialog from acting on them before OnKeyDownMessage can.
LRESULT CVrnListView::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const bool multi = !GetSingleSelection();
  if ((wParam == VK_RETURN && (m_defaultButton.Get() || m_ownerKeys)) ||
      (wParam == VK_DELETE && m_deleteButton.Get()) ||
      (multi && (wParam == VK_CONTROL || wParam == VK_SHIFT)))
    return DLGC_WANTALLKEYS;
  handled = FALSE;
  return 0;
}

// While the list has the focus, its button is the dialog's default; otherwise the dialog's default
// is cleared. A focused but hidden list changes nothing.
LRESULT CVrnListView::OnDefaultButton(UINT, WPARAM, LPARAM, BOOL&) {
  IVrnDialog* dialog = GetDialog();
  if (!dialog) return 0;
  if (::GetFocus() != m_hWnd)
    dialog->SetDefaultButton(nullptr);
  else if (::IsWindowVisible(m_hWnd))
    dialog->SetDefaultButton(m_defaultButton.Get());
  return 0;
}

LRESULT CVrnListView::OnLayout(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Cleared before the work, so a request made during the layout is posted and not dropped.
  m_layoutPending = false;
  const bool wasAuto = m_columns->IsAutoLayout();
  // Auto layout is off while the widths are being set and restored afterwards. The earlier value
  // is read first because spare width is distributed only if it was on.
  m_columns->SetAutoLayout(false);
  LayoutColumns(wasAuto && (wParam & 1), (wParam & 2) != 0);
  m_columns->SetAutoLayout(wasAuto);
  return 0;
}

// Returns 2 when the key was taken and 1 when it was not. Escape during a drag comes first, ahead
// of label editing and the AcceleratorKey handlers.
LRESULT CVrnListView::OnTranslateAccelerator(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && GetDragDrop() && GetDragDrop()->IsDragging()) {
    CancelDrag();
    // The button is still down: without this the list would keep the mouse after the drag has gone.
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
    return 2;
  }
  // While a label is edited, keys belong to its edit field.
  if (m_editing) return 1;
  if (msg && AcceleratorKey.HasHandlers()) {
    CWin32KeyArgs args;
    args.sender = this;
    args.handled = false;
    args.keyCode = static_cast<std::uint32_t>(msg->wParam);
    AcceleratorKey.Fire(&args);
    if (args.handled) return 2;
  }
  return msg && TranslateAcceleratorUp(msg, wParam != 0) ? 2 : 1;
}

LRESULT CVrnListView::OnDragEnded(UINT, WPARAM, LPARAM, BOOL&) {
  StopAutoScroll();
  return 0;
}

// lParam points to a byte that receives 1 while this list is auto-scrolling; a null pointer is
// ignored.
LRESULT CVrnListView::OnDragClaim(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (auto* busy = reinterpret_cast<std::uint8_t*>(lParam)) *busy = m_autoScroll ? 1 : 0;
  return 0;
}

// Label editing is ended first, because the edit field would not move along with its row.
// AutoScroll sends its steps through here too, so a handler can take over those as well.
LRESULT CVrnListView::OnScroll(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SendMessageW(m_hWnd, LVM_CANCELEDITLABEL, 0, 0);
  CScrollArgs args;
  args.sender = this;
  args.code = LOWORD(wParam);
  args.position = HIWORD(wParam);
  args.scrollBar = reinterpret_cast<HWND>(lParam);
  (message == WM_VSCROLL ? VScroll : HScroll).Fire(&args);
  handled = args.handled ? TRUE : FALSE;
  return 0;
}

LRESULT CVrnListView::OnMouseWheel(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SendMessageW(m_hWnd, LVM_CANCELEDITLABEL, 0, 0);
  CMouseWheelArgs args;
  args.sender = this;
  args.keys = LOWORD(wParam);
  args.delta = GET_WHEEL_DELTA_WPARAM(wParam);
  // Unlike most mouse messages, WM_MOUSEWHEEL gives screen coordinates.
  args.point = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  MouseWheel.Fire(&args);
  handled = args.handled ? TRUE : FALSE;
  return args.handled ? 0 : 1;
}

LRESULT CVrnListView::OnItemChanged(NMLISTVIEW* nm) {
  const WPARAM row = static_cast<WPARAM>(nm->iItem);
  const LPARAM note = reinterpret_cast<LPARAM>(nm);
  // The exclusive or leaves the bits that changed. Going from focused (1) to focused and selected
  // (3) gives 2, so the selection event fires; losing just the focus gives 1 and does not.
  // ItemChanged follows in every case.
  if ((nm->uOldState ^ nm->uNewState) & LVIS_SELECTED) {
    CWin32Args args{this, true, row, note, 0};
    SelectionChanged.Fire(&args);
  }
  if ((nm->uOldState ^ nm->uNewState) & LVIS_STATEIMAGEMASK) {
    CWin32Args args{this, true, row, note, 0};
    CheckChanged.Fire(&args);
  }
  CWin32Args args{this, true, row, note, 0};
  ItemChanged.Fire(&args);
  return 0;
}

// The control asks stage by stage, and each answer decides whether the next one is sent. Without
// paint handlers the first answer is 0 and no further calls are made.
LRESULT CVrnListView::OnCustomDraw(NMLVCUSTOMDRAW* cd) {
  CWin32Args args{this, true, 0, reinterpret_cast<LPARAM>(cd), 0};
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return ItemPaint.HasHandlers() || SubItemPaint.HasHandlers() ? CDRF_NOTIFYITEMDRAW : 0;
    case CDDS_ITEMPREPAINT:
      if (ItemPaint.HasHandlers()) ItemPaint.Fire(&args);
      // Subitem painting is requested only if the item handler left the result at 0; any other
      // answer, such as skipping the default drawing, stands.
      if (SubItemPaint.HasHandlers() && args.result == 0) args.result = CDRF_NOTIFYSUBITEMDRAW;
      return args.result;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      SubItemPaint.Fire(&args);
      return args.result;
    default:
      return 0;
  }
}

// Returning from a case hands its value back to the control as the answer; leaving the switch sets
// handled to false and lets default processing go on.
LRESULT CVrnListView::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (!hdr) {
    handled = FALSE;
    return 0;
  }
  switch (hdr->code) {
    case NM_CUSTOMDRAW:
      return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(hdr));
    case LVN_DELETEITEM: {
      CWin32Args args{this, true, 0, lParam, 0};
      DeleteItem.Fire(&args);
      return 0;
    }
    case LVN_ITEMACTIVATE: {
      CWin32Args args{this, true, 0, static_cast<LPARAM>(reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem), 0};
      ItemActivate.Fire(&args);
      return 0;
    }
    case LVN_ITEMCHANGED:
      return OnItemChanged(reinterpret_cast<NMLISTVIEW*>(hdr));
    case LVN_DELETEALLITEMS: {
      // True tells the control to skip the notification per row. With DeleteItem handlers it
      // starts as false so that they hear of each row; a DeleteAllItems handler can change it
      // through the pointer in wParam.
      bool reply = !DeleteItem.HasHandlers();
      CWin32Args args{this, true, reinterpret_cast<WPARAM>(&reply), lParam, 0};
      DeleteAllItems.Fire(&args);
      return reply ? TRUE : FALSE;
    }
    case NM_DBLCLK: {
      auto* nm = reinterpret_cast<NMITEMACTIVATE*>(hdr);
      // A local copy whose address goes out in wParam, so it is valid only during the event.
      POINT point = nm->ptAction;
      CWin32Args args{this, true, reinterpret_cast<WPARAM>(&point), static_cast<LPARAM>(nm->iItem), 0};
      DoubleClick.Fire(&args);
      return 0;
    }
    case LVN_COLUMNCLICK: {
      CWin32Args args{this, true, static_cast<WPARAM>(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem), 0, 0};
      ColumnClick.Fire(&args);
      return 0;
    }
    case LVN_BEGINLABELEDITW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      CWin32Args args{this, true, static_cast<WPARAM>(info->item.iItem), lParam, 0};
      BeginLabelEdit.Fire(&args);
      // A nonzero result refuses the edit. m_editing is set just for an accepted one, since it
      // makes the key handling stand aside.
      if (args.result == 0) {
        m_editing = true;
        OnBeginLabelEdit(&args);
      }
      return args.result;
    }
    case LVN_ENDLABELEDITW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      // The text pointer is null when the edit was cancelled, so lParam may be 0.
      CWin32Args args{this, true, static_cast<WPARAM>(info->item.iItem), reinterpret_cast<LPARAM>(info->item.pszText),
                      0};
      // This hook still sees m_editing set, while the EndLabelEdit handlers run after it is
      // cleared.
      OnEndLabelEdit(&args);
      m_editing = false;
      EndLabelEdit.Fire(&args);
      return args.result;
    }
    case LVN_GETINFOTIPW: {
      if (!InfoTip.HasHandlers()) break;
      auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(hdr);
      CInfoTipArgs args;
      args.row = tip->iItem;
      InfoTip.Fire(&args);
      if (args.text.empty() || !tip->pszText || tip->cchTextMax <= 0) break;
      // One place is kept for the terminator: with a buffer of 80, at most 79 characters are
      // copied.
      const std::size_t n = std::min(args.text.size(), static_cast<std::size_t>(tip->cchTextMax - 1));
      std::copy_n(args.text.c_str(), n, tip->pszText);
      tip->pszText[n] = L'\0';
      return 0;
    }
    case LVN_BEGINDRAG:
      return OnBeginDragNotify(reinterpret_cast<NMLISTVIEW*>(hdr), handled);
    default:
      break;
  }
  handled = FALSE;
  return 0;
}

LRESULT CVrnListView::OnHeaderNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* nm = reinterpret_cast<NMHEADERW*>(lParam);
  HWND header = m_hWnd ? Ctrl::GetHeader() : nullptr;
  // Notifications from windows other than the header pass through untouched.
  if (!nm || !header || nm->hdr.hwndFrom != header) {
    handled = FALSE;
    return 0;
  }
  switch (nm->hdr.code) {
    case HDN_BEGINTRACKW: {
      CVrnListViewColumn* column = m_columns->FindByControlIndex(nm->iItem);
      // TRUE forbids the resize before it starts.
      return column && m_columns->OnBeginTrack(column) ? TRUE : FALSE;
    }
    case HDN_TRACKW:
    case HDN_DIVIDERDBLCLICKW:
      if (!nm->pitem) {
        CVrnListViewColumn* column = m_columns->FindByControlIndex(nm->iItem);
        if (column && !column->IsResizable()) return 0;  // a fixed column is never auto-sized
      } else if ((nm->pitem->mask & HDI_WIDTH) && m_columns->OnTrack(nm->pitem->cxy)) {
        return 0;
      }
      break;
    case HDN_ENDTRACKW: {
      // The control finishes the resize first, so the column list hears of the end when the width
      // is final.
      const LRESULT result = DefWindowProc(message, wParam, lParam);
      m_columns->OnEndTrack();
      if (!m_headerFullDrag) ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return result;
    }
    default:
      break;
  }
  handled = FALSE;
  return 0;
}

// Drag and drop as origin.

LRESULT CVrnListView::OnBeginDragNotify(NMLISTVIEW* nm, BOOL& handled) {
  // A second start during a drag, and a row the list does not hold, take the control's own course.
  if ((GetDragDrop() && GetDragDrop()->IsDragging()) || nm->iItem < 0 || nm->iItem >= Ctrl::GetItemCount()) {
    handled = FALSE;
    return 0;
  }
  CBeginDragArgs args;
  // The row under the mouse comes first, then the other selected rows from top to bottom. Dragging
  // row 5 with 3, 5 and 8 selected gives 5, 3, 8. It is included even if it is not selected.
  args.rows.push_back(nm->iItem);
  for (int row = Ctrl::GetNextItem(-1, LVNI_SELECTED); row != -1; row = Ctrl::GetNextItem(row, LVNI_SELECTED))
    if (row != nm->iItem) args.rows.push_back(row);
  FireBeginDrag(args);
  SetDragDrop(args.drag);  // the earlier object goes in any case
  // No drag object from the handlers means no drag.
  if (!args.drag) return 0;
  HIMAGELIST image = CreateDragImage(args.rows);
  POINT at = nm->ptAction;
  ::ClientToScreen(m_hWnd, &at);
  args.drag->Prepare(at);
  // A notify window chosen by the handler is kept.
  if (!args.drag->GetNotifyWindow()) args.drag->SetNotifyWindow(m_hWnd);  // the origin hears the end
  args.drag->BeginDrag(image);  // without a picture the drag goes on unseen
  ::SetFocus(m_hWnd);
  ::SetCapture(m_hWnd);
  return 0;
}

// Every cell gets the size of the first row in the vector. Returns null when there are no rows, no
// window or no bounds for that row; the caller receives the list.
HIMAGELIST CVrnListView::CreateDragImage(const std::vector<std::int32_t>& rows) {
  if (rows.empty() || !m_hWnd) return nullptr;
  RECT first{};
  if (!Ctrl::GetItemRect(rows[0], &first, LVIR_BOUNDS)) return nullptr;
  const int count = static_cast<int>(std::min<std::size_t>(rows.size(), kDragImageRows));
  // Falls back to a list set on the control directly, without going through the slots.
  HIMAGELIST small = m_images[LVSIL_SMALL].list ? m_images[LVSIL_SMALL].list : Ctrl::GetImageList(LVSIL_SMALL);
  HDC dc = ::GetDC(m_hWnd);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  HIMAGELIST list = MakeRowsDragImage(
      dc, font, first.right - first.left, first.bottom - first.top, count, [&](HDC target, int i, const RECT& cell) {
        wchar_t text[256] = {};
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
        item.iItem = rows[static_cast<std::size_t>(i)];
        // The overlay bits sit at the same place in the item state as in the ImageList_Draw flags,
        // so they are passed on below without shifting.
        item.stateMask = LVIS_OVERLAYMASK;
        item.pszText = text;
        item.cchTextMax = 256;
        if (!Ctrl::GetItem(&item)) return;  // a row gone meanwhile leaves its cell empty
        text[255] = L'\0';
        RECT textRect = cell;
        if (small) {
          ImageList_Draw(small, item.iImage, target, cell.left, cell.top,
                         ILD_TRANSPARENT | (item.state & LVIS_OVERLAYMASK));
          // Leaves room for a 16-pixel picture and a small gap.
          textRect.left += 18;
        }
        ::DrawTextW(target, text, -1, &textRect, DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER);
      });
  ::ReleaseDC(m_hWnd, dc);
  return list;
}

// Drag and drop as target.

void CVrnListView::GetDropTarget(POINT, UINT, int row, CVrnDragDrop* drag, CDropArgs& args) {
  args.row = row;
  args.drag = drag;
  args.accept = false;
  args.position = 0;
  args.neighbour = -1;
}

void CVrnListView::OnDragEnter(CVrnDragDrop* drag) { TrackDrag(drag, true); }
void CVrnListView::OnDragOver(CVrnDragDrop* drag) { TrackDrag(drag, false); }

// Does two independent jobs on each drag move: arms the auto-scroll timer near an edge, then
// settles the drop target and its mark.
void CVrnListView::TrackDrag(CVrnDragDrop* drag, bool entering) {
  if (!m_hWnd) return;
  POINT at = drag->GetPosition();
  ::ScreenToClient(m_hWnd, &at);
  LVHITTESTINFO info{};
  info.pt = at;
  const int hit = Ctrl::HitTest(&info);
  // The control can report a hit without the point being on an item; then there is no row.
  const int row = (info.flags & LVHT_ONITEM) ? hit : -1;
  if (!m_autoScroll && !m_autoScrollArmed && row >= 0) {
    const int top = Ctrl::GetTopIndex();
    const int last = top + Ctrl::GetCountPerPage() - 1;
    const int count = Ctrl::GetItemCount();
    const bool canScroll = top > 0 || last < count - 2;
    // With top row 4 and ten rows per page, last is 13, so rows 3, 4, 13 and 14 count as the edge.
    // At the very start of the list the top side does not count, as nothing lies above.
    const bool atEdge = (top != 0 && (row == top || row == top - 1)) || row == last || row == last + 1;
    // Asked last: the role moves to this list only when it would scroll.
    if (canScroll && atEdge && drag->SetNotifyWindow(m_hWnd))
      m_autoScrollArmed = ::SetTimer(m_hWnd, kAutoScrollTimer, kAutoScrollArmMs, nullptr) != 0;
  }
  const std::int32_t oldRow = m_dropRow, oldPosition = m_dropPosition;
  std::int32_t targetRow = oldRow, targetPosition = oldPosition;
  if (entering || (info.flags & kDropHitFlags)) {
    CDropArgs args;
    GetDropTarget(at, info.flags, row, drag, args);
    // An accepted target is not asked about again until it changes. A refused one leaves the
    // stored row at -1, so the handlers are asked again at the next move over that row.
    if (args.row != m_dropRow || args.position != m_dropPosition) {
      targetRow = -1;
      targetPosition = 0;
      m_dropRow = -1;  // what a handler reads meanwhile: no target
      m_dropPosition = 0;
      FireDragOver(args);
      if (args.accept) {
        targetRow = args.row;
        targetPosition = args.position;
      }
    }
  }
  // The old values are put back because MoveDropMark compares with them and needs them to remove
  // the former mark.
  m_dropRow = oldRow;
  m_dropPosition = oldPosition;
  MoveDropMark(drag, targetRow, targetPosition);
}

void CVrnListView::MoveDropMark(CVrnDragDrop* drag, std::int32_t row, std::int32_t position) {
  const std::int32_t oldRow = m_dropRow, oldPosition = m_dropPosition;
  if (row == oldRow && position == oldPosition) return;
  m_dropRow = row;
  m_dropPosition = position;
  if (!m_hWnd) return;
  // The drag picture is hidden while the rows beneath it change. UpdateWindow then paints them at
  // once, before the picture returns, or it would leave traces.
  drag->ShowDragImage(false);
  if (oldRow >= 0) Ctrl::SetItemState(oldRow, 0, LVIS_DROPHILITED);
  // A position before or after the row gets no highlight; its area is just repainted.
  if (row >= 0 && position == 0) Ctrl::SetItemState(row, LVIS_DROPHILITED, LVIS_DROPHILITED);
  InvalidateDropMark(oldRow, oldPosition);
  InvalidateDropMark(row, position);
  ::UpdateWindow(m_hWnd);
  drag->ShowDragImage(true);
}

void CVrnListView::InvalidateDropMark(std::int32_t row, std::int32_t position) {
  if (row < 0 || !m_hWnd) return;
  RECT area{};
  if (!Ctrl::GetItemRect(row, &area, LVIR_BOUNDS)) return;
  // A mark between two rows touches both. For row 4, position -1 repaints rows 3 and 4, and
  // position 1 repaints rows 4 and 5.
  int neighbour = -1;
  if (position < 0 && row > 0) neighbour = row - 1;
  else if (position > 0 && row + 1 < Ctrl::GetItemCount()) neighbour = row + 1;
  RECT next{};
  if (neighbour >= 0 && Ctrl::GetItemRect(neighbour, &next, LVIR_BOUNDS))
    area = RECT{std::min(area.left, next.left), std::min(area.top, next.top), std::max(area.right, next.right),
                std::max(area.bottom, next.bottom)};
  ::InvalidateRect(m_hWnd, &area, TRUE);
}

void CVrnListView::OnDragLeave(CVrnDragDrop* drag) {
  // The timer is left running, since scrolling may continue with the cursor a little outside the
  // list; AutoScroll checks the position at each tick and stops by itself.
  if (m_dropRow >= 0 || m_dropPosition != 0) MoveDropMark(drag, -1, 0);
}

void CVrnListView::OnDrop(CVrnDragDrop* drag) {
  if (m_hWnd) {
    POINT at = drag->GetPosition();
    ::ScreenToClient(m_hWnd, &at);
    LVHITTESTINFO info{};
    info.pt = at;
    const int hit = Ctrl::HitTest(&info);
    if (info.flags & kDropHitFlags) {
      CDropArgs args;
      GetDropTarget(at, info.flags, (info.flags & LVHT_ONITEM) ? hit : -1, drag, args);
      FireDrop(args);  // whatever the handlers said to DragOver
    }
  }
  // The mark and the timer are cleared even when the drop hit no target.
  if (m_dropRow >= 0 || m_dropPosition != 0) MoveDropMark(drag, -1, 0);
  StopAutoScroll();
}

// Auto-scroll.

LRESULT CVrnListView::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != kAutoScrollTimer) {
    handled = FALSE;
    return 0;
  }
  AutoScroll();
  return 0;
}

// One timer tick: scrolls a line if the cursor is in an edge zone and sets the timer again, or
// stops. The cursor is read directly because it may have left the window without any mouse
// message.
void CVrnListView::AutoScroll() {
  if (!m_hWnd) return;
  POINT cursor{};
  RECT client{}, header{}, topRow{};
  const bool read = ::GetCursorPos(&cursor) && ::ScreenToClient(m_hWnd, &cursor);
  const int top = Ctrl::GetTopIndex();
  ::GetClientRect(m_hWnd, &client);
  GetHeaderRect(header);
  // An unreadable cursor, a list without a top row, or a cursor beside the rows ends the
  // scrolling.
  if (!read || !Ctrl::GetItemRect(top, &topRow, LVIR_BOUNDS) || cursor.x < topRow.left || cursor.x > topRow.right) {
    StopAutoScroll();
    return;
  }
  const int rowHeight = topRow.bottom - topRow.top;
  // With a header 24 high, rows of 18 and a client height of 400, upper is 42 and lower 382: one
  // row's height at each end.
  const int upper = header.bottom + rowHeight;
  const int lower = client.bottom - rowHeight;
  // Scrolling must begin over the top row or the bottom strip. Once begun it stays on, and the
  // cursor may go up to kAutoScrollZone beyond the limits.
  if (!m_autoScroll)
    m_autoScroll = (cursor.x >= topRow.left && cursor.x < topRow.right && cursor.y >= topRow.top &&
                    cursor.y < topRow.bottom) ||
                   (cursor.y >= lower && cursor.y <= client.bottom);
  int code = -1, distance = 0;
  if (m_autoScroll && cursor.y >= upper - kAutoScrollZone && cursor.y <= upper) {
    code = SB_LINEUP;
    distance = upper - cursor.y;
  } else if (m_autoScroll && cursor.y >= lower && cursor.y <= lower + kAutoScrollZone) {
    code = SB_LINEDOWN;
    distance = cursor.y - lower;
  }
  if (code < 0) {
    StopAutoScroll();
    return;
  }
  // The further past the limit, the faster: distance 0 waits 250 ms, 20 waits 230 ms, and 200
  // reaches the minimum of 50 ms.
  const UINT interval = distance >= kAutoScrollZone ? 50u : static_cast<UINT>(250 - distance);
  ::SendMessageW(m_hWnd, WM_VSCROLL, static_cast<WPARAM>(code), 0);  // through VScroll like any scroll
  // A VScroll handler may have destroyed the window.
  if (!m_hWnd) return;
  // Setting a timer with the same id replaces its interval. The flag stays set, so TrackDrag does
  // not arm it again.
  m_autoScrollArmed = ::SetTimer(m_hWnd, kAutoScrollTimer, interval, nullptr) != 0;
}

// Both flags are cleared even without a window, so a later drag can arm the timer afresh.
void CVrnListView::StopAutoScroll() {
  if (m_hWnd) ::KillTimer(m_hWnd, kAutoScrollTimer);
  m_autoScrollArmed = false;
  m_autoScroll = false;
}
