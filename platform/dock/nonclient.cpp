// The parts of the reduced non-client protocol that the look needs: a docked
// pane's vertical caption, the slid-out pane's frame, printing and the
// default procedure without a caption, and the caption buttons' hot look,
// tracked under capture, with their tips.
#include <cstdint>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/dock/pin_float_painter.h"
#include "platform/dock/pane.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/cwindow.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

constexpr UINT_PTR kTipClose = 1;
constexpr UINT_PTR kTipPin = 2;

// A window rectangle (0, 0 its corner) in client coordinates.
RECT InClient(HWND hwnd, const RECT& r) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  POINT origin{w.left, w.top};
  ScreenToClient(hwnd, &origin);
  return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

}  // namespace

bool CDockPane::HasVerticalCaption() const { return m_frame && !m_pinned && !IsLeftRightSide(m_info.side); }

PaneGeometry CDockPane::DockedGeometryOf(int width, int height) const {
  const bool vertical = HasVerticalCaption();
  return PaneGeometryOf(width, height, Painter().CaptionThickness(!vertical), m_buttons.pin, vertical);
}

LRESULT CDockPane::PrintFrame(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  // The default procedure prints the rest; the frame is ours.
  const LRESULT result = DefWindowProcW(hwnd, WM_PRINT, wParam, lParam & ~PRF_NONCLIENT);
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (dc && (lParam & PRF_NONCLIENT) && (!(lParam & PRF_CHECKVISIBLE) || IsWindowVisible(hwnd))) PaintFrame(dc);
  return result;
}

LRESULT CDockPane::DefaultWithoutCaption(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The default procedure keeps the text or icon; without WS_CAPTION it paints no caption of its own.
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (style & WS_CAPTION) SetWindowLongW(hwnd, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION));
  const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
  if (style & WS_CAPTION) SetWindowLongW(hwnd, GWL_STYLE, style);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return result;
}

// The frame of the pane's state into a DC whose origin is the window's corner, the client left alone.
void CDockPane::PaintFrame(HDC dc) {
  RECT w{};
  GetWindowRect(m_hwnd, &w);
  const RECT window{0, 0, w.right - w.left, w.bottom - w.top};
  const int saved = SaveDC(dc);
  if (IsPinned()) {
    const SlidGeometry g = SlidGeometryOf(static_cast<int>(window.right), static_cast<int>(window.bottom),
                                          Painter().CaptionThickness(true), m_info.side);
    ExcludeClipRect(dc, g.client.left, g.client.top, g.client.right, g.client.bottom);
    PinFloatPainter().PaintSlidPane(m_hwnd, dc, window, g, m_buttons, m_info.side);
  } else {
    const PaneGeometry g = Geometry();
    ExcludeClipRect(dc, g.client.left, g.client.top, g.client.right, g.client.bottom);
    if (IsFloating())
      PinFloatPainter().PaintFloatingFrame(m_hwnd, dc, window, g, m_buttons);
    else
      Painter().PaintPaneFrame(m_hwnd, dc, window, g, m_buttons);
  }
  RestoreDC(dc, saved);
}

// The pointer rests on a caption button: it is drawn hot and the pane takes
// the capture until the pointer leaves it (or presses it).
void CDockPane::StartHot(LRESULT button) {
  if (!m_tip) {
    const INITCOMMONCONTROLSEX bars{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&bars);
    m_tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, nullptr, nullptr);
    for (UINT_PTR id : {kTipClose, kTipPin}) {
      TTTOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.hwnd = m_hwnd;
      ti.uId = id;
      ti.lpszText = const_cast<wchar_t*>(L"");
      if (m_tip) SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  if (m_tip) {
    // The tools follow the buttons in client coordinates (the caption lies outside the client: negative ones).
    const PaneGeometry g = Geometry();
    const RECT pin = m_buttons.pin || IsPinned() ? g.pin : RECT{};
    const wchar_t* pinText = IsPinned() ? L"Click to dock window" : L"Click to auto hide window";
    for (UINT_PTR id : {kTipClose, kTipPin}) {
      TTTOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.hwnd = m_hwnd;
      ti.uId = id;
      ti.rect = InClient(m_hwnd, id == kTipClose ? g.close : pin);
      SendMessageW(m_tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
      ti.lpszText = const_cast<wchar_t*>(id == kTipClose ? L"Click to close window" : pinText);
      SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  m_mode = Mode::Hot;
  m_buttons.hot = button;
  m_buttons.pressed = false;
  SetCapture(m_hwnd);
  RedrawFrame();
}

void CDockPane::TrackHot(POINT screen) {
  if (HitTest(screen) == m_buttons.hot) {
    RelayToTip(screen);
    return;
  }
  RelayToTip(screen);  // off the tool: the tip goes
  EndTracking();
}

void CDockPane::RelayToTip(POINT screen) {
  if (!m_tip) return;
  POINT client = screen;
  ScreenToClient(m_hwnd, &client);
  const MSG msg{m_hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), 0, screen};
  SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

void CDockPane::PopTip() {
  if (m_tip && IsWindow(m_tip)) SendMessageW(m_tip, TTM_POP, 0, 0);
}

}  // namespace plat::dock
