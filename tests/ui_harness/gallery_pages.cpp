// q7-ui-harness pages [--screenshot FILE.png]: the pages picture (tests/ui_harness/pages_scene.h).
#include <memory>

#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/pages_scene.h"

namespace {

int RunPages(int argc, char** argv) {
  // Declared outside the callbacks because both capture it by reference: the first fills it and
  // returns its window, the second destroys it, so it must outlive the call.
  std::unique_ptr<q7test::PagesScene> scene;
  return q7test::harness::ShowGallery(
      argc, argv,
      [&]() -> std::vector<HWND> {
        scene = std::make_unique<q7test::PagesScene>(POINT{10, 10});
        return {scene->Hwnd()};
      },
      [&] { scene.reset(); });
}

}  // namespace

Q7_HARNESS_GALLERY("pages", "pages [--screenshot FILE.png]", RunPages);
