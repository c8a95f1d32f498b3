/*
 * Drives a list box through window messages and simulated mouse and key input, then checks its
 * replies, the notifications sent to its parent, and painted pixels. Lists are created at the
 * corner of a popup parent whose window procedure records what it is told in one shared global.
 * That record is renewed before each test, and a test clears parts of it just before the step it
 * wants to measure, so earlier messages don't count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listbox.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace t = plat::ui::test;

namespace {

// What the parent was told, and the answers it gives back. drawn and states grow together, so the
// same index in both describes one WM_DRAWITEM. A brush put here is deleted by TearDown.
struct Parent {
  std::vector<UINT> notes;  // WM_COMMAND codes
  int measures = 0;
  std::vector<UINT> drawn;  // rows of WM_DRAWITEM
  std::vector<UINT> states;
  UINT itemHeight = 20;
  HBRUSH brush = nullptr;
};
// Global because the window procedure receives no pointer to the fixture.
Parent g_parent;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The high word is the notification code. The control id in the low word is dropped, so
      // notes from two lists in one test would mix.
      g_parent.notes.push_back(HIWORD(wParam));
      return 0;
    case WM_MEASUREITEM:
      ++g_parent.measures;
      reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = g_parent.itemHeight;
      return TRUE;
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      g_parent.drawn.push_back(dis->itemID);
      g_parent.states.push_back(dis->itemState);
      return TRUE;
    }
    case WM_CTLCOLORLISTBOX:
      // With no brush set, the message goes on to DefWindowProcW, which supplies the default
      // colours.
      if (g_parent.brush) return reinterpret_cast<LRESULT>(g_parent.brush);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class ListBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"ListBoxTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // Renewed before the window exists, so messages sent during creation land in the fresh record.
    // This also forgets the brush handle that the previous TearDown deleted.
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"ListBoxTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent destroys its child lists too. The brush goes last, when no list is
    // left to paint with it.
    DestroyWindow(parent_);
    t::Pump();
    if (g_parent.brush) DeleteObject(g_parent.brush);
  }
  // At (0, 0) of the parent, 200 x 200 (screen 100, 100).
  HWND List(DWORD style) {
    // For a child window the menu argument carries the control id, here 7.
    HWND h = CreateWindowExW(0, WC_LISTBOXW, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 200, 200, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(7)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    t::Pump();
    return h;
  }
  // Asks for the length first, then reads into a buffer one character longer for the terminator
  // and cuts that off again: "Beta" gives 4, a buffer of 5, and a result of 4. A negative length
  // becomes "<err>", which keeps a refused row distinct from an empty one.
  static std::wstring Text(HWND lb, int i) {
    LRESULT n = SendMessageW(lb, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n < 0) return L"<err>";
    std::wstring s(static_cast<std::size_t>(n) + 1, L'?');
    SendMessageW(lb, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
  }
  static LRESULT Find(HWND lb, UINT message, int start, const wchar_t* text) {
    return SendMessageW(lb, message, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text));
  }
  HWND parent_ = nullptr;
};

TEST_F(ListBoxTest, RowsAreAddedFoundAndDeleted) {
  HWND lb = List(LBS_NOTIFY);
  for (const wchar_t* s : {L"Alpha", L"alphabet", L"", L"Beta"}) SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(Text(lb, 1), L"alphabet");
  EXPECT_EQ(Text(lb, 2), L"");
  // One past the end, minus one, and a value whose low 32 bits are zero: an index cut down to an
  // int would pass that last one off as row 0.
  for (WPARAM bad : {WPARAM(4), static_cast<WPARAM>(-1), WPARAM(1) << 40}) {
    EXPECT_EQ(SendMessageW(lb, LB_GETTEXTLEN, bad, 0), LB_ERR);
    wchar_t buf[8] = L"keep";
    EXPECT_EQ(SendMessageW(lb, LB_GETTEXT, bad, reinterpret_cast<LPARAM>(buf)), LB_ERR);
    EXPECT_EQ(std::wstring(buf), L"keep");
    EXPECT_EQ(SendMessageW(lb, LB_DELETESTRING, bad, 0), LB_ERR);
  }
  // A search starts at the row after the given one and tries that one last. Exact "alpha" from 0
  // passes rows 1, 2 and 3 and comes back to 0. Case is ignored, and a start beyond the end (99)
  // searches from the top.
  const struct {
    UINT message;
    int start;
    const wchar_t* text;
    LRESULT want;
  } finds[] = {
      {LB_FINDSTRING, -1, L"ALPHA", 0},        {LB_FINDSTRING, 0, L"alpha", 1},  // after the start
      {LB_FINDSTRING, 1, L"alpha", 0},         // wraps
      {LB_FINDSTRINGEXACT, -1, L"ALPHABET", 1}, {LB_FINDSTRINGEXACT, 0, L"alpha", 0},  // wraps to itself
      {LB_FINDSTRINGEXACT, -1, L"alph", LB_ERR}, {LB_FINDSTRING, -1, L"gamma", LB_ERR},
      {LB_FINDSTRING, 99, L"b", 3},             {LB_FINDSTRING, -1, nullptr, LB_ERR},
  };
  for (const auto& f : finds)
    EXPECT_EQ(Find(lb, f.message, f.start, f.text), f.want) << (f.text ? f.text : L"null") << " from " << f.start;
  SendMessageW(lb, LB_SETCURSEL, 3, 0);
  // The reply is the number of rows left, 3 of 4.
  EXPECT_EQ(SendMessageW(lb, LB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 2);  // the selection follows its row
  EXPECT_EQ(SendMessageW(lb, LB_RESETCONTENT, 0, 0), LB_OKAY);
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_TRUE(g_parent.notes.empty());  // no call of the program notifies
}

TEST_F(ListBoxTest, OnlyTheUsersSelectionNotifies) {
  HWND lb = List(LBS_NOTIFY | WS_VSCROLL);
  for (int i = 0; i < 50; ++i) SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
  const int h = static_cast<int>(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(h, 0);
  EXPECT_EQ(SendMessageW(lb, LB_SETCURSEL, 5, 0), 5);
  // 50 is one past the last row. The call fails and also clears the selection made just before.
  EXPECT_EQ(SendMessageW(lb, LB_SETCURSEL, 50, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  g_parent.notes.clear();
  // The middle of row 2 in screen coordinates: the parent's top is at 100, so rows 16 high give
  // 100 + 32 + 8 = 140.
  t::Click(POINT{120, 100 + h * 2 + h / 2});
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(GetFocus(), lb);
  t::Click(POINT{180, 100 + h * 2 + h / 2});  // the same row again, too far away for a double click: no change
  const std::vector<UINT> afterClicks{LBN_SETFOCUS, LBN_SELCHANGE};
  EXPECT_EQ(g_parent.notes, afterClicks);
  g_parent.notes.clear();
  // The first press moves the selection from 2 to 3, hence LBN_SELCHANGE before LBN_DBLCLK. The
  // list already has the focus, so no LBN_SETFOCUS comes.
  t::DoubleClick(POINT{120, 100 + h * 3 + h / 2});
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{LBN_SELCHANGE, LBN_DBLCLK}));
  // Each key starts from the row the previous one left, beginning at 3, so the order of the table
  // matters. With rows 16 high a page is 12: End selects 49 with 38 at the top, Page Up goes to
  // 38, and after Home, Page Down goes to 11, the last row in view.
  const int page = 200 / h;
  const struct {
    UINT vk;
    int want;
  } keys[] = {{VK_DOWN, 4}, {VK_UP, 3}, {VK_END, 49}, {VK_PRIOR, 49 - (page - 1)}, {VK_HOME, 0}, {VK_NEXT, page - 1}};
  for (const auto& k : keys) {
    g_parent.notes.clear();
    t::Key(k.vk);
    EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), k.want) << k.vk;
    EXPECT_EQ(g_parent.notes, std::vector<UINT>{LBN_SELCHANGE}) << k.vk;
  }
  t::Key(VK_END);
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 50 - page);  // the selection is in view
  SendMessageW(lb, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(lb, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
}

// A row added below the page changes the scroll bar's range but leaves the page as painted; one added
// inside the page is painted.
TEST_F(ListBoxTest, RowsAddedBelowThePageLeaveItPaintedAndMoveTheScrollRange) {
  HWND lb = List(WS_VSCROLL);
  const int h = static_cast<int>(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(h, 0);
  const int page = 200 / h;
  for (int i = 0; i < page + 5; ++i)
    SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
  // Paints at once, so the check below starts from an empty update region and anything found later
  // comes from the added row.
  UpdateWindow(lb);
  RECT dirty{};
  EXPECT_FALSE(GetUpdateRect(lb, &dirty, FALSE));
  EXPECT_EQ(SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"below")), page + 5);
  EXPECT_FALSE(GetUpdateRect(lb, &dirty, FALSE)) << "the page did not change";
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(lb, SB_VERT, &si));
  // The range ends at the last row's index: page + 6 rows give page + 5.
  EXPECT_EQ(si.nMax, page + 5);
  HWND few = List(WS_VSCROLL);
  SendMessageW(few, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"first"));
  UpdateWindow(few);
  SendMessageW(few, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"second"));
  EXPECT_TRUE(GetUpdateRect(few, &dirty, FALSE)) << "a row added in view is painted";
  UpdateWindow(few);
  EXPECT_EQ(Text(few, 1), L"second");
}

TEST_F(ListBoxTest, ANoDataListKeepsItsCountAndAsksToDrawOnlyVisibleRows) {
  g_parent.itemHeight = 20;
  HWND lb = List(LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT | LBS_DISABLENOSCROLL | WS_VSCROLL);
  for (WPARAM bad : {static_cast<WPARAM>(-1), static_cast<WPARAM>(-100000)})
    EXPECT_EQ(SendMessageW(lb, LB_SETCOUNT, bad, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(lb, LB_SETCOUNT, 100000, 0), LB_OKAY);
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 100000);
  EXPECT_EQ(SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"x")), LB_ERR);
  EXPECT_EQ(SendMessageW(lb, LB_GETTEXTLEN, 0, 0), LB_ERR);
  SendMessageW(lb, LB_SETCURSEL, 2, 0);
  // The focus is needed for ODS_FOCUS to appear in the selected row's state below.
  SetFocus(lb);
  g_parent.drawn.clear();
  g_parent.states.clear();
  RedrawWindow(lb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  // Rows that the client area shows, the last one perhaps partly.
  RECT client{};
  GetClientRect(lb, &client);
  // Rounded up to count a partly shown row: a height of 190 gives 209 / 20 = 10.
  const UINT rows = static_cast<UINT>((client.bottom + 19) / 20);
  ASSERT_EQ(g_parent.drawn.size(), rows);
  for (UINT i = 0; i < rows; ++i) {
    EXPECT_EQ(g_parent.drawn[i], i);
    EXPECT_EQ(g_parent.states[i], i == 2 ? ODS_SELECTED | ODS_FOCUS : 0u) << i;
  }
  // With a fixed height the parent is asked once for the whole list, not once per row.
  EXPECT_EQ(g_parent.measures, 1);
  // SB_BOTTOM shows the last rows; the bar follows.
  SendMessageW(lb, WM_VSCROLL, SB_BOTTOM, 0);
  // Rounded down, unlike the rows above, since scrolling to the end needs whole rows. A height of
  // 200 gives 10, so the top row is 99990.
  const int page = client.bottom / 20;
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 100000 - page);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(lb, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 99999);
  EXPECT_EQ(si.nPage, static_cast<UINT>(page));
  EXPECT_EQ(si.nPos, 100000 - page);
  t::Wheel(POINT{150, 150}, 2);
  // Two wheel notches of three rows each, towards the top.
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 100000 - page - 6);
  SendMessageW(lb, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
  // A count that fits keeps the bar (disabled) and shrinks the selection away.
  SendMessageW(lb, LB_SETCOUNT, 2, 0);
  EXPECT_NE(GetWindowLongW(lb, GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(g_parent.measures, 1);
  // A list with texts of its own takes no count.
  HWND plain = List(0);
  EXPECT_EQ(SendMessageW(plain, LB_SETCOUNT, 5, 0), LB_ERR);
}

TEST_F(ListBoxTest, PlainRowsAreDrawnOnTheParentsBrushWithTabStops) {
  g_parent.brush = CreateSolidBrush(RGB(10, 200, 30));
  HWND lb = List(LBS_USETABSTOPS);
  const int stops[] = {64};  // dialog units: 16 average characters
  EXPECT_EQ(SendMessageW(lb, LB_SETTABSTOPS, 0, 0), TRUE);
  EXPECT_EQ(SendMessageW(lb, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops)), TRUE);
  // A count far beyond the one-element array must be refused, as must a count with no array on the
  // next line. The stop set before stays in force, which the pixel check at the end relies on.
  EXPECT_EQ(SendMessageW(lb, LB_SETTABSTOPS, 1u << 30, reinterpret_cast<LPARAM>(stops)), FALSE);
  EXPECT_EQ(SendMessageW(lb, LB_SETTABSTOPS, 2, 0), FALSE);
  SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"\tW"));
  SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"picked"));
  SendMessageW(lb, LB_SETCURSEL, 1, 0);
  RedrawWindow(lb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const int h = static_cast<int>(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(t::Pixel(lb, POINT{150, h * 5}), RGB(10, 200, 30));  // below the rows
  // x = 150 lies to the right of the short text, so the pixel shows the row's highlight fill and
  // not a letter.
  EXPECT_EQ(t::Pixel(lb, POINT{150, h + h / 2}), GetSysColor(COLOR_HIGHLIGHT));
  // The first row's text begins at the tab stop, not at the left edge.
  HDC dc = GetDC(lb);
  // The list was given no font, so the measurement uses the stock GUI font and expects the list to
  // draw with the same one.
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(lb, dc);
  // Goes column by column, so the first pixel off the background is the leftmost ink in row 0. If
  // the row is blank, first stays -1 and the lower bound below fails.
  int first = -1;
  for (int x = 0; x < 200 && first < 0; ++x)
    for (int y = 0; y < h && first < 0; ++y)
      if (t::Pixel(lb, POINT{x, y}) != RGB(10, 200, 30)) first = x;
  // Four dialog units make one average character width: at 6 pixels a character, 64 * 6 / 4 = 96,
  // plus 2 is 98. The upper bound leaves 3 pixels because a letter's ink may begin slightly after
  // its origin.
  const int stop = 2 + 64 * tm.tmAveCharWidth / 4;
  EXPECT_GE(first, stop);
  EXPECT_LE(first, stop + 3);
}

}  // namespace
