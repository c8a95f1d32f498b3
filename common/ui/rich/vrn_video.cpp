/*
 * Plays a video file in a window by driving a DirectShow filter graph that ends in a Video Mixing
 * Renderer. Opening a file discards the old graph, builds a new one, renders the file into it and
 * attaches the renderer's own window as a child of this one. Transport, seeking, overlay and
 * snapshot code then asks the graph or the renderer for an interface at the time of use and skips
 * the work when there is none. Graph events return as a window message that drives repeat, stop
 * and error display. While the video window is hidden, painting falls back to the border colour
 * and a message box.
 */
#include "common/ui/rich/vrn_video.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/app/system_utils.h"
#include "common/ui/controls/icon.h"
#include "common/ui/core/light_button_face.h"
#include "common/ui/rich/vrn_image.h"
#include "platform/com/activation.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kControlBarHeight = 22;
// Stream times count 100 ns units, so a frame at 25 frames per second lasts 400000 of them.
constexpr std::int64_t kUnitsPerSecond = 10000000;

// Without a log manager the text is dropped.
void LogVideoWarning(const std::wstring& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogWarning, text, 0);
}

// Shared by every video window: the warning icon and the message box's colours.
struct MessageBoxLook {
  CVrnIcon icon;
  COLORREF fill = 0;
  COLORREF outline = 0;
};
// Null until the first CVrnVideo is constructed; OnPaint can use it unchecked because a
// constructed window comes first.
MessageBoxLook* g_look = nullptr;

std::wstring UnknownErrorText(HRESULT hr) {
  wchar_t text[40];
  std::swprintf(text, 40, L"Unknown error: 0x%08X", static_cast<unsigned>(hr));
  return text;
}

// What the window shows for a failure of its graph.
std::wstring ErrorText(HRESULT hr) {
  // A code of the interface facility means what its interface says: the system's text for the same
  // number belongs to another interface (0x80040200 would read as a connection point's).
  const bool interfaceCode = ((static_cast<DWORD>(hr) >> 16) & 0x1FFF) == 4;
  // The facility is in bits 16 to 28: 0x80040200 gives 0x8004 & 0x1FFF = 4 and skips the system
  // text, while 0x80070002 gives 7 and looks it up.
  std::wstring text = interfaceCode ? std::wstring() : FormatSystemError(static_cast<DWORD>(hr));
  return text.empty() ? UnknownErrorText(hr) : text;
}

// Where the pixels of a packed DIB begin, when the header, the colour table and the pixels all lie inside
// the buffer; -1 otherwise.
std::int64_t PackedDibPixelOffset(const std::vector<std::uint8_t>& buffer) {
  if (buffer.size() < sizeof(BITMAPINFOHEADER)) return -1;
  BITMAPINFOHEADER h;
  std::memcpy(&h, buffer.data(), sizeof(h));
  // A negative height marks a top-down bitmap and is accepted; zero is refused here because the
  // row count divides further down.
  if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return -1;
  if (h.biCompression != BI_RGB) return -1;
  const int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
  // Up to 8 bits a zero biClrUsed means the full table, so 8 bits give 256 entries and 1024 bytes.
  // Above 8 bits a table exists only if biClrUsed says so.
  const std::int64_t colors = bits > 8 ? std::int64_t(h.biClrUsed) : h.biClrUsed ? std::int64_t(h.biClrUsed) : 1LL << bits;
  const std::int64_t table = 4 * colors;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
  const std::int64_t stride = (std::int64_t(h.biWidth) * bits + 31) / 32 * 4;
  // Widened before the sign is dropped, because the lowest 32-bit height has no positive
  // counterpart in 32 bits.
  const std::int64_t rows = std::llabs(std::int64_t(h.biHeight));
  const std::int64_t offset = std::int64_t(sizeof(BITMAPINFOHEADER)) + table;
  const auto size = static_cast<std::int64_t>(buffer.size());
  // Dividing the room by the rows avoids a product that could overflow. For 100 x 100 at 24 bits
  // the stride is 300 and the offset 40: 30040 bytes pass, 30039 leave 29999 / 100 = 299 and are
  // refused.
  if (offset > size || stride > (size - offset) / rows) return -1;
  return offset;
}

}  // namespace

// ---- The graph's interfaces --------------------------------------------------------------------------

template <class I>
CComPtr<I> CVrnVideo::Graph() const {
  // Stays empty without a graph or when the graph lacks the interface, so callers test the result.
  // The returned pointer holds its own reference and outlives a release of m_graph.
  CComPtr<I> p;
  if (m_graph) m_graph.QueryInterface(&p);
  return p;
}

template <class I>
CComPtr<I> CVrnVideo::Renderer() const {
  // The same contract as Graph, asked of the renderer filter itself.
  CComPtr<I> p;
  if (m_renderer) m_renderer.QueryInterface(&p);
  return p;
}

