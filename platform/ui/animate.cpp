// AnimateWindow's blend and the pumping wait it steps on.
#include <algorithm>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace plat::ui {
namespace {

std::mutex gHookLock;
// Allocated once and never deleted, so it outlasts static destruction; callers hold gHookLock
// while they touch it.
std::function<bool(std::uint32_t)>& Hook() {
  static auto* hook = new std::function<bool(std::uint32_t)>();
  return *hook;
}

}  // namespace

// One step of a fade: at most this long, so a blend shows some 60 pictures a second.
constexpr std::uint32_t kBlendStepMs = 16;

void SetPumpForHook(std::function<bool(std::uint32_t ms)> hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  Hook() = std::move(hook);
}

// Handles messages for about ms milliseconds, or hands the whole wait to the hook if one is set.
// Messages are pumped at least once, even for 0. A quit request is posted again before returning
// false, so the outer message loop still gets it.
bool PumpFor(std::uint32_t ms) {
  std::function<bool(std::uint32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    // The copy is called after the lock is released, so a hook may call SetPumpForHook without
    // deadlocking.
    hook = Hook();
  }
  if (hook) return hook(ms);
  const std::uint64_t end = plat::Clock().NowMs() + ms;
  for (;;) {
    bool quit = false;
    PumpMessages(&quit);
    if (quit) {
      ::PostQuitMessage(0);
      return false;
    }
    const std::uint64_t now = plat::Clock().NowMs();
    if (now >= end) return true;
    WaitForInput(static_cast<std::uint32_t>(end - now));
  }
}

}  // namespace plat::ui

BOOL AnimateWindow(HWND hwnd, DWORD timeMs, DWORD flags) {
  if (!IsWindow(hwnd)) return FALSE;
  const bool hide = (flags & AW_HIDE) != 0;
  // Only a real change is animated: hiding a hidden window or showing a visible one fails.
  if (hide != (IsWindowVisible(hwnd) != FALSE)) return FALSE;
  const int show = (flags & AW_ACTIVATE) ? SW_SHOW : SW_SHOWNA;
  // Leaving here for a zero time also keeps the division by timeMs below from dividing by zero.
  if (!(flags & AW_BLEND) || timeMs == 0) {
    ShowWindow(hwnd, hide ? SW_HIDE : show);
    return TRUE;
  }
  const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
  if (!(ex & WS_EX_LAYERED)) SetWindowLongW(hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  // With timeMs 200 and 50 ms elapsed, 50 * 255 / 200 gives 63 when showing and 192 when hiding.
  // Clamping the elapsed time keeps a late step at the end value.
  auto alphaAt = [&](std::uint64_t elapsed) {
    const std::uint64_t t = std::min<std::uint64_t>(elapsed, timeMs);
    const auto rising = static_cast<BYTE>(t * 255 / timeMs);
    return hide ? static_cast<BYTE>(255 - rising) : rising;
  };
  if (!hide) {
    // Alpha goes to 0 before the window is shown, or it would flash up opaque first.
    SetLayeredWindowAttributes(hwnd, 0, 0, LWA_ALPHA);
    ShowWindow(hwnd, show);
  }
  const std::uint64_t start = plat::Clock().NowMs();
  for (;;) {
    const std::uint64_t elapsed = plat::Clock().NowMs() - start;
    // Handlers run by the pump may have destroyed the window since the last step.
    if (!IsWindow(hwnd)) return FALSE;
    SetLayeredWindowAttributes(hwnd, 0, alphaAt(elapsed), LWA_ALPHA);
    UpdateWindow(hwnd);
    if (elapsed >= timeMs) break;
    // A quit request ends the fade where it is: the window takes its final state at once.
    if (!plat::ui::PumpFor(static_cast<std::uint32_t>(std::min<std::uint64_t>(timeMs - elapsed, plat::ui::kBlendStepMs)))) {
      SetLayeredWindowAttributes(hwnd, 0, hide ? 0 : 255, LWA_ALPHA);
      break;
    }
  }
  if (hide && IsWindow(hwnd)) {
    ShowWindow(hwnd, SW_HIDE);
    // Full alpha is restored only once the window is hidden, so that a later plain show is not
    // invisible and the faded window does not flash back.
    SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  }
  return TRUE;
}
