// The folder monitor on real inotify in temporary folders, on short periods.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/ld/src/ld_dir_monitor.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
// These tests change files in a watched folder and check the exact callbacks that follow, with
// their order and grouping. The monitor calls into CSink, where Record turns each call into a line
// of text under a mutex, then blocks or reports failure if the test asked for that. Most tests
// first wait for the initial rescan, so that it is not mistaken for a reaction to their own
// changes, and then compare what CallsAfter returns. The quiet period here is in milliseconds.
constexpr int kQuiet = 150;

// Every call in order, as "changed a.ld b.ld", "removed x.ld" or "rescan"; a gate can hold a kind of
// call until the test opens it.
class CSink : public ld::IDirMonitorEvents {
 public:
  bool OnFilesChanged(const std::wstring& folder, const std::vector<std::wstring>& names) override {
    return Record("changed", folder, names);
  }
  bool OnFilesRemoved(const std::wstring& folder, const std::vector<std::wstring>& names) override {
    return Record("removed", folder, names);
  }
  bool OnFolderRescan(const std::wstring& folder) override { return Record("rescan", folder, {}); }
  // The next count calls of the kind report that their work did not land.
  void Fail(const std::string& kind, int count) {
    std::lock_guard lock(m_mutex);
    m_failures[kind] = count;
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  Clock::time_point LastCallTime() {
    std::lock_guard lock(m_mutex);
    return m_last;
  }
  bool WaitForCalls(std::size_t count) {
    // The condition goes through Calls, which holds the mutex only while it copies, so the monitor
    // can go on recording between checks.
    return q7test::WaitUntil([&] { return Calls().size() >= count; });
  }
  // Holds the next call of the kind until Open; Entered tells when it is held.
  void Hold(const std::string& kind) {
    std::lock_guard lock(m_mutex);
    m_held = kind;
    m_entered = false;
  }
  bool Entered() {
    std::lock_guard lock(m_mutex);
    return m_entered;
  }
  void Open() {
    std::lock_guard lock(m_mutex);
    // An empty name matches no kind, so the waiting call in Record finds its condition true and
    // goes on.
    m_held.clear();
    m_gate.notify_all();
  }
  bool InCall() {
    std::lock_guard lock(m_mutex);
    return m_inCall;
  }

 private:
  // The call is written down before the gate, so a held call already counts in Calls. The wait
  // gives up the mutex, which lets Entered, InCall and Open work meanwhile.
  bool Record(const std::string& kind, const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::unique_lock lock(m_mutex);
    m_inCall = true;
    std::string line = kind;
    for (const std::wstring& name : names) line += " " + WideToUtf8(name);
    m_calls.push_back(line);
    m_last = Clock::now();
    m_folder = folder;
    if (m_held == kind) {
      m_entered = true;
      m_gate.wait(lock, [&] { return m_held != kind; });
    }
    m_inCall = false;
    // A kind that was never given to Fail starts at 0 and succeeds. After Fail("rescan", 3) three
    // calls return false and the fourth returns true.
    int& failures = m_failures[kind];
    if (failures == 0) return true;
    --failures;
    return false;
  }

  std::mutex m_mutex;
  std::condition_variable m_gate;
  std::vector<std::string> m_calls;
  Clock::time_point m_last;
  std::wstring m_folder;
  std::string m_held;
  bool m_entered = false;
  bool m_inCall = false;
  std::map<std::string, int> m_failures;
};

class LdDirMonitor : public ::testing::Test {
 protected:
  void Start() {
    monitor = std::make_unique<CLogFileDirMonitor>(&sink, folder.wstring(),
                                                   CLogFileDirMonitor::Periods{kQuiet, 100, 100});
  }
  // Starts and waits for the first rescan.
  void StartWatching() {
    Start();
    // The ASSERT macros return from the function they stand in, so this helper has to return void.
    ASSERT_TRUE(sink.WaitForCalls(1));
    ASSERT_EQ(sink.Calls()[0], "rescan");
  }
  // The calls after the first n, once they stopped coming for several quiet periods.
  std::vector<std::string> CallsAfter(std::size_t n, std::size_t expected) {
    EXPECT_TRUE(sink.WaitForCalls(n + expected));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kQuiet));  // nothing more may follow
    const std::vector<std::string> calls = sink.Calls();
    // The expectation above does not stop the test, so fewer than n calls may be here; the minimum
    // keeps the start inside the vector.
    return {calls.begin() + static_cast<long>(std::min(n, calls.size())), calls.end()};
  }
  static void Touch(const std::filesystem::path& path, const std::string& text = "x") { q7test::WriteFile(path, text); }

  q7test::TempDir dir;
  std::filesystem::path folder = dir / "watched";
  CSink sink;
  // Declared last, so it is destroyed first, while the sink and the folder it was given still
  // exist.
  std::unique_ptr<CLogFileDirMonitor> monitor;
  // Only the folder is made here. Each test starts the monitor itself, so it can place files or
  // remove the folder beforehand.
  void SetUp() override { std::filesystem::create_directories(folder); }
};

