/*
 * Implements an image push button as two cooperating objects on one native window. The inner
 * control creates the window, tracks mouse, keys and focus, and paints; the outer framework
 * control subclasses that window and supplies properties, image loading, measuring and the click
 * event. Painting picks one index from the inner image table, where -1 means no picture for that
 * state, and then takes a themed or a classic path. Setters that change images mark the cached
 * measure stale, and a greyed picture for the disabled state is made only when a paint first needs
 * it.
 */
#include "common/ui/controls/bitmap_button.h"

#include <algorithm>

#include "common/app/language.h"
#include "common/app/services_fwd.h"
#include "common/ui/core/bmp_utils.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/gdi/module.h"
#include "platform/ui/screen.h"

namespace {

// The visual style's push-button part and its states.
constexpr int kPartPushButton = 1;
constexpr int kStateNormal = 1;
constexpr int kStateHot = 2;
constexpr int kStatePressed = 3;
constexpr int kStateDisabled = 4;
constexpr int kStateDefaulted = 5;

// Either bit gives the button a frame, a focus rectangle and the pressed shift. With neither, only
// the background and the picture are drawn.
constexpr DWORD k3DBits = BMPBTN_AUTO3D_SINGLE | BMPBTN_AUTO3D_DOUBLE;
constexpr int kPreferredSide = 21;

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

RECT Deflated(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right - dx, r.bottom - dy}; }

RECT FocusRect(const RECT& r) {
  // With a 2 pixel system edge the inset is 3 on each side, so a 22 by 22 button gets 3,3,19,19,
  // which is exactly the room for a 16 by 16 picture.
  return Deflated(r, GetSystemMetrics(SM_CXEDGE) + 1, GetSystemMetrics(SM_CYEDGE) + 1);
}

}  // namespace

CVrnBitmapButtonImpl::CVrnBitmapButtonImpl(CVrnBitmapButton* owner, DWORD extendedStyle)
    : Kit(extendedStyle), m_owner(owner) {}

CVrnBitmapButtonImpl::~CVrnBitmapButtonImpl() {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(reinterpret_cast<HTHEME>(m_theme));
}

LRESULT CVrnBitmapButtonImpl::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // While the button holds the capture, its pressed look follows the pointer: dragging off
  // releases the look, dragging back restores it. The point is converted because GetWindowRect
  // answers in screen coordinates.
  if (::GetCapture() == m_hWnd) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(m_hWnd, &p);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // Right and bottom are exclusive: a window from 100 to 121 counts 120 as inside and 121 as
    // outside.
    ShowPressed(p.x >= window.left && p.x < window.right && p.y >= window.top && p.y < window.bottom);
  } else if (!m_fMouseOver) {
    // Every bitmap button shows the hot look, hover mode or not.
    m_fMouseOver = 1;
    Repaint();
    // Leave tracking ends after one notification, so it is requested again on each entry, while
    // m_fMouseOver is still clear.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
  }
  return 0;
}

LRESULT CVrnBitmapButtonImpl::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // wParam is the key being asked about. Claiming Return keeps the dialog manager from acting on
  // it, so OnKeyDown and OnKeyUp see it; for other keys the window answers as an ordinary push
  // button.
  return wParam == VK_RETURN ? DLGC_WANTALLKEYS : (DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

LRESULT CVrnBitmapButtonImpl::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The focused button becomes the dialog's default; OnKillFocus undoes this, so the two must stay
  // paired.
  if (m_owner)
    if (IVrnDialog* dialog = m_owner->GetDialog()) dialog->SetDefaultButton(m_owner);
  handled = FALSE;
  return 0;
}

LRESULT CVrnBitmapButtonImpl::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The dialog gives its own default back, so Return in another control never reaches this button.
  if (m_owner)
    if (IVrnDialog* dialog = m_owner->GetDialog()) dialog->SetDefaultButton(nullptr);
  handled = FALSE;
  return 0;
}

LRESULT CVrnBitmapButtonImpl::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_SPACE && wParam != VK_RETURN) {
    handled = FALSE;
    return 0;
  }
  // Auto-repeat sends many key-down messages for one press; only the first changes the state and
  // repaints.
  if (!m_fPressed) {
    m_fPressed = 1;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
  }
  return 0;
}

