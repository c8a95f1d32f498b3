// The combo box under injected input: rows and their order, the face's height and the dropped list's,
// the mouse and keys that open, pick and close, typed text, owner drawing and the colours it asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/comctl/combobox.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/ui_test.h"

namespace t = plat::ui::test;

namespace {

struct Parent {
  std::vector<UINT> notes;  // WM_COMMAND codes from the combo
  std::vector<UINT> measured;  // itemIDs of WM_MEASUREITEM
  std::vector<std::pair<UINT, UINT>> drawn;  // itemID, itemState of WM_DRAWITEM
  std::vector<std::pair<UINT, HWND>> colours;  // WM_CTLCOLOR* and the window it names
  UINT itemHeight = 18;
  HBRUSH brush = nullptr;
};
Parent g_parent;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      g_parent.notes.push_back(HIWORD(wParam));
      return 0;
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      g_parent.measured.push_back(mis->itemID);
      mis->itemHeight = mis->itemID == static_cast<UINT>(-1) ? 20 : g_parent.itemHeight + mis->itemID % 3;
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      EXPECT_EQ(dis->CtlType, ODT_COMBOBOX);
      g_parent.drawn.emplace_back(dis->itemID, dis->itemState);
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      g_parent.colours.emplace_back(message, reinterpret_cast<HWND>(lParam));
      if (g_parent.brush) return reinterpret_cast<LRESULT>(g_parent.brush);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

int Count(UINT code) {
  int n = 0;
  for (UINT c : g_parent.notes) n += c == code;
  return n;
}

std::wstring RowText(HWND combo, int row) {
  const LRESULT len = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
  if (len < 0) return L"<err>";
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(len));
  return text;
}

std::wstring Text(HWND hwnd) {
  wchar_t buffer[256] = {};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

class ComboBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"ComboBoxTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"ComboBoxTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    SetActiveWindow(parent_);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    t::Pump();
    if (g_parent.brush) DeleteObject(g_parent.brush);
  }
  // At (10, 10) of the parent (screen 110, 110), 150 wide, height as asked (face and list).
  HWND Combo(DWORD style, int height = 200, int rows = 0) {
    HWND h = CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | style, 10, 10, 150, height,
                             parent_, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(7)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    for (int i = 0; i < rows; ++i) {
      const std::wstring text = L"Row " + std::to_wstring(i);
      SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    t::Pump();
    return h;
  }
  static COMBOBOXINFO Info(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info)));
    return info;
  }
  static POINT Screen(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return client;
  }
  static POINT Arrow(HWND combo) {
    const RECT b = Info(combo).rcButton;
    return Screen(combo, POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2});
  }
  // The middle of a shown row of the dropped list.
  static POINT ListRow(HWND combo, int row) {
    const int h = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    const int top = static_cast<int>(SendMessageW(combo, CB_GETTOPINDEX, 0, 0));
    return Screen(Info(combo).hwndList, POINT{20, (row - top) * h + h / 2});
  }
  static bool Dropped(HWND combo) { return SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) == TRUE; }

  HWND parent_ = nullptr;
};

