// The popup-menu loop: one "#32768" window per open level, the innermost
// holding the capture, and a nested run of the thread's queue that keeps the
// keyboard and pointer messages for itself and dispatches the rest.
#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

using plat::ui::detail::MenuItemData;

namespace {

const wchar_t kMenuClass[] = L"#32768";

// The classic metrics at 96 DPI.
constexpr int kFrame = 3;        // the raised edge and one pixel of menu colour
constexpr int kCheckColumn = 18;  // the check mark's column left of the text
constexpr int kArrowColumn = 16;  // the submenu arrow's column right of the accelerator
constexpr int kAccelGap = 12;     // between the longest label and the longest accelerator
constexpr int kSeparatorHeight = 9;

// One open menu window. Its fonts and window are plain handles that nothing frees on destruction;
// CloseInnermost, or Open when window creation fails, releases them. The vectors items, rects and
// ownerSizes share one index.
struct Level {
  HMENU menu = nullptr;
  HWND hwnd = nullptr;
  std::vector<MenuItemData> items;
  std::vector<RECT> rects;  // item rectangles in the window's client coordinates
  std::vector<SIZE> ownerSizes;  // WM_MEASUREITEM's answers, by index
  int selected = -1;
  bool selectedByMouse = false;
  RECT screen{};
  HFONT font = nullptr;
  HFONT bold = nullptr;
};

class Tracker;
// Points at the Tracker on TrackPopupMenuEx's stack while its loop runs and is null otherwise. The
// window procedure reaches the levels through it, and a second menu on the same thread is refused
// because of it.
thread_local Tracker* t_tracker = nullptr;

// A command armed by ChooseNextMenuCommand, and a record of the call that consumed it. It is kept
// per thread, so arming it on one thread does not affect menus on another.
struct TestChoice {
  std::optional<UINT> next;
  plat::ui::test::TrackedMenu last;
};
thread_local TestChoice t_choice;

bool Separator(const MenuItemData& item) { return (item.type & MFT_SEPARATOR) != 0; }
bool Disabled(const MenuItemData& item) { return (item.state & (MF_GRAYED | MF_DISABLED)) != 0; }

// The character after the first single '&' of the text, lower-cased; 0 when none.
wchar_t Mnemonic(const std::wstring& text) {
  // The bound i + 1 leaves out a trailing '&', which has no letter after it. A doubled '&&' is a
  // literal ampersand and is skipped as a pair, so "Cut && &Paste" gives 'p'.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::towlower(text[i + 1]));
  }
  return 0;
}

// The item text is "label, tab, accelerator". Without a tab, find returns npos and substr then
// yields the whole text, so the label is everything and AccelOf is empty.
std::wstring LabelOf(const std::wstring& text) { return text.substr(0, text.find(L'\t')); }
std::wstring AccelOf(const std::wstring& text) {
  std::size_t tab = text.find(L'\t');
  return tab == std::wstring::npos ? std::wstring() : text.substr(tab + 1);
}

// The work area of the monitor nearest the point, so a point off every screen still gets one. If
// the monitor cannot be queried, the whole primary screen stands in.
RECT WorkAreaAt(POINT pt) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap. Place
// depends on this when it sets a menu flush against the exclusion rectangle.
bool Overlaps(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The class belongs to the process while trackers belong to threads, so call_once keeps two
// threads opening their first menus from both registering it.
void RegisterMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = MenuWndProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kMenuClass;
    RegisterClassExW(&wc);
  });
}

// Runs one popup menu from opening to result. Run opens the first level and enters Loop, which
// feeds keys and pointer messages to Key, Char and Mouse; these change the selection, push or pop
// levels, or set m_done. The owner is called synchronously in between and may destroy the menu,
// the window or itself, so state is checked again after many of those calls.
class Tracker {
 public:
  Tracker(HWND owner, UINT flags) : m_owner(owner), m_flags(flags), m_notify(!(flags & TPM_NONOTIFY)) {
    // The pointer's position at opening serves twice: as the first m_lastMove, so a move reported
    // without real motion is ignored, and as m_start, which tells whether the pointer has moved by
    // the time a button is released.
    GetCursorPos(&m_start);
    m_lastMove = m_start;
  }

