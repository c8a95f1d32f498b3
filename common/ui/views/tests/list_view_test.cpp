// The framework's list view over the common controls' one, in a panel that hands its notifications back:
// properties and styles, the column layout and tracking, the keys, the context menus, texts and tips, and
// what it gives back when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/views/list_view.h"
#include "common/ui/views/register_controls.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// One recorder stands behind the events of a whole test: its methods match the handler signatures,
// so On can bind any of them. Each pair holds the raw wParam and lParam in that order. The vectors
// keep growing through a test, so later checks count totals unless the test clears them in
// between.
struct Seen {
  std::vector<std::pair<WPARAM, LPARAM>> doubleClicks, selections, menus, clicks;
  std::vector<std::string> order;
  std::wstring tip;
  void DoubleClick(CWin32Args* a) { doubleClicks.emplace_back(a->wParam, a->lParam); }
  void Selection(CWin32Args* a) {
    selections.emplace_back(a->wParam, a->lParam);
    // Selection, Check and Item write into the same vector, which is what makes the relative order
    // of three different events comparable.
    order.push_back("selection");
  }
  void Check(CWin32Args*) { order.push_back("check"); }
  void Item(CWin32Args*) { order.push_back("item"); }
  void Menu(CWin32Args* a) { menus.emplace_back(a->wParam, a->lParam); }
  void Click(CWin32Args* a) { clicks.emplace_back(a->wParam, a->lParam); }
  void Tip(CVrnListView::CInfoTipArgs* a) { a->text = tip; }
  // Does nothing on purpose: the test needs a handler to be present, since its mere presence
  // changes the list's answer to LVN_DELETEALLITEMS.
  void DeleteRow(CWin32Args*) {}
  // The test sets answer and handle before it sends a message; Answer, Scroll and Wheel copy them
  // into the arguments at the time of the call. One bound handler can so reply differently from
  // one message to the next.
  LRESULT answer = 0;
  bool handle = false;
  std::vector<LPARAM> ends;
  void Answer(CWin32Args* a) { a->result = answer; }
  void Scroll(CVrnListView::CScrollArgs* a) { a->handled = handle; }
  void Wheel(CVrnListView::CMouseWheelArgs* a) { a->handled = handle; }
  // Only the lParam is kept: 0 there means that the edit ended with a null text.
  void EndEdit(CWin32Args* a) { ends.push_back(a->lParam); }
  void NoTip(CVrnListView::CToolTipTextArgs* a) { a->text.clear(); }
};

// Args is deduced from the member pointer, so one helper serves handlers with different argument
// types. The handler keeps a bare pointer to seen, so seen must live as long as events can still
// be raised; the tests pass the result straight to Add and do not delete it.
template <class Args>
vrn::CEventHandlerImplT<Seen, Args>* On(Seen& seen, void (Seen::*member)(Args*)) {
  return new vrn::CEventHandlerImplT<Seen, Args>(&seen, member);
}

