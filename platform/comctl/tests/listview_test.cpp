// The header and the list view driven by their messages and by injected input, with the notifications their
// parent hears and pixel probes of what they draw.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace t = plat::ui::test;

namespace {

// Drives header and list view controls with messages and injected input, then checks the answers,
// the pixels and what the parent window heard. ParentProc turns each WM_NOTIFY into a Heard record
// in the shared g_parent, and only then lets g_parent.answer choose the result. Codes and Of
// filter those records for the tests. SetUp resets g_parent for every test, and List clears the
// notes its own building caused. Header does not, so a test that counts notifications from a
// header clears them first.
struct Heard {
  UINT code;
  int item;
  // Custom draw reuses this field for dwDrawStage, so tests cast it back to DWORD before comparing
  // it with a CDDS_ value.
  int width;        // a header change's width, -1 without one
  std::wstring text;  // an end of a label edit; "<null>" for a cancelled one
  // Text stays empty for a null pointer as well as for an empty label, so this flag is what tells
  // a cancelled edit from an emptied one.
  bool nullText = false;
};

struct Parent {
  std::vector<Heard> notes;
  std::function<LRESULT(NMHDR*)> answer;  // may answer a notification; 0 otherwise
};
Parent g_parent;

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    Heard heard{hdr->code, -1, -1, {}};
    // The cast below depends on the code: these header notifications carry an NMHEADERW. A code
    // that no branch handles, such as HDN_DIVIDERDBLCLICKW, is still recorded, with item and width
    // left at -1.
    if (hdr->code == HDN_BEGINTRACKW || hdr->code == HDN_TRACKW || hdr->code == HDN_ENDTRACKW ||
        hdr->code == HDN_ITEMCHANGINGW || hdr->code == HDN_ITEMCHANGEDW || hdr->code == HDN_ITEMCLICKW) {
      auto* nm = reinterpret_cast<NMHEADERW*>(hdr);
      heard.item = nm->iItem;
      // The item pointer may be null, and cxy means something only when the mask has HDI_WIDTH, so
      // both are checked before the width is read.
      if (nm->pitem && (nm->pitem->mask & HDI_WIDTH)) heard.width = nm->pitem->cxy;
    } else if (hdr->code == LVN_ENDLABELEDITW) {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      heard.item = info->item.iItem;
      heard.nullText = info->item.pszText == nullptr;
      if (info->item.pszText) heard.text = info->item.pszText;
    } else if (hdr->code == LVN_DELETEITEM || hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_INSERTITEM) {
      heard.item = reinterpret_cast<NMLISTVIEW*>(hdr)->iItem;
    } else if (hdr->code == NM_DBLCLK || hdr->code == NM_CLICK) {
      heard.item = reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem;
    } else if (hdr->code == NM_CUSTOMDRAW && hdr->hwndFrom != nullptr) {
      heard.item = static_cast<int>(reinterpret_cast<NMCUSTOMDRAW*>(hdr)->dwItemSpec);
      heard.width = static_cast<int>(reinterpret_cast<NMCUSTOMDRAW*>(hdr)->dwDrawStage);
    }
    // Recording comes before answering, so a notification the test refuses is still counted.
    g_parent.notes.push_back(heard);
    return g_parent.answer ? g_parent.answer(hdr) : 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Walks the notes in the order of arrival and keeps repeats, so comparing the result with a vector
// checks both the order and the number of the chosen codes.
std::vector<UINT> Codes(std::initializer_list<UINT> only) {
  std::vector<UINT> out;
  for (const Heard& h : g_parent.notes)
    for (UINT c : only)
      if (h.code == c) out.push_back(c);
  return out;
}

std::vector<Heard> Of(UINT code) {
  std::vector<Heard> out;
  for (const Heard& h : g_parent.notes)
    if (h.code == code) out.push_back(h);
  return out;
}

class ListViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"ListViewTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // Drops the notes and the answer of the test before, so an old handler cannot reply to the new
    // windows.
    g_parent = Parent{};
    parent_ = CreateWindowExW(0, L"ListViewTestParent", L"", WS_POPUP | WS_VISIBLE, 100, 100, 420, 320, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    t::Pump();
  }
  HWND Header(DWORD style) {
    HWND h = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 400, 24, parent_, nullptr,
                             nullptr, nullptr);
    // The widths put the right edges of the items at 100, 150 and 230, which the rectangles and
    // drag points in the header tests rely on.
    for (int width : {100, 50, 80}) {
      HDITEMW item{};
      item.mask = HDI_WIDTH | HDI_TEXT;
      item.cxy = width;
      item.pszText = const_cast<wchar_t*>(L"Title");
      // Index 99 is beyond the end, which appends the item, so the items keep the order of the
      // widths.
      SendMessageW(h, HDM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
    }
    t::Pump();
    return h;
  }
  // At the parent's corner (screen 100, 100), 400 x 300, three columns of 100, 120, 100.
  CListViewCtrl List(DWORD style = 0, DWORD exStyle = 0, int rows = 5) {
    CListViewCtrl lv(CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 0, 0, 400, 300,
                                     parent_, nullptr, nullptr, nullptr));
    EXPECT_NE(lv.m_hWnd, nullptr);
    lv.SetExtendedListViewStyle(exStyle);
    const wchar_t* titles[] = {L"Name", L"Value", L"Unit"};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH;
      // The columns start at x 0, 100 and 220 and end at 320, leaving 80 of the 400 pixels empty
      // on the right.
      col.cx = c == 1 ? 120 : 100;
      col.pszText = const_cast<wchar_t*>(titles[c]);
      lv.InsertColumn(c, &col);
    }
    for (int r = 0; r < rows; ++r) {
      const std::wstring name = L"row " + std::to_wstring(r);
      lv.InsertItem(r, name.c_str());
      lv.SetItemText(r, 1, (L"v" + std::to_wstring(r)).c_str());
      lv.SetItemText(r, 2, L"kPa");
    }
    t::Pump();
    // Inserting the columns and rows notifies the parent too; dropping those notes lets a test
    // count only what it causes itself.
    g_parent.notes.clear();
    return lv;
  }
  POINT Screen(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return client;
  }
  HWND parent_ = nullptr;
};

