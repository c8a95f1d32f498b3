#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "platform/ipc/shared_object.h"
#include "tests/child_process.h"

namespace {

using plat::NamedMapping;
using plat::NamedMutex;
using LockResult = plat::NamedMutex::LockResult;

constexpr std::size_t kMiB = 1024 * 1024;

// A name of this test process that no other run uses; the object goes when the test ends.
class ScopedName {
 public:
  explicit ScopedName(const char* what) {
    static int counter = 0;
    bare = L"ipc-test-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(++counter) + L"-" +
           std::wstring(what, what + std::strlen(what));
  }
  ~ScopedName() { plat::UnlinkSharedObject(bare); }
  std::string Path() const { return "/dev/shm" + plat::SharedObjectName(bare); }
  std::wstring Local() const { return L"Local\\" + bare; }
  std::wstring bare;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A child that opens the mutex, takes it and waits to be killed.
pid_t StartHolder(const std::wstring& name) {
  return q7test::StartHoldingChild([&] {
    auto* mutex = new NamedMutex();  // mapped and held until the child dies
    return mutex->Open(name) == 0 && mutex->Lock(1000) == LockResult::kAcquired;
  });
}

void Kill(pid_t pid) { q7test::KillChild(pid); }

// A GUID name as the export makes them, its object unlinked when the test ends.
struct ScopedGuid {
  ScopedGuid() {
    static std::mt19937_64 random{std::random_device{}()};
    static const char* const kDigits = "0123456789ABCDEF";
    for (int i = 0; i < 36; ++i) guid += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : kDigits[random() % 16];
    name = L"Local\\" + std::wstring(guid.begin(), guid.end());
  }
  ~ScopedGuid() { plat::UnlinkSharedObject(name); }
  bool Exists() const { return ::access(("/dev/shm/q7." + guid).c_str(), F_OK) == 0; }
  std::string guid;
  std::wstring name;
};

TEST(SharedObjectName, MapsLocalAndBareNamesAndRefusesTheRest) {
  const struct {
    std::wstring name;
    std::string object;
  } cases[] = {
      {L"Local\\AB-12", "/q7.AB-12"},
      {L"AB-12", "/q7.AB-12"},
      {L"Local\\Local\\x", ""},  // one namespace only
      {L"Global\\x", ""},
      {L"Local\\", ""},
      {L"", ""},
      {L"a/b", ""},
      {L"Local\\../x", ""},
      {std::wstring(L"a\0b", 3), ""},
      {std::wstring(251, L'x'), "/q7." + std::string(251, 'x')},  // NAME_MAX is 255
      {std::wstring(252, L'x'), ""},
      {L"\u00e9t\u00e9", "/q7.\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::SharedObjectName(c.name), c.object) << c.object;
}

TEST(NamedMapping, CreatesPrivateZeroedObjectsThatOthersOpenByName) {
  ScopedName name("map");
  NamedMapping first;
  bool existed = true;
  ASSERT_EQ(first.Open(name.bare, kMiB, &existed), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first.Size(), kMiB);
  EXPECT_EQ(ModeOf(name.Path()), 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(name.Path().c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kMiB);
  EXPECT_EQ(first.View()[0], 0);
  EXPECT_EQ(first.View()[kMiB - 1], 0);
  EXPECT_EQ(first.Open(name.bare, kMiB), -EBUSY);  // already open

  std::memcpy(first.View() + 100, "seen", 4);
  NamedMapping second;  // "Local\" names the same object
  ASSERT_EQ(second.Open(name.Local(), kMiB, &existed), 0);
  EXPECT_TRUE(existed);
  EXPECT_EQ(std::memcmp(second.View() + 100, "seen", 4), 0);

  // Closing and unlinking leave the views of other holders alone.
  first.Close();
  EXPECT_TRUE(Exists(name.Path()));
  EXPECT_TRUE(plat::UnlinkSharedObject(name.bare));
  EXPECT_FALSE(Exists(name.Path()));
  EXPECT_EQ(std::memcmp(second.View() + 100, "seen", 4), 0);
  EXPECT_FALSE(plat::UnlinkSharedObject(name.bare));
}

TEST(NamedMapping, RefusesSmallForeignAndUnnamableObjects) {
  ScopedName small("small");
  {
    const int fd = ::shm_open(plat::SharedObjectName(small.bare).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
  }
  NamedMapping mapping;
  EXPECT_EQ(mapping.Open(small.bare, kMiB), -EINVAL);
  EXPECT_FALSE(mapping.IsOpen());
  EXPECT_EQ(mapping.Open(small.bare, 4096), 0);  // big enough for what is asked
  mapping.Close();

  EXPECT_EQ(mapping.Open(L"Local\\a/b", kMiB), -EINVAL);
  EXPECT_EQ(mapping.Open(small.bare, 0), -EINVAL);

  ScopedName foreign("foreign");
  {
    const int fd = ::shm_open(plat::SharedObjectName(foreign.bare).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMiB), 0);
    const bool chowned = ::fchown(fd, 65534, 65534) == 0;
    ::fchmod(fd, 0666);
    ::close(fd);
    if (!chowned) GTEST_SKIP() << "cannot give an object to another user here";
  }
  EXPECT_EQ(mapping.Open(foreign.bare, kMiB), -EACCES);
  NamedMutex mutex;
  EXPECT_EQ(mutex.Open(foreign.bare), -EACCES);
}

TEST(NamedMutex, LocksRecursivelyAndRefusesWhatIsNoMutex) {
  ScopedName name("mutex");
  NamedMutex a;
  ASSERT_EQ(a.Open(name.Local()), 0);
  EXPECT_EQ(ModeOf(name.Path()), 0600u);
  EXPECT_EQ(a.Lock(100), LockResult::kAcquired);
  EXPECT_EQ(a.Lock(100), LockResult::kAcquired);  // the owner again: the mutex is recursive
  a.Unlock();
  a.Unlock();
  NamedMutex b;  // a second handle on the same mutex in this process
  ASSERT_EQ(b.Open(name.bare), 0);
  EXPECT_EQ(b.Lock(100), LockResult::kAcquired);
  b.Unlock();

  NamedMutex closed;
  EXPECT_EQ(closed.Lock(100), LockResult::kFailed);

  ScopedName mapping("notmutex");
  NamedMapping m;
  ASSERT_EQ(m.Open(mapping.bare, kMiB), 0);
  NamedMutex wrong;
  EXPECT_EQ(wrong.Open(mapping.bare), -EINVAL);
  EXPECT_FALSE(wrong.IsOpen());
}

// A same-user process rewrites the kind word to a priority protocol (keeping magic and ready mark) with a
// lock word that names no thread: the C library would assert inside the lock or the unlock. Both ways of
// opening see damage, and a handle opened before the damage unlocks without a call into the library.
TEST(NamedMutex, AMutexRewrittenToAnotherKindIsDamagedAndNeverReachesTheLibrary) {
  const struct {
    const char* what;
    std::int32_t kind;
  } kinds[] = {{"priority-protect", 0x41}, {"priority-inherit robust", 0x31}};
  for (const auto& k : kinds) {
    for (const bool guarded : {true, false}) {
      SCOPED_TRACE(std::string(k.what) + (guarded ? ", guarded" : ", unguarded"));
      ScopedName name("kind");
      NamedMutex holder;
      ASSERT_EQ(holder.Open(name.bare), 0);
      ASSERT_EQ(holder.Lock(100), LockResult::kAcquired);
      const int fd = ::open(name.Path().c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      const std::int32_t lockWord = 0x3ffffff0;  // no thread has this id; as a ceiling it is past every priority
      ASSERT_EQ(::pwrite(fd, &lockWord, 4, 8), 4);
      ASSERT_EQ(::pwrite(fd, &k.kind, 4, 8 + 16), 4);
      ::close(fd);
      holder.Unlock();
      NamedMutex mutex;
      ASSERT_EQ(guarded ? mutex.Open(name.bare) : mutex.OpenUnguarded(name.bare), 0);
      EXPECT_EQ(mutex.Lock(100), LockResult::kDamaged);
      EXPECT_EQ(mutex.Lock(0), LockResult::kDamaged);
      mutex.Unlock();
    }
  }
}

TEST(NamedMutex, TimesOutWhileAnotherProcessHoldsItAndIsAbandonedWhenItDies) {
  ScopedName name("held");
  NamedMutex mutex;
  ASSERT_EQ(mutex.Open(name.Local()), 0);
  const pid_t holder = StartHolder(name.Local());
  ASSERT_GT(holder, 0);
  EXPECT_EQ(mutex.Lock(100), LockResult::kTimedOut);
  EXPECT_EQ(mutex.Lock(0), LockResult::kTimedOut);
  Kill(holder);
  EXPECT_EQ(mutex.Lock(100), LockResult::kAbandoned);
  mutex.Unlock();
  EXPECT_EQ(mutex.Lock(100), LockResult::kAcquired);  // consistent again
  mutex.Unlock();

  // A later process finds it free as well.
  const pid_t next = StartHolder(name.bare);
  ASSERT_GT(next, 0);
  Kill(next);
  NamedMutex fresh;
  ASSERT_EQ(fresh.Open(name.bare), 0);
  EXPECT_EQ(fresh.Lock(100), LockResult::kAbandoned);
  fresh.Unlock();
}

}  // namespace

// The sweep tests run in a child with a /dev/shm of its own: a q7 or another test of the user that sweeps
// meanwhile neither takes their orphans nor holds the lock they wait for, and they hold up no one else.
// 77 when no mount namespace can be had here.
int InOwnShm(const std::function<void()>& body) {
  return q7test::InChild(
      [&] {
        if (!q7test::MountOwnTmpfs("/dev/shm")) return 77;
        body();
        std::fflush(stdout);
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      120);
}

#define Q7_EXPECT_IN_OWN_SHM(...)                                                               \
  do {                                                                                          \
    const int rc = InOwnShm(__VA_ARGS__);                                                       \
    if (rc == 77) GTEST_SKIP() << "no mount namespace here for a /dev/shm of the test's own"; \
    EXPECT_EQ(rc, 0) << "the child's failures are printed above";                             \
  } while (false)

// The sweep of the objects whose makers died takes only what nobody maps or holds open: held here, held
// by another process, or held by nobody.
TEST(OrphanedSharedObjects, OnlyObjectsThatNobodyHoldsGo) {
  Q7_EXPECT_IN_OWN_SHM([] {
    ScopedGuid mine, theirs, nobodys;
    NamedMapping held;
    ASSERT_EQ(held.Open(mine.name, 4096), 0);
    const pid_t holder = q7test::StartHoldingChild([&] {
      auto* mapping = new NamedMapping();  // mapped until the child dies
      return mapping->Open(theirs.name, 4096) == 0;
    });
    ASSERT_GT(holder, 0);
    {
      NamedMapping once;
      ASSERT_EQ(once.Open(nobodys.name, 4096), 0);
    }
    plat::OrphanSweep sweep = plat::RemoveOrphanedSharedObjects();
    EXPECT_TRUE(sweep.swept) << sweep.skipped;
    EXPECT_EQ(sweep.removed, 1u);
    EXPECT_TRUE(mine.Exists());
    EXPECT_TRUE(theirs.Exists());
    EXPECT_FALSE(nobodys.Exists());
    Kill(holder);  // it died holding: now an orphan
    sweep = plat::RemoveOrphanedSharedObjects();
    EXPECT_TRUE(sweep.swept) << sweep.skipped;
    EXPECT_EQ(sweep.removed, 1u);
    EXPECT_FALSE(theirs.Exists());
    EXPECT_TRUE(mine.Exists());
    // Only what the filter accepts is considered.
    held.Close();
    sweep = plat::RemoveOrphanedSharedObjects([&](std::string_view guid) { return guid != mine.guid; });
    EXPECT_EQ(sweep.removed, 0u);
    EXPECT_TRUE(mine.Exists());
  });
}

// A sweep that finds another one running waits for it a bounded time, then says it skipped and takes
// nothing; once the other has ended, the next one sweeps.
TEST(OrphanedSharedObjects, ASweepBehindAnotherWaitsItsBoundThenSaysItSkipped) {
  Q7_EXPECT_IN_OWN_SHM([] {
    ScopedGuid stuck, orphan;
    for (const ScopedGuid* g : {&stuck, &orphan}) {
      NamedMapping once;
      ASSERT_EQ(once.Open(g->name, 4096), 0);
    }
    // The other sweep stops at its first candidate until it is let go, holding the user's lock.
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    std::thread other([&] {
      plat::RemoveOrphanedSharedObjects([&](std::string_view) {
        if (first.exchange(false)) {
          inside.set_value();
          released.wait();
        }
        return false;
      });
    });
    inside.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    const plat::OrphanSweep behind = plat::RemoveOrphanedSharedObjects();
    const auto waited = std::chrono::steady_clock::now() - start;
    release.set_value();
    other.join();
    EXPECT_FALSE(behind.swept);
    EXPECT_STREQ(behind.skipped, "another sweep held the lock of the user's shared objects");
    EXPECT_EQ(behind.removed, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(plat::kOrphanSweepWaitMs)) << "it waited its bound first";
    EXPECT_TRUE(stuck.Exists());
    EXPECT_TRUE(orphan.Exists());
    const plat::OrphanSweep after = plat::RemoveOrphanedSharedObjects();
    EXPECT_TRUE(after.swept) << after.skipped;
    EXPECT_EQ(after.removed, 2u);
    EXPECT_FALSE(orphan.Exists());
  });
}

// An object that nobody holds when the sweep looks may be opened before the sweep would unlink it: the
// name must then stay with its new holder, or whoever opens it next gets another, empty object (an
// export's readers lose its images so).
TEST(OrphanedSharedObjects, AnObjectOpenedWhileTheSweepRunsStaysWithItsHolder) {
  Q7_EXPECT_IN_OWN_SHM([] {
    ScopedGuid object;
    auto only = [&](std::string_view guid) { return guid == object.guid; };
    std::atomic<bool> stop{false};
    std::atomic<int> sweeps{0};
    std::thread sweeper([&] {
      while (!stop.load()) {
        plat::RemoveOrphanedSharedObjects(only);
        sweeps.fetch_add(1);
      }
    });
    int rounds = 0, lost = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sweeps.load() < 300 && lost == 0 && std::chrono::steady_clock::now() < end) {
      NamedMapping holder;
      if (holder.Open(object.name, 4096) != 0) break;
      const int token = ++rounds;
      std::memcpy(holder.View(), &token, sizeof token);
      NamedMapping next;
      bool existed = false;
      if (next.Open(object.name, 4096, &existed) != 0) break;
      int seen = 0;
      std::memcpy(&seen, next.View(), sizeof seen);
      if (!existed || seen != token) ++lost;
    }  // each round leaves the object held by nobody until the next
    stop.store(true);
    sweeper.join();
    EXPECT_EQ(lost, 0) << "the name went from under its holder after " << rounds << " rounds";
    if (lost == 0) {
      EXPECT_GE(sweeps.load(), 300) << "in " << rounds << " rounds";
    }
  });
}
