/*
 * Checks the I/O pool from outside: kernel thread names come from /proc, log names from the
 * threads themselves, and error lines from a log capture. Threads name themselves after Start has
 * created them, so the tests wait for the expected state before they compare it. Pool numbers run
 * on through the whole process, so they are compared with each other and not with fixed values.
 * One test starts this same program again under taskset to run the disabled test and reads its
 * output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "platform/base/thread.h"
#include "platform/base/unicode.h"
#include "server/runtime/io_service.h"
#include "server/runtime/tests/wait_util.h"
#include "tests/command.h"
#include "tests/log_capture/log_capture.h"

using q7::CIOService;
using q7test::StopWithin;
using q7test::WaitUntil;

namespace {

// Numbers of this process's threads whose kernel name is "Q7 io {n}".
std::set<std::uint64_t> PoolThreadNumbers() {
  std::set<std::uint64_t> numbers;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return numbers;
  while (dirent* e = ::readdir(dir)) {
    // Skips "." and ".."; the other entries are thread ids.
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open; the name then stays empty and is not
    // counted.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    unsigned long long n = 0;
    char extra = 0;
    // The %c catches anything after the number: "Q7 io 12" converts one field and counts, "Q7 io
    // 12x" converts two and does not.
    if (std::sscanf(name.c_str(), "Q7 io %llu%c", &n, &extra) == 1) numbers.insert(n);
  }
  ::closedir(dir);
  return numbers;
}

bool Consecutive(const std::set<std::uint64_t>& s) {
  // A set has no duplicates, so a span equal to the size means no gap: {4,5,6,7} spans 4 and holds
  // 4, while {4,5,7} spans 4 and holds 3.
  return !s.empty() && *s.rbegin() - *s.begin() + 1 == s.size();
}

// Holds `count` pool handlers until all of them have arrived, which only `count` threads
// serving at once can achieve.
bool ThreadsServeAtOnce(CIOService& pool, unsigned count) {
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0;
  std::atomic<unsigned> met{0};
  for (unsigned i = 0; i < count; ++i)
    boost::asio::post(pool, [&] {
      std::unique_lock lock(m);
      if (++arrived == count) cv.notify_all();
      // Waiting frees the mutex but keeps the pool thread busy. With too few threads the first
      // handlers time out before the rest can arrive, so `met` stays below `count`. The last to
      // arrive finds the condition true and does not wait.
      if (cv.wait_for(lock, q7test::kPoolLimit, [&] { return arrived == count; })) ++met;
    });
  return WaitUntil([&] { return met.load() == count; });
}

}  // namespace

TEST(IOService, PoolSizeFromProcessors) {
  // The cases sit on both sides of each limit: automatic sizes stay within 4 and 255, and an
  // explicit 2 is raised to 4 while 6 on one processor stays 6.
  struct Case {
    std::uint8_t requested;
    unsigned processors;
    unsigned size;
  } cases[] = {{0, 1, 4}, {0, 2, 4}, {0, 4, 4}, {0, 8, 8}, {0, 15, 15}, {0, 255, 255},
               {0, 256, 255}, {0, 300, 255}, {2, 64, 4}, {6, 1, 6}, {255, 2, 255}};
  for (const Case& c : cases)
    EXPECT_EQ(CIOService::PoolSize(c.requested, c.processors), c.size)
        << unsigned(c.requested) << " on " << c.processors;
  // These pools are never started, so their destructors have no threads to join.
  EXPECT_EQ(CIOService(6).GetThreadCount(), 6u);
  EXPECT_EQ(CIOService(0).GetThreadCount(), CIOService::PoolSize(0, CIOService::ProcessorCount()));
}

TEST(IOService, ProcessorsCountedAsNprocDoes) {
  // nproc answers what OMP_NUM_THREADS or OMP_THREAD_LIMIT say when they are set; the processors are asked here.
  EXPECT_EQ(std::to_string(CIOService::ProcessorCount()),
            q7test::RunCommand("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"));
  // The affinity mask of the calling thread is what counts: narrow it on a thread of our own.
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the first processor the thread is already allowed to use, since one outside the
    // allowed set could be refused.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    // Pid 0 changes the calling thread alone, so the narrow mask ends with this thread and the
    // other tests keep theirs.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(CIOService::ProcessorCount(), 1u);
    // One processor still gives the least pool size of four.
    EXPECT_EQ(CIOService(0).GetThreadCount(), 4u);
  }).join();
}

// Run by TasksetSizesThePool in a child process started under taskset.
TEST(IOService, DISABLED_ReportPoolThreads) {
  CIOService pool(0);
  pool.Start();
  ASSERT_TRUE(WaitUntil([&] { return PoolThreadNumbers().size() == pool.GetThreadCount(); }));
  // The parent test looks for this exact line in the output.
  std::printf("pool threads: %zu\n", PoolThreadNumbers().size());
  StopWithin(pool);
}

TEST(IOService, TasksetSizesThePool) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  // Takes the processors from this process's own mask, because taskset may not be able to grant
  // others.
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out =
      q7test::RunCommand("taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " '" + self +
          "' --gtest_also_run_disabled_tests --gtest_filter=IOService.DISABLED_ReportPoolThreads");
  // Two allowed processors are raised to four threads. On a machine with more than four, a pool
  // sized by all of them would report a larger number.
  EXPECT_NE(out.find("pool threads: 4\n"), std::string::npos) << out;
}

TEST(IOService, ThreadsNamedAndNumberedAcrossRestarts) {
  std::atomic<unsigned> inits{0};
  std::mutex namesMutex;
  std::set<std::string> initNames;
  CIOService pool(0, [&] {
    std::lock_guard lock(namesMutex);
    initNames.insert(plat::CurrentThreadName());
    // Counted after the name is stored and under the same lock, so once `inits` reaches n the set
    // of names is complete.
    ++inits;
  });
  const unsigned n = pool.GetThreadCount();
  // The constructor creates no threads; only Start does.
  EXPECT_TRUE(PoolThreadNumbers().empty());
  pool.Start();
  pool.Start();  // no second set of threads
  ASSERT_TRUE(WaitUntil([&] { return inits.load() == n && PoolThreadNumbers().size() == n; }));
  const std::set<std::uint64_t> first = PoolThreadNumbers();
  EXPECT_EQ(first.size(), n);
  EXPECT_TRUE(Consecutive(first));
  {
    std::lock_guard lock(namesMutex);
    std::set<std::string> want;
    for (std::uint64_t number : first) want.insert("Q7 io_service thread " + std::to_string(number));
    EXPECT_EQ(initNames, want);  // the hook runs on each thread, after it is named
  }
  EXPECT_TRUE(ThreadsServeAtOnce(pool, n));

  StopWithin(pool);
  EXPECT_FALSE(pool.IsRunning());
  EXPECT_TRUE(PoolThreadNumbers().empty());
  pool.Stop();  // stopped: nothing to do

  pool.Start();
  ASSERT_TRUE(WaitUntil([&] { return PoolThreadNumbers().size() == n; }));
  const std::set<std::uint64_t> second = PoolThreadNumbers();
  EXPECT_TRUE(Consecutive(second));
  // The numbering goes on where the first set ended: after 0 to 3 the second set begins with 4.
  EXPECT_EQ(*second.begin(), *first.rbegin() + 1);
  // A restarted service runs work again.
  std::atomic<bool> ran{false};
  boost::asio::post(pool, [&] { ran = true; });
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
  StopWithin(pool);
}

// A service of one purpose has exactly its count of threads, under its own names, and none of the pool's.
TEST(IOService, APurposeServiceRunsOnItsOwnCountAndNames) {
  auto kernelNames = [] {
    // A multiset, so that two threads with the same name would not pass as one.
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("Q7 purp", 0) == 0) names.insert(name);
    }
    return names;
  };
  // A count of 0 is taken as 1, so the first two rounds expect the same single thread.
  for (unsigned count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    CIOService service(count, "Q7 purpose", "Q7 purp");
    const unsigned n = std::max(count, 1u);
    EXPECT_EQ(service.GetThreadCount(), n);
    service.Start();
    std::multiset<std::string> want;
    // Each round makes a new service, so its numbers begin at 1 again.
    for (unsigned i = 1; i <= n; ++i) want.insert("Q7 purp " + std::to_string(i));
    EXPECT_TRUE(WaitUntil([&] { return kernelNames() == want; }));
    EXPECT_TRUE(PoolThreadNumbers().empty());
    EXPECT_TRUE(ThreadsServeAtOnce(service, n));
    std::mutex m;
    std::set<std::string> names;
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i)
      boost::asio::post(service, [&] {
        std::lock_guard lock(m);
        names.insert(plat::CurrentThreadName());
        // Raised last and under the lock, so at 100 every handler has stored its name.
        ++ran;
      });
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 100; }));
    {
      std::lock_guard lock(m);
      for (const std::string& name : names) EXPECT_EQ(name.rfind("Q7 purpose thread ", 0), 0u) << name;
    }
    StopWithin(service);
    EXPECT_TRUE(WaitUntil([&] { return kernelNames().empty(); }));
  }
}

TEST(IOService, StopRunsPendingWorkFirst) {
  CIOService pool(4);
  pool.Start();
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) boost::asio::post(pool, [&] { ++done; });
  // Follows the posts at once, so handlers may still be queued; a full count shows that none was
  // dropped.
  StopWithin(pool);
  EXPECT_EQ(done.load(), 200);
}

TEST(IOService, DestroyingARunningPoolStopsItFirst) {
  // Declared outside the block so that it outlives the pool whose handlers write to it.
  std::atomic<int> done{0};
  {
    CIOService pool(4);
    pool.Start();
    for (int i = 0; i < 100; ++i) boost::asio::post(pool, [&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
  EXPECT_TRUE(PoolThreadNumbers().empty());  // joined, none left serving a destroyed service
}

TEST(IOService, ThrowingHandlersAreLoggedAndThePoolKeepsItsThreads) {
  std::optional<q7::testing::CLogCapture> log;
  // Kept in an optional so that reset() can end the capture before the lines are checked.
  log.emplace();

  CIOService pool(0);
  pool.Start();
  std::atomic<int> ran{0};
  for (int i = 0; i < 1000; ++i)
    boost::asio::post(pool, [&ran, i] {
      // Counted before the throw, so the handlers that fail are part of the 1000 too.
      ++ran;
      // True for 7, 107 and so on up to 907, which makes ten failures.
      if (i % 100 == 7) throw std::runtime_error("bad packet " + std::to_string(i));
    });
  boost::asio::post(pool, [] { throw 42; });  // not an exception type at all
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1000; }));
  // If a throw had ended a thread, too few would be left to meet here. The meeting also lets the
  // pool take the earlier handlers before Stop, which serves the queue on the calling thread and
  // would log failures under that thread's name.
  EXPECT_TRUE(ThreadsServeAtOnce(pool, pool.GetThreadCount()));
  // Joins the threads, so every failure has been logged before the lines are read.
  StopWithin(pool);

  std::vector<std::pair<std::int32_t, std::string>> lines;
  for (const q7::testing::LogLine& line : log->Lines()) lines.emplace_back(line.level, plat::WideToUtf8String(line.text));
  log.reset();

  // Ten runtime errors and the one thrown int.
  ASSERT_EQ(lines.size(), 11u);
  std::set<std::string> seen;
  for (const auto& [level, text] : lines) {
    EXPECT_EQ(level, kLogError);
    EXPECT_EQ(text.rfind("Q7 io_service thread ", 0), 0u) << text;
    const auto at = text.find("bad packet ");
    // The message ends the line, so the rest from here is the exception's own text with its
    // number, and the set can tell the ten apart.
    if (at != std::string::npos) seen.insert(text.substr(at));
    else EXPECT_NE(text.find("unknown exception"), std::string::npos) << text;
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.count("bad packet 507"), 1u);
}