TEST_F(ListViewTest, HeaderItemsRectsAndLayout) {
  HWND h = Header(HDS_BUTTONS);
  EXPECT_EQ(SendMessageW(h, HDM_GETITEMCOUNT, 0, 0), 3);
  RECT r{};
  // Item 2 follows widths of 100 and 50, so it runs from 150 to 150 + 80 = 230.
  ASSERT_TRUE(SendMessageW(h, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.right, 230);
  EXPECT_FALSE(SendMessageW(h, HDM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r)));
  RECT area{0, 0, 300, 200};
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  // The header answers with its place at the top of the area, and moves the area's top down by its
  // own height, so what is left is the room for rows.
  ASSERT_TRUE(SendMessageW(h, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
  EXPECT_GT(pos.cy, 0);
  EXPECT_EQ(pos.cx, 300);
  EXPECT_EQ(area.top, pos.cy);

  // Texts and formats read back; a set width notifies as a drag's does.
  HDITEMW set{};
  set.mask = HDI_FORMAT | HDI_TEXT;
  set.fmt = HDF_STRING | HDF_RIGHT | HDF_SORTUP;
  set.pszText = const_cast<wchar_t*>(L"Speed");
  ASSERT_TRUE(SendMessageW(h, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&set)));
  wchar_t text[3] = {};
  HDITEMW get{};
  get.mask = HDI_FORMAT | HDI_TEXT;
  get.pszText = text;
  // The count includes the terminator, so three characters hold "Sp" of "Speed" and the closing
  // null.
  get.cchTextMax = 3;
  ASSERT_TRUE(SendMessageW(h, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(std::wstring(text), L"Sp");
  EXPECT_EQ(get.fmt, HDF_STRING | HDF_RIGHT | HDF_SORTUP);
  EXPECT_TRUE(SendMessageW(h, HDM_DELETEITEM, 0, 0));
  EXPECT_FALSE(SendMessageW(h, HDM_DELETEITEM, 5, 0));
  EXPECT_EQ(SendMessageW(h, HDM_GETITEMCOUNT, 0, 0), 2);
}

TEST_F(ListViewTest, HeaderDividerDragNotifiesAndBeginTrackMayRefuse) {
  HWND h = Header(HDS_BUTTONS);
  // The first item ends at x 100, so 99 is close enough to grab its divider. The drag of 30 then
  // makes the width 100 + 30 = 130.
  const POINT divider = Screen(h, POINT{99, 10});
  g_parent.notes.clear();
  t::Drag(divider, POINT{divider.x + 30, divider.y}, 3);
  // HDN_TRACKW is left out of this list because its number depends on the moves. Without
  // HDS_FULLDRAG the width changes once, after the tracking ends.
  EXPECT_EQ(Codes({HDN_BEGINTRACKW, HDN_ENDTRACKW, HDN_ITEMCHANGEDW}),
            (std::vector<UINT>{HDN_BEGINTRACKW, HDN_ENDTRACKW, HDN_ITEMCHANGEDW}));
  const std::vector<Heard> tracks = Of(HDN_TRACKW);
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks.back().width, 130);
  EXPECT_EQ(tracks.back().item, 0);
  EXPECT_EQ(Of(HDN_ITEMCHANGEDW).back().width, 130);
  RECT r{};
  SendMessageW(h, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.right, 130);

  // Full drag: the width follows each move.
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) | HDS_FULLDRAG);
  g_parent.notes.clear();
  // The divider now stands at 130, where the first drag left it; 20 to the left gives 110.
  const POINT again = Screen(h, POINT{130, 10});
  t::Drag(again, POINT{again.x - 20, again.y}, 2);
  EXPECT_GE(Of(HDN_ITEMCHANGEDW).size(), 2u);
  EXPECT_EQ(Of(HDN_ITEMCHANGEDW).back().width, 110);

  // TRUE to BEGINTRACK: no tracking, no change.
  g_parent.answer = [](NMHDR* hdr) -> LRESULT { return hdr->code == HDN_BEGINTRACKW ? TRUE : 0; };
  g_parent.notes.clear();
  const POINT refused = Screen(h, POINT{110, 10});
  t::Drag(refused, POINT{refused.x + 40, refused.y}, 3);
  // The refusal must stop everything after it, so the begin is the only one of these four codes
  // heard.
  EXPECT_EQ(Codes({HDN_BEGINTRACKW, HDN_TRACKW, HDN_ENDTRACKW, HDN_ITEMCHANGEDW}),
            std::vector<UINT>{HDN_BEGINTRACKW});
  SendMessageW(h, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.right, 110);

  // A click on a title, a double click on a divider.
  g_parent.answer = nullptr;
  g_parent.notes.clear();
  // With the first item 110 wide, the second covers 110 to 160. So 140 falls on its title, and 160
  // below is its divider.
  t::Click(Screen(h, POINT{140, 10}));
  ASSERT_EQ(Of(HDN_ITEMCLICKW).size(), 1u);
  EXPECT_EQ(Of(HDN_ITEMCLICKW)[0].item, 1);
  t::DoubleClick(Screen(h, POINT{160, 10}));
  EXPECT_EQ(Codes({HDN_DIVIDERDBLCLICKW}).size(), 1u);
}

