// The header control's window class: items, the layout answer, painting with the sort arrows, clicks and
// the divider drag.
#include "platform/comctl/header.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/control_shared.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

// Keeps a row of titled columns behind the window's extra slot and turns window messages into item
// changes, painting and notifications to the parent. HeaderProc hands messages to small functions
// that share one heap-allocated state, made on first use and freed at WM_NCDESTROY. A divider drag
// runs from ButtonDown through TrackTo to EndTrack, and widths set by it or by HDM_SETITEMW pass
// through ChangeItem, where the parent can refuse them. Notifications are synchronous, so the
// parent may delete items or destroy the window before they return; the change and drag functions
// therefore look the state up again and recheck their index.
constexpr int kStateSlot = 0;
constexpr int kDividerZone = 4;  // pixels either side of a title's right edge that grab its divider
constexpr int kTextPadding = 6;
constexpr int kArrowWidth = 9;   // the sort arrow's base; it stands half as high
constexpr int kArrowGap = 8;     // between the text and the arrow

struct Item {
  int width = 0;
  std::wstring text;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM param = 0;
};

// One per window. The pressed and tracking members are item indexes with -1 for none; InsertItem
// and DeleteItem shift them so that they go on naming the same title.
struct Header {
  HWND hwnd = nullptr;
  std::vector<Item> items;
  HFONT font = nullptr;  // the caller's
  bool redraw = true;
  // A press: on a title (pressed >= 0) or on a divider (tracking >= 0).
  int pressed = -1;
  bool pressedDown = false;  // the pointer is over the pressed title
  int tracking = -1;
  // The pointer's x and the title's width when the drag began. TrackTo works from these two
  // instead of adding up single moves, so dragging past zero width and back leaves no drift.
  int trackStartX = 0;
  int trackStartWidth = 0;
  // The last width the drag reached. Without HDS_FULLDRAG the item keeps its old width until
  // EndTrack passes this one to ChangeItem.
  int trackWidth = 0;
  bool ending = false;  // the release lets the capture go: that loss is ours
};

Header* StateOf(HWND hwnd) { return reinterpret_cast<Header*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
// Makes the state if the window has none yet, so a message handler can call it at any time before
// WM_NCDESTROY. After a notification use StateOf instead: it gives null for a window destroyed
// meanwhile, where this one would try to build a fresh state.
Header& State(HWND hwnd) {
  Header* h = StateOf(hwnd);
  if (!h) {
    h = new Header();
    h->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(h));
  }
  return *h;
}
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

HFONT FontOf(const Header& h) { return h.font ? h.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The height HDM_LAYOUT answers with: the font's line height plus 8, so a 16-pixel font gives 24.
// It measures in a memory DC, and the old font goes back in before that DC is deleted.
int Height(const Header& h) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, FontOf(h));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight + 8;
}

// Adds up the widths before the item: with widths 80 and 120, item 1 spans x from 80 to 200. The
// index must lie inside items; nothing here checks it.
RECT ItemRect(const Header& h, std::size_t index) {
  RECT client{};
  GetClientRect(h.hwnd, &client);
  int x = 0;
  for (std::size_t i = 0; i < index; ++i) x += h.items[i].width;
  return RECT{x, 0, x + h.items[index].width, client.bottom};
}

// Does nothing while WM_SETREDRAW has drawing switched off; switching it on again invalidates the
// whole window, so changes made in between still show.
void Redraw(Header& h) {
  if (h.redraw) InvalidateRect(h.hwnd, nullptr, TRUE);
}

// Sends WM_NOTIFY and returns the parent's answer. Without a parent the answer is 0, which the
// callers take as consent.
LRESULT Notify(Header& h, UINT code, int item, HDITEMW* pitem) {
  NMHEADERW nm{};
  nm.hdr = NMHDR{h.hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(h.hwnd)), code};
  nm.iItem = item;
  nm.pitem = pitem;
  HWND parent = GetParent(h.hwnd);
  return parent ? SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)) : 0;
}

