// The splitter's slide on a manual playback clock: the frames its worker sends at each tick of the frame
// clock, eased or linear, the settling at the end, the done event on the UI thread, a new change stopping the
// running worker first, the cases that lay out at once, and deleting the splitter mid-slide.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/app/stopwatch.h"
#include "common/ui/controls/splitter.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/base/thread.h"
#include "platform/ui/ui_test.h"
#include "tests/clock/manual_playback_clock.h"

namespace {

namespace t = plat::ui::test;
using controlstest::Leaf;
using controlstest::PlacedRect;

// How many workers run at once, and the most that ever did.
struct WorkerCounts {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
};

class CCountedSplitter final : public CVrnVSplitterPanel {
 public:
  explicit CCountedSplitter(WorkerCounts* counts) : m_counts(counts) {}
  bool failStart = false;

 protected:
  bool StartWorker(std::function<void()> body) override {
    if (failStart) return false;
    WorkerCounts* counts = m_counts;  // outlives the splitter: the thread may end after this object's part
    ++counts->started;
    return CVrnVSplitterPanel::StartWorker([counts, body] {
      const int now = ++counts->running;
      for (int most = counts->most; now > most && !counts->most.compare_exchange_weak(most, now);) {
      }
      body();
      --counts->running;
    });
  }

 private:
  WorkerCounts* m_counts;
};

struct DoneEvents {
  std::vector<plat::ThreadId> threads;
  std::vector<bool> animating;
  CVrnSplitter* splitter = nullptr;
  void On(CWin32Args*) {
    threads.push_back(plat::CurrentThreadId());
    animating.push_back(splitter->IsAnimating());
  }
};

// The threads of this process whose kernel name is the worker's.
int WorkerThreads() {
  int n = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    n += name == "Q7 splitter";
  }
  closedir(tasks);
  return n;
}

class SplitterAnimationTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    q7::SetPlaybackClock(m_clock);
  }
  void TearDown() override {
    if (m_splitter) m_splitter->Delete();
    q7::SetPlaybackClock(nullptr);
    TopLevelTest::TearDown();
  }
  // A vertical splitter of 300 x 200 in the top-level, the bar at 100, sliding over `duration` ms.
  CCountedSplitter* Make(int duration = 200) {
    m_splitter = new CCountedSplitter(&m_counts);
    m_splitter->m_animationDuration = duration;
    m_pane1 = Leaf(40, 20, 0, 0);
    m_pane2 = Leaf(60, 20, 1, 0);
    m_splitter->AddChild(m_pane1);
    m_splitter->AddChild(m_pane2);
    m_splitter->SetSplitterPos(100);
    EXPECT_NE(m_splitter->Create(m_top), nullptr);
    m_splitter->SetWindowRect(RECT{0, 0, 300, 200});
    t::Pump();
    m_done.splitter = m_splitter;
    m_splitter->AnimationDoneEvent.Add(new vrn::CEventHandlerImplT<DoneEvents, CWin32Args>(&m_done, &DoneEvents::On));
    return m_splitter;
  }
  // The worker's messages to the splitter so far: frames as positions, an end as "end <position>".
  std::vector<std::string> Sent(const t::MessageSpy& spy) const {
    std::vector<std::string> sent;
    for (const t::Received& m : spy.Of(m_splitter->GetHwnd(), {CVrnSplitter::kAnimationMessage}))
      sent.push_back((m.wParam & 1 ? "end " : "") + std::to_string(static_cast<int>(m.lParam)));
    return sent;
  }
  // Serves what the worker sends until pred holds; false after 10 s.
  template <class Pred>
  static bool Serve(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      plat::ui::WaitForInput(10);
    }
    return true;
  }
  // Waits until the worker waits for the frame clock's next tick, which must be 33 ms on; moves the clock there.
  void Tick() {
    std::uint64_t deadline = 0;
    ASSERT_TRUE(m_clock->WaitForSleeper(&deadline, std::chrono::seconds(10))) << "the worker never waited for a tick";
    EXPECT_EQ(deadline, m_clock->NowMs() + 33);
    m_clock->Advance(33);
  }
  // One tick, and the frame it brings served.
  void Step(const t::MessageSpy& spy) {
    const std::size_t before = Sent(spy).size();
    Tick();
    EXPECT_TRUE(Serve([&] { return Sent(spy).size() > before; })) << "no frame after a tick";
  }
  // Ticks the worker through to its end and serves its last messages; the frames it sent.
  std::vector<std::string> RunToEnd(t::MessageSpy& spy) {
    const std::size_t from = Sent(spy).size();  // an end already there is a stopped worker's
    auto ended = [&] { return Sent(spy).size() > from && Sent(spy).back().rfind("end", 0) == 0; };
    for (int i = 0; i < 50; ++i) {
      bool waiting = false;  // for the next tick, or done
      EXPECT_TRUE(Serve([&] { return ended() || (waiting = m_clock->WaitForSleeper(nullptr, std::chrono::milliseconds(0))); }));
      if (!waiting) break;
      EXPECT_TRUE(m_splitter->IsAnimating()) << "until its end is handled";
      Step(spy);
    }
    EXPECT_TRUE(Serve([&] { return !m_splitter->IsAnimating(); }));
    t::Pump();  // the completion posted to the window
    return Sent(spy);
  }

  std::shared_ptr<q7test::ManualPlaybackClock> m_clock = std::make_shared<q7test::ManualPlaybackClock>();
  WorkerCounts m_counts;
  DoneEvents m_done;
  CCountedSplitter* m_splitter = nullptr;
  CVrnCustom* m_pane1 = nullptr;
  CVrnCustom* m_pane2 = nullptr;
};

