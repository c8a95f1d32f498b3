// q7-ui-harness panels [--screenshot FILE.png]: the panels picture (tests/ui_harness/panel_scene.h).
#include <memory>

#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/panel_scene.h"

namespace {

int RunPanels(int argc, char** argv) {
  // Empty until the first callback builds the scene and hands back its window. Both callbacks
  // share this pointer by reference, and the reset in the second one destroys the scene.
  std::unique_ptr<q7test::PanelScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<q7test::PanelScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("panels", "panels [--screenshot FILE.png]", RunPanels);