// A change of the fields mask names: ITEMCHANGING may refuse it, ITEMCHANGED follows. False when refused or
// the item went while the parent was asked.
bool ChangeItem(HWND hwnd, int index, const HDITEMW& change) {
  Header& h = State(hwnd);
  if (index < 0 || index >= static_cast<int>(h.items.size())) return false;
  // The parent gets a copy, so whatever it writes into the structure does not alter the change
  // applied below.
  HDITEMW asked = change;
  if (Notify(h, HDN_ITEMCHANGINGW, index, &asked) != 0) return false;
  // The parent may have destroyed the window or removed items during the call, so neither h nor
  // the earlier range check can be relied on from here.
  Header* still = StateOf(hwnd);
  if (!still || index >= static_cast<int>(still->items.size())) return false;
  Item& item = still->items[static_cast<std::size_t>(index)];
  if (change.mask & HDI_WIDTH) item.width = std::max(0, change.cxy);
  if ((change.mask & HDI_TEXT) && change.pszText) item.text = change.pszText;
  if (change.mask & HDI_FORMAT) item.fmt = change.fmt;
  if (change.mask & HDI_LPARAM) item.param = change.lParam;
  Redraw(*still);
  HDITEMW told = change;
  // Comes last, with no use of the state after it, because this call too can end in the window's
  // destruction.
  Notify(*still, HDN_ITEMCHANGEDW, index, &told);
  return true;
}

HDITEMW WidthItem(int width) {
  HDITEMW item{};
  item.mask = HDI_WIDTH;
  item.cxy = width;
  return item;
}

// The divider under a client point: the title whose right edge is nearest within the zone; the rightmost
// of several zero-wide titles there, so that a hidden one can be pulled open again.
int HitTest(const Header& h, POINT p, UINT* flags) {
  RECT client{};
  GetClientRect(h.hwnd, &client);
  *flags = HHT_NOWHERE;
  if (p.y < 0 || p.y >= client.bottom) return -1;
  int x = 0;
  int divider = -1;
  int item = -1;
  for (std::size_t i = 0; i < h.items.size(); ++i) {
    const int right = x + h.items[i].width;
    // A later match replaces an earlier one: with widths 100, 0 and 50, x = 102 lies in the zones
    // of items 0 and 1 and gives 1. The zone is half open, here 96 to 103.
    if (p.x >= right - kDividerZone && p.x < right + kDividerZone) divider = static_cast<int>(i);
    if (p.x >= x && p.x < right) item = static_cast<int>(i);
    x = right;
  }
  // The divider wins over the title beneath it, so the outer pixels of a title start a drag and
  // not a click.
  if (divider >= 0) {
    *flags = HHT_ONDIVIDER;
    return divider;
  }
  if (item >= 0) {
    *flags = HHT_ONHEADER;
    return item;
  }
  // A point left of the first title keeps HHT_NOWHERE; both cases return -1, and the flags alone
  // tell them apart.
  if (p.x >= x) *flags = HHT_TORIGHT;
  return -1;
}

