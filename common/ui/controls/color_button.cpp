/*
 * Draws and runs two colour controls: a button with a swatch and dots that lets the user pick a
 * colour, and a plain swatch that only shows one. In the button, mouse and key handlers arm a
 * click and set face bits, Paint turns those bits into a look, and releasing an armed button leads
 * to DoClick. That either fires ClickEvent or opens the colour dialog, whose result goes through
 * SetColor. Both controls share the template helpers for their colour property.
 */
#include "common/ui/controls/color_button.h"

#include "platform/comdlg/color_dialog_wrapper.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {
constexpr int kColorProperty = 26;
constexpr UINT kDotsFormat = DT_NOPREFIX | DT_SINGLELINE | DT_BOTTOM | DT_CENTER;
constexpr int kPartPushButton = 1;

// One font for every colour button, made at the first paint and kept until the process ends; a face the
// system lacks is mapped to one it has.
HFONT ButtonFont() {
  static HFONT font = [] {
    HDC screen = GetDC(nullptr);
    // A negative height asks for the character height without internal leading. Eight points at 96
    // dpi give 8 * 96 / 72, rounded to 11 pixels.
    const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    const wchar_t face[] = L"Lucinda";
    // The range includes the terminating null, and the text fits the 32 characters of lfFaceName.
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  }();
  return font;
}

// Property 26 of both controls; other ids go to the base.
template <class T>
bool GetColorProperty(T& control, int id, std::int32_t& value) {
  // The qualified name calls the base directly. A plain virtual call would land in the control's
  // override, which calls this helper again without end.
  if (id != kColorProperty) return control.CVrnCustom::GetIntProperty(id, value);
  value = static_cast<std::int32_t>(control.GetColor());
  return true;
}

template <class T>
bool SetColorProperty(T& control, int id, std::int32_t value) {
  if (id != kColorProperty) return control.CVrnCustom::SetIntProperty(id, value);
  control.SetColor(static_cast<COLORREF>(value));
  return true;
}

bool IsWindowOrChild(HWND window, HWND focus) { return focus && (focus == window || IsChild(window, focus)); }
}  // namespace

// The colour button.

CVrnColorButton::CVrnColorButton() {
  m_preferredWidth = 38;
  m_preferredHeight = 23;
  SetTabStop(true);
}

CVrnColorButton::~CVrnColorButton() {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(m_theme);
  ColorChangedEvent.Clear();
  ClickEvent.Clear();
}

bool CVrnColorButton::GetIntProperty(int id, std::int32_t& value) { return GetColorProperty(*this, id, value); }

bool CVrnColorButton::SetIntProperty(int id, std::int32_t value) { return SetColorProperty(*this, id, value); }

void CVrnColorButton::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  CVrnCustom::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{kColorProperty, 'c'});
}

