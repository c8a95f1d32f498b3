/*
 * Runs a hover, press and click cycle from mouse messages and draws the result through an
 * off-screen buffer. The bits in m_state link the two halves: the handlers work out a new state,
 * Store keeps it and repaints on a change, and Paint reads it. The mouse capture doubles as the
 * hover sensor, so move, press and release have to take it and give it up in step. Pictures are
 * exchanged through ReplaceImage, which tracks who owns the bitmap.
 */
#include "common/ui/controls/mini_button.h"

#include "common/app/language.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "platform/gdi/module.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {
constexpr BYTE kAlphaHot = 100;
constexpr BYTE kAlphaStrong = 200;

// The coordinates are signed: under capture the pointer can be left of or above the window, for
// example at x = -3.
POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }
}  // namespace

CVrnMiniButton::CVrnMiniButton() {
  m_style |= WS_VISIBLE | WS_CLIPCHILDREN;
  m_preferredWidth = 10;
  m_preferredHeight = 10;
  SetTabStop(false);
}

CVrnMiniButton::~CVrnMiniButton() {
  // Goes through ReplaceImage so that a caller's bitmap is detached before its holder is
  // destroyed.
  ReplaceImage(nullptr, false);
  ClickEvent.Clear();
}

HWND CVrnMiniButton::CreateWindowHandle(HWND parent) {
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle());
}

void CVrnMiniButton::ResetMeasure() {
  CVrnWindow::ResetMeasure();
  const bool image = m_image && !m_image->IsNull();
  // A 16 x 16 picture with a margin of 1 measures 18 x 18; without a picture the margins alone
  // give 2 x 2.
  m_measured.cx = (image ? m_image->GetWidth() : 0) + 2 * m_margin;
  m_measured.cy = (image ? m_image->GetHeight() : 0) + 2 * m_margin;
}

