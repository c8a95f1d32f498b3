// q7-ui-harness video FILE [--screenshot FILE.png]: a video preview (the video above its play button and
// position slider) playing FILE, paused at 1 s once it has played that far. Prints the video's and the bar's
// rectangles ("video l t r b", "bar l t r b", screen) and where it stopped ("paused STATE POSITION", the
// position in 100-ns units); a clip that does not reach 1 s within 20 s is reported ("not played").
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ui/rich/video_control_bar.h"
#include "common/ui/rich/video_preview.h"
#include "common/ui/rich/vrn_video.h"
#include "platform/base/unicode.h"
#include "platform/comctl/commctrl.h"
#include "platform/media/graph.h"
#include "platform/ui/window.h"
#include "tests/ui_harness/gallery.h"

namespace {

constexpr std::int64_t kOneSecond = 10000000;

CVrnVideoPreview* gPreview = nullptr;  // a top-level: its window's destruction deletes nothing

void PrintWindow(const char* name, HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  std::printf("%s %ld %ld %ld %ld\n", name, static_cast<long>(r.left), static_cast<long>(r.top),
              static_cast<long>(r.right), static_cast<long>(r.bottom));
}

int RunVideo(int argc, char** argv) {
  if (argc < 3 || argv[2][0] == '-') return q7test::harness::Usage();
  const std::wstring file = plat::Utf8ToWideString(argv[2]);
  std::vector<char*> rest{argv[0], argv[1]};
  for (int i = 3; i < argc; ++i) rest.push_back(argv[i]);
  return q7test::harness::ShowGallery(
      static_cast<int>(rest.size()), rest.data(),
      [file]() -> std::vector<HWND> {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&init);
        plat::media::RegisterMediaClasses();
        gPreview = new CVrnVideoPreview();
        gPreview->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
        gPreview->Create(nullptr);
        gPreview->SetWindowRect(RECT{40, 40, 40 + 400, 40 + 262});
        CVrnVideo* video = gPreview->GetVideo();
        video->SetFileName(file);
        video->Run();
        // Played to 1 s, then paused there: the frame and the slider stay put for the picture.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (video->GetPosition() < kOneSecond && std::chrono::steady_clock::now() < deadline) {
          plat::ui::WaitForInput(20);
          plat::ui::PumpMessages();
        }
        if (video->GetPosition() < kOneSecond) std::printf("not played\n");
        video->Pause();
        video->SetPosition(kOneSecond);
        int state = -1;
        video->GetState(state);
        plat::ui::PumpMessages();
        UpdateWindow(gPreview->GetHwnd());
        PrintWindow("video", video->GetHwnd());
        PrintWindow("bar", gPreview->GetControl()->GetHwnd());
        std::printf("paused %d %lld\n", state, static_cast<long long>(video->GetPosition()));
        return {gPreview->GetHwnd()};
      },
      [] {
        delete gPreview;
        gPreview = nullptr;
      });
}

}  // namespace

Q7_HARNESS_GALLERY("video", "video FILE [--screenshot FILE.png]", RunVideo);