CVrnVideo::CVrnVideo() {
  if (!g_look) {
    // Made once for the process and kept: every video window draws its message box with them.
    static MessageBoxLook look;
    if (!look.icon.GetHandle()) {
      // A shared icon belongs to the system and must not be destroyed, hence the unowned
      // attachment below.
      HICON icon = static_cast<HICON>(LoadImageW(nullptr, IDI_WARNING, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
      if (icon) look.icon.AttachUnowned(icon);
    }
    look.fill = GetLightButtonFaceColor();
    // The luma step is in tenths of a percent, so the outline is the fill colour darkened by 30
    // percent.
    look.outline = ColorAdjustLuma(look.fill, -300, TRUE);
    g_look = &look;
  }
}

CVrnVideo::~CVrnVideo() {
  ReleaseGraph();
  m_clock.Release();
}

HWND CVrnVideo::CreateWindowHandle(HWND parent) {
  // WS_CLIPCHILDREN is added to whatever style was set: the video window is a child, and painting
  // the background must not run over it.
  const DWORD style = (GetStyle() ? GetStyle() : DWORD(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS)) | WS_CLIPCHILDREN;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

// ---- Graph --------------------------------------------------------------------------------------------

void CVrnVideo::CreateGraph() {
  // A failed creation leaves its pointer null, which later calls notice through Graph and
  // Renderer; no error is returned from here.
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, &m_graph);
  CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, &m_renderer);
  if (m_graph && m_renderer) m_graph->AddFilter(m_renderer, L"Video Mixing Renderer");
  // The rendering mode has to be chosen before the renderer's input is connected, so it is set
  // here and not after RenderFile.
  if (auto config = Renderer<IVMRFilterConfig>()) config->SetRenderingMode(VMRMode_Windowed);
}

void CVrnVideo::ReleaseGraph() {
  // The video window is hidden before it loses its owner, otherwise it could appear for a moment
  // as a top-level window. The owner and the message drain are cleared while the graph still
  // exists, so that it stops sending messages to this window.
  if (auto window = Graph<IVideoWindow>()) {
    window->put_Visible(OAFALSE);
    window->put_MessageDrain(0);
    window->put_Owner(0);
  }
  m_renderer.Release();
  m_graph.Release();
}

void CVrnVideo::RebuildGraph() {
  // The old graph is stopped before its references go; the wait is bounded, and the rebuild
  // continues even if the stop was not reached.
  Stop();
  ReleaseGraph();
  CreateGraph();
  // Without a window there is nothing to notify. OnCreate sets the event window and the volume
  // later for a graph that was built early.
  if (!m_hWnd) return;
  if (auto aspect = Renderer<IVMRAspectRatioControl>())
    aspect->SetAspectRatioMode(m_keepAspectRatio ? VMR_ARMODE_LETTER_BOX : VMR_ARMODE_NONE);
  if (auto events = Graph<IMediaEventEx>()) events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hWnd), kMsgGraphEvent, 0);
  // IBasicAudio counts in hundredths of a decibel: -20 becomes -2000.
  if (auto audio = Graph<IBasicAudio>()) audio->put_Volume(m_volume * 100);
  if (auto seeking = Graph<IMediaSeeking>()) seeking->SetRate(m_rate);
}

// Used by OnCreate for a file that was opened before the window existed. The message drain passes
// mouse and keyboard input over the picture to this window, which would otherwise not see it.
void CVrnVideo::BindVideoWindow() {
  if (auto window = Graph<IVideoWindow>()) {
    window->put_Owner(reinterpret_cast<OAHWND>(m_hWnd));
    window->put_WindowStyle(LONG(WS_CHILD | WS_CLIPSIBLINGS));
    window->put_BorderColor(static_cast<LONG>(m_borderColor));
    window->put_MessageDrain(reinterpret_cast<OAHWND>(m_hWnd));
  }
}

