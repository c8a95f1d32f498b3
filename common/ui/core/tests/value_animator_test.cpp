#include "common/ui/core/value_animator.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "tests/clock/manual_playback_clock.h"

namespace {

struct Sweep {
  std::shared_ptr<q7test::ManualPlaybackClock> clock = std::make_shared<q7test::ManualPlaybackClock>();
  CValueAnimator animator{30, clock};

  Sweep(bool repeat, int from, int to, int duration) {
    animator.SetRepeat(repeat);
    animator.SetFrom(from);
    animator.SetTo(to);
    animator.SetDuration(duration);
  }
};

TEST(ValueAnimator, StartsAtItsDefaults) {
  CValueAnimator a(30, std::make_shared<q7test::ManualPlaybackClock>());
  EXPECT_FALSE(a.GetRepeat());
  EXPECT_EQ(a.GetFrom(), 0);
  EXPECT_EQ(a.GetTo(), 1);
  EXPECT_EQ(a.GetCurrent(), 0);
  EXPECT_EQ(a.GetDuration(), 600);
  EXPECT_EQ(a.Clock().GetInterval(), 33u);
}

// A back-and-forth sweep of 0..255 over 800 ms: each step's time since the start (ms) and the value
// and result after it. Past the end the sweep reverses and measures from that step.
TEST(ValueAnimator, RepeatingSweepRisesThenFallsFromTheReversingStep) {
  Sweep s(true, 0, 255, 800);
  s.animator.Start();
  EXPECT_EQ(s.animator.GetCurrent(), 0);
  struct Case {
    std::uint64_t at;
    int value;
  };
  const std::vector<Case> cases = {{400, 127}, {820, 249}, {853, 245}, {1620, 0}, {1653, 10}};
  for (const Case& c : cases) {
    s.clock->Set(1000 + c.at);
    EXPECT_TRUE(s.animator.Step()) << "at " << c.at;
    EXPECT_EQ(s.animator.GetCurrent(), c.value) << "at " << c.at;
  }
  // Reversed at 820 (255 -> 0), at 0 by 1620 and reversed again at 1653 (0 -> 255).
  EXPECT_EQ(s.animator.GetFrom(), 0);
  EXPECT_EQ(s.animator.GetTo(), 255);
}

TEST(ValueAnimator, StepsLessThanATickApartChangeNothing) {
  Sweep s(true, 0, 255, 800);
  s.animator.Start();
  s.clock->Advance(400);
  ASSERT_TRUE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), 127);
  s.clock->Advance(32);
  EXPECT_TRUE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), 127);
  s.clock->Advance(1);
  EXPECT_TRUE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), 138);  // 433 ms of 800
}

TEST(ValueAnimator, WithoutRepeatEndsAtTheToValue) {
  Sweep s(false, 10, -90, 300);
  s.animator.Start();
  s.clock->Advance(150);
  EXPECT_TRUE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), -40);
  s.clock->Advance(151);
  EXPECT_FALSE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), -90);
  EXPECT_EQ(s.animator.GetFrom(), 10);
}

// The widest span of values sweeps without overflowing on the way.
TEST(ValueAnimator, TheWidestSpanSweepsHalfWay) {
  Sweep s(false, INT_MIN, INT_MAX, 100);
  s.animator.Start();
  s.clock->Advance(50);
  EXPECT_TRUE(s.animator.Step());
  EXPECT_EQ(s.animator.GetCurrent(), -1);  // trunc(4294967295 / 2) + INT_MIN
}

// A sweep of no length (or a negative one) is at its end on the first step that a tick lets through,
// with or without repeat, for any span of values.
TEST(ValueAnimator, ASweepOfNoLengthEndsAtItsToValueOnTheFirstStep) {
  for (bool repeat : {false, true})
    for (int duration : {0, -1, INT_MIN})
      for (auto [from, to] : {std::pair{0, 255}, std::pair{INT_MIN, INT_MAX}, std::pair{7, 7}}) {
        Sweep s(repeat, from, to, duration);
        s.animator.Start();
        s.clock->Advance(40);
        EXPECT_FALSE(s.animator.Step()) << repeat << " " << duration;
        EXPECT_EQ(s.animator.GetCurrent(), to) << repeat << " " << duration;
      }
}

}  // namespace