LRESULT CVrnBitmapButtonImpl::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != VK_SPACE && wParam != VK_RETURN) {
    handled = FALSE;
    return 0;
  }
  // The click needs a press seen by this button. A key that was already down when the focus
  // arrived has not set the flag, so its release does nothing.
  if (m_fPressed) {
    m_fPressed = 0;
    // A click handler may destroy the button, and this object with it. The flag is therefore
    // cleared before the click, and afterwards only the local handle is used, once IsWindow has
    // confirmed it.
    HWND self = m_hWnd;
    SendClick();
    if (::IsWindow(self)) {
      ::InvalidateRect(self, nullptr, TRUE);
      ::UpdateWindow(self);
    }
  }
  return 0;
}

LRESULT CVrnBitmapButtonImpl::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  // The handle belongs to the old theme. Clearing it makes the next PaintThemed open a new one.
  if (m_theme) CVrnTheme::Instance().CloseThemeData(reinterpret_cast<HTHEME>(m_theme));
  m_theme = nullptr;
  return 0;
}

void CVrnBitmapButtonImpl::DoPaint(HDC dc) {
  const bool hover = (m_dwExtendedStyle & BMPBTN_HOVER) != 0;
  const bool pressed = IsShownPressed();
  const bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
  // The first matching state wins: pressed, then focus or hover, then disabled. In hover mode the
  // pointer selects the shared focus-or-hover picture, otherwise the focus does.
  int image = -1;
  if (pressed)
    image = m_nImage[kImagePushed];
  else if ((!hover && m_fFocus) || (hover && m_fMouseOver))
    image = m_nImage[kImageFocusOrHover];
  else if (!enabled) {
    // Must run before the slot is read, because it may fill that slot.
    MakeDisabledImage();
    image = m_nImage[kImageDisabled];
  }
  // A state without its own picture falls back to the normal one, so a button with a single image
  // works in every state.
  if (image == -1) image = m_nImage[kImageNormal];

  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  int w = 0, h = 0;
  if (m_ImageList) ImageList_GetIconSize(m_ImageList, &w, &h);
  // Centres the picture: 16 in a client width of 21 starts at (21 - 16) / 2 = 2. A picture larger
  // than the client area starts at a negative offset and is cut on both sides.
  const int x = (r.right - w) / 2;
  const int y = (r.bottom - h) / 2;
  UINT flags = ILD_NORMAL;
  if (m_overlay >= 1) flags |= INDEXTOOVERLAYMASK(static_cast<UINT>(m_overlay));

  CVrnTheme& theme = CVrnTheme::Instance();
  if (theme.IsThemeActive() && (!m_owner || m_owner->IsThemedBackground()))
    PaintThemed(dc, r, image, x, y, flags);
  else
    PaintClassic(dc, r, image, x, y, flags);
}

void CVrnBitmapButtonImpl::PaintThemed(HDC dc, RECT r, int image, int x, int y, UINT flags) {
  CVrnTheme& theme = CVrnTheme::Instance();
  // Opened on the first themed paint and kept until the theme changes or the button is destroyed.
  if (!m_theme) m_theme = reinterpret_cast<HTHEME__*>(theme.OpenThemeData(m_hWnd, WC_BUTTONW));
  // The parent's background goes first because the themed button part can leave its corners
  // transparent.
  if (FAILED(theme.DrawThemeParentBackground(m_hWnd, dc, &r)))
    FillSolidRect(dc, r, m_owner ? m_owner->GetEffectiveBackColor() : GetSysColor(COLOR_BTNFACE));
  const bool pressed = IsShownPressed();
  const bool flat = m_owner && m_owner->IsFlat();
  const bool isDefault = m_owner && m_owner->IsDefault();
  if (m_dwExtendedStyle & k3DBits) {
    auto htheme = reinterpret_cast<HTHEME>(m_theme);
    if (::IsWindowEnabled(m_hWnd)) {
      // 0 means no frame, which is how a flat button looks at rest. Pressed outranks hot, and hot
      // outranks focused or default.
      int state = 0;
      if (pressed) {
        state = kStatePressed;
        // Without a pushed picture, the normal one moves one pixel right and down to show the
        // press. x and y are copies, so the next paint starts centred again.
        if (m_nImage[kImagePushed] == -1) {
          ++x;
          ++y;
        }
      } else if (m_fMouseOver) {
        state = kStateHot;
      } else if (m_fFocus || isDefault) {
        state = kStateDefaulted;
      } else if (!flat) {
        state = kStateNormal;
      }
      if (state) theme.DrawThemeBackground(htheme, dc, kPartPushButton, state, &r, nullptr);
      if (m_fFocus) {
        const RECT focus = FocusRect(r);
        DrawFocusRect(dc, &focus);
      }
    } else if (!flat) {
      theme.DrawThemeBackground(htheme, dc, kPartPushButton, kStateDisabled, &r, nullptr);
    }
  }
  if (m_ImageList) ImageList_Draw(m_ImageList, image, dc, x, y, flags);
}

