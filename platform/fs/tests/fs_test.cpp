/*
 * Checks the other calls of the file layer on real files: wildcard matching, folder listing,
 * unique temporary files, copying and moving, the short form of the atomic save, file URLs and the
 * Trash. A thread through the copy, move and Trash tests is that a refused operation must leave
 * both the source and an existing target as they were. Two tests need special surroundings, a full
 * file system mounted in a child process and a second file system under /dev/shm, and skip
 * themselves where these cannot be had.
 */
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/fs/trash.h"
#include "platform/fs/wildcard.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::TempDir;
using q7test::TempHome;
using q7test::WriteFile;

TEST(Wildcard, WindowsRules) {
  // Case is ignored beyond ASCII too, and brackets and backslashes are plain characters. "*.*"
  // accepts a name without a dot, while "*." accepts only such names: "abc" but not "a.b". An
  // empty pattern matches nothing, not even an empty name. In "a*b*c" against "aXbYc" the stars
  // take "X" and "Y"; "aXbY" fails for want of the final "c".
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool match;
  } cases[] = {
      {L"*", L"anything.x", true},        {L"*.*", L"noext", true},         {L"*.*", L"a.b", true},
      {L"*.ld", L"RUN.LD", true},         {L"*.ld", L"run.ldx", false},     {L"?.x", L"a.x", true},
      {L"?.x", L"ab.x", false},           {L"a*b*c", L"aXbYc", true},       {L"a*b*c", L"aXbY", false},
      {L"*.", L"abc", true},              {L"*.", L"a.b", false},           {L"a*.*", L"abc", true},
      {L"[a].txt", L"[a].txt", true},     {L"[a].txt", L"a.txt", false},    {L"\\x", L"\\x", true},
      {L"ÄB*", L"äbc", true},             {L"", L"", false},                {L"", L"x", false},
      {L"*x*", L"xx", true},              {L"a?", L"a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match) << (const void*)c.pattern;
}

TEST(ListFolder, SortedWithAttributesAndNoDotEntries) {
  TempDir dir;
  WriteFile(dir / "b.txt", "1");
  WriteFile(dir / "A.txt", "1");
  WriteFile(dir / ".hidden", "1");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  // A FIFO stands for the entries that are neither file, folder nor link. Opening one for reading
  // can block until a writer comes.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Its write bit is taken away next. The attribute follows the mode and not what the caller could
  // do, so it is expected even when root runs the test.
  WriteFile(dir / "ro", "1");
  ::chmod((dir / "ro").c_str(), 0444);

  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListFolder(dir.str(), entries));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // The numbered checks below rest on this order: 0 is .hidden, 3 the link, 4 the pipe, 5 the
  // read-only file and 6 the folder.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.txt", "b.txt", "link", "pipe", "ro", "sub"}));
  EXPECT_EQ(entries[0].attributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(entries[1].attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(entries[3].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(entries[4].attributes, FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(entries[5].attributes, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(entries[6].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(plat::ListFolder((dir / "missing").string(), entries));
}

TEST(TempFiles, CreatedEmptyExclusiveAndNamedAsAsked) {
  TempDir dir;
  std::set<std::string> seen;
  // The files are left in place, so every later call has to avoid all names handed out before.
  for (int i = 0; i < 50; ++i) {
    std::string path = plat::CreateUniqueTempFile(dir.str(), "VRN");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(seen.insert(path).second) << "name handed out twice while it exists: " << path;
    std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.substr(0, 3), "VRN");
    EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
    // The 7 is the prefix (3) and ".TMP" (4). For "VRN1A2F.TMP", 11 characters long, substr(3, 4)
    // gives "1A2F", which must hold capital hex digits only.
    EXPECT_EQ(name.substr(3, name.size() - 7).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  EXPECT_TRUE(plat::CreateUniqueTempFile((dir / "missing").string(), "VRN").empty());
}

TEST(CopyMove, CopyReplacesOrRefusesAndMoveNeverReplaces) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  WriteFile(dir / "b", "beta");
  EXPECT_FALSE(plat::CopyFile((dir / "a").string(), (dir / "b").string(), true));
  EXPECT_EQ(ReadFile(dir / "b"), "beta");
  EXPECT_TRUE(plat::CopyFile((dir / "a").string(), (dir / "b").string(), false));
  EXPECT_EQ(ReadFile(dir / "b"), "alpha");
  EXPECT_FALSE(plat::CopyFile((dir / "none").string(), (dir / "c").string(), false));

  // The same pair of files that a copy could replace is refused here: a move has no flag for
  // replacing, and "a" must still be there for the next move.
  EXPECT_FALSE(plat::MovePath((dir / "a").string(), (dir / "b").string()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(plat::MovePath((dir / "a").string(), (dir / "c").string()));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "c"), "alpha");
  // No temporary names are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomically, ReplacesKeepingModeAndFollowsLinks) {
  TempDir dir;
  WriteFile(dir / "f", "old");
  ::chmod((dir / "f").c_str(), 0640);
  fs::create_symlink(dir / "f", dir / "link");
  // This form takes no options, so following the link and keeping the mode are fixed: the new
  // bytes land in "f", which stays 0640, and the link stays a link.
  ASSERT_TRUE(plat::WriteFileAtomically((dir / "link").string(), "new", 3));
  EXPECT_EQ(ReadFile(dir / "f"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(plat::WriteFileAtomically((dir / "no" / "such").string(), "x", 1));
  EXPECT_FALSE(plat::WriteFileAtomically(dir.str(), "x", 1));
}

TEST(FileUrl, PercentEncodesOutsideUnreserved) {
  // The encoding goes byte by byte: "ü" is two bytes in UTF-8 and becomes %C3%BC. The percent sign
  // is encoded as well, or "c%d" would read as the start of an escape.
  EXPECT_EQ(plat::FileUrlFromPath("/a b/c%d/ü.txt"), "file:///a%20b/c%25d/%C3%BC.txt");
  EXPECT_EQ(plat::FileUrlFromPath("relative"), "");
}

TEST(Trash, MovesIntoHomeTrashWithInfo) {
  TempHome home;
  TempDir dir;
  WriteFile(dir / "report 1.txt", "data");
  ASSERT_TRUE(plat::MoveToTrash((dir / "report 1.txt").string()));
  fs::path trash = home / ".local/share/Trash";
  EXPECT_EQ(plat::HomeTrashFolder(), trash.string());
  EXPECT_FALSE(fs::exists(dir / "report 1.txt"));
  EXPECT_EQ(ReadFile(trash / "files/report 1.txt"), "data");
  std::string info = ReadFile(trash / "info/report 1.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + plat::FileUrlFromPath((dir / "report 1.txt").string()).substr(7) +
                           "\nDeletionDate=",
                       0),
            0u)
      << info;

  // A second item of the same name gets its own name; folders go too.
  WriteFile(dir / "report 1.txt", "again");
  fs::create_directories(dir / "tree/sub");
  ASSERT_TRUE(plat::MoveToTrash((dir / "report 1.txt").string()));
  ASSERT_TRUE(plat::MoveToTrash((dir / "tree").string()));
  // The name taken by the first item is not reused: the number goes at the very end, after the
  // extension, and the info file takes the same new name.
  EXPECT_EQ(ReadFile(trash / "files/report 1.txt.2"), "again");
  EXPECT_TRUE(fs::exists(trash / "info/report 1.txt.2.trashinfo"));
  EXPECT_TRUE(fs::is_directory(trash / "files/tree/sub"));
  EXPECT_FALSE(plat::MoveToTrash((dir / "missing").string()));
  // A move that fails must not leave an info file describing an item that never arrived.
  EXPECT_FALSE(fs::exists(trash / "info/missing.trashinfo"));

  // Without a home there is no Trash to move into: the file stays.
  q7test::ScopedEnv noData("XDG_DATA_HOME", std::nullopt), noHome("HOME", std::nullopt);
  WriteFile(dir / "stays", "x");
  EXPECT_EQ(plat::HomeTrashFolder(), "");
  EXPECT_FALSE(plat::MoveToTrash((dir / "stays").string()));
  EXPECT_EQ(ReadFile(dir / "stays"), "x");
}

TEST(Trash, AnInfoThatCannotBeWrittenWholeLeavesNothingInTheTrashAndTheItemWhereItWas) {
  TempHome home;
  TempDir dir;
  WriteFile(dir / "report.txt", "data");
  const fs::path trash = home / ".local/share/Trash";
  // The Trash is a full file system: the info file can be made, its text not written.
  const int rc = q7test::InChild([&] {
    // The mount is made in the child; 77 says that it was not possible, which the parent turns
    // into a skip and not a failure.
    if (!q7test::MountFullTmpfs(trash)) return 77;
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    if (plat::MoveToTrash((dir / "report.txt").string())) return 1;
    if (errno != ENOSPC) return 2;
    // Both folders count: neither a half-written info file nor the item itself may stay behind.
    if (!fs::is_empty(trash / "info") || !fs::is_empty(trash / "files")) return 3;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(dir / "report.txt"), "data");
}

TEST(CopyMove, MoveAcrossFileSystemsNeverMergesIntoOrRemovesAnExistingTarget) {
  TempDir local;
  const fs::path shmBase = "/dev/shm";
  struct stat a, b;
  // On one device a plain rename would do, and the copying and deleting that this test is about
  // would never run.
  if (::stat(local.str().c_str(), &a) != 0 || ::stat(shmBase.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process number keeps test runs going on at the same time out of each other's folder.
  fs::path other = shmBase / ("q7-move-" + std::to_string(::getpid()));
  // The folder lies outside TempDir, so it needs its own removal, which also runs when an ASSERT
  // leaves the test early. "moved/sub" ends up without write permission, and an ordinary user
  // could not delete the file in it until that is added back. Errors are ignored because the path
  // may not exist and a destructor must not throw.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::permissions(path / "moved/sub", fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(path, ignored);
    }
  } cleanup{other};
  fs::create_directories(other / "taken");
  WriteFile(other / "taken/keep.txt", "precious");
  fs::create_directories(local / "tree/sub");
  WriteFile(local / "tree/sub/f", "moved");

  EXPECT_FALSE(plat::MovePath((local / "tree").string(), (other / "taken").string()));
  EXPECT_EQ(ReadFile(other / "taken/keep.txt"), "precious");
  // A refused move may not merge either: nothing of the source tree has reached the existing
  // folder.
  EXPECT_FALSE(fs::exists(other / "taken/sub"));
  EXPECT_EQ(ReadFile(local / "tree/sub/f"), "moved");

  fs::create_symlink("tree/sub/f", local / "link");
  EXPECT_FALSE(plat::MovePath((local / "link").string(), (other / "taken").string()));
  EXPECT_EQ(ReadFile(other / "taken/keep.txt"), "precious");

  ::chmod((local / "tree/sub").c_str(), 0555);
  // "sub" is read-only by now. The copy can take on those bits only after its file is written, and
  // removing the source needs write permission there again for an ordinary user.
  EXPECT_TRUE(plat::MovePath((local / "tree").string(), (other / "moved").string()));
  EXPECT_EQ(ReadFile(other / "moved/sub/f"), "moved");
  EXPECT_FALSE(fs::exists(local / "tree"));
  struct stat st;
  ASSERT_EQ(::stat((other / "moved/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0555u);
  // The tree is gone, so the link now names nothing. The move can succeed only by making the link
  // anew, not by opening what it points to.
  EXPECT_TRUE(plat::MovePath((local / "link").string(), (other / "link").string()));
  EXPECT_TRUE(fs::is_symlink(other / "link"));
}
