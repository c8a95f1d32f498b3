// The ready-made button dialogs every dialog of the application derives from:
// CVrnCloseDialog with one "Cl&ose" button (windows that show information or
// apply changes at once) and CVrnOkCancelDialog with "&OK" and "Cancel"
// (windows that store their edits only on OK). Both put a bottom area into
// row 2 of the root panel when the dialog initialises, so a derived class may
// still change the buttons before the window exists: a left area for extra
// controls, then the button row at the right, with a "Help" button after the
// others while a help id is set. Content goes into rows 0 and 1 of the root
// panel. UI thread only.
#pragma once

#include "common/ui/controls/base_dialog.h"
#include "common/ui/controls/button.h"
#include "common/ui/controls/windowless_panel.h"

namespace vrn::ui::controls {
// The bottom area both button dialogs share: left area, button row and the help button.
class CDialogButtonArea {
 public:
  // helpColumn: the help button's column in the row; fillLeft: the left area fills its cell.
  CDialogButtonArea(int helpColumn, bool fillLeft);
  // Deletes the help button when it is out of the row, and the bottom area when nobody took it.
  ~CDialogButtonArea();
  CDialogButtonArea(const CDialogButtonArea&) = delete;
  CDialogButtonArea& operator=(const CDialogButtonArea&) = delete;

  // A button of the row with its string-table text, control id and column.
  CVrnButton* AddButton(int textId, int controlId, int column);
  // Nothing when unchanged; a negative id takes the help button out of the row, any other puts it in.
  void SetHelpId(int id);
  // Hands the bottom area to the root panel (once).
  void AttachTo(CVrnWindowlessPanel& root);

  int GetHelpId() const { return m_helpId; }
  CVrnButton* GetHelpButton() const { return m_help; }
  CVrnWindowlessPanel* GetBottomArea() const { return m_bottomView; }
  CVrnWindowlessPanel* GetLeftArea() const { return m_left; }
  CVrnWindowlessPanel* GetButtonRow() const { return m_row; }

 private:
  CVrnWindowlessPanel* m_bottom;      // owned until AttachTo
  CVrnWindowlessPanel* m_bottomView;  // the same panel, kept after AttachTo
  CVrnWindowlessPanel* m_left;
  CVrnWindowlessPanel* m_row;
  CVrnButton* m_help;  // owned while out of the row
  int m_helpId = -1;
};
}  // namespace vrn::ui::controls

class CVrnCloseDialog : public CVrnBaseDialog {
 public:
  CVrnCloseDialog();
  ~CVrnCloseDialog() override;

  // Nothing when the id is the current one; a negative id (-1 at first) shows no help button.
  virtual void SetHelpId(int id);

  // The dialog base's operations the close dialog changes.
  void OnHelp() override;
  bool OnInitDialog() override;
  // Null gives the close button.
  void SetDefaultButton(IVrnPushButton* button) override;

  int GetHelpId() const { return m_area.GetHelpId(); }
  CVrnButton* GetCloseButton() const { return m_close; }
  CVrnButton* GetHelpButton() const { return m_area.GetHelpButton(); }
  CVrnWindowlessPanel* GetBottomArea() const { return m_area.GetBottomArea(); }
  CVrnWindowlessPanel* GetLeftArea() const { return m_area.GetLeftArea(); }
  CVrnWindowlessPanel* GetButtonRow() const { return m_area.GetButtonRow(); }

 private:
  void OnCloseClick(CWin32Args*);
  void OnHelpClick(CWin32Args*);

  vrn::ui::controls::CDialogButtonArea m_area;
  CVrnButton* m_close;
};

class CVrnOkCancelDialog : public CVrnBaseDialog {
 public:
  CVrnOkCancelDialog();
  ~CVrnOkCancelDialog() override;

  // Nothing when the id is the current one; a negative id (-1 at first) shows no help button.
  virtual void SetHelpId(int id);

  // The dialog base's operations the OK/Cancel dialog changes.
  void OnHelp() override;
  bool OnInitDialog() override;
  // Null gives the OK button while it is visible, else the Cancel button.
  void SetDefaultButton(IVrnPushButton* button) override;

  int GetHelpId() const { return m_area.GetHelpId(); }
  CVrnButton* GetOkButton() const { return m_ok; }
  CVrnButton* GetCancelButton() const { return m_cancel; }
  CVrnButton* GetHelpButton() const { return m_area.GetHelpButton(); }
  CVrnWindowlessPanel* GetBottomArea() const { return m_area.GetBottomArea(); }
  CVrnWindowlessPanel* GetLeftArea() const { return m_area.GetLeftArea(); }
  CVrnWindowlessPanel* GetButtonRow() const { return m_area.GetButtonRow(); }

 private:
  void OnOkClick(CWin32Args*);
  void OnCancelClick(CWin32Args*);
  void OnHelpClick(CWin32Args*);

  vrn::ui::controls::CDialogButtonArea m_area;
  CVrnButton* m_ok;
  CVrnButton* m_cancel;
};