bool CVrnVideo::SetFileName(const std::wstring& path) {
  // The same path neither reloads nor fires OnFileChanged. For a new path the result tells whether
  // the handlers returned non-zero, not whether the file could be rendered; that is kept in
  // m_renderResult.
  if (path == m_fileName) return false;
  m_messageText.clear();
  m_fileName = path;
  // S_FALSE stands for "not rendered": it is no failure, so no error text appears, yet
  // UpdateVideoWindow does not show the video for it. It remains when no graph could be made.
  m_renderResult = S_FALSE;
  m_playedFrom = 0;
  RebuildGraph();
  if (m_graph) {
    // Added before RenderFile because the graph tries the filters it already holds before it
    // searches the registered ones.
    CCustomGraphBuilder(m_graph).AddDefaultFilters();
    m_renderResult = m_graph->RenderFile(path.c_str(), nullptr);
    if (FAILED(m_renderResult)) m_messageText = ErrorText(m_renderResult);
  }
  if (auto window = Graph<IVideoWindow>()) {
    // Otherwise the video window would show itself as soon as the graph runs; UpdateVideoWindow
    // decides that from the render result.
    window->put_AutoShow(OAFALSE);
    window->put_Owner(reinterpret_cast<OAHWND>(m_hWnd));
    window->put_WindowStyle(LONG(WS_CHILD | WS_CLIPSIBLINGS));
    window->put_BorderColor(static_cast<LONG>(m_borderColor));
    window->put_MessageDrain(reinterpret_cast<OAHWND>(m_hWnd));
    window->put_Visible(OAFALSE);
  }
  // The caller's clock is kept across files and has to be given to each new graph.
  if (m_clock)
    if (auto filter = Graph<IMediaFilter>()) filter->SetSyncSource(m_clock);
  // Needs the pin connection that RenderFile makes, so it cannot move above it.
  ReadFrameRate();
  if (m_hWnd) {
    UpdateVideoWindow();
    if (m_control && m_controlVisible) m_control->ResetSlider();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  if (m_control) m_control->UpdatePlayState();
  CWin32Args args;
  args.sender = this;
  return OnFileChanged.Fire(&args) != 0;
}

void CVrnVideo::ReadFrameRate() {
  // Zero means unknown and remains for a missing renderer, an unconnected pin or another format.
  m_frameRate = 0.0;
  if (!m_renderer) return;
  CComPtr<IPin> pin;
  if (FAILED(m_renderer->FindPin(L"VMR Input0", &pin)) || !pin) return;
  AM_MEDIA_TYPE type{};
  if (FAILED(pin->ConnectionMediaType(&type))) return;
  const GUID& f = type.formattype;
  // All four formats begin with the same fields: two rectangles (32 bytes) and two rates (8
  // bytes), then the 8-byte average frame time at offset 40, hence at least 48 bytes. A frame time
  // of 400000 gives 25 frames per second.
  if ((f == FORMAT_VideoInfo || f == FORMAT_VideoInfo2 || f == FORMAT_MPEGVideo || f == FORMAT_MPEG2Video) &&
      type.pbFormat && type.cbFormat >= 48) {
    std::int64_t frameTime = 0;
    std::memcpy(&frameTime, type.pbFormat + 40, sizeof(frameTime));
    if (frameTime != 0) m_frameRate = 1.0 / (double(frameTime) / double(kUnitsPerSecond));
  }
  // ConnectionMediaType hands the format block to the caller, so it is freed whether or not the
  // format was recognised.
  FreeMediaType(type);
}

// ---- Transport ----------------------------------------------------------------------------------------

bool CVrnVideo::GetState(int& state) {
  // States are 0 stopped, 1 paused and 2 running. The call may block up to kTransportWaitMs while
  // a transition is in progress; anything but a settled answer returns false with state 0, so
  // callers must look at the result.
  state = 0;
  auto control = Graph<IMediaControl>();
  if (!control) return false;
  OAFilterState s = State_Stopped;
  if (control->GetState(LONG(kTransportWaitMs), &s) != S_OK) return false;
  state = static_cast<int>(s);
  return true;
}

bool CVrnVideo::IsRunning() {
  int state = 0;
  return GetState(state) && state == 2;
}

bool CVrnVideo::IsPaused() {
  int state = 0;
  return GetState(state) && state == 1;
}

bool CVrnVideo::WaitForState(int wanted, std::chrono::steady_clock::time_point deadline) {
  auto control = Graph<IMediaControl>();
  // Without a graph there is nothing to wait for, which counts as reached.
  if (!control) return true;
  for (;;) {
    // Rounded up, and the end judged on the clock: a truncated remainder gave up before the bound.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    OAFilterState s = State_Stopped;
    // GetState itself waits for the time left, so a graph still in transition needs no extra sleep
    // before the next round.
    const HRESULT hr = control->GetState(LONG(std::max<std::int64_t>(0, left.count())), &s);
    if (hr == S_OK && s == wanted) return true;
    if (FAILED(hr) || std::chrono::steady_clock::now() >= deadline) break;
    // Settled in another state: look again shortly, as the graph may still be on its way.
    if (hr == S_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached after a failed query as well as after the deadline.
  LogVideoWarning(std::wstring(L"The video \"") + m_fileName + L"\" did not reach the " +
                  (wanted == 1 ? L"paused" : L"stopped") + L" state within 2 s; the wait was given up.");
  return false;
}

void CVrnVideo::Run() {
  int state = 0;
  // Starts only from a state that could be read and is not already running, and does not wait for
  // the graph to get there.
  if (GetState(state) && state != 2)
    if (auto control = Graph<IMediaControl>()) control->Run();
  if (m_control) m_control->UpdatePlayState();
}

// Brings the graph to paused for 1 and to stopped otherwise. Nothing is sent when the state cannot
// be read or is already the wanted one. The calling thread blocks during the wait, and a wait
// given up is only logged, so callers cannot assume the state was reached.
void CVrnVideo::Settle(int wanted) {
  // The state read and the wait share one bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransportWaitMs);
  int state = 0;
  if (GetState(state) && state != wanted) {
    if (auto control = Graph<IMediaControl>()) {
      if (wanted == 1)
        control->Pause();
      else
        control->Stop();
      WaitForState(wanted, deadline);
    }
  }
  if (m_control) m_control->UpdatePlayState();
}

void CVrnVideo::Pause() { Settle(1); }

void CVrnVideo::Stop() { Settle(0); }

bool CVrnVideo::CanPlay() {
  if (m_fileName.empty()) return false;
  // Works on a copy, so m_fileName keeps the exact text that SetFileName compares with.
  std::wstring path = m_fileName;
  if (!PathExists(CanonicalizePath(path))) return false;
  // Only these two render results turn the answer to false; other failures do not.
  return m_renderResult != VFW_E_INVALIDMEDIATYPE && m_renderResult != VFW_E_INVALIDSUBTYPE;
}

// ---- Position, frames and time ------------------------------------------------------------------------

std::int64_t CVrnVideo::GetDuration() {
  // In 100 ns units; 0 without a graph or when the length cannot be read.
  REFERENCE_TIME d = 0;
  if (auto seeking = Graph<IMediaSeeking>()) seeking->GetDuration(&d);
  return d;
}

std::int64_t CVrnVideo::GetPosition() {
  REFERENCE_TIME p = 0;
  if (auto seeking = Graph<IMediaSeeking>()) seeking->GetPositions(&p, nullptr);
  return p;
}

void CVrnVideo::SetPosition(std::int64_t position) {
  if (auto seeking = Graph<IMediaSeeking>()) {
    // SetPositions takes a pointer it may write through, hence the local copy.
    REFERENCE_TIME p = position;
    seeking->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  // Remembered as the start of this stretch of play: OnGraphEvent repeats a clip only if the
  // position has moved past it.
  m_playedFrom = position;
  if (m_control && m_controlVisible) m_control->UpdatePosition();
}

bool CVrnVideo::IsPositionInRange() {
  const std::int64_t p = GetPosition();
  // The end is excluded, so a clip of unknown length, with duration 0, has no position in range.
  return p >= 0 && p < GetDuration();
}

std::int64_t CVrnVideo::GetFrameCount() {
  auto seeking = Graph<IMediaSeeking>();
  if (!seeking) return 0;
  REFERENCE_TIME d = 0;
  seeking->GetDuration(&d);
  if (seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK) {
    // The duration above is in the seeker's current time format, so that format is the source of
    // the conversion, not an assumed one.
    GUID current = TIME_FORMAT_MEDIA_TIME;
    seeking->GetTimeFormat(&current);
    REFERENCE_TIME frames = 0;
    if (seeking->ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, d, &current) == S_OK) return frames;
  }
  // Without frame seeking the count comes from the time: 10 s are 100000000 units, times 25 and
  // 0.0000001 gives 250. Rounding to nearest absorbs a duration that is slightly off a whole
  // frame.
  return static_cast<std::int64_t>(std::nearbyint(double(d) * FrameArithmeticRate() * 0.0000001));
}

std::int64_t CVrnVideo::GetCurrentFrame() {
  auto seeking = Graph<IMediaSeeking>();
  if (!seeking) return 0;
  REFERENCE_TIME p = 0;
  if (seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK) {
    // The format is switched for this one query and put back, because GetPosition and SetPosition
    // rely on 100 ns units.
    GUID previous = TIME_FORMAT_MEDIA_TIME;
    seeking->GetTimeFormat(&previous);
    seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
    seeking->GetPositions(&p, nullptr);
    seeking->SetTimeFormat(&previous);
    return p;
  }
  seeking->GetPositions(&p, nullptr);
  // Rounded down to the frame being shown: 600000 units at 25 frames per second are 1.5 and give
  // frame 1.
  return static_cast<std::int64_t>(std::floor(double(p) * FrameArithmeticRate() * 0.0000001));
}

void CVrnVideo::SetFramePosition(std::int64_t frame) {
  if (auto seeking = Graph<IMediaSeeking>()) {
    REFERENCE_TIME p;
    if (seeking->IsFormatSupported(&TIME_FORMAT_FRAME) == S_OK) {
      GUID previous = TIME_FORMAT_MEDIA_TIME;
      seeking->GetTimeFormat(&previous);
      seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
      p = frame;
      seeking->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      seeking->SetTimeFormat(&previous);
    } else {
      // Rounded up so that GetCurrentFrame, which rounds down, returns the same frame. At 30
      // frames per second frame 1 starts at 333333.3: 333334 reads back as 1.000002, frame 1,
      // while 333333 would read as 0.999999, frame 0.
      p = static_cast<REFERENCE_TIME>(std::ceil(double(frame) * double(kUnitsPerSecond) / FrameArithmeticRate()));
      seeking->SetPositions(&p, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    // Kept in 100 ns units even when the seek went by frame number, since it is compared with
    // GetPosition.
    m_playedFrom = static_cast<std::int64_t>(double(frame) * double(kUnitsPerSecond) / FrameArithmeticRate());
  }
  if (m_control) m_control->UpdatePosition();
}

// Microseconds: m_timeOrigin is the time that belongs to m_basePosition. With origin 1000 and base
// 0, position 50000 gives 1000 + 5000 = 6000.
double CVrnVideo::GetTime() { return m_timeOrigin + double(GetPosition() - m_basePosition) / 10.0; }

void CVrnVideo::SetTime(double microseconds) {
  // The inverse of GetTime, cut to whole microseconds before scaling: 6000 with origin 1000 and
  // base 0 gives 5000 * 10 = 50000.
  SetPosition(static_cast<std::int64_t>(std::trunc(microseconds - m_timeOrigin)) * 10 + m_basePosition);
}

void CVrnVideo::SetTimeOrigin(double origin, std::int64_t basePosition) {
  m_timeOrigin = origin;
  m_basePosition = basePosition;
}

// ---- Settings -----------------------------------------------------------------------------------------

void CVrnVideo::SetKeepAspectRatio(bool keep) {
  if (keep == m_keepAspectRatio) return;
  // Remembered even without a renderer, because RebuildGraph applies it to each new one.
  // DrawSnapshot reads it too.
  m_keepAspectRatio = keep;
  if (auto aspect = Renderer<IVMRAspectRatioControl>())
    aspect->SetAspectRatioMode(keep ? VMR_ARMODE_LETTER_BOX : VMR_ARMODE_NONE);
}

void CVrnVideo::SetBorderColor(COLORREF color) {
  if (color == m_borderColor) return;
  m_borderColor = color;
  if (m_hWnd)
    if (auto window = Graph<IVideoWindow>()) window->put_BorderColor(static_cast<LONG>(color));
}

// Read by the next ShowOverlayBitmap call that asks for a colour key; an overlay already shown
// keeps its own.
void CVrnVideo::SetOverlayColorKey(COLORREF key) { m_overlayColorKey = key; }

void CVrnVideo::SetControlVisible(bool visible) {
  if (visible == m_controlVisible) return;
  m_controlVisible = visible;
  if (m_control) m_control->SetVisible(visible);
  UpdateVideoWindow();
  if (m_control && m_control->IsVisible()) {
    m_control->ResetSlider();
    m_control->UpdatePosition();
  }
}

void CVrnVideo::SetVolume(int decibels) {
  // Stored first, so that a graph built later gets the same volume.
  m_volume = decibels;
  if (auto audio = Graph<IBasicAudio>()) audio->put_Volume(decibels * 100);
}

void CVrnVideo::SetBalance(int balance) {
  m_balance = balance;
  if (auto audio = Graph<IBasicAudio>()) audio->put_Balance(balance * 100);
}

void CVrnVideo::SetMessageText(const std::wstring& text) {
  // Visible only while the video window is hidden; the next change of file clears it.
  m_messageText = text;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnVideo::SetRepeat(bool repeat) { m_repeat = repeat; }

void CVrnVideo::SetRate(double rate) {
  // Differences up to 0.001 count as no change, which spares the stop and restart below.
  if (std::fabs(m_rate - rate) <= 0.001) return;
  m_rate = rate;
  auto seeking = Graph<IMediaSeeking>();
  if (!seeking) return;
  int state = 0;
  // An unreadable state is treated as stopped, so playback is not resumed afterwards.
  if (!GetState(state)) state = 0;
  // The rate is changed on a stopped graph, then the earlier paused or running state is restored.
  Stop();
  seeking->SetRate(rate);
  if (state == 1)
    Pause();
  else if (state == 2)
    Run();
}

void CVrnVideo::SetSyncSource(IReferenceClock* clock) {
  m_clock = clock;
  if (!m_graph) return;
  // A graph accepts a new clock only while stopped. It is left stopped; the caller starts it
  // again.
  Stop();
  if (!clock) {
    // A null clock means the graph's own choice. Passing null to the filter's SetSyncSource would
    // instead run the graph with no clock at all.
    m_graph->SetDefaultSyncSource();
  } else if (auto filter = Graph<IMediaFilter>()) {
    filter->SetSyncSource(clock);
  }
}

// ---- Drawing ------------------------------------------------------------------------------------------

void CVrnVideo::UpdateVideoWindow() {
  if (!m_hWnd) return;
  auto window = Graph<IVideoWindow>();
  if (!window) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  window->SetWindowPosition(client.left, client.top, client.right - client.left, client.bottom - client.top);
  const HRESULT r = m_renderResult;
  // Success codes outside this list, S_FALSE among them, keep the video window hidden, and OnPaint
  // then fills the area.
  const bool show = r == S_OK || r == VFW_S_DUPLICATE_NAME || r == VFW_S_PARTIAL_RENDER || r == VFW_S_AUDIO_NOT_RENDERED;
  window->put_Visible(show ? OATRUE : OAFALSE);
}

void CVrnVideo::ResetMeasure() {
  ImplBase::ResetMeasure();
  if (auto window = Graph<IVideoWindow>()) {
    LONG w = 0, h = 0;
    // The renderer's ideal size replaces the base class's measure when it can be read.
    if (SUCCEEDED(window->GetMinIdealImageSize(&w, &h))) m_measured = SIZE{w, h};
  }
  if (m_control && m_controlVisible) m_measured.cy += kControlBarHeight;
  // Preferred sizes act as minimums: a 240 high video with the control measures 262, and a
  // preferred height of 300 raises it to 300.
  m_measured.cx = std::max<LONG>(m_measured.cx, m_preferredWidth);
  m_measured.cy = std::max<LONG>(m_measured.cy, m_preferredHeight);
}

void CVrnVideo::DrawSnapshot(HDC hdc) {
  if (!m_hWnd || !hdc) return;
  auto video = Renderer<IBasicVideo>();
  if (!video) return;
  LONG size = 0;
  // The first call, with no buffer, only asks for the size; the second fills the buffer.
  if (FAILED(video->GetCurrentImage(&size, nullptr)) || size <= 0) return;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  if (FAILED(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(buffer.data())))) return;
  if (size <= 0 || static_cast<std::size_t>(size) < buffer.size()) buffer.resize(static_cast<std::size_t>(std::max<LONG>(size, 0)));
  // The renderer's buffer is trusted no further than its own length.
  const std::int64_t offset = PackedDibPixelOffset(buffer);
  if (offset < 0) return;
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(buffer.data());
  HBITMAP bitmap = CreateDIBitmap(hdc, header, CBM_INIT, buffer.data() + offset,
                                  reinterpret_cast<const BITMAPINFO*>(buffer.data()), DIB_RGB_COLORS);
  if (!bitmap) return;
  LONG left = 0, top = 0, width = 0, height = 0;
  video->GetDestinationPosition(&left, &top, &width, &height);
  // The destination is the whole letterboxed area, so the picture's share is worked out here. A
  // 320 x 240 video in 400 x 400 gives h2 = 300 and w2 = 533: the width is the limit, so top moves
  // down 50 and the height becomes 300. In 800 x 300, w2 = 400 and left moves 200.
  if (m_keepAspectRatio) {
    LONG vw = 0, vh = 0;
    video->GetVideoSize(&vw, &vh);
    if (vw > 0 && vh > 0) {
      const LONG h2 = static_cast<LONG>(std::int64_t(width) * vh / vw);
      const LONG w2 = static_cast<LONG>(std::int64_t(height) * vw / vh);
      if (width < w2) {
        top += (height - h2) / 2;
        height = h2;
      } else {
        left += (width - w2) / 2;
        width = w2;
      }
    }
  }
  const int bw = header->biWidth, bh = static_cast<int>(std::llabs(header->biHeight));
  const int oldMode = SetStretchBltMode(hdc, COLORONCOLOR);
  HDC source = CreateCompatibleDC(hdc);
  HDC copyDc = CreateCompatibleDC(hdc);
  HBITMAP copy = CreateCompatibleBitmap(hdc, bw, bh);
  // If one of the three could not be made, nothing is drawn, but the clean-up below still runs.
  if (source && copyDc && copy) {
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldCopy = SelectObject(copyDc, copy);
    BitBlt(copyDc, 0, 0, bw, bh, source, 0, 0, SRCCOPY);
    StretchBlt(hdc, left, top, width, height, copyDc, 0, 0, bw, bh, SRCCOPY);
    // The bitmaps are selected out first because GDI does not delete one that is still selected in
    // a DC.
    SelectObject(copyDc, oldCopy);
    SelectObject(source, oldSource);
  }
  if (copy) DeleteObject(copy);
  if (copyDc) DeleteDC(copyDc);
  if (source) DeleteDC(source);
  DeleteObject(bitmap);
  SetStretchBltMode(hdc, oldMode);
}

void CVrnVideo::ShowOverlayBitmap(HDC hdc, int width, int height, float opacity, bool useColorKey) {
  if (auto window = Graph<IVideoWindow>()) {
    LONG l = 0, t = 0, w = 0, h = 0;
    window->GetWindowPosition(&l, &t, &w, &h);
    // The video window's size divides below, so an empty one gets no overlay.
    if (auto mixer = Renderer<IVMRMixerBitmap>(); mixer && w > 0 && h > 0) {
      VMRALPHABITMAP bitmap{};
      bitmap.dwFlags = VMRBITMAP_HDC | (useColorKey ? VMRBITMAP_SRCCOLORKEY : 0);
      bitmap.hdc = hdc;
      bitmap.rSrc = RECT{0, 0, width, height};
      // The target is a fraction of the video window: a bitmap 100 wide in a window 400 wide ends
      // at 0.25 and keeps its pixel size. The fraction is fixed at this call and does not follow a
      // later resize.
      bitmap.rDest = NORMALIZEDRECT{0.0f, 0.0f, float(width) / float(w), float(height) / float(h)};
      bitmap.fAlpha = opacity;
      bitmap.clrSrcKey = m_overlayColorKey;
      mixer->SetAlphaBitmap(&bitmap);
    }
  }
  if (auto control = Renderer<IVMRMixerControl>()) {
    DWORD prefs = 0;
    control->GetMixingPrefs(&prefs);
    // Point filtering and bilinear filtering are alternatives, so one is cleared as the other is
    // set; HideOverlayBitmap swaps them back.
    control->SetMixingPrefs((prefs | MixerPref_PointFiltering) & ~MixerPref_BiLinearFiltering);
  }
}

void CVrnVideo::HideOverlayBitmap() {
  if (auto mixer = Renderer<IVMRMixerBitmap>()) {
    VMRALPHABITMAP bitmap{};
    // The current parameters are read first, so that only the flags differ in the update.
    mixer->GetAlphaBitmapParameters(&bitmap);
    bitmap.dwFlags = VMRBITMAP_DISABLE;
    mixer->UpdateAlphaBitmapParameters(&bitmap);
  }
  if (auto control = Renderer<IVMRMixerControl>()) {
    DWORD prefs = 0;
    control->GetMixingPrefs(&prefs);
    control->SetMixingPrefs((prefs | MixerPref_BiLinearFiltering) & ~MixerPref_PointFiltering);
  }
}

// ---- Messages -----------------------------------------------------------------------------------------

LRESULT CVrnVideo::OnMouseMoveMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  CWin32Args args;
  args.sender = this;
  args.wParam = wParam;
  args.lParam = lParam;
  OnMouseMove.Fire(&args);
  return args.result;
}

LRESULT CVrnVideo::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PaintWindow(m_hWnd, [this](HDC dc) {
    if (auto window = Graph<IVideoWindow>()) {
      LONG visible = 0;
      // A visible video window covers the client area, so there is nothing to paint beneath it.
      if (SUCCEEDED(window->get_Visible(&visible)) && visible != 0) return;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const COLORREF oldBk = SetBkColor(dc, m_borderColor);
    // With no text and ETO_OPAQUE this simply fills the rectangle with the background colour.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    SetBkColor(dc, oldBk);
    if (m_messageText.empty()) return;
    RECT box{client.left + 4, client.top + 4, client.right - 4, client.bottom};
    // DT_CALCRECT changes the rectangle it is given, so the measuring uses a copy and box keeps
    // its width.
    RECT measure = box;
    const int h = DrawTextW(dc, m_messageText.c_str(), -1, &measure, DT_CALCRECT) + 4;
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    const COLORREF oldBrushColor = SetDCBrushColor(dc, g_look->fill);
    const COLORREF oldPenColor = SetDCPenColor(dc, g_look->outline);
    RECT text = box;
    if (HICON icon = g_look->icon.GetHandle()) {
      const SIZE is = g_look->icon.GetSize();
      // Tall enough for the icon with 4 pixels above and below, or for the text if that is taller:
      // a 32 pixel icon and a text height of 20 give 40.
      box.bottom = box.top + std::max<LONG>(is.cy + 8, h);
      RoundRect(dc, box.left, box.top, box.right, box.bottom, 9, 9);
      DrawIcon(dc, box.left + 4, box.top + 4, icon);
      text.left = box.left + is.cx + 8;
    } else {
      box.bottom = box.top + h;
      RoundRect(dc, box.left, box.top, box.right, box.bottom, 9, 9);
      text.left = box.left + 4;
    }
    text.right = box.right;
    text.bottom = box.bottom;
    text.left += 1;
    text.top += 1;
    text.right -= 1;
    text.bottom -= 1;
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    // DT_VCENTER works only together with DT_SINGLELINE, so a text with line breaks is drawn from
    // the top instead.
    const bool lines = m_messageText.find(L'\n') != std::wstring::npos;
    DrawTextW(dc, m_messageText.c_str(), -1, &text, lines ? DT_EXPANDTABS : DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER);
    SetBkMode(dc, oldMode);
    SetDCPenColor(dc, oldPenColor);
    SetDCBrushColor(dc, oldBrushColor);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  });
  return 0;
}

LRESULT CVrnVideo::OnGraphEvent(UINT, WPARAM, LPARAM, BOOL&) {
  // This reference keeps the event queue alive even if a handler called below replaces the graph.
  auto events = Graph<IMediaEventEx>();
  if (!events) return 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The zero timeout makes GetEvent fail as soon as the queue is empty. One message can stand for
  // several events, so the queue is drained here.
  while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
    switch (code) {
      case EC_COMPLETE: {
        CWin32Args args;
        args.sender = this;
        OnComplete.Fire(&args);
        // A handler takes over the end of the clip by setting a non-zero result. Otherwise a
        // repeat only needs to seek, because the graph is still running after EC_COMPLETE.
        if (args.result == 0) {
          // A clip that played nothing since it started (a file cut short) would only end again at once,
          // round and round: it stops instead.
          if (m_repeat && GetPosition() > m_playedFrom)
            SetTime(0.0);
          else
            Stop();
        }
        break;
      }
      case EC_ERRORABORT: {
        // Playing failed (a file cut short, a stream that cannot be decoded): the graph stops and its
        // error shows in the window, said once however often the graph repeats it.
        const std::wstring text = ErrorText(static_cast<HRESULT>(p1));
        Stop();
        if (text != m_messageText) {
          LogVideoWarning(L"The video \"" + m_fileName + L"\" stopped: " + text);
          SetMessageText(text);
        }
        break;
      }
      case EC_REPAINT:
      case EC_FULLSCREEN_LOST:
      case EC_ACTIVATE:
      case EC_NEED_RESTART:
        UpdateVideoWindow();
        break;
      case EC_END_OF_SEGMENT:
        if (m_control && m_controlVisible) m_control->UpdatePosition();
        break;
      default:
        break;
    }
    // Done for unhandled codes too, since the parameters may hold strings or references that the
    // graph allocated.
    events->FreeEventParams(code, p1, p2);
    // A handler may have opened another file: its graph's events are its own.
    if (events.Get() != Graph<IMediaEventEx>().Get()) break;
  }
  return 0;
}

LRESULT CVrnVideo::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateVideoWindow();
  return 0;
}

LRESULT CVrnVideo::OnMoveMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The video window is told when its owner moves, as IVideoWindow requires of an owner; it does
  // not learn of it by itself.
  if (auto window = Graph<IVideoWindow>())
    window->NotifyOwnerMessage(reinterpret_cast<OAHWND>(m_hWnd), WM_MOVE, LONG_PTR(wParam), lParam);
  return 0;
}

LRESULT CVrnVideo::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A file may have been opened before the window existed; its graph is connected to the new
  // handle here.
  if (m_graph) {
    BindVideoWindow();
    if (auto events = Graph<IMediaEventEx>())
      events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hWnd), kMsgGraphEvent, 0);
    if (auto audio = Graph<IBasicAudio>()) audio->put_Volume(m_volume * 100);
  }
  handled = FALSE;  // the template's creation runs too
  return 0;
}

