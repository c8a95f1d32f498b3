// q7-ui-harness tabs [--screenshot FILE.png]: the tabs picture (tests/ui_harness/tabs_scene.h).
#include <memory>

#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/tabs_scene.h"

namespace {

int RunTabs(int argc, char** argv) {
  std::unique_ptr<q7test::TabsScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<q7test::TabsScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("tabs", "tabs [--screenshot FILE.png]", RunTabs);
