// The framework's combo boxes in a panel: defaults, properties and factory names, the height in layouts,
// the row operations, the events the reflected notifications fire, the wheel, the drop-down query and the
// window colour of the edit field and the list inside a red panel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/combo_box.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/window_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
using Trace = std::vector<std::string>;

// Target of the event handlers of both plain combos. Each call adds a short name to one shared
// vector, so a test checks order and number of events in a single comparison; which combo fired is
// not recorded.
struct Recorder {
  Trace fired;
  void Drop(CWin32Args* a) { Note("drop", a); }
  void Sel(CWin32Args* a) { Note("sel", a); }
  void Edit(CWin32Args* a) { Note("edit", a); }
  // Runs inside the event call, so a wrong record is reported while the action that raised it is
  // still under way. The name is added even then, since EXPECT does not stop the function.
  void Note(const char* name, CWin32Args* a) {
    // Events without a message: the record carries nothing but the sender.
    EXPECT_TRUE(a->handled);
    EXPECT_EQ(a->wParam, 0u);
    EXPECT_EQ(a->lParam, 0);
    EXPECT_NE(a->sender, nullptr);
    fired.push_back(name);
  }
};

// Lays a tall leaf and three combos side by side in one red panel: a drop-down list, an editable
// one and an owner-drawn one. The red makes a wrongly inherited background visible, and the
// 60-pixel row leaves more height than a 21-pixel combo needs.
class ComboTest : public controlstest::TopLevelTest {
 protected:
  // The children are added before the panel's window is created and are sized by the layout that
  // follows. Handlers come last, after the pump, so nothing from creation or first layout can land
  // in the trace.
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel.SetBackColor(RGB(255, 0, 0));
    m_leaf = controlstest::Leaf(10, 60, 0, 0);  // makes the row 60 pixels high
    m_panel.AddChild(m_leaf);
    m_list = Add(new CVrnComboBox(), 1);
    m_typed = Add(new CVrnComboBox(), 2);
    m_typed->SetEditable(true);
    m_drawn = Add(new CVrnComboBoxOwnerDrawn(), 3);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 300, 300});
    t::Pump();
    // The owner-drawn combo gets no handlers; its events never reach m_seen.
    for (CVrnComboBox* c : {m_list, m_typed}) {
      c->DropDownEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Drop));
      c->SelChangeEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Sel));
      c->EditChangeEvent.Add(new vrn::CEventHandlerImplT<Recorder, CWin32Args>(&m_seen, &Recorder::Edit));
    }
  }
  // The windows go while m_seen is still alive, because the handlers were given its address, and
  // before the base class takes down the top window that holds the panel.
  void TearDown() override {
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // Returns the type it was given, so m_drawn needs no cast. The combo is asked to fill its cell
  // vertically, which is what lets the layout test show that a plain combo stays 21 pixels high
  // anyway.
  template <class Combo>
  Combo* Add(Combo* combo, int column) {
    combo->SetLayoutColumn(column);
    combo->SetAlignY(kAlignFill);
    combo->SetPreferredWidth(70);
    m_panel.AddChild(combo);
    return combo;
  }
  static void Fill(CVrnComboBox* c, int rows) {
    for (int i = 0; i < rows; ++i) c->AddItem(L"Row " + std::to_wstring(i), static_cast<std::uint64_t>(100 + i));
  }
  // cbSize has to be set before the message, as the control checks it. The rectangles that come
  // back are in the combo's client coordinates, the window handles can be used as they are.
  static COMBOBOXINFO Info(CVrnComboBox* c) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    SendMessageW(c->m_hWnd, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
  }
  // The centre of the drop-down button, turned into screen coordinates for the simulated mouse.
  static POINT Arrow(CVrnComboBox* c) {
    const RECT b = Info(c).rcButton;
    POINT p{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    ClientToScreen(c->m_hWnd, &p);
    return p;
  }
  // Counts rows from the top of the visible list, not from the first item, so it matches the item
  // index only while the list is unscrolled. With a row height of 16, row 3 gives y = 3 * 16 + 8 =
  // 56.
  static POINT ListRow(CVrnComboBox* c, int row) {
    const int h = static_cast<int>(SendMessageW(c->m_hWnd, CB_GETITEMHEIGHT, 0, 0));
    POINT p{20, row * h + h / 2};
    ClientToScreen(Info(c).hwndList, &p);
    return p;
  }
  static int Sel(CVrnComboBox* c) { return static_cast<int>(SendMessageW(c->m_hWnd, CB_GETCURSEL, 0, 0)); }

  CVrnPanel m_panel;
  CVrnCustom* m_leaf = nullptr;
  CVrnComboBox* m_list = nullptr;  // the panel's, as the others
  CVrnComboBox* m_typed = nullptr;
  CVrnComboBoxOwnerDrawn* m_drawn = nullptr;
  Recorder m_seen;
};

TEST_F(ComboTest, DefaultsPropertiesAndFactoryNames) {
  CVrnComboBox fresh;
  EXPECT_EQ(fresh.GetStyle(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
  EXPECT_EQ(fresh.GetExStyle(), 0u);
  // The two flags start at -1 so that a getter that answers true without writing its result is
  // caught.
  std::int32_t w = 0, h = 0, editable = -1, sorted = -1;
  EXPECT_TRUE(fresh.GetIntProperty(30, w) && fresh.GetIntProperty(31, h));
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 21);
  EXPECT_TRUE(fresh.GetIntProperty(32, editable) && fresh.GetIntProperty(85, sorted));
  EXPECT_EQ(editable, 0);
  EXPECT_EQ(sorted, 0);
  std::vector<VrnPropertyEntry> base, combo, drawn;
  // The combo's list must be the base control's entries followed by 32 and then 85; the vectors
  // compare element by element, so order counts too.
  CVrnCustom().GetPropertyList(base);
  fresh.GetPropertyList(combo);
  CVrnComboBoxOwnerDrawn().GetPropertyList(drawn);
  base.push_back({32, 'b'});
  base.push_back({85, 'b'});
  EXPECT_EQ(combo, base);
  EXPECT_EQ(drawn, combo);
  CVrnComboBoxOwnerDrawn od;
  EXPECT_EQ(od.GetStyle() & (CBS_OWNERDRAWVARIABLE | CBS_DROPDOWNLIST), CBS_OWNERDRAWVARIABLE | CBS_DROPDOWNLIST);
  EXPECT_EQ(od.GetDropDownHeight(), 400);

  // Property 32 on a live window swaps the type there too (and the edit field with it).
  for (const bool on : {true, false, true}) {
    // The combo starts as a drop-down list, so the three passes cover both directions and a
    // repeat. It ends editable, and the sort property below is set on it in that state.
    ASSERT_TRUE(m_list->SetIntProperty(32, on ? 1 : 0));
    EXPECT_TRUE(m_list->GetIntProperty(32, editable));
    EXPECT_EQ(editable, on ? 1 : 0);
    // CBS_DROPDOWNLIST is 3 and CBS_DROPDOWN is 2, so the mask keeps both type bits and tells the
    // two apart; testing for a nonzero result would not.
    EXPECT_EQ(GetWindowLongW(m_list->m_hWnd, GWL_STYLE) & CBS_DROPDOWNLIST,
              static_cast<LONG>(on ? CBS_DROPDOWN : CBS_DROPDOWNLIST));
    EXPECT_EQ(Info(m_list).hwndItem != m_list->m_hWnd, on);
  }
  ASSERT_TRUE(m_list->SetIntProperty(85, 1));
  EXPECT_TRUE(m_list->GetIntProperty(85, sorted));
  EXPECT_EQ(sorted, 1);
  EXPECT_NE(GetWindowLongW(m_list->m_hWnd, GWL_STYLE) & CBS_SORT, 0);

  // The factory makes the two named ones; the class is the superclass.
  CVrnCtrlFactoryImpl factory;
  vrn::ui::controls::RegisterControls(factory);
  for (const char* name : {"CVrnComboBox", "CVrnComboBoxOwnerDrawn"}) {
    IVrnWindow* made = factory.Create(name);
    ASSERT_NE(made, nullptr) << name;
    EXPECT_NE(dynamic_cast<CVrnComboBox*>(made), nullptr);
    // Nothing has adopted the control as a child, so the test frees it itself.
    made->Delete();
  }
  EXPECT_EQ(factory.Create("CVrnComboBoxEx"), nullptr);
  wchar_t cls[32] = {};
  GetClassNameW(m_typed->m_hWnd, cls, 32);
  EXPECT_EQ(std::wstring(cls), L"VrnComboBox");
}

TEST_F(ComboTest, LayoutHeightsAndTheListUnderA21PixelCombo) {
  const RECT cell = controlstest::PlacedRect(m_leaf->GetHwnd());
  ASSERT_EQ(cell.bottom - cell.top, 60);
  for (CVrnComboBox* c : {m_list, m_typed, static_cast<CVrnComboBox*>(m_drawn)}) {
    const RECT placed = controlstest::PlacedRect(c->m_hWnd);
    EXPECT_EQ(placed.top, cell.top);
    // This message gives the rectangle of the combo in its dropped state. The plain combos ask for
    // no more than their face, 21 pixels, while the owner-drawn one asks for its drop-down height
    // of 400.
    RECT asked{};
    SendMessageW(c->m_hWnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&asked));
    EXPECT_EQ(asked.bottom - asked.top, c == m_drawn ? 400 : 21);
    if (c != m_drawn) {
      EXPECT_EQ(placed.bottom - placed.top, 21);  // the face is the whole window
    }
  }
  // Dropped, the 21-pixel combo's list shows five rows: each row's text is drawn.
  Fill(m_list, 12);
  t::Click(Arrow(m_list));
  ASSERT_TRUE(m_list->IsDroppedDown());
  HWND list = Info(m_list).hwndList;
  t::Pump();
  const int row = static_cast<int>(SendMessageW(m_list->m_hWnd, CB_GETITEMHEIGHT, 0, 0));
  RECT client{};
  GetClientRect(list, &client);
  // Twelve rows are more than fit, so the list's height is set by the five-row limit and not by
  // the item count.
  EXPECT_EQ(client.bottom, 5 * row);
  for (int r = 0; r < 5; ++r) {
    int ink = 0;
    for (int y = r * row; y < (r + 1) * row; ++y)
      for (int x = 0; x < 40; ++x) ink += t::Pixel(list, POINT{x, y}) != GetSysColor(COLOR_WINDOW);
    EXPECT_GT(ink, 10) << "row " << r;
  }
}

TEST_F(ComboTest, RowOperations) {
  std::wstring text = L"untouched";
  std::uint64_t data = 7;
  EXPECT_FALSE(m_list->GetSelectedText(text));  // an empty list
  EXPECT_FALSE(m_list->GetSelectedData(data));
  // Bit 32 alone. 5 and 5 + high share their lower 32 bits, so a comparison cut to 32 bits would
  // pick row 0 instead of row 1, and a search for high must find nothing.
  const std::uint64_t high = 0x100000000ull;
  for (const auto& [t, d] : std::vector<std::pair<const wchar_t*, std::uint64_t>>{
           {L"TCP", 5}, {L"UDP", 5 + high}, {L"UDP multicast", 5 + high}, {L"Serial", 9}})
    m_list->AddItem(t, d);
  EXPECT_FALSE(m_list->GetSelectedText(text));  // nothing chosen
  // Two rows carry the value: the lower one; the 64 bits are compared whole.
  EXPECT_EQ(m_list->SelectItemData(5 + high), 1);
  EXPECT_EQ(Sel(m_list), 1);
  EXPECT_EQ(m_list->SelectItemData(high), -1);
  EXPECT_EQ(Sel(m_list), 1);
  EXPECT_TRUE(m_list->GetSelectedData(data));
  EXPECT_EQ(data, 5 + high);
  // Whole texts only, case ignored; no match keeps the selection.
  const struct {
    const wchar_t* text;
    LRESULT found;
    int selected;
  } strings[] = {{L"udp multicast", 2, 2}, {L"UDP", 1, 1}, {L"Ser", -1, 1}, {L"Serial port", -1, 1}};
  // The entries run in order and build on each other: the first moves the selection to row 2,
  // "UDP" moves it to 1 although row 2 begins with the same letters, and the two misses leave it
  // at 1.
  for (const auto& s : strings) {
    EXPECT_EQ(m_list->SelectString(s.text), s.found);
    EXPECT_EQ(Sel(m_list), s.selected);
  }
  EXPECT_TRUE(m_list->GetSelectedText(text));
  EXPECT_EQ(text, L"UDP");
  // Just outside both ends: the four rows are 0 to 3. A failed read must leave the caller's string
  // as it was.
  for (int bad : {-1, 4}) {
    text = L"untouched";
    EXPECT_FALSE(m_list->GetItemText(bad, text));
    EXPECT_EQ(text, L"untouched");
  }
  const std::wstring longText(100000, L'q');
  const LRESULT at = m_list->AddItem(longText, 1);
  EXPECT_TRUE(m_list->GetItemText(static_cast<int>(at), text));
  EXPECT_EQ(text, longText);
  EXPECT_TRUE(m_list->GetItemText(0, text));  // the shared buffer is cleared for the shorter text
  EXPECT_EQ(text, L"TCP");
  // The row "x" is there so that the text read back can be told from a list item's text.
  m_typed->AddItem(L"x", 0);
  SetWindowTextW(m_typed->m_hWnd, L"typed");
  m_typed->GetEditText(text);
  EXPECT_EQ(text, L"typed");

  // Sorted: "b", "A", "c" land as A, b, c.
  m_list->SetSorted(true);
  // Sorting applies to rows as they are added, so the old ones are cleared first; that also makes
  // the new rows 0 to 2.
  SendMessageW(m_list->m_hWnd, CB_RESETCONTENT, 0, 0);
  for (const wchar_t* s : {L"b", L"A", L"c"}) m_list->AddItem(s, 0);
  std::vector<std::wstring> order(3);
  for (int i = 0; i < 3; ++i) m_list->GetItemText(i, order[static_cast<std::size_t>(i)]);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"A", L"b", L"c"}));

  // Property 106 reads the live window after it was hidden and shown from outside.
  std::int32_t visible = -1;
  ShowWindow(m_list->m_hWnd, SW_HIDE);
  EXPECT_TRUE(m_list->GetIntProperty(106, visible));
  EXPECT_EQ(visible, 0);
  ShowWindow(m_list->m_hWnd, SW_SHOW);
  EXPECT_TRUE(m_list->GetIntProperty(106, visible));
  EXPECT_EQ(visible, 1);
  EXPECT_TRUE(m_seen.fired.empty());  // nothing here was the user's
}

