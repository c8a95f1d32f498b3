#include "platform/ui/screen.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace plat::ui {

namespace {

std::mutex g_screenLock;
RECT g_screen{0, 0, 1920, 1080};

}  // namespace

void SetVirtualScreen(const RECT& bounds) {
  std::lock_guard<std::mutex> lock(g_screenLock);
  g_screen = bounds;
}

RECT VirtualScreen() {
  std::lock_guard<std::mutex> lock(g_screenLock);
  return g_screen;
}

LOGFONTW MessageBoxFont() {
  LOGFONTW font{};
  font.lfHeight = -12;
  font.lfWeight = 400;
  font.lfCharSet = 1;  // DEFAULT_CHARSET
  const wchar_t face[] = L"Segoe UI";
  std::copy(std::begin(face), std::end(face), font.lfFaceName);
  return font;
}

}  // namespace plat::ui

int GetSystemMetrics(int index) {
  RECT s = plat::ui::VirtualScreen();
  switch (index) {
    case SM_XVIRTUALSCREEN:
      return s.left;
    case SM_YVIRTUALSCREEN:
      return s.top;
    case SM_CXVIRTUALSCREEN:
      return s.right - s.left;
    case SM_CYVIRTUALSCREEN:
      return s.bottom - s.top;
    default:
      return 0;
  }
}
