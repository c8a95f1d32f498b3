// Paths and files an attacker or an unlucky user hands the file layer: names
// holding NUL, names at NAME_MAX, leftovers of killed saves, FIFOs, devices and
// files whose size says nothing.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/fs/trash.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::TempDir;
using q7test::TempHome;
using q7test::WriteFile;

namespace {

using q7test::InChild;

// Sorted because directory_iterator gives entries in no fixed order, while the callers compare
// against literal lists and index the result.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets both access and modification time, in whole seconds. The ASSERT ends only this helper, so a
// failure is recorded but the calling test runs on.
void SetAge(const fs::path& path, std::time_t secondsAgo) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - secondsAgo;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST(NulInPath, EveryCallRefusesAndNothingIsTouched) {
  TempHome home;
  TempDir dir;
  const fs::path victim = dir / "victim";
  WriteFile(victim, "precious");
  WriteFile(dir / "src", "source");
  // The explicit length keeps the NUL and the "x", where the plain const char* constructor would
  // stop at once. Handed to the system as a C string, this path would read as the victim's own, so
  // a call without the check would hit an existing file.
  const std::string cut = victim.string() + std::string("\0x", 2);
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"WriteFileAtomically", [&] { return plat::WriteFileAtomically(cut, "new", 3); }},
      {"WriteFileAtomically streaming",
       [&] { return plat::WriteFileAtomically(cut, [](int) { return true; }, plat::AtomicWriteOptions{}); }},
      {"CopyFile onto", [&] { return plat::CopyFile((dir / "src").string(), cut, false); }},
      {"CopyFile from", [&] { return plat::CopyFile(cut, (dir / "copy").string(), false); }},
      {"MovePath from", [&] { return plat::MovePath(cut, (dir / "moved").string()); }},
      {"MovePath onto", [&] { return plat::MovePath((dir / "src").string(), cut); }},
      {"MoveToTrash", [&] { return plat::MoveToTrash(cut); }},
      {"OpenFile", [&] { return plat::OpenFile(cut, O_RDONLY).Valid(); }},
      {"OpenRegularFile", [&] { return plat::OpenRegularFile(cut).Valid(); }},
      {"OpenRegularFileForWriting", [&] { return plat::OpenRegularFileForWriting(cut).Valid(); }},
      {"QueryInfo", [&] {
         plat::FileInfo info;
         return plat::QueryInfo(cut, info);
       }},
      {"ListFolder", [&] {
         // Cut at the NUL this would be the existing test folder, so a listing without the check
         // would succeed instead of failing for a missing path.
         std::vector<plat::DirEntry> entries;
         return plat::ListFolder(dir.str() + std::string("\0/x", 3), entries);
       }},
      {"CreateUniqueTempFile", [&] { return !plat::CreateUniqueTempFile(dir.str() + std::string("\0x", 2), "t").empty(); }},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that an EINVAL left by the one before can't pass for this one's.
    errno = 0;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    EXPECT_EQ(ReadFile(victim), "precious") << c.what;
    EXPECT_EQ(ReadFile(dir / "src"), "source") << c.what;
  }
  // Catches what the checks in the loop don't look for: a "copy", a "moved" or a temporary that a
  // refused call left behind.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"src", "victim"}));
}

