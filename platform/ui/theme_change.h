// The desktop's visual theme changed: every top-level window hears WM_THEMECHANGED, posted, so that windows
// that draw in the theme's manner look again. A display backend calls it when its desktop says so.
#pragma once

#include "platform/base/types.h"

namespace plat::ui {

inline constexpr UINT kThemeChangedMessage = 0x031A;  // WM_THEMECHANGED

// Posts kThemeChangedMessage to each top-level window of the process; the count of windows posted to.
int PostThemeChanged();

}  // namespace plat::ui
