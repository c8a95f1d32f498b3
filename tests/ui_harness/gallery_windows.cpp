// q7-ui-harness windows [--screenshot FILE.png]: the two-windows picture of the window layer.
#include "tests/ui_harness/gallery.h"
#include "tests/ui_harness/scenes.h"

namespace {

int RunWindows(int argc, char** argv) {
  return q7test::harness::ShowGallery(argc, argv, [] { return q7test::ShowTwoWindows(); });
}

}  // namespace

Q7_HARNESS_GALLERY("windows", "windows [--screenshot FILE.png]", RunWindows);