TEST_F(ListViewTest, HeaderCustomDrawPrintClientAndTheDividerCursor) {
  HWND h = Header(HDS_BUTTONS);
  // The parent draws the whole header itself.
  g_parent.answer = [](NMHDR* hdr) -> LRESULT {
    if (hdr->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(hdr);
    FillRect(cd->hdc, &cd->rc, GetSysColorBrush(COLOR_HIGHLIGHT));
    // Skipping the default also ends the item stages, so a single notification for the whole
    // header is expected, at CDDS_PREPAINT.
    return CDRF_SKIPDEFAULT;
  };
  g_parent.notes.clear();
  InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
  EXPECT_EQ(Of(NM_CUSTOMDRAW).size(), 1u);
  EXPECT_EQ(static_cast<DWORD>(Of(NM_CUSTOMDRAW)[0].width), CDDS_PREPAINT);
  EXPECT_EQ(t::Pixel(h, POINT{50, 10}), GetSysColor(COLOR_HIGHLIGHT));
  // The handler has to go before the print below, or its highlight fill would replace the button
  // face being probed.
  g_parent.answer = nullptr;

  // WM_PRINTCLIENT paints into the given DC: the button face and its edge.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
  // compatible with it would have no colours to compare.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 400, 24);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  EXPECT_EQ(GetPixel(dc, 50, 12), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);

  // The size cursor over a divider only.
  t::MoveMouse(Screen(h, POINT{98, 10}));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE));
  t::MoveMouse(Screen(h, POINT{50, 10}));
  EXPECT_NE(GetCursor(), LoadCursorW(nullptr, IDC_SIZEWE));
}

