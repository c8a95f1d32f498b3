// Two panes side by side (CVrnVSplitterPanel: a vertical bar, panes left and right) or one above the other
// (CVrnHSplitterPanel: a horizontal bar), split by a 3-pixel bar the user drags. The splitter places its
// panes itself (it is no layout container), keeps the bar in pixels and as a share of 10000, follows size
// changes by its resize mode, can show one pane alone and slides the bar when that changes.
//
// The slide runs on a thread of its own per animation ("Q7 splitter"), which reaches the splitter only
// through the stop and done events, synchronous WM_APP+13 frames to its window and one posted completion.
// The UI thread never blocks on the worker without serving those frames (WaitServingSent), never lets two
// workers run, and joins each one. Everything else is UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/app/event.h"
#include "common/app/stopwatch.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/core/window_messages.h"
#include "platform/base/fd_event.h"
#include "platform/base/sync.h"

class CValueAnimator;

class CVrnSplitter : public CVrnWindowImpl<CVrnSplitter, CVrnWindow> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnSplitter, CVrnWindow>;

  DECLARE_WND_CLASS_EX(L"VrnSplitterPanel", CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, COLOR_WINDOW)

  static constexpr int kBarWidth = 3;
  // An animation frame, sent by the worker: wParam bit 0 is 0 for a frame at bar position lParam, 1 for the
  // end (settle at lParam); the bits above carry the animation's generation, so an older one's frames are
  // told apart.
  static constexpr UINT kAnimationMessage = WM_VRN_LAYOUT;
  // 0 eased, 2 linear.
  static constexpr int kEased = 0;
  static constexpr int kLinear = 2;

  CVrnSplitter();
  // Stops a running animation (serving its frames until it has ended) and joins it before the panes go.
  ~CVrnSplitter() override;

  // Milliseconds a change of the single-pane state slides the bar; 0 or less applies it at once.
  int m_animationDuration = 0;

  vrn::CEvent<CWin32Args> ButtonUpEvent;       // every left button-up that reaches the splitter's window
  vrn::CEvent<CWin32Args> DragEvent;           // after each mouse move of a drag
  vrn::CEvent<CWin32Args> AnimationDoneEvent;  // on the UI thread once an animation has ended or was stopped

  BEGIN_MSG_MAP(CVrnSplitter)
    MESSAGE_HANDLER(kAnimationMessage, OnAnimationMessage)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINT, OnPrint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // IVrnWindow.
  HWND SetFocus() override;
  bool IsContainer() override;
  void SetEnabled(bool enabled) override;
  // The child's column (vertical) or row (horizontal) names the pane: 0 or 1; any other is not taken.
  int AddChild(IVrnWindow* child) override;
  int InsertChild(int index, IVrnWindow* child) override;
  void RemoveChild(IVrnWindow* child) override;
  int GetChildCount() override;
  bool FindChild(IVrnWindow* child, int& index) override;
  IVrnWindow* GetChild(int index) override;
  int GetRowCount() override;
  int GetColumnCount() override;
  IVrnWindow* GetCellWindow(int column, int row) override;
  bool GetCellRect(int column, int row, RECT& rect) override;
  bool GetChildRect(IVrnWindow* child, RECT& rect) override;
  void AssignLayoutRoots(int interval, int depth) override;
  void OnAttach(HWND hwnd) override;
  void OnDetach() override;

  // IVrnLayoutableItem: measured from the panes.
  void InvalidateLayout() override;
  void ResetMeasure() override;

  // The previous pane, whose window is destroyed and which goes back to the caller.
  IVrnWindow* SetPane1(IVrnWindow* pane);
  IVrnWindow* SetPane2(IVrnWindow* pane);
  IVrnWindow* GetPane1() const { return m_pane1; }
  IVrnWindow* GetPane2() const { return m_pane2; }

  // Pixels along the axis of the bar's leading edge; -1 while unknown.
  int GetSplitterPos();
  void SetSplitterPos(int pos);
  // The position as a share of 10000.
  int GetProportionalPos();
  void SetProportionalPos(int proportion);
  // 0 both panes, 1 pane 1 alone, 2 pane 2 alone.
  int GetSinglePane() const { return m_singlePane; }
  void SetSinglePane(int state);
  // What keeps its size when the extent changes: 0 the proportion, 1 pane 1, 2 pane 2.
  int GetResizeMode() const { return m_resizeMode; }
  void SetResizeMode(int mode);
  bool IsVertical() const { return m_vertical; }
  void SetVertical(bool vertical);
  bool IsDragEnabled() const { return m_dragEnabled; }
  virtual void SetDragEnabled(bool enabled);
  int GetEdgeFlags() const { return m_edgeFlags; }
  void SetEdgeFlags(int flags);
  COLORREF GetBarColor() const { return m_barColor; }
  void SetBarColor(COLORREF color);
  RECT GetMargins() const { return m_margins; }
  void SetMargins(const RECT& margins);
  // The client area less the margins along the axis; 0 without a window.
  int GetExtent();
  int GetWindowExtent(IVrnWindow* window);
  bool IsAnimating();
  // Places both panes in one deferred batch; redrawNow paints at once, else the window is invalidated.
  void UpdateLayout(bool redrawNow);

 protected:
  // Starts the animation's worker thread running body; false when no thread can be had (tests make it fail).
  virtual bool StartWorker(std::function<void()> body);

 private:
  struct AnimationRequest {
    int duration;
    int from;
    int to;
    int easing;
    int restore;  // the bar position to settle at, read on the UI thread when the animation starts
    std::uint32_t generation;
    HWND window;
    std::shared_ptr<q7::IPlaybackClock> clock;
  };

  int Along(const SIZE& size) const { return m_vertical ? size.cx : size.cy; }
  void ApplyMargins(RECT& rect) const;
  RECT Area();
  RECT GetBarRect(int extra);
  void ClampPos(int pos);
  void UpdateProportion();
  // SetSplitterPos, and the layout even when the position stays.
  void MovePosAndLayout(int pos);
  HDWP PositionPane(HDWP batch, IVrnWindow* pane);
  IVrnWindow* ReplacePane(IVrnWindow*& slot, IVrnWindow* pane);
  void OnExtentChanged(int extent);
  void ApplySinglePane(int old);
  void StartAnimation(int old);
  // Raises stop and waits, serving the worker's frames, until it has ended; then joins it.
  void StopAnimation();
  void RunAnimation(const AnimationRequest& request);
  void ShowAnimationFrame(int pos);
  void PaintBar(HDC dc);
  void Fire(vrn::CEvent<CWin32Args>& event);

  LRESULT OnAnimationMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPrint(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnPrintClient(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&);

  bool m_dragEnabled = true;
  IVrnWindow* m_pane1 = nullptr;  // owned
  IVrnWindow* m_pane2 = nullptr;  // owned
  int m_singlePane = 0;
  int m_resizeMode = 1;
  bool m_vertical = false;
  int m_position = -1;
  int m_proportion = -1;
  int m_extent = 0;
  HCURSOR m_barCursor;
  int m_edgeFlags = 0;
  COLORREF m_barColor;
  RECT m_margins{0, 0, 0, 0};
  plat::FdEvent m_done{true, true};  // set while no worker runs
  plat::Event m_stop{true, false};   // asks a running worker to stop
  SIZE m_min1{0, 0};
  SIZE m_min2{0, 0};
  bool m_dragging = false;
  int m_dragStartPos = -1;
  POINT m_dragStartPoint{-1, -1};
  std::uint32_t m_generation = 0;  // of the newest animation
  std::thread m_worker;
  std::shared_ptr<q7::IPlaybackClock> m_animationClock;  // the running worker's, to interrupt its waits
};

// A vertical bar: panes left (column 0) and right (column 1); the bar cursor IDC_SIZEWE.
class CVrnVSplitterPanel : public CVrnSplitter {
 public:
  CVrnVSplitterPanel();
};

// A horizontal bar: panes above (row 0) and below (row 1); the bar cursor IDC_SIZENS.
class CVrnHSplitterPanel : public CVrnSplitter {
 public:
  CVrnHSplitterPanel() = default;
};

namespace vrn::ui::controls {
// e(t) of the eased slide: the cubic Bernstein curve over 0, 0.42, 1, 1 (a fast start, a slow end).
double SplitterEase(double t);
// One step of the animator along the eased curve: nothing before the frame clock ticks (true); at the end
// the value is the target (false). start is the clock's running time when the animator started.
bool StepEased(CValueAnimator& animator, double start);
}  // namespace vrn::ui::controls
