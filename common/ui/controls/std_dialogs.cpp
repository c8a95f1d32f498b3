/*
 * Gives two kinds of dialog a row of buttons along the bottom and routes the clicks to OnOK,
 * OnCancel and OnHelp. Each constructor fills its CDialogButtonArea and binds the click events.
 * OnInitDialog then hands the area's panel to the root panel, runs the base initialisation and
 * picks the default button through MoveDefault.
 */
#include "common/ui/controls/std_dialogs.h"

#include "platform/ui/dialog.h"

namespace {

// String-table numbers of the buttons' texts.
constexpr int kTextOk = 10;
constexpr int kTextCancel = 11;
constexpr int kTextClose = 13;
constexpr int kTextHelp = 26;

// Moves the default state to the button (null: the dialog's own choice). A button without a window in the
// dialog leaves the dialog with the fallback id and takes the default look off the dialog's main button.
void MoveDefault(HWND dialog, CPushButtonRef& stored, IVrnPushButton* button, int fallbackId, CVrnButton* main) {
  // The old default is cleared first and the new one marked last, so a button that is both ends up
  // marked. The button must not be null here: both callers put their own choice in its place.
  if (IVrnPushButton* old = stored.Get()) old->SetDefault(0);
  stored.Reset(button);
  const int id = button->GetControlId();
  if (dialog && id && ::GetDlgItem(dialog, id)) {
    ::SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(id), 0);
  } else {
    if (dialog) ::SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(fallbackId), 0);
    main->SetDefault(false);
  }
  button->SetDefault(1);
}

}  // namespace

namespace vrn::ui::controls {

CDialogButtonArea::CDialogButtonArea(int helpColumn, bool fillLeft) {
  m_bottom = new CVrnWindowlessPanel();
  m_bottomView = m_bottom;
  m_bottom->SetLayoutRow(2);
  m_bottom->SetWeightX(1);
  m_bottom->SetAlignX(kAlignFill);
  m_left = new CVrnWindowlessPanel();
  m_left->SetWeightX(1);
  if (fillLeft) {
    m_left->SetAlignX(kAlignFill);
    m_left->SetAlignY(kAlignFill);
  }
  m_bottom->AddChild(m_left);
  m_row = new CVrnWindowlessPanel();
  m_row->SetLayoutColumn(1);
  m_row->SetWeightX(1);
  m_row->SetAlignX(kAlignTrailing);
  m_bottom->AddChild(m_row);
  // Made here but left out of the row, in keeping with m_helpId starting at -1; SetHelpId puts it
  // in.
  m_help = new CVrnButton();
  m_help->SetControlId(IDHELP);
  m_help->TextResource().SetTextId(kTextHelp);
  // The dialogs pass 2 (Close sits at 0) or 3 (OK at 0, Cancel at 1), so one column before the
  // help button stays free.
  m_help->SetLayoutColumn(helpColumn);
}

CDialogButtonArea::~CDialogButtonArea() {
  int index = 0;
  // Taken out before the delete, so that the row keeps no dead child. The row must still be alive
  // here; as a member of the derived dialog, the area is destroyed before the base dialog.
  if (m_row->FindChild(m_help, index)) m_row->RemoveChild(m_help);
  delete m_help;
  delete m_bottom;  // null once the root panel took it
}

CVrnButton* CDialogButtonArea::AddButton(int textId, int controlId, int column) {
  auto* button = new CVrnButton();
  button->SetControlId(controlId);
  button->TextResource().SetTextId(textId);
  button->SetLayoutColumn(column);
  m_row->AddChild(button);
  return button;
}

// For example, -1 to 5 adds the button, 5 to 7 leaves it in place, and 7 to -1 takes it out.
void CDialogButtonArea::SetHelpId(int id) {
  if (id == m_helpId) return;
  m_helpId = id;
  int index = 0;
  const bool inRow = m_row->FindChild(m_help, index);
  if (id < 0 && inRow)
    m_row->RemoveChild(m_help);
  else if (id >= 0 && !inRow)
    m_row->AddChild(m_help);
  m_row->InvalidateLayout();
}

// Ownership passes here. A second call finds m_bottom null and does nothing, while m_bottomView
// still serves GetBottomArea.
void CDialogButtonArea::AttachTo(CVrnWindowlessPanel& root) {
  if (!m_bottom) return;
  root.AddChild(m_bottom);
  m_bottom = nullptr;
}

}  // namespace vrn::ui::controls