TEST_F(ListViewTest, DeleteAllItemsAnsweredTrueSparesThePerRowNotifications) {
  for (const bool spare : {true, false}) {
    CListViewCtrl lv = List(0, 0, 4);
    // The comparison becomes 1 or 0 as the result, so only the first round answers TRUE. Four rows
    // then give no LVN_DELETEITEM in that round and four in the second, while the list ends empty
    // in both.
    g_parent.answer = [spare](NMHDR* hdr) -> LRESULT { return hdr->code == LVN_DELETEALLITEMS && spare; };
    ASSERT_TRUE(lv.DeleteAllItems());
    EXPECT_EQ(Of(LVN_DELETEALLITEMS).size(), 1u);
    EXPECT_EQ(Of(LVN_DELETEITEM).size(), spare ? 0u : 4u) << spare;
    EXPECT_EQ(lv.GetItemCount(), 0);
    g_parent.answer = nullptr;
    DestroyWindow(lv.m_hWnd);
  }
}

TEST_F(ListViewTest, StatesNotifyEveryChangeAndRowMinusOneMeansEveryRow) {
  CListViewCtrl lv = List(0, 0, 5);
  ASSERT_TRUE(lv.SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_EQ(lv.GetSelectedCount(), 5u);
  EXPECT_EQ(Of(LVN_ITEMCHANGED).size(), 5u);
  // The search begins after the given row: -1 starts at row 0, and 3 finds row 4.
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 0);
  EXPECT_EQ(lv.GetNextItem(3, LVNI_SELECTED), 4);
  lv.SetItemState(-1, 0, LVIS_SELECTED);
  EXPECT_EQ(lv.GetSelectedCount(), 0u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), -1);
  // One focus; single selection keeps one row.
  lv.SetItemState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  // Giving row 3 the focus takes it from row 1 without a separate call to clear it.
  lv.SetItemState(3, LVIS_FOCUSED, LVIS_FOCUSED);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_FOCUSED), 3);
  EXPECT_EQ(lv.GetItemState(1, LVIS_FOCUSED), 0u);
  // The style is added to a living control, so this also checks that the selection rule is read
  // from the current style and not just at creation.
  SetWindowLongW(lv.m_hWnd, GWL_STYLE, GetWindowLongW(lv.m_hWnd, GWL_STYLE) | LVS_SINGLESEL);
  lv.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  lv.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(lv.GetSelectedCount(), 1u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 2);
  // Out of range: refused, nothing heard.
  g_parent.notes.clear();
  EXPECT_FALSE(lv.SetItemState(5, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_FALSE(lv.SetItemState(-2, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_EQ(lv.GetItemState(-2, ~0u), 0u);
  EXPECT_TRUE(g_parent.notes.empty());
}

TEST_F(ListViewTest, ItemTextsAreCopiedWithinTheBuffer) {
  CListViewCtrl lv = List(0, 0, 2);
  const std::wstring longText(300000, L'x');
  lv.SetItemText(1, 1, longText.c_str());
  // Length is the expected return value without the terminator, and text is what the buffer should
  // begin with.
  struct Case {
    int row, subItem, size, length;
    const wchar_t* text;
  };
  // Size 0 must leave the '?' filling untouched, size 1 has room for the terminator alone, and
  // size 3 cuts "row 0" to "ro". Rows -2 and 2 and sub-item 7 do not exist in this list, and give
  // an empty string of length 0.
  const Case cases[] = {
      {0, 0, 0, 0, L"?"}, {0, 0, 1, 0, L""}, {0, 0, 3, 2, L"ro"}, {0, 0, 64, 5, L"row 0"}, {0, 2, 64, 3, L"kPa"},
      {-2, 0, 8, 0, L""}, {2, 0, 8, 0, L""},   {0, 7, 8, 0, L""},
  };
  for (const Case& c : cases) {
    // At least one element, so that the size 0 case has a character to show it was not written.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(std::max(1, c.size)), L'?');
    EXPECT_EQ(lv.GetItemText(c.row, c.subItem, buffer.data(), c.size), c.length) << c.row << " " << c.size;
    // Only as many characters as the expected text has are compared. For an empty text that is
    // none, so the terminator check below does the work.
    EXPECT_EQ(std::wstring(buffer.data(), std::wcslen(c.text)), c.text);
    if (c.size > 0) {
      EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], L'\0');
    }
  }
  // Room for the 300000 characters and the terminator; the whole text must come back, with no
  // fixed limit in between.
  std::vector<wchar_t> big(300001, L'?');
  EXPECT_EQ(lv.GetItemText(1, 1, big.data(), static_cast<int>(big.size())), 300000);
  EXPECT_EQ(std::wstring(big.data()), longText);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH;
  EXPECT_FALSE(lv.GetColumn(3, &col));
  EXPECT_FALSE(lv.GetColumn(-1, &col));
  EXPECT_EQ(lv.GetColumnWidth(9), 0);
  EXPECT_FALSE(lv.SetColumnWidth(9, 40));
}

TEST_F(ListViewTest, RowPartsHitTestsAndRectangles) {
  CListViewCtrl lv = List(0, LVS_EX_FULLROWSELECT, 3);
  HIMAGELIST state = ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
  lv.SetImageList(state, LVSIL_STATE);
  LVITEMW item{};
  item.mask = LVIF_INDENT;
  item.iItem = 1;
  item.iIndent = 2;
  ASSERT_TRUE(lv.SetItem(&item));
  RECT bounds{};
  ASSERT_TRUE(lv.GetItemRect(1, &bounds, LVIR_BOUNDS));
  LVHITTESTINFO hit{};
  // Two indents of 16 move the state icon to 2 + 32 = 34, and it is 16 wide, so x 37 is inside 34
  // to 50.
  hit.pt = POINT{37, (bounds.top + bounds.bottom) / 2};
  EXPECT_EQ(lv.SubItemHitTest(&hit), 1);
  EXPECT_EQ(hit.flags, LVHT_ONITEMSTATEICON);
  EXPECT_EQ(hit.iSubItem, 0);
  // The third column starts at 100 + 120 = 220, so x 250 belongs to sub-item 2.
  hit.pt = POINT{250, (bounds.top + bounds.bottom) / 2};
  EXPECT_EQ(lv.SubItemHitTest(&hit), 1);
  EXPECT_EQ(hit.iSubItem, 2);
  hit.pt = POINT{390, 290};  // below the rows
  EXPECT_EQ(lv.SubItemHitTest(&hit), -1);
  EXPECT_EQ(hit.flags, LVHT_NOWHERE);

  // Sub-item 0's bounds are the whole row; the selection runs from the small image to the row's end.
  RECT whole{};
  ASSERT_TRUE(lv.GetSubItemRect(1, 0, LVIR_BOUNDS, &whole));
  EXPECT_EQ(whole.left, 0);
  EXPECT_EQ(whole.right, 320);
  RECT select{};
  ASSERT_TRUE(lv.GetItemRect(1, &select, LVIR_SELECTBOUNDS));
  // The left margin, two indents and the state icon: the selection begins at 50, after the state
  // icon.
  EXPECT_EQ(select.left, 2 + 32 + 16);
  EXPECT_EQ(select.right, 320);
  RECT cell{};
  ASSERT_TRUE(lv.GetSubItemRect(1, 2, LVIR_BOUNDS, &cell));
  EXPECT_EQ(cell.left, 220);
  EXPECT_FALSE(lv.GetSubItemRect(7, 0, LVIR_BOUNDS, &cell));

  // The last column fitted to its header takes the rest of the width.
  ASSERT_TRUE(lv.SetColumnWidth(2, LVSCW_AUTOSIZE_USEHEADER));
  RECT client{};
  GetClientRect(lv.m_hWnd, &client);
  // The first two columns keep their 220, so the last gets the client width less that.
  EXPECT_EQ(lv.GetColumnWidth(2), client.right - 220);
  ImageList_Destroy(state);
}

TEST_F(ListViewTest, AResizeWithoutWmSizeChangesTheCountPerPage) {
  CListViewCtrl lv = List(0, 0, 50);
  const int before = lv.GetCountPerPage();
  EXPECT_GT(before, 5);
  // The framework swallows WM_SIZE; the control follows WM_WINDOWPOSCHANGED alone.
  SetWindowPos(lv.m_hWnd, nullptr, 0, 0, 400, 150, SWP_NOZORDER | SWP_NOMOVE);
  EXPECT_LT(lv.GetCountPerPage(), before);
  EXPECT_GT(lv.GetCountPerPage(), 0);
  HWND header = lv.GetHeader();
  EXPECT_EQ(GetWindow(lv.m_hWnd, GW_CHILD), header);
  RECT r{};
  GetWindowRect(header, &r);
  EXPECT_GT(r.bottom - r.top, 0);
}

TEST_F(ListViewTest, CustomDrawAsksOncePerVisibleRowAndSkipDefaultLeavesThePixels) {
  CListViewCtrl lv = List(0, 0, 100);
  const int page = lv.GetCountPerPage();
  g_parent.answer = [](NMHDR* hdr) -> LRESULT {
    if (hdr->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(hdr);
    // The item stages are sent only when the prepaint answer asks for them; without this the two
    // rows below would keep their default look.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) {
      FillRect(cd->nmcd.hdc, &cd->nmcd.rc, GetSysColorBrush(COLOR_HIGHLIGHT));  // its own look
      return CDRF_SKIPDEFAULT;
    }
    // Here the control still draws the row, only with the background colour set by the parent.
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 2) cd->clrTextBk = RGB(255, 0, 0);
    return 0;
  };
  InvalidateRect(lv.m_hWnd, nullptr, TRUE);
  // Cleared between the invalidation and the update, so that the count covers this one paint.
  g_parent.notes.clear();
  UpdateWindow(lv.m_hWnd);
  int items = 0;
  for (const Heard& h : Of(NM_CUSTOMDRAW))
    if (static_cast<DWORD>(h.width) == CDDS_ITEMPREPAINT) ++items;
  // The rows wholly seen and the one cut at the bottom.
  EXPECT_GE(items, page);
  EXPECT_LE(items, page + 1);
  RECT row1{}, row2{};
  lv.GetItemRect(1, &row1, LVIR_BOUNDS);
  lv.GetItemRect(2, &row2, LVIR_BOUNDS);
  // Both probes lie inside the first column, which is 100 wide, at half the height of their row.
  EXPECT_EQ(t::Pixel(lv.m_hWnd, POINT{60, (row1.top + row1.bottom) / 2}), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(t::Pixel(lv.m_hWnd, POINT{90, (row2.top + row2.bottom) / 2}), RGB(255, 0, 0));
  g_parent.answer = nullptr;
}

TEST_F(ListViewTest, LabelEditEndsWithTheTextOnEnterAndNullOnEscape) {
  CListViewCtrl lv = List(LVS_EDITLABELS, 0, 3);
  SetFocus(lv.m_hWnd);
  // The edit takes the focus, so the keys typed next go to it and not to the list.
  HWND edit = lv.EditLabel(1);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetFocus(), edit);
  t::Type(L"abc");
  t::Key(VK_RETURN);
  ASSERT_EQ(Of(LVN_ENDLABELEDITW).size(), 1u);
  EXPECT_EQ(Of(LVN_ENDLABELEDITW)[0].text, L"abc");
  EXPECT_EQ(Of(LVN_ENDLABELEDITW)[0].item, 1);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(lv.GetEditControl(), nullptr);
  wchar_t text[16] = {};
  lv.GetItemText(1, 0, text, 16);
  EXPECT_EQ(std::wstring(text), L"row 1");  // the parent answered 0: the old text stays

  g_parent.notes.clear();
  // Ends of edits are now accepted, which proves that Escape keeps the old text even when the
  // parent says yes.
  g_parent.answer = [](NMHDR* hdr) -> LRESULT { return hdr->code == LVN_ENDLABELEDITW; };
  ASSERT_NE(lv.EditLabel(2), nullptr);
  t::Type(L"zz");
  t::Key(VK_ESCAPE);
  ASSERT_EQ(Of(LVN_ENDLABELEDITW).size(), 1u);
  EXPECT_TRUE(Of(LVN_ENDLABELEDITW)[0].nullText);
  lv.GetItemText(2, 0, text, 16);
  EXPECT_EQ(std::wstring(text), L"row 2");

  // An accepted text is stored; a refused begin makes no edit.
  ASSERT_NE(lv.EditLabel(0), nullptr);
  // Typing replaces the whole label: "row 0" becomes "new", with nothing of the old text left.
  t::Type(L"new");
  t::Key(VK_RETURN);
  lv.GetItemText(0, 0, text, 16);
  EXPECT_EQ(std::wstring(text), L"new");
  // For the begin, TRUE means refuse, the opposite of its meaning at the end of an edit.
  g_parent.answer = [](NMHDR* hdr) -> LRESULT { return hdr->code == LVN_BEGINLABELEDITW; };
  EXPECT_EQ(lv.EditLabel(0), nullptr);
  g_parent.answer = nullptr;
}

