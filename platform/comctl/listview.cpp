// The list view's window class: rows and their states, columns and the header, geometry, scrolling and the
// message procedure. Painting is listview_paint.cpp, input and the label edit listview_input.cpp.
#include "platform/comctl/listview.h"

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/comctl/button.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/control_shared.h"
#include "platform/comctl/listview_internal.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace plat::comctl::lv {

namespace {
// Counts the window states that exist: State adds one as it allocates, Destroy takes one off as it
// frees. ListViewLiveCount reads it, so a number that stays up after the windows are gone points
// to a state that was not freed.
std::atomic<std::size_t> g_live{0};
}  // namespace

// Null before the first State call on the window and again once Destroy has cleared the slot. Code
// that has just sent a notification calls this instead of State, because State would allocate a
// fresh object for a window whose state is already gone.
ListView* StateOf(HWND hwnd) { return reinterpret_cast<ListView*>(GetWindowLongPtrW(hwnd, kStateSlot)); }

// Gets the window's state, allocating it on the first call, so it works for a message that arrives
// before WM_CREATE. The window owns the object through its extra bytes and Destroy frees it. The
// reference is good only until the next call that can run the parent's code.
ListView& State(HWND hwnd) {
  ListView* lv = StateOf(hwnd);
  if (!lv) {
    lv = new ListView();
    lv->hwnd = hwnd;
    lv->bkColor = GetSysColor(COLOR_WINDOW);
    lv->textColor = GetSysColor(COLOR_WINDOWTEXT);
    lv->textBkColor = CLR_DEFAULT;
    lv->outlineColor = GetSysColor(COLOR_BTNFACE);
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(lv));
    ++g_live;
  }
  return *lv;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool IsVirtual(const ListView& lv) { return (Style(lv.hwnd) & LVS_OWNERDATA) != 0; }
// A virtual list (LVS_OWNERDATA) has no Row objects, only a count and a byte of state per row; any
// other list counts its rows. Code that indexes rows or virtualStates must make the same choice.
int Count(const ListView& lv) { return IsVirtual(lv) ? lv.virtualCount : static_cast<int>(lv.rows.size()); }
bool Valid(const ListView& lv, int row) { return row >= 0 && row < Count(lv); }

// Fills in the header and sends WM_NOTIFY synchronously, so the parent's handler runs inside this
// call and may delete rows or destroy the list. Callers that go on using the state afterwards
// fetch it again with StateOf and check the row again. Without a parent the answer is 0, which the
// callers read as no objection.
LRESULT Notify(ListView& lv, UINT code, NMHDR* hdr) {
  *hdr = NMHDR{lv.hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(lv.hwnd)), code};
  HWND parent = GetParent(lv.hwnd);
  return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

namespace {

// Asks the parent for what mask names of a row (a virtual list's rows, callback cells).
NMLVDISPINFOW AskParent(ListView& lv, int row, int subItem, UINT mask, wchar_t* buffer, int size) {
  NMLVDISPINFOW info{};
  info.item.mask = mask;
  info.item.iItem = row;
  info.item.iSubItem = subItem;
  info.item.pszText = buffer;
  info.item.cchTextMax = size;
  // Emptied first, so that a parent that does not answer yields an empty text and not leftover
  // characters.
  if (buffer && size > 0) buffer[0] = L'\0';
  // The row's own param goes along, so the parent can find its data without mapping the index. A
  // virtual list has none to send.
  if (!IsVirtual(lv) && Valid(lv, row)) info.item.lParam = lv.rows[static_cast<std::size_t>(row)].param;
  Notify(lv, LVN_GETDISPINFOW, &info.hdr);
  return info;
}

}  // namespace

// Merges two sources for a virtual list: focus and selection come from virtualStates, the other
// bits named in callbackMask from the parent. An ordinary row returns its stored state, and an
// index out of range gives 0.
UINT RowState(ListView& lv, int row) {
  if (!Valid(lv, row)) return 0;
  if (!IsVirtual(lv)) return lv.rows[static_cast<std::size_t>(row)].state;
  UINT state = lv.virtualStates[static_cast<std::size_t>(row)];
  // The parent is asked only when the mask names something besides focus and selection, which
  // saves a notification per row when it does not.
  if (lv.callbackMask & ~(LVIS_FOCUSED | LVIS_SELECTED)) {
    NMLVDISPINFOW info = AskParent(lv, row, 0, LVIF_STATE, nullptr, 0);
    const UINT asked = lv.callbackMask & ~(LVIS_FOCUSED | LVIS_SELECTED);
    // Only the asked bits are taken from the reply. If the parent also sets LVIS_SELECTED there,
    // it is masked off and the list's own selection stands.
    state = (state & ~asked) | (info.item.state & asked);
  }
  return state;
}

// Returns a copy, since the source may be the local buffer or memory of the parent's. Stored cells
// are returned directly; callback cells and the rows of a virtual list go through
// LVN_GETDISPINFOW. A sub-item past the stored cells reads as empty.
std::wstring CellText(ListView& lv, int row, int subItem) {
  if (!Valid(lv, row) || subItem < 0) return {};
  if (!IsVirtual(lv)) {
    const Row& r = lv.rows[static_cast<std::size_t>(row)];
    // The callback flags are one 32-bit mask per row, bit i for sub-item i, so a sub-item from 32
    // up is read from its stored cell.
    const bool callback = subItem < 32 && (r.callbacks >> subItem) & 1u;
    if (!callback) return static_cast<std::size_t>(subItem) < r.cells.size() ? r.cells[static_cast<std::size_t>(subItem)]
                                                                             : std::wstring();
  }
  std::vector<wchar_t> buffer(260);
  NMLVDISPINFOW info = AskParent(lv, row, subItem, LVIF_TEXT, buffer.data(), static_cast<int>(buffer.size()));
  // A parent may answer with no text, or hand back the callback marker itself, which is not a
  // readable pointer; both become an empty string.
  if (!info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACKW) return {};
  if (info.item.pszText == buffer.data()) {
    // The parent may have filled all 260 characters without a terminator, so the last one is
    // forced to zero before the buffer is read as a string.
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
  }
  return std::wstring(info.item.pszText);  // the parent's own text
}

// The stored index is used unless it is I_IMAGECALLBACK or the list is virtual; then the parent is
// asked each time and nothing is cached. A parent that leaves the field alone yields image 0,
// because the request starts zeroed.
int RowImage(ListView& lv, int row) {
  if (!Valid(lv, row)) return kImageNone;
  if (!IsVirtual(lv) && lv.rows[static_cast<std::size_t>(row)].image != I_IMAGECALLBACK)
    return lv.rows[static_cast<std::size_t>(row)].image;
  return AskParent(lv, row, 0, LVIF_IMAGE, nullptr, 0).item.iImage;
}

int RowIndent(ListView& lv, int row) {
  if (!Valid(lv, row)) return 0;
  if (!IsVirtual(lv)) return lv.rows[static_cast<std::size_t>(row)].indent;
  // A negative indent from the parent becomes 0, the same floor InsertItem applies to stored rows,
  // so the row's parts do not start left of the column.
  return std::max(0, AskParent(lv, row, 0, LVIF_INDENT, nullptr, 0).item.iIndent);
}

LPARAM RowParam(ListView& lv, int row) {
  if (!Valid(lv, row)) return 0;
  if (!IsVirtual(lv)) return lv.rows[static_cast<std::size_t>(row)].param;
  return AskParent(lv, row, 0, LVIF_PARAM, nullptr, 0).item.lParam;
}