TEST_F(ComboBoxTest, SortedRowsTextsAndData) {
  HWND sorted = Combo(CBS_DROPDOWNLIST | CBS_SORT);
  for (const wchar_t* s : {L"b", L"A", L"c", L"a"})
    SendMessageW(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Case is ignored and an equal text goes after the ones already there.
  EXPECT_EQ(RowText(sorted, 0), L"A");
  EXPECT_EQ(RowText(sorted, 1), L"a");
  EXPECT_EQ(RowText(sorted, 2), L"b");
  EXPECT_EQ(RowText(sorted, 3), L"c");
  HWND plain = Combo(CBS_DROPDOWNLIST);
  for (const wchar_t* s : {L"Serial", L"serial port", L"UDP", L"TCP"})
    SendMessageW(plain, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(RowText(plain, 0), L"Serial");
  const struct {
    WPARAM start;
    const wchar_t* what;
    UINT message;
    LRESULT found;
  } finds[] = {
      {static_cast<WPARAM>(-1), L"SERIAL", CB_FINDSTRINGEXACT, 0},  // the whole text, case ignored
      {static_cast<WPARAM>(-1), L"serial p", CB_FINDSTRINGEXACT, CB_ERR},
      {0, L"serial", CB_FINDSTRINGEXACT, 0},        // after row 0, wrapping round to it
      {static_cast<WPARAM>(-1), L"tcp", CB_FINDSTRINGEXACT, 3},
      {0, L"serial", CB_FINDSTRING, 1},             // a prefix, from the row after the start
      {1, L"serial", CB_FINDSTRING, 0},             // wraps
      {static_cast<WPARAM>(-1), L"X", CB_FINDSTRING, CB_ERR},
  };
  for (const auto& f : finds)
    EXPECT_EQ(SendMessageW(plain, f.message, f.start, reinterpret_cast<LPARAM>(f.what)), f.found)
        << static_cast<int>(f.start) << " " << std::string(f.what, f.what + wcslen(f.what));

  // Pointer-sized data, and every out-of-range answer is CB_ERR with nothing written.
  const auto big = static_cast<LPARAM>(UINTPTR_MAX - 15);
  EXPECT_EQ(SendMessageW(plain, CB_SETITEMDATA, 2, big), TRUE);
  EXPECT_EQ(SendMessageW(plain, CB_GETITEMDATA, 2, 0), big);
  wchar_t untouched[4] = {L'x', L'y', L'z', 0};
  for (WPARAM bad : {static_cast<WPARAM>(4), static_cast<WPARAM>(-1), static_cast<WPARAM>(1) << 40}) {
    EXPECT_EQ(SendMessageW(plain, CB_GETLBTEXT, bad, reinterpret_cast<LPARAM>(untouched)), CB_ERR);
    EXPECT_EQ(SendMessageW(plain, CB_GETLBTEXTLEN, bad, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(plain, CB_GETITEMDATA, bad, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(plain, CB_SETITEMDATA, bad, 5), CB_ERR);
  }
  EXPECT_EQ(std::wstring(untouched), L"xyz");

  // Selection by code tells the parent nothing; deleting rows keeps it on its row.
  EXPECT_EQ(SendMessageW(plain, CB_SETCURSEL, 3, 0), 3);
  EXPECT_EQ(SendMessageW(plain, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(plain, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageW(plain, CB_SETCURSEL, 3, 0);
  EXPECT_EQ(Text(plain), L"TCP");
  EXPECT_EQ(SendMessageW(plain, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageW(plain, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(plain, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(L"First")), 0);
  EXPECT_EQ(SendMessageW(plain, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessageW(plain, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(L"Far")), CB_ERR);
  EXPECT_EQ(SendMessageW(plain, CB_RESETCONTENT, 0, 0), CB_OKAY);
  EXPECT_EQ(SendMessageW(plain, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(plain, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(g_parent.notes.empty());
}

TEST_F(ComboBoxTest, ManyRowsInsertedInOrderAndLongTexts) {
  HWND combo = Combo(CBS_DROPDOWNLIST | CBS_SORT);
  std::mt19937 random(7);
  std::vector<std::wstring> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(L"k" + std::to_wstring(random() % 1000000));
  for (const auto& s : texts) ASSERT_GE(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str())), 0);
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 20000);
  std::wstring last;
  for (int i = 0; i < 20000; i += 37) {
    const std::wstring now = RowText(combo, i);
    EXPECT_LE(last, now) << i;
    last = now;
  }
  // Equal texts go after those already there, also across the chunks the rows are kept in.
  HWND equal = Combo(CBS_DROPDOWNLIST | CBS_SORT);
  for (int i = 0; i < 3000; ++i) {
    const wchar_t* text = i % 2 ? L"same" : L"SAME";
    const LRESULT placed = SendMessageW(equal, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    ASSERT_EQ(placed, i);
    SendMessageW(equal, CB_SETITEMDATA, static_cast<WPARAM>(placed), i);
  }
  SendMessageW(equal, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"a"));
  EXPECT_EQ(RowText(equal, 0), L"a");
  for (int i = 0; i < 3000; i += 97) EXPECT_EQ(SendMessageW(equal, CB_GETITEMDATA, static_cast<WPARAM>(i + 1), 0), i);
  const std::wstring longText(100000, L'w');
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longText.c_str()));
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0), 100000);
  EXPECT_EQ(RowText(combo, static_cast<int>(at)), longText);
}

TEST_F(ComboBoxTest, TheFaceKeepsItsHeightAndTheListShowsAtLeastFiveRows) {
  HWND tall = Combo(CBS_DROPDOWNLIST, 200, 30);
  HWND small = Combo(CBS_DROPDOWNLIST, 21, 30);
  HWND few = Combo(CBS_DROPDOWNLIST, 200, 3);
  const int field = static_cast<int>(SendMessageW(tall, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  const int row = static_cast<int>(SendMessageW(tall, CB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(field, row);
  EXPECT_EQ(field + 6, 21);  // the default font's face: a dialog's 21-pixel row
  for (HWND h : {tall, small, few}) {
    RECT w{};
    GetWindowRect(h, &w);
    EXPECT_EQ(w.bottom - w.top, field + 6);  // the frame and the field's inset round the field
  }
  RECT dropped{};
  SendMessageW(tall, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, 200);
  // Resizing asks for a new whole height; the face stays.
  SetWindowPos(tall, nullptr, 0, 0, 150, 300, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageW(tall, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, 300);

  const struct {
    HWND combo;
    int rows;
  } cases[] = {{tall, (300 - (field + 6) - 2) / row}, {small, 5}, {few, 3}};
  for (const auto& c : cases) {
    SendMessageW(c.combo, CB_SHOWDROPDOWN, TRUE, 0);
    HWND list = Info(c.combo).hwndList;
    ASSERT_NE(list, nullptr);
    t::Pump();
    RECT face{}, shown{}, client{};
    GetWindowRect(c.combo, &face);
    GetWindowRect(list, &shown);
    GetClientRect(list, &client);
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_EQ(shown.top, face.bottom);  // right under the face, as wide
    EXPECT_EQ(shown.left, face.left);
    EXPECT_EQ(shown.right, face.right);
    EXPECT_EQ(client.bottom, c.rows * row) << c.rows;
    // Pixel probes: the last row's text is drawn (some dark pixel in it), the list's background elsewhere.
    bool ink = false;
    for (int x = 2; x < 40 && !ink; ++x)
      for (int y = (c.rows - 1) * row; y < c.rows * row && !ink; ++y)
        ink = t::Pixel(list, POINT{x, y}) == RGB(0, 0, 0);
    EXPECT_TRUE(ink) << "row " << c.rows - 1 << " shows no text";
    EXPECT_EQ(t::Pixel(list, POINT{client.right - 3, row / 2}), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(t::Pixel(list, POINT{client.right - 3, client.bottom - 1}), GetSysColor(COLOR_WINDOW));
    POINT corner{0, 0};  // the list's black frame, one pixel round the client area
    ClientToScreen(list, &corner);
    EXPECT_EQ(corner.x - shown.left, 1);
    EXPECT_EQ(corner.y - shown.top, 1);
    SendMessageW(c.combo, CB_SHOWDROPDOWN, FALSE, 0);
    EXPECT_FALSE(IsWindowVisible(list));
  }
}

TEST_F(ComboBoxTest, MouseOpensPicksAndClosesWithoutAChoiceOutside) {
  HWND combo = Combo(CBS_DROPDOWNLIST, 21, 8);
  t::Click(Arrow(combo));
  EXPECT_TRUE(Dropped(combo));
  EXPECT_EQ(GetCapture(), Info(combo).hwndList);
  EXPECT_EQ(GetFocus(), combo);
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));
  g_parent.notes.clear();
  t::Click(ListRow(combo, 2));
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(GetCapture(), nullptr);

  // Outside: closed, nothing chosen, and the press goes no further.
  g_parent.notes.clear();
  t::Click(Arrow(combo));
  t::MoveMouse(ListRow(combo, 4));
  t::Click(POINT{380, 280});
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(g_parent.notes, (std::vector<UINT>{CBN_DROPDOWN, CBN_CLOSEUP}));

  // A second click on the face closes it again; a press on the face dragged onto a row picks it.
  g_parent.notes.clear();
  t::Click(Arrow(combo));
  t::Click(Arrow(combo));
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(Count(CBN_SELCHANGE), 0);
  t::Drag(Arrow(combo), ListRow(combo, 5));
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 5);
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
}

TEST_F(ComboBoxTest, KeysOpenMoveAndPick) {
  HWND combo = Combo(CBS_DROPDOWNLIST, 21, 8);
  SetFocus(combo);
  g_parent.notes.clear();
  // Closed: arrows choose (and tell), stopping at the ends; letters find the next row beginning with them.
  t::Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  t::Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  t::Key(VK_UP);
  t::Key(VK_UP);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Count(CBN_SELCHANGE), 3);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Zeta"));
  t::Type(L"z");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 8);
  EXPECT_EQ(Count(CBN_SELCHANGE), 4);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(Count(CBN_SELCHANGE), 4);

  // F4 opens; arrows move the list's row only; Enter picks it.
  g_parent.notes.clear();
  t::Key(VK_F1 + 3);
  EXPECT_TRUE(Dropped(combo));
  t::Key(VK_DOWN);
  t::Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Count(CBN_SELCHANGE), 0);
  t::Key(VK_RETURN);
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
  // Alt+Down opens, Escape closes with nothing chosen; F4 closes too.
  t::Key(VK_DOWN, {VK_MENU});
  EXPECT_TRUE(Dropped(combo));
  t::Key(VK_DOWN);
  t::Key(VK_ESCAPE);
  EXPECT_FALSE(Dropped(combo));
  t::Key(VK_F1 + 3);
  t::Key(VK_F1 + 3);
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
  EXPECT_EQ(Count(CBN_DROPDOWN), 3);
  // Focus leaving closes the list.
  t::Key(VK_F1 + 3);
  SetFocus(parent_);
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(Count(CBN_KILLFOCUS), 1);
}

TEST_F(ComboBoxTest, TypedTextTellsTheParentButTextTheComboWritesDoesNot) {
  HWND combo = Combo(CBS_DROPDOWN, 21, 4);
  HWND edit = Info(combo).hwndItem;
  ASSERT_NE(edit, combo);
  EXPECT_EQ(GetDlgCtrlID(edit), kComboEditId);
  SetFocus(combo);
  EXPECT_EQ(GetFocus(), edit);
  g_parent.notes.clear();
  t::Type(L"ab");
  EXPECT_EQ(Count(CBN_EDITCHANGE), 2);
  EXPECT_EQ(Text(combo), L"ab");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageW(combo, CB_SETCURSEL, 2, 0);
  EXPECT_EQ(Text(combo), L"Row 2");
  SetWindowTextW(combo, L"typed by code");
  EXPECT_EQ(Text(edit), L"typed by code");
  EXPECT_EQ(Count(CBN_EDITCHANGE), 2);
  // Keys in the edit reach the combo: Down chooses the next row, F4 opens, a click picks.
  t::Key(VK_DOWN);
  EXPECT_EQ(Text(combo), L"Row 3");
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
  t::Key(VK_F1 + 3);
  ASSERT_TRUE(Dropped(combo));
  // Typing into the open list's edit moves the list to the first row the text begins, choosing nothing.
  SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
  t::Type(L"Row 1");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  t::Key(VK_RETURN);
  EXPECT_FALSE(Dropped(combo));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Count(CBN_SELCHANGE), 2);
  EXPECT_EQ(Count(CBN_EDITCHANGE), 7);
  t::Key(VK_F1 + 3);
  t::Click(ListRow(combo, 0));
  EXPECT_EQ(Text(combo), L"Row 0");
  EXPECT_EQ(Count(CBN_SELCHANGE), 3);
  EXPECT_EQ(Count(CBN_EDITCHANGE), 7);
  EXPECT_EQ(GetFocus(), edit);
  // A click on the edit types there; only the button opens the list.
  POINT inEdit{5, 5};
  t::Click(Screen(edit, inEdit));
  EXPECT_FALSE(Dropped(combo));
}

TEST_F(ComboBoxTest, OwnerDrawnRowsAreMeasuredAndDrawnByTheParent) {
  HWND fixed = Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 200);
  EXPECT_EQ(g_parent.measured, (std::vector<UINT>{static_cast<UINT>(-1), 0}));
  EXPECT_EQ(SendMessageW(fixed, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 20);
  EXPECT_EQ(SendMessageW(fixed, CB_GETITEMHEIGHT, 0, 0), 18);
  // Without CBS_HASSTRINGS a row is its data.
  EXPECT_EQ(SendMessageW(fixed, CB_ADDSTRING, 0, 0x1234), 0);
  EXPECT_EQ(SendMessageW(fixed, CB_ADDSTRING, 0, 0x5678), 1);
  EXPECT_EQ(SendMessageW(fixed, CB_GETITEMDATA, 1, 0), 0x5678);
  EXPECT_EQ(SendMessageW(fixed, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), 0x5678), 1);
  SendMessageW(fixed, CB_ADDSTRING, 0, 0x9);
  g_parent.drawn.clear();
  UpdateWindow(fixed);
  InvalidateRect(fixed, nullptr, TRUE);
  UpdateWindow(fixed);
  ASSERT_FALSE(g_parent.drawn.empty());
  EXPECT_EQ(g_parent.drawn.back(), (std::pair<UINT, UINT>{static_cast<UINT>(-1), ODS_COMBOBOXEDIT}));
  // The list's rows: the current one selected and focused, the one under the pointer hot.
  t::Click(Arrow(fixed));
  t::Key(VK_DOWN);
  t::MoveMouse(Screen(Info(fixed).hwndList, POINT{10, 18 * 2 + 5}));
  t::Key(VK_UP);
  g_parent.drawn.clear();
  InvalidateRect(Info(fixed).hwndList, nullptr, TRUE);
  UpdateWindow(Info(fixed).hwndList);
  std::vector<std::pair<UINT, UINT>> rows(g_parent.drawn.begin(), g_parent.drawn.end());
  EXPECT_EQ(rows, (std::vector<std::pair<UINT, UINT>>{
                      {0u, 0u}, {1u, ODS_SELECTED | ODS_FOCUS}, {2u, ODS_HOTLIGHT}}));
  t::Key(VK_RETURN);
  g_parent.drawn.clear();
  SetFocus(fixed);
  InvalidateRect(fixed, nullptr, TRUE);
  UpdateWindow(fixed);
  ASSERT_FALSE(g_parent.drawn.empty());
  EXPECT_EQ(g_parent.drawn.back(), (std::pair<UINT, UINT>{1u, ODS_COMBOBOXEDIT | ODS_SELECTED | ODS_FOCUS}));

  g_parent.measured.clear();
  HWND variable = Combo(CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS, 200, 4);
  EXPECT_EQ(g_parent.measured, (std::vector<UINT>{static_cast<UINT>(-1), 0, 1, 2, 3}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SendMessageW(variable, CB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0), 18 + i % 3);
  EXPECT_EQ(RowText(variable, 2), L"Row 2");
  SendMessageW(variable, CB_SHOWDROPDOWN, TRUE, 0);
  RECT client{};
  GetClientRect(Info(variable).hwndList, &client);
  EXPECT_EQ(client.bottom, 18 + 19 + 20 + 18);  // every row's own height
}

TEST_F(ComboBoxTest, TheParentColoursTheFieldTheEditAndTheList) {
  g_parent.brush = CreateSolidBrush(RGB(0, 160, 0));
  HWND list = Combo(CBS_DROPDOWNLIST, 21, 3);
  HWND typed = Combo(CBS_DROPDOWN, 21, 3);
  SetWindowPos(typed, nullptr, 10, 60, 150, 21, SWP_NOZORDER);
  UpdateWindow(parent_);
  for (HWND h : {list, Info(typed).hwndItem}) {
    const RECT item = Info(h == list ? list : typed).rcItem;
    EXPECT_EQ(t::Pixel(h, POINT{h == list ? item.right - 4 : 50, 4}), RGB(0, 160, 0));
  }
  SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
  UpdateWindow(Info(list).hwndList);
  RECT client{};
  GetClientRect(Info(list).hwndList, &client);
  EXPECT_EQ(t::Pixel(Info(list).hwndList, POINT{client.right - 3, 3}), RGB(0, 160, 0));
  // Every one of them named the combo to its parent.
  bool edit = false, listbox = false;
  for (const auto& [message, from] : g_parent.colours) {
    EXPECT_TRUE(from == list || from == typed);
    edit |= message == WM_CTLCOLOREDIT && from == typed;
    listbox |= message == WM_CTLCOLORLISTBOX && from == list;
  }
  EXPECT_TRUE(edit);
  EXPECT_TRUE(listbox);
}

TEST_F(ComboBoxTest, WheelChoosesOnAClosedListAndScrollsAnOpenOne) {
  HWND combo = Combo(CBS_DROPDOWNLIST, 21, 30);
  SetFocus(combo);
  SendMessageW(combo, CB_SETCURSEL, 4, 0);
  g_parent.notes.clear();
  t::Wheel(Arrow(combo), -2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 6);
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  const LRESULT top = SendMessageW(combo, CB_GETTOPINDEX, 0, 0);
  t::Wheel(ListRow(combo, 6), -1);
  EXPECT_EQ(SendMessageW(combo, CB_GETTOPINDEX, 0, 0), top + 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 6);
  EXPECT_EQ(Count(CBN_SELCHANGE), 1);
}

}  // namespace

namespace {

TEST_F(ComboBoxTest, TheClassicFaceFocusedAndDisabled) {
  HWND combo = Combo(CBS_DROPDOWNLIST, 21, 3);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  UpdateWindow(combo);
  const COMBOBOXINFO info = Info(combo);
  const POINT field{info.rcItem.right - 3, info.rcItem.top + 2};
  const RECT b = info.rcButton;
  const POINT arrowTip{(b.left + b.right) / 2, (b.top + b.bottom) / 2 + 1};  // the triangle's last row
  EXPECT_EQ(t::Pixel(combo, field), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(t::Pixel(combo, POINT{b.left + 2, b.top + 2}), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(combo, arrowTip), GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(t::Pixel(combo, POINT{0, 0}), GetSysColor(COLOR_BTNSHADOW));  // the sunken frame
  // Focused: the chosen text on the highlight, inside the dotted focus rectangle.
  SetFocus(combo);
  UpdateWindow(combo);
  EXPECT_EQ(t::Pixel(combo, field), GetSysColor(COLOR_HIGHLIGHT));
  int dots = 0;
  for (int x = info.rcItem.left; x < info.rcItem.right; ++x)
    dots += t::Pixel(combo, POINT{x, info.rcItem.top}) != GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_GT(dots, 10);
  // Disabled: the field in the face colour (the static colour's answer), the arrow grey; it opens no more.
  EnableWindow(combo, FALSE);
  UpdateWindow(combo);
  EXPECT_EQ(t::Pixel(combo, field), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(combo, arrowTip), GetSysColor(COLOR_GRAYTEXT));
  t::Click(Arrow(combo));
  EXPECT_FALSE(Dropped(combo));
}

}  // namespace
