/*
 * Checks two observers that report changes to a sink from a worker thread: one waits for folder
 * events, the other compares file contents at a set period. The sink writes each callback into a
 * shared Journal, and tests wait on that journal with a time limit instead of sleeping. Most
 * folder tests follow one path: add the watch, change files, wait for the expected report, then
 * look for reports that should not be there. The journal outlives the observer, so the closing
 * stop and release calls can be checked too.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app/file_observer.h"
#include "platform/base/clock.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Records every call; the test reads it under the same mutex (recursive, so
// Count serves both inside and outside WaitFor).
struct Journal {
  std::recursive_mutex m;
  // The plain condition_variable works with std::mutex alone; a recursive mutex needs the _any
  // form.
  std::condition_variable_any cv;
  std::vector<std::string> calls;
  std::vector<std::pair<std::wstring, std::uintptr_t>> changes;
  bool released = false;

  void Add(const std::string& call) {
    std::lock_guard<std::recursive_mutex> lock(m);
    calls.push_back(call);
    cv.notify_all();
  }
  // Waits (bounded) until pred holds.
  template <class Pred>
  bool WaitFor(Pred pred, int ms = 10000) {
    // The caller must not hold m already: waiting unlocks one level only, so the worker could
    // never record the call being waited for.
    std::unique_lock<std::recursive_mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(); });
  }
  std::size_t Count(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> lock(m);
    std::size_t n = 0;
    for (auto& c : changes) n += c.first == path;
    return n;
  }
};

// The observer takes the raw pointer and ends its life through Release, so tests never delete a
// Sink. The shared journal keeps the record readable afterwards.
class Sink final : public CVrnFileObserver::IEvents {
 public:
  explicit Sink(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
  void OnThreadStart() override { m_journal->Add("start"); }
  void OnThreadStop() override { m_journal->Add("stop"); }
  void OnWatchListChanged() override { m_journal->Add("list"); }
  void OnChanged(const std::wstring& path, std::uintptr_t context) override {
    // One lock covers both lists, so a waiting test never sees the change without its "changed"
    // entry.
    std::lock_guard<std::recursive_mutex> lock(m_journal->m);
    m_journal->changes.emplace_back(path, context);
    m_journal->calls.push_back("changed");
    m_journal->cv.notify_all();
  }
  void Release() override {
    // The entry must be made first, since m_journal is gone after the delete.
    m_journal->Add("release");
    delete this;
  }

 private:
  std::shared_ptr<Journal> m_journal;
};

std::wstring W(const fs::path& path) { return path.wstring(); }

// Counts OnWatchListChanged calls, so a test knows the worker has taken its commands.
std::size_t ListCalls(Journal& j) {
  // Unlike Count this takes no lock, so call it inside a WaitFor predicate, where the mutex is
  // held.
  std::size_t n = 0;
  for (auto& c : j.calls) n += c == "list";
  return n;
}

}  // namespace

TEST(FileObserver, ChangesMadeByAnotherProcessReachTheSinkWithPathAndContext) {
  q7test::TempDir dir;
  fs::create_directories(dir / "watched");
  fs::create_directories(dir / "sibling");
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "");
  ASSERT_TRUE(observer.AddFolder(W(dir / "watched"), 42, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  // Adding a known path succeeds but changes nothing: the first context, 42, is the one expected
  // in the reports below.
  ASSERT_TRUE(observer.AddFolder(W(dir / "watched"), 7, FILE_NOTIFY_CHANGE_LAST_WRITE, false));  // kept as it was
  EXPECT_EQ(observer.FindFolder(W(dir / "watched")), 0);
  // Paths are compared with case, so "Watched" is another folder.
  EXPECT_EQ(observer.FindFolder(W(dir / "Watched")), -1);
  EXPECT_FALSE(observer.AddFolder(W(dir / "missing"), 1, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  EXPECT_EQ(observer.FindFolder(W(dir / "missing")), -1);
  ASSERT_TRUE(journal->WaitFor([&] { return ListCalls(*journal) >= 1; }));

  struct Step {
    const char* what;
    void (*run)(const fs::path& folder);
  } steps[] = {
      {"create", [](const fs::path& f) { q7test::WriteFile(f / "a", "1"); }},
      {"rename", [](const fs::path& f) { fs::rename(f / "a", f / "b"); }},
      {"delete", [](const fs::path& f) { fs::remove(f / "b"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // One step may cause several reports, so the test waits for the count to rise, not for an
    // exact number.
    std::size_t before = journal->Count(W(dir / "watched"));
    // The file operations come from a second process.
    ASSERT_EQ(q7test::InChild([&] {
      step.run(dir / "watched");
      // The sibling folder is not watched; the final loop would find any report naming it.
      q7test::WriteFile(dir / "sibling" / step.what, "x");
      return 0;
    }),
              0);
    ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir / "watched")) > before; }));
    // WaitFor has released the mutex by now, and the worker may still append while back() is read.
    std::lock_guard<std::recursive_mutex> lock(journal->m);
    EXPECT_EQ(journal->changes.back().second, 42u);
  }
  std::lock_guard<std::recursive_mutex> lock(journal->m);
  for (auto& c : journal->changes) EXPECT_EQ(c.first, W(dir / "watched"));
}

TEST(FileObserver, AWatchedFileIsReportedWhenItsContentsChange) {
  q7test::TempDir dir;
  fs::path file = dir / "data.txt";
  q7test::WriteFile(file, "same bytes");
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "watcher");
  ASSERT_TRUE(observer.AddFile(W(file), 9, 0));
  // Watching a file also puts its folder on the list, with context 0, as the last loop confirms.
  ASSERT_EQ(observer.FindFolder(W(dir.path())), 0);
  ASSERT_TRUE(journal->WaitFor([&] { return ListCalls(*journal) >= 1; }));
  auto folderCalls = [&] { return journal->Count(W(dir.path())); };
  auto fileCalls = [&] { return journal->Count(W(file)); };

  // Replaced by a rename with the same bytes: the folder changed, the file did not.
  q7test::WriteFile(dir / "tmp", "same bytes");
  fs::rename(dir / "tmp", file);
  ASSERT_TRUE(journal->WaitFor([&] { return folderCalls() >= 1; }));
  EXPECT_EQ(fileCalls(), 0u);

  std::size_t folders = folderCalls();
  // Removal counts as a change of contents, because a missing file has a digest text of its own,
  // 32 zeros.
  fs::remove(file);
  ASSERT_TRUE(journal->WaitFor([&] { return fileCalls() == 1 && folderCalls() > folders; }));

  q7test::WriteFile(dir / "tmp", "other bytes");
  // The rename puts the finished contents in place in one step. Writing the file directly could
  // let the worker see it half written and report once more, breaking the exact count of 2.
  fs::rename(dir / "tmp", file);
  ASSERT_TRUE(journal->WaitFor([&] { return fileCalls() == 2; }));
  std::lock_guard<std::recursive_mutex> lock(journal->m);
  for (auto& c : journal->changes) EXPECT_EQ(c.second, c.first == W(file) ? 9u : 0u);
}

TEST(FileObserver, ChecksTakeTheDigestOfTheContents) {
  q7test::TempDir dir;
  CVrnFileObserver::WatchedFile file{W(dir / "f"), 0, CVrnFileObserver::DigestText(W(dir / "f"))};
  EXPECT_EQ(file.digest, std::string(32, '0'));  // missing
  q7test::WriteFile(dir / "f", "");
  // CheckChanged stores the new digest when it finds a difference, so the same contents count once
  // and the repeat below returns false. An empty file differs from a missing one.
  EXPECT_TRUE(CVrnFileObserver::CheckChanged(file));
  EXPECT_EQ(file.digest, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_FALSE(CVrnFileObserver::CheckChanged(file));
}

TEST(FileObserver, ASubtreeReportsChangesInFoldersMadeAfterTheWatch) {
  q7test::TempDir dir;
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "");
  ASSERT_TRUE(observer.AddFolder(W(dir.path()), 3, FILE_NOTIFY_CHANGE_FILE_NAME, true));
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir.path())) >= 1; }));
  // Read after the report of the new folder, so a later rise stands for further activity, such as
  // the write inside it.
  std::size_t before = journal->Count(W(dir.path()));
  q7test::WriteFile(dir / "sub" / "f", "x");
  EXPECT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir.path())) > before; }));
}

TEST(FileObserver, WatchesMoreFoldersThanAWaitForSixtyFourHandlesCould) {
  q7test::TempDir dir;
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "");
  // 100 folders exceed the 64 handles that one Win32 WaitForMultipleObjects call accepts. Each
  // context equals its folder's index, so the report shows that they stay matched.
  for (int i = 0; i < 100; ++i) {
    fs::create_directories(dir / std::to_string(i));
    ASSERT_TRUE(observer.AddFolder(W(dir / std::to_string(i)), static_cast<std::uintptr_t>(i),
                                   FILE_NOTIFY_CHANGE_FILE_NAME, false));
  }
  EXPECT_EQ(observer.FindFolder(W(dir / "99")), 99);
  q7test::WriteFile(dir / "99" / "f", "x");
  ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir / "99")) >= 1; }));
  std::lock_guard<std::recursive_mutex> lock(journal->m);
  EXPECT_EQ(journal->changes.front(), std::make_pair(W(dir / "99"), std::uintptr_t{99}));
}

TEST(FileObserver, DestroyingAnIdleObserverStartsStopsAndReleasesInOrder) {
  auto journal = std::make_shared<Journal>();
  { CVrnFileObserver observer(new Sink(journal), ""); }
  // Nothing was added, so no "list" entry appears. The journal is read without its lock, which
  // relies on the destructor returning after the worker has ended.
  EXPECT_EQ(journal->calls, (std::vector<std::string>{"start", "stop", "release"}));
}

TEST(FileObserver, RemoveAllThenAddFolderWatchesOnlyTheNewFolder) {
  q7test::TempDir dir;
  fs::create_directories(dir / "old");
  fs::create_directories(dir / "new");
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "");
  ASSERT_TRUE(observer.AddFolder(W(dir / "old"), 1, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  observer.RemoveAll();
  EXPECT_EQ(observer.FindFolder(W(dir / "old")), -1);
  ASSERT_TRUE(observer.AddFolder(W(dir / "new"), 2, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  // The old folder is written first, so a watch left on it would have its event queued ahead of
  // the new folder's.
  q7test::WriteFile(dir / "old" / "f", "x");
  q7test::WriteFile(dir / "new" / "f", "x");
  ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir / "new")) >= 1; }));
  // Both writes were drained in the pass that reported the new folder, or before it.
  EXPECT_EQ(journal->Count(W(dir / "old")), 0u);
}

TEST(FileObserver, ADeletedFolderIsReportedOnceThenWatchesNothing) {
  q7test::TempDir dir;
  fs::create_directories(dir / "gone");
  fs::create_directories(dir / "stays");
  auto journal = std::make_shared<Journal>();
  CVrnFileObserver observer(new Sink(journal), "");
  ASSERT_TRUE(observer.AddFolder(W(dir / "gone"), 1, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  ASSERT_TRUE(observer.AddFolder(W(dir / "stays"), 2, FILE_NOTIFY_CHANGE_FILE_NAME, false));
  fs::remove(dir / "gone");
  ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir / "gone")) == 1; }));
  // A new folder at the same path does not revive the watch. The write in "stays" serves as a
  // marker: once it is reported, the count for "gone" can be checked.
  fs::create_directories(dir / "gone");
  q7test::WriteFile(dir / "gone" / "f", "x");
  q7test::WriteFile(dir / "stays" / "f", "x");
  ASSERT_TRUE(journal->WaitFor([&] { return journal->Count(W(dir / "stays")) >= 1; }));
  EXPECT_EQ(journal->Count(W(dir / "gone")), 1u);
}

namespace {
// Stands in for poll and fails at once with EBADF, which makes the worker leave its loop.
int FailingPoll(pollfd*, nfds_t, int) {
  errno = EBADF;
  return -1;
}
}  // namespace

TEST(FileObserver, AWorkerEndedByAFailedWaitHangsNeitherRemoveAllNorTheDestructor) {
  q7test::TempDir dir;
  auto journal = std::make_shared<Journal>();
  // Must be set before the observer is built, because its worker starts with it and waits soon
  // after.
  vrn::file_observer_testing::SetPollHook(&FailingPoll);
  {
    CVrnFileObserver observer(new Sink(journal), "");
    ASSERT_TRUE(journal->WaitFor([&] { return journal->calls.size() >= 2; }));  // start, stop: the wait failed
    vrn::file_observer_testing::SetPollHook(nullptr);
    // With the worker gone, adding still succeeds and RemoveAll must not wait for an answer. The
    // final journal has no "list" or "changed" entry, as nobody took these commands.
    ASSERT_TRUE(observer.AddFolder(W(dir.path()), 1, FILE_NOTIFY_CHANGE_FILE_NAME, false));
    observer.RemoveAll();
    q7test::WriteFile(dir / "f", "x");
  }
  vrn::file_observer_testing::SetPollHook(nullptr);
  EXPECT_EQ(journal->calls, (std::vector<std::string>{"start", "stop", "release"}));
}

TEST(PolledFileObserver, ReportsAChangedFileOnceTheClockHasMovedByItsPeriod) {
  // Time moves by Advance alone, so the due times are exact: start at 1000 plus the period of 500
  // is 1500.
  auto clock = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(clock);
  q7test::TempDir dir;
  q7test::WriteFile(dir / "f", "one");
  auto journal = std::make_shared<Journal>();
  {
    CVrnPolledFileObserver observer(new Sink(journal), 500);
    ASSERT_TRUE(journal->WaitFor([&] { return !journal->calls.empty(); }));  // started: the first poll is due at 1500
    observer.AddFile(W(dir / "f"), 5);
    // The second context, 6, is dropped; the report below carries 5.
    observer.AddFile(W(dir / "f"), 6);  // once only
    EXPECT_EQ(observer.FindFile(W(dir / "f")), 0);
    EXPECT_EQ(observer.FindFile(W(dir / "F")), -1);
    q7test::WriteFile(dir / "f", "two");
    clock->Advance(499);
    // At 1499 the poll is one short of due. The 300 ms are real time, giving the worker a chance
    // to report too early.
    EXPECT_FALSE(journal->WaitFor([&] { return journal->changes.size() > 0; }, 300));
    clock->Advance(1);
    ASSERT_TRUE(journal->WaitFor([&] { return journal->changes.size() == 1; }));
    EXPECT_EQ(journal->changes[0], std::make_pair(W(dir / "f"), std::uintptr_t{5}));
    // Unchanged contents are not reported at the next poll; changed ones are.
    clock->Advance(500);
    q7test::WriteFile(dir / "f", "three");
    clock->Advance(500);
    // Nothing waits for the poll due at 2000, so it may run before, during or after the write of
    // "three". A half-written file may be reported separately, hence at least 2 and no exact
    // count.
    ASSERT_TRUE(journal->WaitFor([&] { return journal->changes.size() >= 2; }));
    observer.RemoveAll();
    EXPECT_EQ(observer.FindFile(W(dir / "f")), -1);
  }
  // Replaced after the block has destroyed the observer, whose worker goes by this clock.
  plat::SetClock(nullptr);
  EXPECT_EQ(journal->calls.front(), "start");
  EXPECT_EQ(journal->calls.back(), "release");
}
