/*
 * Hosts a play button and a position slider as child windows and keeps both in step with a video
 * it holds by plain pointer. Attaching creates the children, the created step sets their state and
 * range, and each later size change places them. Control runs both ways: the slider's scroll
 * notifications pause, seek and resume the video, while a timer moves the slider to the video's
 * position. m_tracking keeps the two apart: it is set from the first notification of a movement to
 * its end code, and position updates are skipped meanwhile.
 */
#include "common/ui/rich/video_control_bar.h"

#include <cstdint>
#include <string>

#include "common/app/string_res.h"
#include "common/ui/bars/tool_bar.h"
#include "common/ui/rich/vrn_video.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/trackbar.h"

namespace {
// A null window gives 0 and sends nothing, so callers need not check whether a child was created.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return hwnd ? ::SendMessageW(hwnd, message, wParam, lParam) : 0;
}

// Destroys the child window; the handle is cleared only when that succeeded.
void DestroyChild(HWND& hwnd) {
  if (hwnd && ::DestroyWindow(hwnd)) hwnd = nullptr;
}
}  // namespace

CVrnVideoControl::CVrnVideoControl() : m_images(std::make_unique<ToolBarImageLists>()) {
  m_preferredHeight = 22;
  ToolBarImageLists_Init(m_images.get());
}

CVrnVideoControl::~CVrnVideoControl() {
  if (m_slider) {
    if (m_hWnd) ::KillTimer(m_hWnd, kPositionTimer);
    DestroyChild(m_slider);
  }
  DestroyChild(m_toolBar);
  // The tool bar was given the handles of these lists and does not own them, so they go only after
  // its window is destroyed.
  m_images.reset();
  OnSlide.Clear();
}

void CVrnVideoControl::ResetSlider() {
  if (m_slider) {
    // The length takes effect because CreateSlider gives the control TBS_FIXEDLENGTH.
    Send(m_slider, TBM_SETTHUMBLENGTH, 18);
    Send(m_slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, kSliderRange));
    Send(m_slider, TBM_SETLINESIZE, 0, 10);
    Send(m_slider, TBM_SETPAGESIZE, 0, 100);
  }
  UpdatePosition();
}

void CVrnVideoControl::UpdatePosition() {
  if (!m_video || m_tracking || !m_slider) return;
  const std::int64_t duration = m_video->GetDuration();
  // Multiplying before dividing keeps the fraction in whole numbers: position 30 of duration 120
  // gives 1000 * 30 / 120 = 250. A duration of 0 puts the slider at 0 instead of dividing by it.
  const std::int64_t p = duration == 0 ? 0 : kSliderRange * m_video->GetPosition() / duration;
  Send(m_slider, TBM_SETPOS, TRUE, static_cast<LPARAM>(p));
}

void CVrnVideoControl::UpdatePlayState() {
  const bool enabled = m_video && m_video->CanPlay();
  const bool playing = enabled && m_video->IsRunning();
  if (m_slider) {
    ::EnableWindow(m_slider, enabled ? TRUE : FALSE);
    // Setting a timer with the same window and id replaces the running one, so repeated calls do
    // not add timers.
    if (playing)
      ::SetTimer(m_hWnd, kPositionTimer, kPositionTimerMs, nullptr);
    else
      ::KillTimer(m_hWnd, kPositionTimer);
  }
  if (m_toolBar) {
    Send(m_toolBar, TB_ENABLEBUTTON, kPlayCommand, enabled ? TRUE : FALSE);
    // Picture 1 is pause and 0 is play, by the order in which CreateToolBar asks for them.
    // OnPlayCommand reads this picture back to choose its action.
    Send(m_toolBar, TB_CHANGEBITMAP, kPlayCommand, playing ? 1 : 0);
    ::InvalidateRect(m_toolBar, nullptr, TRUE);
  }
}

HWND CVrnVideoControl::SetFocus() {
  if (!m_slider) return CVrnPanelBase::SetFocus();
  ::SetFocus(m_slider);
  return m_slider;
}

void CVrnVideoControl::OnAttach(HWND hwnd) {
  CVrnPanelBase::OnAttach(hwnd);
  CreateSlider();
  CreateToolBar();
}

void CVrnVideoControl::OnCreated() {
  CVrnPanelBase::OnCreated();
  UpdatePlayState();
  ResetSlider();
}

void CVrnVideoControl::CreateSlider() {
  if (m_slider) return;
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  m_slider = ::CreateWindowExW(0, TRACKBAR_CLASSW, L"SlideControl", WS_CHILD | WS_VISIBLE | TBS_NOTICKS | TBS_FIXEDLENGTH,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr,
                               nullptr);
}