TEST_F(ComboTest, EventsComeFromTheUserOnly) {
  Fill(m_list, 6);
  Fill(m_typed, 3);
  // Records from here on, so it must exist before the first click for the count of four below to
  // hold.
  t::MessageSpy spy;
  t::Click(Arrow(m_list));
  EXPECT_EQ(m_seen.fired, (Trace{"drop"}));
  // The drop-down query up the window chain: the combo answers its own state.
  EXPECT_EQ(SendMessageW(m_list->m_hWnd, WM_VRN_QUERY_PARENT, 0, 0), 1);
  t::Click(ListRow(m_list, 3));
  EXPECT_EQ(m_seen.fired, (Trace{"drop", "sel"}));
  EXPECT_EQ(SendMessageW(m_list->m_hWnd, WM_VRN_QUERY_PARENT, 0, 0), 0);
  EXPECT_EQ(Sel(m_list), 3);
  // The panel handed the combo its notifications back (OCM_COMMAND), once each.
  EXPECT_EQ(spy.Of(m_list->m_hWnd, {OCM_COMMAND}).size(), 4u);  // dropdown, set focus, closeup, selchange
  m_seen.fired.clear();
  t::Key(VK_DOWN);  // closed, focused: the next row
  EXPECT_EQ(m_seen.fired, (Trace{"sel"}));
  EXPECT_EQ(Sel(m_list), 4);
  // A selection set by message raises no event: the trace still holds the single entry from the
  // key.
  SendMessageW(m_list->m_hWnd, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(m_seen.fired, (Trace{"sel"}));
  m_seen.fired.clear();
  m_typed->SetFocus();
  t::Type(L"abc");
  EXPECT_EQ(m_seen.fired, (Trace{"edit", "edit", "edit"}));
  std::wstring text;
  m_typed->GetEditText(text);
  EXPECT_EQ(text, L"abc");
}

TEST_F(ComboTest, TheWheelGoesToThePanelWhileClosedAndNowhereWhileOpen) {
  Fill(m_list, 20);
  // A row with neighbours on both sides, so a wheel step that wrongly moved the selection would
  // show in either direction.
  SendMessageW(m_list->m_hWnd, CB_SETCURSEL, 5, 0);
  m_list->SetFocus();
  {
    // Each spy lives in its own block, so the wheel messages of the closed and the open combo are
    // counted apart.
    t::MessageSpy spy;
    t::Wheel(Arrow(m_list), -1);
    EXPECT_EQ(spy.Of(m_panel.m_hWnd, {WM_MOUSEWHEEL}).size(), 1u);
  }
  EXPECT_EQ(Sel(m_list), 5);
  t::Click(Arrow(m_list));
  ASSERT_TRUE(m_list->IsDroppedDown());
  {
    t::MessageSpy spy;
    t::Wheel(ListRow(m_list, 1), -2);
    EXPECT_TRUE(spy.Of(m_panel.m_hWnd, {WM_MOUSEWHEEL}).empty());
  }
  // The list itself scrolled, while the panel above saw no wheel message.
  EXPECT_EQ(SendMessageW(m_list->m_hWnd, CB_GETTOPINDEX, 0, 0), 5);
  t::Key(VK_ESCAPE);
  // Escape closes the list without choosing, so the row stays 5 and the trace below has no "sel"
  // after the "drop".
  EXPECT_EQ(Sel(m_list), 5);
  EXPECT_TRUE(m_seen.fired == (Trace{"drop"}));
}

TEST_F(ComboTest, EditFieldAndListKeepTheWindowColourInARedPanel) {
  Fill(m_typed, 3);
  Fill(m_list, 3);
  t::Pump();
  // A corner with no control over it proves that the panel really paints red; without that the
  // window-colour checks below would show nothing.
  EXPECT_EQ(t::Pixel(m_panel.m_hWnd, POINT{298, 298}), RGB(255, 0, 0));
  HWND edit = Info(m_typed).hwndItem;
  RECT r{};
  GetClientRect(edit, &r);
  // Sampled near the right edge, away from any text; the field is empty and nothing is chosen in
  // m_list either, so background is what gets read.
  EXPECT_EQ(t::Pixel(edit, POINT{r.right - 2, r.bottom / 2}), GetSysColor(COLOR_WINDOW));
  const RECT field = Info(m_list).rcItem;
  EXPECT_EQ(t::Pixel(m_list->m_hWnd, POINT{field.right - 2, field.top + 1}), GetSysColor(COLOR_WINDOW));
  t::Click(Arrow(m_list));
  HWND list = Info(m_list).hwndList;
  t::Pump();
  GetClientRect(list, &r);
  EXPECT_EQ(t::Pixel(list, POINT{r.right - 2, r.bottom - 2}), GetSysColor(COLOR_WINDOW));
}

}  // namespace
