// A media file played in a window of class "VrnVideo" through the media graph: the renderer's video
// window is a child of the client area and kept at its size. Opening never starts the file. The
// window seeks by position, frame and time on an origin, changes rate, volume and balance, lays an
// overlay bitmap over the video, draws a snapshot of the frame, shows a message box where no video is
// on view and drives an attached control bar (IVrnVideoControl). UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/rich/video_control.h"
#include "platform/com/unknown.h"
#include "platform/media/graph.h"

class CVrnVideo : public CVrnWindowImpl<CVrnVideo, CVrnWindow> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnVideo, CVrnWindow>;

  // The graph's events reach the window as this message.
  static constexpr UINT kMsgGraphEvent = WM_APP + 12;
  // The longest Pause or Stop waits for the graph, in all.
  static constexpr std::uint32_t kTransportWaitMs = 2000;
  static constexpr COLORREF kDefaultOverlayColorKey = 0x00FFFF00;

  DECLARE_WND_CLASS_EX(L"VrnVideo", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  CVrnVideo();
  ~CVrnVideo() override;

  BEGIN_MSG_MAP(CVrnVideo)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMoveMessage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(kMsgGraphEvent, OnGraphEvent)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(WM_MOVE, OnMoveMessage)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;
  // The renderer's ideal size, 22 pixels more for a visible control bar, at least the preferred size.
  void ResetMeasure() override;

  // Opening, transport and state. SetFileName answers false when the path is the one set already, else
  // the number of OnFileChanged handlers that ran.
  virtual bool SetFileName(const std::wstring& path);
  const std::wstring& GetFileName() const { return m_fileName; }
  void Run();
  // Each waits for the graph to settle, at most kTransportWaitMs in all.
  void Pause();
  void Stop();
  // 0 stopped, 1 paused, 2 running; true only for a settled state within 2 s (state 0 without a graph).
  bool GetState(int& state);
  bool IsRunning();
  bool IsPaused();
  // A file name that exists and a render result other than VFW_E_INVALIDMEDIATYPE or _INVALIDSUBTYPE.
  bool CanPlay();
  HRESULT GetRenderResult() const { return m_renderResult; }

  // Positions and the duration in 100-ns units; 0 without a graph.
  std::int64_t GetDuration();
  std::int64_t GetPosition();
  virtual void SetPosition(std::int64_t position);
  bool IsPositionInRange();
  double GetFrameRate() const { return m_frameRate; }  // 0: unknown (30 in frame arithmetic)
  std::int64_t GetFrameCount();
  std::int64_t GetCurrentFrame();
  virtual void SetFramePosition(std::int64_t frame);
  // Microseconds: time origin + (position - base position) / 10.
  double GetTime();
  virtual void SetTime(double microseconds);
  void SetTimeOrigin(double origin, std::int64_t basePosition);
  double GetTimeOrigin() const { return m_timeOrigin; }
  std::int64_t GetBasePosition() const { return m_basePosition; }

  // Settings.
  virtual void SetKeepAspectRatio(bool keep);
  bool GetKeepAspectRatio() const { return m_keepAspectRatio; }
  virtual void SetBorderColor(COLORREF color);
  COLORREF GetBorderColor() const { return m_borderColor; }
  virtual void SetOverlayColorKey(COLORREF key);
  COLORREF GetOverlayColorKey() const { return m_overlayColorKey; }
  virtual void SetControlVisible(bool visible);
  bool GetControlVisible() const { return m_controlVisible; }
  virtual void SetVolume(int decibels);  // 0 full, -100 silence
  int GetVolume() const { return m_volume; }
  virtual void SetBalance(int balance);  // -100 left, 0 centre, 100 right
  int GetBalance() const { return m_balance; }
  virtual void SetMessageText(const std::wstring& text);
  const std::wstring& GetMessageText() const { return m_messageText; }
  virtual void SetRepeat(bool repeat);
  bool GetRepeat() const { return m_repeat; }
  // A change of 0.001 or less does nothing; otherwise the graph stops, takes the rate and goes back to
  // its state.
  virtual void SetRate(double rate);
  double GetRate() const { return m_rate; }
  void SetControl(IVrnVideoControl* control) { m_control = control; }
  IVrnVideoControl* GetControl() const { return m_control; }
  // Held with a reference; null: the graph's own clock. Stays set for later files.
  void SetSyncSource(IReferenceClock* clock);
  IReferenceClock* GetSyncSource() const { return m_clock; }

  // Drawing.
  virtual void UpdateVideoWindow();
  // The current frame onto the renderer's destination in hdc, letterboxed while keeping the aspect ratio.
  void DrawSnapshot(HDC hdc);
  // The bitmap selected into hdc, width x height from its top left, over the video's top left at its own
  // size, at opacity 0..1, keyed by the overlay colour key when asked.
  void ShowOverlayBitmap(HDC hdc, int width, int height, float opacity, bool useColorKey);
  void HideOverlayBitmap();

  vrn::CEvent<CWin32Args> OnMouseMove;    // every WM_MOUSEMOVE, the renderer's too; result answers it
  vrn::CEvent<CWin32Args> OnFileChanged;  // at the end of every change of file
  vrn::CEvent<CWin32Args> OnComplete;     // the end of playback; a result other than 0 keeps the graph as it is

 private:
  void CreateGraph();
  void ReleaseGraph();
  void RebuildGraph();
  void ReadFrameRate();
  void BindVideoWindow();
  // Pause (1) or Stop (0) unless the graph is in that state, then the wait; the bar is told.
  void Settle(int wanted);
  // Waits for the state until the deadline; false (logged) when it gave up.
  bool WaitForState(int wanted, std::chrono::steady_clock::time_point deadline);
  double FrameArithmeticRate() const { return m_frameRate == 0.0 ? 30.0 : m_frameRate; }
  template <class I>
  CComPtr<I> Graph() const;
  template <class I>
  CComPtr<I> Renderer() const;

  LRESULT OnMouseMoveMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGraphEvent(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMoveMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);

  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IBaseFilter> m_renderer;
  CComPtr<IReferenceClock> m_clock;
  std::wstring m_fileName;
  HRESULT m_renderResult = S_FALSE;
  bool m_keepAspectRatio = true;
  COLORREF m_borderColor = 0;
  COLORREF m_overlayColorKey = kDefaultOverlayColorKey;
  double m_timeOrigin = 0.0;
  std::int64_t m_basePosition = 0;
  std::int64_t m_playedFrom = 0;  // where playing last started: at the end, a clip that got no further ends
  bool m_controlVisible = true;
  IVrnVideoControl* m_control = nullptr;
  int m_volume = 0;
  int m_balance = 0;
  bool m_repeat = true;
  double m_rate = 1.0;
  std::wstring m_messageText;
  double m_frameRate = 0.0;
};

