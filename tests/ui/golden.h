// Golden pictures of the window layer: a window's pixels or the composed
// screen compared with a checked-in golden (tests/golden/golden.h says how).
#pragma once

#include "platform/ui/window.h"
#include "tests/golden/golden.h"

namespace q7test {

// The window's pixels (a top-level's backing surface, or a child's rectangle of it) and the composed screen.
::testing::AssertionResult WindowMatchesGolden(HWND hwnd, const std::string& goldenFolder, const std::string& name,
                                               GoldenTolerance tolerance = {});
::testing::AssertionResult ScreenMatchesGolden(const std::string& goldenFolder, const std::string& name,
                                               GoldenTolerance tolerance = {});

}  // namespace q7test
