// The unit field and the unit selection dialog over the shipped units table: the factory's names, the
// described tree, what the field shows and when it is enabled, text the user cannot change, and the dialog
// run by the field's "..." (injected input): its rows and preselection, double-click, OK, Cancel, Escape and
// closing, a null quantity, the owner, and the size kept under its name.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/ui/controls/tests/std_dialog_fixture.h"
#include "common/ui/controls/unit_combo.h"
#include "common/ui/core/ui_builder.h"
#include "common/ui/views/register_controls.h"
#include "common/ui/views/unit_edit_text.h"
#include "common/ui/views/unit_select_dialog.h"
#include "common/units/quantity_mgr.h"
#include "common/units/units_file.h"
#include "platform/gdi/gdi.h"
#include "platform/registry/registry.h"
#include "platform/ui/hooks.h"
#include "platform/ui/menu.h"
#include "res/UIViewsTestResources.h"
#include "tests/ui/clipboard_text.h"

namespace {

namespace t = plat::ui::test;
using stddialogtest::Keys;
using stddialogtest::Step;

// A table is released through its own Destroy, so the unique_ptr needs this in place of a plain
// delete.
struct Destroyer {
  void operator()(IQuantityMgr* m) const { m->Destroy(); }
};
using Table = std::unique_ptr<IQuantityMgr, Destroyer>;

// The empty wide literal in front makes the path macro part of a wide string. Import's result is
// checked in SetUp, so a table that could not be read fails the test there.
Table ShippedUnits() {
  CUnitsFileFormats formats;
  return Table(formats.Import(std::wstring(L"" Q7_TEST_SOURCE_DIR) + L"/common/units/units.xml"));
}

// Reads at most 255 characters. A window without text gives an empty string, which the tests
// compare like any other.
std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[256]{};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

// The steps of a modal run that the code under test starts itself: each runs from a timer of the owner
// once a modal dialog is up, the next after the previous one returned.
std::vector<Step> g_steps;
std::size_t g_next = 0;
// Runs one step per tick while a modal dialog is up. Ticks that come before the dialog opens do
// nothing, so the timer can be set before the click that starts the run. When the steps are used
// up and a dialog is still open, the timer stops itself.
void OnStepTimer(HWND owner, UINT, UINT_PTR id, DWORD) {
  // A step that pumps (injected clicks do) meets this timer again: the next step waits for it to return.
  static bool inStep = false;
  if (inStep || !GetAppContext()->GetModalDialog()) return;
  if (g_next >= g_steps.size()) {
    KillTimer(owner, id);
    return;
  }
  // Counted before it runs, so a step that ends the dialog is already included when the caller
  // checks how many were used.
  Step step = g_steps[g_next++];
  inStep = true;
  step();
  inStep = false;
}

// Null when no modal dialog is up or when the one that is up is of another class.
CUnitSelectDialog* RunningDialog() {
  IVrnDialog* d = GetAppContext()->GetModalDialog();
  return d ? dynamic_cast<CUnitSelectDialog*>(d->GetWindow()) : nullptr;
}

int g_created = 0;
HHOOK g_hook = nullptr;
// Counts windows about to be made while the hook is set and passes the call on, so the creation
// itself is not disturbed.
LRESULT CountCreated(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) ++g_created;
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

class UnitControlsTest : public stddialogtest::StdDialogTest {
 protected:
  static void SetUpTestSuite() {
    StdDialogTest::SetUpTestSuite();
    vrn::ui::views::RegisterControls(GetCtrlFactory());
  }
  void SetUp() override {
    StdDialogTest::SetUp();
    m_table = ShippedUnits();
    ASSERT_NE(m_table, nullptr);
    // The field joins the panel before the panel's window exists, so creating the panel creates
    // the field's edit and button as well.
    m_field = new CUnitEditText();
    m_field->SetPreferredWidth(160);
    m_panel.AddChild(m_field);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 300, 60});
    t::Pump();
  }
  void TearDown() override {
    // The panel's window goes first, while the top window made by the base fixture is still there.
    m_panel.DestroyWindow();
    StdDialogTest::TearDown();
  }
  // The units belong to the table, and looking a symbol up again gives the same object, so tests
  // compare pointers. An unknown symbol gives a placeholder, not null.
  IUnit* U(const char* symbol) { return m_table->FindUnit(symbol); }
  IQuantity* Q(const char* symbol) { return m_table->FindQuantity(symbol); }

  // Clicks "..." with the steps scripted for the run it starts.
  void Choose(std::vector<Step> steps) {
    g_steps = std::move(steps);
    g_next = 0;
    SetTimer(m_top, 77, 10, &OnStepTimer);
    // Does not return until the dialog has closed, because the modal run happens inside the click.
    // The timer set before it is what drives the steps meanwhile.
    t::Click(stddialogtest::CentreOf(m_field->GetButton()->GetHwnd()));
    KillTimer(m_top, 77);
    // A run that ended early would leave steps unused, and their expectations would be skipped
    // without a word.
    EXPECT_EQ(g_next, g_steps.size()) << "steps left";
  }
  static std::vector<std::wstring> Rows(CVrnListView* list) {
    // One string per row with name and symbol joined by a bar, so a whole list can be compared at
    // once and a mismatch prints readably.
    std::vector<std::wstring> rows;
    const int n = static_cast<int>(SendMessageW(list->GetHwnd(), LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      std::wstring name, symbol;
      list->GetItemText(i, 0, name);
      list->GetItemText(i, 1, symbol);
      rows.push_back(name + L"|" + symbol);
    }
    return rows;
  }
  static std::vector<int> Selected(CVrnListView* list) {
    std::vector<int> rows;
    // Starting at -1 means before the first row, and each call looks behind the row it is given.
    // With rows 0 and 2 selected the answers are 0, 2 and then -1, which ends the loop.
    for (int i = -1; (i = static_cast<int>(SendMessageW(list->GetHwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(i),
                                                         LVNI_SELECTED))) >= 0;)
      rows.push_back(i);
    return rows;
  }
  static POINT RowPoint(CVrnListView* list, int row) {
    RECT r{};
    // The message reads from left which part of the row is wanted and then overwrites the whole
    // rectangle with the answer.
    r.left = LVIR_LABEL;
    SendMessageW(list->GetHwnd(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 10, (r.top + r.bottom) / 2};
    ClientToScreen(list->GetHwnd(), &p);
    return p;
  }

  // Declared before the panel and so destroyed after it: the field holds pointers to units that
  // this table owns.
  Table m_table;
  CVrnPanel m_panel;
  CUnitEditText* m_field = nullptr;
};

// ---- factory and description

TEST_F(UnitControlsTest, EachNameMakesItsClassAlsoAfterTheUnitsLibraryEnds) {
  InitUnitsLibrary();
  // The library is started and ended first, so the factory is shown to know the four names without
  // it.
  TermUnitsLibrary();
  auto made = [](const char* name) {
    // The factory hands out an interface that is released with Delete. The deleter accepts null,
    // so an unknown name ends in a failed expectation.
    return std::unique_ptr<IVrnWindow, void (*)(IVrnWindow*)>(GetCtrlFactory().Create(name), [](IVrnWindow* w) {
      if (w) w->Delete();
    });
  };
  auto field = made("CUnitEditText");
  auto unit = made("CUnitCombo");
  auto units = made("CUnitsCombo");
  auto qty = made("CQtyCombo");
  EXPECT_NE(dynamic_cast<CUnitEditText*>(field.get()), nullptr);
  EXPECT_NE(dynamic_cast<CUnitCombo*>(unit.get()), nullptr);
  EXPECT_NE(dynamic_cast<CUnitsCombo*>(units.get()), nullptr);
  EXPECT_NE(dynamic_cast<CQtyCombo*>(qty.get()), nullptr);
  // None adds description properties to its base's.
  auto ids = [](IVrnWindow* w) {
    std::vector<VrnPropertyEntry> list;
    w->GetPropertyList(list);
    std::vector<int> out;
    for (const VrnPropertyEntry& e : list) out.push_back(e.id);
    return out;
  };
  CVrnPanel panel;
  CVrnComboBox combo;
  EXPECT_EQ(ids(field.get()), ids(&panel));
  for (IVrnWindow* w : {unit.get(), units.get(), qty.get()}) EXPECT_EQ(ids(w), ids(&combo));
}

TEST_F(UnitControlsTest, TheDescriptionBuildsTheFourAsRealControlsInTheirCells) {
  // The builder looks its description up by name, so the resources have to be registered before it
  // is made.
  AddProgramResources(q7res::UIViewsTestResources());
  CVrnWindowlessPanel root;
  CDefaultUIBuilder builder(L"UNIT_CONTROLS.UI", &root, nullptr);
  CUnitEditText* speed = nullptr;
  CUnitEditText* empty = nullptr;
  CUnitCombo* temperature = nullptr;
  CUnitsCombo* any = nullptr;
  CQtyCombo* qty = nullptr;
  ASSERT_NE(builder.GetControl("SpeedField", speed), nullptr);
  ASSERT_NE(builder.GetControl("EmptyField", empty), nullptr);
  ASSERT_NE(builder.GetControl("TemperatureCombo", temperature), nullptr);
  ASSERT_NE(builder.GetControl("AnyUnitCombo", any), nullptr);
  ASSERT_NE(builder.GetControl("QuantityCombo", qty), nullptr);
  // Row and width as the description gives them: the two fields are 120 wide and the three combos
  // 172.
  struct Cell {
    IVrnWindow* w;
    int row, width;
  };
  for (const Cell& c : {Cell{speed, 0, 120}, Cell{empty, 1, 120}, Cell{temperature, 2, 172}, Cell{any, 3, 172},
                        Cell{qty, 4, 172}}) {
    std::int32_t v = -1;
    EXPECT_TRUE(c.w->GetIntProperty(110, v));
    EXPECT_EQ(v, c.row);
    EXPECT_TRUE(c.w->GetIntProperty(109, v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(c.w->GetIntProperty(30, v));
    EXPECT_EQ(v, c.width) << "row " << c.row;
  }
  std::int32_t spacing = -1;
  EXPECT_TRUE(speed->GetIntProperty(63, spacing));
  EXPECT_EQ(spacing, 0);
}

// ---- the field

TEST_F(UnitControlsTest, TheFieldShowsTheDisplaySymbolAndIsEnabledOnlyWithAUnit) {
  HWND edit = m_field->GetEdit()->GetHwnd();
  HWND button = m_field->GetButton()->GetHwnd();
  // Both lambdas look at the edit and the button together, so a state where just one of them is
  // enabled satisfies neither.
  auto enabled = [&] { return IsWindowEnabled(edit) && IsWindowEnabled(button); };
  auto disabled = [&] { return !IsWindowEnabled(edit) && !IsWindowEnabled(button); };
  EXPECT_EQ(TextOf(edit), L"");
  EXPECT_TRUE(disabled());
  m_field->SetQuantity(Q("m/s"));
  EXPECT_TRUE(disabled()) << "a quantity alone";
  struct Case {
    IUnit* unit;
    const wchar_t* text;
  };
  // The table has no such symbol, so this is a placeholder, whose display text puts question marks
  // around the symbol.
  IUnit* placeholder = U("zz");
  // The symbol used for the lookup and the one shown differ for some units: "us" is shown with the
  // micro sign and "degC" with the degree sign.
  for (const Case& c : {Case{U("km/h"), L"km/h"}, Case{U("us"), L"µs"}, Case{U("degC"), L"°C"},
                        Case{placeholder, L"?zz?"}}) {
    m_field->SetUnit(c.unit);
    EXPECT_EQ(TextOf(edit), c.text);
    EXPECT_EQ(m_field->GetUnit(), c.unit);
    EXPECT_TRUE(enabled()) << TextOf(edit);
  }
  {
    t::MessageSpy spy;
    m_field->SetUnit(placeholder);
    // Setting the unit that is already there must not touch the edit, so no WM_SETTEXT may reach
    // it.
    EXPECT_TRUE(spy.Of(edit, {WM_SETTEXT}).empty()) << "the same unit again";
  }
  m_field->SetUnit(nullptr);
  EXPECT_EQ(TextOf(edit), L"");
  EXPECT_TRUE(disabled());
  EXPECT_EQ(m_field->GetUnit(), nullptr);
  // The edit fills the room up to the button, which is as wide as its text wants.
  m_field->SetUnit(U("km/h"));
  // Both rectangles have to touch: the edit ends exactly where the button begins.
  const RECT e = controlstest::PlacedRect(edit), b = controlstest::PlacedRect(button);
  EXPECT_EQ(e.right, b.left);
  // A second button with the same text id and compact width is made just to be measured. The
  // field's button has to come out as wide as this one wants to be, whatever the font.
  CVrnButton ideal;
  ideal.TextResource().SetTextId(12);
  ideal.SetCompactWidth(true);
  ideal.Create(m_top);
  SIZE want{};
  ideal.ResetMeasure();
  ideal.GetMeasuredSize(&want);
  EXPECT_EQ(b.right - b.left, want.cx);
  ideal.DestroyWindow();
}

TEST_F(UnitControlsTest, TheUserCannotChangeTheTextButCopiesIt) {
  m_field->SetQuantity(Q("m/s"));
  m_field->SetUnit(U("km/h"));
  HWND edit = m_field->GetEdit()->GetHwnd();
  ::SetFocus(edit);
  // The clipboard holds the symbol of another unit, so a paste that got through would be visible
  // in the text.
  ASSERT_TRUE(q7test::PutClipboardText(L"mph"));
  t::Type(L"x");
  t::Key(VK_BACK);
  t::Key('V', {VK_CONTROL});
  EXPECT_EQ(TextOf(edit), L"km/h");
  // Arranged before the right click, because the menu opens inside that click and has to find its
  // answer waiting.
  t::ChooseNextMenuCommand(WM_PASTE);
  POINT p{5, 5};
  ClientToScreen(edit, &p);
  t::Click(p, plat::ui::input::Button::Right);
  EXPECT_EQ(TextOf(edit), L"km/h");
  EXPECT_EQ(m_field->GetUnit(), U("km/h"));
  ::SetFocus(edit);
  t::Key('A', {VK_CONTROL});
  t::Key('C', {VK_CONTROL});
  // The clipboard held "mph" until now, so reading "km/h" proves that the copy came from the
  // field.
  EXPECT_EQ(q7test::ClipboardText(), L"km/h");
}

// ---- the dialog through the field

TEST_F(UnitControlsTest, WithoutAQuantityTheButtonOpensNoWindow) {
  m_field->SetUnit(U("km/h"));  // enabled, but nothing to choose from
  g_created = 0;
  // Set just around the click, so windows made by the setup or the teardown are not counted.
  g_hook = SetWindowsHookExW(WH_CBT, &CountCreated, nullptr, 0);
  t::Click(stddialogtest::CentreOf(m_field->GetButton()->GetHwnd()));
  UnhookWindowsHookEx(g_hook);
  EXPECT_EQ(g_created, 0);
  EXPECT_EQ(m_field->GetUnit(), U("km/h"));
}

// All expectations on the open dialog sit in one step, which ends the run itself with the
// double-click on row 1, the Celsius row. The field is checked afterwards, when Choose has
// returned.
TEST_F(UnitControlsTest, TheDialogListsTheUnitsInSymbolOrderAndADoubleClickChooses) {
  m_field->SetQuantity(Q("K"));
  m_field->SetUnit(U("K"));
  Choose({[&] {
    CUnitSelectDialog* d = RunningDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TextOf(d->m_hWnd), L"Select Unit");
    EXPECT_EQ(TextOf(d->GetLabel()->GetHwnd()), L"Temperature");
    CVrnListView* list = d->GetList();
    EXPECT_EQ(list->GetColumns().GetCount(), 2);
    EXPECT_EQ(list->GetColumns().GetAt(0)->GetText(), L"Name");
    EXPECT_EQ(list->GetColumns().GetAt(1)->GetText(), L"Symbol");
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"Kelvin|K", L"Degree Celsius|°C", L"Degree Fahrenheit|°F"}));
    // Kelvin is the field's unit, so its row is selected when the dialog opens.
    EXPECT_EQ(Selected(list), (std::vector<int>{0}));
    // The field's top-level owns the run and waits, disabled.
    EXPECT_EQ(GetWindow(d->m_hWnd, GW_OWNER), m_top);
    EXPECT_FALSE(IsWindowEnabled(m_top));
    t::DoubleClick(RowPoint(list, 1));
  }});
  EXPECT_EQ(m_field->GetUnit(), U("degC"));
  EXPECT_EQ(TextOf(m_field->GetEdit()->GetHwnd()), L"°C");
  EXPECT_TRUE(IsWindowEnabled(m_top));
}

