// Golden pictures: a picture is compared with a PNG checked in beside the
// library's tests (its tests/golden/ folder) within a per-channel tolerance
// and a bound on the pixels that differ by more. The actual picture is always
// written to the build tree's golden-actual/ folder, for looking at; with
// Q7_UPDATE_GOLDEN=1 it replaces the golden instead (look before checking in).
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace q7test {

struct GoldenTolerance {
  int channel = 8;              // the largest difference of a channel that still counts as equal
  std::size_t differing = 0;    // how many pixels may differ by more
};

// name is the golden's file name; golden folder is the library's tests/golden.
::testing::AssertionResult MatchesGolden(cairo_surface_t* actual, const std::string& goldenFolder,
                                         const std::string& name, GoldenTolerance tolerance = {});
// The picture in a PNG file (as a drawing layer writes a bitmap), compared the same way.
::testing::AssertionResult PngMatchesGolden(const std::string& png, const std::string& goldenFolder,
                                            const std::string& name, GoldenTolerance tolerance = {});
// A rectangle of pixels, right and bottom excluded.
struct PixelBox {
  int left, top, right, bottom;
};
// Two PNG files equal pixel for pixel (colour only) inside every box: the pictures of one scene on two
// backends. *compared counts the pixels looked at.
::testing::AssertionResult PngsEqualInside(const std::string& a, const std::string& b,
                                           const std::vector<PixelBox>& boxes, std::size_t* compared = nullptr);
// Where the actual picture of that name is written.
std::string ActualPicturePath(const std::string& name);

}  // namespace q7test