TEST_F(ListViewTest, MouseSelectsChecksAndDoubleClicksOnEmptySpaceGiveMinusOne) {
  CListViewCtrl lv = List(0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT, 3);
  RECT row1{};
  lv.GetItemRect(1, &row1, LVIR_BOUNDS);
  const int y = (row1.top + row1.bottom) / 2;
  EXPECT_FALSE(lv.GetCheckState(1));
  // A click on the box toggles the check and must leave the selection alone, as the next two
  // checks show.
  t::Click(Screen(lv.m_hWnd, POINT{8, y}));  // the box
  EXPECT_TRUE(lv.GetCheckState(1));
  EXPECT_EQ(lv.GetSelectedCount(), 0u);
  t::Click(Screen(lv.m_hWnd, POINT{200, y}));
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 1);
  t::Key(VK_DOWN);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 2);
  // Space works on the focused row, which the Down key has just moved to row 2.
  t::Key(VK_SPACE);
  EXPECT_TRUE(lv.GetCheckState(2));
  g_parent.notes.clear();
  // Three rows end well above y 280, so this hits empty space inside the list.
  t::DoubleClick(Screen(lv.m_hWnd, POINT{200, 280}));
  ASSERT_FALSE(Of(NM_DBLCLK).empty());
  EXPECT_EQ(Of(NM_DBLCLK).back().item, -1);
  t::DoubleClick(Screen(lv.m_hWnd, POINT{200, y}));
  EXPECT_EQ(Of(NM_DBLCLK).back().item, 1);
  // The notes hold both double clicks, yet only the one on a row activates an item.
  EXPECT_EQ(Codes({LVN_ITEMACTIVATE}).size(), 1u);

  // A press that moves past the drag distance starts a drag.
  g_parent.notes.clear();
  t::Drag(Screen(lv.m_hWnd, POINT{200, y}), Screen(lv.m_hWnd, POINT{200, y + 30}), 4);
  EXPECT_EQ(Codes({LVN_BEGINDRAG}).size(), 1u);
}

