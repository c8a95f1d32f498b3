// The framework's question dialog: a white heading area with a system icon
// (and its reflection fading into the white), a large heading and a detail
// text, then below a line up to four buttons (Yes or Save, OK or Save As, No
// or Discard, Cancel; the button flags of vrn::msgbox) and, when asked for, a
// box that keeps the answer. A kept answer lives under the layout key, in the
// subkey of the dialog's name, as "AutoResponse": the next run of a dialog of
// that name with the box answers it without showing anything, as long as it is
// the id of a button that dialog shows. The message box shows its boxes with a
// detail text through this dialog (InstallSaveDiscardDialog). UI thread only.
#pragma once

#include <string>

#include "common/ui/controls/base_dialog.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/core/vrn_custom.h"

inline constexpr const wchar_t* kAutoResponseValue = L"AutoResponse";

class CSaveDiscardDialog : public CVrnBaseDialog {
 public:
  // buttons and defaults: sets of the button flags; iconId a system icon (32512 .. 32516); detail a window of
  // the caller's that outlives the dialog, or null for a label of the dialog's own.
  CSaveDiscardDialog(int buttons, int defaults, int iconId, bool remember, IVrnWindow* detail);
  ~CSaveDiscardDialog() override;

  void SetHeading(const std::wstring& text);
  void SetDetailText(const std::wstring& text);
  bool IsRememberChecked();

  // A kept answer ends the run before the dialog shows; else the default button takes the focus.
  bool OnInitDialog() override;
  // Keeps the answer (not a cancel) when the box is checked; no window placement is kept.
  void SavePlacement() override;

  // The button of a column (0 .. 3), null where the flags put none.
  CVrnButton* GetButton(int column) const { return column >= 0 && column < 4 ? m_buttons[column] : nullptr; }
  CVrnButton* GetDefaultChoice() const { return m_default; }
  CVrnCheckBox* GetRememberBox() const { return m_remember; }
  CVrnStatic* GetHeading() const { return m_heading; }
  IVrnWindow* GetDetail() const { return m_detail; }
  CVrnCustom* GetIconWindow() const { return m_iconWindow; }

 private:
  void OnButtonClick(CWin32Args* args);
  void OnPaintIcon(CVrnCustom::CPaintEventArgs* args);
  // The answer kept for this dialog's name, 0 without one.
  int ReadKeptAnswer();
  bool ShowsButton(int id) const;

  CVrnPanel* m_headingPanel;
  CVrnCustom* m_iconWindow;
  CVrnStatic* m_heading;
  IVrnWindow* m_detail;
  CVrnCheckBox* m_remember = nullptr;
  CVrnButton* m_default = nullptr;
  CVrnButton* m_buttons[4] = {nullptr, nullptr, nullptr, nullptr};
  bool m_ownsDetail = false;
  HICON m_icon = nullptr;
};

namespace vrn::ui {
// Makes the question dialog the one the message box's detail forms run through (SetDetailDialogMaker).
void InstallSaveDiscardDialog();
}  // namespace vrn::ui
