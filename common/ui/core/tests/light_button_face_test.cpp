// The light button face from the system's button face, on the layer's 32-bit screen.
#include <gtest/gtest.h>

#include "common/ui/core/light_button_face.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {

TEST(LightButtonFace, TheButtonFaceIsLiftedByItsOffsetInProportion) {
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32) << "the 8-bit branch is never taken here";
  ReleaseDC(nullptr, screen);
  const int index = COLOR_BTNFACE;
  const COLORREF saved = GetSysColor(COLOR_BTNFACE);
  struct Case {
    COLORREF face, light;
  };
  const Case cases[] = {
      {RGB(240, 240, 240), RGB(255, 255, 255)},  // the layer's default: offset 15
      {RGB(212, 208, 200), RGB(247, 242, 233)},  // offset 35
      {RGB(0, 0, 0), RGB(35, 35, 35)},           // no largest component: the offset itself
      {RGB(221, 100, 0), RGB(255, 115, 0)},      // just above 220: 34 in proportion, blue stays 0
      {RGB(220, 110, 55), RGB(255, 128, 64)},    // 220 itself: offset 35
      {RGB(255, 255, 255), RGB(255, 255, 255)},  // offset 0
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSysColors(1, &index, &c.face));
    EXPECT_EQ(GetLightButtonFaceColor(), c.light) << std::hex << c.face;
  }
  SetSysColors(1, &index, &saved);
}

}  // namespace
