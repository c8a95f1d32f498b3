// The list box: rows, selection, scrolling, painting and the keyboard and
// mouse. The state sits behind the window's first extra slot.
#include "platform/comctl/listbox.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

// Shows a scrolling list with at most one selected row, whose texts it holds itself or, with
// LBS_NODATA and owner drawing, merely counts. ListBoxProc makes the state at WM_NCCREATE, passes
// it to the other functions and frees it at WM_NCDESTROY. Keyboard and mouse go through
// UserSelect, which tells the parent of a change; LB_SETCURSEL uses Select directly and stays
// silent. Changes to rows, font or size end in ContentChanged, which brings selection, caret, top
// row and scroll bar back into range.
constexpr int kStateSlot = 0;
constexpr std::size_t kMaxTabStops = 1024;  // more is a caller's fault, not a layout
constexpr int kWheelLines = 3;

// Row numbers start at 0, and sel is -1 when nothing is selected. The caret has no such value: it
// is 0 even in an empty list, so its users must check the row count first.
struct ListBox {
  HWND hwnd = nullptr;
  std::vector<std::wstring> items;  // rows with texts of their own
  int count = 0;                    // rows with LBS_NODATA
  int top = 0;
  int sel = -1;
  int caret = 0;
  int itemHeight = 0;
  bool focus = false;
  bool bar = false;  // created with WS_VSCROLL
  HFONT font = nullptr;
  std::vector<int> tabs;  // dialog units; empty: every 32
};

ListBox* StateOf(HWND hwnd) { return reinterpret_cast<ListBox*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
// Both styles are needed: LBS_NODATA on a list that is not owner drawn is ignored, and the rows
// keep their texts.
bool NoData(HWND hwnd) { return (Style(hwnd) & LBS_NODATA) && (Style(hwnd) & LBS_OWNERDRAWFIXED); }
bool OwnerDraw(HWND hwnd) { return (Style(hwnd) & LBS_OWNERDRAWFIXED) != 0; }

// The one place that picks between the two ways of holding rows. Range checks that must work for
// both go through it and not through items.
int Count(const ListBox& lb) { return NoData(lb.hwnd) ? lb.count : static_cast<int>(lb.items.size()); }

HFONT FontOf(const ListBox& lb) {
  return lb.font ? lb.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The text metrics of the font in use. The old font is selected back before the DC is released,
// because the list does not own either font.
TEXTMETRICW Metrics(const ListBox& lb) {
  TEXTMETRICW tm{};
  HDC dc = GetDC(lb.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(lb));
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(lb.hwnd, dc);
  return tm;
}

int ClientHeight(const ListBox& lb) {
  RECT r{};
  GetClientRect(lb.hwnd, &r);
  return r.bottom;
}

// Rows wholly inside the client area, at least one.
int PageRows(const ListBox& lb) { return std::max(1, ClientHeight(lb) / std::max(1, lb.itemHeight)); }
// The largest top row that still fills the page: 20 rows with 6 to a page give 14. It is 0 when
// all rows fit.
int LastTop(const ListBox& lb) { return std::max(0, Count(lb) - PageRows(lb)); }

void UpdateBar(ListBox& lb) {
  if (!lb.bar) return;
  const bool keep = (Style(lb.hwnd) & LBS_DISABLENOSCROLL) != 0;
  // The range ends at the last row, not at the last top. With a page size given, the bar stops at
  // range end - page + 1, so 20 rows and a page of 6 end at 14, the same as LastTop.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | (keep ? SIF_DISABLENOSCROLL : 0u), 0,
                std::max(0, Count(lb) - 1), static_cast<UINT>(PageRows(lb)), lb.top, 0};
  SetScrollInfo(lb.hwnd, SB_VERT, &si, TRUE);
}

// Clamps first and compares afterwards, so scrolling on at either end repaints nothing.
void SetTop(ListBox& lb, int top) {
  top = std::clamp(top, 0, LastTop(lb));
  if (top == lb.top) return;
  lb.top = top;
  InvalidateRect(lb.hwnd, nullptr, TRUE);
  UpdateBar(lb);
}

// Scrolls by the least that shows the whole row. With top 0 and a page of 6, row 8 makes the top
// 3, and rows 3 to 8 are in view.
void ShowRow(ListBox& lb, int row) {
  if (row < 0) return;
  if (row < lb.top) SetTop(lb, row);
  else if (row >= lb.top + PageRows(lb)) SetTop(lb, row - PageRows(lb) + 1);
}

// Must follow a change of the row count or row height. A selection past the end is dropped, while
// caret and top move to the nearest valid value; the bar comes after the clamping because it reads
// top.
void ContentChanged(ListBox& lb) {
  const int n = Count(lb);
  if (lb.sel >= n) lb.sel = -1;
  lb.caret = std::clamp(lb.caret, 0, std::max(0, n - 1));
  lb.top = std::clamp(lb.top, 0, LastTop(lb));
  UpdateBar(lb);
  InvalidateRect(lb.hwnd, nullptr, TRUE);
}

// Only lists with LBS_NOTIFY report. The parent gets WM_COMMAND with the control's id in the low
// word and the code in the high word.
void Notify(const ListBox& lb, UINT code) {
  if (!(Style(lb.hwnd) & LBS_NOTIFY)) return;
  HWND parent = GetParent(lb.hwnd);
  if (!parent) return;
  const int id = GetDlgCtrlID(lb.hwnd);
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id & 0xFFFF, code), reinterpret_cast<LPARAM>(lb.hwnd));
}