// With a base of 9 there are 5 rows, from midY - 2 to midY + 2. Row 0 is the tip, at the top when
// up is set and at the bottom otherwise.
void DrawArrow(HDC dc, int left, int midY, bool up) {
  // A filled triangle, one line per pixel row.
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HGDIOBJ old = SelectObject(dc, pen);
  const int rows = (kArrowWidth + 1) / 2;
  for (int r = 0; r < rows; ++r) {
    const int y = up ? midY - rows / 2 + r : midY + rows / 2 - r;
    MoveToEx(dc, left + rows - 1 - r, y, nullptr);
    // LineTo leaves out its end point, so row r covers 2r + 1 pixels: 1 at the tip, 9 at the base.
    LineTo(dc, left + rows + r, y);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawItem(const Header& h, HDC dc, std::size_t i, const RECT& r) {
  const Item& item = h.items[i];
  RECT face = r;
  FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  const bool down = static_cast<int>(i) == h.pressed && h.pressedDown;
  RECT edge = r;
  if (Style(h.hwnd) & HDS_BUTTONS)
    DrawEdge(dc, &edge, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_SOFT);
  else
    DrawEdge(dc, &edge, EDGE_ETCHED, BF_RIGHT);
  const bool arrow = (item.fmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0;
  RECT text{r.left + kTextPadding, r.top, r.right - kTextPadding, r.bottom};
  // Room for the arrow comes off the text box first, so a long text gets its ellipsis before the
  // arrow. In a title from 0 to 100 the box shrinks from 6..94 to 6..77.
  if (arrow) text.right -= kArrowWidth + kArrowGap;
  if (down) plat::comctl::detail::Offset(text, 1, 1);
  const int align = item.fmt & HDF_JUSTIFYMASK;
  SIZE extent{};
  if (!item.text.empty()) {
    GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &extent);
    const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                        (align == HDF_RIGHT ? DT_RIGHT : align == HDF_CENTER ? DT_CENTER : DT_LEFT);
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text, format);
  }
  // A title must be at least 22 pixels wide to show its arrow; 21 is just the arrow plus the
  // padding on both sides.
  if (arrow && text.right > text.left - kArrowGap) {
    // Beside the text; at the text box's right edge when the text fills it.
    const int width = std::min<int>(extent.cx, text.right - text.left);
    // In the title from 0 to 100, a text 30 wide puts the arrow at 44 when left aligned, 64 when
    // centred and 85 when right aligned.
    int x = align == HDF_RIGHT    ? text.right + kArrowGap
            : align == HDF_CENTER ? text.left + (text.right - text.left + width) / 2 + kArrowGap
                                  : text.left + width + kArrowGap;
    // Keeps the arrow inside the right padding, also when a pressed title has moved its text box
    // by one pixel.
    x = std::min<int>(x, r.right - kTextPadding - kArrowWidth);
    DrawArrow(dc, x, (r.top + r.bottom) / 2, (item.fmt & HDF_SORTUP) != 0);
  }
}

LRESULT CustomDraw(Header& h, DWORD stage, HDC dc, const RECT& r, std::size_t item) {
  NMCUSTOMDRAW cd{};
  cd.hdr = NMHDR{h.hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(h.hwnd)), NM_CUSTOMDRAW};
  cd.dwDrawStage = stage;
  cd.hdc = dc;
  cd.rc = r;
  cd.dwItemSpec = item;
  // Only the item stage carries a real index; the stages for the whole control pass 0 as the item,
  // which may not exist in an empty header.
  if (stage == CDDS_ITEMPREPAINT) cd.lItemlParam = h.items[item].param;
  HWND parent = GetParent(h.hwnd);
  return parent ? SendMessageW(parent, WM_NOTIFY, cd.hdr.idFrom, reinterpret_cast<LPARAM>(&cd)) : 0;
}

void Paint(HWND hwnd, HDC dc) {
  Header& h = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  const LRESULT answer = CustomDraw(h, CDDS_PREPAINT, dc, client, 0);
  // The answer to the first stage steers the rest: it can end the painting here, ask for a call
  // per title, or ask for one after all is drawn.
  if (!StateOf(hwnd) || (answer & CDRF_SKIPDEFAULT)) return;
  HGDIOBJ oldFont = SelectObject(dc, FontOf(h));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  int x = 0;
  for (std::size_t i = 0; i < h.items.size() && x < client.right; ++i) {
    const RECT r{x, 0, x + h.items[i].width, client.bottom};
    // Moves on before the skips below, so a title the parent draws itself still takes up its
    // place.
    x = r.right;
    if (r.right <= r.left) continue;
    if ((answer & CDRF_NOTIFYITEMDRAW) && (CustomDraw(h, CDDS_ITEMPREPAINT, dc, r, i) & CDRF_SKIPDEFAULT)) continue;
    if (i >= h.items.size()) break;  // the parent took items away while it was asked
    DrawItem(h, dc, i, r);
  }
  // WM_ERASEBKGND erases nothing, so this strip would keep old pixels if it were not filled here.
  if (x < client.right) {  // the face beyond the last title
    RECT rest{x, 0, client.right, client.bottom};
    FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
    if (Style(hwnd) & HDS_BUTTONS) DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT);
  }
  SetTextColor(dc, oldText);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
  if (answer & CDRF_NOTIFYPOSTPAINT) CustomDraw(h, CDDS_POSTPAINT, dc, client, 0);
}

