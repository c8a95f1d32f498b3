/*
 * Lays out the edit and the button in one row and passes the unit to a modal dialog and back. The
 * owner's choice and the dialog's OK both go through SetUnit, which keeps text and enabled state
 * in step.
 */
#include "common/ui/views/unit_edit_text.h"

#include "common/ui/views/unit_select_dialog.h"

namespace {
constexpr int kTextChoose = 12;  // "..."
}

CUnitEditText::CUnitEditText() {
  SetCellSpacingMask(0);
  m_edit = new CVrnEdit();
  m_edit->SetAlignX(kAlignFill);
  m_edit->SetReadOnly(true);
  m_edit->SetWeightX(1);
  m_edit->SetLayoutColumn(0);
  AddChild(m_edit);
  m_button = new CVrnButton();
  m_button->TextResource().SetTextId(kTextChoose);
  m_button->SetCompactWidth(true);
  m_button->SetLayoutColumn(1);
  m_button->ClickEvent = new vrn::CEventHandlerImplT<CUnitEditText, CWin32Args>(this, &CUnitEditText::OnChooseUnit);
  AddChild(m_button);
  UpdateEnabled();
}

CUnitEditText::~CUnitEditText() = default;

void CUnitEditText::SetUnit(IUnit* unit) {
  if (unit == m_unit) return;
  m_unit = unit;
  m_edit->SetText(unit ? unit->GetDisplaySymbol() : std::wstring());
  UpdateEnabled();
}

void CUnitEditText::SetQuantity(IQuantity* quantity) {
  m_quantity = quantity;
  UpdateEnabled();
}

void CUnitEditText::UpdateEnabled() {
  m_edit->SetEnabled(m_unit != nullptr);
  m_button->SetEnabled(m_unit != nullptr);
}

// OK with no row selected brings back null, which empties the field and disables the button until
// the owner sets a unit again.
void CUnitEditText::OnChooseUnit(CWin32Args*) {
  if (!m_quantity) return;
  CUnitSelectDialog dialog(m_quantity);
  dialog.SetUnit(m_unit);
  if (dialog.DoModal(this) == 1) SetUnit(dialog.GetUnit());
}
