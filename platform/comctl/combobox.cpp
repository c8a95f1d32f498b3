// The combo box: rows, the face (a drawn field or an inner edit, the arrow button), the dropped list as a
// popup top-level holding the capture, the keyboard and mouse, owner drawing. The state sits behind the
// combo's first extra slot; the list's slot points at the same state.
#include "platform/comctl/combobox.h"

#include <algorithm>
#include <cwctype>
#include <new>
#include <string>
#include <utility>

#include "platform/comctl/combo_rows.h"
#include "platform/comctl/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"

namespace {

using plat::comctl::detail::ComboRow;
using plat::comctl::detail::ComboRows;
using plat::comctl::detail::CompareNoCase;

constexpr const wchar_t* kListClass = L"ComboLBox";
// Byte offset into the window's extra bytes, not an index. Both classes reserve one LONG_PTR
// there, because the list's class is copied from the combo's.
constexpr int kStateSlot = 0;
constexpr int kEdge = 2;         // the sunken frame round the face
constexpr int kFieldInset = 1;   // between the frame and the field's highlight
constexpr int kMinRows = 5;      // a dropped list shows at least this many rows
constexpr int kTextLeading = 3;  // a row and the field are the font's height and this (the default font: 21 px)
constexpr UINT kVkF4 = VK_F1 + 3;

// One per combo window: ComboProc allocates it on WM_NCCREATE and deletes it on WM_NCDESTROY. The
// list window gets the same pointer but does not own it. In sel, cur and hot, -1 stands for no
// row; any other value has to be a valid index into rows, since the painting and text code reads
// the row without checking again.
struct Combo {
  HWND hwnd = nullptr;
  // Null for a drop-down list, which draws its field itself; much of the code below tests this
  // handle to tell the two kinds apart.
  HWND edit = nullptr;
  // Created by the first DropDown, then hidden and shown again; null until then and after the
  // window was destroyed.
  HWND list = nullptr;
  // The edit's own procedure, which EditProc passes messages on to.
  WNDPROC editProc = nullptr;
  ComboRows rows;
  // The chosen row. Moving through the open list changes cur and leaves this alone until Pick.
  int sel = -1;
  int cur = -1;  // the dropped list's current row
  int hot = -1;  // the row under the pointer
  int top = 0;   // the dropped list's first row
  int fieldHeight = 0;
  int rowHeight = 0;
  // Taken from the creation height and from later size requests; WM_WINDOWPOSCHANGING records it
  // before cutting the window down to the face.
  int droppedHeight = 0;  // the whole height asked for: face and list
  bool dropped = false;
  bool focus = false;
  bool pressed = false;     // the arrow button is drawn pushed
  bool tracking = false;    // the press that opened the list is still held
  bool listPress = false;   // a press inside the open list, picked when let go over a row
  bool barTracking = false; // the list's scroll bar holds the pointer
  bool sizing = false;      // the combo sizes itself: not a height asked for
  bool settingText = false; // the combo writes its edit's text: no CBN_EDITCHANGE
  // The font handed over by WM_SETFONT, which is not deleted here; null means the default GUI
  // font.
  HFONT font = nullptr;
};

// Null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so both
// window procedures test it first.
Combo* StateOf(HWND hwnd) { return reinterpret_cast<Combo*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
// CBS_DROPDOWNLIST is made of the bits of CBS_SIMPLE and CBS_DROPDOWN together, so the whole value
// is compared; a test for non-zero would take those two types for drop-down lists too.
bool IsList(HWND hwnd) { return (Style(hwnd) & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST; }
bool OwnerDraw(HWND hwnd) { return (Style(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0; }
bool Variable(HWND hwnd) { return (Style(hwnd) & CBS_OWNERDRAWVARIABLE) != 0; }
// Rows hold texts unless owner-drawn without CBS_HASSTRINGS; then CB_ADDSTRING's lParam is the data.
bool HasStrings(HWND hwnd) { return !OwnerDraw(hwnd) || (Style(hwnd) & CBS_HASSTRINGS); }
UINT Id(const Combo& c) { return static_cast<UINT>(GetDlgCtrlID(c.hwnd)); }
// The field plus frame and inset on both sides: a field of 21 px gives 21 + 2 x (2 + 1) = 27 px.
int FaceHeight(const Combo& c) { return c.fieldHeight + 2 * (kEdge + kFieldInset); }

HFONT FontOf(const Combo& c) { return c.font ? c.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Measured on the combo's own DC with the font selected only for the call. The result is at least
// 1, also when the metrics could not be read and stay zero.
int FontHeight(const Combo& c) {
  TEXTMETRICW tm{};
  HDC dc = GetDC(c.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(c));
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(c.hwnd, dc);
  return std::max<int>(1, tm.tmHeight);
}

// Sent, not posted: the parent's handler runs before this returns and may send messages back that
// change the rows or the selection. Callers therefore bring the state up to date before they
// notify.
void Notify(const Combo& c, UINT code) {
  HWND parent = GetParent(c.hwnd);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<int>(Id(c) & 0xFFFF), static_cast<int>(code)),
                           reinterpret_cast<LPARAM>(c.hwnd));
}

// A variable row uses its own height once it has one; a 0 there falls back to the common row
// height. The result is at least 1, so the loops that add up heights make progress with each row.
int RowHeight(const Combo& c, int row) {
  if (Variable(c.hwnd) && row >= 0 && row < c.rows.Size()) {
    const int h = c.rows.At(row).height;
    if (h > 0) return h;
  }
  return std::max(1, c.rowHeight);
}

// The parent's answer to WM_MEASUREITEM, from the preset height; clamped to what a row can be.
int Measure(const Combo& c, int itemId, std::uintptr_t data, int preset) {
  // itemHeight goes in holding the preset, so a parent that leaves the structure untouched, or a
  // combo without a parent, ends up with the preset height.
  MEASUREITEMSTRUCT mis{ODT_COMBOBOX, Id(c), static_cast<UINT>(itemId), 0, static_cast<UINT>(preset), data};
  if (HWND parent = GetParent(c.hwnd))
    SendMessageW(parent, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
  // The same 1 to 255 that CB_SETITEMHEIGHT accepts.
  return std::clamp<int>(static_cast<int>(mis.itemHeight), 1, 255);
}

// ---- geometry

RECT ClientOf(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

RECT ButtonRect(const Combo& c) {
  const RECT client = ClientOf(c.hwnd);
  const int w = GetSystemMetrics(SM_CXVSCROLL);
  // For a client area of 120 x 27 and a scroll bar width of 17, the button spans x 101 to 118 and
  // y 2 to 25. In a very narrow combo its left side stops at the frame.
  return RECT{std::max<LONG>(kEdge, client.right - kEdge - w), kEdge, client.right - kEdge,
              std::max<LONG>(kEdge, client.bottom - kEdge)};
}

// The face's field, inside the frame and left of the button.
RECT FieldRect(const Combo& c) {
  const RECT client = ClientOf(c.hwnd);
  const RECT button = ButtonRect(c);
  // Ends where the button begins: with the button's left side at 101, the field spans x 2 to 101.
  return RECT{kEdge, kEdge, std::max<LONG>(kEdge, button.left), std::max<LONG>(kEdge, client.bottom - kEdge)};
}

RECT Inset(RECT r, int by) {
  r.left += by;
  r.top += by;
  // The far sides never pass the near ones, so a rectangle too small for the inset becomes empty
  // instead of inverted.
  r.right = std::max(r.left, r.right - by);
  r.bottom = std::max(r.top, r.bottom - by);
  return r;
}

// Half-open: the right and bottom edges lie outside, so neighbouring rectangles never both claim a
// point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void PlaceEdit(const Combo& c) {
  if (!c.edit) return;
  const RECT f = Inset(FieldRect(c), kFieldInset);
  MoveWindow(c.edit, f.left, f.top, f.right - f.left, f.bottom - f.top, TRUE);
}

// The combo's window keeps the face's height, whatever height was asked for.
void FitFace(Combo& c) {
  RECT w{};
  GetWindowRect(c.hwnd, &w);
  // SetWindowPos sends WM_WINDOWPOSCHANGING while it runs. Without this flag the handler would
  // record the face's height as the height asked for, and the list would shrink to its minimum
  // number of rows.
  c.sizing = true;
  SetWindowPos(c.hwnd, nullptr, 0, 0, w.right - w.left, FaceHeight(c),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  c.sizing = false;
  // Placed here as well as on WM_SIZE, because a call that leaves the size unchanged need not
  // bring a WM_SIZE.
  PlaceEdit(c);
  InvalidateRect(c.hwnd, nullptr, TRUE);
}

// Starts from the font, then lets the parent of an owner-drawn combo override it. Item -1 asks for
// the field and item 0 for the common row height; variable rows are measured one by one in
// InsertRow instead.
void MeasureHeights(Combo& c) {
  c.fieldHeight = c.rowHeight = FontHeight(c) + kTextLeading;
  if (!OwnerDraw(c.hwnd)) return;
  c.fieldHeight = Measure(c, -1, 0, c.fieldHeight);
  if (!Variable(c.hwnd)) c.rowHeight = Measure(c, 0, 0, c.rowHeight);
}

// ---- the dropped list's extent

int ListClientHeight(const Combo& c, RECT* placed) {
  RECT r{};
  GetWindowRect(c.list, &r);
  if (placed) *placed = r;
  // The list's client height is its window height less the line of one pixel that WM_NCCALCSIZE
  // keeps free at the top and the bottom.
  return std::max<LONG>(0, ClientOf(c.list).bottom);
}

// Rows wholly shown from top on in the given height, at least one.
int RowsFitting(const Combo& c, int top, int height) {
  int used = 0, n = 0;
  for (int row = top; row < c.rows.Size(); ++row) {
    used += RowHeight(c, row);
    // With rows of 21 px and a height of 100, the sums run 21, 42, 63, 84, 105, so four rows fit.
    if (used > height) break;
    ++n;
  }
  // One even when the first row is taller than the list, so a page is never zero rows and paging
  // moves on.
  return std::max(1, n);
}

// Counted from the current first row, so with variable heights the page size changes as the list
// scrolls.
int PageRows(const Combo& c) { return RowsFitting(c, c.top, ListClientHeight(c, nullptr)); }

// The largest first row that still fills the list to its bottom.
int LastTop(const Combo& c) {
  const int height = ListClientHeight(c, nullptr);
  // Walks up from the end while whole rows still fit: ten rows of 21 px in 100 px take four rows
  // (84 px) and give 6.
  int used = 0, top = c.rows.Size();
  while (top > 0 && used + RowHeight(c, top - 1) <= height) used += RowHeight(c, --top);
  // When even the last row is taller than the list the walk takes none and top equals the count;
  // this brings it back to the last row, or to 0 for an empty list.
  return std::min(top, std::max(0, c.rows.Size() - 1));
}

void UpdateBar(Combo& c) {
  if (!c.list) return;
  // The range counts rows, not pixels. Eight rows with five fitting give the range 0 to 7 and a
  // page of 5, so the bar's last position is 3, the same as LastTop for rows of equal height.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, c.rows.Size() - 1),
                static_cast<UINT>(PageRows(c)), c.top, 0};
  SetScrollInfo(c.list, SB_VERT, &si, TRUE);
}

void SetTop(Combo& c, int top) {
  // Callers may pass values out of range, such as c.top - 1 at the first row; the clamp here is
  // what keeps them valid.
  top = std::clamp(top, 0, std::max(0, LastTop(c)));
  if (top == c.top) return;
  c.top = top;
  if (c.list) InvalidateRect(c.list, nullptr, TRUE);
  UpdateBar(c);
}

// Scrolls no further than needed: a row above the view becomes the first one, a row below it the
// last one wholly seen, and a visible row changes nothing.
void ShowRow(Combo& c, int row) {
  if (row < 0) return;
  if (row < c.top) SetTop(c, row);
  else if (row >= c.top + PageRows(c)) {
    // The first top from which the row is wholly seen.
    const int height = ListClientHeight(c, nullptr);
    // Example with rows of 21 px, a height of 105 and top 0: for row 7 the walk adds rows 6, 5, 4
    // and 3 until 105 is used, so rows 3 to 7 are shown.
    int used = RowHeight(c, row), top = row;
    while (top > 0 && used + RowHeight(c, top - 1) <= height) used += RowHeight(c, --top);
    SetTop(c, top);
  }
}

// The list's height in pixels: whole rows, as many as the asked height holds (from the first row on), at
// least five (fewer only when fewer exist).
int WantedListHeight(const Combo& c) {
  const int n = c.rows.Size();
  // An empty list still opens, with the height of one blank row.
  if (n == 0) return std::max(1, c.rowHeight);
  // The 2 is the list's own frame line, above and below. Asked for 200 with a face of 27, this
  // leaves 171: eight rows of 21 px take 168 and a ninth would pass it.
  const int asked = c.droppedHeight - FaceHeight(c) - 2;
  int used = 0;
  for (int row = 0; row < n; ++row) {
    const int h = RowHeight(c, row);
    // The first kMinRows rows are taken whatever was asked, so a combo created no higher than its
    // face still opens to a usable list.
    if (row >= kMinRows && used + h > asked) break;
    used += h;
  }
  return used;
}

// Places the list under the face (above it when the work area has more room there).
void PlaceList(Combo& c) {
  RECT face{};
  GetWindowRect(c.hwnd, &face);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // The primary screen stands in when the monitor cannot be queried.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(c.hwnd, MONITOR_DEFAULTTONEAREST), &mi)) work = mi.rcWork;
  int height = WantedListHeight(c) + 2;
  const int below = work.bottom - face.bottom, above = face.top - work.top;
  bool up = false;
  // Goes up only when the list does not fit below and there is more room above. A height of 170
  // with 100 below and 400 above opens upwards at its full height; with 60 above it stays below
  // and is cut to 100.
  if (height > below && above > below) {
    up = true;
    height = std::min(height, static_cast<int>(above));
  } else {
    // Keeps room for one row and the frame even when the face sits at the very bottom of the work
    // area.
    height = std::min(height, std::max(static_cast<int>(below), 2 + std::max(1, c.rowHeight)));
  }
  const int width = std::max<LONG>(1, face.right - face.left);
  const int y = up ? face.top - height : face.bottom;
  // The bar's range first: whether the list needs it depends on the height just chosen.
  SetWindowPos(c.list, HWND_TOPMOST, face.left, y, width, height, SWP_NOACTIVATE);
  UpdateBar(c);
  // LastTop reads the list's new client height, so this has to follow SetWindowPos. The second
  // UpdateBar then gives the bar the corrected position.
  c.top = std::clamp(c.top, 0, std::max(0, LastTop(c)));
  UpdateBar(c);
}

// ---- rows

void RefreshFace(Combo& c);

// The edit shows the chosen row's text (the combo writes it: no CBN_EDITCHANGE).
void SyncEdit(Combo& c) {
  if (!c.edit) return;
  // The edit reports the change to the combo by WM_COMMAND while SetWindowTextW runs; the flag
  // makes that handler ignore it.
  c.settingText = true;
  SetWindowTextW(c.edit, c.sel >= 0 ? c.rows.At(c.sel).text.c_str() : L"");
  // From 0 to -1 selects the whole text, so typing replaces it.
  SendMessageW(c.edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
  c.settingText = false;
}

// Tells the parent nothing: CB_SETCURSEL, CB_SELECTSTRING and WM_SETTEXT use it as it is, while
// Pick and MoveSelection add CBN_SELCHANGE for a user's choice. The row must be valid or -1.
void SetSel(Combo& c, int row) {
  c.sel = row;
  SyncEdit(c);
  RefreshFace(c);
}

// After the rows changed: the list follows; the face only when what it shows may have (faceToo).
void Changed(Combo& c, bool faceToo = true) {
  // Indices that fell off the end are repaired before the list is placed or anything is painted,
  // as both read rows through them. A lost selection becomes none, while the current row moves to
  // the new last one.
  if (c.sel >= c.rows.Size()) c.sel = -1;
  if (c.cur >= c.rows.Size()) c.cur = c.rows.Size() - 1;
  if (c.hot >= c.rows.Size()) c.hot = -1;
  if (c.dropped && c.list) {
    // The number of rows decides the list's height, so an open list is measured and placed again.
    PlaceList(c);
    InvalidateRect(c.list, nullptr, TRUE);
  }
  if (faceToo) RefreshFace(c);
}

// A negative position means the combo chooses: the sorted place with CBS_SORT and texts, otherwise
// the end. CB_INSERTSTRING passes a definite index and so bypasses sorting. Returns the row's
// index, or CB_ERRSPACE.
LRESULT InsertRow(Combo& c, int at, LPARAM lParam) {
  ComboRow row;
  try {
    if (HasStrings(c.hwnd)) {
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      row.text = text ? text : L"";
    } else {
      row.data = static_cast<std::uintptr_t>(lParam);
    }
    // Keeps the count within an int, which the indices and ComboRows use.
    if (c.rows.Size() >= 0x7FFFFFFE) return CB_ERRSPACE;
    // SortedPlace puts an equal text after those already there: "Apple" added to "apple", "pear"
    // becomes row 1.
    if (at < 0) at = (Style(c.hwnd) & CBS_SORT) && HasStrings(c.hwnd) ? c.rows.SortedPlace(row.text) : c.rows.Size();
    c.rows.Insert(at, std::move(row));
  } catch (const std::bad_alloc&) {
    // Insert leaves the rows as they were when memory runs out, so the indices need no repair on
    // this path.
    Notify(c, CBN_ERRSPACE);
    return CB_ERRSPACE;
  }
  // The chosen row keeps its text; an owner-drawn face is told its new index.
  const bool shifted = c.sel >= at;
  // Rows from the insertion point on moved down by one: with row 3 chosen, an insertion at 1 makes
  // it row 4, still the same text.
  if (c.sel >= at) ++c.sel;
  if (c.cur >= at) ++c.cur;
  // A variable row is measured once, when it enters and its index is known. The height stays in
  // the row until CB_SETITEMHEIGHT replaces it.
  if (Variable(c.hwnd)) {
    ComboRow& added = c.rows.At(at);
    added.height = Measure(c, at, added.data, std::max(1, c.rowHeight));
  }
  Changed(c, shifted && OwnerDraw(c.hwnd));
  return at;
}

LRESULT DeleteRow(Combo& c, WPARAM index) {
  // Compared unsigned, so an index of -1 turns into a huge value and is refused as well.
  if (index >= static_cast<WPARAM>(c.rows.Size())) return CB_ERR;
  const int row = static_cast<int>(index);
  c.rows.Erase(row);
  // Deleting row 2 with sel 4, cur 2 and hot -1 gives sel 3, cur -1 and hot -1: an index to the
  // deleted row is dropped and later ones follow their rows up.
  for (int* i : {&c.sel, &c.cur, &c.hot}) {
    if (*i == row) *i = -1;
    else if (*i > row) --*i;
  }
  c.top = std::min(c.top, std::max(0, c.rows.Size() - 1));
  Changed(c);
  return c.rows.Size();
}

// An empty prefix matches each text, so a caller for which empty input means no match has to test
// for it beforehand.
bool StartsWith(const std::wstring& text, const std::wstring& what, bool exact) {
  if (exact) return CompareNoCase(text, what) == 0;
  if (text.size() < what.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(what[i]))) return false;
  return true;
}

// The first row after start (wrapping; -1 or out of range: the whole list from row 0) whose text begins
// with, or is, what. Rows without texts match by their data.
LRESULT Find(const Combo& c, WPARAM start, LPARAM lParam, bool exact) {
  const int n = c.rows.Size();
  const auto from = static_cast<std::intptr_t>(start);
  // Starts one past the given row, which is therefore looked at last. In a list of five, start 4
  // gives 5, which VisitFrom wraps to 0; start -1 begins at row 0.
  const int first = from < 0 || from >= n ? 0 : static_cast<int>(from) + 1;
  LRESULT found = CB_ERR;
  if (!HasStrings(c.hwnd)) {
    c.rows.VisitFrom(first, [&](int i, const ComboRow& r) {
      if (r.data != static_cast<std::uintptr_t>(lParam)) return true;
      // Answering false ends VisitFrom at the first match.
      found = i;
      return false;
    });
    return found;
  }
  const auto* text = reinterpret_cast<const wchar_t*>(lParam);
  if (text == nullptr) return CB_ERR;
  const std::wstring what(text);
  c.rows.VisitFrom(first, [&](int i, const ComboRow& r) {
    if (!StartsWith(r.text, what, exact)) return true;
    found = i;
    return false;
  });
  return found;
}

// ---- painting

HBRUSH ColorBrush(HWND to, UINT message, HDC dc, HWND from) {
  // The painting code sends this to the combo's own window, whose procedure hands it on to the
  // parent with the combo as the control.
  const auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(to, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(from)));
  // Without a brush in the answer, the system colour matching the message fills the background.
  return brush ? brush : GetSysColorBrush(message == WM_CTLCOLORSTATIC ? COLOR_BTNFACE : COLOR_WINDOW);
}

void DrawArrow(HDC dc, const RECT& button, bool pressed, bool enabled) {
  const int cx = (button.left + button.right) / 2 + (pressed ? 1 : 0);
  const int cy = (button.top + button.bottom) / 2 - 2 + (pressed ? 1 : 0);
  auto triangle = [&](int dx, int dy, int color) {
    for (int i = 0; i < 4; ++i) {
      // Four lines of 7, 5, 3 and 1 pixels, each one lower and narrower, make an arrow pointing
      // down round cx.
      RECT line{cx - 3 + i + dx, cy + i + dy, cx + 4 - i + dx, cy + i + 1 + dy};
      FillRect(dc, &line, GetSysColorBrush(color));
    }
  };
  if (enabled) {
    triangle(0, 0, COLOR_BTNTEXT);
  } else {
    // The light copy goes first, one pixel down and right, so the grey arrow drawn over it looks
    // engraved.
    triangle(1, 1, COLOR_3DHILIGHT);
    triangle(0, 0, COLOR_GRAYTEXT);
  }
}

DRAWITEMSTRUCT DrawItem(const Combo& c, int row, UINT state, HDC dc, const RECT& r) {
  // The field of a combo without a selection is drawn as row -1, which has no data; the parent
  // then sees an itemID with all bits set.
  const std::uintptr_t data = row >= 0 && row < c.rows.Size() ? c.rows.At(row).data : 0;
  return DRAWITEMSTRUCT{ODT_COMBOBOX, Id(c), static_cast<UINT>(row), ODA_DRAWENTIRE, state, c.hwnd, dc, r, data};
}

void SendDrawItem(const Combo& c, DRAWITEMSTRUCT& dis) {
  if (HWND parent = GetParent(c.hwnd))
    SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
}

void PaintFace(Combo& c, HDC dc) {
  RECT client = ClientOf(c.hwnd);
  const bool enabled = IsWindowEnabled(c.hwnd) != FALSE;
  HGDIOBJ oldFont = SelectObject(dc, FontOf(c));
  const RECT field = FieldRect(c);
  if (!c.edit) {
    // The field of a drop-down list: its colours as an edit's, the static ones while disabled.
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    // The default colours go into the DC before the parent is asked, so that colours the parent
    // sets in its answer remain in force.
    SetBkColor(dc, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    HBRUSH brush = ColorBrush(c.hwnd, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, dc, c.hwnd);
    FillRect(dc, &field, brush);
    const RECT item = Inset(field, kFieldInset);
    // The field is highlighted only while the list is closed; in an open combo the current row of
    // the list carries the highlight.
    const bool shown = c.focus && !c.dropped;
    if (OwnerDraw(c.hwnd)) {
      UINT state = ODS_COMBOBOXEDIT | (shown ? ODS_SELECTED | ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED);
      DRAWITEMSTRUCT dis = DrawItem(c, c.sel, state, dc, item);
      SendDrawItem(c, dis);
    } else {
      // Read back after the parent answered, so it holds the parent's colour if one was set; it is
      // put back after the highlighted text.
      const COLORREF text = GetTextColor(dc);
      if (shown) {
        FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
      if (c.sel >= 0) {
        const std::wstring& t = c.rows.At(c.sel).text;
        RECT r{item.left + 2, item.top, item.right - 1, item.bottom};
        SetBkMode(dc, TRANSPARENT);
        // DT_NOPREFIX shows an ampersand in the text as it stands instead of underlining the next
        // letter.
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      }
      if (shown) DrawFocusRect(dc, &item);
      SetTextColor(dc, text);
    }
  } else {
    // The edit covers the field except for the inset of one pixel, so this fill shows as a thin
    // border round it.
    FillRect(dc, &field, ColorBrush(c.hwnd, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, dc, c.hwnd));
  }
  // Frame and button come after the field, covering whatever an owner-drawing parent painted over
  // them.
  DrawEdge(dc, &client, EDGE_SUNKEN, BF_RECT);
  RECT button = ButtonRect(c);
  DrawFrameControl(dc, &button, DFC_BUTTON, DFCS_BUTTONPUSH | (c.pressed ? DFCS_PUSHED | DFCS_FLAT : 0u));
  DrawArrow(dc, ButtonRect(c), c.pressed, enabled);
  SelectObject(dc, oldFont);
}

void RefreshFace(Combo& c) { InvalidateRect(c.hwnd, nullptr, FALSE); }

void PaintList(Combo& c, HDC dc) {
  const RECT client = ClientOf(c.list);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  FillRect(dc, &client, ColorBrush(c.hwnd, WM_CTLCOLORLISTBOX, dc, c.list));
  HGDIOBJ oldFont = SelectObject(dc, FontOf(c));
  // As in PaintFace, taken after the parent was asked; rows that are not current are drawn in this
  // colour.
  const COLORREF text = GetTextColor(dc);
  int y = 0;
  // Stops at the first row that begins below the client area, so the last one drawn may be cut
  // off.
  for (int row = c.top; row < c.rows.Size() && y < client.bottom; ++row) {
    const int h = RowHeight(c, row);
    const RECT r{0, y, client.right, y + h};
    // Advanced before the owner-drawn branch, which leaves the loop body early by continue.
    y += h;
    const bool current = row == c.cur;
    if (OwnerDraw(c.hwnd)) {
      const UINT state = (current ? ODS_SELECTED | ODS_FOCUS : 0u) | (row == c.hot ? ODS_HOTLIGHT : 0u);
      DRAWITEMSTRUCT dis = DrawItem(c, row, state, dc, r);
      SendDrawItem(c, dis);
      continue;
    }
    if (current) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, current ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    const std::wstring& t = c.rows.At(row).text;
    RECT cell{r.left + 2, r.top, r.right - 1, r.bottom};
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  SetTextColor(dc, text);
  SelectObject(dc, oldFont);
}

// ---- dropping and closing

void Close(Combo& c) {
  // Many paths close the list without asking whether it is open; this makes the extra calls
  // harmless and keeps CBN_CLOSEUP to one for each opening.
  if (!c.dropped) return;
  // Cleared before the capture is released: ReleaseCapture sends the list WM_CAPTURECHANGED, whose
  // handler calls Close again, and that nested call must return at once.
  c.dropped = false;
  c.tracking = c.listPress = c.barTracking = false;
  c.pressed = false;
  c.hot = -1;
  if (c.list) {
    if (GetCapture() == c.list) ReleaseCapture();
    // Hidden, not destroyed; the next DropDown uses the same window.
    SetWindowPos(c.list, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RefreshFace(c);
  Notify(c, CBN_CLOSEUP);
}

// Closes the list and chooses row: a user's choice, told as CBN_SELCHANGE.
void Pick(Combo& c, int row) {
  // Closing first means the parent gets CBN_CLOSEUP before CBN_SELCHANGE. It may change the rows
  // in the first one, so the row is checked only afterwards. Picking the row already chosen is
  // reported too, unlike in MoveSelection.
  Close(c);
  if (row < 0 || row >= c.rows.Size()) return;
  SetSel(c, row);
  Notify(c, CBN_SELCHANGE);
}

void DropDown(Combo& c, bool byPress) {
  if (c.dropped || !IsWindowEnabled(c.hwnd)) return;
  Notify(c, CBN_DROPDOWN);  // the parent may still fill the list
  if (!IsWindow(c.hwnd)) return;
  if (!c.list) {
    // The popup is owned by the combo's top-level window and never activated, so that window stays
    // active. The last argument becomes the state pointer that ListProc stores on WM_NCCREATE.
    c.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kListClass, nullptr,
                             WS_POPUP | WS_VSCROLL | WS_CLIPSIBLINGS, 0, 0, 1, 1,
                             GetAncestor(c.hwnd, GA_ROOT), nullptr, nullptr, &c);
    if (!c.list) return;
  }
  c.cur = c.sel;
  c.hot = -1;
  // Begins at the chosen row and lets PlaceList pull it back: with ten equal rows, five of them
  // fitting, and row 8 chosen, top goes from 8 to 5.
  c.top = std::max(0, c.sel);
  c.dropped = true;
  // When a press opened the list, that press goes on inside it: letting go over a row picks the
  // row, letting go elsewhere leaves the list open.
  c.tracking = c.pressed = byPress;
  // Size, bar and scroll position are settled while the window is still hidden, so it appears in
  // its final place.
  PlaceList(c);
  ShowRow(c, c.cur);
  SetWindowPos(c.list, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  InvalidateRect(c.list, nullptr, TRUE);
  RefreshFace(c);
  // With the capture the list hears of presses anywhere, which is how one outside closes it, and
  // it receives the release of the press on the arrow.
  SetCapture(c.list);
}

void Toggle(Combo& c) {
  if (c.dropped) Close(c);
  else DropDown(c, false);
}

// ---- keys

// The row a navigation key leads to from `from` (-1: none yet), or -2 for no navigation key.
int Navigate(const Combo& c, int from, WPARAM vk, int page) {
  const int n = c.rows.Size();
  // With no rows there is nowhere to go, so the key counts as no navigation key and is left to the
  // caller.
  if (n == 0) return -2;
  int to = from;
  switch (vk) {
    case VK_UP: to = from < 0 ? 0 : from - 1; break;
    case VK_DOWN: to = from < 0 ? 0 : from + 1; break;
    // A page moves one row less than is shown, keeping a row in view for orientation: from row 10
    // with a page of 5 it goes to 6.
    case VK_PRIOR: to = from - std::max(1, page - 1); break;
    case VK_NEXT: to = from + std::max(1, page - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return -2;
  }
  // At either end the row stays where it is, and the callers then see no change.
  return std::clamp(to, 0, n - 1);
}

// Moves the highlight of the open list only. The selection is untouched, so Escape leaves the
// earlier choice in place.
void MoveCurrent(Combo& c, int row) {
  if (row == c.cur) return;
  c.cur = row;
  ShowRow(c, row);
  if (c.list) InvalidateRect(c.list, nullptr, FALSE);
}

// A user's move of the closed combo's selection.
void MoveSelection(Combo& c, int row) {
  // A key that leads to the same row sends no CBN_SELCHANGE.
  if (row < 0 || row == c.sel) return;
  SetSel(c, row);
  Notify(c, CBN_SELCHANGE);
}

// True means the key was used; on false the combo's procedure gives it to the default handling.
bool Key(Combo& c, WPARAM vk) {
  if (vk == kVkF4) {
    Toggle(c);
    return true;
  }
  if (c.dropped) {
    if (vk == VK_RETURN) {
      // With no current row, Pick only closes the list.
      Pick(c, c.cur);
      return true;
    }
    if (vk == VK_ESCAPE) {
      Close(c);
      return true;
    }
    const int to = Navigate(c, c.cur, vk, PageRows(c));
    if (to == -2) return false;
    MoveCurrent(c, to);
    return true;
  }
  // A closed combo's keys; an editable one leaves Home, End and the pages to its edit.
  if (c.edit && vk != VK_UP && vk != VK_DOWN) return false;
  // A closed combo has no visible page, so kMinRows stands in for it and a page key moves four
  // rows.
  const int to = Navigate(c, c.sel, vk, kMinRows);
  if (to == -2) return false;
  MoveSelection(c, to);
  return true;
}

// Alt with the up or down arrow opens and closes the list; other system keys are left alone, so
// menus keep working.
bool SysKey(Combo& c, WPARAM vk) {
  if (vk != VK_DOWN && vk != VK_UP) return false;
  Toggle(c);
  return true;
}

// A letter typed into a drop-down list: the next row beginning with it.
void Letter(Combo& c, wchar_t ch) {
  // Control characters such as Backspace are no search text, and rows without strings have nothing
  // to compare.
  if (ch < L' ' || !HasStrings(c.hwnd)) return;
  const wchar_t what[2] = {ch, 0};
  const int from = c.dropped ? c.cur : c.sel;
  // The search begins after the present row, so typing the same letter again steps through the
  // rows beginning with it and wraps round.
  const LRESULT row = Find(c, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(what), false);
  if (row < 0) return;
  if (c.dropped) MoveCurrent(c, static_cast<int>(row));
  else MoveSelection(c, static_cast<int>(row));
}

// Focus moving into or out of the combo (itself or its edit).
void FocusMoved(Combo& c, bool gained, HWND other) {
  // Focus passing between the combo, its edit and its list is not reported, so the parent sees the
  // three windows as one control.
  const bool inside = other && (other == c.hwnd || other == c.edit || other == c.list);
  if (inside) return;
  if (gained) {
    Notify(c, CBN_SETFOCUS);
    return;
  }
  // Closing comes first, so CBN_CLOSEUP reaches the parent before CBN_KILLFOCUS.
  Close(c);
  Notify(c, CBN_KILLFOCUS);
}

// ---- the inner edit (subclassed: the combo's keys reach the combo)

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND combo = GetParent(hwnd);
  // The edit has no pointer of its own; the state is found through its parent, the combo.
  Combo* state = combo ? StateOf(combo) : nullptr;
  if (!state || !state->editProc) return DefWindowProcW(hwnd, message, wParam, lParam);
  Combo& c = *state;
  // Copied out because handling a message can remove the edit and clear the field.
  const WNDPROC base = c.editProc;
  switch (message) {
    case WM_KEYDOWN:
      // Up, down and F4 always go to the combo. Paging, Return and Escape do so only while the
      // list is open, and Home and End stay with the edit for moving the caret.
      if (wParam == kVkF4 || wParam == VK_UP || wParam == VK_DOWN ||
          (c.dropped && (wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_RETURN || wParam == VK_ESCAPE))) {
        Key(c, wParam);
        return 0;
      }
      break;
    case WM_SYSKEYDOWN:
      if (SysKey(c, wParam)) return 0;
      break;
    case WM_CHAR:
      if (c.dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) return 0;
      break;
    case WM_GETDLGCODE:
      // While the list is open a dialog must not take Return or Escape for its buttons.
      return CallWindowProcW(base, hwnd, message, wParam, lParam) | (c.dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      const LRESULT r = CallWindowProcW(base, hwnd, message, wParam, lParam);
      // The state is looked up again through the local handle, since the edit's own handling may
      // have run code that destroyed the combo.
      if (Combo* still = StateOf(combo)) FocusMoved(*still, message == WM_SETFOCUS, reinterpret_cast<HWND>(wParam));
      return r;
    }
    default:
      break;
  }
  return CallWindowProcW(base, hwnd, message, wParam, lParam);
}

void MakeEdit(Combo& c) {
  // Does nothing for a drop-down list or when the edit exists, so WM_STYLECHANGED can call it on
  // each style change.
  if (c.edit || IsList(c.hwnd)) return;
  const DWORD style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | (IsWindowEnabled(c.hwnd) ? 0u : WS_DISABLED);
  c.edit = CreateWindowExW(0, WC_EDITW, nullptr, style, 0, 0, 1, 1, c.hwnd,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(kComboEditId)), nullptr, nullptr);
  if (!c.edit) return;
  SendMessageW(c.edit, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
  // Subclassed after creation, so the messages of the edit's creation go to its own procedure.
  c.editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(c.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  PlaceEdit(c);
}

void DropEdit(Combo& c) {
  if (!c.edit) return;
  // The field is cleared and the old procedure restored before the window goes, so messages sent
  // during its destruction find a combo without an edit.
  HWND edit = std::exchange(c.edit, nullptr);
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(c.editProc));
  c.editProc = nullptr;
  DestroyWindow(edit);
}

// ---- the list's window

LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Combo* state = StateOf(hwnd);
  if (state == nullptr) {
    if (message == WM_NCCREATE) {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Combo& c = *state;
  // Adds up heights from the first shown row just as PaintList does, so the two must stay in step.
  // With top 3 and rows of 21 px, y 50 lies below 42 and above 63 and gives row 5. Outside the
  // client area or below the last row the answer is -1.
  auto rowAt = [&](POINT p) {
    const RECT client = ClientOf(hwnd);
    if (!Inside(client, p)) return -1;
    int y = 0;
    for (int row = c.top; row < c.rows.Size(); ++row) {
      y += RowHeight(c, row);
      if (p.y < y) return row;
    }
    return -1;
  };
  switch (message) {
    case WM_NCDESTROY:
      // The list can go before the combo does, for instance together with its owner window;
      // forgetting the handle lets a later DropDown make a new one. The state itself stays, as it
      // belongs to the combo.
      if (c.list == hwnd) {
        c.list = nullptr;
        c.dropped = false;
      }
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCCALCSIZE:
      // A popup gets no frame from the desktop: the list draws its own line round the rows and the bar.
      if (lParam) *reinterpret_cast<RECT*>(lParam) = Inset(*reinterpret_cast<RECT*>(lParam), 1);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_NCPAINT: {
      // The default painting draws the scroll bar; the frame line then goes into the border kept
      // free round it.
      DefWindowProcW(hwnd, message, wParam, lParam);
      if (HDC dc = GetWindowDC(hwnd)) {
        RECT w{};
        GetWindowRect(hwnd, &w);
        RECT frame{0, 0, w.right - w.left, w.bottom - w.top};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
        ReleaseDC(hwnd, dc);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // PaintList fills the whole client area, so erasing first would only flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        PaintList(c, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintList(c, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_MOUSEMOVE: {
      const int row = rowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (row != c.hot) {
        c.hot = row;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      // The current row follows the pointer but stays where it was when the pointer leaves the
      // rows; hot becomes -1 then.
      if (row >= 0) MoveCurrent(c, row);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (Inside(ClientOf(hwnd), p)) {
        c.listPress = true;
        const int row = rowAt(p);
        if (row >= 0) MoveCurrent(c, row);
        return 0;
      }
      // Because of the capture, a press on the list's own scroll bar also arrives here as a client
      // message, with a point outside the client area. It is tested in screen coordinates and
      // handed to the bar by hand.
      POINT screen = p;
      ClientToScreen(hwnd, &screen);
      RECT window{};
      GetWindowRect(hwnd, &window);
      if (Inside(window, screen)) {
        const LRESULT hit = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
        if (hit == HTVSCROLL) {
          // Set before the bar starts tracking: the bar takes the capture for itself, and
          // WM_CAPTURECHANGED would otherwise close the list.
          c.barTracking = true;
          DefWindowProcW(hwnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
        }
        return 0;
      }
      // A press anywhere else, the face included, closes the list without a choice.
      Close(c);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int row = rowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // Decided before the flags are cleared below. A release counts only if its press opened the
      // list or fell inside it.
      const bool choose = (c.tracking || c.listPress) && row >= 0;
      if (c.tracking) {
        c.tracking = c.pressed = false;
        RefreshFace(c);
      }
      c.listPress = false;
      if (choose) Pick(c, row);
      return 0;
    }
    case WM_VSCROLL:
      switch (LOWORD(wParam)) {
        case SB_LINEUP: SetTop(c, c.top - 1); break;
        case SB_LINEDOWN: SetTop(c, c.top + 1); break;
        case SB_PAGEUP: SetTop(c, c.top - PageRows(c)); break;
        case SB_PAGEDOWN: SetTop(c, c.top + PageRows(c)); break;
        case SB_TOP: SetTop(c, 0); break;
        case SB_BOTTOM: SetTop(c, LastTop(c)); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          // The position is read from the bar as a full int; the one in wParam has 16 bits and
          // would wrap beyond row 65535.
          SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
          GetScrollInfo(hwnd, SB_VERT, &si);
          SetTop(c, si.nTrackPos);
          break;
        }
        case SB_ENDSCROLL:
          // The bar let the pointer go: the open list holds it again.
          if (c.barTracking && c.dropped) {
            c.barTracking = false;
            SetCapture(hwnd);
          }
          break;
        default: break;
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the pointer: the list goes (not while its own bar tracks a press).
      if (!c.barTracking && reinterpret_cast<HWND>(lParam) != hwnd) Close(c);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---- the combo's window

LRESULT GetText(const Combo& c, WPARAM count, LPARAM lParam, bool lengthOnly) {
  // An editable combo answers with what is typed in its edit, which need not be the text of a row;
  // a drop-down list answers with its chosen row, or nothing.
  if (c.edit) return lengthOnly ? SendMessageW(c.edit, WM_GETTEXTLENGTH, 0, 0)
                                : SendMessageW(c.edit, WM_GETTEXT, count, lParam);
  const std::wstring text = c.sel >= 0 ? c.rows.At(c.sel).text : std::wstring();
  if (lengthOnly) return static_cast<LRESULT>(text.size());
  auto* out = reinterpret_cast<wchar_t*>(lParam);
  if (!out || count == 0) return 0;
  // count includes the terminating zero: "Monday" with a count of 4 copies "Mon" and returns 3.
  const std::size_t n = std::min<std::size_t>(text.size(), count - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Combo* state = StateOf(hwnd);
  if (state == nullptr) {
    if (message == WM_NCCREATE) {
      // WM_NCCREATE comes before the sizing messages and WM_CREATE, so those already find the
      // state.
      auto* c = new Combo;
      c->hwnd = hwnd;
      c->droppedHeight = reinterpret_cast<const CREATESTRUCTW*>(lParam)->cy;
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(c));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Combo& c = *state;
  switch (message) {
    case WM_CREATE: {
      // The heights come first, because FitFace below needs them. An owner-drawn combo asks its
      // parent with WM_MEASUREITEM already here, during creation.
      MeasureHeights(c);
      MakeEdit(c);
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (c.edit && cs->lpszName && *cs->lpszName) {
        c.settingText = true;
        SetWindowTextW(c.edit, cs->lpszName);
        c.settingText = false;
      }
      FitFace(c);
      return 0;
    }
    case WM_DESTROY:
      Close(c);
      // The list is a popup owned by the top-level window, not a child, so it would outlive the
      // combo. It goes while the state still exists, since its own WM_NCDESTROY uses it.
      if (c.list) DestroyWindow(c.list);
      return 0;
    case WM_NCDESTROY:
      if (c.edit) SetWindowLongPtrW(c.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(c.editProc));
      // Cleared before the delete, so a message arriving later finds null and gets the default
      // handling.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete state;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_NCCALCSIZE:
      return 0;  // no frame: WS_VSCROLL and WS_HSCROLL are the list's
    case WM_NCPAINT:
      return 0;
    case WM_NCHITTEST:
      // Each point counts as client area, so presses arrive as ordinary button messages despite
      // the scroll bar styles.
      return HTCLIENT;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (pos && !(pos->flags & SWP_NOSIZE)) {
        // Asked for a height of 200, the combo keeps 200 for its list and the window becomes as
        // high as the face, such as 27.
        if (!c.sizing) c.droppedHeight = pos->cy;
        pos->cy = FaceHeight(c);
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    case WM_SIZE:
      PlaceEdit(c);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_MOVE:
      if (c.dropped && c.list) PlaceList(c);
      return 0;
    case WM_STYLECHANGED:
      if (wParam == static_cast<WPARAM>(GWL_STYLE)) {
        // The type may have changed: an edit for a typed-text combo, none for a drop-down list.
        if (IsList(hwnd)) DropEdit(c);
        else MakeEdit(c);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_SETFONT:
      c.font = reinterpret_cast<HFONT>(wParam);
      if (c.edit) SendMessageW(c.edit, WM_SETFONT, wParam, lParam);
      // Owner-drawn heights came from the parent or from CB_SETITEMHEIGHT and survive a change of
      // font.
      if (!OwnerDraw(hwnd)) c.fieldHeight = c.rowHeight = FontHeight(c) + kTextLeading;
      FitFace(c);
      Changed(c);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(c.font);
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        PaintFace(c, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintFace(c, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ENABLE:
      if (c.edit) EnableWindow(c.edit, static_cast<BOOL>(wParam));
      if (!wParam) Close(c);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
      if (c.edit) {
        // The edit is the window that really holds the focus; its EditProc reports the change to
        // the parent.
        SetFocus(c.edit);
        return 0;
      }
      c.focus = true;
      RefreshFace(c);
      FocusMoved(c, true, reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_KILLFOCUS:
      if (c.edit) return 0;
      c.focus = false;
      RefreshFace(c);
      FocusMoved(c, false, reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (c.dropped ? DLGC_WANTALLKEYS : 0);
    case WM_KEYDOWN:
      if (Key(c, wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SYSKEYDOWN:
      if (SysKey(c, wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      if (!c.edit) Letter(c, static_cast<wchar_t>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // In an editable combo a press beside the button does nothing here; in a drop-down list the
      // whole face opens the list.
      if (c.edit && !Inside(ButtonRect(c), p)) return 0;
      if (GetFocus() != hwnd && GetFocus() != c.edit) SetFocus(c.edit ? c.edit : hwnd);
      if (c.dropped) Close(c);
      else DropDown(c, true);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Whole notches only: a delta of 240 gives 2, and one smaller than a notch is dropped.
      // Turning the wheel up is positive and leads to lower rows.
      const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      if (notches == 0) return 0;
      if (c.dropped) SetTop(c, c.top - notches);
      else MoveSelection(c, std::clamp(c.sel - notches, 0, std::max(0, c.rows.Size() - 1)));
      return 0;
    }
    case WM_CANCELMODE:
      Close(c);
      return 0;
    case WM_COMMAND:
      if (c.edit && reinterpret_cast<HWND>(lParam) == c.edit && !c.settingText) {
        if (HIWORD(wParam) == EN_CHANGE) {
          // An open list follows the typing to the first row the text begins.
          if (c.dropped && HasStrings(hwnd)) {
            // One character more than the text for the terminating zero; the string is then cut to
            // the length really copied.
            std::wstring typed(static_cast<std::size_t>(SendMessageW(c.edit, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
            typed.resize(static_cast<std::size_t>(SendMessageW(c.edit, WM_GETTEXT, typed.size(),
                                                               reinterpret_cast<LPARAM>(typed.data()))));
            const LRESULT row = typed.empty() ? CB_ERR
                                              : Find(c, static_cast<WPARAM>(-1),
                                                     reinterpret_cast<LPARAM>(typed.c_str()), false);
            // Typing moves the highlight only; sel keeps its value until a row is picked.
            if (row >= 0) MoveCurrent(c, static_cast<int>(row));
          }
          Notify(c, CBN_EDITCHANGE);
        }
        else if (HIWORD(wParam) == EN_UPDATE) Notify(c, CBN_EDITUPDATE);
      }
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
      // The inner edit's, the list's and the face's colours are the parent's to give, asked for the combo.
      HWND parent = GetParent(hwnd);
      return parent ? SendMessageW(parent, message, wParam, reinterpret_cast<LPARAM>(hwnd))
                    : DefWindowProcW(hwnd, message, wParam, lParam);
    }
    case WM_SETTEXT:
      if (c.edit) {
        c.settingText = true;
        const LRESULT r = SendMessageW(c.edit, WM_SETTEXT, wParam, lParam);
        c.settingText = false;
        return r;
      } else {
        // A drop-down list has no free text, so setting one means choosing the row whose whole
        // text equals it, without regard to case.
        const LRESULT row = lParam ? Find(c, static_cast<WPARAM>(-1), lParam, true) : CB_ERR;
        if (row < 0) return CB_ERR;
        SetSel(c, static_cast<int>(row));
        return TRUE;
      }
    case WM_GETTEXT:
      return GetText(c, wParam, lParam, false);
    case WM_GETTEXTLENGTH:
      return GetText(c, 0, 0, true);

    case CB_ADDSTRING:
      return InsertRow(c, -1, lParam);
    case CB_INSERTSTRING: {
      const auto at = static_cast<std::intptr_t>(wParam);
      // The index equal to the count appends, and a negative one does too: with three rows, 3 is
      // accepted and 4 refused.
      if (at > c.rows.Size()) return CB_ERR;
      return InsertRow(c, at < 0 ? c.rows.Size() : static_cast<int>(at), lParam);
    }
    case CB_DELETESTRING:
      return DeleteRow(c, wParam);
    case CB_RESETCONTENT:
      c.rows.Clear();
      // Reset before Changed runs, as that places and repaints an open list.
      c.sel = c.cur = c.hot = -1;
      c.top = 0;
      Changed(c);
      return CB_OKAY;
    case CB_GETCOUNT:
      return c.rows.Size();
    case CB_GETCURSEL:
      return c.sel;
    case CB_SETCURSEL: {
      const auto row = static_cast<std::intptr_t>(wParam);
      const bool good = row >= 0 && row < c.rows.Size();
      // An index out of range clears the selection. CB_ERR is therefore also the answer when a
      // caller passes -1 to clear it on purpose.
      SetSel(c, good ? static_cast<int>(row) : -1);
      if (c.dropped) MoveCurrent(c, c.sel);
      return good ? static_cast<LRESULT>(row) : CB_ERR;
    }
    case CB_GETLBTEXTLEN:
      if (wParam >= static_cast<WPARAM>(c.rows.Size())) return CB_ERR;
      return static_cast<LRESULT>(c.rows.At(static_cast<int>(wParam)).text.size());
    case CB_GETLBTEXT: {
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      if (wParam >= static_cast<WPARAM>(c.rows.Size()) || out == nullptr) return CB_ERR;
      const std::wstring& t = c.rows.At(static_cast<int>(wParam)).text;
      std::copy(t.begin(), t.end(), out);  // the caller sized it by CB_GETLBTEXTLEN
      out[t.size()] = 0;
      return static_cast<LRESULT>(t.size());
    }
    case CB_GETITEMDATA:
      if (wParam >= static_cast<WPARAM>(c.rows.Size())) return CB_ERR;
      return static_cast<LRESULT>(c.rows.At(static_cast<int>(wParam)).data);
    case CB_SETITEMDATA:
      if (wParam >= static_cast<WPARAM>(c.rows.Size())) return CB_ERR;
      c.rows.At(static_cast<int>(wParam)).data = static_cast<std::uintptr_t>(lParam);
      return TRUE;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return Find(c, wParam, lParam, message == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      const LRESULT row = Find(c, wParam, lParam, false);
      // Without a match the selection stays as it was; the parent gets no notification either way.
      if (row >= 0) SetSel(c, static_cast<int>(row));
      return row;
    }
    case CB_SHOWDROPDOWN:
      if (wParam) DropDown(c, false);
      else Close(c);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return c.dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return CB_ERR;
      GetWindowRect(hwnd, r);
      // Computed from the height asked for, not from where an open list really stands.
      r->bottom = r->top + std::max(c.droppedHeight, FaceHeight(c));
      return TRUE;
    }
    case CB_GETITEMHEIGHT: {
      const auto row = static_cast<std::intptr_t>(wParam);
      // Index -1 means the field, here as in CB_SETITEMHEIGHT.
      if (row == -1) return c.fieldHeight;
      if (Variable(hwnd) && (row < 0 || row >= c.rows.Size())) return CB_ERR;
      return RowHeight(c, static_cast<int>(row));
    }
    case CB_SETITEMHEIGHT: {
      const auto row = static_cast<std::intptr_t>(wParam);
      const auto height = static_cast<std::intptr_t>(lParam);
      if (height < 1 || height > 255) return CB_ERR;
      if (row == -1) {
        c.fieldHeight = static_cast<int>(height);
        // The window's height follows the field's, so the face has to be fitted again.
        FitFace(c);
      } else if (Variable(hwnd)) {
        if (row < 0 || row >= c.rows.Size()) return CB_ERR;
        c.rows.At(static_cast<int>(row)).height = static_cast<int>(height);
      } else {
        c.rowHeight = static_cast<int>(height);
      }
      Changed(c);
      return CB_OKAY;
    }
    case CB_GETTOPINDEX:
      return c.top;
    case CB_GETCOMBOBOXINFO: {
      auto* info = reinterpret_cast<COMBOBOXINFO*>(lParam);
      // Nothing is written unless the caller's structure has the size expected here.
      if (!info || info->cbSize != sizeof(COMBOBOXINFO)) return FALSE;
      info->rcItem = Inset(FieldRect(c), kFieldInset);
      info->rcButton = ButtonRect(c);
      info->stateButton = c.pressed ? STATE_SYSTEM_PRESSED : 0;
      info->hwndCombo = hwnd;
      info->hwndItem = c.edit ? c.edit : hwnd;
      // Null until the list has been opened once.
      info->hwndList = c.list;
      return TRUE;
    }
    case CB_LIMITTEXT:
      return c.edit ? SendMessageW(c.edit, EM_LIMITTEXT, wParam, 0) : CB_ERR;
    case CB_GETEDITSEL:
      return c.edit ? SendMessageW(c.edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    case CB_SETEDITSEL:
      if (!c.edit) return CB_ERR;
      // The packed 16-bit halves are sign-extended, so 0xFFFF arrives at the edit as -1, meaning
      // the end of the text or no selection, and not as position 65535.
      SendMessageW(c.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<std::int16_t>(LOWORD(lParam))),
                   static_cast<LPARAM>(static_cast<std::int16_t>(HIWORD(lParam))));
      return TRUE;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterComboBoxClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // With CS_DBLCLKS the second of two quick presses arrives as WM_LBUTTONDBLCLK, which ComboProc
  // treats like a single press.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = ComboProc;
  // Room for the state pointer at kStateSlot; the list's class inherits it through the copy below.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_COMBOBOXW;
  if (RegisterClassExW(&wc) == 0) return false;
  WNDCLASSEXW list = wc;
  list.style = CS_GLOBALCLASS | CS_SAVEBITS;
  list.lpfnWndProc = ListProc;
  list.lpszClassName = kListClass;
  return RegisterClassExW(&list) != 0;
}

}  // namespace plat::comctl