// The fixture makes the list without a window, and Show puts it in the panel and creates both. A
// test can therefore set properties first and check that they reach the new window, or set them
// after Show and check that they apply at once. Helpers that read m_hWnd need Show to have run.
class ListViewTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    ::SetWindowPos(m_top, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);  // room for the widest list
    m_list = new CVrnListView();
  }
  void TearDown() override {
    if (!m_shown) m_list->Delete();  // the panel owns it only once shown
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // Shows the list in the panel with a client area of width x height.
  void Show(int width = 300, int height = 200) {
    // Set before anything that can fail: if the ASSERT below returns early, the panel already has
    // the list, and TearDown must not delete it a second time.
    m_shown = true;
    m_panel.AddChild(m_list);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    // The 40 extra pixels each way leave room for the list's frame around the wanted client area.
    m_panel.SetWindowRect(RECT{0, 0, width + 40, height + 40});
    t::Pump();
    RECT window{}, client{};
    ::GetWindowRect(m_list->m_hWnd, &window);
    ::GetClientRect(m_list->m_hWnd, &client);
    // A client rectangle starts at 0, 0, so its right and bottom are its size, and what remains of
    // the window is frame. With a window 204 wide and a client of 200 the frame is 4, and a client
    // of 300 needs a window of 304. The layout tests rely on this exact client width.
    const int frameX = (window.right - window.left) - client.right;
    const int frameY = (window.bottom - window.top) - client.bottom;
    ::SetWindowPos(m_list->m_hWnd, nullptr, 0, 0, width + frameX, height + frameY, SWP_NOZORDER | SWP_NOMOVE);
    t::Pump();
  }
  // Texts count from 0 as the indexes do, so the third row reads "row 2". The tests add a column
  // before they call this.
  void Rows(int count) {
    for (int i = 0; i < count; ++i) m_list->InsertItem(i, L"row " + std::to_wstring(i));
    t::Pump();
  }
  DWORD NativeStyle() { return static_cast<DWORD>(::GetWindowLongW(m_list->m_hWnd, GWL_STYLE)); }
  // Asks the native control and its header, not the column objects, so hidden columns have no
  // entry and the positions are control indexes.
  std::vector<int> Widths() {
    std::vector<int> out;
    const int count = static_cast<int>(::SendMessageW(m_list->Ctrl::GetHeader(), HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) out.push_back(m_list->Ctrl::GetColumnWidth(i));
    return out;
  }
  POINT Screen(POINT client) {
    ::ClientToScreen(m_list->m_hWnd, &client);
    return client;
  }
  // The height comes from the row's real bounds, so it holds for any font; x is a client
  // coordinate. The default 40 lands on the label, while a test that wants the check box passes 8.
  POINT RowPoint(int row, int x = 40) {
    RECT r{};
    m_list->Ctrl::GetItemRect(row, &r, LVIR_BOUNDS);
    return Screen(POINT{x, (r.top + r.bottom) / 2});
  }
  CVrnPanel m_panel;
  CVrnListView* m_list = nullptr;  // the panel's once shown
  bool m_shown = false;
  Seen m_seen;
};

TEST_F(ListViewTest, PropertiesStylesAndTheirList) {
  // 0x10020 is LVS_EX_DOUBLEBUFFER (0x10000) together with LVS_EX_FULLROWSELECT (0x20), the
  // defaults, read here while the list has no window.
  EXPECT_EQ(m_list->GetExtendedStyle(), 0x10020u);
  // With no window yet these values can only be stored; the style checks after Show prove that
  // creation applies them.
  EXPECT_TRUE(m_list->SetIntProperty(41, 1));
  EXPECT_TRUE(m_list->SetIntProperty(81, 0));
  EXPECT_TRUE(m_list->SetIntProperty(76, 1));
  Show();
  const DWORD ex = static_cast<DWORD>(m_list->Ctrl::GetExtendedListViewStyle());
  EXPECT_EQ(ex & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER),
            LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  EXPECT_EQ(NativeStyle() & LVS_SINGLESEL, 0u);
  EXPECT_NE(NativeStyle() & LVS_SHOWSELALWAYS, 0u);
  EXPECT_NE(NativeStyle() & LVS_SHAREIMAGELISTS, 0u);
  EXPECT_EQ(NativeStyle() & LVS_NOCOLUMNHEADER, 0u);
  EXPECT_EQ(NativeStyle() & LVS_TYPEMASK, LVS_REPORT);
  wchar_t cls[32] = {};
  ::GetClassNameW(m_list->m_hWnd, cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnListView");

  // Applied at once with a window; 71 clears both its bits and keeps the check boxes.
  m_list->SetIntProperty(23, 1);
  m_list->SetIntProperty(71, 1);
  EXPECT_NE(m_list->Ctrl::GetExtendedListViewStyle() & (LVS_EX_ONECLICKACTIVATE | LVS_EX_UNDERLINEHOT), 0u);
  m_list->SetIntProperty(71, 0);
  EXPECT_EQ(m_list->Ctrl::GetExtendedListViewStyle() & (LVS_EX_ONECLICKACTIVATE | LVS_EX_UNDERLINEHOT), 0u);
  EXPECT_NE(m_list->Ctrl::GetExtendedListViewStyle() & LVS_EX_CHECKBOXES, 0u);
  std::int32_t value = -1;
  EXPECT_TRUE(m_list->GetIntProperty(71, value));
  EXPECT_EQ(value, 0);
  // 105 can be read by its id, yet the loop at the end of the list check requires that the
  // property list leaves it out.
  EXPECT_TRUE(m_list->GetIntProperty(105, value));
  EXPECT_EQ(value, 1);
  m_list->SetIntProperty(77, 0);
  EXPECT_EQ(NativeStyle() & LVS_SHOWSELALWAYS, 0u);

  std::vector<VrnPropertyEntry> list;
  m_list->GetPropertyList(list);
  // This has to stop the test when it fails, because end() - 10 on a shorter list would point
  // before its first entry.
  ASSERT_GE(list.size(), 10u);
  const std::vector<VrnPropertyEntry> tail(list.end() - 10, list.end());
  const std::int32_t ids[] = {38, 39, 41, 76, 77, 81, 71, 23, 33, 108};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(tail[i], (VrnPropertyEntry{ids[i], 'b'})) << i;
  // Runs over the whole list, so it also covers the entries in front of the ten compared above.
  for (const VrnPropertyEntry& e : list) EXPECT_TRUE(e.id != 73 && e.id != 105);

  // The factory knows the class name.
  IVrnCtrlFactory& factory = GetCtrlFactory();
  vrn::ui::views::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnListView");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnListView*>(made), nullptr);
  // The factory's list was never added to a panel, so nothing else would delete it.
  made->Delete();
}

// Spare width is the client width less the sum of the base widths, split by weight. In the first
// case 200 - (50 + 50) leaves 100; a third of it makes 50 into 83 and two thirds make the other
// 117, and together they fill the 200. In the last case the bases add up to 400, there is nothing
// to spare, and they stay as they are.
TEST_F(ListViewTest, WeightsShareTheSpareWidth) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> columns;  // base width, weight
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"weights 1 and 2 share 100", {{50, 1}, {50, 2}}, {83, 117}},
      {"no weight: base widths exactly", {{60, 0}, {70, 0}}, {60, 70}},
      {"too wide: nothing shrinks", {{250, 1}, {150, 3}}, {250, 150}},
  };
  Show(200, 150);
  for (const Case& c : cases) {
    CVrnListViewColumnList& columns = m_list->GetColumns();
    // The cases share one list, so the columns of the case before must go first, or they would
    // take part in the next sum.
    columns.RemoveAll();
    columns.SetAutoLayout(true);
    columns.BeginUpdate();
    for (auto [base, weight] : c.columns)
      columns.Add(new CVrnListViewColumn(L"Col", base, CVrnListViewColumn::Weight{weight}));
    columns.EndUpdate();
    t::Pump();
    EXPECT_EQ(Widths(), c.widths) << c.what;
  }
}

