// The light button-face colour of the flat look (tab strips, video windows):
// the system's button face brightened towards white.
#pragma once

#include "platform/base/types.h"

// COLOR_BTNFACE as it is on screens of 8 bits per pixel or less; else each
// component scaled up by an offset (255 less the largest component when that
// is above 220, else 35) in proportion to its share of the largest.
COLORREF GetLightButtonFaceColor();
