/*
 * Compares live pixels with stored pictures by two routes: a window is first written to a PNG file
 * and compared from there, while the screen is composed and compared in memory.
 */
#include "tests/ui/golden.h"

#include <filesystem>

#include "platform/ui/paint.h"

namespace q7test {

::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& goldenFolder, const std::string& name,
                                               GoldenTolerance tolerance) {
  const std::string path = ActualPicturePath(name);
  std::error_code error;
  // An error is not reported here; the picture write below has its own check.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (!plat::ui::WriteWindowPng(hwnd, path)) return ::testing::AssertionFailure() << "no picture of the window";
  return PngMatchesGolden(path, goldenFolder, name, tolerance);
}

::testing::AssertionResult ScreenMatchesGolden(const std::string& goldenFolder, const std::string& name,
                                               GoldenTolerance tolerance) {
  cairo_surface_t* screen = plat::ui::ComposeScreen();
  ::testing::AssertionResult result = MatchesGolden(screen, goldenFolder, name, tolerance);
  // The surface belongs to this function and must outlive the comparison.
  if (screen) cairo_surface_destroy(screen);
  return result;
}

}  // namespace q7test
