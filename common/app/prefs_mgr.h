// The preference tree, addressed by dotted keys.
#pragma once

#include "platform/com/unknown.h"

struct IPrefsMgr : IUnknown {
  Q7_INTERFACE_ID(0x6b1e42c3, 0x3f0a, 0x4c55, 0x9d, 0x21, 0x5e, 0x7a, 0x10, 0xc3, 0x88, 0x03);
};
