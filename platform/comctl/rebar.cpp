// The rebar control: bands, their rows and widths, chevrons and painting.
#include "platform/comctl/rebar.h"

#include <algorithm>
#include <vector>

#include "platform/comctl/bar_shared.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

// Byte offset of the State pointer in the window's extra bytes. The pointer is stored at
// WM_NCCREATE and zeroed at WM_NCDESTROY, so StateOf answers null outside that span.
constexpr int kStateSlot = 0;
constexpr int kGripper = 8;    // a gripper's header
constexpr int kLead = 2;       // inside a band before its child (the band border lies there)
constexpr int kTail = 2;       // inside a band after its child
constexpr int kChevron = 14;   // the chevron button's width
constexpr int kPadY = 2;       // above and below the tallest child of a row
constexpr int kRowBorder = 2;  // between rows, with RBS_BANDBORDERS
constexpr int kDivider = 2;    // along the top, without CCS_NODIVIDER

// Where a band's width comes from: its own cx, the rest of the row, or its minimum. Setting
// RBBIM_SIZE puts a band back to Width, so an explicit size ends a maximised or minimised state.
enum class Fill { Width, Maximised, Minimised };

// The fields down to fill are what messages asked for. The ones after it are results that Layout
// rewrites on each pass, so a change to the first group shows only after Layout has run.
struct Band {
  UINT style = 0;
  HWND child = nullptr;
  UINT cxMinChild = 0, cyMinChild = 0, cx = 0, cxIdeal = 0, wID = 0;
  LPARAM lParam = 0;
  Fill fill = Fill::Width;
  // Laid out.
  RECT rect{};
  // In client coordinates, and current only while chevronShown is true: Layout clears the flag on
  // each pass but leaves the old rectangle standing.
  RECT chevron{};
  bool chevronShown = false;
  // Stays -1 for a hidden band, which Paint relies on to skip bands that have no place.
  int row = -1;
};

struct State {
  std::vector<Band> bands;
  HIMAGELIST images = nullptr;
  HFONT font = nullptr;
  // The height of the last layout, kept to tell whether RBN_HEIGHTCHANGE is due; 0 when no band is
  // visible, even with a divider.
  int barHeight = 0;
  int rows = 0;
  int pressed = -1;  // the band whose chevron is held down
  // Set while Layout moves windows, so that the WM_SIZE caused by its own resize does not start a
  // second layout inside the first.
  bool laying = false;
};