TEST(LongNames, SavesAndCopiesReachNameMaxWithShortTemporaries) {
  TempDir dir;
  plat::AtomicWriteOptions suffixed;
  // Prefix, eight hex digits and suffix take 1 + 8 + 6 = 15 bytes of the temporary's name, so a
  // target longer than 240 bytes can't keep its whole name in it.
  suffixed.tempPrefix = ".";
  suffixed.tempSuffix = ".~ktwz";
  std::string wide;  // two-byte characters, so a cut that splits one would show
  // 127 characters of two bytes make 254 bytes; the case that adds "z" fills the 255 exactly.
  for (int i = 0; i < 127; ++i) wide += "\xc3\xa9";
  struct Case {
    std::string name;
    const plat::AtomicWriteOptions* options;
  } cases[] = {
      {std::string(240, 'a'), nullptr},  {std::string(241, 'b'), nullptr},   {std::string(255, 'c'), nullptr},
      {std::string(250, 'd'), &suffixed}, {std::string(255, 'e'), &suffixed}, {wide + "z", nullptr},
      {wide, &suffixed},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.name.size(), std::size_t(NAME_MAX));
    const fs::path target = dir / c.name;
    std::vector<std::string> seen;
    // A copy for each case, because error and beforeRename refer to locals of this round and must
    // not stay behind in the shared suffixed options.
    plat::AtomicWriteOptions options = c.options ? *c.options : plat::AtomicWriteOptions{};
    std::string error;
    options.error = &error;
    // The temporary's name can be seen only here, since after the rename just the target's name is
    // left.
    options.beforeRename = [&](const std::string& temp) { seen.push_back(temp); };
    ASSERT_TRUE(plat::WriteFileAtomically(target.string(), "saved", options)) << c.name.size() << ": " << error;
    EXPECT_EQ(ReadFile(target), "saved");
    ASSERT_EQ(seen.size(), 1u);
    const std::string tempName = fs::path(seen[0]).filename().string();
    EXPECT_LE(tempName.size(), std::size_t(NAME_MAX));
    // No character of the name is split: what is kept is a prefix that ends on a character boundary.
    EXPECT_EQ(fs::path(seen[0]).parent_path(), dir.path());
    // Takes the fixed parts off the end to find how much of the target's name was kept. A suffixed
    // temporary of 255 bytes leaves 255 - 1 - 8 - 6 = 240.
    const std::string head = tempName.substr(0, tempName.size() - options.tempPrefix.size() - 8 - options.tempSuffix.size());
    EXPECT_EQ(c.name.rfind(head, 0), 0u) << tempName;
    // The first byte of the name that was dropped must not be a UTF-8 continuation byte
    // (10xxxxxx), or the cut went through a character. The min keeps the index inside the name
    // when all of it was kept.
    EXPECT_NE(static_cast<unsigned char>(c.name[std::min(head.size(), c.name.size() - 1)]) & 0xC0, 0x80u) << tempName;

    // Swapping the first byte for "k" gives another name of the same byte length, so the copy is
    // put to the same limit as the save.
    const fs::path copy = dir / ("k" + c.name.substr(1));
    ASSERT_TRUE(plat::CopyFile(target.string(), copy.string(), false)) << c.name.size() << " " << std::strerror(errno);
    EXPECT_EQ(ReadFile(copy), "saved");
    fs::remove(target);
    fs::remove(copy);
    // With target and copy removed, anything still here is a temporary that was left behind. The
    // empty folder is also what the next case starts from.
    EXPECT_TRUE(Names(dir.path()).empty()) << c.name.size();
  }
}

TEST(LongNames, TrashHoldsNamesUpToNameMax) {
  TempHome home;
  TempDir dir;
  const fs::path trash = home / ".local/share/Trash";
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xc3\xa9";
  // 245 bytes is the longest name that still fits with the ten of ".trashinfo", and 246 the first
  // to be cut. The wide name has 254 bytes: a cut at 245 would split a character, so 244 are kept,
  // and with ".2" the room of 243 shrinks to 242.
  for (const std::string& name : {std::string(245, 'a'), std::string(246, 'b'), std::string(255, 'c'), wide}) {
    for (int round = 0; round < 2; ++round) {  // the second item of a name takes the ".2" form
      WriteFile(dir / name, "item " + std::to_string(round));
      ASSERT_TRUE(plat::MoveToTrash((dir / name).string())) << name.size() << " " << std::strerror(errno);
      EXPECT_FALSE(fs::exists(dir / name));
    }
  }
  std::vector<std::string> files = Names(trash / "files"), infos = Names(trash / "info");
  // Four names, two rounds each: had a second item replaced the first, there would be fewer.
  ASSERT_EQ(files.size(), 8u);
  ASSERT_EQ(infos.size(), 8u);
  for (const std::string& f : files) {
    EXPECT_LE(f.size() + 10, std::size_t(NAME_MAX)) << f;
    const std::string info = ReadFile(trash / "info" / (f + ".trashinfo"));
    EXPECT_NE(info.find("\nPath=" + plat::FileUrlFromPath(dir.str()).substr(7) + "/"), std::string::npos) << info;
    EXPECT_EQ(ReadFile(trash / "files" / f).rfind("item ", 0), 0u);
  }
  // The full original name is what the info file remembers.
  EXPECT_NE(ReadFile(trash / "info" / (std::string(245, 'c') + ".trashinfo")).find(std::string(255, 'c')),
            std::string::npos);
}