void CVrnBitmapButtonImpl::PaintClassic(HDC dc, RECT r, int image, int x, int y, UINT flags) {
  COLORREF color = GetSysColor(COLOR_BTNFACE);
  if (m_owner && m_owner->GetBackColor() != kVrnNoColor) color = m_owner->GetBackColor();
  DrawBevelRect(dc, r, color, 0, 4);  // upper half lightened, lower half darkened

  const bool pressed = IsShownPressed();
  const bool threeD = (m_dwExtendedStyle & k3DBits) != 0;
  const bool single = (m_dwExtendedStyle & BMPBTN_AUTO3D_SINGLE) != 0;
  if (pressed && threeD && m_nImage[kImagePushed] == -1) {
    ++x;
    ++y;
  }
  if (m_ImageList) ImageList_Draw(m_ImageList, image, dc, x, y, flags);
  if (!threeD) return;

  const bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
  const bool flat = m_owner && m_owner->IsFlat();
  const bool isDefault = m_owner && m_owner->IsDefault();
  RECT e = r;
  if (enabled && (m_fFocus || isDefault)) {
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The black default frame takes the outermost pixel, so the edge moves inside it: 0,0,21,21
    // becomes 1,1,20,20. The focus rectangle is still measured from r and does not move.
    e = Deflated(r, 1, 1);
  }
  if (pressed)
    DrawEdge(dc, &e, BDR_SUNKENOUTER, single ? BF_RECT : BF_RECT | BF_FLAT);
  else if (!flat || m_fMouseOver || m_fFocus || isDefault)
    DrawEdge(dc, &e, single ? BDR_RAISEDINNER : EDGE_RAISED, single ? BF_RECT : BF_RECT | BF_SOFT);
  if (enabled && m_fFocus) {
    const RECT focus = FocusRect(r);
    DrawFocusRect(dc, &focus);
  }
}

void CVrnBitmapButtonImpl::MakeDisabledImage() {
  if (!m_makeDisabledImage) return;
  // Cleared before any step that can fail, so a failure is not retried on every paint. SetImages
  // with a disabled index of -1 asks again.
  m_makeDisabledImage = false;
  int w = 0, h = 0;
  if (!m_ImageList || !ImageList_GetIconSize(m_ImageList, &w, &h) || m_nImage[kImageNormal] < 0) return;
  HDC windowDc = ::GetDC(m_hWnd);
  if (!windowDc) return;
  {
    // The inner block destroys the buffer before the window DC it was created from is released.
    CBackBuffer buffer;
    if (buffer.Create(windowDc, w, h)) {
      const RECT all{0, 0, w, h};
      // The picture is drawn over a key colour, and the same colour is later passed on as the mask
      // so the surroundings become transparent again.
      FillSolidRect(buffer.GetMemDC(), all, kTransparentCyan);
      ImageList_Draw(m_ImageList, m_nImage[kImageNormal], buffer.GetMemDC(), 0, 0, ILD_TRANSPARENT);
      BmpUtils::CGrayScaleProcessor grey;
      BmpUtils::CLuminanceProcessor lighter(600);
      HBITMAP result = nullptr;
      if (BmpUtils::ApplyProcessors(result, buffer.GetBitmap(), {&grey, &lighter}) && result) {
        HBITMAP mask = nullptr;
        // A later copy takes the earlier one's slot: a play/pause toggle on a disabled button keeps the count.
        if (m_generatedIndex >= 0 && m_generatedIndex < ImageList_GetImageCount(m_ImageList) &&
            BmpUtils::CreateMaskBitmap(result, kTransparentCyan, mask) &&
            ImageList_Replace(m_ImageList, m_generatedIndex, result, mask)) {
          m_nImage[kImageDisabled] = m_generatedIndex;
        } else {
          const int added = ImageList_AddMasked(m_ImageList, result, kTransparentCyan);
          // On failure the slot stays as it was, and DoPaint uses the normal picture if it is -1.
          if (added >= 0) m_nImage[kImageDisabled] = m_generatedIndex = added;
        }
        if (mask) DeleteObject(mask);
        DeleteObject(result);
      }
    }
  }
  ::ReleaseDC(m_hWnd, windowDc);
}