void CVrnMiniButton::ReplaceImage(std::unique_ptr<CImage> image, bool notOwned) {
  // The flag still describes the old holder here, so this has to run before both members are
  // overwritten.
  if (m_image && m_imageNotOwned) m_image->Detach();  // the caller's bitmap survives
  m_image = std::move(image);
  m_imageNotOwned = notOwned;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnMiniButton::SetImageFile(const std::wstring& path) {
  auto image = std::make_unique<CImage>();
  image->Load(path.c_str());  // a failed load leaves an empty holder: no image is drawn
  ReplaceImage(std::move(image), false);
}

void CVrnMiniButton::SetImageResource(HINSTANCE module, UINT bitmapId) {
  auto image = std::make_unique<CImage>();
  image->Attach(static_cast<HBITMAP>(
      LoadImageW(module, MakeIntResource(bitmapId & 0xFFFF), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  ReplaceImage(std::move(image), false);
}

void CVrnMiniButton::SetImageResource(UINT bitmapId) {
  SetImageResource(plat::gdi::ModuleHandle(GetResourceModule()), bitmapId);
}

void CVrnMiniButton::SetImageBitmap(HBITMAP bitmap) {
  auto image = std::make_unique<CImage>();
  image->Attach(bitmap);
  ReplaceImage(std::move(image), true);
}

void CVrnMiniButton::SetCheckable(bool checkable) {
  m_state = checkable ? (m_state | kCheckable) : (m_state & ~kCheckable);
}

void CVrnMiniButton::SetCheck(bool checked) {
  if (!(m_state & kCheckable)) return;
  Store(checked ? (m_state | kChecked) : (m_state & ~kChecked));
}

void CVrnMiniButton::Store(int state) {
  // Mouse moves arrive in quick succession; without this test each one would repaint the button.
  if (state == m_state) return;
  m_state = state;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CVrnMiniButton::Inside(POINT p) const {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

LRESULT CVrnMiniButton::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;  // the template's handling still runs
  int state = m_state;
  if (Inside(PointOf(lParam))) {
    state |= kHot;
    // The capture is how the button learns that the pointer left.
    if (!::GetCapture()) ::SetCapture(m_hWnd);
  } else {
    // While the button is pressed the capture stays even outside, so that the release still
    // arrives here.
    if (!(state & kPressed) && ::GetCapture() == m_hWnd) ::ReleaseCapture();
    state &= ~kHot;
  }
  Store(state);
  return 0;
}

LRESULT CVrnMiniButton::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (Inside(PointOf(lParam))) {
    ::SetCapture(m_hWnd);
    Store(m_state | kHot | kPressed);
  } else {
    Store(m_state & ~(kHot | kPressed));
  }
  return 0;
}

LRESULT CVrnMiniButton::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
  int state = m_state & ~kPressed;
  POINT p = PointOf(lParam);
  // A release outside cancels the click: the checked bit stays as it was and no event fires.
  if (::GetCapture() == m_hWnd && Inside(p)) {
    ::ReleaseCapture();
    state &= ~kHot;
    if (state & kCheckable) state ^= kChecked;
    Store(state);
    // Handlers see the new checked state and a button that is not hot.
    CWin32Args args{this, true, 0, 0, 0};
    ClickEvent.Fire(&args);
    // A handler may have destroyed the window, and the calls below need one.
    if (!m_hWnd) return 0;
    ::GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    // Read again because a handler may have changed it, for instance through SetCheck; the pointer
    // may have moved in the meantime too.
    state = m_state;
  }
  // Hover resumes only when no capture is set, so one that a handler gave to another window is
  // left alone.
  if (Inside(p) && !::GetCapture()) {
    ::SetCapture(m_hWnd);
    state |= kHot;
  } else {
    state &= ~kHot;
  }
  Store(state);
  return 0;
}

LRESULT CVrnMiniButton::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (dc) Paint(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnMiniButton::OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&) {
  Paint(reinterpret_cast<HDC>(wParam));
  return 0;
}

void CVrnMiniButton::Paint(HDC dc) {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  CBackBuffer buffer;
  if (w <= 0 || h <= 0 || !buffer.Create(dc, w, h)) return;
  HDC mem = buffer.GetMemDC();

  CVrnTheme& theme = CVrnTheme::Instance();
  if (!(IsThemedBackground() && theme.IsThemeActive() && SUCCEEDED(theme.DrawThemeParentBackground(m_hWnd, mem, &r))))
    FillSolidRect(mem, r, GetEffectiveBackColor());

  // kPressed alone does not light the button: dragging off clears kHot, so an unchecked button
  // loses its highlight until the pointer returns.
  if (m_state & (kHot | kChecked)) {
    CAlphaBackBuffer highlight((m_state & (kPressed | kChecked)) ? kAlphaStrong : kAlphaHot);
    if (highlight.Create(dc, w, h)) {
      const COLORREF base = GetSysColor(COLOR_HIGHLIGHT);
      DrawBevelRect(highlight.GetMemDC(), r, base, 0, 1);
      CSelectPen pen(highlight.GetMemDC(), ColorAdjustLuma(base, -500, TRUE));
      // With the null brush Rectangle draws just the outline and leaves the bevel fill visible.
      HGDIOBJ oldBrush = SelectObject(highlight.GetMemDC(), GetStockObject(NULL_BRUSH));
      Rectangle(highlight.GetMemDC(), r.left, r.top, r.right, r.bottom);
      SelectObject(highlight.GetMemDC(), oldBrush);
      highlight.AlphaBlendTo(mem, 0, 0);
    }
  }

  if (m_image && !m_image->IsNull() && m_image->GetWidth() > 0 && m_image->GetHeight() > 0) {
    const int iw = m_image->GetWidth(), ih = m_image->GetHeight();
    HDC source = CreateCompatibleDC(dc);
    if (source) {
      HGDIOBJ old = SelectObject(source, m_image->GetHandle());
      const int oldMode = SetStretchBltMode(mem, HALFTONE);
      // Pixels of kTransparentCyan are skipped. A picture larger than the button gets negative
      // offsets and is cut on both sides: 16 wide in 10 starts at -3.
      TransparentBlt(mem, (w - iw) / 2, (h - ih) / 2, iw, ih, source, 0, 0, iw, ih, kTransparentCyan);
      SetStretchBltMode(mem, oldMode);
      SelectObject(source, old);
      DeleteDC(source);
    }
  }
  buffer.BlitTo(dc, 0, 0);
}
