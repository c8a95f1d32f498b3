// The start-up on a manual clock: the splash's fades and minimum time around a frame whose creation takes
// a set time, COM's start without any of it, the pumping wait, and the lock of the one q7 per user.
#include <gtest/gtest.h>

#include <signal.h>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/app/async_execute.h"
#include "platform/ui/paint.h"
#include "server/ui/startup.h"
#include "server/ui/tests/ui_fixture.h"
#include "tests/child_process.h"

namespace {

using q7::ui::CSingleInstance;
using q7::ui::RunStartup;
using q7::ui::StartupSteps;

struct Sample {
  std::uint64_t at;  // ms since the splash was made
  int alpha;         // -1: no splash shown
};

class StartupTest : public uitest::ShellTest {
 protected:
  void SetUp() override {
    uitest::ShellTest::SetUp();
    // Each wait notes the splash as it shows when the wait starts, then moves the clock by its length and
    // serves what came, as a real wait would.
    plat::ui::SetPumpForHook([this](std::uint32_t ms) {
      samples.push_back({Now(), Alpha()});
      clock->Advance(ms);
      plat::ui::test::Pump();
      return true;
    });
  }
  void TearDown() override {
    plat::ui::SetPumpForHook(nullptr);
    uitest::ShellTest::TearDown();
  }
  std::uint64_t Now() const { return clock->NowMs() - start; }
  int Alpha() const {
    if (!splash || !::IsWindow(splash) || !::IsWindowVisible(splash)) return -1;
    BYTE alpha = 0;
    DWORD flags = 0;
    ::GetLayeredWindowAttributes(splash, nullptr, &alpha, &flags);
    return (flags & LWA_ALPHA) ? alpha : 255;
  }
  StartupSteps Steps(std::uint64_t creationMs) {
    StartupSteps steps;
    steps.trace = [this](const char* step, HWND window) {
      if (std::string(step) == "splash") {
        splash = window;
        start = clock->NowMs();
        RECT r{};
        ::GetWindowRect(window, &r);
        splashRect = r;
      }
      trace.push_back(step);
    };
    steps.createFrame = [this, creationMs] {
      clock->Advance(creationMs);
      createdAt = Now();
      return true;
    };
    steps.showFrame = [this] { shownAt = Now(); };
    return steps;
  }

  HWND splash = nullptr;
  RECT splashRect{};
  std::uint64_t start = 0;
  std::vector<Sample> samples;
  std::vector<std::string> trace;
  std::uint64_t createdAt = 0, shownAt = 0;
};

TEST_F(StartupTest, TheSplashFadesInStaysItsMinimumFadesOutThenTheFrameShows) {
  struct Case {
    std::uint64_t creation, fadeOutAt;
  } cases[] = {
      {300, 250 + 1200},       // the minimum counts from the end of the fade-in
      {1500, 250 + 200 + 1500},  // a frame slower than the minimum adds no wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creation);
    samples.clear();
    trace.clear();
    ASSERT_TRUE(RunStartup(Steps(c.creation)));
    EXPECT_EQ(trace, (std::vector<std::string>{"splash", "warm-up", "frame", "shown"}));
    EXPECT_EQ(splashRect.right - splashRect.left, q7::ui::kSplashWidth);
    EXPECT_EQ(splashRect.bottom - splashRect.top, q7::ui::kSplashHeight);
    bool sawFull = false, sawFading = false;
    for (const Sample& s : samples) {
      if (s.at < 250) {
        EXPECT_EQ(s.alpha, static_cast<int>(s.at * 255 / 250)) << "at " << s.at;  // rising
      } else if (s.at < c.fadeOutAt) {
        EXPECT_EQ(s.alpha, 255) << "at " << s.at;
        sawFull = true;
      } else {
        EXPECT_LT(s.at, c.fadeOutAt + 100);
        EXPECT_EQ(s.alpha, static_cast<int>(255 - (s.at - c.fadeOutAt) * 255 / 100)) << "at " << s.at;  // falling
        sawFading = true;
      }
    }
    EXPECT_TRUE(sawFull);
    EXPECT_TRUE(sawFading);
    EXPECT_EQ(createdAt, 250 + 200 + c.creation);
    EXPECT_EQ(shownAt, c.fadeOutAt + 100);
    EXPECT_FALSE(::IsWindow(splash));
  }
}

TEST_F(StartupTest, StartedByComThereIsNoSplashNoWaitAndTheFrameStaysHidden) {
  StartupSteps steps = Steps(300);
  steps.embedded = true;
  ASSERT_TRUE(RunStartup(steps));
  EXPECT_EQ(trace, (std::vector<std::string>{"warm-up", "frame"}));
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(shownAt, 0u);
}

TEST_F(StartupTest, AFrameThatCannotBeMadeIsNotShown) {
  StartupSteps steps = Steps(0);
  steps.createFrame = [] { return false; };
  EXPECT_FALSE(RunStartup(steps));
  EXPECT_EQ(trace, (std::vector<std::string>{"splash", "warm-up", "frame"}));
  EXPECT_EQ(shownAt, 0u);
}

TEST_F(StartupTest, TheWaitServesTheQueueAndEndsOnAQuitMessage) {
  plat::ui::SetPumpForHook(nullptr);
  // The wait ends once the clock has moved its length; here a posted message moves it.
  std::vector<std::string> ran;
  PostAsyncLambda(GetAsyncExecuteWindow(), [&] {
    ran.push_back("first");
    clock->Advance(400);
    PostAsyncLambda(GetAsyncExecuteWindow(), [&] {
      ran.push_back("second");
      clock->Advance(600);
    });
  });
  EXPECT_TRUE(plat::ui::PumpFor(1000));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  // A quit message ends it early and is there again for the caller's loop.
  ::PostQuitMessage(0);
  EXPECT_FALSE(plat::ui::PumpFor(1000));
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
}

TEST(SingleInstance, OneHolderAtATimeAcrossProcesses) {
  q7test::TempHome home;
  std::string why;
  const std::string path = CSingleInstance::LockPath(&why);
  ASSERT_FALSE(path.empty()) << why;
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "voren") << path;
  {
    CSingleInstance first, second;
    EXPECT_EQ(first.Acquire(&why), CSingleInstance::Result::kFirst) << why;
    EXPECT_EQ(second.Acquire(&why), CSingleInstance::Result::kAnotherRuns);
  }
  // Another process holds it: none here until that one has gone.
  const pid_t holder = q7test::StartHoldingChild([] {
    static CSingleInstance held;
    std::string ignored;
    return held.Acquire(&ignored) == CSingleInstance::Result::kFirst;
  });
  ASSERT_GT(holder, 0);
  CSingleInstance mine;
  EXPECT_EQ(mine.Acquire(&why), CSingleInstance::Result::kAnotherRuns);
  q7test::KillChild(holder);
  EXPECT_EQ(mine.Acquire(&why), CSingleInstance::Result::kFirst) << why;
}

}  // namespace