TEST(KilledSaves, ASaveRemovesItsTargetsTemporariesOlderThanADay) {
  TempDir dir;
  const fs::path target = dir / "config.q7cfg";
  WriteFile(target, "old");
  struct Leftover {
    std::string name;
    std::time_t age;
    bool removed;
  } leftovers[] = {
      {"config.q7cfg.~0123abcd", 2 * 86400, true},     // this target's, killed two days ago
      {"config.q7cfg.~89ABCDEF", 86400 + 60, true},    // capitals are hex too
      {"config.q7cfg.~deadbeef", 3600, false},         // an hour old: a save may still be running
      {"config.q7cfg.~deadbee", 2 * 86400, false},     // not a temporary's name
      {"config.q7cfg.~deadbeefx", 2 * 86400, false},   // nor this
      {"other.q7cfg.~0123abcd", 2 * 86400, false},     // another target's
      {"config.q7cfg.~0123abcg", 2 * 86400, false},    // not hex
  };
  // The age is set after the write, because writing would bring the modification time back to now.
  for (const Leftover& l : leftovers) {
    WriteFile(dir / l.name, "part");
    SetAge(dir / l.name, l.age);
  }
  ASSERT_TRUE(plat::WriteFileAtomically(target.string(), "new", 3));
  EXPECT_EQ(ReadFile(target), "new");
  // One save has to sort out all the leftovers: those marked removed are gone, and the others
  // survive although most of them are old enough.
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(dir / l.name), !l.removed) << l.name;

  // The same for a suffixed temporary form and a target too long to keep its whole name in it.
  plat::AtomicWriteOptions suffixed;
  suffixed.tempPrefix = ".";
  suffixed.tempSuffix = ".~ktwz";
  const std::string longName(255, 'L');
  // Built by hand the way a save would cut it: 240 bytes of the name plus the 15 of
  // ".00000000.~ktwz" fill the 255 exactly.
  const std::string longTemp = longName.substr(0, 255 - 1 - 8 - 6) + ".00000000.~ktwz";
  WriteFile(dir / longTemp, "part");
  SetAge(dir / longTemp, 3 * 86400);
  // The short counterpart: "doc.xml" fits whole, so its leftover is found by the full name and not
  // by a cut one.
  WriteFile(dir / "doc.xml.0badf00d.~ktwz", "part");
  SetAge(dir / "doc.xml.0badf00d.~ktwz", 3 * 86400);
  ASSERT_TRUE(plat::WriteFileAtomically((dir / longName).string(), "x", suffixed));
  ASSERT_TRUE(plat::WriteFileAtomically((dir / "doc.xml").string(), "x", suffixed));
  EXPECT_FALSE(fs::exists(dir / longTemp));
  EXPECT_FALSE(fs::exists(dir / "doc.xml.0badf00d.~ktwz"));
}

