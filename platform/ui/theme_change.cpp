/*
 * Gathers the top-level windows first and posts only after the enumeration has ended; a window
 * whose post fails is left out of the count.
 */
#include "platform/ui/theme_change.h"

#include <vector>

#include "platform/ui/window.h"

namespace plat::ui {

int PostThemeChanged() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND h, LPARAM p) {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  int posted = 0;
  for (HWND h : windows) posted += PostMessageW(h, kThemeChangedMessage, 0, 0) ? 1 : 0;
  return posted;
}

}  // namespace plat::ui