// A column's cells are aligned as its title is: a right-aligned title has right-aligned values under it.
TEST_F(ListViewTest, TheCellsFollowTheTitlesAlignment) {
  Show(300, 150);
  CVrnListViewColumnList& columns = m_list->GetColumns();
  columns.RemoveAll();
  columns.BeginUpdate();
  columns.Add(new CVrnListViewColumn(L"Channel", 120, CVrnListViewColumn::Weight{0}));
  auto* value = new CVrnListViewColumn(L"Value", 90, CVrnListViewColumn::Weight{0});
  value->SetHeaderFormat(HDF_RIGHT);
  columns.Add(value);
  auto* unit = new CVrnListViewColumn(L"Unit", 60, CVrnListViewColumn::Weight{0});
  unit->SetHeaderFormat(HDF_CENTER);
  columns.Add(unit);
  columns.EndUpdate();
  t::Pump();
  for (auto [index, want] : {std::pair{0, LVCFMT_LEFT}, std::pair{1, LVCFMT_RIGHT}, std::pair{2, LVCFMT_CENTER}}) {
    // Only the format is asked for. The mask in the comparison then drops other bits that fmt may
    // carry, such as those for images, and leaves the alignment alone.
    LVCOLUMNW c{};
    c.mask = LVCF_FMT;
    ASSERT_TRUE(m_list->Ctrl::GetColumn(index, &c));
    EXPECT_EQ(c.fmt & LVCFMT_JUSTIFYMASK, want) << index;
  }
  // A change of the title's format moves the cells with it.
  value->SetHeaderFormat(HDF_LEFT);
  t::Pump();
  LVCOLUMNW c{};
  c.mask = LVCF_FMT;
  ASSERT_TRUE(m_list->Ctrl::GetColumn(1, &c));
  EXPECT_EQ(c.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
}

TEST_F(ListViewTest, HiddenColumnsFittedColumnsAndDividerDrags) {
  m_list->SetShowHeader(true);
  Show(300, 150);
  CVrnListViewColumnList& columns = m_list->GetColumns();
  auto* a = new CVrnListViewColumn(L"Alpha", 80, CVrnListViewColumn::Weight{1});
  auto* b = new CVrnListViewColumn(L"Beta", 60, CVrnListViewColumn::Weight{1});
  auto* c = new CVrnListViewColumn(L"Gamma", 60, CVrnListViewColumn::Weight{1});
  columns.BeginUpdate();
  columns.Add(a);
  columns.Add(b);
  columns.Add(c);
  b->SetVisible(false);
  columns.EndUpdate();
  t::Pump();
  // Control indexes count shown columns only: Beta is hidden and gets -1, so Gamma, third in the
  // list, is the control's column 1. Beta's base width of 60 is left out of the sum as well: 300 -
  // 80 - 60 gives the 160 to share.
  EXPECT_EQ(a->GetControlIndex(), 0);
  EXPECT_EQ(b->GetControlIndex(), -1);
  EXPECT_EQ(c->GetControlIndex(), 1);
  EXPECT_EQ(Widths(), (std::vector<int>{80 + 80, 60 + 80}));  // 160 spare, halved
  EXPECT_EQ(columns.FindByControlIndex(1), c);

  // A drag on the divider of the second shown column finds Gamma and switches the layout off.
  HWND header = m_list->Ctrl::GetHeader();
  RECT item{};
  ::SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  // One pixel inside the right edge is within the zone where the header takes hold of a divider.
  // The rectangle is in the header's client coordinates, so it must be converted with the header's
  // window and not the list's.
  POINT divider{item.right - 1, (item.top + item.bottom) / 2};
  ::ClientToScreen(header, &divider);
  std::vector<CVrnListViewColumn*> tracked;
  columns.EndTrackHook = [&](CVrnListViewColumn* column) { tracked.push_back(column); };
  t::Drag(divider, POINT{divider.x - 40, divider.y}, 4);
  EXPECT_EQ(tracked, std::vector<CVrnListViewColumn*>{c});
  EXPECT_FALSE(columns.IsAutoLayout());
  EXPECT_EQ(m_list->Ctrl::GetColumnWidth(1), 140 - 40);
  // No redistribution afterwards; a column added later gets its text width + 15.
  ::SetWindowPos(m_list->m_hWnd, nullptr, 0, 0, 500, 200, SWP_NOZORDER | SWP_NOMOVE);
  t::Pump();
  // The client is now far wider than the columns, so a layout still switched on would have spread
  // the new space over them.
  EXPECT_EQ(m_list->Ctrl::GetColumnWidth(0), 160);
  // With the layout off, neither the base width of 90 nor the weight of 5 counts; the width comes
  // from the title's text alone.
  columns.Add(new CVrnListViewColumn(L"Delta", 90, CVrnListViewColumn::Weight{5}));
  t::Pump();
  EXPECT_EQ(m_list->Ctrl::GetColumnWidth(2), m_list->Ctrl::GetStringWidth(L"Delta") + 15);

  // A column that is not resizable refuses the drag.
  a->SetResizable(false);
  ::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  divider = POINT{item.right - 1, (item.top + item.bottom) / 2};
  ::ClientToScreen(header, &divider);
  t::Drag(divider, POINT{divider.x + 30, divider.y}, 3);
  EXPECT_EQ(m_list->Ctrl::GetColumnWidth(0), 160);
}

TEST_F(ListViewTest, EqualOrderKeysKeepTheirOrderBeyondThirtyTwoColumns) {
  CVrnListViewColumnList columns(nullptr);  // a free list: it never deletes
  std::vector<std::unique_ptr<CVrnListViewColumn>> owned;
  for (int i = 0; i < 40; ++i) {
    owned.push_back(std::make_unique<CVrnListViewColumn>(std::to_wstring(i), 0, 10));
    // The multiples of three, 14 of the 40, get key 1 and the other 26 get key 0. Each text holds
    // the insertion number, so after a stable sort the numbers must rise within each key. A small
    // list would prove little, as an unstable sort often falls back to insertion sort there and
    // keeps equal keys in order by chance.
    owned.back()->SetOrder(i % 3 == 0 ? 1 : 0);
    columns.Add(owned.back().get());
  }
  columns.SortByOrder();
  std::vector<CVrnListViewColumn*> sorted;
  columns.GetAll(sorted);
  std::vector<int> keys0, keys1;
  for (CVrnListViewColumn* c : sorted) (c->GetOrder() == 0 ? keys0 : keys1).push_back(std::stoi(c->GetText()));
  EXPECT_TRUE(std::is_sorted(keys0.begin(), keys0.end()));
  EXPECT_TRUE(std::is_sorted(keys1.begin(), keys1.end()));
  EXPECT_EQ(sorted.front()->GetOrder(), 0);
  // owned is declared after columns and is therefore destroyed first; without this the list would
  // still hold pointers to freed columns when its own turn comes.
  for (auto& c : owned) columns.Remove(c.get());
}

TEST_F(ListViewTest, IdealWidthGivesItsWindowDcBack) {
  Show();
  CVrnListViewColumn column(L"Lap time", 0, 10);
  // Counted before the first measurement, so a device context kept by any of the calls below shows
  // up in the comparison at the end.
  const std::size_t dcs = plat::gdi::LiveCount(plat::gdi::Kind::Dc);
  const int width = column.GetIdealWidth(m_list->m_hWnd);
  SIZE extent{};
  HDC dc = ::GetDC(m_list->m_hWnd);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_list->m_hWnd, WM_GETFONT, 0, 0)));
  ::GetTextExtentPoint32W(dc, L"Lap time", 8, &extent);
  ::SelectObject(dc, old);
  ::ReleaseDC(m_list->m_hWnd, dc);
  // The expected width is the text's extent in the list's own font, an eighth more, and 25 on top,
  // in whole numbers: an extent of 50 would give 450 / 8 = 56, plus 25 = 81.
  EXPECT_EQ(width, extent.cx * 9 / 8 + 25);
  for (int i = 0; i < 50; ++i) {
    column.SetText(i % 2 ? L"Lap time" : L"Sector");  // a new text measures anew
    column.GetIdealWidth(m_list->m_hWnd);
  }
  EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Dc), dcs);
  // With no window to measure in, the result is a fixed 80.
  EXPECT_EQ(CVrnListViewColumn(L"x", 0, 1).GetIdealWidth(nullptr), 80);
}