LRESULT InsertItem(HWND hwnd, WPARAM wParam, const HDITEMW* given) {
  Header& h = State(hwnd);
  if (!given || static_cast<int>(wParam) < 0) return -1;
  Item item;
  if (given->mask & HDI_WIDTH) item.width = std::max(0, given->cxy);
  if ((given->mask & HDI_TEXT) && given->pszText) item.text = given->pszText;
  if (given->mask & HDI_FORMAT) item.fmt = given->fmt;
  if (given->mask & HDI_LPARAM) item.param = given->lParam;
  // An index past the end appends: 10 in a header of 3 titles becomes 3, and that is the index
  // returned.
  const std::size_t at = std::min<std::size_t>(wParam, h.items.size());
  h.items.insert(h.items.begin() + static_cast<std::ptrdiff_t>(at), item);
  // Titles from the insertion point on move up by one. A drag on item 2 goes on as item 3 after an
  // insert at 1.
  if (h.tracking >= static_cast<int>(at)) ++h.tracking;
  if (h.pressed >= static_cast<int>(at)) ++h.pressed;
  Redraw(h);
  return static_cast<LRESULT>(at);
}

LRESULT DeleteItem(HWND hwnd, WPARAM wParam) {
  Header& h = State(hwnd);
  const int index = static_cast<int>(wParam);
  if (index < 0 || index >= static_cast<int>(h.items.size())) return FALSE;
  h.items.erase(h.items.begin() + index);
  if (h.tracking == index || h.pressed == index) {
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at
    // once and its handler would otherwise run EndTrack with the index of a deleted title.
    h.tracking = h.pressed = -1;
    if (GetCapture() == hwnd) ReleaseCapture();
  }
  if (h.tracking > index) --h.tracking;
  if (h.pressed > index) --h.pressed;
  Redraw(h);
  return TRUE;
}

LRESULT GetItem(HWND hwnd, WPARAM wParam, HDITEMW* out) {
  const Header& h = State(hwnd);
  const int index = static_cast<int>(wParam);
  if (!out || index < 0 || index >= static_cast<int>(h.items.size())) return FALSE;
  const Item& item = h.items[static_cast<std::size_t>(index)];
  if (out->mask & HDI_WIDTH) out->cxy = item.width;
  if ((out->mask & HDI_TEXT) && out->pszText && out->cchTextMax > 0) {
    // cchTextMax counts the terminator too: a buffer of 5 takes at most 4 characters, and longer
    // text is cut.
    const std::size_t n = std::min(item.text.size(), static_cast<std::size_t>(out->cchTextMax - 1));
    std::copy_n(item.text.c_str(), n, out->pszText);
    out->pszText[n] = L'\0';
  }
  if (out->mask & HDI_FORMAT) out->fmt = item.fmt;
  if (out->mask & HDI_LPARAM) out->lParam = item.param;
  return TRUE;
}

// Ends a drag at the width it last reached. It may be called twice for one drag, since releasing
// the capture can get here first through WM_CAPTURECHANGED; the second call finds tracking at -1
// and returns.
void EndTrack(HWND hwnd) {
  Header& h = State(hwnd);
  const int index = h.tracking;
  if (index < 0) return;
  // Reset before the parent is told, so a message it sends back does not find the drag still
  // running.
  h.tracking = -1;
  const int width = h.trackWidth;
  HDITEMW item = WidthItem(width);
  Notify(h, HDN_ENDTRACKW, index, &item);
  Header* still = StateOf(hwnd);
  if (!still || index >= static_cast<int>(still->items.size())) return;
  // Under HDS_FULLDRAG the moves have usually set this width already, and comparing first spares
  // the parent a second round of change notifications.
  if (still->items[static_cast<std::size_t>(index)].width != width) ChangeItem(hwnd, index, WidthItem(width));
}

