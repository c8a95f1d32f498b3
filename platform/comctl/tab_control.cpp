// The tab control's window class: items, selection, the fixed metrics, the classic look, clicks, arrow
// keys and hot tracking.
#include "platform/comctl/tab_control.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

// Runs a single-row tab control whose items, selection and hot tab live in a TabState hung on the
// window. Nothing measured is stored: painting, hit testing and the rectangle messages recompute
// the layout through RowHeight and TabRects, so a new font or image list takes effect at the next
// use. Mouse and keyboard choices go through UserSelect, which asks the parent first and tells it
// afterwards; the TCM_ messages change the state without notifying. The state is made on first use
// and freed on WM_NCDESTROY.
constexpr int kDataSlot = 0;       // window extra bytes: the control's state
constexpr int kTextPadding = 6;    // on both sides of a tab's content
constexpr int kImageGap = 3;       // between a tab's image and its text
constexpr int kFrame = 2;          // the raised frame's width
constexpr int kSelectedRise = 2;   // how much taller the selected tab stands

struct Item {
  // The flags given at insertion; HasImage reads them later to tell whether an image was set.
  UINT mask = 0;
  std::wstring text;
  int image = -1;
  LPARAM param = 0;
};

// Selected is -1 or a valid index, and InsertItem, DeleteItem and TCM_DELETEALLITEMS keep it so
// when the items shift.
struct TabState {
  std::vector<Item> items;
  int selected = -1;
  int hot = -1;
  bool tracking = false;  // a WM_MOUSELEAVE is on its way
  HIMAGELIST images = nullptr;  // the caller's
  HFONT font = nullptr;         // the caller's
};

