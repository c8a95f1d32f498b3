// The main message loop's filters and idle handlers, and the handler that
// frees what dropped messages carry.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/tests/wm_fixture.h"

namespace {

using wmtest::WmTest;

class MessageLoopTest : public WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    // This must follow WmTest::SetUp, and it must come before Guard sets its timer.
    plat::SetClock(nullptr);  // the loop's safety timer runs on real time
    m_window = Top(RECT{0, 0, 50, 50});
  }
  // Records the message and runs what the test gave for it.
  void Log(UINT message, std::string name, std::function<void()> then = {}) {
    // The handler captures name and then by value because it runs later, from the loop, when the
    // arguments of this call are gone. The name is logged before then runs, so an entry is there
    // even if then ends the loop.
    On(m_window, message, [this, name, then](HWND, WPARAM, LPARAM) {
      m_log.push_back(name);
      if (then) then();
      return LRESULT{0};
    });
  }
  // A loop that waits for something that never comes ends with 99, not hangs.
  void Guard() {
    // The loop under test dispatches this timer itself, so Guard has to be called before Run. An
    // exit code of 99 then fails the comparison with the code the test expects.
    SetTimer(m_window, 1, 5000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
  }
  HWND m_window = nullptr;
  std::vector<std::string> m_log;
};

// Three jobs, one per call, answering TRUE while more are left.
struct CJobs : CIdleHandler {
  std::vector<std::function<void()>> jobs;
  std::size_t next = 0;
  std::function<void()> whenIdleWithoutJobs;
  // The index moves on before the answer is worked out, so with three jobs the calls answer TRUE,
  // TRUE, FALSE. A fourth call finds next at 3 and runs whenIdleWithoutJobs instead.
  BOOL OnIdle() override {
    if (next < jobs.size()) {
      jobs[next++]();
      return next < jobs.size();
    }
    if (whenIdleWithoutJobs) whenIdleWithoutJobs();
    return FALSE;
  }
};

TEST_F(MessageLoopTest, IdleJobsRunOnePerCallWithInputDispatchedBetweenThem) {
  CMessageLoop loop;
  CJobs idle;
  idle.jobs = {[&] {
                 m_log.push_back("job 1");
                 // Posted from inside an idle call that answers TRUE: the loop has to dispatch it
                 // before it asks for job 2.
                 PostMessageW(m_window, WM_USER, 0, 0);
               },
               [&] { m_log.push_back("job 2"); },
               [&] {
                 m_log.push_back("job 3");
                 PostMessageW(m_window, WM_USER + 1, 0, 0);  // after the last job: the handlers are at rest
               }};
  // A message after they came to rest arms them again.
  idle.whenIdleWithoutJobs = [&] {
    m_log.push_back("idle again");
    PostQuitMessage(7);
  };
  Log(WM_USER, "input");
  Log(WM_USER + 1, "more input");
  loop.AddIdleHandler(&idle);
  Guard();
  EXPECT_EQ(loop.Run(), 7);
  // Job 3 answers FALSE, so only the message it posted wakes the loop. Dispatching that logs "more
  // input" and arms the handlers again, and the fourth OnIdle call quits with 7.
  EXPECT_EQ(m_log, (std::vector<std::string>{"job 1", "input", "job 2", "job 3", "more input", "idle again"}));
}

TEST_F(MessageLoopTest, MouseMovesPaintsAndTheCaretTimerDoNotArmTheIdleHandlers) {
  struct Case {
    UINT message;
    BOOL arms;
  } cases[] = {{WM_MOUSEMOVE, FALSE}, {WM_NCMOUSEMOVE, FALSE}, {0x000F, FALSE},  {0x0118, FALSE},
               {WM_KEYDOWN, TRUE},    {WM_LBUTTONDOWN, TRUE}, {WM_TIMER, TRUE}, {WM_USER, TRUE}};
  for (const Case& c : cases) {
    // IsIdleMessage is static and is given a MSG built by hand, so no loop or queue takes part.
    MSG m{m_window, c.message, 0, 0, 0, {0, 0}};
    EXPECT_EQ(CMessageLoop::IsIdleMessage(&m), c.arms) << std::hex << c.message;
  }
}

