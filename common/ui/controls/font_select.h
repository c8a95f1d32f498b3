// The one-row panel of an optional font setting: a check box that switches the custom font on (its caption
// is the panel's text), a read-only edit describing the chosen font and a "Select..." button that opens the
// font dialog. The font is handed out only while the box is checked. UI thread only.
#pragma once

#include <string>

#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/comdlg/font_dialog.h"

// The font dialog under the framework's own class name.
class CVrnFontDialog : public CFontDialog {
 public:
  using CFontDialog::CFontDialog;
};

class CVrnFontSelect : public CVrnPanel {
 public:
  CVrnFontSelect();
  ~CVrnFontSelect() override;

  // Copies the font and describes it in the edit.
  void SetLogFont(const LOGFONTW& font);
  // The handle's font (a zeroed one when it cannot be read), as SetLogFont.
  void SetFont(HFONT font);
  // Checked: a new font from the stored one, owned by the caller, and true; else false, out untouched.
  bool GetFont(HFONT& out);
  void SetChecked(bool checked);
  void SetCaption(const std::wstring& caption);
  void OnTextChanged() override;

  const LOGFONTW& GetLogFont() const { return m_font; }
  CVrnCheckBox* GetCheckBox() { return m_check; }
  CVrnEdit* GetDescription() { return m_description; }
  CVrnButton* GetSelectButton() { return m_select; }

 private:
  void OnCheckClicked(CWin32Args* args);
  void OnSelectClicked(CWin32Args* args);
  // The edit and the button are enabled exactly while the box is checked.
  void UpdateEnabled();

  LOGFONTW m_font{};
  CVrnCheckBox* m_check = nullptr;
  CVrnEdit* m_description = nullptr;
  CVrnButton* m_select = nullptr;
};
