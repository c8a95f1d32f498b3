// A unit field: a read-only edit showing the current unit's display symbol and a "..." button that opens the
// unit selection dialog for the field's quantity. Both are disabled while there is no unit. The owner reads
// the chosen unit with GetUnit: the field raises no event. It owns neither the unit nor the quantity. UI
// thread only.
#pragma once

#include "common/ui/controls/button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/units/units.h"

class CUnitEditText : public CVrnPanel {
 public:
  CUnitEditText();
  ~CUnitEditText() override;

  IUnit* GetUnit() const { return m_unit; }
  IQuantity* GetQuantity() const { return m_quantity; }
  // Nothing for the current unit; else shows its display symbol ("" for null).
  void SetUnit(IUnit* unit);
  // The quantity whose units the dialog offers; null opens no dialog.
  void SetQuantity(IQuantity* quantity);
  void UpdateEnabled();
  // Runs the dialog; its OK sets the unit (null when no row was chosen), anything else changes nothing.
  void OnChooseUnit(CWin32Args*);

  CVrnEdit* GetEdit() const { return m_edit; }
  CVrnButton* GetButton() const { return m_button; }

 private:
  IUnit* m_unit = nullptr;
  IQuantity* m_quantity = nullptr;
  CVrnEdit* m_edit;
  CVrnButton* m_button;
};