LRESULT CVrnVideo::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Detaches the video window and the event messages while the handle is still valid. The graph
  // itself stays until the next file or the destructor.
  if (auto window = Graph<IVideoWindow>()) {
    window->put_Visible(OAFALSE);
    window->put_MessageDrain(0);
    window->put_Owner(0);
  }
  if (auto events = Graph<IMediaEventEx>()) events->SetNotifyWindow(0, 0, 0);
  handled = FALSE;
  return 0;
}

// ---- Media graph builder ------------------------------------------------------------------------------

namespace {

// One that cannot be created on the machine is left out by AddDefaultFilters.
constexpr CLSID kDefaultFilters[] = {
    {0x025BE2E4, 0x1787, 0x4DA4, {0xA5, 0x85, 0xC5, 0xB2, 0xB9, 0xEE, 0xB5, 0x7C}},
    {0x0F40E1E5, 0x4F79, 0x4988, {0xB1, 0xA9, 0xCC, 0x98, 0x79, 0x4E, 0x6B, 0x55}},
    {0x04FE9017, 0xF873, 0x410E, {0x87, 0x1E, 0xAB, 0x91, 0x66, 0x1A, 0x4E, 0xF7}}};
// Each row holds two alternatives in order of preference; the row number is the set index used in
// AddFilters.
constexpr CLSID kFilterSets[3][2] = {
    {{0x136DCBF5, 0x3874, 0x4B70, {0xAE, 0x3E, 0x15, 0x99, 0x7D, 0x63, 0x34, 0xF7}},
     {0x79DF8A70, 0xE7D5, 0x49DB, {0xAD, 0xC4, 0xA4, 0xBE, 0x0E, 0x19, 0x3A, 0xA2}}},
    {{0x2F75E451, 0xA88C, 0x4939, {0xBF, 0xBD, 0xD9, 0x2D, 0x48, 0xC1, 0x02, 0xF2}},
     {0x2BE4D130, 0x6F2E, 0x4B3A, {0xB0, 0xBD, 0xE8, 0x80, 0x91, 0x72, 0x38, 0xDC}}},
    {{0xBC4EB321, 0x771F, 0x4E9F, {0xAF, 0x67, 0x37, 0xC6, 0x31, 0xEC, 0xA1, 0x06}},
     {0xBC4EB322, 0x771F, 0x4E9F, {0xAF, 0x67, 0x37, 0xC6, 0x31, 0xEC, 0xA1, 0x07}}}};

// The first of the set's two filters that can be made.
HRESULT CreateFromSet(int set, CComPtr<IBaseFilter>& filter) {
  HRESULT hr = E_FAIL;
  for (const CLSID& clsid : kFilterSets[set]) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &filter);
    if (SUCCEEDED(hr) && filter) return S_OK;
  }
  // A creation that reports success but yields no filter still has to come back as a failure.
  return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT CCustomGraphBuilder::AddDefaultFilters() {
  if (!m_graph) return E_POINTER;
  for (const CLSID& clsid : kDefaultFilters) {
    CComPtr<IBaseFilter> filter;
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, &filter)) && filter) m_graph->AddFilter(filter, nullptr);
  }
  // Succeeds even if none of the filters could be made, because they are optional.
  return S_OK;
}