TEST_F(LdDirMonitor, AFileAndItsCompanionComeAsOneChangeAfterTheQuietPeriod) {
  StartWatching();
  Touch(folder / "x.ld");
  Touch(folder / "x.ldx");
  // Taken after the second write, so the check below measures the wait from the last change and
  // not from the first.
  const Clock::time_point lastChange = Clock::now();
  EXPECT_EQ(CallsAfter(1, 1), std::vector<std::string>{"changed x.ld"});
  EXPECT_GE(sink.LastCallTime() - lastChange, std::chrono::milliseconds(kQuiet));
}

TEST_F(LdDirMonitor, ReportsByExtensionAndAction) {
  // Files made before the start belong to the first rescan and must not show up as changes.
  Touch(folder / "x.ld");
  Touch(folder / "x.ldx");
  Touch(folder / "a.txt");
  Touch(folder / "b.ld");
  StartWatching();
  std::filesystem::remove(folder / "x.ldx");  // the file's details changed
  std::filesystem::rename(folder / "a.txt", folder / "c.txt");  // any old name counts as removed
  std::filesystem::remove(folder / "b.ld");
  Touch(folder / "U.LD");  // the comparison is exact: a scan finds it, a change report does not
  Touch(folder / "y.ld");
  Touch(folder / "Y.ld");  // equal without regard to case: one of the two stays
  // The lost companion turns into a change of x.ld, and the renamed a.txt into a removal, while
  // its new name c.txt is not reported. Removals come in one call ahead of the changes, each list
  // sorted.
  EXPECT_EQ(CallsAfter(1, 2), (std::vector<std::string>{"removed a.txt b.ld", "changed x.ld y.ld"}));
}

TEST_F(LdDirMonitor, FollowsSubfoldersMadeAfterTheStart) {
  StartWatching();
  std::filesystem::create_directories(folder / "sub" / "deeper");
  // The file follows its new folders at once, possibly before they are watched, and must be
  // reported all the same.
  Touch(folder / "sub" / "deeper" / "z.ld");
  Touch(folder / "sub" / "s.ld");
  EXPECT_EQ(CallsAfter(1, 1), std::vector<std::string>{"changed sub/deeper/z.ld sub/s.ld"});
  // A second write shows that the nested folder is now watched itself.
  Touch(folder / "sub" / "deeper" / "z.ld", "again");
  EXPECT_EQ(CallsAfter(2, 1), std::vector<std::string>{"changed sub/deeper/z.ld"});
}

TEST_F(LdDirMonitor, ARescanRequestGivesOneRescan) {
  StartWatching();
  monitor->RequestRescan();
  EXPECT_EQ(CallsAfter(1, 1), std::vector<std::string>{"rescan"});
}

TEST_F(LdDirMonitor, ARescanThatDidNotLandIsTriedAgainUntilItDoes) {
  // Set before the monitor exists, because its first scan may come at once. Three failures and the
  // scan that lands make the four calls expected below.
  sink.Fail("rescan", 3);
  monitor = std::make_unique<CLogFileDirMonitor>(&sink, folder.wstring(),
                                                 CLogFileDirMonitor::Periods{kQuiet, 100, 100, false, 10, 40});
  EXPECT_EQ(CallsAfter(0, 4), (std::vector<std::string>{"rescan", "rescan", "rescan", "rescan"}));
  monitor->RequestRescan();  // a landed scan leaves no retry behind: the next one is asked for
  EXPECT_EQ(CallsAfter(4, 1), std::vector<std::string>{"rescan"});
}

TEST_F(LdDirMonitor, ABatchThatDidNotLandIsBroughtInByARescan) {
  // Removals and changes alike; a rescan that fails too is tried again, and one that lands ends it.
  for (const std::string kind : {"removed", "changed"}) {
    SCOPED_TRACE(kind);
    Touch(folder / "x.ld");
    // The sink lives through both rounds, so its calls are counted from where the last round
    // ended.
    const std::size_t start = sink.Calls().size();
    monitor = std::make_unique<CLogFileDirMonitor>(&sink, folder.wstring(),
                                                   CLogFileDirMonitor::Periods{kQuiet, 100, 100, false, 10, 40});
    ASSERT_TRUE(sink.WaitForCalls(start + 1));  // its first scan
    const std::size_t before = sink.Calls().size();
    // One failed batch, one failed rescan and one that lands: three calls in all.
    sink.Fail(kind, 1);
    sink.Fail("rescan", 1);
    if (kind == "removed")
      std::filesystem::remove(folder / "x.ld");
    else
      Touch(folder / "x.ld", "again");
    EXPECT_EQ(CallsAfter(before, 3), (std::vector<std::string>{kind + " x.ld", "rescan", "rescan"}));
    // The monitor must be gone before the next round writes x.ld again, or it would report that
    // write.
    monitor.reset();
  }
}

