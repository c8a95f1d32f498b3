/*
 * Implements three button variants over CVrnButton. The command link and the split button leave
 * drawing to the system and mostly choose style bits, falling back to the base's when
 * HasModernButtons is false. The menu button takes over mouse, keys and painting: its handlers
 * change m_pressed, m_hot and m_default and repaint, and OnDrawItem turns those flags into a look.
 * A press captures the mouse, and the release decides by position between the owned menu and
 * ClickEvent.
 */
#include "common/ui/controls/command_buttons.h"

#include <algorithm>
#include <string>

#include "common/ui/bars/menu.h"
#include "platform/base/system_info.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {
constexpr int kPartPushButton = 1;
constexpr int kPartCommandLink = 6;
constexpr int kStateNormal = 1, kStateHot = 2, kStatePressed = 3, kStateDisabled = 4, kStateDefaulted = 5;

// Coordinates are read as signed 16-bit values, since a captured mouse reports positions left of
// or above the client area as negative: a low word of 0xFFFB is x = -5, not 65531.
POINT ClientPoint(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
               static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

// The push button's compact rules: each dimension below the preferred size is raised unless kept compact.
void ApplyCompactRules(SIZE& measured, int width, int height, bool compactWidth, bool compactHeight) {
  // With a measured 60 x 20 and a preferred 75 x 23 the result is 75 x 23, or 60 x 23 when the
  // width is compact. A larger measured size is not cut down.
  if (!compactWidth && measured.cx < width) measured.cx = width;
  if (!compactHeight && measured.cy < height) measured.cy = height;
}
}  // namespace

namespace vrn::ui::controls {
bool HasModernButtons() {
  plat::SystemVersion version;
  // A failed version query counts as an old system, so callers fall back to the plain push button.
  if (!plat::QuerySystemVersion(version)) return false;
  return version.major >= 6;  // every minor version and service pack of 6 counts
}
}  // namespace vrn::ui::controls

// The command link.

CVrnCommandButton::CVrnCommandButton() {
  // The type bits are ORed in and no old ones are cleared; over BS_PUSHBUTTON this gives the
  // command link because that type's value is 0.
  if (vrn::ui::controls::HasModernButtons()) SetStyle(GetStyle() | BS_COMMANDLINK);
}

void CVrnCommandButton::GetDefaultStyles(DWORD& normal, DWORD& defaultType) {
  if (vrn::ui::controls::HasModernButtons()) {
    normal = BS_COMMANDLINK;
    defaultType = BS_DEFCOMMANDLINK;
  } else {
    CVrnButton::GetDefaultStyles(normal, defaultType);
  }
}

// Asks the system for a size only while the measure is stale. Without a window, or if the message
// is refused, the earlier m_measured stays and the flag is cleared all the same, so another query
// needs the flag set again.
void CVrnCommandButton::ResetMeasure() {
  if (!vrn::ui::controls::HasModernButtons()) {
    CVrnButton::ResetMeasure();
    return;
  }
  if (m_flags & kFlagMeasureStale) {
    SIZE ideal{0, 0};
    if (m_hWnd && ::SendMessageW(m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal))) {
      if (ideal.cx == 0) {
        HDC dc = ::GetDC(m_hWnd);
        RECT margins{0, 0, 0, 0};
        if (!::SendMessageW(m_hWnd, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margins))) margins = RECT{};
        const std::wstring text = TextResource().GetText();
        int width = 0;
        CVrnTheme& theme = CVrnTheme::Instance();
        if (theme.IsThemeActive()) {
          RECT extent{};
          theme.GetThemeTextExtent(theme.GetWindowTheme(m_hWnd), dc, kPartCommandLink, 1, text.c_str(),
                                   static_cast<int>(text.size()), 0, nullptr, &extent);
          width = extent.right - extent.left;
        } else {
          SIZE size{};
          GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
          width = size.cx;
        }
        // A text 120 wide with side margins of 1 gives 120 + 1 + 1 + 44 = 166; the height stays
        // the one the system gave.
        ideal.cx = width + margins.left + margins.right + 44;
        ::ReleaseDC(m_hWnd, dc);
      }
      m_measured = ideal;
    }
    m_flags &= ~kFlagMeasureStale;
  }
  // Done for stale and fresh measures alike, so a raised preferred size takes effect without
  // asking the system again.
  ApplyCompactRules(m_measured, m_preferredWidth, m_preferredHeight, IsCompactWidth(), IsCompactHeight());
}