void CVrnVideoControl::CreateToolBar() {
  if (m_toolBar) return;
  // 1100 becomes picture 0 (play), 1101 picture 1 (pause), each with its grey copy in the disabled list.
  ToolBarImageLists_GetIndex(m_images.get(), static_cast<int>(kPlayBitmap));
  ToolBarImageLists_GetIndex(m_images.get(), static_cast<int>(kPauseBitmap));
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  m_toolBar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, L"PlayControl",
                                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT |
                                    TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr,
                                nullptr);
  if (!m_toolBar) return;
  // The control learns the size of TBBUTTON from this message, so it has to come before any button
  // is added.
  Send(m_toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON));
  Send(m_toolBar, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16));
  Send(m_toolBar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images->normal.Get()));
  Send(m_toolBar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images->disabled.Get()));
  TBBUTTON button{};
  button.iBitmap = 0;
  button.idCommand = kPlayCommand;
  button.fsState = TBSTATE_ENABLED;
  button.fsStyle = TBSTYLE_BUTTON;
  button.iString = -1;
  Send(m_toolBar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
}

void CVrnVideoControl::OnSize(UINT, SIZE size) {
  // A size that arrives during creation, or one with an empty side, leaves the children where they
  // are.
  if ((m_flags & kFlagCreating) || size.cx <= 0 || size.cy <= 0) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Stays zero without a tool bar, and the slider then takes the full width. With a client width
  // of 300 and a bar 24 wide, the slider starts at 24 and is 276 wide.
  SIZE bar{};
  Send(m_toolBar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&bar));
  const int height = client.bottom - client.top;
  if (m_toolBar) {
    ::SetWindowPos(m_toolBar, nullptr, client.left, client.top, bar.cx, height, SWP_NOACTIVATE | SWP_NOZORDER);
    Send(m_toolBar, TB_AUTOSIZE);
  }
  if (m_slider)
    ::SetWindowPos(m_slider, nullptr, client.left + bar.cx, client.top, client.right - client.left - bar.cx, height,
                   SWP_NOACTIVATE | SWP_NOZORDER);
}

void CVrnVideoControl::OnHScroll(WORD code) {
  if (!m_video) return;
  if (!m_tracking) {
    // The state is taken once per movement, before the pause changes it. State 1 is not paused
    // again, and only state 2 is run again at the end.
    m_savedState = 0;
    m_video->GetState(m_savedState);
    if (m_savedState != 1) m_video->Pause();
    m_tracking = true;
  }
  // Asked of the slider because the notification carries a position only with the thumb codes, not
  // with keys or page clicks.
  const std::int64_t p = Send(m_slider, TBM_GETPOS);
  // The reverse of UpdatePosition: slider 250 in a duration of 120 seeks to 120 * 250 / 1000 = 30.
  m_video->SetPosition(m_video->GetDuration() * p / kSliderRange);
  CWin32Args args{this, true, 0, 0, 0};
  OnSlide.Fire(&args);
  // Until this code comes, further notifications skip the pause step and go on seeking.
  if (code == TB_ENDTRACK) {
    if (m_savedState == 2) m_video->Run();
    m_tracking = false;
  }
}

LRESULT CVrnVideoControl::OnHScrollMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  OnHScroll(LOWORD(wParam));
  return 0;
}

LRESULT CVrnVideoControl::OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (wParam == kPositionTimer) UpdatePosition();
  return 0;
}

LRESULT CVrnVideoControl::OnSizeMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  const auto bits = static_cast<std::uintptr_t>(lParam);
  OnSize(static_cast<UINT>(wParam), SIZE{LOWORD(bits), HIWORD(bits)});
  return 0;
}

LRESULT CVrnVideoControl::OnPlayCommand(WORD, WORD, HWND, BOOL&) {
  if (!m_video) return 0;
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_IMAGE;
  Send(m_toolBar, TB_GETBUTTONINFOW, kPlayCommand, reinterpret_cast<LPARAM>(&info));
  // The picture shown decides, not the video's state. If the button cannot be read, the zeroed
  // info leaves picture 0 and the video is run.
  if (info.iImage == 1)
    m_video->Pause();
  else
    m_video->Run();
  return 0;
}

LRESULT CVrnVideoControl::OnToolTipText(int, NMHDR* header, BOOL&) {
  // The tip keeps the pointer: the text lives for the whole process.
  static std::wstring text;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  LoadStringResource(text, static_cast<UINT>(header->idFrom));
  info->lpszText = text.data();
  // Makes the tool tip keep the text for this button, so it does not ask again.
  info->uFlags |= TTF_DI_SETITEM;
  return 0;
}
