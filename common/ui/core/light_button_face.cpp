/*
 * Brightens the system's button-face colour while roughly keeping its hue, and leaves it alone on
 * screens with few colours.
 */
#include "common/ui/core/light_button_face.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

COLORREF GetLightButtonFaceColor() {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  HDC screen = GetDC(nullptr);
  const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 32;
  if (screen) ReleaseDC(nullptr, screen);
  if (bits <= 8) return face;
  const int red = GetRValue(face);
  const int green = GetGValue(face);
  const int blue = GetBValue(face);
  const int largest = std::max({red, green, blue});
  const int offset = largest > 220 ? 255 - largest : 35;
  // Black has no largest component to divide by, so it becomes the grey 35, 35, 35.
  if (largest == 0) return RGB(offset, offset, offset);
  auto lift = [&](int c) {
    // A face of 212, 208, 200 has offset 35 and gives 247, 242, 233.
    return static_cast<int>(c + offset * (static_cast<double>(c) / largest) + 0.5);
  };
  return RGB(lift(red), lift(green), lift(blue));
}
