// A video above its control bar ("CVrnVideoPreview"): the panel makes both,
// ties them to each other and owns them. The video fills the panel; the bar
// takes the full width below at its height. UI thread only.
#pragma once

#include "common/ui/controls/panel.h"

class CVrnVideo;
class CVrnVideoControl;

class CVrnVideoPreview : public CVrnPanel {
 public:
  CVrnVideoPreview();
  ~CVrnVideoPreview() override;

  CVrnVideo* GetVideo() const { return m_video; }
  CVrnVideoControl* GetControl() const { return m_control; }

 private:
  CVrnVideo* m_video;          // children of the panel, which deletes them
  CVrnVideoControl* m_control;
};