// Selects a row (or none) and moves the caret there; true when the selection changed.
bool Select(ListBox& lb, int row) {
  if (row < -1 || row >= Count(lb)) row = -1;
  // The caret follows a valid row even when that row is already selected; clearing the selection
  // leaves it where it was.
  if (row >= 0) lb.caret = row;
  if (row == lb.sel) return false;
  lb.sel = row;
  InvalidateRect(lb.hwnd, nullptr, FALSE);
  // Reached only when the selection changed. Selecting the same row again does not scroll, which
  // is why Key calls ShowRow itself.
  ShowRow(lb, row);
  return true;
}

void UserSelect(ListBox& lb, int row) {
  if (Select(lb, row)) Notify(lb, LBN_SELCHANGE);
}

// With top 5 and rows 16 high, y = 40 is row 5 + 2 = 7. Above the client area or below the last
// row it gives -1.
int RowAt(const ListBox& lb, int y) {
  if (y < 0 || lb.itemHeight <= 0) return -1;
  const int row = lb.top + y / lb.itemHeight;
  return row < Count(lb) ? row : -1;
}

bool Prefix(const std::wstring& text, const wchar_t* what, bool exact) {
  const std::size_t n = std::wcslen(what);
  // Checking the length first keeps the loop inside the text, and for an exact search it turns
  // away longer texts that merely begin the same.
  if (exact ? text.size() != n : text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::towlower(text[i]) != std::towlower(what[i])) return false;
  return true;
}

// The first row after start (wrapping) whose text begins with, or is, what.
LRESULT Find(const ListBox& lb, WPARAM start, const wchar_t* what, bool exact) {
  if (what == nullptr || NoData(lb.hwnd)) return LB_ERR;
  const int n = static_cast<int>(lb.items.size());
  const int from = static_cast<int>(static_cast<std::intptr_t>(start));
  // A start outside the rows, -1 included, begins at row 0; otherwise the search begins one row
  // further on.
  const int first = from < 0 || from >= n ? 0 : from + 1;
  for (int k = 0; k < n; ++k) {
    // From row 5 of 10 the order is 6 to 9, then 0 to 5, so the start row is tried last. An empty
    // list does not enter the loop, which keeps the remainder from dividing by zero.
    const int i = (first + k) % n;
    if (Prefix(lb.items[static_cast<std::size_t>(i)], what, exact)) return i;
  }
  return LB_ERR;
}

// For messages that need a row's own text, so it refuses lists without data. The index is
// unsigned: -1 arrives as a huge value and fails.
bool GoodRow(const ListBox& lb, WPARAM index) {
  return !NoData(lb.hwnd) && index < lb.items.size();
}