TEST_F(ListViewTest, EnterSpaceAndCtrlA) {
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(3);
  m_list->DoubleClick.Add(On(m_seen, &Seen::DoubleClick));
  m_list->SetFocus();
  t::Key(VK_RETURN);  // nothing selected: nothing raised
  EXPECT_TRUE(m_seen.doubleClicks.empty());
  m_list->SelectOnly(2);
  t::Key(VK_RETURN);
  ASSERT_EQ(m_seen.doubleClicks.size(), 1u);
  // The row travels in lParam; wParam is 0 for a double-click raised from the keyboard.
  EXPECT_EQ(m_seen.doubleClicks[0], (std::pair<WPARAM, LPARAM>{0, 2}));
  t::Key(VK_SPACE);
  EXPECT_EQ(m_seen.doubleClicks.size(), 2u);
  m_list->SetCheckBoxes(true);
  t::Key(VK_SPACE);  // a check box, no Enter
  EXPECT_EQ(m_seen.doubleClicks.size(), 2u);

  // With a default button that has a click handler, Enter clicks it instead.
  auto* button = new CVrnButton();
  m_panel.AddChild(button);
  button->ClickEvent.Add(On(m_seen, &Seen::Click));
  m_list->SetDefaultButton(button);
  m_list->SetFocus();
  t::Key(VK_RETURN);
  EXPECT_EQ(m_seen.clicks.size(), 1u);
  EXPECT_EQ(m_seen.doubleClicks.size(), 2u);
  // The list claims the key here, so that a dialog's own key handling leaves Enter to it and it
  // can click its default button.
  EXPECT_EQ(::SendMessageW(m_list->m_hWnd, WM_GETDLGCODE, VK_RETURN, 0), DLGC_WANTALLKEYS);

  // Default and delete buttons deleted while the list holds them are let go of: Enter raises the double-click
  // again and Delete clicks nothing, with no call into a freed button (the address tree sees it).
  auto* remove = new CVrnButton();
  m_panel.AddChild(remove);
  remove->ClickEvent.Add(On(m_seen, &Seen::Click));
  m_list->SetDeleteButton(remove);
  // Each button leaves the panel before it is deleted, since the panel holds its children too and
  // would otherwise keep a pointer to it.
  m_panel.RemoveChild(button);
  button->Delete();
  m_panel.RemoveChild(remove);
  remove->Delete();
  EXPECT_EQ(m_list->GetDefaultButton(), nullptr);
  m_list->SetFocus();
  t::Key(VK_RETURN);
  t::Key(VK_DELETE);
  EXPECT_EQ(m_seen.clicks.size(), 1u);
  EXPECT_EQ(m_seen.doubleClicks.size(), 3u);
  EXPECT_NE(::SendMessageW(m_list->m_hWnd, WM_GETDLGCODE, VK_DELETE, 0), DLGC_WANTALLKEYS);

  // Ctrl+A in a multi-selection list: one SelectionChanged with count - 1; an empty list gives -1.
  m_list->SetSingleSelection(false);
  m_list->SelectionChanged.Add(On(m_seen, &Seen::Selection));
  t::Key('A', {VK_CONTROL});
  ASSERT_EQ(m_seen.selections.size(), 1u);
  EXPECT_EQ(m_seen.selections[0], (std::pair<WPARAM, LPARAM>{2, 0}));
  EXPECT_EQ(m_list->Ctrl::GetSelectedCount(), 3u);
  m_list->Ctrl::DeleteAllItems();
  m_seen.selections.clear();
  t::Key('A', {VK_CONTROL});
  ASSERT_EQ(m_seen.selections.size(), 1u);
  // WPARAM is unsigned, so count - 1 for an empty list, 0 - 1, arrives as a huge number; the cast
  // brings back the -1.
  EXPECT_EQ(static_cast<int>(m_seen.selections[0].first), -1);
  m_list->SetSingleSelection(true);
  // Going back to single selection makes SelectAll refuse with false.
  EXPECT_FALSE(m_list->SelectAll(true));
}

