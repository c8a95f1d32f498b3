// The cached hive against changes the file's stamp cannot show, and hives
// read in one pass however many values they hold.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/hive_doc.h"
#include "platform/registry/registry.h"
#include "tests/temp_home.h"

using plat::RegHive;
using plat::RegKey;

namespace {

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::wstring QueryText(const wchar_t* name) {
  RegKey key;
  std::wstring text;
  if (key.Open(RegHive::CurrentUser, L"K") != ERROR_SUCCESS || key.QueryString(name, text, 100) != ERROR_SUCCESS)
    return L"<none>";
  return text;
}

}  // namespace

// Another process's two quick saves of the same size on a file system with whole-second timestamps: the
// second save's new file takes the inode number the first one freed, so the hive's stamp is exactly what
// this process cached. Its next read and its next change must still see the other process's value.
TEST(RegistryCoherence, SavesThatKeepTheStampAreNotLost) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system with whole-second timestamps";
  q7test::TempHome home;
  const auto image = home / "hive.img", mnt = home / "mnt";
  std::filesystem::create_directories(mnt);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A mount namespace of its own: the mount goes when this process does.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(10);
    if (Shell("truncate -s 4M '" + image.string() + "'") != 0 ||
        Shell("mkfs.ext2 -q -F -I 128 '" + image.string() + "'") != 0 ||
        Shell("mount -o loop '" + image.string() + "' '" + mnt.string() + "'") != 0)
      ::_exit(11);
    ::setenv("VOREN_REGISTRY_DIR", mnt.c_str(), 1);
    const std::string file = plat::RegHiveFile(RegHive::CurrentUser).string();
    int collisions = 0, failures = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
      RegKey mine;
      if (mine.Create(RegHive::CurrentUser, L"K") != ERROR_SUCCESS || mine.DeleteValue(L"w") > ERROR_FILE_NOT_FOUND ||
          mine.SetString(L"v", L"1") != ERROR_SUCCESS || QueryText(L"v") != L"1")
        ::_exit(12);
      struct stat before {}, after {};
      ::stat(file.c_str(), &before);
      pid_t other = ::fork();
      if (other == 0) {
        RegKey k;
        bool ok = k.Create(RegHive::CurrentUser, L"K") == ERROR_SUCCESS && k.SetString(L"v", L"22") == ERROR_SUCCESS &&
                  k.SetString(L"v", L"2") == ERROR_SUCCESS;
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ::waitpid(other, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(13);
      ::stat(file.c_str(), &after);
      if (SameStamp(before, after)) ++collisions;
      if (QueryText(L"v") != L"2") ++failures;  // a stale read
      if (mine.SetString(L"w", L"mine") != ERROR_SUCCESS) ::_exit(14);
      if (QueryText(L"v") != L"2" || QueryText(L"w") != L"mine") ++failures;  // a lost update
    }
    std::fprintf(stderr, "stamp collisions: %d of 6\n", collisions);
    ::_exit(failures ? 1 : collisions == 0 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "no loop device to mount a test file system on";
  EXPECT_NE(WEXITSTATUS(status), 1) << "a change by the other process was lost or not seen";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the file system never kept a stamp; the case was not exercised";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Values set again later in the file, in another section of the same key or with other case, replace
// the first one in its place.
TEST(RegistryCoherence, RepeatedValuesAndSectionsMergeInOrder) {
  using namespace plat::reg_detail;
  Key root;
  std::string error;
  ASSERT_TRUE(Parse("Q7 REGISTRY 1\n[A]\n\"x\"=dword:1\n\"y\"=dword:2\n[B]\n\"x\"=dword:3\n[a]\n\"X\"=dword:4\n"
                    "\"z\"=dword:5\n[A\\C]\n@=\"c\"\n[A]\n@=\"a\"\n",
                    root, error))
      << error;
  const Key* a = root.FindSubkey(L"A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->values.size(), 4u);
  EXPECT_EQ(a->values[0].name, L"X");  // the name as last written
  EXPECT_EQ(a->values[0].data, std::string("\4\0\0\0", 4));
  EXPECT_EQ(a->values[1].name, L"y");
  EXPECT_EQ(a->values[2].name, L"z");
  EXPECT_EQ(a->values[3].name, L"");
  ASSERT_NE(root.FindSubkey(L"B"), nullptr);
  EXPECT_EQ(root.FindSubkey(L"B")->values.size(), 1u);
  ASSERT_NE(a->FindSubkey(L"c"), nullptr);
  EXPECT_EQ(a->FindSubkey(L"c")->values.size(), 1u);

  // Many values in one key read back in order, each once.
  std::string text = "Q7 REGISTRY 1\n[K]\n";
  for (int i = 0; i < 5000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
  for (int i = 0; i < 5000; i += 7) text += "\"V" + std::to_string(i) + "\"=dword:9\n";
  ASSERT_TRUE(Parse(text, root, error)) << error;
  const Key* k = root.FindSubkey(L"K");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->values.size(), 5000u);
  EXPECT_EQ(k->values[4999].name, L"v4999");
  EXPECT_EQ(k->values[7].name, L"V7");
  EXPECT_EQ(k->values[7].data, std::string("\x09\0\0\0", 4));
}