HRESULT CCustomGraphBuilder::AddFilters(DWORD flags) {
  if (!m_graph) return E_POINTER;
  // Either flag needs set 0; 0x1 adds set 1 and 0x2 adds set 2. Flags of 2 therefore make sets 0
  // and 2.
  const bool wanted[3] = {(flags & 0x3) != 0, (flags & 0x1) != 0, (flags & 0x2) != 0};
  // All wanted filters are made before the first is added, so one that cannot be created leaves
  // the graph unchanged.
  CComPtr<IBaseFilter> made[3];
  for (int set = 0; set < 3; ++set) {
    if (!wanted[set]) continue;
    const HRESULT hr = CreateFromSet(set, made[set]);
    if (FAILED(hr)) return hr;
  }
  // Plain pointers: storing through them takes no reference, so the values hold only while the
  // filters stay in the graph.
  IBaseFilter** slots[3] = {&m_filterA, &m_filterB, &m_filterC};
  for (int set = 0; set < 3; ++set) {
    if (!made[set]) continue;
    const HRESULT hr = m_graph->AddFilter(made[set], nullptr);
    if (FAILED(hr)) return hr;
    *slots[set] = made[set];  // the graph holds it
  }
  return S_OK;
}

// Makes one filter of each set and releases it at once; a single set that yields none turns the
// answer to false.
bool CCustomGraphBuilder::CanCreateFilters() {
  for (int set = 0; set < 3; ++set) {
    CComPtr<IBaseFilter> filter;
    if (FAILED(CreateFromSet(set, filter))) return false;
  }
  return true;
}