CVrnBitmapButton::CVrnBitmapButton(DWORD extendedStyle) : m_inner(new CVrnBitmapButtonImpl(this, extendedStyle)) {
  m_preferredWidth = kPreferredSide;
  m_preferredHeight = kPreferredSide;
  m_style &= ~BS_DEFPUSHBUTTON;
  SetTabStop(true);
}

CVrnBitmapButton::~CVrnBitmapButton() {
  if (m_hWnd) {
    // The order matters: the outer subclass comes off first, then the window is destroyed while
    // the inner object still exists to receive its last messages, and only then is the inner
    // object deleted. The handle is copied because it is needed after the unsubclassing.
    HWND h = m_hWnd;
    UnsubclassWindow(TRUE);
    if (::IsWindow(h)) ::DestroyWindow(h);
  }
  m_inner->Detach();
  delete m_inner;
  ClickEvent.Clear();
}

bool CVrnBitmapButton::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 18: value = GetControlId(); return true;
    case 48: value = m_flat ? 1 : 0; return true;
    case 57: value = IsDefault() ? 1 : 0; return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

bool CVrnBitmapButton::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 18: SetControlId(value); return true;
    case 48: SetFlat(value != 0); return true;
    case 57: SetDefault(value != 0); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

void CVrnBitmapButton::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{57, 'b'});
  list.push_back(VrnPropertyEntry{48, 'b'});
}

HWND CVrnBitmapButton::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  // An id of 0 leaves the window the id the layer gives.
  HWND h = m_inner->Create(parent, nullptr, nullptr, GetStyle(), GetExStyle(), static_cast<UINT_PTR>(m_controlId));
  if (!h) return nullptr;
  // The outer control hooks in on top of the inner one. If that fails, the window is destroyed so
  // that no half-connected button remains.
  if (!SubclassWindow(h)) {
    ::DestroyWindow(h);
    return nullptr;
  }
  return h;
}

void CVrnBitmapButton::ResetMeasure() {
  // Recomputes only when marked stale, so a change that affects the image size must set the flag.
  if (!(m_flags & kFlagMeasureStale)) return;
  int w = 0, h = 0;
  if (HIMAGELIST list = m_inner->GetImageList()) ImageList_GetIconSize(list, &w, &h);
  // Leaves room for the edges and the focus rectangle: a 16 pixel picture with 2 pixel edges needs
  // 16 + 4 + 2 = 22, which beats the preferred 21. Without an image list the preferred size
  // decides.
  m_measured.cx = std::max(w + 2 * GetSystemMetrics(SM_CXEDGE) + 2, m_preferredWidth);
  m_measured.cy = std::max(h + 2 * GetSystemMetrics(SM_CYEDGE) + 2, m_preferredHeight);
  m_flags &= ~kFlagMeasureStale;
}

