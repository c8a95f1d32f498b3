/*
 * Drives plat::DirWatch with real inotify events: a test adds entries with Windows notify filters,
 * changes files on disk, then polls the watch's descriptor and drains it. Add returns an id, and
 * the same ids come back in the drained Changes, so the checks compare sets of ids. Events pile up
 * until a drain, so each step is drained before the next one starts; otherwise its ids would be
 * counted with the later step.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/fs/dir_watch.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Waits (bounded) until the watch has something to read, then drains it.
plat::DirWatch::Changes WaitAndDrain(plat::DirWatch& watch, int timeoutMs = 5000) {
  pollfd p{watch.Fd(), POLLIN, 0};
  // poll gives 0 when the time runs out and -1 on an error. Both yield empty Changes, so an event
  // that never comes shows as a failed comparison and not as a hang.
  if (poll(&p, 1, timeoutMs) != 1) return {};
  return watch.Drain();
}

// Drains what is there now, without waiting.
plat::DirWatch::Changes DrainNow(plat::DirWatch& watch) {
  pollfd p{watch.Fd(), POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return {};
  return watch.Drain();
}

void Touch(const fs::path& path, const std::string& bytes = "x") { q7test::WriteFile(path, bytes); }

}  // namespace

TEST(DirWatch, FiltersMapOntoInotifyEvents) {
  // File and folder names share one mask, because inotify has no separate event bits for the two;
  // it only flags folders in the event it delivers.
  constexpr std::uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  constexpr std::uint32_t kWrites = IN_MODIFY | IN_CLOSE_WRITE;
  // A filter with no inotify counterpart here (access and creation time) gives 0, and a combined
  // filter gives the union of its parts.
  struct Case {
    DWORD filter;
    std::uint32_t mask;
  } cases[] = {
      {FILE_NOTIFY_CHANGE_FILE_NAME, kNames},
      {FILE_NOTIFY_CHANGE_DIR_NAME, kNames},
      {FILE_NOTIFY_CHANGE_SIZE, kWrites},
      {FILE_NOTIFY_CHANGE_LAST_WRITE, kWrites},
      {FILE_NOTIFY_CHANGE_ATTRIBUTES, IN_ATTRIB},
      {FILE_NOTIFY_CHANGE_SECURITY, IN_ATTRIB},
      {FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION, 0},
      {FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES,
       kNames | kWrites | IN_ATTRIB},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::InotifyMaskForFilter(c.filter), c.mask) << std::hex << c.filter;
}

TEST(DirWatch, EventsMarkEachAffectedEntryOnceAndOnlyThoseTheFilterNames) {
  q7test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Made before the watch is added, so its creation is not among the events.
  Touch(dir / "b" / "existing");
  plat::DirWatch watch;
  int names = watch.Add((dir / "a").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false);
  int writes = watch.Add((dir / "b").string(), FILE_NOTIFY_CHANGE_LAST_WRITE, false);
  ASSERT_GE(names, 0);
  ASSERT_GE(writes, 0);
  for (int i = 0; i < 5; ++i) Touch(dir / "a" / ("f" + std::to_string(i)));
  fs::rename(dir / "a" / "f0", dir / "a" / "g0");
  fs::remove(dir / "a" / "f1");
  fs::rename(dir / "b" / "existing", dir / "b" / "renamed");  // a name change: not in b's filter
  plat::DirWatch::Changes changes = WaitAndDrain(watch);
  // Five creations, a rename and a removal mark the entry once, since changed is a set. The id of
  // b is absent although something was renamed there.
  EXPECT_EQ(changes.changed, std::set<int>{names});
  EXPECT_TRUE(changes.gone.empty());
  Touch(dir / "b" / "renamed", "more");
  changes = WaitAndDrain(watch);
  EXPECT_EQ(changes.changed, std::set<int>{writes});
}

TEST(DirWatch, AMissingFolderOrAFileIsNotWatched) {
  q7test::TempDir dir;
  Touch(dir / "file");
  plat::DirWatch watch;
  EXPECT_EQ(watch.Add((dir / "missing").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false), -1);
  EXPECT_EQ(errno, ENOENT);
  // inotify itself can watch a plain file, so turning one down has to be asked for.
  EXPECT_EQ(watch.Add((dir / "file").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(DirWatch, ASubtreeFollowsFoldersAsTheyAppear) {
  q7test::TempDir dir;
  fs::create_directories(dir / "root" / "old" / "deep");
  plat::DirWatch watch;
  int id = watch.Add((dir / "root").string(), FILE_NOTIFY_CHANGE_FILE_NAME, true);
  // inotify keeps one watch per folder in an instance, so events in root serve both entries, while
  // those further down must reach only the recursive one.
  int flat = watch.Add((dir / "root").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false);  // shares the folder's watch
  ASSERT_GE(id, 0);
  ASSERT_GE(flat, 0);
  Touch(dir / "root" / "old" / "deep" / "f");
  EXPECT_EQ(WaitAndDrain(watch).changed, std::set<int>{id});

  fs::create_directories(dir / "root" / "new");
  // The new folder appears directly in root, so both entries are marked; the file made inside it
  // next concerns the recursive one alone.
  EXPECT_EQ(WaitAndDrain(watch).changed, (std::set<int>{id, flat}));
  // inotify does not look below a watched folder, so "new" needs a watch of its own by now for
  // this file to be noticed.
  Touch(dir / "root" / "new" / "f");
  EXPECT_EQ(WaitAndDrain(watch).changed, std::set<int>{id});

  // A folder moved in from outside, already holding a folder of its own.
  fs::create_directories(dir / "outside" / "inner");
  // Moving a tree raises one event, for its top folder. "inner" is never announced, so it has to
  // be found by looking into the folder that arrived.
  fs::rename(dir / "outside", dir / "root" / "moved");
  EXPECT_EQ(WaitAndDrain(watch).changed, (std::set<int>{id, flat}));
  Touch(dir / "root" / "moved" / "inner" / "f");
  EXPECT_EQ(WaitAndDrain(watch).changed, std::set<int>{id});

  // Removing the flat entry leaves the subtree's watch of the shared folder in place.
  watch.Remove(flat);
  Touch(dir / "root" / "top");
  EXPECT_EQ(WaitAndDrain(watch).changed, std::set<int>{id});
}

TEST(DirWatch, ADeletedFolderIsReportedOnceAndThenWatchesNothing) {
  q7test::TempDir dir;
  fs::create_directories(dir / "gone");
  fs::create_directories(dir / "stays");
  plat::DirWatch watch;
  // The filter asks for writes only, yet the loss of the folder must still be reported under this
  // id, in changed as well as in gone.
  int gone = watch.Add((dir / "gone").string(), FILE_NOTIFY_CHANGE_LAST_WRITE, false);
  int stays = watch.Add((dir / "stays").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false);
  fs::remove(dir / "gone");
  plat::DirWatch::Changes changes = WaitAndDrain(watch);
  EXPECT_EQ(changes.changed, std::set<int>{gone});
  EXPECT_EQ(changes.gone, std::set<int>{gone});
  // An inotify watch belongs to the folder itself and not to its path, so a new folder under the
  // old name is not watched.
  fs::create_directories(dir / "gone");
  Touch(dir / "gone" / "f");
  Touch(dir / "stays" / "f");
  changes = WaitAndDrain(watch);
  EXPECT_EQ(changes.changed, std::set<int>{stays});
  EXPECT_TRUE(changes.gone.empty());
  // Nothing may trail behind: a second report of the deleted folder would turn up here.
  EXPECT_TRUE(DrainNow(watch).changed.empty());
}

TEST(DirWatch, RemovedEntriesReportNothingMore) {
  q7test::TempDir dir;
  plat::DirWatch watch;
  int id = watch.Add(dir.str(), FILE_NOTIFY_CHANGE_FILE_NAME, false);
  ASSERT_GE(id, 0);
  Touch(dir / "before");  // queued, then the entry goes
  watch.RemoveAll();
  Touch(dir / "after");
  // The queued event may still wake poll, but its entry no longer exists, so no id may come out.
  // The short limit only bounds a wait that is expected to bring nothing.
  EXPECT_TRUE(WaitAndDrain(watch, 200).changed.empty());
  int again = watch.Add(dir.str(), FILE_NOTIFY_CHANGE_FILE_NAME, false);
  // Ids are not handed out again, so a late event of the old entry cannot be mistaken for one of
  // the new.
  EXPECT_NE(again, id);
  Touch(dir / "third");
  EXPECT_EQ(WaitAndDrain(watch).changed, std::set<int>{again});
}

TEST(DirWatch, AnOverflowMarksEveryEntry) {
  int limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // The limit stays 0 when the file cannot be read. A very long queue is skipped because the test
  // must make one more file than it holds.
  if (limit <= 0 || limit > 65536) GTEST_SKIP() << "the kernel's event queue holds " << limit << " events";
  q7test::TempDir dir;
  fs::create_directories(dir / "busy");
  fs::create_directories(dir / "quiet");
  plat::DirWatch watch;
  int busy = watch.Add((dir / "busy").string(), FILE_NOTIFY_CHANGE_FILE_NAME, false);
  int quiet = watch.Add((dir / "quiet").string(), FILE_NOTIFY_CHANGE_FILE_NAME, true);
  std::string base = (dir / "busy" / "f").string();
  // Runs to limit inclusive, one creation more than the queue holds: with a limit of 16384 that is
  // 16385 files. Nothing is drained meanwhile, and since the names differ the kernel cannot merge
  // the events.
  for (int i = 0; i <= limit; ++i) {
    int fd = open((base + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  const plat::DirWatch::Changes changes = WaitAndDrain(watch);
  // Once events are dropped nobody can tell whose they were, so even the folder where nothing
  // happened counts as changed.
  EXPECT_EQ(changes.changed, (std::set<int>{busy, quiet}));
  EXPECT_TRUE(changes.overflow);
}

TEST(DirWatch, RecordsNameEachChangeRelativeToTheEntrysFolder) {
  using W = plat::DirWatch;
  q7test::TempDir dir;
  fs::create_directories(dir / "root" / "old");
  Touch(dir / "root" / "old" / "kept.ld");
  plat::DirWatch watch;
  // The last argument asks for records. The second entry watches the same folder without them and
  // must appear only in changed.
  const int id = watch.Add((dir / "root").string(), FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE,
                           true, true);
  const int plain = watch.Add((dir / "root").string(), FILE_NOTIFY_CHANGE_FILE_NAME, true);
  ASSERT_GE(id, 0);
  {
    // Three steps, three events: creating the file, writing to it and closing it after writing.
    // The last two both count as a modification, hence the pair of kModified below.
    const int fd = open((dir / "root" / "a.ld").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
  }
  fs::rename(dir / "root" / "a.ld", dir / "root" / "old" / "b.ld");
  fs::remove(dir / "root" / "old" / "kept.ld");
  // A folder made with a file in it before its watch is in place: the file is listed as added.
  fs::create_directories(dir / "new");
  Touch(dir / "new" / "early.ld");
  fs::rename(dir / "new", dir / "root" / "new");
  std::vector<std::pair<DWORD, std::string>> seen;
  // One drain may bring only part of the events, so rounds go on until the eight expected records
  // are there, at most twenty rounds of a second each.
  for (int round = 0; round < 20 && seen.size() < 8; ++round) {
    const W::Changes changes = WaitAndDrain(watch, 1000);
    for (const W::Record& r : changes.records) {
      EXPECT_EQ(r.id, id) << r.name;  // only the entry that asked for them
      seen.emplace_back(r.action, r.name);
    }
    if (!changes.changed.empty()) {
      EXPECT_TRUE(changes.changed.count(plain));
    }
  }
  // A rename inside the tree gives an old and a new name, each relative to root. "new" comes from
  // outside the watched tree, so it has a new name only, followed by the file found in it.
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, std::string>>{{W::kAdded, "a.ld"},
                                                             {W::kModified, "a.ld"},
                                                             {W::kModified, "a.ld"},
                                                             {W::kRenamedOld, "a.ld"},
                                                             {W::kRenamedNew, "old/b.ld"},
                                                             {W::kRemoved, "old/kept.ld"},
                                                             {W::kRenamedNew, "new"},
                                                             {W::kAdded, "new/early.ld"}}));
}