void TrackTo(HWND hwnd, int x) {
  Header& h = State(hwnd);
  const int index = h.tracking;
  // A title 100 wide grabbed at x = 200 becomes 130 at x = 230; at x = 50 the sum is -50 and the
  // width stops at 0.
  const int width = std::max(0, h.trackStartWidth + x - h.trackStartX);
  if (width == h.trackWidth) return;
  h.trackWidth = width;
  HDITEMW item = WidthItem(width);
  // trackWidth already holds the new width, so a drag stopped here ends at this width and not at
  // the one before.
  if (Notify(h, HDN_TRACKW, index, &item) != 0) {  // the parent stops the drag here
    if (GetCapture() == hwnd) ReleaseCapture();
    EndTrack(hwnd);
    return;
  }
  Header* still = StateOf(hwnd);
  // The parent may have ended the drag or shifted the titles while it handled HDN_TRACKW; the
  // width is applied only if the same index is still being dragged.
  if (still && still->tracking == index && (Style(hwnd) & HDS_FULLDRAG)) ChangeItem(hwnd, index, WidthItem(width));
}

LRESULT ButtonDown(HWND hwnd, LPARAM lParam, bool doubleClick) {
  Header& h = State(hwnd);
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  UINT flags = 0;
  const int index = HitTest(h, p, &flags);
  if (flags == HHT_ONDIVIDER) {
    if (doubleClick) {
      Notify(h, HDN_DIVIDERDBLCLICKW, index, nullptr);
      return 0;
    }
    HDITEMW item = WidthItem(h.items[static_cast<std::size_t>(index)].width);
    if (Notify(h, HDN_BEGINTRACKW, index, &item) != 0) return 0;  // refused
    // The width is read afresh below because the parent may have changed it while answering.
    Header* still = StateOf(hwnd);
    if (!still || index >= static_cast<int>(still->items.size())) return 0;
    still->tracking = index;
    still->trackStartX = p.x;
    still->trackStartWidth = still->trackWidth = still->items[static_cast<std::size_t>(index)].width;
    SetCapture(hwnd);
    return 0;
  }
  if (flags != HHT_ONHEADER) return 0;
  if (doubleClick) {
    Notify(h, HDN_ITEMDBLCLICKW, index, nullptr);
    return 0;
  }
  // Without HDS_BUTTONS a title takes no press, and so sends no HDN_ITEMCLICKW.
  if (!(Style(hwnd) & HDS_BUTTONS)) return 0;
  h.pressed = index;
  h.pressedDown = true;
  SetCapture(hwnd);
  Redraw(h);
  return 0;
}

LRESULT ButtonUp(HWND hwnd) {
  Header& h = State(hwnd);
  if (h.tracking >= 0) {
    // ReleaseCapture brings WM_CAPTURECHANGED before it returns; this flag makes that handler
    // leave the drag alone, and EndTrack runs below instead.
    h.ending = true;
    if (GetCapture() == hwnd) ReleaseCapture();
    if (Header* still = StateOf(hwnd)) still->ending = false;
    EndTrack(hwnd);
    return 0;
  }
  if (h.pressed < 0) return 0;
  const int index = h.pressed;
  const bool click = h.pressedDown;
  h.pressed = -1;
  h.pressedDown = false;
  h.ending = true;
  if (GetCapture() == hwnd) ReleaseCapture();
  if (Header* still = StateOf(hwnd)) {
    still->ending = false;
    Redraw(*still);
    // Sent after the title has been reset and invalidated, and only if the button came up over it.
    // The index was copied earlier because pressed is -1 by now.
    if (click) Notify(*still, HDN_ITEMCLICKW, index, nullptr);
  }
  return 0;
}