TEST_F(ListViewTest, ChangesRaiseSelectionCheckThenItem) {
  m_list->SetCheckBoxes(true);
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(2);
  // The handlers are added after the rows, because inserting rows with check boxes can send item
  // changes of its own, and these would end up in the recorded order.
  m_list->SelectionChanged.Add(On(m_seen, &Seen::Selection));
  m_list->CheckChanged.Add(On(m_seen, &Seen::Check));
  m_list->ItemChanged.Add(On(m_seen, &Seen::Item));
  m_list->Ctrl::SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  m_list->Ctrl::SetCheckState(0, TRUE);
  EXPECT_EQ(m_seen.order, (std::vector<std::string>{"selection", "item", "check", "item"}));
  // LVN_DELETEALLITEMS: TRUE without DeleteItem handlers, FALSE with.
  m_list->DeleteItem.Add(On(m_seen, &Seen::DeleteRow));
  // The notification is built by hand and sent in its reflected form, as the panel would hand it
  // back, so the list's answer can be read directly. To the control TRUE means that it need not
  // report each deleted row, which is right only while nobody listens for them.
  NMLISTVIEW nm{};
  nm.hdr = NMHDR{m_list->m_hWnd, 0, LVN_DELETEALLITEMS};
  EXPECT_EQ(::SendMessageW(m_list->m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)), FALSE);
  m_list->DeleteItem.Clear();
  EXPECT_EQ(::SendMessageW(m_list->m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)), TRUE);
}

