// The check a gallery's display test makes first: the X server's capture shows the headless picture.
#pragma once

#include <cstddef>
#include <string>

#include "tests/golden/golden.h"
#include "tests/ui_harness/harness_output.h"

namespace q7test::harness {

// Every pixel of the client area of the top-level the headless run printed is the same in both pictures
// (the frame around it is the desktop's under a display).
inline ::testing::AssertionResult DisplayShowsTheHeadlessWindow(const std::string& headlessOutput,
                                                                 const std::string& headlessPng,
                                                                 const std::string& displayPng) {
  const RECT frame = PrintedClient(headlessOutput, "top-level window");
  std::size_t compared = 0;
  ::testing::AssertionResult same =
      PngsEqualInside(headlessPng, displayPng, {{frame.left, frame.top, frame.right, frame.bottom}}, &compared);
  if (!same) return same;
  const auto area = static_cast<std::size_t>(frame.right - frame.left) * static_cast<std::size_t>(frame.bottom - frame.top);
  if (compared != area)
    return ::testing::AssertionFailure() << compared << " of the client area's " << area << " pixels compared";
  return ::testing::AssertionSuccess();
}

}  // namespace q7test::harness