void CVrnBitmapButton::RepaintLive() {
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnBitmapButton::SetFlat(bool flat) {
  m_flat = flat;
  RepaintLive();
}

void CVrnBitmapButton::SetControlId(std::int32_t id) {
  if (id == m_controlId) return;
  m_controlId = id;
  // A live window gets the id at once; otherwise CreateWindowHandle passes the stored one.
  if (m_hWnd) ::SetWindowLongW(m_hWnd, GWL_ID, id);
}

void CVrnBitmapButton::SetImageSize(int cx, int cy) {
  if (cx == m_imageSize.cx && cy == m_imageSize.cy) return;
  // Used when GetImageList creates a list and when AddIcon loads an icon; an existing list keeps
  // its own size.
  m_imageSize = SIZE{cx, cy};
}

void CVrnBitmapButton::SetDefault(bool on) {
  m_style = on ? (m_style | BS_DEFPUSHBUTTON) : (m_style & ~BS_DEFPUSHBUTTON);
  RepaintLive();
}

void CVrnBitmapButton::SetCheck(bool checked) {
  m_inner->SetCheck(checked, false);
  RepaintLive();
}

bool CVrnBitmapButton::GetCheck() const { return m_inner->GetCheck(); }

HIMAGELIST CVrnBitmapButton::GetImageList() {
  // An assigned list is used even when it is shared, so AddBitmap and AddIcon then add to the
  // shared list.
  if (HIMAGELIST list = m_inner->GetImageList()) return list;
  HIMAGELIST list = ImageList_Create(m_imageSize.cx, m_imageSize.cy, ILC_MASK | ILC_COLOR32, 1, 1);
  if (list) m_inner->SetImageList(list);
  return list;
}

int CVrnBitmapButton::AddBitmap(UINT resourceId, COLORREF mask) {
  HIMAGELIST list = GetImageList();
  if (!list) return -1;
  m_flags |= kFlagMeasureStale;
  HBITMAP bitmap = LoadBitmapW(ProgramModule(), MakeIntResource(resourceId & 0xFFFF));
  const int index = ImageList_AddMasked(list, bitmap, mask);
  // The list holds its own copy of the pixels, so the loaded bitmap is no longer needed.
  if (bitmap) DeleteObject(bitmap);
  return index;
}

int CVrnBitmapButton::AddIcon(UINT resourceId) {
  HIMAGELIST list = GetImageList();
  if (!list) return -1;
  m_flags |= kFlagMeasureStale;
  auto* icon = static_cast<HICON>(LoadImageW(ProgramModule(), MakeIntResource(resourceId & 0xFFFF), IMAGE_ICON,
                                             m_imageSize.cx, m_imageSize.cy, LR_DEFAULTCOLOR));
  // Index -1 appends the icon instead of replacing one; the returned index is what SetImages
  // takes.
  const int index = ImageList_ReplaceIcon(list, -1, icon);
  if (icon) DestroyIcon(icon);
  return index;
}

void CVrnBitmapButton::SetImages(int normal, int pushed, int focusOrHover, int disabled) {
  m_flags |= kFlagMeasureStale;
  m_inner->SetImages(normal, pushed, focusOrHover, disabled);
  // Only a missing disabled picture asks for a generated one; a supplied index is used as it is.
  m_inner->RequestDisabledImage(disabled == -1);
  RepaintLive();
}

void CVrnBitmapButton::SetImageList(HIMAGELIST list, bool shared) {
  m_flags |= kFlagMeasureStale;
  // Read before the style is changed below: the old flag tells whether the old list belongs to
  // this button and must be destroyed here. Setting the same list again never destroys it.
  const bool oldShared = (m_inner->GetBitmapButtonExtendedStyle() & BMPBTN_SHAREIMAGELISTS) != 0;
  HIMAGELIST old = m_inner->SetImageList(list);
  if (old && old != list && !oldShared) ImageList_Destroy(old);
  // The remembered index of the greyed copy refers to the old list and must not cause a
  // replacement in the new one.
  m_inner->ForgetGeneratedImage();
  m_inner->SetBitmapButtonExtendedStyle(shared ? BMPBTN_SHAREIMAGELISTS : 0, BMPBTN_SHAREIMAGELISTS);
  RepaintLive();
}

void CVrnBitmapButton::SetOverlayImage(int image) {
  int overlay = -1;
  if (image >= 0) {
    // Registers the picture as overlay 1 of the current list; DoPaint turns that number into a
    // draw flag. The registration lives in the list, so a new list needs its own. A negative image
    // turns the overlay off.
    ImageList_SetOverlayImage(m_inner->GetImageList(), image, 1);
    overlay = 1;
  }
  if (overlay == m_inner->GetOverlay()) return;
  m_inner->SetOverlay(overlay);
  RepaintLive();
}

void CVrnBitmapButton::SetToolTipText(const wchar_t* text) { m_inner->SetToolTipText(text); }

std::int32_t CVrnBitmapButton::GetControlId() { return m_hWnd ? ::GetDlgCtrlID(m_hWnd) : 0; }

void CVrnBitmapButton::Click(WPARAM wParam, LPARAM lParam) {
  // Fires the event directly without sending a window message, so it also works before the window
  // exists.
  if (!IsEnabled()) return;
  CWin32Args args{this, true, wParam, lParam, 0};
  ClickEvent.Fire(&args);
}

LRESULT CVrnBitmapButton::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  return vrn::ui::controls::FireButtonClicked(this, ClickEvent, wParam, handled);
}

// Keeps the cached styles in step with the window, except for the button type bits. SetDefault
// changes those only in the cache, so copying them from the window would lose the default mark.
LRESULT CVrnBitmapButton::OnStyleChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (const auto* change = reinterpret_cast<const STYLESTRUCT*>(lParam)) {
    if (static_cast<int>(wParam) == GWL_STYLE)
      SetCachedStyle((change->styleNew & ~BS_TYPEMASK) | (GetStyle() & BS_TYPEMASK));
    else if (static_cast<int>(wParam) == GWL_EXSTYLE)
      SetCachedExStyle(change->styleNew);
  }
  return DefWindowProc();
}