TEST_F(MessageLoopTest, FiltersAreAskedLastAddedFirstAndOneThatTakesAKeyKeepsItFromItsWindow) {
  struct CFilter : CMessageFilter {
    CFilter(std::vector<std::string>& l, std::string n, bool takesKeys) : log(l), name(std::move(n)), takes(takesKeys) {}
    // Logs before deciding, so the log shows which filters were asked and not just which one took
    // the message.
    BOOL PreTranslateMessage(MSG* m) override {
      log.push_back(name + (m->message == WM_KEYDOWN ? " key" : " other"));
      return takes && m->message == WM_KEYDOWN;
    }
    std::vector<std::string>& log;
    std::string name;
    bool takes;
  };
  CMessageLoop loop;
  // The loop is given pointers to these, so they have to live through Run and the removals below.
  CFilter first(m_log, "first", false), second(m_log, "second", true);
  loop.AddMessageFilter(&first);
  loop.AddMessageFilter(&second);
  EXPECT_FALSE(loop.AddMessageFilter(&first));  // listed once
  Log(WM_KEYDOWN, "window key");
  // A WM_CHAR could only come from translating the key posted below, so this entry would show that
  // a taken key was still translated.
  Log(WM_CHAR, "window char");
  Log(WM_USER, "window other", [] { PostQuitMessage(3); });
  PostMessageW(m_window, WM_KEYDOWN, 'A', 0x001E0001);
  PostMessageW(m_window, WM_USER, 0, 0);
  Guard();
  EXPECT_EQ(loop.Run(), 3);
  // The key stops at "second": "first" is not asked and the window gets neither key nor char.
  // WM_USER is taken by no filter, so it passes both and reaches the window, which quits with 3.
  EXPECT_EQ(m_log, (std::vector<std::string>{"second key", "second other", "first other", "window other"}));
  EXPECT_TRUE(loop.RemoveMessageFilter(&second));
  EXPECT_FALSE(loop.RemoveMessageFilter(&second));
}

// Gathers the messages the discard handler is given. The handler is registered per message number
// outside the fixture and captures this, so it must not outlive the test.
class DiscardTest : public WmTest {
 protected:
  void TearDown() override {
    // An empty handler replaces the one that points into this fixture, before the base class tears
    // down.
    plat::ui::SetDiscardedMessageHandler(WM_USER + 50, {});
    WmTest::TearDown();
  }
  void Collect() {
    plat::ui::SetDiscardedMessageHandler(WM_USER + 50, [this](const MSG& m) {
      // The handler runs on whichever thread drops the message, which need not be the test's.
      std::lock_guard<std::mutex> lock(m_m);
      m_dropped.push_back(m);
    });
  }
  std::mutex m_m;
  std::vector<MSG> m_dropped;
};

TEST_F(DiscardTest, MessagesQueuedForADestroyedWindowGoToTheHandlerInOrderAndNeverRun) {
  Collect();
  HWND gone = Top(RECT{0, 0, 10, 10});
  HWND stays = Top(RECT{0, 0, 10, 10});
  for (LPARAM i = 1; i <= 3; ++i) PostMessageW(gone, WM_USER + 50, 0, i);
  PostMessageW(gone, WM_USER + 51, 0, 9);  // no handler for this number
  PostMessageW(stays, WM_USER + 50, 0, 4);
  DestroyWindow(gone);
  // Nothing was pumped yet, so DestroyWindow itself handed these over. WM_USER + 51 has no handler
  // and the message with 4 belongs to the other window, which leaves three.
  ASSERT_EQ(m_dropped.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_dropped[i].hwnd, gone);
    EXPECT_EQ(m_dropped[i].lParam, i + 1);
  }
  m_spy->Clear();
  plat::ui::PumpMessages();
  EXPECT_EQ(Names(gone).size(), 0u);
  EXPECT_EQ(Names(stays, {WM_USER + 50}).size(), 1u);  // the other window's message is kept
  EXPECT_EQ(m_dropped.size(), 3u);
}

TEST_F(DiscardTest, AThreadThatEndsDropsItsQueueThroughTheHandlerOnItsOwnThread) {
  Collect();
  DWORD droppedOn = 0;
  // Takes the place of the handler Collect set for the same number, to note the dropping thread as
  // well.
  plat::ui::SetDiscardedMessageHandler(WM_USER + 50, [&](const MSG& m) {
    std::lock_guard<std::mutex> lock(m_m);
    m_dropped.push_back(m);
    droppedOn = plat::CurrentThreadId();
  });
  DWORD worker = 0;
  std::thread t([&] {
    worker = plat::CurrentThreadId();
    // The window is neither pumped nor destroyed here, so both messages are still queued when the
    // thread ends.
    HWND w = CreateWindowExW(0, wmtest::kPlain, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    PostMessageW(w, WM_USER + 50, 0, 1);
    PostThreadMessageW(worker, WM_USER + 50, 0, 2);  // to the thread itself
  });
  // The drop is part of the thread's end, so after the join worker, droppedOn and the list are
  // final.
  t.join();
  std::lock_guard<std::mutex> lock(m_m);
  ASSERT_EQ(m_dropped.size(), 2u);
  EXPECT_EQ(m_dropped[0].lParam, 1);
  EXPECT_EQ(m_dropped[1].lParam, 2);
  EXPECT_EQ(droppedOn, worker);
}

TEST_F(DiscardTest, AMessageRetrievedAfterItsWindowWentIsDroppedWhenDispatched) {
  Collect();
  HWND gone = Top(RECT{0, 0, 10, 10});
  DestroyWindow(gone);
  // Built by hand to stand for a message fetched before DestroyWindow and dispatched after it,
  // when no queue holds it any more.
  MSG late{gone, WM_USER + 50, 0, 5, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageW(&late), 0);
  ASSERT_EQ(m_dropped.size(), 1u);
  EXPECT_EQ(m_dropped[0].lParam, 5);
}

}  // namespace