TEST_F(LdDirMonitor, LostChangesOfTheKernelGiveOneRescan) {
  int limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "max_queued_events is " << limit;
  // Held before the start, so the first scan is caught for certain and the files below are made
  // while the monitor sits in its callback.
  sink.Hold("rescan");
  Start();
  ASSERT_TRUE(q7test::WaitUntil([&] { return sink.Entered(); }));
  // Each new empty file queues two events (created, closed after writing).
  for (int i = 0; i < limit / 2 + 200; ++i) {
    // With a limit of 16384 the loop makes 8392 files and so 16784 events, 400 more than the queue
    // takes.
    const std::string name = (folder / ("f" + std::to_string(i) + ".ld")).string();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  sink.Open();
  // The held rescan was recorded before it blocked and is call number one, so only what follows
  // the overflow is compared.
  const auto calls = CallsAfter(1, 1);
  EXPECT_EQ(calls, std::vector<std::string>{"rescan"});
}

TEST_F(LdDirMonitor, ALostFolderIsLoggedRetriedAndRescannedOnceBack) {
  q7::testing::CLogCapture log;
  StartWatching();
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(q7test::WaitUntil(
      [&] { return q7::testing::CountLogLines(log, "Trying to reset lost directory handle") >= 2; }));
  // At least two tries have been logged by now but a single failure: the failure is not repeated
  // with each try.
  EXPECT_EQ(q7::testing::CountLogLines(log, "Failed to reset lost directory handle"), 1u);
  const std::size_t before = sink.Calls().size();
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(q7test::WaitUntil(
      [&] { return q7::testing::CountLogLines(log, "Lost directory handle re-acquired") == 1; }));
  const auto calls = CallsAfter(before, 1);
  // Other calls may come beside it, but the folder's return must bring exactly one rescan.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rescan"), 1);
  for (const auto& line : log.Lines())
    if (line.text.find(L"directory handle") != std::wstring::npos) {
      EXPECT_EQ(line.text.find(L'\n'), std::wstring::npos);
      EXPECT_NE(line.text.find(L"ld_dir_monitor.cpp("), std::wstring::npos);
      // The failure is logged at level 0, the tries and the recovery at level 2.
      EXPECT_EQ(line.level, line.text.find(L"Failed") != std::wstring::npos ? 0 : 2);
    }
  Touch(folder / "back.ld");  // watched again
  EXPECT_EQ(CallsAfter(before + 1, 1), std::vector<std::string>{"changed back.ld"});
}

TEST_F(LdDirMonitor, AFolderMissingAtTheStartIsScannedOnceItExists) {
  std::filesystem::remove_all(folder);
  Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(sink.Calls().empty());
  std::filesystem::create_directories(folder);
  EXPECT_EQ(CallsAfter(0, 1), std::vector<std::string>{"rescan"});
}

TEST_F(LdDirMonitor, DestructionWaitsForACallbackToReturn) {
  StartWatching();
  sink.Hold("changed");
  Touch(folder / "slow.ld");
  ASSERT_TRUE(q7test::WaitUntil([&] { return sink.Entered(); }));
  // Destruction needs a thread of its own: on this one it would wait for a callback that only the
  // Open below can release.
  auto destroyed = std::async(std::launch::async, [&] { monitor.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(sink.InCall());
  sink.Open();
  // Once the destructor has returned, Record must have left the call, which it marks just before
  // returning.
  destroyed.get();
  EXPECT_FALSE(sink.InCall());
}

TEST(LdDirMonitorSort, SortsWithoutRegardToCaseAndDropsEqualNames) {
  // Ignoring case, the order is A.ld, a.ld, b.ld, B.LD, sub/c.ld. Of equal names the one that came
  // first in the input stays, hence A.ld and b.ld.
  std::vector<std::wstring> names = {L"b.ld", L"A.ld", L"a.ld", L"sub/c.ld", L"B.LD"};
  CLogFileDirMonitor::SortUnique(names);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A.ld", L"b.ld", L"sub/c.ld"}));
}

}  // namespace