void CVrnColorButton::SetEnabled(bool enabled) {
  CVrnCustom::SetEnabled(enabled);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnColorButton::SetColor(COLORREF color) {
  // This check also ends the recursion when a handler of ColorChangedEvent sets the same colour
  // again. The new colour is stored before the event fires, so handlers already read it.
  if (color == m_color) return;
  m_color = color;
  CWin32Args args{this, true, 0, 0, 0};
  ColorChangedEvent.Fire(&args);
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Returns early when the bit already has the wanted value, so repeated mouse moves cause no
// repaint. UpdateWindow paints at once, which shows the released face before DoClick can open a
// modal dialog. It needs a live window, so only message handlers call it.
void CVrnColorButton::SetFaceBit(std::int32_t bit, bool on) {
  if (((m_faceFlags & bit) != 0) == on) return;
  m_faceFlags = on ? (m_faceFlags | bit) : (m_faceFlags & ~bit);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}

void CVrnColorButton::DoClick() {
  // A click handler replaces the built-in dialog altogether; the colour then changes only if
  // someone calls SetColor.
  if (ClickEvent.HasHandlers()) {
    CWin32Args args{this, true, 0, 0, 0};
    ClickEvent.Fire(&args);
    return;
  }
  CColorDialog dialog(m_color, CC_RGBINIT | CC_FULLOPEN);
  if (dialog.DoModal(m_hWnd) == IDOK) SetColor(dialog.GetColor());
}

bool CVrnColorButton::InsideClient(LPARAM lParam) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // While the mouse is captured, positions left of or above the window are negative. The cast to
  // short turns 0xFFFB into -5 instead of 65531, which would be wrong for a window on the left
  // side.
  const int x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
  const int y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
  return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void CVrnColorButton::Paint(HDC dc) {
  HWND focus = ::GetFocus();
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, ButtonFont());
  // In a client area of 38 x 23 the swatch spans 4 to 17 across and 4 to 19 down, and the text
  // area starts at 21 and ends at 34.
  RECT swatch{r.left + 4, r.top + 4, r.left + 4 + 13, r.bottom - 4};
  RECT text{swatch.right + 4, r.top + 4, r.right - 4, r.bottom - 4};
  const bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
  CVrnTheme& theme = CVrnTheme::Instance();
  const bool themed = theme.IsThemeActive();
  int state = 1;
  if (themed) {
    // The order sets the priority: disabled wins over pressed, pressed over hot, and hot over
    // focused, which uses the default button's look.
    state = !enabled ? 4 : (m_faceFlags & DFCS_PUSHED) ? 3 : (m_faceFlags & DFCS_HOT) ? 2 : focus == m_hWnd ? 5 : 1;
    if (!m_theme) m_theme = theme.OpenThemeData(m_hWnd, L"Button");
    // Themed buttons can have transparent parts, so the parent's background has to be there before
    // the button is drawn.
    theme.DrawThemeParentBackground(m_hWnd, dc, nullptr);
    theme.DrawThemeBackground(m_theme, dc, kPartPushButton, state, &r, nullptr);
  } else {
    DrawFrameControl(dc, &r, DFC_BUTTON,
                     enabled ? static_cast<UINT>(m_faceFlags) : (DFCS_BUTTONPUSH | DFCS_INACTIVE));
  }
  // The swatch: a one-pixel black frame filled with the colour (grey text's colour when disabled).
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
  SetDCBrushColor(dc, enabled ? m_color : GetSysColor(COLOR_GRAYTEXT));
  Rectangle(dc, swatch.left, swatch.top, swatch.right, swatch.bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  // BF_ADJUST moves text.left past the etched line, so the dots are centred in what remains to its
  // right.
  DrawEdge(dc, &text, EDGE_ETCHED, BF_ADJUST | BF_LEFT);
  text.left += 2;
  if (themed) {
    theme.DrawThemeText(m_theme, dc, kPartPushButton, state, L"...", 3, kDotsFormat, enabled ? 0 : 1, &text);
  } else {
    SetTextColor(dc, enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, L"...", 3, &text, kDotsFormat);
  }
  SelectObject(dc, oldFont);
  if (IsWindowOrChild(m_hWnd, focus)) {
    RECT dots{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    // The text colour may still be grey from the disabled classic look, so both colours are set
    // again for the focus rectangle.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    DrawFocusRect(dc, &dots);
  }
}

LRESULT CVrnColorButton::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  Paint(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnColorButton::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CVrnColorButton::OnKillFocus(UINT, WPARAM, LPARAM, BOOL&) {
  // The bits are cleared directly so that one repaint covers both. Disarming makes a later key or
  // mouse release do nothing.
  m_faceFlags &= ~(DFCS_PUSHED | DFCS_HOT);
  m_armed = 0;
  m_tracking = 0;
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CVrnColorButton::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam == VK_RETURN) return DLGC_WANTALLKEYS;  // the dialog hands Enter to the button
  // Other queries get the default answer, so Tab and the arrow keys still move through the dialog.
  handled = FALSE;
  return 0;
}

LRESULT CVrnColorButton::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_RETURN && wParam != VK_SPACE) {
    handled = FALSE;
    return 0;
  }
  // A held key repeats this message, but the values stay the same and the click waits for the
  // key-up.
  m_armed = 1;
  SetFaceBit(DFCS_PUSHED, true);
  return 0;
}

LRESULT CVrnColorButton::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_RETURN && wParam != VK_SPACE) {
    handled = FALSE;
    return 0;
  }
  // m_armed is read before it is cleared. A key-up whose key-down went to another window finds it
  // 0 and does not click.
  const bool click = m_armed && ::IsWindowEnabled(m_hWnd);
  m_armed = 0;
  SetFaceBit(DFCS_PUSHED, false);
  if (click) DoClick();
  return 0;
}

LRESULT CVrnColorButton::OnMouseMove(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam & MK_LBUTTON) {
    // Dragging out of the window shows the button released but leaves it armed, so dragging back
    // in presses it again.
    if (InsideClient(lParam) && m_armed) {
      SetFaceBit(DFCS_PUSHED, true);
    } else {
      SetFaceBit(DFCS_PUSHED, false);
      SetFaceBit(DFCS_HOT, false);
    }
    return 0;
  }
  if (!m_tracking) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    // One request yields a single WM_MOUSELEAVE, whose handler clears m_tracking so that the next
    // move asks again. A failed request leaves it 0 and is retried likewise.
    m_tracking = ::TrackMouseEvent(&track) ? 1 : 0;
  }
  SetFaceBit(DFCS_HOT, true);
  return 0;
}

LRESULT CVrnColorButton::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  SetFaceBit(DFCS_HOT, false);
  SetFaceBit(DFCS_PUSHED, false);
  m_tracking = 0;
  return 0;
}

LRESULT CVrnColorButton::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetCapture(m_hWnd);
  ::SetFocus(m_hWnd);
  SetFaceBit(DFCS_PUSHED, true);
  m_armed = 1;
  return 0;
}

LRESULT CVrnColorButton::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
  ::ReleaseCapture();
  // The capture brings the release here even from outside the window, so the position decides
  // whether it counts as a click.
  const bool click = m_armed && ::IsWindowEnabled(m_hWnd) && InsideClient(lParam);
  m_armed = 0;
  SetFaceBit(DFCS_PUSHED, false);
  if (click) DoClick();
  return 0;
}

LRESULT CVrnColorButton::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(m_theme);
  // The next themed Paint opens a new handle because it finds null here.
  m_theme = nullptr;
  return 0;
}

// The swatch.

CVrnColorSwatch::CVrnColorSwatch() {
  m_preferredWidth = 16;
  m_preferredHeight = 16;
}

bool CVrnColorSwatch::GetIntProperty(int id, std::int32_t& value) { return GetColorProperty(*this, id, value); }

bool CVrnColorSwatch::SetIntProperty(int id, std::int32_t value) { return SetColorProperty(*this, id, value); }

void CVrnColorSwatch::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  CVrnCustom::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{kColorProperty, 'c'});
}

// Unlike the colour button, the swatch reports no change; it only repaints.
void CVrnColorSwatch::SetColor(COLORREF color) {
  if (color == m_color) return;
  m_color = color;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CVrnColorSwatch::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  SetDCBrushColor(dc, m_color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  // The edge is drawn after the fill, which would otherwise cover it.
  DrawEdge(dc, &r, BDR_RAISEDOUTER, BF_RECT | BF_FLAT);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}