TEST_F(ListViewTest, AClickOnAVirtualRowsBoxRaisesCheckChangedOnce) {
  // Must come before Show: the control takes the owner-data style at creation only.
  m_list->SetOwnerData(true);
  m_list->SetCheckBoxes(true);
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  // A virtual list does not store the state of its rows. This bit in the callback mask makes the
  // control ask for the check box image, so a change of a box has to be noticed from the click.
  EXPECT_NE(m_list->Ctrl::GetCallbackMask() & LVIS_STATEIMAGEMASK, 0u);
  m_list->Ctrl::SetItemCount(5);
  t::Pump();
  std::vector<WPARAM> rows;
  // Records the row and checks that lParam is 0. Within this test the name hides the fixture's
  // Rows(), which is not needed because SetItemCount supplies the rows.
  struct Rows {
    std::vector<WPARAM>* rows;
    void Check(CWin32Args* a) {
      rows->push_back(a->wParam);
      EXPECT_EQ(a->lParam, 0);
    }
  } record{&rows};
  m_list->CheckChanged.Add(new vrn::CEventHandlerImplT<Rows, CWin32Args>(&record, &Rows::Check));
  t::Click(RowPoint(1, 8));  // the box of row 1
  EXPECT_EQ(rows, std::vector<WPARAM>{1});
  t::Click(RowPoint(1, 100));  // the label: no box
  EXPECT_EQ(rows, std::vector<WPARAM>{1});
}

TEST_F(ListViewTest, ContextMenusFromTheKeyboardAndTheListsOwn) {
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(4);
  m_list->ContextMenu.Add(On(m_seen, &Seen::Menu));
  ::SendMessageW(m_list->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_list->m_hWnd), MAKELPARAM(-1, -1));
  ASSERT_EQ(m_seen.menus.size(), 1u);
  // With no row selected the event reports row -1 and the top left corner of the client area in
  // screen coordinates.
  const POINT origin = Screen(POINT{0, 0});
  EXPECT_EQ(static_cast<int>(m_seen.menus[0].first), -1);
  EXPECT_EQ(GET_X_LPARAM(m_seen.menus[0].second), origin.x);
  EXPECT_EQ(GET_Y_LPARAM(m_seen.menus[0].second), origin.y);
  // With a selected row: the centre of its first cell.
  m_list->SelectOnly(1);
  ::SendMessageW(m_list->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_list->m_hWnd), MAKELPARAM(-1, -1));
  RECT cell{};
  // The cell's rectangle is taken, not the row's, since a row's bounds span all its columns and
  // would have another centre in a wider list.
  m_list->GetSubItemRect(1, 0, cell, LVIR_BOUNDS);
  const POINT centre = Screen(POINT{cell.left + (cell.right - cell.left) / 2, cell.top + (cell.bottom - cell.top) / 2});
  EXPECT_EQ(m_seen.menus[1].first, 1u);
  EXPECT_EQ(GET_X_LPARAM(m_seen.menus[1].second), centre.x);
  EXPECT_EQ(GET_Y_LPARAM(m_seen.menus[1].second), centre.y);
  // A right click on a row reports that row.
  t::Click(RowPoint(3), plat::ui::input::Button::Right);
  EXPECT_EQ(m_seen.menus.back().first, 3u);

  // Without handlers a multi-selection list shows its own menu; "Select All" selects every row.
  m_list->ContextMenu.Clear();
  m_list->SetSingleSelection(false);
  CVrnCommandBar bar;
  GetAppContext()->SetCommandBar(&bar);
  // The first right click chooses nothing and only leaves the menu behind to be read. The id of
  // "Select All" is then looked up at position 0, and a second right click chooses it, so the test
  // needs no fixed command number.
  t::ChooseNextMenuCommand(0);
  t::Click(RowPoint(0), plat::ui::input::Button::Right);
  HMENU menu = t::LastTrackedMenu().menu;
  ASSERT_NE(menu, nullptr);
  std::vector<std::wstring> texts;
  UINT selectAll = 0;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    texts.push_back(text);
    if (i == 0) selectAll = GetMenuItemID(menu, i);
  }
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Select All\tCtrl+A", L"Clear Selection"}));
  t::ChooseNextMenuCommand(selectAll);
  t::Click(RowPoint(0), plat::ui::input::Button::Right);
  EXPECT_EQ(m_list->Ctrl::GetSelectedCount(), 4u);
  // bar is a local variable, so the application context must let go of it before the test returns.
  GetAppContext()->SetCommandBar(nullptr);
}