// A plain row's text with its tabs expanded to the tab stops.
void DrawRowText(const ListBox& lb, HDC dc, const std::wstring& text, const RECT& r) {
  const bool tabs = (Style(lb.hwnd) & LBS_USETABSTOPS) != 0;
  if (!tabs || text.find(L'\t') == std::wstring::npos) {
    // One text call: no stops to measure, no part to copy.
    RECT cell{r.left + 2, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    return;
  }
  const int avg = std::max(1, Metrics(lb).tmAveCharWidth);
  // Gives the first stop strictly right of x, measured from the start of the text. A part that
  // ends exactly on a stop moves on to the next one.
  auto stopAfter = [&](int x) {
    // Dialog units: a quarter of the average character width.
    if (lb.tabs.size() > 1) {
      // The first listed stop beyond x is taken, which expects the list to rise. Past the last one
      // the even spacing below takes over.
      for (int du : lb.tabs)
        if (du * avg / 4 > x) return du * avg / 4;
    }
    const int every = std::max(1, (lb.tabs.size() == 1 ? lb.tabs[0] : 32) * avg / 4);
    // One stop is a repeating distance, and 32 units serve otherwise. With an average width of 6
    // that is 48 pixels, so x = 50 goes on to 96.
    return (x / every + 1) * every;
  };
  int x = 0;
  std::size_t at = 0;
  // The bound includes text.size() so that a text ending in a tab gets one last, empty part and
  // leaves through the break.
  while (at <= text.size()) {
    std::size_t end = tabs ? text.find(L'\t', at) : std::wstring::npos;
    if (end == std::wstring::npos) end = text.size();
    const std::wstring part = text.substr(at, end - at);
    RECT cell{r.left + 2 + x, r.top, r.right, r.bottom};
    DrawTextW(dc, part.c_str(), static_cast<int>(part.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (end == text.size()) break;
    SIZE s{};
    GetTextExtentPoint32W(dc, part.c_str(), static_cast<int>(part.size()), &s);
    x = stopAfter(x + s.cx);
    at = end + 1;
  }
}

void Paint(ListBox& lb, HDC dc) {
  RECT client{};
  GetClientRect(lb.hwnd, &client);
  HWND parent = GetParent(lb.hwnd);
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORLISTBOX,
                                                                reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(lb.hwnd)))
                        : nullptr;
  // Covers both a list without a parent and a parent that returns no brush.
  if (!brush) brush = GetSysColorBrush(COLOR_WINDOW);
  FillRect(dc, &client, brush);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(lb));
  const int n = Count(lb);
  const int h = std::max(1, lb.itemHeight);
  // Rounds up: 100 pixels at 16 a row draw 7 rows, though PageRows counts 6.
  const int last = std::min(n, lb.top + (client.bottom + h - 1) / h);  // the last one may be partly seen
  // Read after the parent was asked for its brush, since it may have set a text colour on this DC.
  // Rows that are not selected use it, and it is put back at the end.
  const COLORREF text = GetTextColor(dc);
  for (int row = lb.top; row < last; ++row) {
    RECT r{0, (row - lb.top) * h, client.right, (row - lb.top + 1) * h};
    const bool selected = row == lb.sel, caret = lb.focus && row == lb.caret;
    if (OwnerDraw(lb.hwnd)) {
      DRAWITEMSTRUCT dis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(lb.hwnd)), static_cast<UINT>(row),
                         ODA_DRAWENTIRE, (selected ? ODS_SELECTED : 0u) | (caret ? ODS_FOCUS : 0u),
                         lb.hwnd, dc, r, 0};
      if (parent) SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
      // The parent draws the whole row, highlight and focus mark included; for lists without data
      // this also keeps the code from reading items, which has no such row.
      continue;
    }
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    DrawRowText(lb, dc, lb.items[static_cast<std::size_t>(row)], r);
    if (caret) DrawFocusRect(dc, &r);
  }
  SetTextColor(dc, text);
  SelectObject(dc, oldFont);
}

// Sets the row height from the font, then lets the parent of an owner-drawn list change it. Runs
// at WM_CREATE, before ContentChanged needs the height for its page.
void Measure(ListBox& lb) {
  const TEXTMETRICW tm = Metrics(lb);
  lb.itemHeight = std::max<int>(1, tm.tmHeight);
  if (!OwnerDraw(lb.hwnd)) return;
  HWND parent = GetParent(lb.hwnd);
  MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(lb.hwnd)), 0, 0,
                        static_cast<UINT>(lb.itemHeight), 0};
  // The structure goes out holding the font's height, so a parent that leaves the field alone gets
  // rows of that size.
  if (parent) SendMessageW(parent, WM_MEASUREITEM, static_cast<WPARAM>(mis.CtlID), reinterpret_cast<LPARAM>(&mis));
  // The lower bound matters to the code that divides by the height or multiplies with it: a row
  // cannot end up 0 high.
  lb.itemHeight = std::clamp<int>(static_cast<int>(mis.itemHeight), 1, 255);
}