TEST_F(ListViewTest, ScrollBarsFollowTheRowsAndTheHeaderFollowsTheHorizontalScroll) {
  CListViewCtrl lv = List(0, 0, 3);
  EXPECT_EQ(GetWindowLongW(lv.m_hWnd, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), 0);
  for (int r = 3; r < 60; ++r) lv.InsertItem(r, L"more");
  t::Pump();  // the bars follow once the rows have come
  EXPECT_NE(GetWindowLongW(lv.m_hWnd, GWL_STYLE) & WS_VSCROLL, 0);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  GetScrollInfo(lv.m_hWnd, SB_VERT, &si);
  // The range counts rows from zero, so 60 rows end at 59.
  EXPECT_EQ(si.nMax, 59);
  EXPECT_EQ(static_cast<int>(si.nPage), lv.GetCountPerPage());
  SendMessageW(lv.m_hWnd, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(lv.GetTopIndex(), lv.GetCountPerPage());
  SendMessageW(lv.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
  // The list stops with its last row at the bottom of the page, not at the top.
  EXPECT_EQ(lv.GetTopIndex(), 60 - lv.GetCountPerPage());

  // Wider columns than the client: a horizontal bar, and the header moves with the rows.
  lv.SetColumnWidth(1, 400);
  t::Pump();
  EXPECT_NE(GetWindowLongW(lv.m_hWnd, GWL_STYLE) & WS_HSCROLL, 0);
  SendMessageW(lv.m_hWnd, WM_HSCROLL, SB_LINERIGHT, 0);
  RECT header{};
  GetWindowRect(lv.GetHeader(), &header);
  POINT origin{0, 0};
  ClientToScreen(lv.m_hWnd, &origin);
  // One line to the right is 16 pixels, and the header window shifts left by the same amount as
  // the rows.
  EXPECT_EQ(header.left, origin.x - 16);
  RECT row{};
  lv.GetItemRect(lv.GetTopIndex(), &row, LVIR_BOUNDS);
  EXPECT_EQ(row.left, -16);
}

TEST_F(ListViewTest, ShiftExtendsFromTheMarkAndCtrlMovesTheFocusAlone) {
  CListViewCtrl lv = List(0, 0, 8);
  SetFocus(lv.m_hWnd);
  t::Key(VK_DOWN);  // row 0
  t::Key(VK_DOWN);  // row 1, alone
  EXPECT_EQ(lv.GetSelectedCount(), 1u);
  EXPECT_EQ(lv.GetSelectionMark(), 1);
  // The mark stays on row 1, so the selection covers rows 1 to 7, seven in all.
  t::Key(VK_END, {VK_SHIFT});
  EXPECT_EQ(lv.GetSelectedCount(), 7u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_FOCUSED), 7);
  // Ctrl moves the focus from row 7 to row 6 and leaves those seven rows selected.
  t::Key(VK_UP, {VK_CONTROL});
  EXPECT_EQ(lv.GetSelectedCount(), 7u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_FOCUSED), 6);
  t::Key(VK_HOME);
  EXPECT_EQ(lv.GetSelectedCount(), 1u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 0);
  // Single selection: Shift selects only the row it reaches.
  SetWindowLongW(lv.m_hWnd, GWL_STYLE, GetWindowLongW(lv.m_hWnd, GWL_STYLE) | LVS_SINGLESEL);
  t::Key(VK_END, {VK_SHIFT});
  EXPECT_EQ(lv.GetSelectedCount(), 1u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 7);
}