TEST_F(ListViewTest, LongTextsReadWithAGrowingBufferAndInfoTipsAreCut) {
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(2);
  const std::wstring text300(300, L'k');
  m_list->Ctrl::SetItemText(1, 0, text300.c_str());
  std::wstring read;
  {
    t::MessageSpy spy;
    EXPECT_TRUE(m_list->GetItemText(1, 0, read));
    EXPECT_EQ(read, text300);
    EXPECT_EQ(spy.Of(m_list->m_hWnd, {LVM_GETITEMTEXTW}).size(), 2u);
  }
  // Both message counts fit a buffer that starts at 256 characters and doubles: 300 characters fit
  // the second, of 512, and the tenth is 131072, which cannot hold 131072 characters and a
  // terminator.
  const std::wstring huge(131072, L'h');
  m_list->Ctrl::SetItemText(0, 0, huge.c_str());
  {
    t::MessageSpy spy;
    EXPECT_FALSE(m_list->GetItemText(0, 0, read));  // even the last buffer is full
    EXPECT_EQ(spy.Of(m_list->m_hWnd, {LVM_GETITEMTEXTW}).size(), 10u);
  }

  // An info tip longer than the notification's buffer arrives cut and terminated.
  m_seen.tip = std::wstring(40, L't');
  m_list->InfoTip.Add(On(m_seen, &Seen::Tip));
  // The buffer is larger than the cchTextMax of 10 it is announced with, and filled with question
  // marks. Nine letters and the terminator take indexes 0 to 9, so a changed index 10 would betray
  // a write past the limit.
  std::vector<wchar_t> buffer(16, L'?');
  NMLVGETINFOTIPW tip{};
  tip.hdr = NMHDR{m_list->m_hWnd, 0, LVN_GETINFOTIPW};
  tip.pszText = buffer.data();
  tip.cchTextMax = 10;
  tip.iItem = 1;
  ::SendMessageW(m_list->m_hWnd, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&tip));
  EXPECT_EQ(std::wstring(buffer.data()), std::wstring(9, L't'));
  EXPECT_EQ(buffer[10], L'?');
}