TEST(SplitterEase, TheCurveStartsFastAndEndsSlowly) {
  EXPECT_DOUBLE_EQ(vrn::ui::controls::SplitterEase(0), 0);
  EXPECT_NEAR(vrn::ui::controls::SplitterEase(0.5), 0.6575, 1e-12);
  EXPECT_DOUBLE_EQ(vrn::ui::controls::SplitterEase(1), 1);
}

TEST_F(SplitterAnimationTest, HidingPaneTwoSlidesEasedThenSettlesAndAStraightSwitchSlidesLinearly) {
  Make();
  t::MessageSpy spy;
  m_splitter->SetSinglePane(1);
  EXPECT_TRUE(m_splitter->IsAnimating());
  ASSERT_TRUE(Serve([&] { return !Sent(spy).empty(); }));
  EXPECT_TRUE(IsWindowVisible(m_pane2->GetHwnd())) << "the state is laid out only at the end";
  std::vector<std::string> want = {"100"};
  for (int k = 1; k <= 6; ++k)
    want.push_back(std::to_string(100 + static_cast<int>(200 * vrn::ui::controls::SplitterEase(33.0 * k / 200))));
  want.push_back("300");
  want.push_back("end 100");
  EXPECT_EQ(RunToEnd(spy), want);
  EXPECT_FALSE(IsWindowVisible(m_pane2->GetHwnd()));
  EXPECT_EQ(controlstest::Describe(PlacedRect(m_pane1->GetHwnd())), "0,0,300,200");
  EXPECT_EQ(m_splitter->GetSplitterPos(), 100) << "the position from before the slide";
  ASSERT_EQ(m_done.threads.size(), 1u);
  EXPECT_EQ(m_done.threads[0], plat::CurrentThreadId());
  EXPECT_FALSE(m_done.animating[0]);

  // From pane 1 alone to pane 2 alone: linearly from the far end to 0.
  spy.Clear();
  m_splitter->SetSinglePane(2);
  ASSERT_TRUE(Serve([&] { return !Sent(spy).empty(); }));
  EXPECT_EQ(RunToEnd(spy), (std::vector<std::string>{"300", "251", "201", "152", "102", "53", "3", "0", "end 100"}));
  EXPECT_FALSE(IsWindowVisible(m_pane1->GetHwnd()));
  EXPECT_EQ(controlstest::Describe(PlacedRect(m_pane2->GetHwnd())), "0,0,300,200");
  EXPECT_EQ(m_done.threads.size(), 2u);
  EXPECT_EQ(m_counts.most, 1);
  EXPECT_EQ(m_counts.started, 2);
}

