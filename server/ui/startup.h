// What q7 does between its command line and its message loop when it has a window: the guard against a
// second instance, the splash with its fades and minimum time, the web view's warm-up, the frame made
// hidden and shown at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace q7::ui {

// The lock of the one q7 per user: an flock on "{GUID}.lock" in the first of the user's runtime folders
// that can be trusted ($XDG_RUNTIME_DIR/voren, else the temporary folder's voren-<uid>, made 0700 when
// missing; a symlink, another owner's folder or one others may write to is passed over), held until the
// object goes (the process's end lets it go too). It does not depend on the sockets' folder below it.
class CSingleInstance {
 public:
  CSingleInstance() = default;
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  enum class Result { kFirst, kAnotherRuns, kError };
  // kError with *why when no folder can be trusted or no lock file had (q7 then ends).
  Result Acquire(std::string* why);
  // The lock file (one, in the first trusted folder); empty with *why when no folder can be trusted.
  static std::vector<std::string> LockPaths(std::string* why);
  static std::string LockPath(std::string* why);

 private:
  std::vector<int> m_fds;
};

// The splash: bitmap 5020 of the resource module in a bordered popup centred on the work area.
inline constexpr int kSplashBitmap = 5020;
inline constexpr int kSplashWidth = 600;
inline constexpr int kSplashHeight = 490;
inline constexpr std::uint32_t kSplashFadeInMs = 250;
inline constexpr std::uint32_t kSplashFadeOutMs = 100;
inline constexpr std::uint32_t kSplashMinimumMs = 1200;
inline constexpr std::uint32_t kWarmUpWaitMs = 200;

struct StartupSteps {
  bool embedded = false;  // started by COM: no splash, no waits, the frame stays hidden
  bool splash = true;     // the splash and its minimum time (a screen nobody sees needs neither)
  // Makes the frame, hidden, ready and with its start configuration; false ends the start-up.
  std::function<bool()> createFrame;
  // Shows the frame (not embedded, after the splash has gone).
  std::function<void()> showFrame;
  // Each step as it happens, for tests: "splash" (its window made, before the fade), "warm-up", "frame"
  // (made), "shown"; window: the splash's, or null.
  std::function<void(const char* step, HWND window)> trace;
};

// Runs the steps with the splash around the frame's creation; what createFrame answered.
bool RunStartup(const StartupSteps& steps);

}  // namespace q7::ui
