/*
 * Keeps one LOGFONTW as the setting and builds a row of child controls around it. SetFont and the
 * font dialog both pass their result through SetLogFont, so the stored font and its description
 * change together. A click on the check box and SetChecked both end in UpdateEnabled. A GDI font
 * is made from the stored data only on request, in GetFont.
 */
#include "common/ui/controls/font_select.h"

#include "common/ui/core/gradient.h"
#include "platform/ui/dialog.h"

CVrnFontSelect::CVrnFontSelect() {
  SetAlignX(3);
  SetWeightX(1);
  m_check = new CVrnCheckBox();
  m_check->SetLayoutColumn(0);
  m_check->SetLayoutRow(0);
  m_check->ClickEvent.Clear();
  m_check->ClickEvent.Add(new vrn::CEventHandlerImplT<CVrnFontSelect, CWin32Args>(this, &CVrnFontSelect::OnCheckClicked));
  AddChild(m_check);
  m_description = new CVrnEdit();
  m_description->SetLayoutColumn(1);
  m_description->SetLayoutRow(0);
  m_description->SetAlignX(3);
  m_description->SetWeightX(1);
  m_description->SetReadOnly(true);
  AddChild(m_description);
  // Column 2 stays empty and takes no space.
  m_select = new CVrnButton();
  m_select->SetText(L"Select...");
  m_select->SetLayoutColumn(3);
  m_select->SetLayoutRow(0);
  m_select->ClickEvent.Clear();
  m_select->ClickEvent.Add(new vrn::CEventHandlerImplT<CVrnFontSelect, CWin32Args>(this, &CVrnFontSelect::OnSelectClicked));
  AddChild(m_select);
}

CVrnFontSelect::~CVrnFontSelect() = default;

void CVrnFontSelect::SetLogFont(const LOGFONTW& font) {
  m_font = font;
  std::wstring text;
  DescribeFont(m_font, text);
  m_description->SetText(text);
}

void CVrnFontSelect::SetFont(HFONT font) {
  LOGFONTW lf{};
  // A handle that does not yield a full LOGFONTW, null included, counts as unreadable, and
  // whatever was partly filled in is dropped.
  if (GetObjectW(font, sizeof lf, &lf) != sizeof lf) lf = LOGFONTW{};
  SetLogFont(lf);
}

bool CVrnFontSelect::GetFont(HFONT& out) {
  if (!m_check->GetCheck()) return false;
  out = CreateFontIndirectW(&m_font);
  return true;
}

void CVrnFontSelect::SetChecked(bool checked) {
  m_check->SetCheck(checked);
  UpdateEnabled();
}

// Writes straight to the check box and leaves the panel's own text alone, so the next change of
// that text replaces this caption.
void CVrnFontSelect::SetCaption(const std::wstring& caption) { m_check->TextResource().SetText(caption); }

void CVrnFontSelect::OnTextChanged() {
  CVrnPanel::OnTextChanged();
  m_check->TextResource().SetText(m_text.GetText());
}

void CVrnFontSelect::UpdateEnabled() {
  const bool on = m_check->GetCheck();
  m_description->SetEnabled(on);
  m_select->SetEnabled(on);
}

void CVrnFontSelect::OnCheckClicked(CWin32Args*) { UpdateEnabled(); }

void CVrnFontSelect::OnSelectClicked(CWin32Args*) {
  // No owner given: the active window owns the dialog.
  CVrnFontDialog dialog(&m_font, CF_SCREENFONTS | CF_FORCEFONTEXIST);
  // Leaving the dialog without OK returns before SetLogFont, so the description stays as it was.
  if (dialog.DoModal() != IDOK) return;
  LOGFONTW chosen{};
  dialog.GetCurrentFont(&chosen);
  SetLogFont(chosen);
}