// Doesn't create the state, so it is the one to use where the window may already be gone.
TabState* StateOf(HWND hwnd) { return reinterpret_cast<TabState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

// Creates the state on the first call, whichever message that is, so no creation message needs
// handling.
TabState& State(HWND hwnd) {
  TabState* state = StateOf(hwnd);
  if (!state) {
    state = new TabState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

HFONT FontOf(const TabState& s) {
  return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

SIZE ImageSize(const TabState& s) {
  int cx = 0, cy = 0;
  if (s.images) ImageList_GetIconSize(s.images, &cx, &cy);
  return SIZE{cx, cy};
}

bool HasImage(const TabState& s, const Item& item) {
  // The index is checked against the list at each use because the list can be set or replaced
  // after the items were inserted.
  return s.images && (item.mask & TCIF_IMAGE) && item.image >= 0 && item.image < ImageList_GetImageCount(s.images);
}

// The metrics need a DC with the font: a memory DC keeps them independent of painting.
class FontDc {
 public:
  // Only text is measured here, so the memory DC needs no bitmap of its own. The screen DC serves
  // just as the model and is released at once.
  explicit FontDc(const TabState& s) {
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    m_old = SelectObject(m_dc, FontOf(s));
  }
  ~FontDc() {
    // The font belongs to the caller or the system, so it is taken out of the DC and not deleted.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
  }
  // A copy would delete the same DC twice.
  FontDc(const FontDc&) = delete;
  FontDc& operator=(const FontDc&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
};

// The DC must already have the control's font selected. A text height of 13 with images 16 high
// gives 16 + 6 = 22.
int RowHeight(const TabState& s, HDC dc) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  return std::max<int>(tm.tmHeight, ImageSize(s).cy) + 6;
}

// For callers with no prepared DC, such as AdjustRect.
int RowHeight(const TabState& s) {
  FontDc dc(s);
  return RowHeight(s, dc.Get());
}

// Each tab's rectangle as it stands unselected: one row from the left, the selected one's neighbours
// leaving room for it to widen.
std::vector<RECT> TabRects(const TabState& s, HDC dc) {
  const int row = RowHeight(s, dc);
  const SIZE image = ImageSize(s);
  std::vector<RECT> rects;
  // Starts 2 in, so that a selected first tab, widened by SelectedRect, begins at 0.
  int x = kFrame;
  for (const Item& item : s.items) {
    int width = 2 * kTextPadding;
    SIZE text{};
    if (!item.text.empty()) GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text);
    width += text.cx;
    // Text 40 wide with a 16 wide image makes 12 + 40 + 16 + 3 = 71, so the first tab runs from 2
    // to 73 and the next starts at 73. An image without text gets no gap.
    if (HasImage(s, item)) width += image.cx + (text.cx > 0 ? kImageGap : 0);
    rects.push_back(RECT{x, kSelectedRise, x + width, row});
    x += width;
  }
  return rects;
}

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void Fill(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// Two wider on either side, two higher and one lower: 2, 2, 73, 22 becomes 0, 0, 75, 23. Drawing
// and hit testing must both use it to agree.
RECT SelectedRect(RECT r) { return RECT{r.left - 2, r.top - kSelectedRise, r.right + 2, r.bottom + 1}; }

int HitTest(HWND hwnd, POINT at) {
  const TabState& s = State(hwnd);
  FontDc dc(s);
  const std::vector<RECT> rects = TabRects(s, dc.Get());
  // The selected tab is tested first because it overlaps its neighbours by two pixels and is
  // painted over them: with the rectangle 0 to 75, x 74 is still its own although the next tab
  // starts at 73.
  if (s.selected >= 0 && s.selected < static_cast<int>(rects.size()) &&
      Contains(SelectedRect(rects[static_cast<std::size_t>(s.selected)]), at))
    return s.selected;
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (Contains(rects[i], at)) return static_cast<int>(i);
  return -1;
}

// Waits for the parent's answer, so the parent's handler can change or destroy the control before
// this returns. Without a parent the answer is 0, which UserSelect takes as consent.
LRESULT Notify(HWND hwnd, UINT code) {
  NMHDR header{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  HWND parent = GetParent(hwnd);
  return parent ? SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

// A user's choice: the parent may keep the old tab.
void UserSelect(HWND hwnd, int index) {
  TabState& s = State(hwnd);
  // The key handler relies on this range test: right on the last tab passes an index equal to the
  // count and is dropped here.
  if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.selected) return;
  // Any nonzero answer keeps the old tab. After this call s may refer to a freed state and must
  // not be used.
  if (Notify(hwnd, TCN_SELCHANGING) != 0) return;
  // StateOf and not State: for a destroyed window State would allocate a new one.
  TabState* still = StateOf(hwnd);  // the parent may have changed the items while it was asked
  if (!still || index >= static_cast<int>(still->items.size())) return;
  still->selected = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  // Comes after the new selection is stored, so a parent that asks TCM_GETCURSEL in its handler
  // gets the new tab.
  Notify(hwnd, TCN_SELCHANGE);
}

void DrawTab(HWND hwnd, const TabState& s, HDC dc, std::size_t i, RECT r, bool selected, int frameTop) {
  const Item& item = s.items[i];
  if (selected) r = SelectedRect(r);
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
  // The face, and for the selected tab the frame's top lines under it: the tab opens into the page.
  RECT face{r.left + 1, r.top + 1, r.right - 1, selected ? frameTop + kFrame : r.bottom};
  FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  const int bottom = selected ? frameTop + 1 : r.bottom;
  HPEN pen = CreatePen(PS_SOLID, 1, light);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, r.left, bottom, nullptr);  // left side, a cut corner, the top
  LineTo(dc, r.left, r.top + 2);
  LineTo(dc, r.left + 2, r.top);
  LineTo(dc, r.right - 2, r.top);
  // The pen must leave the DC before it can be deleted.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  RECT inner{r.right - 2, r.top + 1, r.right - 1, bottom};  // right side: shadow inside, dark outside
  Fill(dc, inner, shadow);
  RECT outer{r.right - 1, r.top + 2, r.right, bottom};
  Fill(dc, outer, dark);
  SetPixel(dc, r.right - 2, r.top + 1, dark);

  RECT content{r.left + kTextPadding, r.top + kSelectedRise, r.right - kTextPadding, r.bottom};
  // With a row of 22 the content spans 1 to 23 on the selected tab and 4 to 22 on the others, so
  // centred text stands at 12 instead of 13: one pixel higher.
  if (selected) content.top -= 1;
  if (HasImage(s, item)) {
    const SIZE image = ImageSize(s);
    ImageList_Draw(s.images, item.image, dc, content.left,
                   content.top + (content.bottom - content.top - image.cy) / 2, ILD_TRANSPARENT);
    content.left += image.cx + kImageGap;
  }
  if (!item.text.empty()) {
    // The hot index is kept up to date without the style too, so the style is checked here as
    // well.
    const bool hot = (GetWindowLongW(hwnd, GWL_STYLE) & TCS_HOTTRACK) && static_cast<int>(i) == s.hot;
    SetTextColor(dc, GetSysColor(hot ? COLOR_HOTLIGHT : COLOR_BTNTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &content,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  }
  // Drawn from the focus at paint time, which is why WM_SETFOCUS and WM_KILLFOCUS invalidate the
  // control.
  if (selected && GetFocus() == hwnd) {
    RECT focus{r.left + 3, r.top + 3, r.right - 3, r.bottom - 2};
    DrawFocusRect(dc, &focus);
  }
}

void Paint(HWND hwnd, HDC dc) {
  const TabState& s = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  // Has to come before RowHeight and TabRects, which measure with whatever font the DC holds.
  HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
  const int frameTop = RowHeight(s, dc);
  RECT frame{client.left, frameTop, client.right, client.bottom};
  // The frame goes first, then the unselected tabs, then the selected one, which has to cover both
  // the frame's top lines and its neighbours' sides.
  DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
  const std::vector<RECT> rects = TabRects(s, dc);
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (static_cast<int>(i) != s.selected) DrawTab(hwnd, s, dc, i, rects[i], false, frameTop);
  if (s.selected >= 0 && s.selected < static_cast<int>(rects.size()))
    DrawTab(hwnd, s, dc, static_cast<std::size_t>(s.selected), rects[static_cast<std::size_t>(s.selected)], true,
            frameTop);
  SelectObject(dc, oldFont);
}

void SetHot(HWND hwnd, int hot) {
  TabState& s = State(hwnd);
  // Mouse moves within one tab end here and cause no repaint.
  if (hot == s.hot) return;
  s.hot = hot;
  if (GetWindowLongW(hwnd, GWL_STYLE) & TCS_HOTTRACK) InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT InsertItem(HWND hwnd, WPARAM wParam, const TCITEMW* given) {
  TabState& s = State(hwnd);
  const int index = static_cast<int>(wParam);
  if (!given || index < 0) return -1;
  Item item;
  item.mask = given->mask;
  // The text is copied, so the caller's buffer may go once the message returns. Fields the mask
  // doesn't name keep their defaults.
  if ((given->mask & TCIF_TEXT) && given->pszText) item.text = given->pszText;
  if (given->mask & TCIF_IMAGE) item.image = given->iImage;
  if (given->mask & TCIF_PARAM) item.param = given->lParam;
  // An index past the end appends; the answer is the place actually used.
  const int at = std::min(index, static_cast<int>(s.items.size()));
  s.items.insert(s.items.begin() + at, item);
  // The first item of an empty control becomes selected, with no notification. Otherwise inserting
  // at 0 with tab 1 selected makes the selection 2.
  if (s.selected < 0 && s.items.size() == 1) s.selected = 0;
  else if (s.selected >= at) ++s.selected;  // the selected item keeps its selection
  InvalidateRect(hwnd, nullptr, TRUE);
  return at;
}

LRESULT DeleteItem(HWND hwnd, WPARAM wParam) {
  TabState& s = State(hwnd);
  const int index = static_cast<int>(wParam);
  if (index < 0 || index >= static_cast<int>(s.items.size())) return FALSE;
  s.items.erase(s.items.begin() + index);
  // Deleting the selected tab leaves none selected and doesn't tell the parent; choosing another
  // is up to the caller. Deleting 0 with 2 selected makes it 1.
  if (index == s.selected) s.selected = -1;
  else if (index < s.selected) --s.selected;
  if (s.hot >= static_cast<int>(s.items.size())) s.hot = -1;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT GetItem(HWND hwnd, WPARAM wParam, TCITEMW* out) {
  const TabState& s = State(hwnd);
  const int index = static_cast<int>(wParam);
  if (!out || index < 0 || index >= static_cast<int>(s.items.size())) return FALSE;
  const Item& item = s.items[static_cast<std::size_t>(index)];
  if ((out->mask & TCIF_TEXT) && out->pszText && out->cchTextMax > 0) {
    // One place is kept for the ending null: with cchTextMax 4, "Hello" comes back as "Hel".
    const std::size_t n = std::min(item.text.size(), static_cast<std::size_t>(out->cchTextMax - 1));
    std::copy_n(item.text.c_str(), n, out->pszText);
    out->pszText[n] = L'\0';
  }
  if (out->mask & TCIF_IMAGE) out->iImage = item.image;
  if (out->mask & TCIF_PARAM) out->lParam = item.param;
  return TRUE;
}

// Converts in place between the control's outer rectangle and the page area inside it. With a row
// of 22 the top margin is 24, so 0, 0, 300, 200 shrinks to 2, 24, 298, 198, and with larger set
// goes back.
LRESULT AdjustRect(HWND hwnd, bool larger, RECT* r) {
  if (!r) return 0;
  const int top = RowHeight(State(hwnd)) + kFrame;
  if (larger)
    *r = RECT{r->left - kFrame, r->top - top, r->right + kFrame, r->bottom + kFrame};
  else
    *r = RECT{r->left + kFrame, r->top + top, r->right - kFrame, r->bottom - kFrame};
  return 0;
}

LRESULT TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TCM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(State(hwnd).images);
    case TCM_SETIMAGELIST: {
      TabState& s = State(hwnd);
      HIMAGELIST old = s.images;
      s.images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The old list is handed back and not destroyed, since it is the caller's.
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETITEMCOUNT:
      return static_cast<LRESULT>(State(hwnd).items.size());
    case TCM_INSERTITEMW:
      return InsertItem(hwnd, wParam, reinterpret_cast<const TCITEMW*>(lParam));
    case TCM_DELETEITEM:
      return DeleteItem(hwnd, wParam);
    case TCM_DELETEALLITEMS: {
      TabState& s = State(hwnd);
      s.items.clear();
      // Both indexes must go with the items, or they would point past the end of the empty list.
      s.selected = s.hot = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETITEMW:
      return GetItem(hwnd, wParam, reinterpret_cast<TCITEMW*>(lParam));
    case TCM_GETITEMRECT: {
      const TabState& s = State(hwnd);
      auto* out = reinterpret_cast<RECT*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!out || index < 0 || index >= static_cast<int>(s.items.size())) return FALSE;
      FontDc dc(s);
      *out = TabRects(s, dc.Get())[static_cast<std::size_t>(index)];
      return TRUE;
    }
    case TCM_GETCURSEL:
      return State(hwnd).selected;
    case TCM_SETCURSEL: {
      TabState& s = State(hwnd);
      const int index = static_cast<int>(wParam);
      // The answer -1 means either a refused index or that no tab was selected before.
      if (index < 0 || index >= static_cast<int>(s.items.size())) return -1;
      const int old = s.selected;
      if (index != old) {
        s.selected = index;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return old;
    }
    case TCM_ADJUSTRECT:
      return AdjustRect(hwnd, wParam != 0, reinterpret_cast<RECT*>(lParam));
    case WM_SETFONT:
      State(hwnd).font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(static_cast<std::uintptr_t>(lParam))) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(State(hwnd).font);
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {  // a quick second press on another tab chooses it too
      const int hit = HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (hit < 0) return 0;
      // SetFocus runs the focus handlers of both windows before it returns, so they finish before
      // the parent is asked about the change. They may alter the items; UserSelect checks the
      // index again.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      UserSelect(hwnd, hit);
      return 0;
    }
    case WM_KEYDOWN: {
      const int selected = State(hwnd).selected;
      // Left on the first tab goes on to the default handling, while right is always consumed.
      // With nothing selected, right gives -1 + 1 = 0 and chooses the first tab.
      if (wParam == VK_LEFT && selected > 0) UserSelect(hwnd, selected - 1);
      else if (wParam == VK_RIGHT) UserSelect(hwnd, selected + 1);
      else break;
      return 0;
    }
    case WM_MOUSEMOVE: {
      TabState& s = State(hwnd);
      // A leave request is good for one WM_MOUSELEAVE, so it is made once per visit of the
      // pointer; if it fails, the flag stays false and the next move tries again.
      if (!s.tracking) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        s.tracking = TrackMouseEvent(&track) != FALSE;
      }
      SetHot(hwnd, HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      return 0;
    }
    case WM_MOUSELEAVE:
      // Cleared so that the next move asks for a leave message again.
      State(hwnd).tracking = false;
      SetHot(hwnd, -1);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_NCDESTROY:
      // Deleting null is harmless if no message ever created a state.
      delete StateOf(hwnd);
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

namespace plat::comctl {

bool RegisterTabControl() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive. The frame follows the client's edges, so a
  // change of either size redraws it all.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = TabProc;
  // Room for the one pointer at kDataSlot; the system zeroes it, which StateOf reads as no state
  // yet.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour stands in for a class brush as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = WC_TABCONTROLW;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace plat::comctl
