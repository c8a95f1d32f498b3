/*
 * Keeps a check state in step with a system check box or radio button. SetCheck stores the state
 * and sends BM_SETCHECK; OnSetCheck catches that message from any sender, stores the state again
 * and lets the system apply it. State and text colour may be set before the window exists, and
 * creation then applies them. Clicks arrive separately as reflected commands and leave through
 * ClickEvent.
 */
#include "common/ui/controls/checkable_button.h"

#include "common/ui/controls/radio_button.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {
constexpr int kCheckRoom = 22;  // the box or circle and its gap beside the text
}  // namespace

CVrnCheckableButton::CVrnCheckableButton() {
  m_style |= WS_VISIBLE | WS_CLIPCHILDREN;
  m_alignY = 2;
  SetTabStop(true);
}

CVrnCheckableButton::~CVrnCheckableButton() { ClickEvent.Clear(); }

bool CVrnCheckableButton::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 22: value = m_checked ? 1 : 0; return true;
    case 97: value = static_cast<std::int32_t>(m_textColor); return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

bool CVrnCheckableButton::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 22: SetCheck(value != 0); return true;
    case 97: SetTextColor(static_cast<COLORREF>(value)); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

void CVrnCheckableButton::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{22, 'b'});
  list.push_back(VrnPropertyEntry{97, 'c'});
}

HWND CVrnCheckableButton::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  HWND h = ImplBase::ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle());
  // SetTextColor only stores the colour while there is no window, so a colour chosen early takes
  // effect on the theme here.
  if (h && m_textColor != kVrnNoColor) ApplyTheme();
  return h;
}

HWND CVrnCheckableButton::CreateAndInit(HWND parent) {
  HWND h = ImplBase::CreateAndInit(parent);
  if (h) ::SendMessageW(h, BM_SETCHECK, m_checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return h;
}

void CVrnCheckableButton::SetCheck(bool checked) {
  m_checked = checked;
  // BM_SETCHECK produces no BN_CLICKED, so setting the state from code does not fire ClickEvent.
  if (m_hWnd) ::SendMessageW(m_hWnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CVrnCheckableButton::SetTextColor(COLORREF color) {
  if (color == m_textColor) return;
  m_textColor = color;
  if (!m_hWnd) return;
  ApplyTheme();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnCheckableButton::ApplyTheme() {
  if (m_textColor == kVrnNoColor)
    CVrnTheme::Instance().SetWindowTheme(m_hWnd, L"explorer", nullptr);
  else
    CVrnTheme::Instance().SetWindowTheme(m_hWnd, nullptr, L"");
}

// Unlike the push button, this raises the size to the preferred one before caching it. Without an
// ideal size, a text of 50 x 13 becomes 72 x 13 with the room for the box, then 80 x 17 in a check
// box.
void CVrnCheckableButton::MeasureCheckable() {
  if (!(m_flags & kFlagMeasureStale)) return;
  SIZE size{0, 0};
  const bool ideal = m_hWnd && ::SendMessageW(m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&size)) != 0;
  if (!ideal || size.cx == 0) {
    const SIZE text = vrn::ui::controls::MeasureButtonText(*this);
    if (size.cx == 0) size.cx = text.cx + kCheckRoom;
    if (size.cy == 0) size.cy = text.cy;
  }
  if (size.cx < m_preferredWidth) size.cx = m_preferredWidth;
  if (size.cy < m_preferredHeight) size.cy = m_preferredHeight;
  m_measured = size;
  m_flags &= ~kFlagMeasureStale;
}

LRESULT CVrnCheckableButton::OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  // The global function needs its qualifier, since the member SetTextColor hides it.
  if (m_textColor != kVrnNoColor) ::SetTextColor(dc, m_textColor);
  return vrn::ui::controls::ButtonBackground(*this, dc);
}

LRESULT CVrnCheckableButton::OnSetCheck(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Only BST_CHECKED counts as checked; an indeterminate state is stored as false.
  m_checked = wParam == BST_CHECKED;
  handled = FALSE;  // the system's procedure applies it too
  return 0;
}

LRESULT CVrnCheckableButton::OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return vrn::ui::controls::UpdateButtonCues(*this, DefWindowProc(message, wParam, lParam));
}

LRESULT CVrnCheckableButton::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return vrn::ui::controls::FireButtonClicked(this, ClickEvent, wParam, handled);
}

CVrnCheckBox::CVrnCheckBox() {
  m_preferredWidth = 80;
  m_preferredHeight = 17;
  m_style |= BS_AUTOCHECKBOX;
}

CVrnRadioButton::CVrnRadioButton() {
  m_preferredWidth = 80;
  m_preferredHeight = 17;
  m_style |= BS_AUTORADIOBUTTON;
}

HWND CVrnRadioButton::SetFocus() {
  // An automatic radio button can click itself on gaining the focus, so focusing an unchecked one
  // could change the group's choice. Null can also mean that no window had the focus before, so it
  // does not prove a refusal.
  if (!GetCheck() || !m_hWnd) return nullptr;
  return ::SetFocus(m_hWnd);
}