  UINT Run(HMENU menu, POINT at, const TPMPARAMS* params) {
    if (m_notify) {
      SendMessageW(m_owner, WM_ENTERMENULOOP, TRUE, 0);
      SendMessageW(m_owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    }
    // The exclusion rectangle is read only when cbSize says the caller's structure is large enough
    // to hold it.
    const RECT* exclude = params && params->cbSize >= sizeof(TPMPARAMS) ? &params->rcExclude : nullptr;
    if (Open(menu, -1, at, exclude)) Loop();
    while (!m_levels.empty()) CloseInnermost();
    if (m_notify) {
      // Flags of 0xFFFF with a null menu tell the owner that the menu has closed. The window is
      // tested before each of the two messages because handling the first may destroy it.
      if (IsWindow(m_owner)) SendMessageW(m_owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
      if (IsWindow(m_owner)) SendMessageW(m_owner, WM_EXITMENULOOP, TRUE, 0);
    }
    // The loop took WM_QUIT off the queue, so it is posted again with its exit code; otherwise the
    // caller's own message loop would never end.
    if (m_quit) PostQuitMessage(m_quitCode);
    return m_chosen;
  }

  Level* LevelOf(HWND hwnd) {
    for (auto& l : m_levels)
      if (l->hwnd == hwnd) return l.get();
    return nullptr;
  }

  // Someone else took the capture: the menu gives up.
  void CaptureLost() {
    // The tracker's own moves of the capture between levels also raise WM_CAPTURECHANGED, and
    // m_movingCapture keeps those from ending the menu.
    if (!m_movingCapture) m_done = true;
  }

  void Paint(HWND hwnd, HDC dc) {
    Level* level = LevelOf(hwnd);
    if (!level) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    RECT edge = client;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    for (std::size_t i = 0; i < level->items.size(); ++i) DrawItem(*level, static_cast<int>(i), dc);
  }

 private:
  HDC MeasureDc(Level& level, HFONT* old) {
    HDC dc = CreateCompatibleDC(nullptr);
    *old = static_cast<HFONT>(SelectObject(dc, level.font));
    return dc;
  }

  // The bold twin of the system menu font is for items marked MFS_DEFAULT; Layout and DrawItem
  // must pick between the two alike, or text would not fit its measured width.
  void MakeFonts(Level& level) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    level.font = CreateFontIndirectW(&ncm.lfMenuFont);
    LOGFONTW bold = ncm.lfMenuFont;
    bold.lfWeight = FW_BOLD;
    level.bold = CreateFontIndirectW(&bold);
  }

  // Item rectangles from the items' texts and the owner's measures; returns the window's size.
  SIZE Layout(Level& level) {
    HFONT old = nullptr;
    HDC dc = MeasureDc(level, &old);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Three pixels of air above and below the font, and at least 17 in all: a font height of 15
    // gives rows of 21.
    const int textHeight = std::max<int>(tm.tmHeight + 6, 17);
    int labelWidth = 0, accelWidth = 0, ownerWidth = 0;
    std::vector<int> heights;
    // Keeps what Measure stored and only fills in zeros for missing entries, so Measure has to run
    // before Layout for owner-drawn items to get any size.
    level.ownerSizes.resize(level.items.size(), SIZE{0, 0});
    for (std::size_t i = 0; i < level.items.size(); ++i) {
      const MenuItemData& item = level.items[i];
      if (Separator(item) && !(item.type & MFT_OWNERDRAW)) {
        heights.push_back(kSeparatorHeight);
      } else if (item.type & MFT_OWNERDRAW) {
        heights.push_back(static_cast<int>(level.ownerSizes[i].cy));
        ownerWidth = std::max<int>(ownerWidth, level.ownerSizes[i].cx);
      } else {
        SelectObject(dc, (item.state & MFS_DEFAULT) ? level.bold : level.font);
        RECT r{0, 0, 0, 0};
        std::wstring label = LabelOf(item.text), accel = AccelOf(item.text);
        // The label is measured with prefix handling, so its '&' takes no width, while the
        // accelerator is measured with DT_NOPREFIX because an '&' there is drawn as it stands.
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_CALCRECT);
        labelWidth = std::max<int>(labelWidth, r.right - r.left);
        if (!accel.empty()) {
          RECT a{0, 0, 0, 0};
          DrawTextW(dc, accel.c_str(), static_cast<int>(accel.size()), &a, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
          accelWidth = std::max<int>(accelWidth, a.right - a.left);
        }
        heights.push_back(textHeight);
      }
    }
    // The original font goes back into the DC before the DC is deleted, so that the level's fonts
    // are not left selected in it.
    SelectObject(dc, old);
    DeleteDC(dc);
    // With a widest label of 80 and a widest accelerator of 40 this gives 18 + 80 + 12 + 40 + 16 =
    // 166. The gap is counted only if some item has an accelerator.
    int width = kCheckColumn + labelWidth + (accelWidth ? kAccelGap + accelWidth : 0) + kArrowColumn;
    width = std::max(width, ownerWidth);
    width = std::max(width, 40);
    level.rects.clear();
    // Rows are stacked from just inside the frame. A text row of 21 and a separator of 9 take y
    // from 3 to 24 to 33, and the window becomes 36 high.
    int y = kFrame;
    for (int h : heights) {
      level.rects.push_back(RECT{kFrame, y, kFrame + width, y + h});
      y += h;
    }
    return SIZE{width + 2 * kFrame, y + kFrame};
  }

  void Measure(Level& level) {
    level.ownerSizes.assign(level.items.size(), SIZE{0, 0});
    for (std::size_t i = 0; i < level.items.size(); ++i) {
      const MenuItemData& item = level.items[i];
      if (!(item.type & MFT_OWNERDRAW)) continue;  // an owner-drawn separator is the owner's too
      MEASUREITEMSTRUCT mis{};
      mis.CtlType = ODT_MENU;
      mis.itemID = item.id;
      mis.itemData = item.data;
      // The height is filled in before asking, so an owner that sets only the width still gets a
      // standard row.
      mis.itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU) - 1);
      SendMessageW(m_owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
      // As the system does, the check mark's column comes on top of the owner's width.
      level.ownerSizes[i] = SIZE{static_cast<LONG>(mis.itemWidth) + GetSystemMetrics(SM_CXMENUCHECK) - 1,
                                 static_cast<LONG>(mis.itemHeight)};
    }
  }

