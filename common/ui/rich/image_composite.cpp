/*
 * Plays a changing picture inside a window and attaches a balloon tip to it. While animating, the
 * window's timer calls the transition's Step; a changed frame or alpha goes back through the owner
 * pointer as an Invalidate, and the following paint draws the background and then the transition.
 * Start and Stop request no repaint themselves, so the composite invalidates after calling them.
 * Animation and tip settings made before the window exists are kept and applied in OnCreated.
 */
#include "common/ui/rich/image_composite.h"

#include <utility>

#include "common/app/helpers.h"
#include "common/app/language.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/module.h"

void CVrnImageTransition::InvalidateOwner() {
  // Without an owner a transition can still be configured; its changes just cause no repaint.
  if (m_owner) m_owner->Invalidate();
}

CVrnImageAnimateTransition::CVrnImageAnimateTransition(std::shared_ptr<q7::IPlaybackClock> clock)
    : m_clock(kFramesPerSecond, std::move(clock)) {}

void CVrnImageAnimateTransition::Measure(SIZE* size) {
  if (size) *size = m_frameSize;
}

void CVrnImageAnimateTransition::Start() {
  // Stop leaves frame 0, which may lie outside the cycle: with frames 3 to 7, the clamp moves 0 to
  // 3 before playing resumes.
  Clamp(&m_frame, m_firstFrame, m_lastFrame);
  m_clock.Restart();
}

void CVrnImageAnimateTransition::Stop() { m_frame = 0; }

void CVrnImageAnimateTransition::Step() {
  if (!m_clock.Tick()) return;
  int next = m_frame + 1;
  // One call advances a single frame at most, so late timer messages slow the cycle and skip
  // nothing. With equal first and last frames the value stays the same and no repaint follows.
  if (next > m_lastFrame) next = m_firstFrame;
  SetFrame(next);
}

void CVrnImageAnimateTransition::Draw(HWND, HDC dc, const RECT& rect) {
  // Without columns there is no strip to cut, and a negative frame lies outside it.
  if (m_columns <= 0 || m_frame < 0) return;
  // Frames are numbered row by row from 0. With 4 columns and 16x16 frames, frame 6 is column 2,
  // row 1, so the source is (32, 16) to (48, 32).
  const int column = m_frame % m_columns;
  const int row = m_frame / m_columns;
  const RECT source{column * m_frameSize.cx, row * m_frameSize.cy, (column + 1) * m_frameSize.cx,
                    (row + 1) * m_frameSize.cy};
  m_image.DrawImagePart(dc, rect, source);
}

void CVrnImageAnimateTransition::Change(int& field, int value) {
  if (field == value) return;
  field = value;
  InvalidateOwner();
}

void CVrnImageAnimateTransition::SetFrame(int frame) { Change(m_frame, frame); }
void CVrnImageAnimateTransition::SetFirstFrame(int frame) { Change(m_firstFrame, frame); }
void CVrnImageAnimateTransition::SetLastFrame(int frame) { Change(m_lastFrame, frame); }

CVrnImageFadeTransition::CVrnImageFadeTransition(std::shared_ptr<q7::IPlaybackClock> clock)
    : m_sweep(30, std::move(clock)) {
  m_sweep.SetRepeat(true);
  m_sweep.SetFrom(0);
  m_sweep.SetTo(255);
  m_sweep.SetDuration(800);
}

void CVrnImageFadeTransition::Measure(SIZE* size) {
  if (!size) return;
  // The size is both input and output: it must be set as the preferred size before the first
  // picture is measured again and the result overwrites it.
  m_first.SetPreferredWidth(size->cx);
  m_first.SetPreferredHeight(size->cy);
  m_first.ResetMeasure();
  m_first.GetMeasuredSize(size);
}

void CVrnImageFadeTransition::Start() { m_sweep.Start(); }

void CVrnImageFadeTransition::Stop() {
  m_sweep.SetCurrent(m_sweep.GetTo());
  // Assigned directly because SetAlpha would invalidate the owner. Alpha and sweep differ until
  // the next Step copies the sweep's value.
  m_alpha = 0;
}

void CVrnImageFadeTransition::Step() {
  m_sweep.Step();
  SetAlpha(m_sweep.GetCurrent());
}

void CVrnImageFadeTransition::SetAlpha(int alpha) {
  // Clamping comes before the comparison, so 300 at a current alpha of 255 counts as no change.
  Clamp(&alpha, 0, 255);
  if (alpha == m_alpha) return;
  m_alpha = alpha;
  InvalidateOwner();
}

void CVrnImageFadeTransition::Draw(HWND hwnd, HDC dc, const RECT& rect) {
  if (!m_first.DrawImage(dc, rect)) {
    m_second.DrawImage(dc, rect);
    return;
  }
  CAlphaBackBuffer buffer(m_alpha);
  // If the buffer cannot be created, or the second picture draws nothing into it, the first
  // picture already on the target stays as it is.
  if (!buffer.Create(dc, rect.right - rect.left, rect.bottom - rect.top)) return;
  if (m_second.Draw(hwnd, buffer.GetMemDC(), rect)) buffer.AlphaBlendTo(dc, rect.left, rect.top);
}

