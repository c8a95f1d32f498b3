// Drop-down lists over the quantity table: CUnitCombo lists the units of one quantity, CUnitsCombo every unit
// of the table (placeholders too), CQtyCombo the quantities. Each row's data is the unit's or quantity's
// pointer; the rows are sorted by their text. The controls own none of what they show: the owner sets the
// quantity, table and current unit again whenever the table is replaced. A user's pick is stored before the
// selection-changed event fires, so its handlers read the new value. Null means none everywhere. UI thread
// only.
#pragma once

#include "common/ui/controls/combo_box.h"
#include "common/units/units.h"

class CUnitCombo : public CVrnComboBox {
 public:
  CUnitCombo();

  BEGIN_MSG_MAP(CUnitCombo)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(CVrnComboBox)
  END_MSG_MAP()

  IUnit* GetUnit() const { return m_unit; }
  IQuantity* GetQuantity() const { return m_quantity; }
  // Selects the unit's row; a unit that is not listed keeps the selection.
  void SetUnit(IUnit* unit);
  // Lists the quantity's units (none for null).
  void SetQuantity(IQuantity* quantity);

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  IUnit* m_unit = nullptr;
  IQuantity* m_quantity = nullptr;
};

class CUnitsCombo : public CVrnComboBox {
 public:
  CUnitsCombo();

  BEGIN_MSG_MAP(CUnitsCombo)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(CVrnComboBox)
  END_MSG_MAP()

  IUnit* GetUnit() const { return m_unit; }
  IQuantityMgr* GetQuantityMgr() const { return m_table; }
  void SetUnit(IUnit* unit);
  // Lists every unit of the table and selects the current unit, also one set before the table.
  void SetQuantityMgr(IQuantityMgr* table);

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  IUnit* m_unit = nullptr;
  IQuantityMgr* m_table = nullptr;
};

class CQtyCombo : public CVrnComboBox {
 public:
  CQtyCombo();

  BEGIN_MSG_MAP(CQtyCombo)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(CVrnComboBox)
  END_MSG_MAP()

  IQuantity* GetQuantity() const { return m_quantity; }
  void SetQuantity(IQuantity* quantity);
  // Lists the table's quantities (once each, however often it is set) and selects the current one. The
  // enabled state is the owner's.
  void SetQuantityMgr(IQuantityMgr* table);

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  IQuantity* m_quantity = nullptr;
  IQuantityMgr* m_table = nullptr;
};

// Adds one row per unit walked: "name (display symbol)", the unit as data.
class CComboUnitBuilder final : public IUnitsAction {
 public:
  explicit CComboUnitBuilder(CVrnComboBox& combo) : m_combo(combo) {}
  bool BeginQuantity(IQuantity*) override { return true; }
  bool EndQuantity(IQuantity*) override { return true; }
  bool VisitUnit(IUnit* unit) override;

 private:
  CVrnComboBox& m_combo;
};

// Adds one row per quantity walked: its name, the quantity as data.
class CComboQtyBuilder final : public IUnitsAction {
 public:
  explicit CComboQtyBuilder(CVrnComboBox& combo) : m_combo(combo) {}
  bool BeginQuantity(IQuantity* quantity) override;
  bool EndQuantity(IQuantity*) override { return true; }
  bool VisitUnit(IUnit*) override { return true; }

 private:
  CVrnComboBox& m_combo;
};
