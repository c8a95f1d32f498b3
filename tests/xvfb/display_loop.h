// Serving the window layer's loop under a real display, and xdotool run against the private display
// while the loop is served (the display's answers need it). Header only: its users link the layer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace q7test {

// Serves the loop (GLib included), dispatching what comes, until done holds; false after 30 s.
template <class Pred>
bool ServeUntil(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::ui::WaitForInput(10);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// Runs xdotool with the arguments on the display, on a thread of its own while the loop is served; what it
// printed. False in *finished when it did not end within the loop's bound.
inline std::string Xdotool(const std::string& display, const std::string& args, bool* finished = nullptr) {
  std::atomic<bool> done{false};
  std::string out;
  std::thread runner([&] {
    std::string command = "DISPLAY=" + display + " timeout 20 xdotool " + args + " 2>&1";
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    done = true;
  });
  const bool ended = ServeUntil([&] { return done.load(); });
  runner.join();
  if (finished) *finished = ended;
  return out;
}

}  // namespace q7test