  // Places a level's window: the first at the asked point as the flags align
  // it, kept on the work area and out of the exclusion rectangle; a submenu
  // beside its parent's item.
  RECT Place(SIZE size, POINT at, const RECT* exclude, const Level* parent, int parentIndex) {
    RECT work = WorkAreaAt(at);
    int x = at.x, y = at.y;
    const int w = size.cx, h = size.cy;
    if (parent) {
      const RECT& item = parent->rects[static_cast<std::size_t>(parentIndex)];
      // The submenu overlaps its parent by one frame, and its top is raised by one frame so that
      // its first row lines up with the parent item. For a parent at top 50 and an item at 24, y
      // is 50 + 24 - 3 = 71, and the first row starts at 74. If it would pass the right edge it
      // flips to the parent's left side.
      x = parent->screen.right - kFrame;
      y = parent->screen.top + item.top - kFrame;
      if (x + w > work.right) x = parent->screen.left - w + kFrame;
      if (y + h > work.bottom) y = work.bottom - h;
    } else {
      if (m_flags & TPM_CENTERALIGN) x -= w / 2;
      else if (m_flags & TPM_RIGHTALIGN) x -= w;
      if (m_flags & TPM_VCENTERALIGN) y -= h / 2;
      else if (m_flags & TPM_BOTTOMALIGN) y -= h;
      // A menu that would run past the right or bottom edge flips to the other side of the asked
      // point, whatever alignment the flags gave.
      if (x + w > work.right) x = at.x - w;
      if (y + h > work.bottom) y = at.y - h;
    }
    // The outer max is applied last, so a menu larger than the work area keeps its left and top
    // edges visible and runs over at the right or bottom.
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    RECT r{x, y, x + w, y + h};
    if (exclude && Overlaps(r, *exclude)) {
      // TPM_VERTICAL moves the menu below the excluded rectangle if it fits there, else above it;
      // without the flag it goes to the right if it fits, else to the left.
      if (m_flags & TPM_VERTICAL) {
        y = exclude->bottom + h <= work.bottom ? exclude->bottom : exclude->top - h;
      } else {
        x = exclude->right + w <= work.right ? exclude->right : exclude->left - w;
      }
      r = RECT{x, y, x + w, y + h};
    }
    return r;
  }

