// q7's run with its window on the UI thread: the single-instance guard, COM, the start-up with the splash
// around the main frame (made hidden, with its start configuration), the class object, the message loop
// with the frame's filter and idle handler, then all of it taken down in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/app/web_routes.h"

namespace q7 {
namespace http {
class CServer;
}

namespace ui {

struct FrameRunOptions {
  http::CServer* httpServer = nullptr;
  std::wstring configPath;
  std::uint16_t controlPort = 0;  // the port the HTTP server listens on
  SharedColorTheme theme;         // the web routes' theme, which the frame keeps
  bool embedded = false;          // started by COM
  bool display = false;           // a display shows the windows (else headless)
  // Q7_UI_SNAPSHOT: the file the screen is written to once, when the page's first load has ended and the
  // queue is idle (empty: none), and the writer of the picture.
  std::string snapshotPath;
  std::function<bool(const std::string& path)> writeScreen;
};

class CSingleInstance;

// Before anything of the run starts (no port, no shared memory touched): takes the lock of the one q7 per
// user; another q7 holding it gets the box 12284 "A Q7 Server is already running" / 12283 "Multiple
// Instances" (a line of the log while no window system shows boxes) and false. A lock that cannot be had
// at all is logged with why, and false as well.
bool AcquireSingleInstance(CSingleInstance& instance);

// The exit code: 1 when (headless) the file loaded nothing or another q7 serves the class; 0 after the loop.
int RunMainFrame(const FrameRunOptions& options);

}  // namespace ui
}  // namespace q7