State* StateOf(HWND hwnd) { return reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool Visible(const Band& b) { return !(b.style & RBBS_HIDDEN); }
bool Contains(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

int VisibleCount(const State& s) {
  return static_cast<int>(std::count_if(s.bands.begin(), s.bands.end(), Visible));
}

// The gripper depends on how many bands are visible: with two, each plain band has a header of 8;
// hide one and the other's drops to 0 unless it has RBBS_GRIPPERALWAYS. RBBS_NOGRIPPER and
// RBBS_FIXEDSIZE win over that style.
int HeaderOf(const State& s, const Band& b) {
  if (b.style & (RBBS_NOGRIPPER | RBBS_FIXEDSIZE)) return 0;
  return (VisibleCount(s) > 1 || (b.style & RBBS_GRIPPERALWAYS)) ? kGripper : 0;
}
// With a gripper and cxMinChild 50 this is 8 + 2 + 50 + 2 = 62, while CutWidth for the same band
// is 8 + 2 + 14 + 2 = 26.
int MinWidth(const State& s, const Band& b) { return HeaderOf(s, b) + kLead + static_cast<int>(b.cxMinChild) + kTail; }
// The least a band with a chevron is cut to: its header and the chevron.
int CutWidth(const State& s, const Band& b) { return HeaderOf(s, b) + kLead + kChevron + kTail; }

// The rows: the indexes of the visible bands, a new row at every break.
std::vector<std::vector<int>> Rows(const State& s) {
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < static_cast<int>(s.bands.size()); ++i) {
    const Band& b = s.bands[static_cast<std::size_t>(i)];
    if (!Visible(b)) continue;
    // The first visible band opens a row with or without RBBS_BREAK. A break on a hidden band has
    // no effect, since hidden bands were skipped before this test.
    if (rows.empty() || (b.style & RBBS_BREAK)) rows.emplace_back();
    rows.back().push_back(i);
  }
  return rows;
}

// Shares the room among the bands of one row in two steps: each band gets its wished or least
// width, then the surplus is handed to one band or the excess is cut. With a room of 300 and bands
// of 100 and 80, the second grows to 200. The row must not be empty; Rows makes none without a
// band.
void Widths(State& s, const std::vector<int>& row, int room) {
  std::vector<int> w(row.size());
  int maximised = -1, used = 0;
  for (std::size_t k = 0; k < row.size(); ++k) {
    Band& b = s.bands[static_cast<std::size_t>(row[k])];
    const int least = MinWidth(s, b);
    switch (b.fill) {
      case Fill::Width: w[k] = std::max(static_cast<int>(b.cx), least); break;
      case Fill::Minimised: w[k] = least; break;
      case Fill::Maximised:
        w[k] = least;
        // If a row has several maximised bands, the last one takes the rest and the others stay at
        // their minimum.
        maximised = static_cast<int>(k);
        break;
    }
    used += w[k];
  }
  if (used < room) {  // the rest goes to the maximised band, else to the row's last that is not minimised
    // The last band is the fallback, so a row of minimised bands still fills the room.
    std::size_t taker = row.size() - 1;
    if (maximised >= 0) {
      taker = static_cast<std::size_t>(maximised);
    } else {
      for (std::size_t k = row.size(); k-- > 0;)
        if (s.bands[static_cast<std::size_t>(row[k])].fill != Fill::Minimised) {
          taker = k;
          break;
        }
    }
    w[taker] += room - used;
  } else {
    // Too wide: cut from the right, first down to the bands' minimums, then bands with a chevron further.
    int over = used - room;
    // Example: a room of 100, widths 80 and 60, minimums 62 and 40. The first pass cuts the right
    // band to 40 and the left to 62, leaving 2 over; the second takes them from the right band if
    // it has a chevron, giving 38. Without chevron bands the row stays wider than the room.
    for (int pass = 0; pass < 2 && over > 0; ++pass)
      for (std::size_t k = row.size(); k-- > 0 && over > 0;) {
        const Band& b = s.bands[static_cast<std::size_t>(row[k])];
        const int floor = pass == 0 ? std::min(w[k], MinWidth(s, b))
                                    : ((b.style & RBBS_USECHEVRON) ? std::min(w[k], CutWidth(s, b)) : w[k]);
        // The floor was held to at most w[k], so the cut cannot turn negative. That matters in the
        // second pass, where CutWidth may exceed the width of a band with a tiny child.
        const int cut = std::min(over, w[k] - floor);
        w[k] -= cut;
        over -= cut;
      }
  }
  int x = 0;
  for (std::size_t k = 0; k < row.size(); ++k) {
    Band& b = s.bands[static_cast<std::size_t>(row[k])];
    b.rect.left = x;
    b.rect.right = x + w[k];
    x += w[k];
  }
}

// Fills only the header. Callers with a larger record set the rest first and pass the address of
// its hdr member, from which the receiver reaches the whole record.
void Notify(HWND hwnd, UINT code, NMHDR* hdr) {
  *hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  plat::comctl::detail::Notify(GetParent(hwnd), hdr);
}

// Lays every band out in the client width, places the children and keeps the
// control as tall as its bar.
void Layout(HWND hwnd, State& s) {
  if (s.laying) return;
  s.laying = true;
  RECT client{};
  GetClientRect(hwnd, &client);
  const int room = client.right - client.left;
  const DWORD style = StyleOf(hwnd);
  const auto rows = Rows(s);
  // Clears the old results first, because hidden bands appear in no row and would otherwise keep a
  // stale place.
  for (Band& b : s.bands) {
    b.row = -1;
    b.rect = RECT{};
    b.chevronShown = false;
  }
  int tallest = 0;
  std::vector<int> heights;
  for (const auto& row : rows) {
    int h = 0;
    for (int i : row) h = std::max(h, static_cast<int>(s.bands[static_cast<std::size_t>(i)].cyMinChild));
    // A tallest child of 22 makes a row of 26. Without RBS_VARHEIGHT the largest of these heights
    // is used for each row.
    heights.push_back(h + 2 * kPadY);
    tallest = std::max(tallest, h + 2 * kPadY);
  }
  int y = (style & CCS_NODIVIDER) ? 0 : kDivider;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int h = (style & RBS_VARHEIGHT) ? heights[r] : tallest;
    Widths(s, rows[r], room);
    for (int i : rows[r]) {
      Band& b = s.bands[static_cast<std::size_t>(i)];
      b.row = static_cast<int>(r);
      b.rect.top = y;
      b.rect.bottom = y + h;
    }
    y += h;
    if (r + 1 < rows.size() && (style & RBS_BANDBORDERS)) y += kRowBorder;
  }
  s.rows = static_cast<int>(rows.size());
  const int barHeight = rows.empty() ? 0 : y;
  // The children in their bands.
  for (Band& b : s.bands) {
    // A child may have been destroyed by its owner since it was set; its band keeps its place, but
    // there is no window to move.
    if (!b.child || !IsWindow(b.child)) continue;
    if (!Visible(b)) {
      ShowWindow(b.child, SW_HIDE);
      continue;
    }
    const int left = b.rect.left + HeaderOf(s, b) + kLead;
    int right = b.rect.right - kTail;
    // Compares the child's room with its ideal width; cxIdeal 0 never brings a chevron. A gripper
    // band from 0 to 100 has room from 10 to 98, which is 88: with an ideal of 120 the chevron
    // takes 84 to 98 and the child keeps 74.
    if ((b.style & RBBS_USECHEVRON) && b.cxIdeal > 0 && right - left < static_cast<int>(b.cxIdeal)) {
      b.chevronShown = true;
      right = std::max(left, right - kChevron);
      b.chevron = RECT{right, b.rect.top + 1, right + kChevron, b.rect.bottom - 1};
    }
    const int h = static_cast<int>(b.cyMinChild);
    const int top = b.rect.top + (b.rect.bottom - b.rect.top - h) / 2;
    SetWindowPos(b.child, nullptr, left, top, std::max(0, right - left), h, SWP_NOZORDER | SWP_NOACTIVATE);
    // Tests the child's own style bit rather than IsWindowVisible, which would also answer false
    // while a parent is hidden.
    if (!(GetWindowLongW(b.child, GWL_STYLE) & WS_VISIBLE)) ShowWindow(b.child, SW_SHOWNA);
  }
  const bool changed = barHeight != s.barHeight;
  s.barHeight = barHeight;
  // Gives the window the height whose client part equals the bar height by adding the frame. For a
  // bar of 28, a window of 30 and a client height of 26, the new window height is 28 + 4 = 32.
  if (client.bottom - client.top != barHeight && !(style & CCS_NORESIZE)) {
    RECT window{};
    GetWindowRect(hwnd, &window);
    SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left, barHeight + (window.bottom - window.top) -
                 (client.bottom - client.top), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  s.laying = false;
  // Told last, with laying already cleared and the new height stored, so the parent may ask for
  // the height or change bands from its handler.
  if (changed) {
    NMHDR hdr{};
    Notify(hwnd, RBN_HEIGHTCHANGE, &hdr);
  }
}

// WPARAM is unsigned, so an index of -1 becomes a huge number and is refused by the same
// comparison.
bool Valid(const State& s, WPARAM index) { return index < s.bands.size(); }

// Applies the fields of info to the band; false (nothing changed) for a child that is no window.
bool Apply(State& s, Band& b, const REBARBANDINFOW& info) {
  if ((info.fMask & RBBIM_CHILD) && info.hwndChild && !IsWindow(info.hwndChild)) return false;
  if (info.fMask & RBBIM_STYLE) b.style = info.fStyle;
  if (info.fMask & RBBIM_CHILDSIZE) {
    b.cxMinChild = info.cxMinChild;
    b.cyMinChild = info.cyMinChild;
  }
  if (info.fMask & RBBIM_SIZE) {
    b.cx = info.cx;
    b.fill = Fill::Width;
  }
  if (info.fMask & RBBIM_IDEALSIZE) b.cxIdeal = info.cxIdeal;
  if (info.fMask & RBBIM_ID) b.wID = info.wID;
  if (info.fMask & RBBIM_LPARAM) b.lParam = info.lParam;
  static_cast<void>(s);
  return true;
}

// The band's new child goes under the rebar; the one it replaces is hidden.
void SetChild(HWND hwnd, Band& b, const REBARBANDINFOW& info) {
  // Setting the child that is already there does nothing. A null child empties the band; the old
  // window is hidden but not destroyed.
  if (!(info.fMask & RBBIM_CHILD) || info.hwndChild == b.child) return;
  if (b.child && IsWindow(b.child)) ShowWindow(b.child, SW_HIDE);
  b.child = info.hwndChild;
  if (b.child && GetParent(b.child) != hwnd) SetParent(b.child, hwnd);
}

const REBARBANDINFOW* BandInfo(LPARAM lParam) {
  const auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
  return info && info->cbSize >= REBARBANDINFOW_V6_SIZE ? info : nullptr;
}

LRESULT Insert(HWND hwnd, State& s, WPARAM place, LPARAM lParam) {
  const REBARBANDINFOW* info = BandInfo(lParam);
  if (!info) return FALSE;
  Band b;
  // The band is filled before it joins the list, so a refused child leaves the bands as they were.
  if (!Apply(s, b, *info)) return FALSE;
  SetChild(hwnd, b, *info);
  // A negative place appends, and one past the end is pulled back: with three bands, both -1 and 7
  // insert at 3.
  const auto at = static_cast<std::size_t>(static_cast<int>(place) < 0 ? s.bands.size()
                                                                        : std::min<std::size_t>(place, s.bands.size()));
  s.bands.insert(s.bands.begin() + static_cast<std::ptrdiff_t>(at), b);
  Layout(hwnd, s);
  return TRUE;
}

LRESULT SetInfo(HWND hwnd, State& s, WPARAM index, LPARAM lParam) {
  const REBARBANDINFOW* info = BandInfo(lParam);
  if (!info || !Valid(s, index)) return FALSE;
  Band& b = s.bands[index];
  if (!Apply(s, b, *info)) return FALSE;
  SetChild(hwnd, b, *info);
  Layout(hwnd, s);
  return TRUE;
}

LRESULT GetInfo(const State& s, WPARAM index, LPARAM lParam) {
  auto* info = reinterpret_cast<REBARBANDINFOW*>(lParam);
  if (!info || info->cbSize < REBARBANDINFOW_V6_SIZE || !Valid(s, index)) return FALSE;
  const Band& b = s.bands[index];
  if (info->fMask & RBBIM_STYLE) info->fStyle = b.style;
  if (info->fMask & RBBIM_CHILD) info->hwndChild = b.child;
  if (info->fMask & RBBIM_CHILDSIZE) {
    info->cxMinChild = b.cxMinChild;
    info->cyMinChild = b.cyMinChild;
  }
  // Answers the width the band has on screen, not the cx that was set; a hidden band answers 0.
  if (info->fMask & RBBIM_SIZE) info->cx = static_cast<UINT>(std::max<LONG>(0, b.rect.right - b.rect.left));
  if (info->fMask & RBBIM_IDEALSIZE) info->cxIdeal = b.cxIdeal;
  if (info->fMask & RBBIM_ID) info->wID = b.wID;
  if (info->fMask & RBBIM_LPARAM) info->lParam = b.lParam;
  return TRUE;
}

void Maximize(HWND hwnd, State& s, WPARAM index, bool ideal) {
  if (!Valid(s, index)) return;
  Band& b = s.bands[index];
  if (ideal) {
    b.fill = Fill::Width;
    b.cx = b.cxIdeal;
  } else {
    // One band of a row takes the rest: another maximised there keeps the width it has now.
    for (Band& other : s.bands)
      if (&other != &b && other.row == b.row && other.fill == Fill::Maximised) {
        other.fill = Fill::Width;
        other.cx = static_cast<UINT>(std::max<LONG>(0, other.rect.right - other.rect.left));
      }
    b.fill = Fill::Maximised;
  }
  Layout(hwnd, s);
}

// Shared by a click on the chevron, which passes 0 as the value, and RB_PUSHCHEVRON, which passes
// the caller's.
void PushChevron(HWND hwnd, State& s, WPARAM index, LPARAM appValue) {
  if (!Valid(s, index)) return;
  const Band b = s.bands[index];
  if (!Visible(b) || !(b.style & RBBS_USECHEVRON)) return;
  NMREBARCHEVRON nm{};
  nm.uBand = static_cast<UINT>(index);
  nm.wID = b.wID;
  nm.lParam = b.lParam;
  // The message may come while no chevron shows; the parent then gets the place at the band's
  // right end where one would be. For a band ending at 200 that is 184 to 198.
  nm.rc = b.chevronShown ? b.chevron : RECT{b.rect.right - kTail - kChevron, b.rect.top, b.rect.right - kTail,
                                            b.rect.bottom};
  nm.lParamNM = appValue;
  Notify(hwnd, RBN_CHEVRONPUSHED, &nm.hdr);
}

void DrawChevron(HDC dc, const RECT& r, bool pressed) {
  if (pressed) {
    RECT edge = r;
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  }
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = (r.left + r.right) / 2 - 3 + (pressed ? 1 : 0);
  const int cy = r.top + 6 + (pressed ? 1 : 0);
  // Two small '>' marks side by side, two pixels thick.
  for (int mark = 0; mark < 2; ++mark)
    for (int thick = 0; thick < 2; ++thick) {
      const int x = cx + mark * 4 + thick;
      MoveToEx(dc, x, cy, nullptr);
      LineTo(dc, x + 2, cy + 2);
      LineTo(dc, x - 1, cy + 5);
    }
  // The pen must be out of the device context before it is deleted, as GDI does not delete a
  // selected pen.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void Paint(HWND hwnd, State& s) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  const DWORD style = StyleOf(hwnd);
  if (!(style & CCS_NODIVIDER)) {
    RECT top{client.left, 0, client.right, kDivider};
    DrawEdge(dc, &top, EDGE_ETCHED, BF_TOP);
  }
  // Comparing with the previous band's row is enough to find a row's start, since Rows numbers
  // rows in band order.
  int lastRow = -1;
  for (const Band& b : s.bands) {
    if (!Visible(b) || b.row < 0) continue;
    const bool firstInRow = b.row != lastRow;
    lastRow = b.row;
    if (firstInRow && b.row > 0 && (style & RBS_BANDBORDERS)) {
      RECT line{client.left, b.rect.top - kRowBorder, client.right, b.rect.top};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    }
    if (!firstInRow && (style & RBS_BANDBORDERS)) {
      RECT line{b.rect.left, b.rect.top, b.rect.left + 2, b.rect.bottom};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
    }
    if (HeaderOf(s, b) > 0) {
      RECT grip{b.rect.left + 2, b.rect.top + 2, b.rect.left + 5, b.rect.bottom - 2};
      DrawEdge(dc, &grip, BDR_RAISEDINNER, BF_RECT);
    }
    if (b.chevronShown) DrawChevron(dc, b.chevron, s.pressed == static_cast<int>(&b - s.bands.data()));
  }
  EndPaint(hwnd, &ps);
}

void OnButtonDown(HWND hwnd, State& s, POINT pt) {
  for (std::size_t i = 0; i < s.bands.size(); ++i) {
    const Band& b = s.bands[i];
    if (!Visible(b) || !b.chevronShown || !Contains(b.chevron, pt)) continue;
    s.pressed = static_cast<int>(i);
    InvalidateRect(hwnd, &b.chevron, TRUE);
    // Paints the pressed look now: the notification below returns only when the parent is done,
    // which may be after a whole menu.
    UpdateWindow(hwnd);
    PushChevron(hwnd, s, i, 0);
    // The parent may have destroyed the rebar or removed bands during the notification, so the
    // window, its state and the index are checked before they are used again.
    if (IsWindow(hwnd) && StateOf(hwnd) == &s) {
      s.pressed = -1;
      if (i < s.bands.size()) InvalidateRect(hwnd, &s.bands[i].chevron, TRUE);
    }
    return;
  }
}

LRESULT ReBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The state exists from the first creation message on, so WM_SIZE during creation already
    // finds it. Messages that come earlier take the default path above.
    SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(new State));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State* s = StateOf(hwnd);
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case RB_INSERTBANDW:
      return Insert(hwnd, *s, wParam, lParam);
    case RB_SETBANDINFOW:
      return SetInfo(hwnd, *s, wParam, lParam);
    case RB_GETBANDINFOW:
      return GetInfo(*s, wParam, lParam);
    case RB_DELETEBAND:
      if (!Valid(*s, wParam)) return FALSE;
      s->bands.erase(s->bands.begin() + static_cast<std::ptrdiff_t>(wParam));
      Layout(hwnd, *s);
      return TRUE;
    case RB_GETBANDCOUNT:
      return static_cast<LRESULT>(s->bands.size());
    case RB_GETROWCOUNT:
      return s->rows;
    case RB_GETBARHEIGHT:
      return s->barHeight;
    case RB_GETRECT:
      if (!Valid(*s, wParam) || !lParam) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = s->bands[wParam].rect;
      return TRUE;
    case RB_SHOWBAND: {
      if (!Valid(*s, wParam)) return FALSE;
      Band& b = s->bands[wParam];
      const UINT was = b.style;
      b.style = lParam ? (b.style & ~RBBS_HIDDEN) : (b.style | RBBS_HIDDEN);
      if (b.style != was) Layout(hwnd, *s);
      return TRUE;
    }
    case RB_MAXIMIZEBAND:
      Maximize(hwnd, *s, wParam, lParam != 0);
      return 0;
    case RB_MINIMIZEBAND:
      if (Valid(*s, wParam)) {
        s->bands[wParam].fill = Fill::Minimised;
        Layout(hwnd, *s);
      }
      return 0;
    case RB_PUSHCHEVRON:
      PushChevron(hwnd, *s, wParam, lParam);
      return 0;
    case RB_SETBARINFO: {
      const auto* info = reinterpret_cast<const REBARINFO*>(lParam);
      if (!info || info->cbSize < sizeof(REBARINFO)) return FALSE;
      s->images = info->himl;
      return TRUE;
    }
    case WM_SIZE: {
      const LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
      // This size comes from Layout itself, which is still running and finishes the work with the
      // new height.
      if (s->laying) return r;
      Layout(hwnd, *s);
      if (StyleOf(hwnd) & RBS_AUTOSIZE) {
        NMRBAUTOSIZE nm{};
        // Read after Layout, which may have changed the window's height.
        GetClientRect(hwnd, &nm.rcTarget);
        nm.rcActual = RECT{0, 0, nm.rcTarget.right, s->barHeight};
        nm.fChanged = FALSE;
        Notify(hwnd, RBN_AUTOSIZE, &nm.hdr);
      }
      return r;
    }
    case WM_NOTIFY:  // the children's notifications are the parent's
      if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, WM_NOTIFY, wParam, lParam);
      return 0;
    case WM_COMMAND: {
      // A command that names its window goes back to it reflected; a menu's goes up to the parent.
      auto from = reinterpret_cast<HWND>(lParam);
      if (from && IsWindow(from)) return SendMessageW(from, OCM_COMMAND, wParam, lParam);
      if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, WM_COMMAND, wParam, lParam);
      return 0;
    }
    case WM_LBUTTONDOWN:
      OnButtonDown(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_NCDESTROY:
      // The slot is emptied before the delete, so a message arriving later finds no state.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete s;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterReBarClass() {
  return detail::RegisterBarClass(REBARCLASSNAMEW, ReBarProc, CS_HREDRAW | CS_VREDRAW, COLOR_BTNFACE);
}

}  // namespace plat::comctl
