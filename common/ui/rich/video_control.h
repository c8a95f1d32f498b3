// The link between a video window and its control bar: the video calls the bar through it after every
// change of file, transport state and position. Plain interface, not counted; UI thread only.
#pragma once

class CVrnVideo;

class IVrnVideoControl {
 public:
  virtual CVrnVideo* GetVideo() = 0;
  // Stores the video; nothing else.
  virtual void SetVideo(CVrnVideo* video) = 0;
  virtual bool IsVisible() = 0;
  virtual void SetVisible(bool visible) = 0;
  // Sets up the slider's range and steps, then UpdatePosition.
  virtual void ResetSlider() = 0;
  // Puts the slider on the video's position.
  virtual void UpdatePosition() = 0;
  // Enables the bar and its position timer by the video's state.
  virtual void UpdatePlayState() = 0;

 protected:
  ~IVrnVideoControl() = default;
};
