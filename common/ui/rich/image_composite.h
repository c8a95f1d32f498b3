// Changing pictures: a transition draws one state into a rectangle and moves on a step at a time; the
// composite is the window (class "VrnImage") that hosts one, steps it on a 50 ms timer while animating,
// paints it double-buffered and carries a balloon tip. The animate transition plays frames cut from a
// film strip, the fade transition cross-fades a second picture over a first, back and forth. Both pace
// on the playback stopwatch, so extra timer or paint messages do not speed them up. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "common/app/stopwatch.h"
#include "common/ui/core/value_animator.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/rich/vrn_image.h"

class CVrnImageComposite;

class CVrnImageTransition {
 public:
  virtual ~CVrnImageTransition() = default;
  // The size the transition wants, given the measured size.
  virtual void Measure(SIZE* size) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Step() = 0;
  virtual void Draw(HWND hwnd, HDC dc, const RECT& rect) = 0;
  virtual void SetOwner(CVrnImageComposite* owner) { m_owner = owner; }
  CVrnImageComposite* GetOwner() const { return m_owner; }

 protected:
  void InvalidateOwner();

 private:
  CVrnImageComposite* m_owner = nullptr;
};

// Frames of one size laid out in a strip of columns; it cycles from the first to the last frame.
class CVrnImageAnimateTransition : public CVrnImageTransition {
 public:
  static constexpr std::uint32_t kFramesPerSecond = 30;

  explicit CVrnImageAnimateTransition(std::shared_ptr<q7::IPlaybackClock> clock = nullptr);

  // The frame size, whatever the measured size.
  void Measure(SIZE* size) override;
  // The frame is clamped to the cycle, and the clock starts.
  void Start() override;
  // Frame 0, without a repaint.
  void Stop() override;
  // One frame on when a clock tick has passed since the last.
  void Step() override;
  // The frame's part of the strip, centred and unscaled; nothing without columns or for a negative frame.
  void Draw(HWND hwnd, HDC dc, const RECT& rect) override;

  virtual void SetFrameSize(SIZE size) { m_frameSize = size; }
  virtual void SetGrid(int columns, int rows) {
    m_columns = columns;
    m_rows = rows;
  }
  // Each repaints the owner when the value changed.
  virtual void SetFrame(int frame);
  virtual void SetFirstFrame(int frame);
  virtual void SetLastFrame(int frame);

  CVrnImage& GetImage() { return m_image; }
  SIZE GetFrameSize() const { return m_frameSize; }
  void GetGrid(int& columns, int& rows) const {
    columns = m_columns;
    rows = m_rows;
  }
  int GetFrame() const { return m_frame; }
  int GetFirstFrame() const { return m_firstFrame; }
  int GetLastFrame() const { return m_lastFrame; }

 private:
  void Change(int& field, int value);

  CVrnImage m_image;
  SIZE m_frameSize{0, 0};
  int m_columns = 0;
  int m_rows = 0;
  int m_frame = 0;
  int m_firstFrame = 0;
  int m_lastFrame = 0;
  q7::CStopwatch m_clock;
};

// The second picture over the first at an opacity that sweeps 0..255 and back over 800 ms each way.
class CVrnImageFadeTransition : public CVrnImageTransition {
 public:
  explicit CVrnImageFadeTransition(std::shared_ptr<q7::IPlaybackClock> clock = nullptr);

  // The first picture's measure, the given size as its preferred size.
  void Measure(SIZE* size) override;
  void Start() override;
  // The sweep at its end, alpha 0, without a repaint.
  void Stop() override;
  void Step() override;
  // The first picture, the second blended over it; only the second when the first has nothing to show.
  void Draw(HWND hwnd, HDC dc, const RECT& rect) override;

  // Clamped to 0..255; repaints the owner when it changed.
  virtual void SetAlpha(int alpha);
  int GetAlpha() const { return m_alpha; }
  CVrnImage& GetFirstImage() { return m_first; }
  CVrnImage& GetSecondImage() { return m_second; }
  CValueAnimator& GetSweep() { return m_sweep; }

 private:
  int m_alpha = 0;
  CVrnImage m_first;
  CVrnImage m_second;
  CValueAnimator m_sweep;
};

class CVrnImageComposite : public CVrnWindowImpl<CVrnImageComposite> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnImageComposite>;
  using ImplBase::Invalidate;
  static constexpr UINT_PTR kTimerId = 6;
  static constexpr UINT kTimerMs = 50;

  // A balloon over the composite, a "tooltips_class32" window under the composite's parent.
  class CBalloonTip {
   public:
    static constexpr int kMaxWidth = 220;

    CBalloonTip() = default;
    CBalloonTip(const CBalloonTip&) = delete;
    CBalloonTip& operator=(const CBalloonTip&) = delete;

    // Destroys a tip made before; nothing more when owner is no window.
    void Create(HWND owner);
    // icon: TTI_NONE, TTI_INFO, TTI_WARNING or TTI_ERROR.
    void SetTitle(const std::wstring& title, int icon);
    // The tool registered again with the text; an empty text deactivates the tip.
    void SetText(const std::wstring& text);
    HWND GetTipWindow() const { return m_tip; }
    const std::wstring& GetTitle() const { return m_title; }
    int GetIcon() const { return m_icon; }
    const std::wstring& GetText() const { return m_text; }

   private:
    void ApplyTitle();
    void ApplyText();

    HWND m_tip = nullptr;
    HWND m_owner = nullptr;
    std::wstring m_title;
    int m_icon = 0;
    std::wstring m_text;
  };

  // The image control's window class.
  static CWndClassInfo& GetWndClassInfo() { return CVrnImage::GetWndClassInfo(); }

  CVrnImageComposite();
  ~CVrnImageComposite() override;

  BEGIN_MSG_MAP(CVrnImageComposite)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPrintClient)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;
  // The balloon's window, then the animation that was switched on before the window existed.
  void OnCreated() override;
  // The preferred size, then the transition's.
  void ResetMeasure() override;

  // 0 stopped, 1 running.
  virtual void SetAnimating(int animating);
  // Takes the transition; the one before is stopped, detached and deleted. Null shows the background.
  virtual void SetTransition(CVrnImageTransition* transition);

  int IsAnimating() const { return m_animating; }
  CVrnImageTransition* GetTransition() const { return m_transition.get(); }
  CBalloonTip& GetBalloonTip() { return m_balloon; }
  // The whole window, erased, when it exists.
  void Invalidate();
  void PaintTo(HDC dc);

 private:
  void UpdateAnimation();

  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPrintClient(UINT, WPARAM wParam, LPARAM, BOOL&);

  int m_animating = 0;
  std::unique_ptr<CVrnImageTransition> m_transition;
  CBalloonTip m_balloon;
};
