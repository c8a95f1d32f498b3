// The control bar of a video window: a panel with a play/pause button (a tool
// bar "PlayControl" with one button, command 88) at its left and a position
// slider (a plain track bar "SlideControl", 0 to 1000) across the rest. The
// button runs or pauses the video; moving the slider pauses a running video
// at the movement's first notification, seeks at every one and runs it again
// at TB_ENDTRACK. While the video plays, a 250 ms timer (1602) puts the slider
// on the playing position, except while the user moves it. The video drives
// the bar through IVrnVideoControl. Its message map is its own: the panel's
// handling (layout, reflection) does not apply to it. UI thread only.
#pragma once

#include <memory>

#include "common/app/event.h"
#include "common/ui/controls/panel.h"
#include "common/ui/core/event_args.h"
#include "common/ui/rich/video_control.h"
#include "platform/comctl/tooltips.h"

struct ToolBarImageLists;

class CVrnVideoControl : public CVrnPanelBase, public IVrnVideoControl {
 public:
  static constexpr UINT_PTR kPositionTimer = 1602;
  static constexpr UINT kPositionTimerMs = 250;
  static constexpr int kPlayCommand = 88;  // also the tool tip's string resource
  static constexpr UINT kPlayBitmap = 1100;
  static constexpr UINT kPauseBitmap = 1101;
  static constexpr int kSliderRange = 1000;

  // Fired after every seek the slider makes; nothing of the record is read back.
  vrn::CEvent<CWin32Args> OnSlide;

  CVrnVideoControl();
  ~CVrnVideoControl() override;

  BEGIN_MSG_MAP(CVrnVideoControl)
    MESSAGE_HANDLER(WM_HSCROLL, OnHScrollMessage)
    MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    COMMAND_ID_HANDLER(kPlayCommand, OnPlayCommand)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnToolTipText)
  END_MSG_MAP()

  // IVrnVideoControl.
  CVrnVideo* GetVideo() override { return m_video; }
  void SetVideo(CVrnVideo* video) override { m_video = video; }
  bool IsVisible() override { return CVrnPanelBase::IsVisible(); }
  void SetVisible(bool visible) override { CVrnPanelBase::SetVisible(visible); }
  void ResetSlider() override;
  void UpdatePosition() override;
  void UpdatePlayState() override;

  // The slider takes the focus when it exists.
  HWND SetFocus() override;
  // The container's step, then the slider and the tool bar.
  void OnAttach(HWND hwnd) override;
  // The container's step, then the play state and the slider.
  void OnCreated() override;
  // The tool bar at the left at its own width, the slider in the rest, both the full height.
  void OnSize(UINT type, SIZE size) override;

  virtual void CreateSlider();
  virtual void CreateToolBar();

  HWND GetSlider() const { return m_slider; }
  HWND GetToolBar() const { return m_toolBar; }
  bool IsTracking() const { return m_tracking; }

 private:
  LRESULT OnHScrollMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnTimerMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnPlayCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnToolTipText(int, NMHDR* header, BOOL&);
  void OnHScroll(WORD code);

  CVrnVideo* m_video = nullptr;  // not owned
  HWND m_slider = nullptr;
  HWND m_toolBar = nullptr;
  std::unique_ptr<ToolBarImageLists> m_images;
  bool m_tracking = false;
  int m_savedState = 0;
};