  // Opens a level on top of the innermost one; parentIndex is the item it hangs from, or -1 for
  // the first level. On false nothing has been added to m_levels.
  bool Open(HMENU menu, int parentIndex, POINT at, const RECT* exclude) {
    Level* parent = m_levels.empty() ? nullptr : m_levels.back().get();
    // Sent before the items are read, so an owner that fills its menus on demand has them measured
    // and shown. The handler may also destroy the owner, hence the IsWindow test further down.
    if (m_notify)
      SendMessageW(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                   MAKELPARAM(parentIndex < 0 ? 0 : parentIndex, FALSE));
    auto level = std::make_unique<Level>();
    level->menu = menu;
    if (!plat::ui::detail::MenuItems(menu, &level->items)) return false;
    if (!IsWindow(m_owner)) return false;
    MakeFonts(*level);
    Measure(*level);
    SIZE size = Layout(*level);
    level->screen = Place(size, at, exclude, parent, parentIndex);
    RegisterMenuClass();
    // The levels are held by pointer, so raw stays valid when the vector grows. The level must be
    // in m_levels with its hwnd set before the window is shown, because Paint finds it through
    // LevelOf.
    Level* raw = level.get();
    m_levels.push_back(std::move(level));
    const RECT& r = raw->screen;
    raw->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMenuClass, L"", WS_POPUP, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, m_owner, nullptr, nullptr, nullptr);
    if (!raw->hwnd) {
      DeleteObject(raw->font);
      DeleteObject(raw->bold);
      m_levels.pop_back();
      return false;
    }
    // Shown without activation, so the owner's window keeps its active look and the focus while
    // the menu is up.
    ShowWindow(raw->hwnd, SW_SHOWNOACTIVATE);
    // Paints now instead of waiting until the queue gets round to WM_PAINT.
    UpdateWindow(raw->hwnd);
    MoveCapture(raw->hwnd);
    return true;
  }

  void MoveCapture(HWND to) {
    // SetCapture sends WM_CAPTURECHANGED to the previous holder before it returns, so the flag has
    // to be set around the call.
    m_movingCapture = true;
    if (to) SetCapture(to);
    else if (GetCapture() && LevelOf(GetCapture())) ReleaseCapture();
    m_movingCapture = false;
  }

  // Requires an open level. The level leaves m_levels before its window is destroyed, so a
  // WM_CAPTURECHANGED sent to that window no longer finds a level and is not taken for a lost
  // capture. The next level out becomes the innermost and gets the capture.
  void CloseInnermost() {
    std::unique_ptr<Level> level = std::move(m_levels.back());
    m_levels.pop_back();
    MoveCapture(m_levels.empty() ? nullptr : m_levels.back()->hwnd);
    if (IsWindow(level->hwnd)) DestroyWindow(level->hwnd);
    DeleteObject(level->font);
    DeleteObject(level->bold);
  }

  // Keeps the levels with index 0 to depth, so depth 0 leaves only the first menu. Closing goes
  // from the innermost outwards.
  void CloseAbove(std::size_t depth) {
    while (m_levels.size() > depth + 1) CloseInnermost();
  }

  // Re-reads the items (the owner may change them while the menu is open); a changed count lays the level out again.
  void Refresh(Level& level) {
    std::vector<MenuItemData> items;
    if (!plat::ui::detail::MenuItems(level.menu, &items)) {
      m_done = true;
      return;
    }
    // Unchanged items cause no repaint, which matters because this runs for each key press and
    // pointer message.
    if (items == level.items) return;
    const bool relayout = items.size() != level.items.size();
    level.items = std::move(items);
    if (relayout) {
      Measure(level);
      SIZE size = Layout(level);
      SetWindowPos(level.hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      // HitTest and Place work from level.screen, so it has to follow the new window size.
      GetWindowRect(level.hwnd, &level.screen);
      if (level.selected >= static_cast<int>(level.items.size())) level.selected = -1;
    }
    InvalidateRect(level.hwnd, nullptr, FALSE);
  }

  // Index -1 clears the selection and tells the owner nothing. Selecting the item already selected
  // does nothing either, so the owner gets no repeated WM_MENUSELECT.
  void Select(std::size_t depth, int index, bool byMouse) {
    Level& level = *m_levels[depth];
    if (level.selected == index) return;
    level.selected = index;
    level.selectedByMouse = byMouse;
    InvalidateRect(level.hwnd, nullptr, FALSE);
    if (!m_notify || index < 0) return;
    const MenuItemData& item = level.items[static_cast<std::size_t>(index)];
    UINT flags = (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT)) | MF_HILITE;
    if (item.sub) flags |= MF_POPUP;
    if (item.type & MFT_OWNERDRAW) flags |= MF_OWNERDRAW;
    if (byMouse) flags |= MF_MOUSESELECT;
    // WM_MENUSELECT names a submenu item by its position and a command item by its id; MF_POPUP in
    // the flags tells the owner which it is.
    const int what = item.sub ? index : static_cast<int>(item.id);
    SendMessageW(m_owner, WM_MENUSELECT, MAKEWPARAM(what, static_cast<int>(flags)),
                 reinterpret_cast<LPARAM>(level.menu));
  }

  // Opens the submenu of the innermost level's item at index; keyboard openings select its first item.
  void OpenSub(int index, bool selectFirst) {
    Level& level = *m_levels.back();
    const MenuItemData& item = level.items[static_cast<std::size_t>(index)];
    if (!item.sub || Disabled(item)) return;
    const std::size_t depth = m_levels.size() - 1;
    Select(depth, index, !selectFirst);
    // The point only helps Place choose the monitor; the position comes from the parent's item.
    // Once Open succeeds the submenu is the innermost level, so Step works on it and, with nothing
    // selected yet, lands on its first item that is no separator.
    if (!Open(item.sub, index, POINT{level.screen.right, level.screen.top}, nullptr)) return;
    if (selectFirst) Step(+1);
  }

  void Choose(const MenuItemData& item) {
    // Choosing an item with a submenu leaves the menu open and picks nothing.
    if (item.sub) return;
    if (Disabled(item) || Separator(item)) {
      m_done = true;  // a disabled item ends the menu with nothing chosen
      return;
    }
    m_chosen = item.id;
    m_done = true;
  }

  // The item at index of the innermost level, as Enter, a letter or the mouse picks it.
  void Activate(int index, bool byKey) {
    Level& level = *m_levels.back();
    if (index < 0 || index >= static_cast<int>(level.items.size())) return;
    const MenuItemData& item = level.items[static_cast<std::size_t>(index)];
    if (item.sub) OpenSub(index, byKey);
    else Choose(item);
  }

  // Moves the innermost level's selection to the next (+1) or previous (-1) item that is no separator.
  void Step(int dir) {
    Level& level = *m_levels.back();
    const int n = static_cast<int>(level.items.size());
    if (n == 0) return;
    int i = level.selected;
    // The count of tries ends the search in a menu made only of separators. Disabled items are not
    // skipped.
    for (int tries = 0; tries < n; ++tries) {
      // Wraps at both ends: with four items, +1 from 3 gives (3 + 1 + 4) % 4 = 0 and -1 from 0
      // gives 3. With nothing selected, down starts at the first item and up at the last.
      i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
      if (!Separator(level.items[static_cast<std::size_t>(i)])) {
        Select(m_levels.size() - 1, i, false);
        return;
      }
    }
  }

  void Escape() {
    CloseInnermost();
    if (m_levels.empty()) m_done = true;
  }

  // Keys act on the innermost level only. Left closes a submenu but never the first level, whereas
  // Escape closes any level and ends the menu with the last one.
  void Key(const MSG& msg) {
    Level& level = *m_levels.back();
    switch (msg.wParam) {
      case VK_UP:
        Step(-1);
        return;
      case VK_DOWN:
        Step(+1);
        return;
      case VK_RIGHT:
        if (level.selected >= 0) OpenSub(level.selected, true);
        return;
      case VK_LEFT:
        if (m_levels.size() > 1) CloseInnermost();
        return;
      case VK_RETURN:
        if (level.selected >= 0) Activate(level.selected, true);
        else m_done = true;
        return;
      case VK_ESCAPE:
        Escape();
        return;
      case VK_MENU:
      case VK_F10:
        m_done = true;
        return;
      default: {
        MSG copy = msg;
        TranslateMessage(&copy);  // letters come back as WM_CHAR
        return;
      }
    }
  }

  void Char(const MSG& msg) {
    Level& level = *m_levels.back();
    const wchar_t ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(msg.wParam)));
    std::vector<int> matches;
    for (std::size_t i = 0; i < level.items.size(); ++i)
      if (!Separator(level.items[i]) && !(level.items[i].type & MFT_OWNERDRAW) && Mnemonic(level.items[i].text) == ch)
        matches.push_back(static_cast<int>(i));
    if (matches.size() == 1) {
      Select(m_levels.size() - 1, matches[0], false);
      Activate(matches[0], true);
      return;
    }
    if (matches.size() > 1) {
      // Several items share the letter: each press selects the next of them.
      auto next = std::upper_bound(matches.begin(), matches.end(), level.selected);
      // The matches are in ascending order. With matches 1, 4 and 6, a selection at 4 moves to 6,
      // one at 6 wraps to 1, and no selection (-1) starts at 1.
      Select(m_levels.size() - 1, next == matches.end() ? matches[0] : *next, false);
      return;
    }
    if (!m_notify) return;
    LRESULT answer = SendMessageW(m_owner, WM_MENUCHAR, MAKEWPARAM(static_cast<int>(msg.wParam), MF_POPUP),
                                  reinterpret_cast<LPARAM>(level.menu));
    // The owner may have ended the menu while it handled the message, for instance by taking the
    // capture.
    if (m_levels.empty() || m_done) return;
    // The answer packs an action in the high word and an item position in the low word: 0x00020003
    // is MNC_EXECUTE on item 3. The position is the owner's, so it is checked against the item
    // count before use.
    const int index = LOWORD(static_cast<std::uintptr_t>(answer));
    switch (HIWORD(static_cast<std::uintptr_t>(answer))) {
      case MNC_EXECUTE:
        if (index < static_cast<int>(m_levels.back()->items.size())) {
          Select(m_levels.size() - 1, index, false);
          Activate(index, true);
        }
        return;
      case MNC_SELECT:
        if (index < static_cast<int>(m_levels.back()->items.size())) Select(m_levels.size() - 1, index, false);
        return;
      case MNC_CLOSE:
        m_done = true;
        return;
      default:
        return;
    }
  }

  // The level and item under a screen point: depth -1 outside every level, item -1 off the items.
  void HitTest(POINT pt, int* depth, int* item) {
    *depth = -1;
    *item = -1;
    // Searched from the innermost level outwards, because a submenu lies over the edge of its
    // parent and has to win there.
    for (int d = static_cast<int>(m_levels.size()) - 1; d >= 0; --d) {
      const Level& level = *m_levels[static_cast<std::size_t>(d)];
      const RECT& s = level.screen;
      if (pt.x < s.left || pt.x >= s.right || pt.y < s.top || pt.y >= s.bottom) continue;
      *depth = d;
      // The window has no system border, the frame being painted inside it, so subtracting the
      // window's corner gives client coordinates directly.
      POINT c{pt.x - s.left, pt.y - s.top};
      for (std::size_t i = 0; i < level.rects.size(); ++i) {
        const RECT& r = level.rects[i];
        // A point on a separator or on the frame leaves the item at -1 but the depth set, so a
        // press there does not count as outside the menu.
        if (c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom && !Separator(level.items[i]))
          *item = static_cast<int>(i);
      }
      return;
    }
  }

  void Mouse(const MSG& msg) {
    POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    const bool client = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    // The innermost level holds the capture, so a pointer over a parent menu is still reported
    // relative to the innermost window. Screen coordinates let one test cover all levels.
    if (client && msg.hwnd) ClientToScreen(msg.hwnd, &pt);  // non-client messages carry screen points
    int depth = -1, item = -1;
    HitTest(pt, &depth, &item);
    switch (msg.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE:
        // A window that maps or grabs under a still pointer reports a move that is none.
        if (pt.x == m_lastMove.x && pt.y == m_lastMove.y) return;
        m_lastMove = pt;
        if (depth < 0) {
          // Leaving the menus drops a selection the pointer made, not one the keys made.
          Level& inner = *m_levels.back();
          const bool bySub = inner.selected >= 0 && inner.items[static_cast<std::size_t>(inner.selected)].sub;
          if (inner.selected >= 0 && inner.selectedByMouse && !bySub) Select(m_levels.size() - 1, -1, true);
          return;
        }
        if (item < 0) return;
        if (m_levels[static_cast<std::size_t>(depth)]->selected == item) {
          // The pointer is on the item already selected. If that item has a submenu, one more
          // level is kept: at depth 0 a submenu item keeps two levels and a plain item one, so
          // only deeper ones close.
          CloseAbove(static_cast<std::size_t>(depth) + (m_levels[static_cast<std::size_t>(depth)]->items
                                                             [static_cast<std::size_t>(item)].sub != nullptr));
          return;
        }
        // Closing first makes the level under the pointer the innermost, which the use of
        // m_levels.back() and OpenSub after it rely on.
        CloseAbove(static_cast<std::size_t>(depth));
        Select(static_cast<std::size_t>(depth), item, true);
        if (m_levels.back()->items[static_cast<std::size_t>(item)].sub) OpenSub(item, false);
        return;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
      case WM_NCLBUTTONDOWN:
      case WM_NCRBUTTONDOWN:
      case WM_NCMBUTTONDOWN:
        m_pressed = true;
        if (depth < 0) {
          m_done = true;  // a press outside every level cancels
          return;
        }
        if (item >= 0) {
          CloseAbove(static_cast<std::size_t>(depth));
          Select(static_cast<std::size_t>(depth), item, true);
          if (m_levels.back()->items[static_cast<std::size_t>(item)].sub) OpenSub(item, false);
        }
        return;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        // The right button chooses items only if the caller asked for it with TPM_RIGHTBUTTON.
        if (msg.message == WM_RBUTTONUP && !(m_flags & TPM_RIGHTBUTTON)) return;
        if (depth >= 0 && item >= 0) {
          CloseAbove(static_cast<std::size_t>(depth));
          Choose(m_levels.back()->items[static_cast<std::size_t>(item)]);
          return;
        }
        // A release away from the items that no press in the menu began, after
        // the pointer moved on, closes the innermost level: a menu opened with
        // the button held down closes where it is let go.
        if (depth < 0 && !m_pressed && msg.hwnd == m_levels.back()->hwnd && (pt.x != m_start.x || pt.y != m_start.y))
          Escape();
        return;
      default:
        return;
    }
  }

  void Loop() {
    bool idleSent = false;
    while (!m_done && !m_levels.empty()) {
      // Any message handled in the last pass may have destroyed the owner, and without it the menu
      // has nobody to report to.
      if (!IsWindow(m_owner)) break;
      MSG msg;
      // Peeking first shows when the queue runs empty. The owner then gets one WM_ENTERIDLE for
      // that idle spell, and the queue is peeked again, since the handler may have posted
      // something, before the loop blocks in GetMessageW.
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (m_notify && !idleSent) {
          idleSent = true;
          SendMessageW(m_owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(m_levels.front()->hwnd));
          continue;
        }
        if (GetMessageW(&msg, nullptr, 0, 0) == 0) msg.message = WM_QUIT;
      }
      idleSent = false;
      if (msg.message == WM_QUIT) {
        m_quit = true;
        m_quitCode = static_cast<int>(msg.wParam);
        break;
      }
      const UINT m = msg.message;
      // Key messages are taken whatever window they were meant for, so the focused control sees
      // none of them while the menu is open.
      if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_CHAR || m == WM_SYSCHAR) {
        Refresh(*m_levels.back());
        if (m_done) break;
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) Key(msg);
        else Char(msg);
      } else if (m == WM_KEYUP || m == WM_SYSKEYUP) {
        // taken with its key press
      } else if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
        // The pointer may be over any open level, so all are brought up to date before the hit
        // test; for a key only the innermost matters.
        for (auto& level : m_levels) Refresh(*level);
        if (m_done) break;
        Mouse(msg);
      } else {
        DispatchMessageW(&msg);
      }
    }
  }

  void DrawCheck(HDC dc, const RECT& r, COLORREF color, bool radio) {
    const int cx = r.left + kCheckColumn / 2, cy = (r.top + r.bottom) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    if (radio) {
      for (int dy = -2; dy <= 2; ++dy) {
        // Rows of 3, 5, 5, 5 and 3 pixels make the round dot. LineTo leaves out its end point,
        // hence the + 1: a half of 2 covers cx - 2 to cx + 2.
        const int half = dy == -2 || dy == 2 ? 1 : 2;
        MoveToEx(dc, cx - half, cy + dy, nullptr);
        LineTo(dc, cx + half + 1, cy + dy);
      }
    } else {
      // The classic tick: three rows thick, down from the left, then up to the right.
      for (int t = 0; t < 3; ++t) {
        MoveToEx(dc, cx - 3, cy - 1 + t, nullptr);
        LineTo(dc, cx - 1, cy + 1 + t);
        LineTo(dc, cx + 4, cy - 4 + t);
      }
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }

  void DrawArrow(HDC dc, const RECT& r, COLORREF color) {
    const int x = r.right - kArrowColumn / 2 - 2, cy = (r.top + r.bottom) / 2;
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // Four columns of 7, 5, 3 and 1 pixels, each centred on cy, form a triangle pointing right.
    for (int i = 0; i < 4; ++i) {
      MoveToEx(dc, x + i, cy - 3 + i, nullptr);
      LineTo(dc, x + i, cy + 4 - i);
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  }

  void DrawItem(Level& level, int index, HDC dc) {
    const MenuItemData& item = level.items[static_cast<std::size_t>(index)];
    // Refresh replaces the items before Layout rebuilds the rectangles, and the owner is asked for
    // measures in between, so a paint at that moment may meet an item without a rectangle.
    if (static_cast<std::size_t>(index) >= level.rects.size()) return;
    RECT r = level.rects[static_cast<std::size_t>(index)];
    const bool selected = level.selected == index;
    if (Separator(item) && !(item.type & MFT_OWNERDRAW)) {
      // In a row of 9 the line takes the two pixels at offsets 3 and 4, the height of an etched
      // edge.
      RECT line{r.left + 1, r.top + kSeparatorHeight / 2 - 1, r.right - 1, r.top + kSeparatorHeight / 2 + 1};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      return;
    }
    // The owner draws the whole of its item, including highlight and check mark, and learns from
    // itemState what to show. For menus hwndItem carries the menu handle.
    if (item.type & MFT_OWNERDRAW) {
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_MENU;
      dis.itemID = item.id;
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = (selected ? ODS_SELECTED : 0) | ((item.state & MF_GRAYED) ? ODS_GRAYED : 0) |
                      ((item.state & MF_DISABLED) ? ODS_DISABLED : 0) | ((item.state & MF_CHECKED) ? ODS_CHECKED : 0) |
                      ((item.state & MFS_DEFAULT) ? ODS_DEFAULT : 0);
      dis.hwndItem = reinterpret_cast<HWND>(level.menu);
      dis.hDC = dc;
      dis.rcItem = r;
      dis.itemData = item.data;
      SendMessageW(m_owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
      return;
    }
    const bool disabled = Disabled(item);
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    const COLORREF textColor = disabled ? GetSysColor(COLOR_GRAYTEXT)
                                        : GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    if (item.state & MF_CHECKED) {
      // The light copy goes down first, one pixel off, and the grey mark is drawn over it to give
      // the embossed look.
      if (disabled && !selected) DrawCheck(dc, RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1},
                                           GetSysColor(COLOR_BTNHIGHLIGHT), (item.type & MFT_RADIOCHECK) != 0);
      DrawCheck(dc, r, textColor, (item.type & MFT_RADIOCHECK) != 0);
    }
    if (item.sub) DrawArrow(dc, r, textColor);
    HGDIOBJ oldFont = SelectObject(dc, (item.state & MFS_DEFAULT) ? level.bold : level.font);
    SetBkMode(dc, TRANSPARENT);
    const std::wstring label = LabelOf(item.text), accel = AccelOf(item.text);
    auto text = [&](RECT box, COLORREF color) {
      SetTextColor(dc, color);
      // Label and accelerator share one box between the two side columns, one aligned left and the
      // other right. An item 166 wide, from 3 to 169, has a box from 21 to 153: 132 pixels, just
      // the 80 + 12 + 40 that Layout allowed for.
      RECT l{box.left + kCheckColumn, box.top, box.right - kArrowColumn, box.bottom};
      DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &l, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      if (!accel.empty())
        DrawTextW(dc, accel.c_str(), static_cast<int>(accel.size()), &l,
                  DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
    };
    // Disabled text is embossed: a highlight copy one pixel down and right, unless the item is selected.
    if (disabled && !selected) text(RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1},
                                    GetSysColor(COLOR_BTNHIGHLIGHT));
    text(r, textColor);
    SelectObject(dc, oldFont);
  }

  HWND m_owner;
  UINT m_flags;
  bool m_notify;
  // Outermost level first; back() is the innermost, which takes the keys and holds the capture.
  std::vector<std::unique_ptr<Level>> m_levels;
  bool m_done = false;
  // Set by the first button press the menu sees; until then a release may belong to the press that
  // opened the menu.
  bool m_pressed = false;
  bool m_movingCapture = false;
  bool m_quit = false;
  int m_quitCode = 0;
  // The id of the chosen item; 0 means the menu closed with nothing chosen.
  UINT m_chosen = 0;
  POINT m_start{};
  POINT m_lastMove{};
};

LRESULT MenuWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (t_tracker) t_tracker->Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Reports the background as erased, because Paint fills the whole client area itself;
      // erasing first would only add flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      // A click on the menu must not take activation away from the owner.
      return MA_NOACTIVATE;
    case WM_CAPTURECHANGED:
      // lParam is the window gaining the capture. Only a change from one of the levels to a window
      // that is no level counts as a loss.
      if (t_tracker && t_tracker->LevelOf(hwnd) && !t_tracker->LevelOf(reinterpret_cast<HWND>(lParam)))
        t_tracker->CaptureLost();
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

// With TPM_RETURNCMD the result is the chosen id, or 0 for none. Otherwise the id is posted as
// WM_COMMAND and the result is TRUE even when nothing was chosen.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return 0;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // An armed test command is used up by this one call: no window opens and no loop runs, but the
  // result is delivered as a real choice would be. An armed 0 plays a menu closed without a
  // choice.
  if (t_choice.next) {
    const UINT id = *t_choice.next;
    t_choice.next.reset();
    t_choice.last = plat::ui::test::TrackedMenu{menu, flags, POINT{x, y}, owner};
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
    if (id) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(id), 0), 0);
    return TRUE;
  }
  // The loop dispatches messages and calls the owner, so a handler can get here while a menu is
  // already open on this thread.
  if (t_tracker) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return 0;
  }
  Tracker tracker(owner, flags);
  t_tracker = &tracker;
  const UINT id = tracker.Run(menu, POINT{x, y}, params);
  t_tracker = nullptr;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  // Posted and not sent, so the command is handled after this call has returned. The owner may
  // have gone during the loop, hence the test.
  if (id && IsWindow(owner)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<int>(id), 0), 0);
  return TRUE;
}

// The reserved argument and the rectangle are ignored, and no exclusion rectangle is passed on.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

namespace plat::ui::test {

// Arms the choice for the next TrackPopupMenuEx or TrackPopupMenu call on this thread; arming
// again before that call replaces the id.
void ChooseNextMenuCommand(UINT id) {
  t_choice.next = id;
  t_choice.last = {};  // a record of an earlier test's menu never passes for this one's
}
// Stays empty until an armed call has been made; menus that really open are not recorded.
TrackedMenu LastTrackedMenu() { return t_choice.last; }

}  // namespace plat::ui::test