namespace {

// Reads only what the list itself holds and sends no notification, unlike RowState. The loops over
// selection use it for that reason. The row must be valid, as nothing is checked here.
UINT StoredState(const ListView& lv, int row) {
  return IsVirtual(lv) ? lv.virtualStates[static_cast<std::size_t>(row)] : lv.rows[static_cast<std::size_t>(row)].state;
}

// The single place where a state is written back, keeping selectedCount and focused in step with
// the row bits. Writing the bits directly would leave both wrong. It sends nothing and repaints
// nothing; SetRowState does that around it.
void StoreState(ListView& lv, int row, UINT state) {
  const UINT before = StoredState(lv, row);
  // The exclusive or is nonzero only when the selected bit flips, so storing the same selection
  // twice does not count a row twice.
  if ((before ^ state) & LVIS_SELECTED) lv.selectedCount += (state & LVIS_SELECTED) ? 1 : -1;
  if (IsVirtual(lv))
    lv.virtualStates[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(state & (LVIS_FOCUSED | LVIS_SELECTED));
  else
    lv.rows[static_cast<std::size_t>(row)].state = state;
  if (state & LVIS_FOCUSED) lv.focused = row;
  else if (lv.focused == row) lv.focused = -1;
}

// A virtual list keeps focus and selection itself; the other bits its parent keeps (the callback mask).
UINT KeptBits(const ListView& lv) { return IsVirtual(lv) ? (LVIS_FOCUSED | LVIS_SELECTED) : ~0u; }

NMLISTVIEW RowNote(ListView& lv, int row, UINT changed, UINT oldState, UINT newState) {
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = changed;
  // The param of a virtual row would need a question to the parent for every notification, so it
  // is sent as 0.
  nm.lParam = IsVirtual(lv) ? 0 : RowParam(lv, row);
  return nm;
}

}  // namespace

// Changes the bits in mask and returns true only if something was stored. The order is: clear the
// rival selection, clear the rival focus, ask the parent, store, repaint, report. Each of these
// steps can run the parent's code, so state and row are checked again between them.
bool SetRowState(HWND hwnd, int row, UINT state, UINT mask) {
  ListView& lv = State(hwnd);
  if (!Valid(lv, row)) return false;
  const UINT oldState = RowState(lv, row);
  // Bits outside mask keep their old value. With old state 3 (focused and selected), state 0 and
  // mask 2, the result is 1: the selection goes and the focus stays.
  const UINT newState = (oldState & ~mask) | (state & mask);
  // An unchanged state ends here, so no notification is sent for it. This also lets callers set a
  // state without comparing first.
  if (newState == oldState) return false;
  // One selection in a single-selection list; one focus in every list.
  if ((newState & LVIS_SELECTED) && !(oldState & LVIS_SELECTED) && (Style(hwnd) & LVS_SINGLESEL))
    ClearSelection(hwnd, row);
  ListView* still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return false;
  // The nested call clears the focus of the row that had it. It goes no deeper, because its new
  // state has no focus bit and it skips this branch.
  if ((newState & LVIS_FOCUSED) && still->focused >= 0 && still->focused != row)
    SetRowState(hwnd, still->focused, 0, LVIS_FOCUSED);
  still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return false;
  NMLISTVIEW nm = RowNote(*still, row, LVIF_STATE, oldState, newState);
  // A nonzero answer to LVN_ITEMCHANGING refuses the change. By then the old selection or focus
  // may already have been cleared. Virtual lists do not ask.
  if (!IsVirtual(*still) && Notify(*still, LVN_ITEMCHANGING, &nm.hdr) != 0) return false;
  still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return false;
  const UINT kept = KeptBits(*still);
  // For a virtual list only focus and selection are stored; other changed bits are merely reported
  // in the LVN_ITEMCHANGED below, and the parent has to remember them.
  StoreState(*still, row, (StoredState(*still, row) & ~kept) | (newState & kept));
  InvalidateRow(*still, row);
  nm = RowNote(*still, row, LVIF_STATE, oldState, newState);
  Notify(*still, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// Deselects the rows other than except through SetRowState, so the parent hears of each one. Pass
// an invalid index such as -1 to clear them all.
void ClearSelection(HWND hwnd, int except) {
  ListView* lv = StateOf(hwnd);
  // The loop stops as soon as the count falls to what may remain: 1 if except is itself selected,
  // otherwise 0. With one selected row near the top of a long list only a few rows are visited.
  // Rows whose change the parent refuses keep the count up, and then the row count ends the loop.
  for (int row = 0; lv && lv->selectedCount > (except >= 0 && Valid(*lv, except) &&
                                                        (StoredState(*lv, except) & LVIS_SELECTED) ? 1 : 0) &&
                    row < Count(*lv);
       ++row) {
    if (row != except && (StoredState(*lv, row) & LVIS_SELECTED)) SetRowState(hwnd, row, 0, LVIS_SELECTED);
    lv = StateOf(hwnd);
  }
}

// Makes the selection exactly the rows from and to, both included, in either order. Rows outside
// are deselected and rows already right are skipped, so extending 3..5 to 3..7 notifies only for
// rows 6 and 7.
void SelectRange(HWND hwnd, int from, int to) {
  if (from > to) std::swap(from, to);
  ListView* lv = StateOf(hwnd);
  for (int row = 0; lv && row < Count(*lv); ++row) {
    const bool inside = row >= from && row <= to;
    if (inside != ((StoredState(*lv, row) & LVIS_SELECTED) != 0))
      SetRowState(hwnd, row, inside ? LVIS_SELECTED : 0, LVIS_SELECTED);
    lv = StateOf(hwnd);
  }
}

// Geometry.

SIZE ImageSize(HIMAGELIST list) {
  // A null list measures 0 by 0, so the geometry needs no special case for a missing image list.
  int cx = 0, cy = 0;
  if (list) ImageList_GetIconSize(list, &cx, &cy);
  return SIZE{cx, cy};
}

// Client x of a column's left edge, negative once it is scrolled off. With widths 100 and 50 and
// scrollX 30, column 1 starts at 70. An index past the end gives the right edge of the last
// column.
int ColumnLeft(const ListView& lv, int column) {
  int x = -lv.scrollX;
  for (int i = 0; i < column && i < static_cast<int>(lv.columns.size()); ++i) x += lv.columns[static_cast<std::size_t>(i)].width;
  return x;
}

int TotalWidth(const ListView& lv) {
  int total = 0;
  for (const Column& c : lv.columns) total += c.width;
  return total;
}

// Works for rows outside the view too: those above top land above the header's lower edge, so
// callers check visibility themselves.
int RowTop(const ListView& lv, int row) { return lv.headerHeight + (row - lv.top) * lv.rowHeight; }

// Counts whole rows only. A client bottom of 200, a header of 24 and rows of 17 give 176 / 17 =
// 10, and the 6 pixels left show part of an eleventh row. It relies on the cached clientBottom,
// which TakeClientHeight and UpdateScrollBars refresh.
int PerPage(const ListView& lv) {
  return std::max(0, lv.clientBottom - lv.headerHeight) / std::max(1, lv.rowHeight);
}

namespace {
void TakeClientHeight(ListView& lv) {
  RECT client{};
  GetClientRect(lv.hwnd, &client);
  lv.clientBottom = client.bottom;
}
}  // namespace

// Puts off the scroll bar update by posting one message, so a thousand insertions in a row cost
// one update. barsPending stays set until UpdateScrollBars has run. Code that needs a correct page
// size before that calls Settle.
void RequestBars(ListView& lv) {
  if (lv.barsPending) return;
  lv.barsPending = true;
  PostMessageW(lv.hwnd, kSettleMessage, 0, 0);
}

RECT RowBounds(const ListView& lv, int row) {
  const int top = RowTop(lv, row);
  return RECT{-lv.scrollX, top, TotalWidth(lv) - lv.scrollX, top + lv.rowHeight};
}

// Splits the first column from left to right into lead and indent, state image, icon and label.
// Hit testing and ItemRect share it, so they agree on the edges. On a virtual list it asks the
// parent for the indent.
Parts RowParts(ListView& lv, int row) {
  const int left = ColumnLeft(lv, 0);
  const int right = lv.columns.empty() ? left : left + lv.columns[0].width;
  const SIZE small = ImageSize(lv.images[LVSIL_SMALL]);
  const SIZE state = ImageSize(lv.images[LVSIL_STATE]);
  Parts p{};
  // One indent step is as wide as a small icon, or kIndentUnit without icons. With both image
  // lists 16 wide and indent 1, the state image starts at kLead + 16, the icon at kLead + 32 and
  // the label at kLead + 48.
  p.stateLeft = left + kLead + RowIndent(lv, row) * (lv.images[LVSIL_SMALL] ? small.cx : kIndentUnit);
  p.stateRight = p.stateLeft + state.cx;
  p.iconLeft = p.stateRight;
  p.iconRight = p.iconLeft + small.cx;
  p.labelLeft = p.iconRight;
  // A column too narrow for the images gives an empty label rectangle, not one whose right edge
  // lies left of its left edge.
  p.labelRight = std::max(p.labelLeft, right);
  return p;
}

RECT CellRect(const ListView& lv, int row, int column) {
  const int top = RowTop(lv, row);
  const int left = ColumnLeft(lv, column);
  const int width = column < static_cast<int>(lv.columns.size()) ? lv.columns[static_cast<std::size_t>(column)].width : 0;
  return RECT{left, top, left + width, top + lv.rowHeight};
}

// Returns false and leaves out alone for a bad row or an unknown code. Icon and label are confined
// to the first column's parts, while LVIR_BOUNDS spans all columns.
bool ItemRect(ListView& lv, int row, int code, RECT& out) {
  if (!Valid(lv, row)) return false;
  RECT bounds = RowBounds(lv, row);
  const Parts p = RowParts(lv, row);
  switch (code) {
    case LVIR_BOUNDS:
      out = bounds;
      return true;
    case LVIR_ICON:
      out = RECT{p.iconLeft, bounds.top, p.iconRight, bounds.bottom};
      return true;
    case LVIR_LABEL:
      out = RECT{p.labelLeft, bounds.top, p.labelRight, bounds.bottom};
      return true;
    case LVIR_SELECTBOUNDS:
      // The selection starts at the icon, leaving out indent and state image. It ends with the
      // label, or with the last column when full row selection is on.
      out = RECT{p.iconLeft, bounds.top, (lv.exStyle & LVS_EX_FULLROWSELECT) ? bounds.right : p.labelRight,
                 bounds.bottom};
      return true;
    default:
      return false;
  }
}

// Finds the row and column under info.pt and returns the row, or -1 with LVHT_NOWHERE. The fields
// are set to a miss first, so each early return leaves a consistent answer. LVM_HITTEST narrows
// this result for lists without full row selection.
int SubItemHitTest(ListView& lv, LVHITTESTINFO& info) {
  info.flags = LVHT_NOWHERE;
  info.iItem = -1;
  info.iSubItem = 0;
  RECT client{};
  GetClientRect(lv.hwnd, &client);
  const POINT p = info.pt;
  if (p.y < lv.headerHeight || p.y >= client.bottom || p.x < 0 || p.x >= client.right) return -1;
  // Points in the partly visible last row count as well. With a header of 24, rows of 17 and top
  // 5, y = 60 gives 5 + 36 / 17 = row 7.
  const int row = lv.top + (p.y - lv.headerHeight) / std::max(1, lv.rowHeight);
  if (!Valid(lv, row)) return -1;
  int column = -1;
  for (int c = 0; c < static_cast<int>(lv.columns.size()); ++c) {
    const RECT cell = CellRect(lv, row, c);
    // The right edge is exclusive, so neighbouring columns do not both claim a pixel and a column
    // of width 0 cannot be hit.
    if (p.x >= cell.left && p.x < cell.right) column = c;
  }
  if (column < 0) return -1;
  if (column == 0) {
    const Parts parts = RowParts(lv, row);
    if (p.x >= parts.stateLeft && p.x < parts.stateRight) info.flags = LVHT_ONITEMSTATEICON;
    else if (p.x >= parts.iconLeft && p.x < parts.iconRight) info.flags = LVHT_ONITEMICON;
    else if (p.x >= parts.labelLeft) info.flags = LVHT_ONITEMLABEL;
    else return -1;  // the indent
  } else {
    info.flags = LVHT_ONITEMLABEL;
  }
  info.iItem = row;
  info.iSubItem = column;
  return row;
}

// Scrolling and invalidation.

void InvalidateRow(ListView& lv, int row) {
  // Skips rows that cannot be on screen, with a margin of one beyond the partly visible row. While
  // redraw is off nothing is invalidated; the Layout that runs when it comes back on repaints the
  // whole list.
  if (!lv.redraw || row < lv.top || row > lv.top + PerPage(lv) + 1) return;
  RECT client{};
  GetClientRect(lv.hwnd, &client);
  const int top = RowTop(lv, row);
  RECT r{0, top, client.right, top + lv.rowHeight};
  InvalidateRect(lv.hwnd, &r, FALSE);
}

void InvalidateAll(ListView& lv) {
  if (lv.redraw) InvalidateRect(lv.hwnd, nullptr, FALSE);
}

namespace {

// Shows or hides the header to match the list's style and sets headerHeight, on which row geometry
// depends. It must run again whenever scrollX, the column widths or the client size change.
void PlaceHeader(ListView& lv) {
  RECT client{};
  GetClientRect(lv.hwnd, &client);
  const bool shown = (Style(lv.hwnd) & LVS_TYPEMASK) == LVS_REPORT && !(Style(lv.hwnd) & LVS_NOCOLUMNHEADER);
  if (!lv.header) return;
  // A header the list does not show lays itself out as none (HDM_LAYOUT's height 0), as callers expect.
  const LONG style = GetWindowLongW(lv.header, GWL_STYLE);
  const LONG wanted = shown ? (style & ~static_cast<LONG>(HDS_HIDDEN)) : (style | static_cast<LONG>(HDS_HIDDEN));
  // The style is written only when it differs, which avoids needless style change messages to the
  // header.
  if (wanted != style) SetWindowLongW(lv.header, GWL_STYLE, wanted);
  if (!shown) {
    lv.headerHeight = 0;
    ShowWindow(lv.header, SW_HIDE);
    return;
  }
  // The header is as wide as all columns together and starts at -scrollX, so it slides along with
  // the cells. It is at least wide enough to reach the right edge of the client area.
  RECT area{-lv.scrollX, 0, std::max<LONG>(client.right, TotalWidth(lv) - lv.scrollX), client.bottom};
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  SendMessageW(lv.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
  lv.headerHeight = pos.cy;
  SetWindowPos(lv.header, nullptr, pos.x, pos.y, pos.cx, pos.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// The largest top that still fills the page: 25 rows with 10 to a page give 15. If all rows fit it
// is 0.
int LastTop(const ListView& lv) { return std::max(0, Count(lv) - std::max(1, PerPage(lv))); }
int LastScrollX(const ListView& lv) {
  RECT client{};
  GetClientRect(lv.hwnd, &client);
  return std::max(0, TotalWidth(lv) - static_cast<int>(client.right));
}

// Recomputes everything that depends on size, columns, style or row height, then repaints. The
// header comes first because its height decides the page size that the scroll bars use.
void Layout(ListView& lv) {
  // Changing the bars or the header can send messages that lead back here, for example through
  // WM_WINDOWPOSCHANGED. The nested call returns at once and the outer one finishes the work.
  if (lv.laying) return;
  lv.laying = true;
  TakeClientHeight(lv);
  PlaceHeader(lv);
  UpdateScrollBars(lv);
  PlaceHeader(lv);  // the bars may have taken client area
  lv.top = std::clamp(lv.top, 0, LastTop(lv));
  // After the list grows or loses columns the old offsets may lie past the end, so both are
  // brought back into range before the repaint.
  lv.scrollX = std::clamp(lv.scrollX, 0, LastScrollX(lv));
  lv.laying = false;
  InvalidateAll(lv);
}

}  // namespace

// Runs a put-off scroll bar update now. It is called before painting, keys, scrolling and page
// queries, so that they see the client height as it is with the bars. With redraw off it leaves
// the request pending, and Layout completes it later.
void Settle(ListView& lv) {
  if (!lv.barsPending || !lv.redraw) return;
  UpdateScrollBars(lv);
  lv.top = std::clamp(lv.top, 0, LastTop(lv));
}

void UpdateScrollBars(ListView& lv) {
  if (!lv.redraw) return;
  lv.barsPending = false;
  TakeClientHeight(lv);
  // A bar that shows or hides changes the other's page: twice settles it.
  for (int pass = 0; pass < 2; ++pass) {
    RECT client{};
    GetClientRect(lv.hwnd, &client);
    // The range is inclusive, hence Count - 1. For 25 rows and a page of 10 the range is 0..24,
    // and the furthest position is 24 - 10 + 1 = 15, the same as LastTop.
    SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Count(lv) - 1),
                 static_cast<UINT>(std::max(1, PerPage(lv))), std::clamp(lv.top, 0, LastTop(lv)), 0};
    SetScrollInfo(lv.hwnd, SB_VERT, &v, TRUE);
    SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, TotalWidth(lv) - 1),
                 static_cast<UINT>(std::max<LONG>(1, client.right)), std::clamp(lv.scrollX, 0, LastScrollX(lv)), 0};
    SetScrollInfo(lv.hwnd, SB_HORZ, &h, TRUE);
    RECT after{};
    GetClientRect(lv.hwnd, &after);
    // The cached height must be renewed before the second pass, because PerPage and LastTop are
    // worked out from it.
    lv.clientBottom = after.bottom;
    if (after.right == client.right && after.bottom == client.bottom) break;
  }
}

// Scrolls so that top is the first row, limited to 0..LastTop. Callers may pass any number, as the
// wheel and SB_BOTTOM do. Setting the current position costs no repaint.
void SetTop(ListView& lv, int top) {
  top = std::clamp(top, 0, LastTop(lv));
  if (top == lv.top) return;
  lv.top = top;
  SetScrollPos(lv.hwnd, SB_VERT, top, TRUE);
  InvalidateAll(lv);
}

void SetScrollX(ListView& lv, int x) {
  x = std::clamp(x, 0, LastScrollX(lv));
  if (x == lv.scrollX) return;
  lv.scrollX = x;
  SetScrollPos(lv.hwnd, SB_HORZ, x, TRUE);
  // The header is a window of its own and does not move with the list's painting, so it has to be
  // placed again at the new offset.
  PlaceHeader(lv);
  InvalidateAll(lv);
}

// Scrolls by the least amount that shows the row. With top 0 and 10 rows to a page, row 12 sets
// top to 3 and becomes the last whole row. With partialOk, row 10, directly below the page, is
// left where it is.
void EnsureVisible(ListView& lv, int row, bool partialOk) {
  if (!Valid(lv, row)) return;
  const int page = std::max(1, PerPage(lv));
  if (row < lv.top) SetTop(lv, row);
  else if (row >= lv.top + page && !(partialOk && row == lv.top + page)) SetTop(lv, row - page + 1);
}

// Row height is the larger of the text height plus 3 and the tallest small or state image plus 1.
// A font 13 high with 16 pixel icons gives max(16, 17) = 17. Call it after the font or an image
// list changes, and call Layout after it.
void ComputeRowHeight(ListView& lv) {
  HDC dc = GetDC(lv.hwnd);
  HGDIOBJ old = SelectObject(dc, lv.font ? lv.font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The previous font goes back before the DC is released, so the list's font is not left selected
  // in it.
  SelectObject(dc, old);
  ReleaseDC(lv.hwnd, dc);
  const int images = std::max(ImageSize(lv.images[LVSIL_SMALL]).cy, ImageSize(lv.images[LVSIL_STATE]).cy);
  lv.rowHeight = std::max<int>(tm.tmHeight + 3, images + 1);
}

namespace {

HFONT FontOf(const ListView& lv) {
  return lv.font ? lv.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int StringWidth(const ListView& lv, const std::wstring& text) {
  if (text.empty()) return 0;
  HDC dc = GetDC(lv.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(lv));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(lv.hwnd, dc);
  return size.cx;
}

// Copies as much as fits and terminates it: "Folder" into a size of 4 gives "Fol" and a copied
// count of 3. A null or empty buffer is left alone and counts 0.
void CopyOut(const std::wstring& text, wchar_t* out, int size, int* copied = nullptr) {
  int n = 0;
  if (out && size > 0) {
    n = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1)));
    std::copy_n(text.c_str(), n, out);
    out[n] = L'\0';
  }
  if (copied) *copied = n;
}

// Rows: insertion, change, deletion.

Row& RowAt(ListView& lv, int row) { return lv.rows[static_cast<std::size_t>(row)]; }

// Stores a text or marks the cell as a callback, keeping the flag and the string in agreement: a
// real text clears the flag, the marker empties the string. Missing cells up to subItem are added
// empty. Null text clears the cell.
void SetCell(Row& r, int subItem, const wchar_t* text) {
  if (subItem < 0) return;
  if (subItem < 32) {
    if (text == LPSTR_TEXTCALLBACKW) r.callbacks |= 1u << subItem;
    else r.callbacks &= ~(1u << subItem);
  }
  if (r.cells.size() <= static_cast<std::size_t>(subItem)) r.cells.resize(static_cast<std::size_t>(subItem) + 1);
  std::wstring& cell = r.cells[static_cast<std::size_t>(subItem)];
  if (text && text != LPSTR_TEXTCALLBACKW) cell.assign(text);
  else cell.clear();
}

// Inserts a row and returns its index, or -1 for a virtual list, a null item or a sub-item. An
// index past the end appends and a negative one inserts at the front.
LRESULT InsertItem(HWND hwnd, const LVITEMW* given) {
  ListView& lv = State(hwnd);
  if (!given || IsVirtual(lv) || given->iSubItem != 0) return -1;
  const int at = std::clamp(given->iItem, 0, static_cast<int>(lv.rows.size()));
  Row row;
  row.cells.reserve(std::max<std::size_t>(1, lv.columns.size()));
  if (given->mask & LVIF_TEXT) SetCell(row, 0, given->pszText);
  if (given->mask & LVIF_IMAGE) row.image = given->iImage;
  if (given->mask & LVIF_PARAM) row.param = given->lParam;
  if (given->mask & LVIF_INDENT) row.indent = std::max(0, given->iIndent);
  if (given->mask & LVIF_STATE) row.state = given->state & given->stateMask;
  // With check boxes on, a row without a state image gets image 1, as SetCheckBoxes gives to rows
  // that already exist.
  if ((lv.exStyle & LVS_EX_CHECKBOXES) && !(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
  const UINT wanted = row.state & (LVIS_SELECTED | LVIS_FOCUSED);
  row.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);  // set below, so that the rules hold
  // The row goes in unselected and unfocused, so selectedCount is still right at this point.
  lv.rows.insert(lv.rows.begin() + at, std::move(row));
  // Focus, mark and edited row are indexes, and those at or after the insertion point move down
  // with their rows. The value -1 for none is left alone, because at is not negative.
  if (lv.focused >= at) ++lv.focused;
  if (lv.mark >= at) ++lv.mark;
  if (lv.editRow >= at) ++lv.editRow;
  if (at <= lv.top + PerPage(lv) && lv.redraw) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // Only the area from the new row downwards is repainted, as the rows above do not move.
    RECT below{0, std::max(lv.headerHeight, RowTop(lv, at)), client.right, client.bottom};
    if (below.top < below.bottom) InvalidateRect(hwnd, &below, FALSE);
  }
  RequestBars(lv);
  NMLISTVIEW nm{};
  nm.iItem = at;
  nm.lParam = lv.rows[static_cast<std::size_t>(at)].param;
  Notify(lv, LVN_INSERTITEM, &nm.hdr);
  // The parent may have deleted rows or destroyed the list during LVN_INSERTITEM, so both are
  // checked before the selection is applied. SetRowState then enforces single selection and sends
  // the usual notifications.
  if (wanted && StateOf(hwnd) && Valid(State(hwnd), at)) SetRowState(hwnd, at, wanted, wanted);
  return at;
}

// Changes the fields named in mask. For the first column it works out what really differs, asks
// with LVN_ITEMCHANGING, applies and reports. Sub-items have only a text, which is set without
// notifications. A virtual list takes only the state and still answers TRUE.
BOOL SetItem(HWND hwnd, const LVITEMW* given) {
  ListView& lv = State(hwnd);
  if (!given || !Valid(lv, given->iItem) || given->iSubItem < 0) return FALSE;
  const int rowIndex = given->iItem;
  if (IsVirtual(lv)) {
    if (given->mask & LVIF_STATE) SetRowState(hwnd, rowIndex, given->state, given->stateMask);
    return TRUE;
  }
  if (given->iSubItem > 0) {
    if (given->mask & LVIF_TEXT) {
      SetCell(RowAt(lv, rowIndex), given->iSubItem, given->pszText);
      InvalidateRow(lv, rowIndex);
    }
    return TRUE;
  }
  Row& r = RowAt(lv, rowIndex);
  UINT changed = 0;
  // The text counts as changed if the callback flag flips, or if a real text differs from the
  // stored one. Null is compared as an empty string, matching what SetCell would store.
  if ((given->mask & LVIF_TEXT) &&
      ((given->pszText == LPSTR_TEXTCALLBACKW) != ((r.callbacks & 1u) != 0) ||
       (given->pszText != LPSTR_TEXTCALLBACKW && (r.cells.empty() || r.cells[0] != (given->pszText ? given->pszText : L"")))))
    changed |= LVIF_TEXT;
  if ((given->mask & LVIF_IMAGE) && given->iImage != r.image) changed |= LVIF_IMAGE;
  if ((given->mask & LVIF_PARAM) && given->lParam != r.param) changed |= LVIF_PARAM;
  if ((given->mask & LVIF_INDENT) && given->iIndent != r.indent) changed |= LVIF_INDENT;
  if (changed) {
    NMLISTVIEW nm = RowNote(lv, rowIndex, changed, r.state, r.state);
    if (Notify(lv, LVN_ITEMCHANGING, &nm.hdr) != 0) return FALSE;
    ListView* still = StateOf(hwnd);
    if (!still || !Valid(*still, rowIndex)) return FALSE;
    // The row is looked up again, because the parent may have inserted or removed rows while it
    // was asked and the earlier reference may then dangle.
    Row& row = RowAt(*still, rowIndex);
    if (changed & LVIF_TEXT) SetCell(row, 0, given->pszText);
    if (changed & LVIF_IMAGE) row.image = given->iImage;
    if (changed & LVIF_PARAM) row.param = given->lParam;
    if (changed & LVIF_INDENT) row.indent = std::max(0, given->iIndent);
    InvalidateRow(*still, rowIndex);
    nm = RowNote(*still, rowIndex, changed, row.state, row.state);
    Notify(*still, LVN_ITEMCHANGED, &nm.hdr);
  }
  // State goes through SetRowState, which sends its own pair of notifications, so a call that
  // changes text and state reports twice.
  if ((given->mask & LVIF_STATE) && StateOf(hwnd)) SetRowState(hwnd, rowIndex, given->state, given->stateMask);
  return TRUE;
}

// Fills the fields named in out->mask through the same readers the rest of the list uses, so
// callback cells and virtual rows are fetched from the parent. State is limited to stateMask.
BOOL GetItem(HWND hwnd, LVITEMW* out) {
  ListView& lv = State(hwnd);
  if (!out || !Valid(lv, out->iItem)) return FALSE;
  const int row = out->iItem;
  if (out->mask & LVIF_TEXT) CopyOut(CellText(lv, row, out->iSubItem), out->pszText, out->cchTextMax);
  if (out->mask & LVIF_IMAGE) out->iImage = RowImage(lv, row);
  if (out->mask & LVIF_PARAM) out->lParam = RowParam(lv, row);
  if (out->mask & LVIF_INDENT) out->iIndent = RowIndent(lv, row);
  if (out->mask & LVIF_STATE) out->state = RowState(lv, row) & out->stateMask;
  return TRUE;
}

// The first visible row is corrected at once, since hit testing and painting use it straight away;
// the scroll bars can wait for the posted update.
void AfterRowsRemoved(ListView& lv) {
  lv.top = std::clamp(lv.top, 0, LastTop(lv));
  RequestBars(lv);
  InvalidateAll(lv);
}

// Ends a label edit on the row, tells the parent, then removes the row. LVN_DELETEITEM is sent
// while the row still exists, so the parent can read it and free what its param refers to.
BOOL DeleteItem(HWND hwnd, int row) {
  ListView& lv = State(hwnd);
  if (!Valid(lv, row)) return FALSE;
  if (lv.editRow == row) EndEdit(hwnd, true);
  ListView* still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return FALSE;
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.lParam = RowParam(*still, row);
  Notify(*still, LVN_DELETEITEM, &nm.hdr);
  still = StateOf(hwnd);
  if (!still || !Valid(*still, row)) return FALSE;
  // The row is dropped without a state change notification, so its share of the selected count has
  // to be taken off here.
  if (StoredState(*still, row) & LVIS_SELECTED) --still->selectedCount;
  if (IsVirtual(*still)) {
    still->virtualStates.erase(still->virtualStates.begin() + row);
    --still->virtualCount;
  } else {
    still->rows.erase(still->rows.begin() + row);
  }
  // Indexes past the deleted row move up by one, and those pointing at it become -1. With focus on
  // row 7, deleting row 4 leaves it on 6 and deleting row 7 leaves none.
  if (still->focused == row) still->focused = -1;
  else if (still->focused > row) --still->focused;
  if (still->mark == row) still->mark = -1;
  else if (still->mark > row) --still->mark;
  if (still->editRow > row) --still->editRow;
  AfterRowsRemoved(*still);
  return TRUE;
}

// Empties the list. The parent is told once with LVN_DELETEALLITEMS; a nonzero answer spares it
// one LVN_DELETEITEM per row. The rows stay in place until all of these have been sent, and the
// state is fetched again after each.
BOOL DeleteAllItems(HWND hwnd) {
  ListView& lv = State(hwnd);
  EndEdit(hwnd, true);
  ListView* still = StateOf(hwnd);
  if (!still) return FALSE;
  NMLISTVIEW nm{};
  nm.iItem = -1;
  const bool spare = Notify(*still, LVN_DELETEALLITEMS, &nm.hdr) != 0;
  still = StateOf(hwnd);
  if (!still) return FALSE;
  if (!spare && !IsVirtual(*still)) {
    for (int row = 0; still && row < Count(*still); ++row) {
      NMLISTVIEW each{};
      each.iItem = row;
      each.lParam = still->rows[static_cast<std::size_t>(row)].param;
      Notify(*still, LVN_DELETEITEM, &each.hdr);
      still = StateOf(hwnd);
    }
    if (!still) return FALSE;
  }
  (void)lv;
  still->rows.clear();
  still->rows.shrink_to_fit();
  still->virtualStates.clear();
  still->virtualCount = 0;
  still->selectedCount = 0;
  // All stored indexes and counts are reset together with the rows, since no valid row remains for
  // them to refer to.
  still->focused = still->mark = still->editRow = -1;
  still->top = 0;
  AfterRowsRemoved(*still);
  return TRUE;
}

// For an ordinary list the count is only a hint to reserve memory; no rows are created. For a
// virtual list it is the row count itself. Rows that remain keep their selection and new ones
// start with none.
LRESULT SetItemCount(HWND hwnd, int count) {
  ListView& lv = State(hwnd);
  count = std::max(0, count);
  if (!IsVirtual(lv)) {
    lv.rows.reserve(static_cast<std::size_t>(count));
    return TRUE;
  }
  lv.virtualCount = count;
  lv.virtualStates.resize(static_cast<std::size_t>(count), 0);
  // Shrinking may cut off selected rows without any notification, so the count is taken afresh
  // from what is left.
  lv.selectedCount = static_cast<int>(std::count_if(lv.virtualStates.begin(), lv.virtualStates.end(),
                                                    [](std::uint8_t s) { return (s & LVIS_SELECTED) != 0; }));
  if (lv.focused >= count) lv.focused = -1;
  if (lv.mark >= count) lv.mark = -1;
  AfterRowsRemoved(lv);
  return TRUE;
}

// Searches from the row after start, or before it with LVNI_ABOVE, for one that has all the wanted
// bits, and returns -1 if there is none. Start -1 means from the beginning, or from the last row
// when going up. With no state wanted, the next row matches.
int GetNextItem(ListView& lv, int start, UINT flags) {
  const UINT wanted = flags & (LVNI_FOCUSED | LVNI_SELECTED);
  // The cached count and focus answer the two common questions without a walk, which matters for a
  // virtual list with very many rows.
  if ((flags & LVNI_SELECTED) && lv.selectedCount == 0) return -1;
  if (flags & LVNI_FOCUSED && !(flags & LVNI_SELECTED) && !(flags & (LVNI_ABOVE | LVNI_BELOW)))
    return lv.focused > start ? lv.focused : -1;
  const int step = (flags & LVNI_ABOVE) ? -1 : 1;
  const int count = Count(lv);
  int row = start < 0 && step < 0 ? count : start;
  for (row += step; row >= 0 && row < count; row += step) {
    const UINT state = StoredState(lv, row);
    if ((state & wanted) == wanted) return row;
  }
  return -1;
}

// Looks from the row after start, so -1 covers the whole list. With LVFI_WRAP it goes on from row
// 0 up to and including start. LVFI_PARAM compares params and takes precedence over text. Callback
// texts and virtual rows are asked of the parent row by row.
int FindItem(ListView& lv, int start, const LVFINDINFOW* find) {
  if (!find) return -1;
  const int count = Count(lv);
  const std::wstring needle = (find->flags & LVFI_STRING) && find->psz ? find->psz : L"";
  auto matches = [&](int row) {
    if (find->flags & LVFI_PARAM) return RowParam(lv, row) == find->lParam;
    if (!(find->flags & (LVFI_STRING | LVFI_PARTIAL))) return false;
    const std::wstring text = CellText(lv, row, 0);
    // The length check comes first, so the loop below cannot read past the text. A full match
    // needs equal lengths, a partial one only a beginning: "re" finds "Readme" with LVFI_PARTIAL,
    // as case is ignored.
    if (text.size() < needle.size() || (!(find->flags & LVFI_PARTIAL) && text.size() != needle.size())) return false;
    for (std::size_t i = 0; i < needle.size(); ++i)
      if (std::towlower(text[i]) != std::towlower(needle[i])) return false;
    return true;
  };
  for (int row = start + 1; row < count; ++row)
    if (matches(row)) return row;
  if (find->flags & LVFI_WRAP)
    for (int row = 0; row <= start && row < count; ++row)
      if (matches(row)) return row;
  return -1;
}

// Columns.

void SyncHeaderItem(ListView& lv, int index, UINT mask) {
  if (!lv.header || index < 0 || index >= static_cast<int>(lv.columns.size())) return;
  Column& c = lv.columns[static_cast<std::size_t>(index)];
  HDITEMW item{};
  item.mask = mask;
  item.cxy = c.width;
  item.pszText = const_cast<wchar_t*>(c.text.c_str());
  item.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
  if (mask & HDI_FORMAT) {
    // Keep what others set on the header item (the sort arrows); the alignment is the column's.
    HDITEMW now{};
    now.mask = HDI_FORMAT;
    if (SendMessageW(lv.header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&now)))
      item.fmt = (now.fmt & ~HDF_JUSTIFYMASK) | (c.fmt & LVCFMT_JUSTIFYMASK);
  }
  SendMessageW(lv.header, HDM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

LRESULT InsertColumn(HWND hwnd, int index, const LVCOLUMNW* given) {
  ListView& lv = State(hwnd);
  if (!given || index < 0) return -1;
  const int at = std::min(index, static_cast<int>(lv.columns.size()));
  Column c;
  if (given->mask & LVCF_FMT) c.fmt = given->fmt;
  if (given->mask & LVCF_WIDTH) c.width = std::max(0, given->cx);
  if ((given->mask & LVCF_TEXT) && given->pszText) c.text = given->pszText;
  // Without LVCF_SUBITEM the column reports the position it was inserted at.
  c.subItem = (given->mask & LVCF_SUBITEM) ? given->iSubItem : at;
  const bool shift = at < static_cast<int>(lv.columns.size());
  lv.columns.insert(lv.columns.begin() + at, c);
  if (shift && !IsVirtual(lv) && at > 0) {
    // Column i shows sub-item i: the texts right of the new column move with their columns.
    for (Row& r : lv.rows) {
      if (r.cells.size() > static_cast<std::size_t>(at)) r.cells.insert(r.cells.begin() + at, std::wstring());
      // Flags below the new column stay and the others move up one bit, leaving the new column's
      // flag clear. With at = 2 and flags 0111, low is 0011 and the rest 0100 becomes 1000, giving
      // 1011.
      const std::uint32_t low = r.callbacks & ((1u << at) - 1u);
      r.callbacks = low | ((r.callbacks & ~((1u << at) - 1u)) << 1);
    }
  }
  if (lv.header) {
    HDITEMW item{};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
    item.cxy = c.width;
    item.pszText = const_cast<wchar_t*>(lv.columns[static_cast<std::size_t>(at)].text.c_str());
    item.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK);
    SendMessageW(lv.header, HDM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
  }
  if (ListView* still = StateOf(hwnd)) Layout(*still);
  return at;
}

BOOL DeleteColumn(HWND hwnd, int index) {
  ListView& lv = State(hwnd);
  if (index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  lv.columns.erase(lv.columns.begin() + index);
  if (!IsVirtual(lv)) {
    for (Row& r : lv.rows) {
      // The texts of the deleted column go too, so that column i still shows sub-item i. Rows with
      // fewer cells have nothing to remove.
      if (r.cells.size() > static_cast<std::size_t>(index)) r.cells.erase(r.cells.begin() + index);
      if (index < 32) {
        const std::uint32_t low = index > 0 ? r.callbacks & ((1u << index) - 1u) : 0u;
        // Drops the column's flag and closes the gap. Deleting column 1 from flags 1110 keeps low
        // 0, and 1110 shifted right by 2 and left by 1 gives 0110.
        r.callbacks = low | ((r.callbacks >> (index + 1)) << index);
      }
    }
  }
  if (lv.header) SendMessageW(lv.header, HDM_DELETEITEM, static_cast<WPARAM>(index), 0);
  if (ListView* still = StateOf(hwnd)) Layout(*still);
  return TRUE;
}

BOOL GetColumn(ListView& lv, int index, LVCOLUMNW* out) {
  if (!out || index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  const Column& c = lv.columns[static_cast<std::size_t>(index)];
  if (out->mask & LVCF_FMT) out->fmt = c.fmt;
  if (out->mask & LVCF_WIDTH) out->cx = c.width;
  if (out->mask & LVCF_TEXT) CopyOut(c.text, out->pszText, out->cchTextMax);
  if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
  return TRUE;
}

// Changes only the fields named in mask and collects the matching header flags, so the header is
// touched only for what it shows. A change of the sub-item number alone sends it nothing.
BOOL SetColumn(HWND hwnd, int index, const LVCOLUMNW* given) {
  ListView& lv = State(hwnd);
  if (!given || index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  Column& c = lv.columns[static_cast<std::size_t>(index)];
  UINT mask = 0;
  if (given->mask & LVCF_FMT) {
    c.fmt = given->fmt;
    mask |= HDI_FORMAT;
  }
  if ((given->mask & LVCF_TEXT) && given->pszText) {
    c.text = given->pszText;
    mask |= HDI_TEXT;
  }
  if (given->mask & LVCF_SUBITEM) c.subItem = given->iSubItem;
  if (given->mask & LVCF_WIDTH) {
    c.width = std::max(0, given->cx);
    mask |= HDI_WIDTH;
  }
  if (mask) SyncHeaderItem(lv, index, mask);
  if (ListView* still = StateOf(hwnd)) Layout(*still);
  return TRUE;
}

int HeaderTextWidth(ListView& lv, int index) {
  const Column& c = lv.columns[static_cast<std::size_t>(index)];
  int width = StringWidth(lv, c.text) + 2 * kCellPad;
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  if (lv.header && SendMessageW(lv.header, HDM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) &&
      (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)))
    width += 17;  // the arrow and its gap
  return width;
}

// The width that shows the widest cell of a column in full. It measures every row, and on a
// virtual list asks the parent for each, so its cost grows with the row count. One DC with the
// font selected serves the whole loop.
int ContentWidth(ListView& lv, int index) {
  const int count = Count(lv);
  int widest = 0;
  HDC dc = GetDC(lv.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(lv));
  for (int row = 0; row < count; ++row) {
    const std::wstring text = CellText(lv, row, index);
    SIZE size{};
    if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    int width = size.cx;
    if (index == 0) {
      const Parts p = RowParts(lv, row);
      // The first column also needs room for lead, indent and images, which is the distance from
      // the column's left edge to the label.
      width += p.labelLeft - ColumnLeft(lv, 0) + 2 * kLabelPad;
    } else {
      width += 2 * kCellPad;
    }
    widest = std::max(widest, width);
  }
  SelectObject(dc, old);
  ReleaseDC(lv.hwnd, dc);
  return widest;
}

// Takes a width in pixels or one of the two automatic values. LVSCW_AUTOSIZE fits the cells, or
// the title if there are no rows; the header variant fits the title. The list's column is set
// first, then the header, then the layout.
BOOL SetColumnWidth(HWND hwnd, int index, int width) {
  ListView& lv = State(hwnd);
  if (index < 0 || index >= static_cast<int>(lv.columns.size())) return FALSE;
  if (width == LVSCW_AUTOSIZE) {
    width = std::max(ContentWidth(lv, index), Count(lv) == 0 ? HeaderTextWidth(lv, index) : 0);
  } else if (width == LVSCW_AUTOSIZE_USEHEADER) {
    width = HeaderTextWidth(lv, index);
    if (index == static_cast<int>(lv.columns.size()) - 1) {  // the last column takes the rest of the width
      RECT client{};
      GetClientRect(hwnd, &client);
      // ColumnLeft already subtracts scrollX, so it is added back to get the unscrolled position.
      // If the client is 300 wide and the last column starts at 180, it becomes at least 120 wide.
      width = std::max<int>(width, client.right - (ColumnLeft(lv, index) + lv.scrollX));
    }
  }
  lv.columns[static_cast<std::size_t>(index)].width = std::max(0, width);
  SyncHeaderItem(lv, index, HDI_WIDTH);
  if (ListView* still = StateOf(hwnd)) Layout(*still);
  return TRUE;
}

// Creates or frees the list's own check box images, which checkList owns while images[LVSIL_STATE]
// merely refers to them. Turning them off leaves the state bits in the rows, so turning them on
// again shows the former checks.
void SetCheckBoxes(ListView& lv, bool on) {
  if (on && !lv.checkList) {
    lv.checkList = MakeCheckBoxes();
    lv.images[LVSIL_STATE] = lv.checkList;
    if (!IsVirtual(lv))
      for (Row& r : lv.rows)
        if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
  } else if (!on && lv.checkList) {
    // The slot is cleared only if it still refers to these images, so a state list set by the
    // caller stays.
    if (lv.images[LVSIL_STATE] == lv.checkList) lv.images[LVSIL_STATE] = nullptr;
    ImageList_Destroy(lv.checkList);
    lv.checkList = nullptr;
  }
}

// Sets one of the three image lists and returns the previous one, which then belongs to the
// caller. Image sizes affect row height, hence the recomputation and layout.
HIMAGELIST SetImageList(HWND hwnd, int slot, HIMAGELIST list) {
  ListView& lv = State(hwnd);
  if (slot < 0 || slot > 2) return nullptr;
  HIMAGELIST old = lv.images[slot];
  lv.images[slot] = list;
  if (slot == LVSIL_STATE && old && old == lv.checkList && list != old) {
    ImageList_Destroy(lv.checkList);  // the caller's state list replaces the check boxes' own
    lv.checkList = nullptr;
    // The old list has just been destroyed, so its handle must not be returned.
    old = nullptr;
  }
  ComputeRowHeight(lv);
  Layout(lv);
  return old;
}

// Frees the state as the window goes. Image lists are destroyed unless LVS_SHAREIMAGELISTS says
// the caller keeps them. The check box list is left out of that loop and freed separately, since
// it is the list's own whatever the style.
void Destroy(HWND hwnd) {
  ListView* lv = StateOf(hwnd);
  if (!lv) return;
  if (!(Style(hwnd) & LVS_SHAREIMAGELISTS))
    for (HIMAGELIST& list : lv->images)
      if (list && list != lv->checkList) ImageList_Destroy(list);
  if (lv->checkList) ImageList_Destroy(lv->checkList);
  FreeBuffer(*lv);
  delete lv;
  SetWindowLongPtrW(hwnd, kStateSlot, 0);
  --g_live;
}

// Turns the header's notifications into the list's: a dragged width is taken over and laid out, a
// click becomes LVN_COLUMNCLICK with the column in iSubItem and -1 as the item, and a double click
// on a divider fits the column.
LRESULT HeaderNotify(HWND hwnd, NMHDR* hdr) {
  ListView& lv = State(hwnd);
  auto* nm = reinterpret_cast<NMHEADERW*>(hdr);
  switch (hdr->code) {
    case HDN_ITEMCHANGEDW:
      if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && nm->iItem >= 0 &&
          nm->iItem < static_cast<int>(lv.columns.size())) {
        lv.columns[static_cast<std::size_t>(nm->iItem)].width = nm->pitem->cxy;
        Layout(lv);
      }
      return 0;
    case HDN_ITEMCLICKW: {
      NMLISTVIEW click{};
      click.iItem = -1;
      click.iSubItem = nm->iItem;
      return Notify(lv, LVN_COLUMNCLICK, &click.hdr);
    }
    case HDN_DIVIDERDBLCLICKW:
      SetColumnWidth(hwnd, nm->iItem, LVSCW_AUTOSIZE);
      return 0;
    default:
      return 0;
  }
}

LRESULT SetExtendedStyle(HWND hwnd, DWORD mask, DWORD bits) {
  ListView& lv = State(hwnd);
  const DWORD old = lv.exStyle;
  // A mask of 0 means that all bits are to be replaced; otherwise only the masked bits change. The
  // former style is returned.
  if (mask == 0) mask = ~0u;
  lv.exStyle = (old & ~mask) | (bits & mask);
  if ((old ^ lv.exStyle) & LVS_EX_CHECKBOXES) SetCheckBoxes(lv, (lv.exStyle & LVS_EX_CHECKBOXES) != 0);
  ComputeRowHeight(lv);
  Layout(lv);
  return static_cast<LRESULT>(old);
}

// The header is created without a size, since Layout places it. The row height has to be known
// before that, as the page size is worked out from it.
void Create(HWND hwnd) {
  ListView& lv = State(hwnd);
  lv.header = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD | HDS_HORZ | HDS_BUTTONS, 0, 0, 0, 0, hwnd, nullptr,
                              nullptr, nullptr);
  ComputeRowHeight(lv);
  Layout(lv);
}

// Dispatches the window's messages. Cases that return are finished here; those that break also get
// the default handling. Messages that depend on the page size call Settle first, because
// insertions and deletions leave the scroll bars to be updated later.
LRESULT ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      Create(hwnd);
      return 0;
    case LVM_GETITEMCOUNT:
      return Count(State(hwnd));
    case LVM_SETITEMCOUNT:
      return SetItemCount(hwnd, static_cast<int>(wParam));
    case LVM_INSERTITEMW:
      return InsertItem(hwnd, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW:
      return SetItem(hwnd, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMW:
      return GetItem(hwnd, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMTEXTW: {
      const auto* given = reinterpret_cast<const LVITEMW*>(lParam);
      if (!given) return FALSE;
      // The caller's structure is const and its mask and item need not be filled in for this
      // message, so a copy gets the text mask and the row from wParam.
      LVITEMW item = *given;
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(wParam);
      return SetItem(hwnd, &item);
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item) return 0;
      int copied = 0;
      ListView& lv = State(hwnd);
      const int row = static_cast<int>(wParam);
      CopyOut(Valid(lv, row) ? CellText(lv, row, item->iSubItem) : std::wstring(), item->pszText, item->cchTextMax,
              &copied);
      return copied;
    }
    case LVM_SETITEMSTATE: {
      const auto* given = reinterpret_cast<const LVITEMW*>(lParam);
      if (!given) return FALSE;
      const int row = static_cast<int>(wParam);
      if (row == -1) {
        // Row -1 applies the state to every row. The parent is notified along the way and may
        // destroy the list or delete rows, so both are checked at each step.
        for (int r = 0; StateOf(hwnd) && r < Count(State(hwnd)); ++r) SetRowState(hwnd, r, given->state, given->stateMask);
        return TRUE;
      }
      if (!Valid(State(hwnd), row)) return FALSE;
      SetRowState(hwnd, row, given->state, given->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      return static_cast<LRESULT>(RowState(State(hwnd), static_cast<int>(wParam)) & static_cast<UINT>(lParam));
    case LVM_GETSELECTEDCOUNT:
      return State(hwnd).selectedCount;
    case LVM_DELETEITEM:
      return DeleteItem(hwnd, static_cast<int>(wParam));
    case LVM_DELETEALLITEMS:
      return DeleteAllItems(hwnd);
    case LVM_GETNEXTITEM:
      return GetNextItem(State(hwnd), static_cast<int>(wParam), static_cast<UINT>(lParam));
    case LVM_FINDITEMW:
      return FindItem(State(hwnd), static_cast<int>(wParam), reinterpret_cast<const LVFINDINFOW*>(lParam));
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      // On entry left holds the LVIR code and on success the rectangle overwrites it. The code is
      // passed by value, so it is read before that happens.
      return r && ItemRect(State(hwnd), static_cast<int>(wParam), r->left, *r) ? TRUE : FALSE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      ListView& lv = State(hwnd);
      const int row = static_cast<int>(wParam);
      if (!r || !Valid(lv, row)) return FALSE;
      // The caller passes the sub-item in top and the LVIR code in left. Both are saved first,
      // because the same rectangle receives the answer.
      const int subItem = r->top;
      const int code = r->left;
      if (subItem == 0) return ItemRect(lv, row, code, *r) ? TRUE : FALSE;
      if (subItem < 0 || subItem >= static_cast<int>(lv.columns.size())) return FALSE;
      *r = CellRect(lv, row, subItem);
      if (code == LVIR_ICON) r->right = r->left;  // sub-items show no pictures
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      ListView& lv = State(hwnd);
      const int row = SubItemHitTest(lv, *info);
      if (row >= 0 && info->iSubItem > 0 && !(lv.exStyle & LVS_EX_FULLROWSELECT)) {
        info->flags = LVHT_NOWHERE;  // beside the item: a row is its first column unless selected whole
        info->iItem = -1;
      }
      info->iSubItem = 0;
      return info->iItem;
    }
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      return info ? SubItemHitTest(State(hwnd), *info) : -1;
    }
    case LVM_ENSUREVISIBLE:
      // Insertions may have left the bars pending, and a horizontal bar that appears takes height
      // from the page. Without settling first, the row could end up behind it.
      Settle(State(hwnd));
      EnsureVisible(State(hwnd), static_cast<int>(wParam), lParam != 0);
      return TRUE;
    case LVM_REDRAWITEMS: {
      ListView& lv = State(hwnd);
      // The range is cut to the visible rows, so a caller may name the whole of a huge list at
      // little cost.
      for (int row = std::max(static_cast<int>(wParam), lv.top);
           row <= static_cast<int>(lParam) && row <= lv.top + PerPage(lv) + 1; ++row)
        InvalidateRow(lv, row);
      return TRUE;
    }
    case LVM_GETTOPINDEX:
      return State(hwnd).top;
    case LVM_GETCOUNTPERPAGE:
      Settle(State(hwnd));
      return PerPage(State(hwnd));
    case kSettleMessage:
      Settle(State(hwnd));
      return 0;
    case LVM_GETSELECTIONMARK:
      return State(hwnd).mark;
    case LVM_SETSELECTIONMARK: {
      ListView& lv = State(hwnd);
      const int old = lv.mark;
      lv.mark = static_cast<int>(lParam);
      return old;
    }
    case LVM_INSERTCOLUMNW:
      return InsertColumn(hwnd, static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_DELETECOLUMN:
      return DeleteColumn(hwnd, static_cast<int>(wParam));
    case LVM_GETCOLUMNW:
      return GetColumn(State(hwnd), static_cast<int>(wParam), reinterpret_cast<LVCOLUMNW*>(lParam));
    case LVM_SETCOLUMNW:
      return SetColumn(hwnd, static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNW*>(lParam));
    case LVM_GETCOLUMNWIDTH: {
      const ListView& lv = State(hwnd);
      // The index is unsigned here, so a negative one becomes very large and fails the same test.
      return wParam < lv.columns.size() ? lv.columns[wParam].width : 0;
    }
    case LVM_SETCOLUMNWIDTH:
      // The low word is widened with its sign so that the automatic values survive: 0xFFFE becomes
      // -2, LVSCW_AUTOSIZE_USEHEADER, and not 65534.
      return SetColumnWidth(hwnd, static_cast<int>(wParam), static_cast<std::int16_t>(LOWORD(lParam)));
    case LVM_GETSTRINGWIDTHW: {
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      return text ? StringWidth(State(hwnd), text) : 0;
    }
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(State(hwnd).header);
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return SetExtendedStyle(hwnd, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return static_cast<LRESULT>(State(hwnd).exStyle);
    case LVM_GETIMAGELIST:
      return wParam <= 2 ? reinterpret_cast<LRESULT>(State(hwnd).images[wParam]) : 0;
    case LVM_SETIMAGELIST:
      return reinterpret_cast<LRESULT>(SetImageList(hwnd, static_cast<int>(wParam), reinterpret_cast<HIMAGELIST>(lParam)));
    case LVM_GETCALLBACKMASK:
      return static_cast<LRESULT>(State(hwnd).callbackMask);
    case LVM_SETCALLBACKMASK:
      State(hwnd).callbackMask = static_cast<UINT>(wParam);
      return TRUE;
    case LVM_GETBKCOLOR:
      return static_cast<LRESULT>(State(hwnd).bkColor);
    case LVM_SETBKCOLOR:
      // CLR_NONE stands for no colour of its own and is replaced by the window colour, because the
      // paint has to fill the background with something.
      State(hwnd).bkColor = static_cast<COLORREF>(lParam) == CLR_NONE ? GetSysColor(COLOR_WINDOW)
                                                                      : static_cast<COLORREF>(lParam);
      InvalidateAll(State(hwnd));
      return TRUE;
    case LVM_GETTEXTCOLOR:
      return static_cast<LRESULT>(State(hwnd).textColor);
    case LVM_SETTEXTCOLOR:
      State(hwnd).textColor = static_cast<COLORREF>(lParam);
      InvalidateAll(State(hwnd));
      return TRUE;
    case LVM_GETTEXTBKCOLOR:
      return static_cast<LRESULT>(State(hwnd).textBkColor);
    case LVM_SETTEXTBKCOLOR:
      State(hwnd).textBkColor = static_cast<COLORREF>(lParam);
      InvalidateAll(State(hwnd));
      return TRUE;
    case LVM_GETOUTLINECOLOR:
      return static_cast<LRESULT>(State(hwnd).outlineColor);
    case LVM_SETOUTLINECOLOR: {
      ListView& lv = State(hwnd);
      const COLORREF old = lv.outlineColor;
      lv.outlineColor = static_cast<COLORREF>(lParam);
      return static_cast<LRESULT>(old);
    }
    case LVM_EDITLABELW:
      return reinterpret_cast<LRESULT>(EditLabel(hwnd, static_cast<int>(wParam)));
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(State(hwnd).edit);
    case LVM_CANCELEDITLABEL:
      EndEdit(hwnd, true);
      return TRUE;
    case WM_SETFONT: {
      ListView& lv = State(hwnd);
      lv.font = reinterpret_cast<HFONT>(wParam);
      if (lv.header) SendMessageW(lv.header, WM_SETFONT, wParam, lParam);
      ComputeRowHeight(lv);
      Layout(lv);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(State(hwnd).font);
    case WM_SETREDRAW: {
      ListView& lv = State(hwnd);
      lv.redraw = wParam != 0;
      // Changes made while redraw was off skipped their invalidation and bar updates, so turning
      // it on catches up with a full layout.
      if (lv.redraw) Layout(lv);
      return 0;
    }
    case WM_STYLECHANGED:
      if (static_cast<int>(wParam) == GWL_STYLE) Layout(State(hwnd));
      break;
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      // A pure move needs no layout. A frame change does, because bars or borders that come and go
      // alter the client area without altering the window's size.
      if (pos && (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED))) Layout(State(hwnd));
      break;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      ListView& lv = State(hwnd);
      // The header is tested for null as well, so that a notification without a sender is not
      // mistaken for one from a header that does not exist.
      if (hdr && hdr->hwndFrom == lv.header && lv.header) return HeaderNotify(hwnd, hdr);
      if (hdr && lv.tip && hdr->hwndFrom == lv.tip && hdr->code == TTN_GETDISPINFOW)
        return InfoTipText(hwnd, reinterpret_cast<NMTTDISPINFOW*>(hdr));
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint fills every pixel
    case WM_PAINT: {
      // Settling comes before BeginPaint, so that bars appearing or going change the client area
      // before the clip region is taken and not during the paint.
      Settle(State(hwnd));
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc, ps.rcPaint, true);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(hwnd, &client);
      Settle(State(hwnd));
      if (wParam) Paint(hwnd, reinterpret_cast<HDC>(wParam), client, false);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      Settle(State(hwnd));
      return KeyDown(hwnd, wParam);
    case WM_LBUTTONDOWN:
      return ButtonDown(hwnd, wParam, lParam, false);
    case WM_LBUTTONDBLCLK:
      return ButtonDown(hwnd, wParam, lParam, true);
    case WM_LBUTTONUP:
      return ButtonUp(hwnd);
    case WM_MOUSEMOVE:
      TrackInfoTip(hwnd, lParam);
      return MouseMove(hwnd, lParam);
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return RightButton(hwnd, message, wParam, lParam);
    case WM_CAPTURECHANGED:
      CaptureLost(hwnd);
      return 0;
    case WM_TIMER:
      if (wParam == kEditTimer) {
        // Timers repeat, so this one is stopped at once to start a single edit. The row is the one
        // focused now, not when the timer was set.
        KillTimer(hwnd, kEditTimer);
        ListView& lv = State(hwnd);
        if (lv.focused >= 0) EditLabel(hwnd, lv.focused);
        return 0;
      }
      break;
    case WM_MOUSEWHEEL: {
      ListView& lv = State(hwnd);
      Settle(lv);
      // A positive delta scrolls up: 120 moves three rows up and -240 six rows down. SetTop limits
      // the result.
      SetTop(lv, lv.top - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      ListView& lv = State(hwnd);
      Settle(lv);
      const bool vertical = message == WM_VSCROLL;
      RECT client{};
      GetClientRect(hwnd, &client);
      const int line = vertical ? 1 : 16;
      const int page = vertical ? std::max(1, PerPage(lv)) : std::max<int>(1, client.right);
      const int now = vertical ? lv.top : lv.scrollX;
      int next = now;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: next = now - line; break;
        case SB_LINEDOWN: next = now + line; break;
        case SB_PAGEUP: next = now - page; break;
        case SB_PAGEDOWN: next = now + page; break;
        case SB_TOP: next = 0; break;
        // The full count or width lies past the last position on purpose; SetTop and SetScrollX
        // bring it back to the end.
        case SB_BOTTOM: next = vertical ? Count(lv) : TotalWidth(lv); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
          GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &si);
          // The position is read from the bar, because wParam carries only 16 bits of it and a
          // list may have more than 65535 rows.
          next = si.nTrackPos;
          break;
        }
        default: break;
      }
      if (vertical) SetTop(lv, next);
      else SetScrollX(lv, next);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      ListView& lv = State(hwnd);
      lv.hasFocus = message == WM_SETFOCUS;
      InvalidateAll(lv);
      NMHDR hdr{};
      Notify(lv, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &hdr);
      return 0;
    }
    case WM_UPDATEUISTATE:
      if (detail::UpdateCues(State(hwnd).hiddenCues, wParam)) InvalidateAll(State(hwnd));
      break;
    case WM_DESTROY: {
      // The rows go with the window: their owners hear of it as of a deletion.
      ListView* lv = StateOf(hwnd);
      // Done in WM_DESTROY, while the list's state still exists, so that owners can free what the
      // params refer to. Virtual lists hold no rows and send nothing here.
      if (lv && !IsVirtual(*lv) && !lv->rows.empty()) DeleteAllItems(hwnd);
      break;
    }
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window receives, so the state is freed here and not
      // earlier, where later messages would still need it.
      Destroy(hwnd);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

}  // namespace plat::comctl::lv

namespace plat::comctl {

// CS_DBLCLKS is needed for the double click message the procedure handles, and the extra window
// bytes hold the state pointer that StateOf reads. Returns false if the registration fails, as it
// does when the class is already registered.
bool RegisterListViewClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = lv::ListViewProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_LISTVIEWW;
  return RegisterClassExW(&wc) != 0;
}

std::size_t ListViewLiveCount() { return lv::g_live.load(); }

}  // namespace plat::comctl