TEST_F(SplitterAnimationTest, ANewChangeStopsTheRunningWorkerBeforeTheNextStarts) {
  Make();
  t::MessageSpy spy;
  m_splitter->SetSinglePane(1);
  ASSERT_TRUE(Serve([&] { return !Sent(spy).empty(); }));
  for (int i = 0; i < 2; ++i) Step(spy);
  const std::string midway = Sent(spy).back();
  // Showing pane 2 again: the first worker ends (its last frames served meanwhile), then the next slides back
  // from the far end to the position from before the first.
  spy.Clear();
  m_splitter->SetSinglePane(0);
  EXPECT_EQ(m_counts.started, 2);
  const std::vector<std::string> sent = RunToEnd(spy);
  ASSERT_GE(sent.size(), 3u) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent.size(), 10u) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent[0], "end 100") << "the stopped worker's end";
  EXPECT_EQ(sent[1], "300");
  EXPECT_EQ(sent.back(), "end 100");
  EXPECT_EQ(m_counts.most, 1) << "never two workers at once";
  EXPECT_EQ(m_done.threads.size(), 2u) << "one done event per worker";
  EXPECT_TRUE(IsWindowVisible(m_pane1->GetHwnd()));
  EXPECT_TRUE(IsWindowVisible(m_pane2->GetHwnd()));
  EXPECT_EQ(controlstest::Describe(PlacedRect(m_pane1->GetHwnd())), "0,0,100,200");
  EXPECT_NE(midway, "100");
}

TEST_F(SplitterAnimationTest, WithoutADurationAShownWindowOrAWorkerTheStateIsLaidOutAtOnce) {
  const struct {
    const char* name;
    int duration;
    bool hidden;
    bool failStart;
  } cases[] = {
      {"duration 0", 0, false, false},
      {"negative duration", -50, false, false},
      {"hidden window", 200, true, false},
      {"no worker", 200, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.duration);
    m_splitter->failStart = c.failStart;
    if (c.hidden) ShowWindow(m_splitter->GetHwnd(), SW_HIDE);
    const int before = m_counts.started;
    m_splitter->SetSinglePane(1);
    EXPECT_FALSE(m_splitter->IsAnimating());
    EXPECT_EQ(m_counts.started, before);
    t::Pump();
    EXPECT_FALSE(IsWindowVisible(m_pane2->GetHwnd())) << "pane 2 hidden at once";
    EXPECT_EQ(PlacedRect(m_pane1->GetHwnd()).right, 300);
    EXPECT_TRUE(m_done.threads.empty());
    // And again later: nothing was left waiting.
    m_splitter->SetSinglePane(0);
    EXPECT_FALSE(m_splitter->IsAnimating());
    m_splitter->Delete();
    m_splitter = nullptr;
  }
}

TEST_F(SplitterAnimationTest, DeletingTheSplitterMidSlideReturnsAndLeavesNoThread) {
  for (int round = 0; round < 200; ++round) {
    Make();
    t::MessageSpy spy;
    m_splitter->SetSinglePane(round % 2 ? 1 : 2);
    ASSERT_TRUE(Serve([&] { return !Sent(spy).empty(); })) << round;
    for (int i = 0; i < round % 4; ++i) Step(spy);
    if (round % 3 == 0) m_clock->Advance(33);  // and sometimes with a frame on its way
    m_splitter->Delete();
    m_splitter = nullptr;
  }
  EXPECT_EQ(m_counts.started, 200);
  EXPECT_EQ(m_counts.running, 0);
  EXPECT_EQ(m_counts.most, 1);
  // A joined thread can stay listed a moment until the kernel has reaped it.
  EXPECT_TRUE(Serve([] { return WorkerThreads() == 0; })) << WorkerThreads() << " worker threads left";
}

}  // namespace
