// The unit and quantity combos over the shipped units table: their set-up and properties, the rows the
// builders add (sorted by text, names never taken as formats), selection by code without events, the mended
// CUnitsCombo that selects a unit set before its table, and the user's pick stored before the event.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/unit_combo.h"
#include "common/units/quantity_mgr.h"
#include "common/units/units_file.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// The caller owns the table and releases it with Destroy. SetUp checks for null before a test uses
// it. The empty L"" in front of the macro makes the joined literal wide.
IQuantityMgr* ShippedUnits() {
  CUnitsFileFormats formats;
  return formats.Import(std::wstring(L"" Q7_TEST_SOURCE_DIR) + L"/common/units/units.xml");
}

// Counts units by walking the table itself, which gives a total to compare with the combo's rows
// that does not come from the combo.
struct UnitCounter final : IUnitsAction {
  std::size_t units = 0;
  bool BeginQuantity(IQuantity*) override { return true; }
  bool EndQuantity(IQuantity*) override { return true; }
  // The comma operator throws the count away and returns true, whatever the number is.
  bool VisitUnit(IUnit*) override { return ++units, true; }
};

// Puts the three combos side by side in one panel. They are added before the panel is created, and
// each starts with neither quantity nor table, so a test can choose the order in which it sets
// them.
class UnitComboTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    m_table.reset(ShippedUnits());
    ASSERT_NE(m_table, nullptr);
    m_unit = Add(new CUnitCombo(), 0);
    m_units = Add(new CUnitsCombo(), 1);
    m_qty = Add(new CQtyCombo(), 2);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    m_panel.SetWindowRect(RECT{0, 0, 600, 300});
    t::Pump();
  }
  void TearDown() override {
    // The panel's window goes while the top-level that holds it still exists; the base class then
    // destroys the top-level.
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  // A template so that the caller gets the combo back as its own type rather than as a base class
  // pointer.
  template <class Combo>
  Combo* Add(Combo* combo, int column) {
    combo->SetLayoutColumn(column);
    m_panel.AddChild(combo);
    return combo;
  }
  // Reads rows until GetItemText fails, which it does at the first index past the end, so an empty
  // combo gives an empty vector.
  static std::vector<std::wstring> Rows(CVrnComboBox* c) {
    std::vector<std::wstring> rows;
    std::wstring text;
    for (int i = 0; c->GetItemText(i, text); ++i) rows.push_back(text);
    return rows;
  }
  // Gives -1, the value of CB_ERR, when no row is selected.
  static int Sel(CVrnComboBox* c) { return static_cast<int>(SendMessageW(c->m_hWnd, CB_GETCURSEL, 0, 0)); }
  static std::wstring SelText(CVrnComboBox* c) {
    std::wstring text;
    c->GetItemText(Sel(c), text);
    return text;
  }
  // An unknown symbol need not give null: the table can answer with a placeholder unit, as it does
  // for "zz" below. A misspelt symbol in a test may therefore pass a null check.
  IUnit* U(const char* symbol) { return m_table->FindUnit(symbol); }
  IQuantity* Q(const char* symbol) { return m_table->FindQuantity(symbol); }

  struct Destroyer {
    void operator()(IQuantityMgr* m) const { m->Destroy(); }
  };
  // Declared before the panel, so it is destroyed after it: members go in reverse order, and the
  // combos hold pointers to units and quantities of this table.
  std::unique_ptr<IQuantityMgr, Destroyer> m_table;
  CVrnPanel m_panel;
  CUnitCombo* m_unit = nullptr;
  CUnitsCombo* m_units = nullptr;
  CQtyCombo* m_qty = nullptr;
};

TEST_F(UnitComboTest, SetUpAndPropertiesAreTheComboBoxes) {
  CVrnComboBox plain;
  std::vector<VrnPropertyEntry> base, own;
  plain.GetPropertyList(base);
  struct Row {
    CVrnComboBox* combo;
    int width;
  };
  // The list of every unit is as wide as the others: the combo's default 80 pixels cut the units' names.
  for (const Row& r : {Row{m_unit, 172}, Row{m_units, 172}, Row{m_qty, 172}}) {
    std::int32_t value = 0;
    EXPECT_TRUE(r.combo->GetIntProperty(30, value));
    EXPECT_EQ(value, r.width);
    EXPECT_TRUE(r.combo->GetIntProperty(85, value));
    EXPECT_EQ(value, 1);  // sorted
    EXPECT_TRUE(r.combo->GetSorted());
    EXPECT_FALSE(r.combo->GetEditable());
    own.clear();
    r.combo->GetPropertyList(own);
    // Fatal, because the loop below indexes both lists with one counter. Equal ids in equal order
    // mean that the three combos add no property to the plain combo box's.
    ASSERT_EQ(own.size(), base.size());
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i].id, base[i].id);
  }
}