void Key(ListBox& lb, WPARAM vk) {
  const int n = Count(lb);
  if (n == 0) return;
  const int from = lb.sel >= 0 ? lb.sel : lb.caret;
  int to = from;
  switch (vk) {
    case VK_UP: to = from - 1; break;
    // With nothing selected, the first press of Down selects the caret row itself instead of the
    // one after it.
    case VK_DOWN: to = lb.sel < 0 ? from : from + 1; break;
    // One row less than a page, so that a row of the old page stays in view. From row 10 with a
    // page of 6, the target is row 5.
    case VK_PRIOR: to = from - (PageRows(lb) - 1); break;
    case VK_NEXT: to = from + (PageRows(lb) - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return;
  }
  to = std::clamp(to, 0, n - 1);
  UserSelect(lb, to);
  // Brings the row back into view when it was already selected but had been scrolled away.
  ShowRow(lb, to);
}

void Char(ListBox& lb, wchar_t ch) {
  if (NoData(lb.hwnd) || ch < L' ') return;
  const wchar_t what[2] = {ch, 0};
  // Searching from the selection makes repeated presses of a letter step through the rows that
  // begin with it, wrapping at the end.
  LRESULT row = Find(lb, static_cast<WPARAM>(lb.sel), what, false);
  if (row >= 0) UserSelect(lb, static_cast<int>(row));
}

void Scroll(ListBox& lb, UINT code) {
  switch (code) {
    case SB_LINEUP: SetTop(lb, lb.top - 1); break;
    case SB_LINEDOWN: SetTop(lb, lb.top + 1); break;
    case SB_PAGEUP: SetTop(lb, lb.top - PageRows(lb)); break;
    case SB_PAGEDOWN: SetTop(lb, lb.top + PageRows(lb)); break;
    case SB_TOP: SetTop(lb, 0); break;
    case SB_BOTTOM: SetTop(lb, LastTop(lb)); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(lb.hwnd, SB_VERT, &si);  // all 32 bits, not the message's 16
      lb.top = std::clamp(si.nTrackPos, 0, LastTop(lb));
      InvalidateRect(lb.hwnd, nullptr, TRUE);
      // While the thumb is being dragged only the rows move; the bar's own position is set once
      // the drag ends.
      if (code == SB_THUMBPOSITION) UpdateBar(lb);
      break;
    }
    default: break;
  }
}

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ListBox* state = StateOf(hwnd);
  // Messages that come before WM_NCCREATE or after the state is freed go straight to the default
  // handling, so the cases below can count on a state.
  if (state == nullptr) {
    if (message == WM_NCCREATE) {
      auto* lb = new ListBox;
      lb->hwnd = hwnd;
      lb->bar = (Style(hwnd) & WS_VSCROLL) != 0;
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(lb));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  ListBox& lb = *state;
  switch (message) {
    case WM_CREATE:
      Measure(lb);
      ContentChanged(lb);
      return 0;
    case WM_NCDESTROY:
      // Cleared before the delete, so that no later message can find a pointer to freed memory.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete state;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETFONT:
      lb.font = reinterpret_cast<HFONT>(wParam);
      // An owner-drawn list keeps the height agreed with its parent at creation; a new font does
      // not ask again.
      if (!OwnerDraw(hwnd)) lb.itemHeight = std::max<int>(1, Metrics(lb).tmHeight);
      ContentChanged(lb);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(lb.font);
    case WM_SIZE:
      ContentChanged(lb);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        Paint(lb, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(lb, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SETFOCUS:
      lb.focus = true;
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(lb, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      lb.focus = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      Notify(lb, LBN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      Key(lb, wParam);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      Char(lb, static_cast<wchar_t>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // Taken before the row is selected, so LBN_SETFOCUS reaches the parent ahead of
      // LBN_SELCHANGE.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const int row = RowAt(lb, GET_Y_LPARAM(lParam));
      if (row >= 0) UserSelect(lb, row);
      if (message == WM_LBUTTONDBLCLK) Notify(lb, LBN_DBLCLK);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      // A positive delta means the wheel turned away from the user, hence the minus: one notch
      // forward moves the top up 3 rows.
      SetTop(lb, lb.top - notches * kWheelLines);
      return 0;
    }
    case WM_VSCROLL:
      Scroll(lb, LOWORD(wParam));
      return 0;

    case LB_ADDSTRING: {
      if (NoData(hwnd)) return LB_ERR;
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      lb.items.emplace_back(text ? text : L"");
      const int row = static_cast<int>(lb.items.size()) - 1;
      // A row added below the page (the last one partly seen included) changes only the scroll bar: a
      // list filled with many rows does not invalidate its page once per row.
      if (row > lb.top + PageRows(lb)) {
        UpdateBar(lb);
      } else {
        ContentChanged(lb);
      }
      return static_cast<LRESULT>(row);
    }
    case LB_DELETESTRING: {
      if (!GoodRow(lb, wParam)) return LB_ERR;
      lb.items.erase(lb.items.begin() + static_cast<std::ptrdiff_t>(wParam));
      const int row = static_cast<int>(wParam);
      // Keeps the selection on the same text: with row 5 selected, deleting row 2 makes it 4.
      // Deleting the selected row leaves none.
      if (lb.sel == row) lb.sel = -1;
      else if (lb.sel > row) --lb.sel;
      ContentChanged(lb);
      return static_cast<LRESULT>(lb.items.size());
    }
    case LB_RESETCONTENT:
      lb.items.clear();
      lb.count = 0;
      lb.sel = -1;
      lb.caret = 0;
      lb.top = 0;
      ContentChanged(lb);
      return LB_OKAY;
    case LB_GETCOUNT:
      return Count(lb);
    case LB_GETTEXTLEN:
      return GoodRow(lb, wParam) ? static_cast<LRESULT>(lb.items[wParam].size()) : LB_ERR;
    case LB_GETTEXT: {
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      if (!GoodRow(lb, wParam) || out == nullptr) return LB_ERR;
      const std::wstring& t = lb.items[wParam];
      std::copy(t.begin(), t.end(), out);  // the caller sized it by LB_GETTEXTLEN
      // The terminator is extra to the length, so the buffer must hold one character more than
      // LB_GETTEXTLEN returns.
      out[t.size()] = 0;
      return static_cast<LRESULT>(t.size());
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return Find(lb, wParam, reinterpret_cast<const wchar_t*>(lParam), message == LB_FINDSTRINGEXACT);
    case LB_GETCURSEL:
      return lb.sel;
    case LB_SETCURSEL: {
      const int row = static_cast<int>(static_cast<std::intptr_t>(wParam));
      Select(lb, row);
      // Passing -1 clears the selection and still returns LB_ERR, so that result alone does not
      // mean nothing happened.
      return row >= 0 && row < Count(lb) ? row : LB_ERR;
    }
    case LB_SETCOUNT: {
      const auto n = static_cast<std::intptr_t>(wParam);
      // The upper bound keeps the count inside an int, which the cast below relies on.
      if (!NoData(hwnd) || n < 0 || n > 0x7FFFFFFF) return LB_ERR;
      lb.count = static_cast<int>(n);
      ContentChanged(lb);
      return LB_OKAY;
    }
    case LB_SETTABSTOPS: {
      const auto* stops = reinterpret_cast<const int*>(lParam);
      // Zero stops with a null pointer is allowed and brings back the default spacing.
      if (wParam > kMaxTabStops || (wParam > 0 && stops == nullptr)) return FALSE;
      lb.tabs.assign(stops, stops + wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LB_GETTOPINDEX:
      return lb.top;
    case LB_SETTOPINDEX:
      // The max lets index 0 pass on an empty list, so resetting the scroll position there is no
      // error.
      if (wParam >= static_cast<WPARAM>(std::max(1, Count(lb)))) return LB_ERR;
      SetTop(lb, static_cast<int>(wParam));
      return LB_OKAY;
    case LB_GETITEMHEIGHT:
      return lb.itemHeight;
    case LB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr || wParam >= static_cast<WPARAM>(Count(lb))) return LB_ERR;
      RECT client{};
      GetClientRect(hwnd, &client);
      // Rows above the top get a negative y: with top 5 and height 16, row 3 starts at -32.
      const int y = (static_cast<int>(wParam) - lb.top) * lb.itemHeight;
      *r = RECT{0, y, client.right, y + lb.itemHeight};
      return LB_OKAY;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterListBoxClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = ListBoxProc;
  // Room for the state pointer; it reads as null until WM_NCCREATE has stored one.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_LISTBOXW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
