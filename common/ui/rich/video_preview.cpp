/*
 * Builds a two-row panel and links its two children to each other before adding them.
 */
#include "common/ui/rich/video_preview.h"

#include "common/ui/rich/video_control_bar.h"
#include "common/ui/rich/vrn_video.h"

CVrnVideoPreview::CVrnVideoPreview() : m_video(new CVrnVideo()), m_control(new CVrnVideoControl()) {
  SetCellSpacing(0);
  m_video->SetControl(m_control);
  m_control->SetVideo(m_video);
  m_video->SetAlignX(kAlignFill);
  m_video->SetAlignY(kAlignFill);
  m_video->SetWeightX(1);
  m_video->SetWeightY(1);
  AddChild(m_video);
  m_control->SetAlignX(kAlignFill);
  m_control->SetWeightX(1);
  // Only the video is given a vertical weight; the bar's preferred height is 22.
  m_control->SetLayoutRow(1);
  AddChild(m_control);
}

CVrnVideoPreview::~CVrnVideoPreview() = default;
