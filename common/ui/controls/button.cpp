/*
 * Runs a push button over the system's BUTTON window and supplies the measuring, background, cue
 * and click helpers that the checkable buttons use too. A user's click comes back from the parent
 * as a reflected command and leaves through ClickEvent; dialog code reaches the same event by
 * calling Click. Style and id are stored and passed on at creation, and later changes also go to
 * the live window. CPushButtonSubject and CPushButtonRef work as a pair, so that a holder's
 * pointer turns null while the button is being destroyed.
 */
#include "common/ui/controls/button.h"

#include "common/ui/core/theme.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace vrn::ui::controls {

SIZE MeasureButtonText(CVrnWindow& button) {
  HWND hwnd = button.m_hWnd;
  HDC dc = ::GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, button.FontResource().GetFont());
  const std::wstring text = button.TextResource().GetText();
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ::ReleaseDC(hwnd, dc);
  return size;
}

LRESULT ButtonBackground(CVrnWindow& button, HDC dc) {
  HBRUSH brush = nullptr;
  if (button.GetBackgroundBrush(dc, brush) && brush) return reinterpret_cast<LRESULT>(brush);
  // No visual styles draw the parent's background here: its colour stands in for it.
  const COLORREF color = button.GetEffectiveBackColor();
  SetBkColor(dc, color);
  SetDCBrushColor(dc, color);
  // The DC itself keeps the colour, so this one stock brush serves any colour and must not be
  // deleted.
  return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
}

// The caller's DefWindowProc call is evaluated before this body runs, so the cue state is already
// up to date when the repaint is requested.
LRESULT UpdateButtonCues(CVrnWindow& button, LRESULT systemAnswer) {
  if (button.IsThemedBackground() && CVrnTheme::Instance().IsThemeActive()) {
    ::InvalidateRect(button.m_hWnd, nullptr, TRUE);
    return 0;
  }
  return systemAnswer;
}

LRESULT FireButtonClicked(IVrnWindow* sender, vrn::CEvent<CWin32Args>& event, WPARAM wParam, BOOL& handled) {
  // The message map sets handled to TRUE before the call, so only the codes that are passed on
  // need to change it.
  if (HIWORD(wParam) != BN_CLICKED) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args{sender, true, 0, 0, 0};
  event.Fire(&args);
  return 0;
}

}  // namespace vrn::ui::controls

CPushButtonSubject::~CPushButtonSubject() {
  // Without a notifier nobody is listening. With one, Notify must come before Reset, because the
  // observers are reached through it.
  if (!m_notifier.Peek()) return;
  m_notifier.Notify(this, kSubjectDestroyed);
  m_notifier.Reset();
}

void CPushButtonRef::Reset(IVrnPushButton* button) {
  // Setting the same button again must not attach twice. After OnNotify has cleared the pointer,
  // the destructor's Reset(nullptr) also ends here and never touches the dead button.
  if (button == m_button) return;
  if (m_button) m_button->GetSubject()->Detach(this, 0);
  m_button = button;
  // Delivered at once on any thread: the pointer must be gone before the button's memory is.
  if (m_button) m_button->GetSubject()->Attach(this, kSubjectDestroyed, kDeliverAnyThread);
}

void CPushButtonRef::OnNotify(void*, DWORD bits) {
  if (bits & kSubjectDestroyed) m_button = nullptr;  // its notifier goes with it: nothing to detach
}

namespace {
// What a push button adds around its text, read once.
SIZE PushPadding() {
  // With an edge of 2 pixels both ways this gives 2 * (2 + 4) = 12 across and 2 * (2 + 2) = 8
  // down.
  static const SIZE padding{2 * (GetSystemMetrics(SM_CXEDGE) + 4), 2 * (GetSystemMetrics(SM_CYEDGE) + 2)};
  return padding;
}
}  // namespace

CVrnButton::CVrnButton() {
  m_style |= WS_VISIBLE | WS_CLIPCHILDREN;
  m_preferredWidth = 75;
  m_preferredHeight = 23;
  SetDefault(false);
  SetTabStop(true);
}

CVrnButton::~CVrnButton() { ClickEvent.Clear(); }

bool CVrnButton::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 18: value = GetControlId(); return true;
    case 57: value = IsDefault() ? 1 : 0; return true;
    case 82: value = m_compactWidth ? 1 : 0; return true;
    case 83: value = m_compactHeight ? 1 : 0; return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

