/*
 * Tests that saving an XML document replaces the target as a whole or leaves it untouched. SaveDoc
 * and ReadV write and read one attribute, and CountTemporaries checks what a save leaves beside
 * the target. The failures are provoked for real: a folder in the target's place, a folder without
 * write permission, a process killed just before the rename, and threads saving to the same path.
 * Cases that change user or kill the process run in a child, so the test process itself is not
 * affected.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "common/storage/xml_writer.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

using q7test::InChild;

using namespace Storage;

// Saves a document whose root chunk carries the text as its "v" attribute.
bool SaveDoc(const fs::path& target, const std::string& text) {
  IChunkWriter* w = nullptr;
  if (!CreateXMLFileWriter(target.wstring(), &w)) return false;
  w->AddChild("Doc")->WriteString("v", text);
  // The outcome has to be taken from Commit, since Destroy reports nothing.
  bool ok = w->Commit();
  w->Destroy();
  return ok;
}

// Failures come back as marker texts, so a failed comparison shows whether the file could not be
// read or the attribute was missing.
std::string ReadV(const fs::path& target) {
  IChunkReader* r = nullptr;
  if (!CreateXMLFileReader(target.wstring(), &r)) return "<unreadable>";
  std::string v;
  IChunkReader* c = r->FirstChild();
  if (!c || !c->ReadString("v", &v)) v = "<missing>";
  r->Destroy();
  return v;
}

// Goes by the suffix alone, so a target that itself ends in ".~ktwz" is counted too.
int CountTemporaries(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().string().ends_with(".~ktwz")) ++n;
  return n;
}

// SIGKILL cannot be caught, so no destructor or handler gets to tidy up, as in a real crash.
void KillSelf(const std::string&) { ::raise(SIGKILL); }

}  // namespace

TEST(XmlSave, OverExistingFileLeavesNoTemporary) {
  q7test::TempDir dir;
  auto target = dir / "a.q7cfg";
  ASSERT_TRUE(SaveDoc(target, "one"));
  ASSERT_TRUE(SaveDoc(target, "two"));
  EXPECT_EQ(ReadV(target), "two");
  EXPECT_EQ(CountTemporaries(dir.path()), 0);
}

TEST(XmlSave, ExistingFileKeepsItsPermissions) {
  q7test::TempDir dir;
  auto target = dir / "secret.xml";
  ASSERT_TRUE(SaveDoc(target, "one"));
  // Narrowed between the saves, because a replacement file made with default permissions could
  // open the document to other users.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(SaveDoc(target, "two"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(XmlSave, FailuresAreReportedLoggedAndLeaveTheTargetAlone) {
  q7test::TempDir dir;
  ILogMgr* log = nullptr;
  ASSERT_TRUE(CreateLogMgr(&log));
  GetAppContext()->SetLogMgr(log);

  // The move is refused: the target is a folder.
  auto folderTarget = dir / "taken";
  fs::create_directory(folderTarget);
  // A file cannot be renamed over a folder, so this save gets as far as its last step and then
  // fails; the temporary must go even so.
  EXPECT_FALSE(SaveDoc(folderTarget, "x"));
  EXPECT_TRUE(fs::is_directory(folderTarget));
  EXPECT_EQ(CountTemporaries(dir.path()), 0);
  std::uint64_t errors = 0, warnings = 0, others = 0;
  log->GetCounts(errors, warnings, others);
  EXPECT_EQ(errors, 1u);

  // A folder that cannot be created fails the factory.
  q7test::WriteFile(dir / "file", "x");
  // Starts from a non-null value to prove that a failing factory clears the output.
  IChunkWriter* w = reinterpret_cast<IChunkWriter*>(1);
  EXPECT_FALSE(CreateXMLFileWriter((dir / "file" / "sub" / "a.xml").wstring(), &w));
  EXPECT_EQ(w, nullptr);
  EXPECT_FALSE(CreateXMLFileWriter(L"", &w));
  // A name holding NUL would be cut short by the system: refused before any folder is made.
  EXPECT_FALSE(CreateXMLFileWriter((dir / "made").wstring() + std::wstring(L"\0/x/a.xml", 10), &w));
  EXPECT_FALSE(fs::exists(dir / "made"));

  // Taken out of the context before the release, so that later code cannot reach a log this test
  // has let go.
  GetAppContext()->SetLogMgr(nullptr);
  log->Release();
}

TEST(XmlSave, ReadOnlyFolderReportsFailureAndKeepsTheOldFile) {
  q7test::TempDir dir;
  // Gives 0755, so that the unprivileged user in the child can pass through to the folder below.
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  auto folder = dir / "ro";
  fs::create_directory(folder);
  auto target = folder / "a.q7cfg";
  ASSERT_TRUE(SaveDoc(target, "old"));
  std::string before = q7test::ReadFile(target);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root ignores folder permissions, so the child saves as an ordinary user.
  int rc = InChild([&] {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Code 3 keeps a failed switch apart from the save's own results, 0 and 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    return SaveDoc(target, "new") ? 0 : 1;
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(q7test::ReadFile(target), before);
  EXPECT_EQ(CountTemporaries(folder), 0);
}

TEST(XmlSave, KilledBetweenWriteAndRenameLeavesTheOldFileWhole) {
  q7test::TempDir dir;
  auto target = dir / "a.q7cfg";
  ASSERT_TRUE(SaveDoc(target, "old"));
  std::string before = q7test::ReadFile(target);
  int rc = InChild([&] {
    // Set inside the child, so the saves made later by the parent run without the hook.
    detail::SetBeforeRenameHookForTests(&KillSelf);
    SaveDoc(target, std::string(100000, 'n'));
    return 0;
  });
  // InChild gives the negated signal number for a child that was killed, which proves that the
  // hook was reached.
  EXPECT_EQ(rc, -SIGKILL);
  EXPECT_EQ(q7test::ReadFile(target), before);
  EXPECT_EQ(ReadV(target), "old");
  EXPECT_EQ(CountTemporaries(dir.path()), 1);  // the killed save's own, complete temporary

  // A later save leaves a temporary this young alone (a save may still be writing it), and removes it
  // once it is older than a day.
  ASSERT_TRUE(SaveDoc(target, "second"));
  EXPECT_EQ(CountTemporaries(dir.path()), 1);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (!e.path().string().ends_with(".~ktwz")) continue;
    // Two days back is well past the one-day limit. Both the access and the modification time are
    // set.
    timespec times[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
  }
  ASSERT_TRUE(SaveDoc(target, "third"));
  EXPECT_EQ(CountTemporaries(dir.path()), 0);
  EXPECT_EQ(ReadV(target), "third");
}

TEST(XmlSave, ConcurrentSavesOfOneTargetDoNotCollide) {
  q7test::TempDir dir;
  auto target = dir / "a.q7cfg";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes its own letter at its own length, so thread 2 saves 1002 times "c" and
      // a mixture of two saves can be recognised.
      for (int i = 0; i < 25; ++i)
        if (!SaveDoc(target, std::string(1000 + t, char('a' + t)))) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::string v = ReadV(target);
  // Also rules out the short marker texts of ReadV and makes v[0] below valid.
  ASSERT_GE(v.size(), 1000u);
  EXPECT_EQ(v, std::string(v.size(), v[0]));
  EXPECT_EQ(CountTemporaries(dir.path()), 0);
}

TEST(XmlSave, RelativeTargetAndTemporaryNamedTarget) {
  q7test::TempDir dir;
  // The working directory belongs to the whole process, so it is put back before the results are
  // read through full paths.
  auto old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(SaveDoc("rel.xml", "r"));
  EXPECT_TRUE(SaveDoc("odd.~ktwz", "o"));
  fs::current_path(old);
  EXPECT_EQ(ReadV(dir / "rel.xml"), "r");
  EXPECT_EQ(ReadV(dir / "odd.~ktwz"), "o");
  EXPECT_EQ(CountTemporaries(dir.path()), 1);  // only the target itself
}