// The split button.

CVrnSplitButton::CVrnSplitButton() {
  if (vrn::ui::controls::HasModernButtons()) SetStyle(GetStyle() | BS_SPLITBUTTON);
}

CVrnSplitButton::~CVrnSplitButton() { DropDownEvent.Clear(); }

void CVrnSplitButton::GetDefaultStyles(DWORD& normal, DWORD& defaultType) {
  if (vrn::ui::controls::HasModernButtons()) {
    normal = BS_SPLITBUTTON;
    defaultType = BS_DEFSPLITBUTTON;
  } else {
    CVrnButton::GetDefaultStyles(normal, defaultType);
  }
}

LRESULT CVrnSplitButton::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // A null header or another code sets handled to FALSE, which lets the message map go on to
  // CVrnButton.
  if (!header || header->code != BCN_DROPDOWN) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args{this, true, 0, 0, 0};
  DropDownEvent.Fire(&args);
  return 0;
}

// The menu button.

CVrnMenuButton::CVrnMenuButton(CVrnMenu* menu) : m_menu(menu) { m_style |= BS_OWNERDRAW; }

// Defined here and not in the header, because deleting the CVrnMenu needs its complete type from
// menu.h. The theme handle is a raw one and must be closed by hand.
CVrnMenuButton::~CVrnMenuButton() {
  CloseTheme();
  m_menu.reset();
  ClickEvent.Clear();
}

void CVrnMenuButton::GetDefaultStyles(DWORD& normal, DWORD& defaultType) {
  CVrnButton::GetDefaultStyles(normal, defaultType);
  // ORing BS_OWNERDRAW (0xB) over BS_PUSHBUTTON (0) or BS_DEFPUSHBUTTON (1) gives 0xB both times.
  normal |= BS_OWNERDRAW;
  defaultType |= BS_OWNERDRAW;
}

void CVrnMenuButton::SetDefault(bool on) {
  if (m_default == on) return;
  m_default = on;
  // The flag may be set before the window exists and is read at the first drawing. The check
  // matters, as InvalidateRect with a null handle invalidates all windows.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnMenuButton::ResetMeasure() {
  if (m_flags & kFlagMeasureStale) {
    SIZE ideal{0, 0};
    // Of the 30 pixels added to the text's width, drawing uses 16 for the arrow part and 3 before
    // the text.
    if (m_hWnd && ::SendMessageW(m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)))
      m_measured = SIZE{vrn::ui::controls::MeasureButtonText(*this).cx + 30, ideal.cy};
    m_flags &= ~kFlagMeasureStale;
  }
  ApplyCompactRules(m_measured, m_preferredWidth, m_preferredHeight, IsCompactWidth(), IsCompactHeight());
}

// UpdateWindow paints at once instead of waiting for the queue, so the pressed look is on screen
// before a modal menu or a click handler occupies the thread.
void CVrnMenuButton::Repaint() {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}

void CVrnMenuButton::SetPressed(bool pressed) {
  // Keeps the immediate repaint to real changes: OnMouseMove calls this for each move of a drag,
  // OnKeyDown for each auto-repeat.
  if (m_pressed == pressed) return;
  m_pressed = pressed;
  Repaint();
}

bool CVrnMenuButton::ContainsClientPoint(LPARAM lParam) {
  POINT p = ClientPoint(lParam);
  ::ClientToScreen(m_hWnd, &p);
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  // The right and bottom edges lie outside: for a window from 200 to 300, x = 299 is in and 300 is
  // not.
  return p.x >= window.left && p.x < window.right && p.y >= window.top && p.y < window.bottom;
}

