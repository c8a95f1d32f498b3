// What the window shell's tests stand on: the application services in a temporary home, the server
// context, the framework's controls and the shell's resources, the UI thread's window for work, a manual
// clock for the timers, and a real HTTP server on the IPv6 loopback that serves a stand-in page as
// "/q7_server.htm" and counts its requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"

namespace q7::http {
class CServer;
}

namespace uitest {

inline constexpr char kPage[] =
    "<html><head><title>Q7 Server</title></head><body><h1>Items</h1><p>Simulator</p>"
    "<p><a href=\"http://example.invalid/elsewhere\">Elsewhere</a></p></body></html>";

// Serves the loop until done holds; false after 30 s of real time.
template <class Pred>
bool Serve(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::ui::WaitForInput(10);
    plat::ui::test::Pump();
  }
  return true;
}

class ShellTest : public ::testing::Test {
 protected:
  // (ui_fixture.cpp: the server context's names clash with the type library's in one file.)
  void SetUp() override;
  void TearDown() override;
  // Moves the manual clock and runs what became due.
  void Advance(std::uint64_t ms) {
    clock->Advance(ms);
    plat::ui::test::Pump();
  }

  q7test::TempHome home;
  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(1000000);
  std::uint16_t port = 0;
  q7::http::CServer* http = nullptr;  // the server context's, listening on port
  std::atomic<int> requests{0};
};

}  // namespace uitest
