/*
 * Checks the event that is backed by a file descriptor: its set state, its waits and the
 * readability of its descriptor must agree, for manual and auto reset alike. It also covers a
 * wake-up from another thread and the idle scheduling policy.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>

#include <thread>

#include "platform/base/fd_event.h"

namespace {

// The zero time-out makes poll report the present state at once. Nothing is read from the
// descriptor, so looking does not reset the event.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(FdEvent, ManualAndAutoResetAsTheirWaitsSay) {
  struct Case {
    bool manual;
    bool initial;
    bool setAfterWait;  // still set once a wait succeeded
  } cases[] = {{true, true, true}, {true, false, true}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    plat::FdEvent event(c.manual, c.initial);
    EXPECT_EQ(event.IsSet(), c.initial);
    EXPECT_EQ(Readable(event.Fd()), c.initial);
    if (!c.initial) {
      EXPECT_FALSE(event.Wait(0));
    }
    event.Set();
    event.Set();  // a second Set changes nothing: one wait (or one Reset) clears an auto event
    EXPECT_TRUE(event.Wait(0));
    EXPECT_EQ(event.IsSet(), c.setAfterWait);
    // The second wait shows the difference: a manual event still succeeds, an auto event was used
    // up by the first.
    EXPECT_EQ(event.Wait(0), c.setAfterWait);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(Readable(event.Fd()));
  }
}

TEST(FdEvent, AnotherThreadWakesAWaitForEver) {
  plat::FdEvent event(true);
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.Wait(0xFFFFFFFFu));
  setter.join();
}

TEST(FdEvent, IdlePriorityMovesTheThreadToSchedIdle) {
  // Runs in a thread of its own because Linux applies the policy per thread; the last check
  // confirms that the main thread kept its own.
  std::thread worker([] {
    ASSERT_TRUE(plat::SetCurrentThreadIdlePriority());
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
  });
  worker.join();
  EXPECT_NE(sched_getscheduler(0), SCHED_IDLE);
}