// The handlers keep the mouse and key messages from the system's button, which therefore makes no
// click of them; the click is fired here instead.
void CVrnMenuButton::FireClick() {
  CWin32Args args{this, true, 0, 0, 0};
  ClickEvent.Fire(&args);
}

void CVrnMenuButton::CloseTheme() {
  if (!m_theme) return;
  CVrnTheme::Instance().CloseThemeData(m_theme);
  m_theme = nullptr;
}

// The capture brings later moves and the release here even when the pointer has left the button,
// and it is how OnMouseMove tells a drag from hovering.
LRESULT CVrnMenuButton::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetFocus(m_hWnd);
  ::SetCapture(m_hWnd);
  if (!m_pressed) {
    m_pressed = true;
    Repaint();
  }
  return 0;
}

LRESULT CVrnMenuButton::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // The action comes on release, so letting go outside the button cancels it, with neither menu
  // nor click.
  if (ContainsClientPoint(lParam)) {
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    if (ClientPoint(lParam).x > (window.right - window.left) - kArrowPart) {
      // The menu runs modally while the button still looks pressed.
      if (m_menu) m_menu->TrackPopup(m_hWnd, POINT{std::max<LONG>(0, window.left), window.bottom}, false, false);
    } else {
      FireClick();
    }
  }
  ::ReleaseCapture();
  SetPressed(false);
  return 0;
}

// During a capture the pressed look follows the pointer out of the button and back in. Otherwise
// the first move turns on the hot look and asks for one WM_MOUSELEAVE; that request is used up
// when it fires, and OnMouseLeave clears m_hot so that the next entry asks again.
LRESULT CVrnMenuButton::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (::GetCapture() == m_hWnd) {
    SetPressed(ContainsClientPoint(lParam));
  } else if (!m_hot) {
    m_hot = true;
    Repaint();
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
  }
  return 0;
}

LRESULT CVrnMenuButton::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_hot) {
    m_hot = false;
    Repaint();
  }
  return 0;
}

LRESULT CVrnMenuButton::OnGetDlgCode(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!::IsWindowEnabled(m_hWnd)) return DLGC_BUTTON;
  LRESULT code = DLGC_BUTTON | (m_default ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
  // lParam is non-null when the query concerns a message at hand, with its key in wParam. Claiming
  // Return then keeps the dialog manager from using it for the default button, so OnKeyDown and
  // OnKeyUp receive it.
  if (lParam && wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
  return code;
}

LRESULT CVrnMenuButton::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_SPACE && wParam != VK_RETURN) {
    handled = FALSE;
    return 0;
  }
  SetPressed(true);
  return 0;
}

LRESULT CVrnMenuButton::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_SPACE && wParam != VK_RETURN) {
    handled = FALSE;
    return 0;
  }
  // A release counts only after a press seen here: a Return pressed in another window and let go
  // after the focus moved to this button fires nothing. The flag is cleared first, so click
  // handlers find IsPressed() false.
  if (m_pressed) {
    m_pressed = false;
    FireClick();
    Repaint();
  }
  return 0;
}

LRESULT CVrnMenuButton::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  // The handle belongs to the former theme; once it is null, the next themed OnDrawItem opens a
  // new one.
  CloseTheme();
  return 0;
}

