// An automatic radio button, 80 x 17 at least. The first one among a
// container's children starts a radio group (WS_GROUP), so the buttons of one
// container form a group of their own. Focus given by code lands only on the
// checked button of a group.
#pragma once

#include "common/ui/controls/checkable_button.h"

class CVrnRadioButton : public CVrnCheckableButton {
 public:
  CVrnRadioButton();
  void ResetMeasure() override { MeasureCheckable(); }
  // The focus when checked (the window that had it); null and nothing done otherwise.
  HWND SetFocus() override;
};
