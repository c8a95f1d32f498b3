/*
 * Saves real files with plat::WriteFileAtomically in a temporary folder, then checks the target's
 * bytes, its permission bits and the full list of names left beside it. The beforeRename hook is
 * the main lever: it runs when the temporary is complete and the target still old, so tests use it
 * to read the temporary, swap the target, kill the process or use up descriptors. Tests that
 * change the process itself (its user, its life, its limits) run through InChild and judge it by
 * the number that comes back.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;
using plat::AtomicWriteOptions;
using plat::AtomicWriteStage;
using q7test::ReadFile;
using q7test::TempDir;
using q7test::WriteFile;

namespace {

using q7test::InChild;

// directory_iterator gives names in no set order, so they are sorted to let tests compare whole
// lists. Dot names are included, so a leftover temporary shows up.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, so a link reports the bits of the file it names. A missing file gives ~0u, which
// no mode of twelve bits can equal, so a comparison then fails.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// The umask belongs to the whole process, so it has to be put back or later tests would inherit
// it. One umask call both sets the new mask and returns the old one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

}  // namespace

TEST(AtomicWrite, TemporaryNameSitsBesideTheTargetAndIsGone) {
  TempDir dir;
  // The pattern spells out the temporary's whole name. In the third case the target "odd.~ktwz"
  // ends in the suffix, which comes off first: "odd", then ".", eight hex digits and ".~ktwz".
  struct Case {
    std::string target, prefix, suffix, pattern;
  } cases[] = {
      {"a.cfg", ".~", "", R"(a\.cfg\.~[0-9a-f]{8})"},
      {"a.cfg", ".", ".~ktwz", R"(a\.cfg\.[0-9a-f]{8}\.~ktwz)"},
      {"odd.~ktwz", ".", ".~ktwz", R"(odd\.[0-9a-f]{8}\.~ktwz)"},  // the suffix is not doubled
      {"user.reg", ".tmp.", "", R"(user\.reg\.tmp\.[0-9a-f]{8})"},
  };
  for (const auto& c : cases) {
    std::string seen;
    AtomicWriteOptions options;
    options.tempPrefix = c.prefix;
    options.tempSuffix = c.suffix;
    // seen stays empty when the hook is never called, and then the check of its parent folder
    // below fails.
    options.beforeRename = [&](const std::string& temp) {
      seen = temp;
      EXPECT_EQ(ReadFile(temp), "bytes") << "the bytes are complete before the rename";
    };
    ASSERT_TRUE(plat::WriteFileAtomically((dir / c.target).string(), "bytes", options)) << c.target;
    EXPECT_EQ(fs::path(seen).parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(fs::path(seen).filename().string(), std::regex(c.pattern))) << seen;
    EXPECT_EQ(ReadFile(dir / c.target), "bytes");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{c.target});
    // Each case expects its target to be the only name in the folder; a.cfg left here would break
    // the list of the third case.
    fs::remove(dir / c.target);
  }
}

TEST(AtomicWrite, PermissionBits) {
  TempDir dir;
  // A fixed mask makes the expected bits independent of the caller's environment: 0666 less 022 is
  // 0644.
  ScopedUmask mask(022);
  struct Case {
    const char* name;
    int existingMode;  // -1: no file yet
    bool keepMode;
    std::optional<unsigned> newFileMode;
    unsigned expected;
  } cases[] = {
      {"existing kept", 0640, true, std::nullopt, 0640},
      {"existing kept over a new mode", 0640, true, 0600u, 0640},
      {"existing not kept", 0640, false, std::nullopt, 0644},
      {"existing replaced by the new mode", 0640, false, 0604u, 0604},
      {"new file under the umask", -1, true, std::nullopt, 0644},
      {"new file exact, umask ignored", -1, true, 0666u, 0666},
  };
  for (const auto& c : cases) {
    auto target = dir / "f";
    // The cases share one name, so the file of the previous case must go before one that expects
    // no file. Removing a missing file is no error.
    fs::remove(target);
    if (c.existingMode >= 0) {
      WriteFile(target, "old");
      ::chmod(target.c_str(), mode_t(c.existingMode));
    }
    AtomicWriteOptions options;
    options.keepMode = c.keepMode;
    options.newFileMode = c.newFileMode;
    ASSERT_TRUE(plat::WriteFileAtomically(target.string(), "new", options)) << c.name;
    EXPECT_EQ(ModeOf(target), c.expected) << c.name;
    EXPECT_EQ(ReadFile(target), "new") << c.name;
  }
}

TEST(AtomicWrite, LinksAreReplacedOrFollowedAsAsked) {
  TempDir dir;
  WriteFile(dir / "real", "old");
  ::chmod((dir / "real").c_str(), 0600);
  fs::create_symlink("real", dir / "link");

  AtomicWriteOptions follow;
  follow.followLinks = true;
  ASSERT_TRUE(plat::WriteFileAtomically((dir / "link").string(), "through", follow));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "real"), "through");

  // The same link again, now with the default options: the link gives way to a regular file, and
  // "real" keeps what the first save put there.
  ASSERT_TRUE(plat::WriteFileAtomically((dir / "link").string(), "over", AtomicWriteOptions{}));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ModeOf(dir / "link"), 0600u);  // the bits of the file the link named
  EXPECT_EQ(ReadFile(dir / "real"), "through");
  EXPECT_EQ(ReadFile(dir / "link"), "over");

  // A dangling link does not lend its own 0777 to the new file.
  ScopedUmask mask(022);
  fs::create_symlink("missing", dir / "dangling");
  ASSERT_TRUE(plat::WriteFileAtomically((dir / "dangling").string(), "x", follow));
  EXPECT_EQ(ModeOf(dir / "dangling"), 0644u);
  // "missing" is not in the list: a link that names nothing is itself replaced even with
  // followLinks, instead of the file it names being made.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dangling", "link", "real"}));
}

TEST(AtomicWrite, StreamingWriterGetsAnEmptyFileAtOffsetZero) {
  TempDir dir;
  auto target = dir / "s";
  // Longer than the new text (25 bytes against 7), so a tail of the old content would show if the
  // writer were given the target itself.
  WriteFile(target, "a much longer old content");
  ASSERT_TRUE(plat::WriteFileAtomically(
      target.string(),
      [](int fd) {
        // lseek by 0 from the current position only reports the offset. A failed check makes the
        // writer return false, which fails the save and so the test.
        return ::lseek(fd, 0, SEEK_CUR) == 0 && ::write(fd, "one,", 4) == 4 && ::write(fd, "two", 3) == 3;
      },
      AtomicWriteOptions{}));
  EXPECT_EQ(ReadFile(target), "one,two");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"s"});
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoTemporary) {
  TempDir dir;
  auto target = dir / "f";
  fs::create_directory(dir / "folder");

  // stage and err are what the save must report. errorStart is only the beginning of the message,
  // since the temporary's name goes on with random digits after ".~".
  struct Case {
    const char* name;
    std::string path;
    std::function<bool(int)> write;
    std::function<void(const std::string&)> beforeRename;
    AtomicWriteStage stage;
    int err;
    std::string errorStart;
  } cases[] = {
      {"writer fails", target.string(), [](int) { errno = ENOSPC; return false; }, nullptr,
       AtomicWriteStage::kWrite, ENOSPC, "cannot write \"" + target.string() + ".~"},
      {"writer fails without errno", target.string(), [](int) { return false; }, nullptr, AtomicWriteStage::kWrite,
       EIO, "cannot write"},
      {"target is a folder", (dir / "folder").string(), [](int) { return true; }, nullptr,
       AtomicWriteStage::kRename, EISDIR, "cannot move the saved file over \"" + (dir / "folder").string() + "\""},
      {"rename refused", target.string(), [](int) { return true; },
       [&](const std::string&) {  // the target turns into a folder that is not empty meanwhile
         // The old file is moved aside so that its bytes can still be checked, and the inner
         // folder keeps the new one from being empty, so the rename cannot replace it.
         fs::rename(target, dir / "aside");
         fs::create_directories(target / "inner");
       },
       AtomicWriteStage::kRename, EISDIR, "cannot move the saved file over"},
      {"folder missing", (dir / "no" / "such").string(), [](int) { return true; }, nullptr,
       AtomicWriteStage::kCreate, ENOENT, "cannot create"},
  };
  for (const auto& c : cases) {
    // The case with the hook leaves a folder with content at target, which a plain remove would
    // refuse.
    fs::remove_all(target);
    fs::remove(dir / "aside");
    WriteFile(target, "old");
    auto before = Names(dir.path());
    std::string error;
    AtomicWriteStage stage = AtomicWriteStage::kNone;
    AtomicWriteOptions options;
    options.error = &error;
    options.failedStage = &stage;
    options.beforeRename = c.beforeRename;
    // Cleared so that the writer that fails without setting errno shows the save supplying EIO
    // itself, not a value left by an earlier call.
    errno = 0;
    EXPECT_FALSE(plat::WriteFileAtomically(c.path, c.write, options)) << c.name;
    // Copied at once, because the checks and their messages may change errno.
    int err = errno;
    EXPECT_EQ(stage, c.stage) << c.name;
    // Only the case whose hook puts a filled folder in the way may report one of several codes.
    // The plain folder target has no hook and must give exactly EISDIR.
    if (c.stage == AtomicWriteStage::kRename && c.beforeRename)
      EXPECT_TRUE(err == EISDIR || err == ENOTEMPTY || err == EEXIST) << c.name << ": " << err;
    else
      EXPECT_EQ(err, c.err) << c.name;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
    if (c.beforeRename) {
      EXPECT_EQ(ReadFile(dir / "aside"), "old") << c.name;
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"aside", "f", "folder"})) << c.name;
    } else {
      EXPECT_EQ(ReadFile(target), "old") << c.name;
      EXPECT_EQ(Names(dir.path()), before) << c.name;
    }
  }
}

TEST(AtomicWrite, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  TempDir dir;
  // Lets other users pass through the outer folder, so that the refusal the child meets comes from
  // the bits of "ro".
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  auto folder = dir / "ro";
  fs::create_directory(folder);
  auto target = folder / "f";
  WriteFile(target, "old");
  ::chmod(target.c_str(), 0666);  // the file itself may be written: only the folder refuses
  ::chmod(folder.c_str(), 0555);
  // Root ignores permission bits, so the child saves as an ordinary user.
  int rc = InChild([&] {
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    std::string error;
    AtomicWriteStage stage = AtomicWriteStage::kNone;
    AtomicWriteOptions options;
    options.error = &error;
    options.failedStage = &stage;
    if (plat::WriteFileAtomically(target.string(), "new", options)) return 1;
    if (errno != EACCES || stage != AtomicWriteStage::kCreate) return 2;
    return error.rfind("cannot create \"" + target.string() + ".~", 0) == 0 ? 0 : 4;
  });
  ::chmod(folder.c_str(), 0755);
  // rc tells which check failed: 1 the save went through, 2 wrong errno or stage, 3 root could not
  // be given up, 4 wrong message.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
}

TEST(AtomicWrite, KilledBetweenWriteAndRenameLeavesTheOldFileWhole) {
  TempDir dir;
  auto target = dir / "f";
  WriteFile(target, "old");
  const std::string bytes(200000, 'n');
  int rc = InChild([&] {
    AtomicWriteOptions options;
    // SIGKILL cannot be caught, so no clean-up code or destructor runs in the child, much as in a
    // sudden death of the program.
    options.beforeRename = [](const std::string&) { ::raise(SIGKILL); };
    plat::WriteFileAtomically(target.string(), bytes, options);
    return 0;
  });
  EXPECT_EQ(rc, -SIGKILL);
  EXPECT_EQ(ReadFile(target), "old");
  auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 2u);  // the killed save's own temporary, complete
  // The temporary is "f.~" and hex digits; "f" is a prefix of that name and so sorts before it.
  EXPECT_EQ(names[0], "f");
  EXPECT_EQ(ReadFile(dir / names[1]), bytes);
}

TEST(AtomicWrite, AFolderThatCannotBeFlushedAfterTheRenameFailsTheSave) {
  TempDir dir;
  auto target = dir / "f";
  WriteFile(target, "old");
  // Once the temporary is closed no descriptor can be had any more: the rename needs none, the folder's
  // flush does. The child's limit goes with it.
  int rc = InChild([&] {
    std::string error;
    AtomicWriteStage stage = AtomicWriteStage::kNone;
    AtomicWriteOptions options;
    options.error = &error;
    options.failedStage = &stage;
    options.beforeRename = [](const std::string&) {
      // open hands out the lowest free number, so every number below it is in use. If 0 to 4 are
      // taken it gives 5, and a limit of 5 then allows only 0 to 4.
      const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::close(lowest);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      // Only the soft limit is lowered; the hard one goes back as it was read. Descriptors already
      // open keep working.
      limit.rlim_cur = rlim_t(lowest);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    };
    if (plat::WriteFileAtomically(target.string(), "new", options)) return 1;
    if (errno != EMFILE) return 2;
    if (stage != AtomicWriteStage::kFlushFolder) return 3;
    return error.rfind("cannot flush the folder of \"" + target.string() + "\"", 0) == 0 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(target), "new");  // in place, but not known to survive a crash
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}