CVrnCloseDialog::CVrnCloseDialog() : m_area(2, false) {
  m_close = m_area.AddButton(kTextClose, IDOK, 0);
  m_close->ClickEvent = new vrn::CEventHandlerImplT<CVrnCloseDialog, CWin32Args>(this, &CVrnCloseDialog::OnCloseClick);
  m_area.GetHelpButton()->ClickEvent =
      new vrn::CEventHandlerImplT<CVrnCloseDialog, CWin32Args>(this, &CVrnCloseDialog::OnHelpClick);
}

CVrnCloseDialog::~CVrnCloseDialog() = default;

void CVrnCloseDialog::SetHelpId(int id) { m_area.SetHelpId(id); }

void CVrnCloseDialog::OnHelp() {
  if (m_area.GetHelpId() >= 0) ShowHelp(m_area.GetHelpId());
}

bool CVrnCloseDialog::OnInitDialog() {
  // Attached before the base initialises, so that the base finds the buttons in the tree. The
  // default is chosen afterwards and replaces one set earlier.
  m_area.AttachTo(GetRootPanel());
  const bool answer = CVrnBaseDialog::OnInitDialog();
  static_cast<IVrnDialog*>(this)->SetDefaultButton(nullptr);
  return answer;
}

void CVrnCloseDialog::SetDefaultButton(IVrnPushButton* button) {
  MoveDefault(m_hWnd, m_defaultButton, button ? button : m_close, -1, m_close);
}

void CVrnCloseDialog::OnCloseClick(CWin32Args*) { OnOK(); }
void CVrnCloseDialog::OnHelpClick(CWin32Args*) { OnHelp(); }

CVrnOkCancelDialog::CVrnOkCancelDialog() : m_area(3, true) {
  m_ok = m_area.AddButton(kTextOk, IDOK, 0);
  m_cancel = m_area.AddButton(kTextCancel, IDCANCEL, 1);
  using Handler = vrn::CEventHandlerImplT<CVrnOkCancelDialog, CWin32Args>;
  m_ok->ClickEvent = new Handler(this, &CVrnOkCancelDialog::OnOkClick);
  m_cancel->ClickEvent = new Handler(this, &CVrnOkCancelDialog::OnCancelClick);
  m_area.GetHelpButton()->ClickEvent = new Handler(this, &CVrnOkCancelDialog::OnHelpClick);
}

CVrnOkCancelDialog::~CVrnOkCancelDialog() = default;

void CVrnOkCancelDialog::SetHelpId(int id) { m_area.SetHelpId(id); }

void CVrnOkCancelDialog::OnHelp() {
  if (m_area.GetHelpId() >= 0) ShowHelp(m_area.GetHelpId());
}

bool CVrnOkCancelDialog::OnInitDialog() {
  m_area.AttachTo(GetRootPanel());
  const bool answer = CVrnBaseDialog::OnInitDialog();
  static_cast<IVrnDialog*>(this)->SetDefaultButton(nullptr);
  return answer;
}

void CVrnOkCancelDialog::SetDefaultButton(IVrnPushButton* button) {
  if (!button) button = m_ok->IsVisible() ? static_cast<IVrnPushButton*>(m_ok) : m_cancel;
  MoveDefault(m_hWnd, m_defaultButton, button, 0, m_ok);
}

void CVrnOkCancelDialog::OnOkClick(CWin32Args*) {
  // Moving the focus sends WM_KILLFOCUS to the control that had it, so its focus-loss handling is
  // done before OnOK runs.
  if (HWND ok = m_ok->GetHwnd()) ::SetFocus(ok);
  OnOK();
}
void CVrnOkCancelDialog::OnCancelClick(CWin32Args*) { OnCancel(); }
void CVrnOkCancelDialog::OnHelpClick(CWin32Args*) { OnHelp(); }