TEST_F(ListViewTest, EventsWithHandlersTakeTheirMessages) {
  Show(300, 120);
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(50);
  HWND h = m_list->m_hWnd;
  // Without handlers WM_SIZE stops at the list (the control lays itself out from WM_WINDOWPOSCHANGED).
  EXPECT_EQ(::SendMessageW(h, WM_SIZE, 0, MAKELPARAM(10, 10)), 0);
  // 5 is not an answer the list gives by itself, so getting it back proves that the handler's
  // result became the message's return value.
  m_seen.answer = 5;
  m_list->Size.Add(On(m_seen, &Seen::Answer));
  m_list->EraseBackground.Add(On(m_seen, &Seen::Answer));
  EXPECT_EQ(::SendMessageW(h, WM_SIZE, 0, MAKELPARAM(10, 10)), 5);
  EXPECT_EQ(::SendMessageW(h, WM_ERASEBKGND, 0, 0), 5);

  // A scroll or wheel handler that sets handled keeps the list where it is.
  m_list->VScroll.Add(On(m_seen, &Seen::Scroll));
  m_list->MouseWheel.Add(On(m_seen, &Seen::Wheel));
  m_seen.handle = true;
  ::SendMessageW(h, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(m_list->GetTopIndex(), 0);
  // WM_MOUSEWHEEL carries its distance in the high word of wParam, hence MAKELPARAM with 0 below;
  // a negative delta scrolls down.
  EXPECT_EQ(::SendMessageW(h, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELPARAM(0, -WHEEL_DELTA)), 0), 0);
  EXPECT_EQ(m_list->GetTopIndex(), 0);
  // The same handlers stay attached but now leave handled false, so the control scrolls: one line
  // takes the top row from 0 to 1, and a wheel notch of three lines takes it to 4.
  m_seen.handle = false;
  ::SendMessageW(h, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(m_list->GetTopIndex(), 1);
  ::SendMessageW(h, WM_MOUSEWHEEL, static_cast<WPARAM>(MAKELPARAM(0, -WHEEL_DELTA)), 0);
  EXPECT_EQ(m_list->GetTopIndex(), 4);
  EXPECT_EQ(m_list->SetTopIndex(0), TRUE);
  EXPECT_EQ(m_list->GetTopIndex(), 0);

  // During a label edit keys do nothing but answer 1; the end raises EndLabelEdit with a null text on Escape.
  m_list->EndLabelEdit.Add(On(m_seen, &Seen::EndEdit));
  ASSERT_NE(m_list->Ctrl::EditLabel(2), nullptr);
  EXPECT_TRUE(m_list->IsEditingLabel());
  EXPECT_EQ(::SendMessageW(h, WM_KEYDOWN, VK_DOWN, 0), 1);
  t::Key(VK_ESCAPE);
  EXPECT_FALSE(m_list->IsEditingLabel());
  EXPECT_EQ(m_seen.ends, std::vector<LPARAM>{0});
  m_seen.answer = 1;  // BeginLabelEdit forbids it
  m_list->BeginLabelEdit.Add(On(m_seen, &Seen::Answer));
  EXPECT_EQ(m_list->Ctrl::EditLabel(2), nullptr);
  EXPECT_FALSE(m_list->IsEditingLabel());
}

TEST_F(ListViewTest, CellToolTipsAndTheHeadersFullDrag) {
  m_list->SetToolTips(true);
  m_list->SetShowHeader(true);
  m_list->SetHeaderFullDrag(false);
  Show();
  m_list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
  Rows(3);
  HWND tip = m_list->GetToolTipWindow();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(::SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 200);
  // The header is the list's child window, so its style can be read straight from the window,
  // without the list's own accessors.
  HWND header = ::GetWindow(m_list->m_hWnd, GW_CHILD);
  EXPECT_EQ(::GetWindowLongW(header, GWL_STYLE) & HDS_FULLDRAG, 0);
  m_list->SetIntProperty(38, 1);
  EXPECT_NE(::GetWindowLongW(header, GWL_STYLE) & HDS_FULLDRAG, 0);

  // The tool for a cell is made only when the pointer comes over it, so the move has to come
  // before the tool is counted.
  t::MoveMouse(RowPoint(1));
  ASSERT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  wchar_t text[32] = {};
  // The tip control finds a tool by hwnd and uId together; if either differs, the lookup fails and
  // the text stays empty.
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = m_list->m_hWnd;
  tool.uId = 1;
  tool.lpszText = text;
  ASSERT_TRUE(::SendMessageW(tip, TTM_GETTOOLINFOW, 32, reinterpret_cast<LPARAM>(&tool)));
  EXPECT_EQ(std::wstring(text), L"row 1");
  // With TTF_SUBCLASS the tip watches the list's mouse messages itself, and nobody has to relay
  // them.
  EXPECT_NE(tool.uFlags & TTF_SUBCLASS, 0u);
  // A handler that gives no text shows no tip; nothing under the pointer, no tool.
  m_list->ToolTipText.Add(On(m_seen, &Seen::NoTip));
  t::MoveMouse(RowPoint(2));
  EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  t::MoveMouse(Screen(POINT{100, 190}));
  EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
}

// A dialog that only records which button it was told to make its default.
struct RecordingDialog final : IVrnDialog {
  // A null button is recorded like any other, so the sequence shows both the handing over and the
  // taking back.
  std::vector<IVrnPushButton*> defaults;
  HWND__* GetHwnd() override { return nullptr; }
  IVrnWindow* GetWindow() override { return nullptr; }
  void Delete() override {}
  void SetDefaultButton(IVrnPushButton* button) override { defaults.push_back(button); }
  void RunModal() override {}
  void Hook() override {}
};

// A panel that sits in that dialog.
class CDialogPanel final : public CVrnPanel {
 public:
  explicit CDialogPanel(IVrnDialog* dialog) : m_dialog(dialog) {}
  IVrnDialog* GetDialog() override { return m_dialog; }

 private:
  // Not owned. The dialog has to outlive the panel, which the test ensures by declaring it first.
  IVrnDialog* m_dialog;
};

TEST_F(ListViewTest, TheFocusHandsTheDefaultButtonToTheDialog) {
  RecordingDialog dialog;
  CDialogPanel panel(&dialog);
  auto* other = new CVrnButton();
  auto* button = new CVrnButton();
  panel.AddChild(other);
  panel.AddChild(button);
  panel.AddChild(m_list);
  m_shown = true;  // the dialog's panel owns it
  ASSERT_NE(panel.Create(m_top), nullptr);
  panel.SetWindowRect(RECT{0, 0, 400, 300});
  m_list->SetDefaultButton(button);
  t::Pump();
  // Drops whatever creation and the first focus may have reported, so that only the focus changes
  // below are counted.
  dialog.defaults.clear();
  m_list->SetFocus();
  EXPECT_TRUE(dialog.defaults.empty()) << "posted: it comes with the queue";
  t::Pump();
  EXPECT_EQ(dialog.defaults, std::vector<IVrnPushButton*>{button});
  other->SetFocus();  // sent: the dialog loses it at once
  EXPECT_EQ(dialog.defaults, (std::vector<IVrnPushButton*>{button, nullptr}));
  // TearDown destroys only m_panel, which this test never creates, so the local panel's window is
  // taken down here while the dialog it points to still exists.
  panel.DestroyWindow();
}

TEST_F(ListViewTest, HundredListsGiveTheirImageListsAndObjectsBack) {
  namespace g = plat::gdi;
  Show();
  // The counts are taken after Show, so that the fixture's own list belongs to the baseline. One
  // object lost per list would then stand out as a difference of 100.
  const std::size_t lists = g::ImageListLiveCount();
  const std::size_t dcs = g::LiveCount(g::Kind::Dc), bitmaps = g::LiveCount(g::Kind::Bitmap);
  for (int i = 0; i < 100; ++i) {
    auto* list = new CVrnListView();
    // Check boxes bring a state image list with them, and the next two calls pass null image lists
    // by both routes, attached and shared. None of these may leave anything behind.
    list->SetCheckBoxes(true);
    list->AttachImageList(nullptr, LVSIL_SMALL);
    list->ShareImageList(nullptr, LVSIL_NORMAL);
    m_panel.AddChild(list);
    list->GetColumns().Add(new CVrnListViewColumn(L"Name", 1, 0));
    list->InsertItem(0, L"one");
    ::UpdateWindow(list->m_hWnd);
    // The list is taken out of the panel before it is deleted, and so the test, not the panel,
    // ends its life.
    m_panel.RemoveChild(list);
    list->Delete();
  }
  // Lets messages still in the queue run before the counts are compared.
  t::Pump();
  EXPECT_EQ(g::ImageListLiveCount(), lists);
  EXPECT_EQ(g::LiveCount(g::Kind::Dc), dcs);
  EXPECT_EQ(g::LiveCount(g::Kind::Bitmap), bitmaps);
}

}  // namespace