void CVrnImageComposite::CBalloonTip::Create(HWND owner) {
  if (m_tip) {
    // The handle may be stale, since the tip is destroyed along with its parent window. It is
    // cleared before the owner check, so a failed Create leaves no tip and the Apply methods do
    // nothing.
    if (::IsWindow(m_tip)) ::DestroyWindow(m_tip);
    m_tip = nullptr;
  }
  if (!owner || !::IsWindow(owner)) return;
  m_owner = owner;
  m_tip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, ::GetParent(owner), nullptr,
                            plat::gdi::ModuleHandle(GetResourceModule()), nullptr);
  if (!m_tip) return;
  ::SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, kMaxWidth);
  // Sends the title and text stored while there was no tip window; m_owner must already be set, as
  // ApplyText identifies the tool by it.
  ApplyTitle();
  ApplyText();
}

void CVrnImageComposite::CBalloonTip::SetTitle(const std::wstring& title, int icon) {
  if (title == m_title && icon == m_icon) return;
  m_title = title;
  m_icon = icon;
  ApplyTitle();
}

void CVrnImageComposite::CBalloonTip::SetText(const std::wstring& text) {
  if (text == m_text) return;
  m_text = text;
  ApplyText();
}

void CVrnImageComposite::CBalloonTip::ApplyTitle() {
  if (!m_tip) return;
  ::SendMessageW(m_tip, TTM_SETTITLEW, static_cast<WPARAM>(m_icon), reinterpret_cast<LPARAM>(m_title.c_str()));
}

void CVrnImageComposite::CBalloonTip::ApplyText() {
  if (!m_tip) return;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // The tool is the owner window itself, and the tooltip subclasses it to see its mouse messages,
  // so the composite relays none. Deleting before adding keeps a text change from registering the
  // same tool twice.
  tool.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
  tool.hwnd = ::GetParent(m_owner);
  tool.uId = reinterpret_cast<UINT_PTR>(m_owner);
  tool.hinst = plat::gdi::ModuleHandle(GetResourceModule());
  tool.lpszText = const_cast<wchar_t*>(m_text.c_str());
  ::SendMessageW(m_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(m_tip, TTM_ACTIVATE, m_text.empty() ? FALSE : TRUE, 0);
}

CVrnImageComposite::CVrnImageComposite() {
  SetStyle(CVrnImage::kDefaultStyle);
  SetPreferredWidth(0);
  SetPreferredHeight(0);
  SetTabStop(false);
}

CVrnImageComposite::~CVrnImageComposite() { m_transition.reset(); }

HWND CVrnImageComposite::CreateWindowHandle(HWND parent) {
  // A style of 0 counts as unset and falls back to the image control's default.
  const DWORD style = GetStyle() != 0 ? GetStyle() : CVrnImage::kDefaultStyle;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

void CVrnImageComposite::OnCreated() {
  ImplBase::OnCreated();
  m_balloon.Create(m_hWnd);
  UpdateAnimation();
}

void CVrnImageComposite::ResetMeasure() {
  // The base runs first because the transition takes m_measured as its input: the fade measures
  // within it, the film strip replaces it.
  ImplBase::ResetMeasure();
  if (m_transition) m_transition->Measure(&m_measured);
}

void CVrnImageComposite::SetAnimating(int animating) {
  if (animating == m_animating) return;
  m_animating = animating;
  UpdateAnimation();
}

void CVrnImageComposite::SetTransition(CVrnImageTransition* transition) {
  // Passing the current transition again must return here, or the reset below would delete the
  // object about to be installed. Ownership passes to the composite, so the pointer must come from
  // new and have no other owner.
  if (transition == m_transition.get()) return;
  if (m_transition) {
    if (m_animating) m_transition->Stop();
    m_transition->SetOwner(nullptr);
    m_transition.reset();
  }
  m_transition.reset(transition);
  if (m_transition) {
    m_transition->SetOwner(this);
    if (m_animating) m_transition->Start();
  }
  Invalidate();
}

void CVrnImageComposite::Invalidate() {
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnImageComposite::UpdateAnimation() {
  // Before the window exists there is nothing to carry the timer, so SetAnimating only records its
  // value until OnCreated calls this again.
  if (!m_hWnd) return;
  if (m_animating) {
    if (m_transition) m_transition->Start();
    ::SetTimer(m_hWnd, kTimerId, kTimerMs, nullptr);
  } else {
    if (m_transition) m_transition->Stop();
    ::KillTimer(m_hWnd, kTimerId);
  }
  Invalidate();
}

void CVrnImageComposite::PaintTo(HDC dc) {
  PaintBuffered(m_hWnd, dc, [this](HDC target, const RECT& client) {
    // The background has to cover the whole client area, because WM_ERASEBKGND is answered without
    // erasing anything.
    CVrnTheme& theme = CVrnTheme::Instance();
    if (IsThemedBackground() && theme.IsThemeActive())
      theme.DrawThemeParentBackground(m_hWnd, target, &client);
    else
      FillSolidRect(target, client, GetEffectiveBackColor());
    if (m_transition) m_transition->Draw(m_hWnd, target, client);
  });
}

LRESULT CVrnImageComposite::OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
  // Only the value 1 steps; another nonzero value keeps the timer running but holds the picture.
  if (m_animating == 1 && m_transition) m_transition->Step();
  return 0;
}

LRESULT CVrnImageComposite::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PaintWindow(m_hWnd, [this](HDC dc) { PaintTo(dc); });
  return 0;
}

LRESULT CVrnImageComposite::OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam) PaintTo(reinterpret_cast<HDC>(wParam));
  return 0;
}