TEST_F(UnitComboTest, UnitComboListsTheQuantitysUnitsSortedAndSelectsByCode) {
  int fired = 0;
  struct Count {
    int* n;
    void On(CWin32Args*) { ++*n; }
  } count{&fired};
  m_unit->SelChangeEvent.Add(new vrn::CEventHandlerImplT<Count, CWin32Args>(&count, &Count::On));
  m_unit->SetQuantity(Q("K"));
  EXPECT_TRUE(m_unit->IsEnabled());
  EXPECT_EQ(Rows(m_unit),
            (std::vector<std::wstring>{L"Degree Celsius (°C)", L"Degree Fahrenheit (°F)", L"Kelvin (K)"}));
  // Listing the units selects nothing by itself; a row is selected only once a unit is set.
  EXPECT_EQ(Sel(m_unit), -1);
  m_unit->SetUnit(U("K"));
  EXPECT_EQ(m_unit->GetUnit(), U("K"));
  EXPECT_EQ(SelText(m_unit), L"Kelvin (K)");
  m_unit->SetUnit(U("km/h"));  // another quantity's unit: the row stays
  EXPECT_EQ(SelText(m_unit), L"Kelvin (K)");
  // Neither filling the list nor the two SetUnit calls raised the event.
  EXPECT_EQ(fired, 0);
  // Set again with the same quantity: listed once.
  m_unit->SetQuantity(Q("K"));
  EXPECT_EQ(Rows(m_unit).size(), 3u);
  m_unit->SetQuantity(nullptr);
  EXPECT_TRUE(Rows(m_unit).empty());
  EXPECT_FALSE(m_unit->IsEnabled());
  // Setting a null unit does not enable a combo that has no quantity.
  m_unit->SetUnit(nullptr);
  EXPECT_FALSE(m_unit->IsEnabled());
}

TEST_F(UnitComboTest, UnitsComboListsEveryUnitAndSelectsAUnitSetBeforeTheTable) {
  IUnit* placeholder = U("zz");  // the catch-all quantity makes it
  ASSERT_NE(placeholder, nullptr);
  ASSERT_TRUE(placeholder->IsPlaceholder());
  m_units->SetUnit(U("mph"));
  EXPECT_FALSE(m_units->IsEnabled());  // no table yet
  // The rows are made here from the units the table holds at this moment, which is why "zz" was
  // looked up first. The unit set earlier is selected in the same call.
  m_units->SetQuantityMgr(m_table.get());
  EXPECT_TRUE(m_units->IsEnabled());
  UnitCounter counter;
  m_table->Accept(counter);
  const std::vector<std::wstring> rows = Rows(m_units);
  EXPECT_EQ(rows.size(), counter.units);
  EXPECT_NE(std::find(rows.begin(), rows.end(), placeholder->GetName() + L" (?zz?)"), rows.end());
  EXPECT_EQ(m_units->GetUnit(), U("mph"));
  // A row's text is the unit's name followed by its display symbol in brackets, built here from
  // the unit itself.
  EXPECT_EQ(SelText(m_units), U("mph")->GetName() + L" (" + U("mph")->GetDisplaySymbol() + L")");
  m_units->SetUnit(U("K"));
  EXPECT_EQ(SelText(m_units), L"Kelvin (K)");
  m_units->SetQuantityMgr(nullptr);
  EXPECT_TRUE(Rows(m_units).empty());
  EXPECT_FALSE(m_units->IsEnabled());
}

TEST_F(UnitComboTest, QtyComboListsEachQuantityOnceAndKeepsItsQuantity) {
  m_qty->SetQuantity(Q("m/s"));
  m_qty->SetQuantityMgr(m_table.get());
  // The second call with the same table must replace the rows; adding to them would double the
  // count checked next.
  m_qty->SetQuantityMgr(m_table.get());
  EXPECT_EQ(Rows(m_qty).size(), m_table->GetQuantityCount());
  EXPECT_EQ(SelText(m_qty), L"Speed");
  m_qty->SetQuantity(Q("K"));
  EXPECT_EQ(SelText(m_qty), L"Temperature");
  EXPECT_TRUE(m_qty->IsEnabled());  // its owner's business
  m_qty->SetQuantityMgr(nullptr);
  EXPECT_TRUE(Rows(m_qty).empty());
  // Taking the table away empties the rows but leaves the stored quantity as it was.
  EXPECT_EQ(m_qty->GetQuantity(), Q("K"));
}

