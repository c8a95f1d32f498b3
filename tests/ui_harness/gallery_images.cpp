// q7-ui-harness images [--screenshot FILE.png]: the images picture (tests/ui_harness/images_scene.h); the
// picture is taken on a clock that stands still.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/images_scene.h"

namespace {

int RunImages(int argc, char** argv) {
  // A picture is of the film strip's first frame: with a clock that stands still the strip steps on no tick,
  // so every run (and every backend, however loaded the machine) shows the same frame.
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--screenshot") plat::SetClock(std::make_shared<plat::ManualClock>(100000));
  std::unique_ptr<q7test::ImagesScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
        InitCommonControlsEx(&init);
        scene = std::make_unique<q7test::ImagesScene>(POINT{10, 10});
        RECT r{};
        GetWindowRect(scene->logo->GetHwnd(), &r);
        std::printf("logo %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                    static_cast<long>(r.right), static_cast<long>(r.bottom));
        GetWindowRect(scene->logo->GetBalloonTip().GetTipWindow(), &r);
        std::printf("balloon %ld %ld %ld %ld\n", static_cast<long>(r.left), static_cast<long>(r.top),
                    static_cast<long>(r.right), static_cast<long>(r.bottom));
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("images", "images [--screenshot FILE.png]", RunImages);