TEST(SpecialFiles, RefusedWithoutBlocking) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"OpenRegularFile fifo", [&] { return plat::OpenRegularFile(fifo.string()).Valid(); }},
      {"OpenRegularFile device", [&] { return plat::OpenRegularFile("/dev/null").Valid(); }},
      {"ReadRegularFile fifo", [&] {
         std::string out;
         return plat::ReadRegularFile(fifo.string(), out);
       }},
      {"CopyFile fifo", [&] { return plat::CopyFile(fifo.string(), (dir / "copy").string(), false); }},
      {"CopyFile device", [&] { return plat::CopyFile("/dev/zero", (dir / "copy").string(), false); }},
      {"OpenRegularFileForWriting fifo", [&] { return plat::OpenRegularFileForWriting(fifo.string()).Valid(); }},
      {"OpenRegularFileForWriting fifo with a reader", [&] {
         // With a reader a FIFO opens for writing: it is refused by what fstat says.
         plat::UniqueFd reader = plat::OpenFile(fifo.string(), O_RDONLY | O_NONBLOCK);
         // The reader lives until the lambda returns, so the FIFO has one for the whole of the
         // second open.
         return reader.Valid() && plat::OpenRegularFileForWriting(fifo.string()).Valid();
       }},
      {"OpenRegularFileForWriting device", [&] { return plat::OpenRegularFileForWriting("/dev/null").Valid(); }},
  };
  for (const Case& c : cases) {
    // 0: refused with EINVAL; 1: accepted; the alarm's signal: it blocked.
    int rc = InChild([&] {
      // errno is set and read inside the child, since the parent gets only the exit code; 2 stands
      // for a refusal with some other error.
      errno = 0;
      if (c.call()) return 1;
      return errno == EINVAL ? 0 : 2;
    }, 10);
    EXPECT_EQ(rc, 0) << c.what;
  }
  // Folders are refused too, but with EISDIR instead of the EINVAL that FIFOs and devices give.
  // Opening one doesn't wait for a peer, so this runs without a child.
  const std::function<plat::UniqueFd(const std::string&)> opens[] = {
      plat::OpenRegularFile, [](const std::string& path) { return plat::OpenRegularFileForWriting(path); }};
  for (const auto& open : opens) {
    errno = 0;
    EXPECT_FALSE(open(dir.str()).Valid());
    EXPECT_EQ(errno, EISDIR);
  }
  // The refused copies must not have made their destination either, above all not from /dev/zero,
  // which has no end.
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(SpecialFiles, AWriterOfANamedFileMakesOrEmptiesARegularOneAndFollowsALink) {
  TempDir dir;
  WriteFile(dir / "old", "a longer text than what replaces it");
  fs::create_symlink(dir / "old", dir / "link");
  // The order matters: "link" comes after "old" and writes through to it, which is why "old" holds
  // "link" at the end.
  for (const char* name : {"new", "old", "link"}) {
    plat::UniqueFd fd = plat::OpenRegularFileForWriting((dir / name).string());
    ASSERT_TRUE(fd.Valid()) << name;
    ASSERT_TRUE(plat::WriteAll(fd.Get(), name, std::strlen(name))) << name;
    // A caller expects plain blocking writes, so O_NONBLOCK must not be set on the descriptor it
    // gets.
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0) << name;
    fd.Reset();
    EXPECT_EQ(ReadFile(dir / name), name);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "old"), "link");
}

TEST(SpecialFiles, WholeReadsGoToTheEndWhateverTheSizeSays) {
  // /proc files report a size of 0 but hold text.
  std::string status;
  ASSERT_TRUE(plat::ReadRegularFile("/proc/self/status", status));
  EXPECT_NE(status.find("Name:"), std::string::npos);

  // A pipe has no size at all; what was written arrives whole.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds by default on Linux (65536 bytes), so the writer has to be a process of
  // its own: writing it all before reading would block for good.
  const std::string sent(200000, 'p');
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::size_t done = 0;
    while (done < sent.size()) {
      // A write to a pipe may take only part of the data, so the loop goes on from what was
      // accepted.
      ssize_t n = ::write(fds[1], sent.data() + done, sent.size() - done);
      if (n <= 0) ::_exit(1);
      done += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  // Ends only because the parent has closed its own write end by now; while that was open the pipe
  // would never report its end.
  EXPECT_TRUE(plat::ReadToEnd(fds[0], got));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_EQ(got.size(), sent.size());

  // A descriptor that cannot be read fails, with nothing kept.
  TempDir dir;
  WriteFile(dir / "f", "abc");
  plat::UniqueFd wo = plat::OpenFile((dir / "f").string(), O_WRONLY);
  // Filled beforehand, so that the empty string checked below shows the failed read cleared it.
  got = "stale";
  EXPECT_FALSE(plat::ReadToEnd(wo.Get(), got));
  EXPECT_EQ(got, "");
}
