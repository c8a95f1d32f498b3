// The two-state buttons ("VrnCheckableButton" over "BUTTON"): the stored check
// state follows every BM_SETCHECK that reaches the window, so also the
// system's own when a user's click checks an automatic type or clears the
// other radio buttons of a group; the click event fires after that, for each
// click. A text colour of its own switches the window's visual style off,
// since a themed check box ignores it. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/controls/button.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/button.h"

class CVrnCheckableButton : public CVrnWindowImpl<CVrnCheckableButton> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnCheckableButton>;

  DECLARE_WND_SUPERCLASS(L"VrnCheckableButton", WC_BUTTONW)

  vrn::CEvent<CWin32Args> ClickEvent;

  CVrnCheckableButton();
  ~CVrnCheckableButton() override;

  BEGIN_MSG_MAP(CVrnCheckableButton)
    MESSAGE_HANDLER(OCM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(BM_SETCHECK, OnSetCheck)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUIState)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;

  // Stores the state; a live window gets BM_SETCHECK even when it is unchanged.
  virtual void SetCheck(bool checked);
  // Nothing when unchanged; CLR_DEFAULT (kVrnNoColor) gives the system's colour and the visual style back.
  virtual void SetTextColor(COLORREF color);

  bool GetCheck() const { return m_checked; }
  COLORREF GetTextColor() const { return m_textColor; }

 protected:
  // The check box and the radio button: the ideal size (or the text + 22) raised to the preferred size.
  void MeasureCheckable();

 private:
  void ApplyTheme();
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSetCheck(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  bool m_checked = false;
  COLORREF m_textColor = kVrnNoColor;
};

// An automatic check box, 80 x 17 at least.
class CVrnCheckBox : public CVrnCheckableButton {
 public:
  CVrnCheckBox();
  void ResetMeasure() override { MeasureCheckable(); }
};