// The media graph builder: puts outside filters, known by their class identifiers, into a graph before a
// file is rendered. Filters that are not installed are skipped.
class CCustomGraphBuilder {
 public:
  explicit CCustomGraphBuilder(IGraphBuilder* graph) : m_graph(graph) {}
  virtual ~CCustomGraphBuilder() = default;

  // S_OK; E_POINTER without a graph.
  HRESULT AddDefaultFilters();
  // Bit 0: sets A and B, bit 1: sets A and C. The first failure, else S_OK; E_POINTER without a graph.
  HRESULT AddFilters(DWORD flags);
  bool CanCreateFilters();
  // A filter with input pins of which none is connected, or output pins of which none is, is not.
  static bool IsFilterConnected(IBaseFilter* filter);

  IBaseFilter* GetFilterA() const { return m_filterA; }
  IBaseFilter* GetFilterB() const { return m_filterB; }
  IBaseFilter* GetFilterC() const { return m_filterC; }

 private:
  IGraphBuilder* m_graph;  // not counted
  IBaseFilter* m_filterA = nullptr;  // the graph holds them
  IBaseFilter* m_filterB = nullptr;
  IBaseFilter* m_filterC = nullptr;
};

// The running object table is not part of this system: both answer E_NOTIMPL.
HRESULT RegisterGraphInRot(IUnknown* object, DWORD* cookie);
HRESULT RevokeGraphFromRot(DWORD cookie);