// Turns a requested type into m_default: BS_DEFPUSHBUTTON sets it, BS_OWNERDRAW leaves it alone,
// another type clears it. The type passed on is BS_OWNERDRAW whatever was asked, since letting a
// push button type through would end the owner drawing.
LRESULT CVrnMenuButton::OnSetStyle(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  const DWORD requested = static_cast<DWORD>(wParam);
  const DWORD type = requested & BS_TYPEMASK;
  if (type != BS_OWNERDRAW) {
    const bool on = type == BS_DEFPUSHBUTTON;
    if (on != m_default) {
      m_default = on;
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
  }
  return DefWindowProc(BM_SETSTYLE, (requested & ~BS_TYPEMASK) | BS_OWNERDRAW, lParam);
}

void CVrnMenuButton::DrawArrow(HDC dc, int x, int y, bool disabled) {
  HPEN pen = ::CreatePen(PS_SOLID, 1, disabled ? ::GetSysColor(COLOR_GRAYTEXT) : RGB(0, 0, 0));
  HGDIOBJ old = ::SelectObject(dc, pen);
  ::SetPixel(dc, x, y, disabled ? ::GetSysColor(COLOR_GRAYTEXT) : RGB(0, 0, 0));
  // LineTo leaves out its end point, so the rows above the point are 3, 5 and 7 pixels wide.
  for (int row = 1; row <= 3; ++row) {
    ::MoveToEx(dc, x - row, y - row, nullptr);
    ::LineTo(dc, x + row + 1, y - row);
  }
  HPEN highlight = nullptr;
  // The highlight starts where the last row left the pen position, (x + 4, y - 3), and runs down
  // the right edge, so nothing may move that position in between.
  if (disabled) {
    highlight = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    ::SelectObject(dc, highlight);
    ::LineTo(dc, x, y + 1);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(pen);
  if (highlight) ::DeleteObject(highlight);
}

LRESULT CVrnMenuButton::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (!item) return TRUE;
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  // r stays the outer rectangle until the focus step; e is the area inside the edges and carries
  // the label and arrow, so they shift inward as the frame and focus take pixels.
  RECT e = r;
  const bool enabled = !(item->itemState & ODS_DISABLED);
  const bool isDefault = m_default || (item->itemState & ODS_DEFAULT);
  const bool focused = (item->itemState & ODS_FOCUS) != 0;
  CVrnTheme& theme = CVrnTheme::Instance();
  if (theme.IsThemeActive()) {
    if (!m_theme) m_theme = theme.OpenThemeData(m_hWnd, L"BUTTON");
    if (FAILED(theme.DrawThemeParentBackground(m_hWnd, dc, &r))) {
      SetDCBrushColor(dc, GetEffectiveBackColor());
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    }
    // The first match wins: a disabled button shows no press, a pressed one that is also hot looks
    // pressed, and the default look comes only when none of these applies.
    const int state = !enabled               ? kStateDisabled
                      : m_pressed            ? kStatePressed
                      : m_hot                ? kStateHot
                      : focused || isDefault ? kStateDefaulted
                                             : kStateNormal;
    theme.DrawThemeBackground(m_theme, dc, kPartPushButton, state, &r, nullptr);
  } else {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    if (enabled && (focused || isDefault)) {
      // The edge goes inside the black frame; drawn over it, the default look would not show.
      FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      e = RECT{e.left + 1, e.top + 1, e.right - 1, e.bottom - 1};
    }
    DrawEdge(dc, &e, m_pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
  }
  if (enabled && focused) {
    const int dx = GetSystemMetrics(SM_CXEDGE) + 1, dy = GetSystemMetrics(SM_CYEDGE) + 1;
    r = RECT{r.left + dx, r.top + dy, r.right - dx, r.bottom - dy};
    DrawFocusRect(dc, &r);
    e = RECT{e.left + 1, e.top + 1, e.right - 1, e.bottom - 1};
  }
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  const COLORREF textColor = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  SetTextColor(dc, textColor);
  RECT text = e;
  // For an e of 100 x 24 at the origin, the label is centred between x = 3 and 84, the separator
  // covers x = 84 and 85, and the triangle's point is at (92, 13).
  text.right -= kArrowPart;
  text.left += 3;
  const std::wstring label = TextResource().GetText();
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  SelectObject(dc, oldFont);
  RECT arrow = e;
  arrow.left = e.right - kArrowPart;
  RECT separator{arrow.left, 4, arrow.left + 2, arrow.bottom - 4};
  SetDCBrushColor(dc, ColorAdjustLuma(textColor, 650, TRUE));
  FillRect(dc, &separator, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  DrawArrow(dc, (arrow.left + arrow.right) / 2, (arrow.top + arrow.bottom) / 2 + 1, !enabled);
  return TRUE;
}
