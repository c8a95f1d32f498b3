// The dialog in which the user picks one unit of a quantity: the quantity's name above a list of its units
// (name and display symbol, in symbol order). OK, or a double-click in the list, takes the selected row's
// unit (null when no row is selected); a double-click on a row selects that row first, one below the rows
// takes the row selected before it (whose selection its first press cleared). Cancel keeps the unit set
// before the run. Resizable; its size is kept under "UnitsSelectDialog". A null quantity gives an empty
// label and list. UI thread only.
#pragma once

#include "common/ui/controls/panel.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/views/list_view.h"
#include "common/units/units.h"

class CUnitSelectDialog : public CVrnOkCancelDialog {
 public:
  explicit CUnitSelectDialog(IQuantity* quantity);
  ~CUnitSelectDialog() override;

  // The unit to preselect; set before the run.
  void SetUnit(IUnit* unit) { m_unit = unit; }
  // After OK the chosen unit, else the unit last set.
  IUnit* GetUnit() const { return m_unit; }

  bool OnInitDialog() override;
  void Apply() override;

  CVrnStatic* GetLabel() const { return m_label; }
  CVrnListView* GetList() const { return m_list; }

 private:
  void OnListDoubleClick(CWin32Args*);
  void OnListSelectionChanged(CWin32Args*);

  IUnit* m_unit = nullptr;
  // The row whose selection a press on no row cleared, and the time of that press; -1 when a row was
  // selected since.
  int m_clearedRow = -1;
  LONG m_clearedAt = 0;
  IQuantity* m_quantity;
  CVrnPanel* m_panel;
  CVrnStatic* m_label;
  CVrnListView* m_list;
};

// Adds one row per unit walked: the name, the display symbol in column 1, the unit as the row's data.
class CListViewUnitBuilder final : public IUnitsAction {
 public:
  explicit CListViewUnitBuilder(CVrnListView& list) : m_list(list) {}
  bool BeginQuantity(IQuantity*) override { return true; }
  bool EndQuantity(IQuantity*) override { return true; }
  bool VisitUnit(IUnit* unit) override;

 private:
  CVrnListView& m_list;
};