LRESULT HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case HDM_GETITEMCOUNT:
      return static_cast<LRESULT>(State(hwnd).items.size());
    case HDM_INSERTITEMW:
      return InsertItem(hwnd, wParam, reinterpret_cast<const HDITEMW*>(lParam));
    case HDM_DELETEITEM:
      return DeleteItem(hwnd, wParam);
    case HDM_GETITEMW:
      return GetItem(hwnd, wParam, reinterpret_cast<HDITEMW*>(lParam));
    case HDM_SETITEMW: {
      const auto* given = reinterpret_cast<const HDITEMW*>(lParam);
      return given && ChangeItem(hwnd, static_cast<int>(wParam), *given) ? TRUE : FALSE;
    }
    case HDM_GETITEMRECT: {
      const Header& h = State(hwnd);
      auto* out = reinterpret_cast<RECT*>(lParam);
      // wParam is unsigned, so a negative index arrives as a huge one and fails this test too.
      if (!out || wParam >= h.items.size()) return FALSE;
      *out = ItemRect(h, wParam);
      return TRUE;
    }
    case HDM_HITTEST: {
      auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
      if (!info) return -1;
      info->iItem = HitTest(State(hwnd), info->pt, &info->flags);
      return info->iItem;
    }
    case HDM_LAYOUT: {
      auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
      if (!layout || !layout->prc || !layout->pwpos) return FALSE;
      // For an area 300 wide from top 0 and a height of 24, the header is placed at 0, 0 with size
      // 300 by 24 and the area's top becomes 24. A hidden header leaves the area as it was.
      const int height = (Style(hwnd) & HDS_HIDDEN) ? 0 : Height(State(hwnd));
      RECT& area = *layout->prc;
      *layout->pwpos = WINDOWPOS{hwnd, nullptr, area.left, area.top, area.right - area.left, height, SWP_NOZORDER};
      area.top += height;
      return TRUE;
    }
    case WM_SETFONT:
      State(hwnd).font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(static_cast<std::uintptr_t>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(State(hwnd).font);
    case WM_SETREDRAW: {
      Header& h = State(hwnd);
      h.redraw = wParam != 0;
      if (h.redraw) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the paint covers the whole client area
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (wParam) Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      return ButtonDown(hwnd, lParam, false);
    case WM_LBUTTONDBLCLK:
      return ButtonDown(hwnd, lParam, true);
    case WM_LBUTTONUP:
      return ButtonUp(hwnd);
    case WM_MOUSEMOVE: {
      Header& h = State(hwnd);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (h.tracking >= 0) {
        TrackTo(hwnd, p.x);
      } else if (h.pressed >= 0) {
        UINT flags = 0;
        // A press that slides into a divider zone counts as off the title, because HitTest then
        // reports the divider.
        const bool over = HitTest(h, p, &flags) == h.pressed && flags == HHT_ONHEADER;
        if (over != h.pressedDown) {
          h.pressedDown = over;
          Redraw(h);
        }
      }
      return 0;
    }
    case WM_CAPTURECHANGED: {
      Header& h = State(hwnd);
      if (h.ending) return 0;
      // The user's release does not come through here, since ButtonUp sets ending first.
      if (h.tracking >= 0) EndTrack(hwnd);  // taken away mid-drag: the width as far as it got
      if (Header* still = StateOf(hwnd); still && still->pressed >= 0) {
        still->pressed = -1;
        Redraw(*still);
      }
      return 0;
    }
    case WM_SETCURSOR: {
      Header& h = State(hwnd);
      POINT p{};
      GetCursorPos(&p);
      ScreenToClient(hwnd, &p);
      UINT flags = 0;
      HitTest(h, p, &flags);
      if (h.tracking >= 0 || flags == HHT_ONDIVIDER) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        return TRUE;
      }
      break;
    }
    case WM_NCDESTROY:
      delete StateOf(hwnd);
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterHeaderClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS no WM_LBUTTONDBLCLK arrives, and the double-click notifications would not
  // be sent.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = HeaderProc;
  // Room for the state pointer at kStateSlot; a new window's extra bytes start as zero, which
  // StateOf reads as no state.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_HEADERW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
