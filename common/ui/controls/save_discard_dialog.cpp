/*
 * Asks a question with an icon, a heading, a detail text or window, an optional check box and up
 * to four buttons. The constructor builds the whole tree, so the heading and detail can be set
 * right after it and before the dialog runs. A button's column ties things together: m_buttons and
 * kAnswers share that index, and clicks and kept answers are both resolved through it. The answer
 * lands in m_result, either from a click or, when the check box exists, from the registry as the
 * dialog opens; SavePlacement writes it back under the dialog's name.
 */
#include "common/ui/controls/save_discard_dialog.h"

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/msgbox.h"
#include "common/ui/controls/vrn_msg_box.h"
#include "platform/gdi/gdi.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog.h"

namespace {

namespace mb = vrn::msgbox;

// Text ids for SetTextId; they are unrelated to the control ids, which come from kAnswers.
constexpr int kTextOk = 10;
constexpr int kTextCancel = 11;
constexpr int kTextYes = 15;
constexpr int kTextNo = 16;
constexpr int kTextSave = 21;
constexpr int kTextSaveAs = 22;
constexpr int kTextDiscard = 23;
constexpr int kTextMerge = 27;
constexpr int kTextSend = 28;
constexpr int kTextRememberChoice = 2017;
constexpr int kTextDontShowAgain = 2018;

constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
// A COLORREF holds blue in its high byte: this is red 0x20, green 0x40, blue 0xB4.
constexpr COLORREF kHeadingColor = 0xB44020;
constexpr int kIconSize = 32;
// Half of kIconSize, so the reflection takes every second row of the icon.
constexpr int kReflectionHeight = 16;
// The reflection's veil of white: alpha 148 at its top edge, opaque at its bottom edge.
constexpr int kVeilTopAlpha = 0x94;

// The answers of the four columns, which are also the buttons' control ids.
constexpr int kAnswers[4] = {IDYES, IDOK, IDNO, IDCANCEL};

struct ButtonSpec {
  int id;
  int textId;
  bool isDefault;
};

// The four buttons' places (columns 0 .. 3) for the flags; id 0 where none is shown.
void ChooseButtons(int buttons, int defaults, ButtonSpec out[4]) {
  // The alternative labels replace only the texts of Yes and No; the answers stay IDYES and IDNO.
  const bool alt = (buttons & mb::kButtonAltLabels) != 0;
  out[0] = {0, 0, false};
  out[1] = out[0];
  out[2] = out[0];
  out[3] = out[0];
  // Two flags share each of the first three columns, and the one tested in the label wins if both
  // are set. Save, Discard and Cancel together give IDYES with text 21, an empty column, IDNO with
  // text 23 and IDCANCEL with text 11. A default flag of either kind marks the column.
  if (buttons & (mb::kButtonYes | mb::kButtonSave))
    out[0] = {IDYES, (buttons & mb::kButtonYes) ? (alt ? kTextMerge : kTextYes) : kTextSave,
              (defaults & (mb::kButtonYes | mb::kButtonSave)) != 0};
  if (buttons & (mb::kButtonSaveAs | mb::kButtonOk))
    out[1] = {IDOK, (buttons & mb::kButtonOk) ? kTextOk : kTextSaveAs,
              (defaults & (mb::kButtonSaveAs | mb::kButtonOk)) != 0};
  if (buttons & (mb::kButtonNo | mb::kButtonDiscard))
    out[2] = {IDNO, (buttons & mb::kButtonNo) ? (alt ? kTextSend : kTextNo) : kTextDiscard,
              (defaults & (mb::kButtonNo | mb::kButtonDiscard)) != 0};
  // Never marked as default here; the constructor falls back to it when no other column is.
  if (buttons & mb::kButtonCancel) out[3] = {IDCANCEL, kTextCancel, false};
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

CSaveDiscardDialog::CSaveDiscardDialog(int buttons, int defaults, int iconId, bool remember, IVrnWindow* detail)
    : m_detail(detail) {
  SetPreferredWidth(320);
  SetPreferredHeight(200);
  CVrnWindowlessPanel& root = GetRootPanel();
  root.SetBorder(0);
  root.SetCellSpacing(0);

  // The heading panel's grid: the icon in column 0, and in column 1 the heading, a rule and the
  // detail in rows 0, 1 and 2.
  m_headingPanel = new CVrnPanel();
  m_headingPanel->SetAlignX(kAlignFill);
  m_headingPanel->SetAlignY(kAlignFill);
  m_headingPanel->SetBorder(8);
  m_headingPanel->SetPreferredHeight(148);
  m_headingPanel->SetWeightX(1);
  m_headingPanel->SetWeightY(1);
  m_headingPanel->SetBackColor(kWhite);

  m_iconWindow = new CVrnCustom();
  m_iconWindow->SetPreferredWidth(48);
  m_iconWindow->SetPreferredHeight(48);
  m_iconWindow->SetEnabled(false);
  m_iconWindow->OnPaint.Add(new vrn::CEventHandlerImplT<CSaveDiscardDialog, CVrnCustom::CPaintEventArgs>(
      this, &CSaveDiscardDialog::OnPaintIcon));
  m_headingPanel->AddChild(m_iconWindow);

  m_heading = new CVrnStatic();
  m_heading->SetAlignX(kAlignFill);
  m_heading->SetAlignY(kAlignCenter);
  m_heading->SetWeightX(1);
  m_heading->SetTextStyle(SS_CENTER);
  m_heading->SetLayoutColumn(1);
  m_heading->FontResource().SetBold(true);
  m_heading->FontResource().SetHeight(16);
  m_heading->SetTextColor(kHeadingColor);
  m_headingPanel->AddChild(m_heading);

  auto* headingRule = new CVrnHorizontalRule();
  headingRule->SetLayoutColumn(1);
  headingRule->SetLayoutRow(1);
  m_headingPanel->AddChild(headingRule);

  // m_ownsDetail also steers the destructor, which takes a caller's window out of the tree, and
  // OnInitDialog, which then leaves the focus alone.
  if (!m_detail) {
    m_detail = new CVrnStatic();
    m_ownsDetail = true;
  }
  // The caller may pass any IVrnWindow. Alignment and weights exist on CVrnWindow, so other kinds
  // keep their own, while the grid place is set through the layoutable item when there is one.
  if (CVrnWindow* detailWindow = dynamic_cast<CVrnWindow*>(m_detail)) {
    detailWindow->SetAlignX(kAlignFill);
    detailWindow->SetAlignY(kAlignFill);
    detailWindow->SetWeightX(1);
    detailWindow->SetWeightY(1);
  }
  if (IVrnLayoutableItem* item = m_detail->GetLayoutableItem()) {
    item->SetLayoutColumn(1);
    item->SetLayoutRow(2);
  }
  m_headingPanel->AddChild(m_detail);
  root.AddChild(m_headingPanel);

  auto* rule = new CVrnHorizontalRule();
  rule->SetLayoutRow(1);
  rule->SetAlignX(kAlignFill);
  rule->SetWeightX(1);
  root.AddChild(rule);

  auto* bottom = new CVrnWindowlessPanel();
  bottom->SetAlignX(kAlignFill);
  bottom->SetBorder(8);
  bottom->SetSpanX(2);
  bottom->SetWeightX(1);
  bottom->SetLayoutRow(2);
  if (remember) {
    m_remember = new CVrnCheckBox();
    m_remember->SetCheck(false);
    // Buttons that pose a question offer to remember the choice; a dialog with OK alone, for
    // example, offers not to be shown again.
    const int asked = mb::kButtonYes | mb::kButtonNo | mb::kButtonSave | mb::kButtonDiscard;
    m_remember->TextResource().SetTextId((buttons & asked) ? kTextRememberChoice : kTextDontShowAgain);
    bottom->AddChild(m_remember);
  }
  auto* row = new CVrnWindowlessPanel();
  row->SetAlignX(kAlignTrailing);
  row->SetWeightX(1);
  row->SetLayoutColumn(1);
  ButtonSpec specs[4];
  ChooseButtons(buttons, defaults, specs);
  using Handler = vrn::CEventHandlerImplT<CSaveDiscardDialog, CWin32Args>;
  // An absent button leaves its column empty rather than moving the others up, so the index stays
  // valid for kAnswers.
  for (int column = 0; column < 4; ++column) {
    if (!specs[column].id) continue;
    auto* button = new CVrnButton();
    button->TextResource().SetTextId(specs[column].textId);
    button->SetControlId(specs[column].id);
    button->SetLayoutColumn(column);
    // The buttons share one method, which tells them apart by the sender.
    button->ClickEvent = new Handler(this, &CSaveDiscardDialog::OnButtonClick);
    row->AddChild(button);
    m_buttons[column] = button;
    if (specs[column].isDefault) m_default = button;  // examined in order: the last one wins
  }
  // Without a Cancel button either, m_default stays null, which is why OnInitDialog tests it
  // before giving the focus.
  if (!m_default && m_buttons[3]) m_default = m_buttons[3];
  bottom->AddChild(row);
  root.AddChild(bottom);

  // A null module means one of the system's predefined icons. If loading fails, OnPaintIcon paints
  // the background alone.
  m_icon = LoadIconW(nullptr, MakeIntResource(static_cast<WORD>(iconId)));
}

CSaveDiscardDialog::~CSaveDiscardDialog() {
  // The caller's detail window is the caller's: out of the tree before the tree goes.
  if (!m_ownsDetail && m_detail) m_headingPanel->RemoveChild(m_detail);
  if (m_icon) DestroyIcon(m_icon);
}

void CSaveDiscardDialog::SetHeading(const std::wstring& text) { m_heading->SetText(text); }

void CSaveDiscardDialog::SetDetailText(const std::wstring& text) { m_detail->SetText(text); }

bool CSaveDiscardDialog::IsRememberChecked() { return m_remember && m_remember->GetCheck(); }

bool CSaveDiscardDialog::ShowsButton(int id) const {
  // A cancel is never kept: only the first three columns count.
  for (int column = 0; column < 3; ++column)
    if (m_buttons[column] && kAnswers[column] == id) return true;
  return false;
}

// 0 means no usable answer, which is free for that since none of the ids in kAnswers is 0. A
// stored 6 (IDYES) counts only if column 0 has a button; a stored 2 (IDCANCEL) never counts.
int CSaveDiscardDialog::ReadKeptAnswer() {
  const wchar_t* layout = GetAppContext()->GetLayoutKey();
  plat::RegKey parent, key;
  if (parent.Open(plat::RegHive::CurrentUser, layout ? layout : L"") != ERROR_SUCCESS) return 0;
  if (key.Open(parent, Utf8ToWide(GetName())) != ERROR_SUCCESS) return 0;
  DWORD type = 0, value = 0, size = sizeof value;
  if (key.QueryValue(kAutoResponseValue, &type, &value, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != sizeof value)
    return 0;
  // Only an answer this dialog could give: any other number in the registry shows the dialog.
  return ShowsButton(static_cast<int>(value)) ? static_cast<int>(value) : 0;
}

bool CSaveDiscardDialog::OnInitDialog() {
  const bool answer = CVrnBaseDialog::OnInitDialog();
  // A dialog built without the check box ignores any stored answer, and one without a name has no
  // key to look under.
  if (m_remember && !GetName().empty()) {
    if (const int kept = ReadKeptAnswer()) m_result = kept;
  }
  static_cast<IVrnDialog*>(this)->SetDefaultButton(m_default);
  // With the dialog's own plain text the default button takes the focus; with a caller's window
  // the focus and the return value are left to the base class.
  if (m_ownsDetail && m_default) {
    m_default->SetFocus();
    return true;
  }
  return answer;
}

// Reads m_result, so it must be set first, as OnButtonClick does. A cancel is not stored, or the
// next dialog would have nothing the user chose to repeat.
void CSaveDiscardDialog::SavePlacement() {
  if (!IsRememberChecked() || m_result == IDCANCEL || GetName().empty()) return;
  const wchar_t* layout = GetAppContext()->GetLayoutKey();
  plat::RegKey parent, key;
  if (parent.Open(plat::RegHive::CurrentUser, layout ? layout : L"", plat::RegAccess::ReadWrite) != ERROR_SUCCESS)
    return;
  if (key.Create(parent, Utf8ToWide(GetName())) != ERROR_SUCCESS) return;
  key.SetDword(kAutoResponseValue, static_cast<DWORD>(m_result));
}

void CSaveDiscardDialog::OnButtonClick(CWin32Args* args) {
  for (int column = 0; column < 4; ++column) {
    if (!m_buttons[column] || args->sender != static_cast<IVrnWindow*>(m_buttons[column])) continue;
    m_result = kAnswers[column];
    SavePlacement();
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // the modal loop looks at the result again
    return;
  }
}

void CSaveDiscardDialog::OnPaintIcon(CVrnCustom::CPaintEventArgs* args) {
  HDC dc = args->dc;
  RECT client{};
  ::GetClientRect(m_iconWindow->GetHwnd(), &client);
  const COLORREF back = m_iconWindow->GetEffectiveBackColor();
  Fill(dc, client, back);
  if (!m_icon) return;
  // Icon and reflection are centred as one block. In a 48 x 48 window x is (48 - 32) / 2 = 8 and y
  // is (48 - 32 - 16) / 2 = 0.
  const int x = client.left + (client.right - client.left - kIconSize) / 2;
  const int y = client.top + (client.bottom - client.top - kIconSize - kReflectionHeight) / 2;
  DrawIconEx(dc, x, y, m_icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
  // The reflection: the icon upside down at half its height below it, under a veil of white that
  // thickens downwards, so that it fades into the background.
  HDC picture = CreateCompatibleDC(dc);
  // Made from dc, not from the new memory DC, which still holds a monochrome bitmap and would
  // yield another.
  HBITMAP pictureBits = CreateCompatibleBitmap(dc, kIconSize, kIconSize);
  HGDIOBJ oldPicture = SelectObject(picture, pictureBits);
  // The background colour goes in first, so the icon's transparent parts match the window when
  // rows are copied.
  Fill(picture, RECT{0, 0, kIconSize, kIconSize}, back);
  DrawIconEx(picture, 0, 0, m_icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
  HDC white = CreateCompatibleDC(dc);
  HBITMAP whiteBits = CreateCompatibleBitmap(dc, 1, 1);
  HGDIOBJ oldWhite = SelectObject(white, whiteBits);
  Fill(white, RECT{0, 0, 1, 1}, kWhite);
  for (int row = 0; row < kReflectionHeight; ++row) {
    // Row 0 copies the icon's last row, 31, and row 15 copies row 1: this both flips and halves
    // the picture.
    const int sourceRow = kIconSize - 1 - row * kIconSize / kReflectionHeight;
    BitBlt(dc, x, y + kIconSize + row, kIconSize, 1, picture, 0, sourceRow, SRCCOPY);
    // The gradient's value at the row's middle.
    const int alpha = kVeilTopAlpha + (255 - kVeilTopAlpha) * (2 * row + 1) / (2 * kReflectionHeight);
    // The alpha runs from 148 + 107 * 1 / 32 = 151 in row 0 to 148 + 107 * 31 / 32 = 251 in row
    // 15, so it fits a byte. It applies to the whole strip, onto which the single white pixel is
    // stretched.
    const BLENDFUNCTION veil{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), 0};
    AlphaBlend(dc, x, y + kIconSize + row, kIconSize, 1, white, 0, 0, 1, 1, veil);
  }
  // The old bitmaps go back first, because a bitmap still selected into a DC cannot be deleted.
  SelectObject(white, oldWhite);
  DeleteObject(whiteBits);
  DeleteDC(white);
  SelectObject(picture, oldPicture);
  DeleteObject(pictureBits);
  DeleteDC(picture);
}

namespace vrn::ui {

// The dialogs made here have no check box, so they neither read nor write a kept answer, and the
// null detail makes the dialog create the static text that SetDetailText fills. Each one lives
// only until DoModalHwnd returns its result.
void InstallSaveDiscardDialog() {
  SetDetailDialogMaker([](HWND owner, const std::wstring& text, const std::wstring& caption,
                          const std::wstring& detail, int iconId, int buttons, int defaults) {
    CSaveDiscardDialog dialog(buttons, defaults, iconId, false, nullptr);
    dialog.SetText(caption);
    dialog.SetHeading(text);
    dialog.SetDetailText(detail);
    return dialog.DoModalHwnd(owner);
  });
}

}  // namespace vrn::ui