bool CVrnButton::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 18: SetControlId(value); return true;
    // The comparison picks the bool overload, so any non-zero property value makes the button the
    // default; the interface's integer overload accepts 1 alone.
    case 57: SetDefault(value != 0); return true;
    case 82: SetCompactWidth(value != 0); return true;
    case 83: SetCompactHeight(value != 0); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

void CVrnButton::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{57, 'b'});
  list.push_back(VrnPropertyEntry{82, 'b'});
  list.push_back(VrnPropertyEntry{83, 'b'});
}

HWND CVrnButton::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle(),
                                      static_cast<UINT_PTR>(m_controlId));
}

HWND CVrnButton::CreateAndInit(HWND parent) {
  HWND h = ImplBase::CreateAndInit(parent);
  if (h) {
    if (HICON icon = m_icon.GetIcon())
      ::SendMessageW(h, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
  }
  return h;
}

// The size is kept until kFlagMeasureStale is set again. If the system gives no ideal size or no
// width, text plus padding fills each dimension that is still 0. A text of 40 x 13 with 12 x 8 of
// padding gives 52 x 21, raised below to 75 x 23.
void CVrnButton::ResetMeasure() {
  if (m_flags & kFlagMeasureStale) {
    SIZE size{0, 0};
    const bool ideal = m_hWnd && ::SendMessageW(m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&size)) != 0;
    if (!ideal || size.cx == 0) {
      const SIZE text = vrn::ui::controls::MeasureButtonText(*this);
      if (size.cx == 0) size.cx = text.cx + PushPadding().cx;
      if (size.cy == 0) size.cy = text.cy + PushPadding().cy;
    }
    m_measured = size;
    m_flags &= ~kFlagMeasureStale;
  }
  if (!m_compactWidth && m_measured.cx < m_preferredWidth) m_measured.cx = m_preferredWidth;
  if (!m_compactHeight && m_measured.cy < m_preferredHeight) m_measured.cy = m_preferredHeight;
}

void CVrnButton::SetControlId(std::int32_t id) {
  if (id == m_controlId) return;
  m_controlId = id;
  if (m_hWnd) ::SetWindowLongW(m_hWnd, GWLP_ID, id);
}

void CVrnButton::SetCompactWidth(bool compact) { m_compactWidth = compact; }
void CVrnButton::SetCompactHeight(bool compact) { m_compactHeight = compact; }

void CVrnButton::SetDefault(bool on) {
  DWORD normal = 0, defaultType = 0;
  GetDefaultStyles(normal, defaultType);
  // Only the low four type bits are replaced, so all other style bits survive.
  const DWORD style = (m_style & ~BS_TYPEMASK) | (on ? defaultType : normal);
  if (style == m_style) return;
  m_style = style;
  if (m_hWnd) ::SendMessageW(m_hWnd, BM_SETSTYLE, style & 0xFFFF, TRUE);
}

void CVrnButton::GetDefaultStyles(DWORD& normal, DWORD& defaultType) {
  normal = BS_PUSHBUTTON;
  defaultType = BS_DEFPUSHBUTTON;
}

bool CVrnButton::IsDefault() {
  DWORD normal = 0, defaultType = 0;
  GetDefaultStyles(normal, defaultType);
  // A live window is asked instead of m_style, because a BM_SETSTYLE sent straight to it can
  // change the type without passing through SetDefault.
  const DWORD type = (m_hWnd ? static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)) : m_style) & BS_TYPEMASK;
  return type == defaultType;
}

std::int32_t CVrnButton::GetControlId() { return m_hWnd ? ::GetDlgCtrlID(m_hWnd) : 0; }

void CVrnButton::Click(WPARAM wParam, LPARAM lParam) {
  if (!IsEnabled()) return;
  CWin32Args args{this, true, wParam, lParam, 0};
  ClickEvent.Fire(&args);
}

LRESULT CVrnButton::OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  return vrn::ui::controls::ButtonBackground(*this, reinterpret_cast<HDC>(wParam));
}

LRESULT CVrnButton::OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  return vrn::ui::controls::UpdateButtonCues(*this, DefWindowProc(message, wParam, lParam));
}

LRESULT CVrnButton::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return vrn::ui::controls::FireButtonClicked(this, ClickEvent, wParam, handled);
}
