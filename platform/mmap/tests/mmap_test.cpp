#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/mmap/fault_guard.h"
#include "platform/mmap/mapped_file.h"
#include "tests/temp_home.h"
#include "tests/sanitizers.h"

namespace {

constexpr std::size_t kFileSize = 64 * 1024;

std::string MakeFile(const q7test::TempDir& dir, std::size_t size) {
  std::string path = (dir / "data.bin").string();
  q7test::WriteFile(path, std::string(size, 'x'));
  return path;
}

}  // namespace

TEST(MappedFile, MapsWholeFileAndRefusesEmptyOrMissing) {
  q7test::TempDir dir;
  plat::MappedFile file;
  std::string path = MakeFile(dir, 10);
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Map());
  EXPECT_EQ(file.ViewSize(), 10u);
  EXPECT_EQ(std::memcmp(file.View(), "xxxxxxxxxx", 10), 0);
  EXPECT_FALSE(file.Map(1));  // not a multiple of the granularity

  q7test::WriteFile(dir / "empty", "");
  plat::MappedFile empty;
  ASSERT_TRUE(empty.Open((dir / "empty").string()));
  EXPECT_FALSE(empty.Map());
  EXPECT_FALSE(plat::MappedFile().Open((dir / "missing").string()));
}

TEST(FaultGuard, CopyFromPagesCutOffReportsFailure) {
  Q7_SKIP_UNDER_TSAN("its signal interception does not let a fault handler resume the faulting thread");
  q7test::TempDir dir;
  std::string path = MakeFile(dir, kFileSize);
  plat::MappedFile file;
  ASSERT_TRUE(file.Open(path) && file.Map());
  char buf[16];
  EXPECT_TRUE(plat::GuardedCopy(buf, file.View() + 8192, sizeof buf));
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_FALSE(plat::GuardedCopy(buf, file.View() + 8192, sizeof buf));
  EXPECT_TRUE(plat::GuardedCopy(buf, file.View(), sizeof buf));  // the first page is still there
  EXPECT_FALSE(plat::GuardedCopy(buf, file.View() + 4096 * 3, sizeof buf));  // and again: the guard re-arms
}

TEST(FaultGuard, CopyIntoPagesCutOffReportsFailure) {
  Q7_SKIP_UNDER_TSAN("its signal interception does not let a fault handler resume the faulting thread");
  q7test::TempDir dir;
  std::string path = MakeFile(dir, kFileSize);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* view = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(view, MAP_FAILED);
  auto* bytes = static_cast<char*>(view);
  const char src[16] = "fresh bytes";
  EXPECT_TRUE(plat::GuardedCopyTo(bytes + 8192, src, sizeof src));
  EXPECT_EQ(std::memcmp(bytes + 8192, src, sizeof src), 0);
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_FALSE(plat::GuardedCopyTo(bytes + 8192, src, sizeof src));
  EXPECT_TRUE(plat::GuardedCopyTo(bytes, src, sizeof src));  // the first page is still there
  EXPECT_FALSE(plat::GuardedCopyTo(bytes + 4096 * 3, src, sizeof src));
  ::munmap(view, kFileSize);
}

// A fault outside a guarded copy is not swallowed: it goes to the handler that was
// there before the guard, or kills the process when there was none.
// Death tests fork ("fast" style) so the child uses the parent's temporary folder,
// which the parent then removes; they run before the other tests install the guard.
void FaultOutsideGuard(const std::string& path, bool withPreviousHandler) {
  if (withPreviousHandler) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::_exit(42); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
  }
  plat::MappedFile file;
  if (!file.Open(path) || !file.Map()) ::_exit(3);
  ::truncate(path.c_str(), 0);
  char buf[4];
  if (plat::GuardedCopy(buf, file.View() + 8192, sizeof buf)) ::_exit(4);  // installs the guard, recovers
  volatile char c = *reinterpret_cast<const volatile char*>(file.View() + 8192);
  (void)c;
  ::_exit(5);
}

TEST(FaultGuardDeathTest, ChainsToThePreviousHandler) {
  Q7_SKIP_UNDER_TSAN("its signal interception does not let a fault handler resume the faulting thread");
  GTEST_FLAG_SET(death_test_style, "fast");
  q7test::TempDir dir;
  EXPECT_EXIT(FaultOutsideGuard(MakeFile(dir, kFileSize), true), testing::ExitedWithCode(42), "");
}

TEST(FaultGuardDeathTest, UnguardedFaultStillKills) {
  GTEST_FLAG_SET(death_test_style, "fast");
  q7test::TempDir dir;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's own handler came first: the fault reaches it, and it ends the process with a report.
  auto died = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
  };
  EXPECT_EXIT(FaultOutsideGuard(MakeFile(dir, kFileSize), false), died, "");
#else
  EXPECT_EXIT(FaultOutsideGuard(MakeFile(dir, kFileSize), false), testing::KilledBySignal(SIGBUS), "");
#endif
}

// A handler installed after the guard (without SA_NODEFER, so the kernel blocks the signal
// while it runs) hands guarded faults over; later guarded faults must still be recovered.
void LaterHandlerTwice(const std::string& path) {
  plat::MappedFile file;
  if (!file.Open(path) || !file.Map()) ::_exit(3);
  char buf[4];
  if (!plat::GuardedCopy(buf, file.View(), sizeof buf)) ::_exit(4);  // installs the guard
  struct sigaction sa {};
  sa.sa_sigaction = [](int sig, siginfo_t* info, void*) {
    plat::RecoverGuardedFault(sig, info);
    ::_exit(6);
  };
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGSEGV);
  ::sigaction(SIGBUS, &sa, nullptr);
  ::truncate(path.c_str(), 0);
  for (int i = 0; i < 3; ++i)
    if (plat::GuardedCopy(buf, file.View() + 8192, sizeof buf)) ::_exit(5);
  ::_exit(0);
}

TEST(FaultGuardDeathTest, FaultsHandedOverByALaterHandlerKeepBeingRecovered) {
  Q7_SKIP_UNDER_TSAN("its signal interception does not let a fault handler resume the faulting thread");
  GTEST_FLAG_SET(death_test_style, "fast");
  q7test::TempDir dir;
  EXPECT_EXIT(LaterHandlerTwice(MakeFile(dir, kFileSize)), testing::ExitedWithCode(0), "");
}

TEST(FaultGuard, LaterHandlerCanHandOverGuardedFaults) {
  siginfo_t info{};
  info.si_signo = SIGBUS;
  EXPECT_FALSE(plat::RecoverGuardedFault(SIGBUS, &info));  // no copy running on this thread
  EXPECT_FALSE(plat::RecoverGuardedFault(SIGINT, &info));
}
