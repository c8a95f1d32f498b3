/*
 * Guards q7 against a second instance with an flock, and runs the start from splash to shown
 * frame. RunStartup puts up the splash, creates a hidden web view, calls createFrame, waits out
 * the rest of the splash's minimum time, then takes the splash away and calls showFrame. An
 * embedded start skips the splash, the waits and the showing, but still warms up the web view and
 * makes the frame. The guard and the start-up run share no state; the caller joins them.
 */
#include "server/ui/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "common/app/language.h"
#include "common/ui/rich/vrn_html.h"
#include "common/ui/rich/vrn_image.h"
#include "platform/base/clock.h"
#include "platform/gdi/module.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace q7::ui {
namespace {

// The name of the lock: one fixed identifier for every q7.
constexpr char kInstanceLockName[] = "{4C1E7A95-2B3D-4F60-8E1A-7D5C93B2F046}.lock";

// Cut to 32 bits, which is enough for differences: unsigned subtraction stays right across a wrap,
// so 0x00000010 - 0xFFFFFFF0 gives 0x20, 32 ms.
std::uint32_t Ticks() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }

void Trace(const StartupSteps& steps, const char* step, HWND window = nullptr) {
  if (steps.trace) steps.trace(step, window);
}

// The splash window: the picture in a bordered popup, centred on its monitor's work area.
class CSplash {
 public:
  explicit CSplash(const StartupSteps& steps) : m_steps(steps) {}
  bool Show() {
    m_image.SetStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_BORDER);
    m_image.SetExStyle(0);
    m_image.SetVisible(false);
    // The language module's picture comes first, the program's own module otherwise. The shared
    // pointer keeps that module alive while the reference is in use.
    std::shared_ptr<const plat::res::IResourceModule> pack = GetLanguageModule();
    const plat::res::IResourceModule& module = pack ? *pack : GetResourceModule();
    m_image.LoadResource(plat::gdi::ModuleHandle(module), kSplashBitmap);
    if (!m_image.Create(nullptr)) return false;
    HWND hwnd = m_image.GetHwnd();
    ::SetWindowPos(hwnd, nullptr, 0, 0, kSplashWidth, kSplashHeight, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // On a work area of 1920 x 1040 at 0,0 the splash lands at (1920 - 600) / 2 = 660 and (1040 -
    // 490) / 2 = 275. Without monitor data it stays at 0,0.
    if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
      const RECT& work = info.rcWork;
      ::SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - kSplashWidth) / 2,
                     work.top + (work.bottom - work.top - kSplashHeight) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Trace(m_steps, "splash", hwnd);
    ::AnimateWindow(hwnd, kSplashFadeInMs, AW_BLEND);
    return true;
  }
  void Hide() {
    HWND hwnd = m_image.GetHwnd();
    // Covers a splash that was not shown or whose window could not be made.
    if (!hwnd || !::IsWindow(hwnd)) return;
    ::AnimateWindow(hwnd, kSplashFadeOutMs, AW_BLEND | AW_HIDE);
    m_image.Destroy();
  }

 private:
  const StartupSteps& m_steps;
  CVrnImage m_image;
};

}  // namespace

CSingleInstance::~CSingleInstance() {
  // Closing the descriptor releases the flock. The lock file stays on disk, so later starts lock
  // the same file.
  for (const int fd : m_fds) ::close(fd);
}

std::vector<std::string> CSingleInstance::LockPaths(std::string* why) {
  std::vector<std::string> paths;
  std::string refused;
  for (const std::string& folder : com::remote::RuntimeFolders()) {
    std::string reason;
    if (com::remote::TrustedFolder(folder, &reason)) {
      paths.push_back(folder + "/" + kInstanceLockName);
      break;  // the most trusted one: every q7 of the user with this environment finds it
    }
    refused += (refused.empty() ? "" : "; ") + reason;
  }
  if (paths.empty() && why) *why = "no runtime folder can be trusted (" + refused + ")";
  return paths;
}

std::string CSingleInstance::LockPath(std::string* why) {
  const std::vector<std::string> paths = LockPaths(why);
  return paths.empty() ? std::string() : paths.front();
}

CSingleInstance::Result CSingleInstance::Acquire(std::string* why) {
  // A repeated call must not open the file again: flock treats a second open as a rival, and q7
  // would find itself running already.
  if (!m_fds.empty()) return Result::kFirst;
  const std::vector<std::string> paths = LockPaths(why);
  std::vector<int> taken;
  std::string failed;
  const auto giveBack = [&taken] {
    for (const int fd : taken) ::close(fd);
    taken.clear();
  };
  for (const std::string& path : paths) {
    // O_CLOEXEC keeps programs started by q7 from inheriting the lock and holding it after q7
    // ends; O_NOFOLLOW makes a symbolic link in the file's place an error.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      failed += (failed.empty() ? "" : "; ") + path + ": " + std::strerror(errno);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) {
        giveBack();
        return Result::kAnotherRuns;
      }
      failed += (failed.empty() ? "" : "; ") + path + ": " + std::strerror(error);
      continue;
    }
    taken.push_back(fd);
  }
  if (taken.empty()) {
    // With no paths, LockPaths has already written the reason, which must stay.
    if (why && !paths.empty()) *why = failed;
    return Result::kError;
  }
  m_fds = std::move(taken);
  return Result::kFirst;
}

bool RunStartup(const StartupSteps& steps) {
  CSplash splash(steps);
  if (!steps.embedded && steps.splash) splash.Show();
  // The splash's minimum time counts from here.
  const std::uint32_t started = Ticks();
  // The web engine loads once before the frame builds its page.
  auto warmUp = std::make_unique<CVrnHTML>();
  warmUp->SetVisible(false);
  warmUp->SetStyle(WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_BORDER);
  warmUp->SetExStyle(0);
  // A stop asked for meanwhile ends every further wait (the loop then reads the quit message).
  bool waiting = !steps.embedded && steps.splash;
  if (warmUp->Create(nullptr)) {
    Trace(steps, "warm-up");
    // A false answer also cancels the wait for the splash's minimum time below.
    if (waiting) waiting = plat::ui::PumpFor(kWarmUpWaitMs);
    warmUp->Destroy();
  }
  const bool created = steps.createFrame ? steps.createFrame() : true;
  Trace(steps, "frame");
  if (waiting) {
    const std::uint32_t elapsed = Ticks() - started;
    // With 450 ms gone it waits another 750. The comparison also keeps the unsigned subtraction
    // from wrapping.
    if (elapsed < kSplashMinimumMs) plat::ui::PumpFor(kSplashMinimumMs - elapsed);
  }
  warmUp.reset();
  if (!steps.embedded) {
    // The splash goes even when the frame could not be made.
    splash.Hide();
    if (created && steps.showFrame) {
      steps.showFrame();
      Trace(steps, "shown");
    }
  }
  return created;
}

}  // namespace q7::ui
