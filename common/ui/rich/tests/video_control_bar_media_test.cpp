// The preview over the real media graph and clips made by gst-launch-1.0: a file that does not decode or is
// missing leaves the bar off; a slider dragged over a running clip pauses, seeks and runs it again; over a
// stopped one it leaves the clip paused where the slider stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/app/conversion.h"
#include "common/ui/rich/video_control_bar.h"
#include "common/ui/rich/video_preview.h"
#include "common/ui/rich/vrn_video.h"
#include "platform/comctl/toolbar.h"
#include "platform/comctl/trackbar.h"
#include "platform/media/graph.h"
#include "platform/ui/ui_test.h"
#include "tests/media/media_clips.h"

namespace {

namespace t = plat::ui::test;

class VideoControlBarMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::media::RegisterMediaClasses();
    clips_ = new q7test::MediaClips();
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  void SetUp() override {
    if (!clips_->Ok()) GTEST_SKIP() << "no clips: " << clips_->error;
  }
  void TearDown() override {
    if (preview_) preview_->Delete();
    t::Pump();
  }
  CVrnVideoControl* Show(const std::string& path) {
    preview_ = new CVrnVideoPreview();
    preview_->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    preview_->GetVideo()->SetFileName(Utf8ToWide(path));
    preview_->Create(nullptr);
    preview_->SetWindowRect(RECT{40, 40, 400, 340});
    preview_->Relayout();
    t::Pump();
    return preview_->GetControl();
  }
  HWND Slider() { return preview_->GetControl()->GetSlider(); }
  int SliderPos() { return static_cast<int>(SendMessageW(Slider(), TBM_GETPOS, 0, 0)); }
  void DragThumb(int dx) {
    RECT thumb{};
    SendMessageW(Slider(), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    ClientToScreen(Slider(), &from);
    t::Drag(from, POINT{from.x + dx, from.y}, 4);
  }
  // Where the slider stands, in 100 ns.
  std::int64_t SliderTime() { return preview_->GetVideo()->GetDuration() * SliderPos() / 1000; }

  static q7test::MediaClips* clips_;
  CVrnVideoPreview* preview_ = nullptr;
};
q7test::MediaClips* VideoControlBarMediaTest::clips_ = nullptr;

TEST_F(VideoControlBarMediaTest, AFileThatDoesNotDecodeOrIsMissingLeavesTheBarOff) {
  for (const std::string& path : {clips_->text, clips_->missing}) {
    SCOPED_TRACE(path);
    Show(path);
    EXPECT_FALSE(preview_->GetVideo()->CanPlay());
    EXPECT_FALSE(IsWindowEnabled(Slider()));
    const LRESULT state = SendMessageW(preview_->GetControl()->GetToolBar(), TB_GETSTATE, 88, 0);
    EXPECT_FALSE(state & TBSTATE_ENABLED);
    preview_->Delete();
    preview_ = nullptr;
    t::Pump();
  }
  Show(clips_->video);
  EXPECT_TRUE(IsWindowEnabled(Slider())) << "a clip that plays turns it on";
}

TEST_F(VideoControlBarMediaTest, DraggingOverARunningClipSeeksAndRunsItAgain) {
  Show(clips_->video);
  CVrnVideo* video = preview_->GetVideo();
  video->Run();
  ASSERT_TRUE(video->IsRunning());
  DragThumb(120);
  EXPECT_GT(SliderPos(), 200);
  EXPECT_TRUE(video->IsRunning()) << "running again after TB_ENDTRACK";
  EXPECT_FALSE(preview_->GetControl()->IsTracking());
  const std::int64_t frame = 10'000'000 / 30;
  EXPECT_GE(video->GetPosition(), SliderTime() - 2 * frame) << "sought to the slider, playing on from there";

  // Stopped, dragged back: paused at the slider's place.
  video->Stop();
  DragThumb(-60);
  int state = -1;
  ASSERT_TRUE(video->GetState(state));
  EXPECT_EQ(state, 1);
  EXPECT_NEAR(static_cast<double>(video->GetPosition()), static_cast<double>(SliderTime()), 2.0 * frame);
}

}  // namespace
