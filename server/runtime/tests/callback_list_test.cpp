/*
 * Checks that a callback list fires in the order of adding, that ids are positive and unique
 * across lists of one kind, and that Remove zeroes the caller's id and waits for a running Fire.
 * The last test holds a callback open with two events, so that Remove is certain to meet it
 * half-way.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sync.h"
#include "server/runtime/callback_list.h"
#include "tests/threads.h"
#include "tests/wait.h"

using q7::CCallbackList;

TEST(CallbackList, FiresInOrderAndRemovesById) {
  CCallbackList<> list;
  std::string calls;
  std::int32_t a = list.Add([&] { calls += 'a'; });
  std::int32_t b = list.Add([&] { calls += 'b'; });
  std::int32_t c = list.Add([&] { calls += 'c'; });
  EXPECT_GT(a, 0);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  list.Fire();
  EXPECT_EQ(calls, "abc");

  // Remove zeroes its argument, so the old id is copied to try a second removal.
  const std::int32_t removedB = b;
  list.Remove(b);
  EXPECT_EQ(b, 0);
  std::int32_t again = removedB;  // already gone
  list.Remove(again);
  EXPECT_EQ(again, 0);
  // An id that is none of the three: it is zeroed too, and the next Fire shows that the other
  // callbacks stay.
  std::int32_t unknown = 0x7FFF0000;
  list.Remove(unknown);
  EXPECT_EQ(unknown, 0);
  calls.clear();
  list.Fire();
  EXPECT_EQ(calls, "ac");

  // A kind of callable with arguments has a list of its own; each callback gets the arguments.
  CCallbackList<void(int, const std::string&)> withArgs;
  std::vector<std::string> seen;
  withArgs.Add([&](int n, const std::string& s) { seen.push_back(s + std::to_string(n)); });
  withArgs.Add([&](int n, const std::string& s) { seen.push_back(s + std::to_string(n + 1)); });
  withArgs.Fire(4, std::string("x"));
  EXPECT_EQ(seen, (std::vector<std::string>{"x4", "x5"}));
}

TEST(CallbackList, IdsOfOneKindAreUniqueAcrossListsAndThreads) {
  CCallbackList<> first, second;
  constexpr int kThreads = 8, kEach = 500;
  // Sized before the threads start; each thread then appends to its own vector only, so no lock is
  // needed.
  std::vector<std::vector<std::int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Even threads share one list and odd ones the other, so a clash within a list or between
      // the two would show.
      CCallbackList<>& list = t % 2 ? second : first;
      for (int i = 0; i < kEach; ++i) ids[t].push_back(list.Add([] {}));
    });
  for (auto& th : threads) th.join();
  std::set<std::int32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 8 threads with 500 ids each make 4000; one repeated id would leave the set smaller.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  std::atomic<int> fired{0};
  first.Add([&] { ++fired; });
  first.Fire();
  EXPECT_EQ(fired.load(), 1);
}

TEST(CallbackList, RemoveWaitsForARunningFire) {
  CCallbackList<> list;
  plat::Event entered(true), release(true);
  std::atomic<bool> callbackReturned{false};
  std::int32_t id = list.Add([&] {
    entered.Set();
    // The limit keeps a failed test from holding the firing thread for good.
    release.Wait(10000);
    callbackReturned = true;
  });
  std::thread firing([&] { list.Fire(); });
  ASSERT_TRUE(entered.Wait(10000));
  std::atomic<bool> removed{false};
  // A plain bool is enough: the remover writes it and this thread reads it only after the join.
  bool returnedAfterCallback = false;
  std::thread remover([&] {
    pthread_setname_np(pthread_self(), "q7t remover");
    list.Remove(id);
    returnedAfterCallback = callbackReturned.load();
    removed = true;
  });
  // Remove waits in the kernel for the running Fire, and only returns after the callback did.
  EXPECT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("q7t remover", SYS_futex) == 1; }));
  // Checked while the callback is still held, so a Remove that did not wait would be caught here.
  EXPECT_FALSE(removed.load());
  release.Set();
  remover.join();
  firing.join();
  EXPECT_TRUE(returnedAfterCallback);
  EXPECT_EQ(id, 0);
}