bool CCustomGraphBuilder::IsFilterConnected(IBaseFilter* filter) {
  if (!filter) return false;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return false;
  bool inputs = false, inputConnected = false, outputs = false, outputConnected = false;
  for (;;) {
    IPin* raw = nullptr;
    ULONG fetched = 0;
    if (pins->Next(1, &raw, &fetched) != S_OK || fetched != 1 || !raw) break;
    CComPtr<IPin> pin;
    // Next already added a reference for the caller; Attach takes it over without adding another.
    pin.Attach(raw);
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    CComPtr<IPin> peer;
    const bool connected = SUCCEEDED(pin->ConnectedTo(&peer));
    if (direction == PINDIR_INPUT) {
      inputs = true;
      inputConnected |= connected;
    } else {
      outputs = true;
      outputConnected |= connected;
    }
  }
  // Each direction the filter has needs at least one connected pin. A source with only outputs is
  // judged by those alone, and a splitter with one of two outputs connected passes if its input is
  // connected.
  return !(inputs && !inputConnected) && !(outputs && !outputConnected);
}

HRESULT RegisterGraphInRot(IUnknown*, DWORD* cookie) {
  if (cookie) *cookie = 0;
  return E_NOTIMPL;
}

HRESULT RevokeGraphFromRot(DWORD) { return E_NOTIMPL; }