// What the event's handler reads is the pick it announces.
TEST_F(UnitComboTest, APickIsStoredBeforeTheEventAndNoSelectionStoresNull) {
  std::vector<IUnit*> seen;
  struct Reader {
    CUnitCombo* combo;
    std::vector<IUnit*>* seen;
    void On(CWin32Args*) { seen->push_back(combo->GetUnit()); }
  } reader{m_unit, &seen};
  m_unit->SelChangeEvent.Add(new vrn::CEventHandlerImplT<Reader, CWin32Args>(&reader, &Reader::On));
  m_unit->SetQuantity(Q("K"));
  // Kelvin is the last of the three rows, so the later click on row 0 is a real change of
  // selection.
  m_unit->SetUnit(U("K"));
  COMBOBOXINFO info{};
  // The message fails unless the structure's size is filled in first.
  info.cbSize = sizeof info;
  SendMessageW(m_unit->m_hWnd, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
  POINT arrow{(info.rcButton.left + info.rcButton.right) / 2, (info.rcButton.top + info.rcButton.bottom) / 2};
  ClientToScreen(m_unit->m_hWnd, &arrow);
  t::Click(arrow);
  ASSERT_TRUE(m_unit->IsDroppedDown()) << controlstest::Describe(info.rcButton);
  const int h = static_cast<int>(SendMessageW(m_unit->m_hWnd, CB_GETITEMHEIGHT, 0, 0));
  // Half an item's height down is the middle of the first row: a height of 16 gives y = 8.
  POINT row{20, h / 2};  // row 0: Degree Celsius
  SendMessageW(m_unit->m_hWnd, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));  // the list is made now
  ClientToScreen(info.hwndList, &row);
  t::Click(row);
  // Only the click raised the event; the calls to SetQuantity and SetUnit above left nothing in
  // the list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], U("degC"));
  EXPECT_EQ(m_unit->GetUnit(), U("degC"));
  // A reflected selection change with no row selected: null, and the event still fires.
  SendMessageW(m_unit->m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  // CB_SETCURSEL sends no notification of its own, so the test sends the reflected command itself,
  // with CBN_SELCHANGE in the high word of wParam.
  SendMessageW(m_unit->m_hWnd, OCM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m_unit->m_hWnd));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], nullptr);
  // The same path in the two other combos.
  m_units->SetQuantityMgr(m_table.get());
  SendMessageW(m_units->m_hWnd, CB_SETCURSEL, 0, 0);
  std::uint64_t data = 0;
  // Each row's data is the unit's address as an integer, so after the event the stored pointer
  // must equal the data of the selected row.
  ASSERT_TRUE(m_units->GetSelectedData(data));
  SendMessageW(m_units->m_hWnd, OCM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m_units->m_hWnd));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m_units->GetUnit()), data);
  m_qty->SetQuantityMgr(m_table.get());
  SendMessageW(m_qty->m_hWnd, CB_SETCURSEL, 1, 0);
  ASSERT_TRUE(m_qty->GetSelectedData(data));
  SendMessageW(m_qty->m_hWnd, OCM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE), reinterpret_cast<LPARAM>(m_qty->m_hWnd));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m_qty->GetQuantity()), data);
}

TEST_F(UnitComboTest, NamesAreTextsNotFormats) {
  CQuantityMgr table;
  IQuantity* q = table.AddQuantity("x", L"{}", "");
  ASSERT_NE(q, nullptr);
  ASSERT_NE(q->AddUnit(L"{}", "u", L"x", false), nullptr);
  // Taken as a format, this name would ask for a field 99999 characters wide. Taken as text it
  // comes out unchanged, with its display symbol "{}" in the brackets.
  ASSERT_NE(q->AddUnit(L"{:>99999}", "v", L"{}", false), nullptr);
  m_unit->SetQuantity(q);
  // The order is by text, not by addition: the rows first differ at the second character, where
  // ':' sorts before '}'.
  EXPECT_EQ(Rows(m_unit), (std::vector<std::wstring>{L"{:>99999} ({})", L"{} (x)"}));
  m_qty->SetQuantityMgr(&table);
  EXPECT_EQ(Rows(m_qty), (std::vector<std::wstring>{L"{}"}));
  // This table is local and goes when the test returns, while the combos live until the fixture is
  // torn down, so both must let go of it first.
  m_unit->SetQuantity(nullptr);
  m_qty->SetQuantityMgr(nullptr);
}

}  // namespace