// Through the field, as a user picks: "km/h" clicked in the list, then a double-click below the rows, whose
// first press clears that selection, then OK should the dialog still be up: the run ends as OK at the
// double-click already and the field shows "km/h".
TEST_F(UnitControlsTest, ADoubleClickBelowTheRowsTakesTheUnitChosenBeforeIt) {
  m_field->SetQuantity(Q("m/s"));
  m_field->SetUnit(U("m/s"));
  bool okNeeded = false;
  // Not run through Choose, which demands that all steps are used: here the second step may or may
  // not come, depending on how far the closing has got.
  g_steps = {[&] {
               t::Pump();  // the layout the dialog posts when it opens gives the list its final size
               CVrnListView* list = RunningDialog()->GetList();
               const std::vector<std::wstring> rows = Rows(list);
               int kmh = -1;
               // Looks the row up by its text, so the test does not depend on where the unit
               // stands among the others.
               for (std::size_t i = 0; i < rows.size(); ++i)
                 if (rows[i] == L"Kilometre per hour|km/h") kmh = static_cast<int>(i);
               ASSERT_GE(kmh, 0);
               t::Click(RowPoint(list, kmh));
               // Confirms that the first click landed. Otherwise the preselected unit could be
               // taken for the one chosen.
               ASSERT_EQ(Selected(list), (std::vector<int>{kmh}));
               RECT r{};
               GetClientRect(list->GetHwnd(), &r);
               LVHITTESTINFO hit{};
               // Five pixels above the bottom of the list. The hit test must give a negative row,
               // or the double-click would choose a row directly.
               hit.pt = POINT{20, r.bottom - 5};
               ASSERT_LT(SendMessageW(list->GetHwnd(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0)
                   << "below the rows";
               POINT below = hit.pt;
               ClientToScreen(list->GetHwnd(), &below);
               t::DoubleClick(below);
             },
             [&] {
               // The run's end may still be unwinding when this step's timer comes: OK only while it is open.
               if (RunningDialog()->GetResult() != 0) return;
               okNeeded = true;
               Keys({VK_RETURN});
             }};
  g_next = 0;
  SetTimer(m_top, 77, 10, &OnStepTimer);
  t::Click(stddialogtest::CentreOf(m_field->GetButton()->GetHwnd()));
  KillTimer(m_top, 77);
  // Set only by the fallback step, so false means that the double-click alone ended the run.
  EXPECT_FALSE(okNeeded) << "the double-click below the rows did not end the run";
  EXPECT_EQ(m_field->GetUnit(), U("km/h"));
  EXPECT_EQ(TextOf(m_field->GetEdit()->GetHwnd()), L"km/h");
}

TEST_F(UnitControlsTest, CancelEscapeAndClosingLeaveTheField) {
  m_field->SetQuantity(Q("K"));
  m_field->SetUnit(U("K"));
  // The three ways to leave without choosing, each put as the last step of its own run.
  const std::vector<Step> ends{
      [] { t::Click(stddialogtest::CentreOf(RunningDialog()->GetCancelButton()->GetHwnd())); },
      [] { Keys({VK_ESCAPE}); },
      [] { SendMessageW(RunningDialog()->m_hWnd, WM_CLOSE, 0, 0); },
  };
  for (const Step& end : ends) {
    Choose({[] { SendMessageW(RunningDialog()->GetList()->GetHwnd(), LVM_SETITEMSTATE, 1, 0); },
            [] {
              // Another row chosen before the run is left: nothing of it stays.
              RunningDialog()->GetList()->SelectOnly(2);
            },
            end});
    EXPECT_EQ(m_field->GetUnit(), U("K"));
    EXPECT_EQ(TextOf(m_field->GetEdit()->GetHwnd()), L"K");
  }
}

// An empty choice confirmed with OK is a choice: the field loses its unit, its text and with them
// the enabled state, while Cancel keeps them.
TEST_F(UnitControlsTest, OkWithNoRowSelectedClearsTheField) {
  m_field->SetQuantity(Q("K"));
  m_field->SetUnit(U("K"));
  Choose({[] { RunningDialog()->GetList()->ClearSelection(); },
          [] { t::Click(stddialogtest::CentreOf(RunningDialog()->GetOkButton()->GetHwnd())); }});
  EXPECT_EQ(m_field->GetUnit(), nullptr);
  EXPECT_EQ(TextOf(m_field->GetEdit()->GetHwnd()), L"");
  EXPECT_FALSE(IsWindowEnabled(m_field->GetEdit()->GetHwnd()));
  EXPECT_FALSE(IsWindowEnabled(m_field->GetButton()->GetHwnd()));
}

// ---- the dialog run directly

TEST_F(UnitControlsTest, DialogResultsAndTheUnitTheyLeave) {
  // One row per way of ending the run. The result is 1 for OK and 2 for Cancel, and the unit is
  // what the dialog holds afterwards.
  struct Case {
    const char* what;
    Step end;
    int result;
    const char* unit;  // null: none
  };
  using Dialog = stddialogtest::Scripted<CUnitSelectDialog>;
  auto list = [](Dialog& d) { return d.GetList(); };
  std::vector<Case> cases;
  // The steps are written before any dialog exists, so they reach it through this pointer, which
  // the loop sets for each run.
  Dialog* current = nullptr;
  cases.push_back({"double-click on a row", [&] { t::DoubleClick(RowPoint(list(*current), 2)); }, 1, "degF"});
  // The press of a double-click below the rows clears the selection, as every press on no row does; the
  // double-click then ends the run as OK with the row selected before it, none when none was.
  // The list takes its final size from a layout posted when the dialog opens: pumped first, so the points
  // are where the clicks land.
  auto belowTheRows = [&] {
    t::Pump();
    RECT r{};
    GetClientRect(list(*current)->GetHwnd(), &r);
    POINT p{20, r.bottom - 5};
    ClientToScreen(list(*current)->GetHwnd(), &p);
    t::DoubleClick(p);
  };
  // Kelvin was preselected and no other row was clicked, so it is the one the double-click falls
  // back to.
  cases.push_back({"double-click below the rows", belowTheRows, 1, "K"});
  cases.push_back({"another row clicked, then a double-click below the rows", [&] {
                     t::Pump();
                     t::Click(RowPoint(list(*current), 1));
                     belowTheRows();
                   },
                   1, "degC"});
  cases.push_back({"no row selected, then a double-click below the rows", [&] {
                     list(*current)->ClearSelection();
                     belowTheRows();
                   },
                   1, nullptr});
  // Tells a single click from a double one: the click clears the selection, and with no second
  // press to restore it Enter confirms an empty choice.
  cases.push_back({"a click below the rows, then Enter", [&] {
                     t::Pump();
                     RECT r{};
                     GetClientRect(list(*current)->GetHwnd(), &r);
                     POINT p{20, r.bottom - 5};
                     ClientToScreen(list(*current)->GetHwnd(), &p);
                     t::Click(p);
                     Keys({VK_RETURN});
                   },
                   1, nullptr});
  cases.push_back({"Escape", [] { Keys({VK_ESCAPE}); }, 2, "K"});
  cases.push_back({"OK", [] { Keys({VK_RETURN}); }, 1, "K"});
  for (Case& c : cases) {
    // A new dialog for each case, so neither a selection nor a result is carried over.
    Dialog dialog(Q("K"));
    current = &dialog;
    dialog.SetUnit(U("K"));
    dialog.Script({c.end});
    EXPECT_EQ(dialog.DoModal(m_field), c.result) << c.what;
    // A null symbol is turned into a null unit here, because U would try to look it up.
    EXPECT_EQ(dialog.GetUnit(), c.unit ? U(c.unit) : nullptr) << c.what;
  }
}

TEST_F(UnitControlsTest, ANullQuantityOrOneWithoutUnitsGivesAnEmptyListAndOkGivesNull) {
  CQuantityMgr table;
  IQuantity* bare = table.AddQuantity("x", L"Bare", "");
  ASSERT_NE(bare, nullptr);
  // Takes out the units found under the quantity's own symbol until none is left; the count below
  // confirms that the quantity is really empty.
  for (IUnit* u = bare->FindUnit("x"); u; u = bare->FindUnit("x")) bare->RemoveUnit(u);
  ASSERT_EQ(bare->GetUnitCount(), 0u);
  struct Case {
    IQuantity* quantity;
    const wchar_t* label;
  };
  for (const Case& c : {Case{nullptr, L""}, Case{bare, L"Bare"}}) {
    stddialogtest::Scripted<CUnitSelectDialog> dialog(c.quantity);
    // This unit comes from the other table. With no row to select, OK must give null and not hand
    // this unit back.
    dialog.SetUnit(U("K"));  // not among the rows: nothing selected
    dialog.Script({[&] {
                     EXPECT_EQ(TextOf(dialog.GetLabel()->GetHwnd()), c.label);
                     EXPECT_TRUE(Rows(dialog.GetList()).empty());
                   },
                   [] { Keys({VK_RETURN}); }});
    EXPECT_EQ(dialog.DoModal(m_field), 1);
    EXPECT_EQ(dialog.GetUnit(), nullptr);
  }
}

TEST_F(UnitControlsTest, ThePreselectedLastOfThirtyUnitsIsFullyVisible) {
  CQuantityMgr table;
  IQuantity* many = table.AddQuantity("q", L"Many", "");
  ASSERT_NE(many, nullptr);
  IUnit* last = nullptr;
  for (int i = 0; i < 30; ++i) {
    // A letter for the tens and a digit for the ones: 0 gives "uA0", 17 gives "uB7" and 29 gives
    // "uC9". The symbol order is thus the order of insertion. Plain numbers would put "u10" before
    // "u2", and the unit added last would not be the last row.
    const std::string symbol = "u" + std::string(1, static_cast<char>('A' + i / 10)) + std::to_string(i % 10);
    last = many->AddUnit(L"Unit " + std::to_wstring(i), symbol, L"", false);
    ASSERT_NE(last, nullptr);
  }
  stddialogtest::Scripted<CUnitSelectDialog> dialog(many);
  dialog.SetUnit(last);
  dialog.Script({[&] {
                   CVrnListView* list = dialog.GetList();
                   const int rows = static_cast<int>(SendMessageW(list->GetHwnd(), LVM_GETITEMCOUNT, 0, 0));
                   // At least 30, so that a unit the quantity may have of its own does not matter.
                   ASSERT_GE(rows, 30);
                   const std::vector<int> selected = Selected(list);
                   ASSERT_EQ(selected.size(), 1u);
                   // A row keeps the address of its unit as item data, so the selected row can be
                   // compared with the unit itself.
                   EXPECT_EQ(reinterpret_cast<IUnit*>(list->GetItemData(selected[0])), last);
                   RECT row{}, client{};
                   row.left = LVIR_BOUNDS;
                   SendMessageW(list->GetHwnd(), LVM_GETITEMRECT, static_cast<WPARAM>(selected[0]),
                                reinterpret_cast<LPARAM>(&row));
                   GetClientRect(list->GetHwnd(), &client);
                   // A first visible row other than 0 shows that the list really had to scroll;
                   // otherwise the two checks below would prove little.
                   EXPECT_GT(list->GetTopIndex(), 0) << "scrolled";
                   EXPECT_LE(row.bottom, client.bottom);
                   EXPECT_GE(row.top, 0);
                 },
                 [] { Keys({VK_ESCAPE}); }});
  EXPECT_EQ(dialog.DoModal(m_field), 2);
  // Escape leaves the unit that was set before the run.
  EXPECT_EQ(dialog.GetUnit(), last);
}

TEST_F(UnitControlsTest, TheSizeIsKeptUnderTheDialogsName) {
  RECT seen{};
  // Notes the size the dialog opened with before changing it. After the second run, seen therefore
  // holds the restored size and not one set by the test.
  auto run = [&](bool grow) {
    stddialogtest::Scripted<CUnitSelectDialog> dialog(Q("m/s"));
    dialog.Script({[&] {
                     GetWindowRect(dialog.m_hWnd, &seen);
                     // Changes the size alone; the position and the place in the window order
                     // stay.
                     if (grow) SetWindowPos(dialog.m_hWnd, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
                   },
                   [] { Keys({VK_ESCAPE}); }});
    return dialog.DoModal(m_field);
  };
  EXPECT_EQ(run(true), 2);
  plat::RegKey key;
  ASSERT_EQ(key.Open(plat::RegHive::CurrentUser, L"Software\\Voren\\QM\\Layout\\UnitsSelectDialog"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With no buffer the call just reports type and size, which is enough to show that the value was
  // written.
  EXPECT_EQ(key.QueryValue(L"Position", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(run(false), 2);
  EXPECT_EQ(seen.right - seen.left, 400);
  EXPECT_EQ(seen.bottom - seen.top, 300);
}

// ---- resources and threads

TEST_F(UnitControlsTest, AHundredFieldsAndDialogsLeaveTheGdiCounts) {
  using plat::gdi::Kind;
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon};
  std::vector<std::size_t> before;
  // Taken when the fixture's own windows already exist, so their objects are part of the baseline.
  for (Kind k : kinds) before.push_back(plat::gdi::LiveCount(k));
  for (int i = 0; i < 100; ++i) {
    auto* field = new CUnitEditText();
    field->SetLayoutRow(1);
    m_panel.AddChild(field);
    field->Create(m_panel.GetHwnd());
    field->SetQuantity(Q("m/s"));
    field->SetUnit(U(i % 2 ? "km/h" : "mph"));
    // Paints the field now, so that the objects used for drawing are really created in each round.
    UpdateWindow(m_panel.GetHwnd());
    m_panel.RemoveChild(field);
    // RemoveChild takes the field away from the panel, after which the test has to release it
    // itself.
    field->Delete();
    // A null quantity in 34 of the 100 rounds, when i is 0, 3, 6 and so on up to 99, so the empty
    // list is covered as well.
    stddialogtest::Scripted<CUnitSelectDialog> dialog(i % 3 ? Q("m/s") : nullptr);
    dialog.SetUnit(U("km/h"));
    dialog.Script({[] { Keys({VK_ESCAPE}); }});
    ASSERT_EQ(dialog.DoModal(m_field), 2);
  }
  // Lets work that is still posted finish, so that objects it holds are gone before the counts are
  // compared.
  t::Pump();
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(plat::gdi::LiveCount(kinds[i]), before[i]) << "kind " << i;
}

// Two threads make placeholders for unknown symbols (under the table's lock) while the UI thread lists the
// table and runs the dialog over the catch-all quantity that they grow.
TEST_F(UnitControlsTest, LookUpsOnOtherThreadsWhileTheUiThreadListsAndChooses) {
  auto* combo = new CUnitsCombo();
  combo->SetLayoutRow(1);
  m_panel.AddChild(combo);
  combo->Create(m_panel.GetHwnd());
  // Counts the threads still at work. It is atomic because both threads lower it while the UI
  // thread reads it.
  std::atomic<int> running{2};
  auto lookUps = [&](char tag) {
    for (int i = 0; i < 300; ++i) {
      // The tag keeps the symbols of the two threads apart, "zza0" to "zza299" and "zzb0" to
      // "zzb299", so each look-up makes a new placeholder.
      IUnit* unit = m_table->FindUnit(std::string("zz") + tag + std::to_string(i));
      EXPECT_TRUE(unit && unit->IsPlaceholder());
    }
    --running;
  };
  std::thread a(lookUps, 'a'), b(lookUps, 'b');
  IQuantity* catchAll = m_table->FindQuantity("");
  ASSERT_NE(catchAll, nullptr);
  int rounds = 0;
  // Goes on as long as a thread is working and does three rounds at least, so the listing and the
  // dialog run even when the threads finish early.
  while (running > 0 || rounds < 3) {
    combo->SetQuantityMgr(m_table.get());
    stddialogtest::Scripted<CUnitSelectDialog> dialog(catchAll);
    dialog.Script({[] { Keys({VK_ESCAPE}); }});
    EXPECT_EQ(dialog.DoModal(m_field), 2);
    ++rounds;
  }
  a.join();
  b.join();
  // Filled once more after both joins, since the last round may have listed the table before the
  // final symbols were added.
  combo->SetQuantityMgr(m_table.get());
  // Two threads with 300 symbols each make 600. The shipped units come on top, so the count is a
  // lower bound.
  EXPECT_GE(SendMessageW(combo->GetHwnd(), CB_GETCOUNT, 0, 0), 600);
  m_panel.RemoveChild(combo);
  combo->Delete();
}

}  // namespace
