#include "common/ui/controls/unit_combo.h"

#include <cstdint>
#include <string>

namespace {
std::uint64_t DataOf(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// The selected row's object, null when no row is selected.
template <class T>
T* SelectedObject(CVrnComboBox& combo) {
  std::uint64_t data = 0;
  return combo.GetSelectedData(data) ? reinterpret_cast<T*>(static_cast<std::uintptr_t>(data)) : nullptr;
}

// A reflected CBN_SELCHANGE: the pick goes into the field, then the combo's own map fires the event.
template <class T>
LRESULT StorePick(CVrnComboBox& combo, WPARAM wParam, T*& field, BOOL& handled) {
  if (HIWORD(wParam) == CBN_SELCHANGE) field = SelectedObject<T>(combo);
  handled = FALSE;
  return 0;
}
}  // namespace

// ---- builders

bool CComboUnitBuilder::VisitUnit(IUnit* unit) {
  // Name and symbol are texts, never a format: a unit named "{}" shows as it is.
  m_combo.AddItem(unit->GetName() + L" (" + unit->GetDisplaySymbol() + L")", DataOf(unit));
  return true;
}

bool CComboQtyBuilder::BeginQuantity(IQuantity* quantity) {
  m_combo.AddItem(quantity->GetName(), DataOf(quantity));
  return true;
}

// ---- units of one quantity

CUnitCombo::CUnitCombo() {
  SetPreferredWidth(172);
  SetSorted(true);
}

void CUnitCombo::SetUnit(IUnit* unit) {
  m_unit = unit;
  if (m_hWnd) SetEnabled(m_quantity != nullptr);
  if (m_hWnd) SelectItemData(DataOf(unit));
}

void CUnitCombo::SetQuantity(IQuantity* quantity) {
  m_quantity = quantity;
  if (!m_hWnd) return;
  SetEnabled(quantity != nullptr);
  SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
  if (quantity) {
    CComboUnitBuilder builder(*this);
    quantity->Accept(builder);
  }
}

LRESULT CUnitCombo::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return StorePick(*this, wParam, m_unit, handled);
}

// ---- every unit of the table

// As wide as its siblings: at the combo's default 80 pixels the units' names are cut ("Mile per h").
CUnitsCombo::CUnitsCombo() {
  SetPreferredWidth(172);
  SetSorted(true);
}

void CUnitsCombo::SetUnit(IUnit* unit) {
  if (unit == m_unit) return;
  m_unit = unit;
  SetEnabled(m_table != nullptr);
  if (m_hWnd) SelectItemData(DataOf(unit));
}

void CUnitsCombo::SetQuantityMgr(IQuantityMgr* table) {
  m_table = table;
  SetEnabled(table != nullptr);
  if (!m_hWnd) return;
  SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
  if (!table) return;
  CComboUnitBuilder builder(*this);
  table->Accept(builder);
  // A unit set before the table shows now: SetUnit with the same unit would change nothing.
  SelectItemData(DataOf(m_unit));
}

LRESULT CUnitsCombo::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return StorePick(*this, wParam, m_unit, handled);
}

// ---- quantities

CQtyCombo::CQtyCombo() {
  SetPreferredWidth(172);
  SetSorted(true);
}

void CQtyCombo::SetQuantity(IQuantity* quantity) {
  if (quantity == m_quantity) return;
  m_quantity = quantity;
  if (m_hWnd) SelectItemData(DataOf(quantity));
}

void CQtyCombo::SetQuantityMgr(IQuantityMgr* table) {
  m_table = table;
  if (!m_hWnd) return;
  SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
  if (!table) return;
  CComboQtyBuilder builder(*this);
  table->Accept(builder);
  SelectItemData(DataOf(m_quantity));
}

LRESULT CQtyCombo::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return StorePick(*this, wParam, m_quantity, handled);
}