TEST_F(ListViewTest, AVirtualListAsksItsParentAndKeepsItsSelection) {
  // Set before the list is made, since an LVS_OWNERDATA list keeps no texts and has to ask for
  // them.
  g_parent.answer = [](NMHDR* hdr) -> LRESULT {
    if (hdr->code == LVN_GETDISPINFOW) {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
      // The text buffer is written only when text is asked for, and never past the size the
      // request gives.
      if (info->item.mask & LVIF_TEXT) {
        const std::wstring text = L"v" + std::to_wstring(info->item.iItem) + L"." + std::to_wstring(info->item.iSubItem);
        wcsncpy(info->item.pszText, text.c_str(), static_cast<std::size_t>(info->item.cchTextMax));
      }
    }
    return 0;
  };
  CListViewCtrl lv = List(LVS_OWNERDATA, 0, 0);
  lv.SetItemCount(100000);
  EXPECT_EQ(lv.GetItemCount(), 100000);
  wchar_t text[32] = {};
  lv.GetItemText(99999, 2, text, 32);
  EXPECT_EQ(std::wstring(text), L"v99999.2");
  // The rows live in the parent, but their selection is kept by the control, so row 50000 is found
  // without asking.
  lv.SetItemState(50000, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 50000);
  EXPECT_TRUE(lv.EnsureVisible(99999, FALSE));
  EXPECT_EQ(lv.GetTopIndex(), 100000 - lv.GetCountPerPage());
  // Paints while the parent can still supply the texts; the handler is removed afterwards.
  UpdateWindow(lv.m_hWnd);
  g_parent.answer = nullptr;
}

