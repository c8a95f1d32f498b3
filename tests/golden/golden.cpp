/*
 * Compares cairo pictures pixel by pixel and reports the outcome as gtest assertion results.
 * MatchesGolden writes the actual picture as a PNG first, then either copies that file over the
 * golden or reads both PNGs back and counts the pixels beyond the tolerance. PngMatchesGolden
 * loads a file and takes the same path, while PngsEqualInside wants exact colours, but only within
 * the given boxes.
 */
#include "tests/golden/golden.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/gdi/gdi.h"

namespace q7test {

namespace {

// Owns one surface reference and drops it on every return path. Copying is deleted because two
// owners would destroy the same reference twice. cairo answers a failed load with an error
// surface, not null, so users check the status.
struct Surface {
  explicit Surface(cairo_surface_t* s) : s(s) {}
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  cairo_surface_t* s;
};

// Rows lie a stride apart, which can be more than the pixels need, so the row is found in bytes
// before x indexes 32-bit pixels. Nothing is checked here: the caller keeps x and y inside the
// picture.
std::uint32_t At(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// The top byte is left out. 0xFF102030 against 0x00122B30 differs by 2, 11 and 0 in the three
// channels, so the result is 11.
int ChannelDifference(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

bool Updating() {
  const char* v = std::getenv("Q7_UPDATE_GOLDEN");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

std::string ActualPicturePath(const std::string& name) { return std::string(Q7_TESTING_GOLDEN_ACTUAL_DIR) + "/" + name; }

::testing::AssertionResult MatchesGolden(cairo_surface_t* actual, const std::string& goldenFolder,
                                         const std::string& name, GoldenTolerance tolerance) {
  if (!actual || cairo_surface_status(actual) != CAIRO_STATUS_SUCCESS)
    return ::testing::AssertionFailure() << "no picture for " << name;
  const std::string written = ActualPicturePath(name);
  std::error_code error;
  // A name may contain subfolders. An error here is not reported by itself; the write that follows
  // is what counts.
  std::filesystem::create_directories(std::filesystem::path(written).parent_path(), error);
  if (!plat::gdi::WritePng(actual, written)) return ::testing::AssertionFailure() << "cannot write " << written;
  const std::string golden = goldenFolder + "/" + name;
  if (Updating()) {
    // copy_file clears error when it succeeds, so nothing left from create_directories is mistaken
    // for a failed copy. The golden's folder must exist already.
    std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return ::testing::AssertionFailure() << "cannot write " << golden << ": " << error.message();
    return ::testing::AssertionSuccess() << "wrote " << golden;
  }
  Surface expected(cairo_image_surface_create_from_png(golden.c_str()));
  if (cairo_surface_status(expected.s) != CAIRO_STATUS_SUCCESS)
    return ::testing::AssertionFailure() << "cannot read " << golden << " (Q7_UPDATE_GOLDEN=1 writes it from "
                                         << written << ")";
  Surface mine(cairo_image_surface_create_from_png(written.c_str()));  // both as PNG gives them: the same layout
  const int w = cairo_image_surface_get_width(mine.s), h = cairo_image_surface_get_height(mine.s);
  // The loop below uses one width and height to index both pictures, so unequal sizes have to end
  // here.
  if (w != cairo_image_surface_get_width(expected.s) || h != cairo_image_surface_get_height(expected.s))
    return ::testing::AssertionFailure() << written << " is " << w << "x" << h << ", " << golden << " is "
                                         << cairo_image_surface_get_width(expected.s) << "x"
                                         << cairo_image_surface_get_height(expected.s);
  std::size_t differing = 0;
  int worst = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int d = ChannelDifference(At(mine.s, x, y), At(expected.s, x, y));
      worst = std::max(worst, d);
      // The counter moves only for a pixel over the tolerance, and its old value is 0 just once,
      // which records the first such pixel. With channel 8, a difference of 8 passes and 9 counts.
      if (d > tolerance.channel && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
    }
  if (differing > tolerance.differing)
    return ::testing::AssertionFailure() << differing << " pixels differ by more than " << tolerance.channel
                                         << " (at most " << tolerance.differing << " may; the first at " << firstX
                                         << "," << firstY << ", the worst by " << worst << "): see " << written;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PngMatchesGolden(const std::string& png, const std::string& goldenFolder,
                                            const std::string& name, GoldenTolerance tolerance) {
  // An unreadable file arrives as an error surface, which MatchesGolden turns into a failure
  // before it writes anything.
  Surface picture(cairo_image_surface_create_from_png(png.c_str()));
  return MatchesGolden(picture.s, goldenFolder, name, tolerance);
}

::testing::AssertionResult PngsEqualInside(const std::string& a, const std::string& b,
                                           const std::vector<PixelBox>& boxes, std::size_t* compared) {
  Surface first(cairo_image_surface_create_from_png(a.c_str()));
  Surface second(cairo_image_surface_create_from_png(b.c_str()));
  for (const auto* s : {&first, &second})
    if (cairo_surface_status(s->s) != CAIRO_STATUS_SUCCESS)
      return ::testing::AssertionFailure() << "cannot read " << (s == &first ? a : b);
  std::size_t looked = 0, differing = 0;
  for (const PixelBox& box : boxes) {
    // At has no bounds check, so each box must fit both pictures before its pixels are read. A
    // right edge equal to the width is fine, being excluded.
    for (cairo_surface_t* s : {first.s, second.s})
      if (box.left < 0 || box.top < 0 || box.right > cairo_image_surface_get_width(s) ||
          box.bottom > cairo_image_surface_get_height(s))
        return ::testing::AssertionFailure() << "a box leaves the picture";
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) {
        ++looked;
        if ((At(first.s, x, y) & 0xFFFFFF) != (At(second.s, x, y) & 0xFFFFFF)) ++differing;
      }
  }
  // Left untouched by the failures above. With no boxes, or only empty ones, the result is success
  // with 0 pixels looked at, which a caller can tell only from this count.
  if (compared) *compared = looked;
  if (differing) return ::testing::AssertionFailure() << differing << " of " << looked << " pixels differ: " << a << ", " << b;
  return ::testing::AssertionSuccess();
}

}  // namespace q7test