TEST_F(ListViewTest, HundredListsDestroyedGiveTheirObjectsBack) {
  namespace g = plat::gdi;
  // The counts are taken before the first list exists, so the test compares differences and does
  // not depend on what is already alive.
  const std::size_t lists = g::ImageListLiveCount();
  const std::size_t views = plat::comctl::ListViewLiveCount();
  const std::size_t dcs = g::LiveCount(g::Kind::Dc), bitmaps = g::LiveCount(g::Kind::Bitmap);
  for (int i = 0; i < 100; ++i) {
    CListViewCtrl lv = List(0, LVS_EX_CHECKBOXES | LVS_EX_DOUBLEBUFFER, 3);
    // The control owns this image list from here on: without LVS_SHAREIMAGELISTS it destroys it
    // with the window, so the test must not do so.
    lv.SetImageList(ImageList_Create(16, 16, ILC_COLOR32, 1, 1), LVSIL_SMALL);
    // Forces a paint, so that what double buffering and the check boxes need for drawing is part
    // of what must be given back.
    UpdateWindow(lv.m_hWnd);
    DestroyWindow(lv.m_hWnd);
  }
  EXPECT_EQ(g::ImageListLiveCount(), lists);
  EXPECT_EQ(plat::comctl::ListViewLiveCount(), views);
  EXPECT_EQ(g::LiveCount(g::Kind::Dc), dcs);
  EXPECT_EQ(g::LiveCount(g::Kind::Bitmap), bitmaps);
}

}  // namespace
