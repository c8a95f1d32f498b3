#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cerrno>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/hresult.h"
#include "platform/base/last_error.h"
#include "platform/base/locale.h"
#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "platform/base/types.h"

TEST(Types, StoredLayouts) {
  GUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const auto* b = reinterpret_cast<const unsigned char*>(&g);
  EXPECT_EQ(b[0], 0x04);  // little-endian Data1, as Windows stores it
  EXPECT_EQ(b[4], 0x06);
  EXPECT_EQ(b[8], 9);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(LastError, PerThreadAndMappedFromErrno) {
  plat::SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::thread([] { EXPECT_EQ(GetLastError(), ERROR_SUCCESS); }).join();
  EXPECT_EQ(plat::Win32ErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(plat::Win32ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
}

TEST(Event, AutoResetWakesOneAndResets) {
  plat::Event ev(false);
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));  // reset by the first wait
  plat::Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
}

TEST(Event, CrossThreadSignal) {
  plat::Event ev(true);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    ev.Wait();
    woke = true;
  });
  ev.Set();
  t.join();
  EXPECT_TRUE(woke);
}

TEST(CriticalSection, IsRecursive) {
  plat::CriticalSection cs;
  cs.Lock();
  EXPECT_TRUE(cs.TryLock());
  cs.Unlock();
  cs.Unlock();
}

TEST(Thread, NameCutForKernelKeptWhole) {
  std::thread([] {
    plat::SetCurrentThreadName(std::string("Q7 io_service thread 12"));
    EXPECT_EQ(plat::CurrentThreadName(), "Q7 io_service thread 12");
    EXPECT_EQ(plat::KernelThreadName(), "Q7 io_service t");
    // A multi-byte character across the 15-byte limit is dropped whole.
    plat::SetCurrentThreadName(std::string("abcdefghijklmn\xc3\xa9z"));
    EXPECT_EQ(plat::KernelThreadName(), "abcdefghijklmn");
    EXPECT_NE(plat::CurrentThreadId(), 0u);
    // A short kernel name beside the whole one: the number survives the cut.
    plat::SetCurrentThreadName("Q7 io_service thread 123", "Q7 io 123");
    EXPECT_EQ(plat::CurrentThreadName(), "Q7 io_service thread 123");
    EXPECT_EQ(plat::KernelThreadName(), "Q7 io 123");
    plat::SetCurrentThreadName("whole", "0123456789abcdef\xc3\xa9");
    EXPECT_EQ(plat::KernelThreadName(), "0123456789abcde");
  }).join();
}

TEST(Clock, ManualClockReplacesSystemClock) {
  auto manual = std::make_shared<plat::ManualClock>(1000);
  plat::SetClock(manual);
  EXPECT_EQ(plat::Clock().NowMs(), 1000u);
  manual->Advance(250);
  EXPECT_EQ(plat::Clock().NowMs(), 1250u);
  plat::SetClock(nullptr);
  EXPECT_GT(plat::Clock().NowMs(), 0u);
}

TEST(Clock, ReplacedClockLivesWhileItIsInUse) {
  auto manual = std::make_shared<plat::ManualClock>(5);
  std::weak_ptr<plat::IClock> watch = manual;
  plat::SetClock(std::move(manual));
  auto held = plat::Clock();
  plat::SetClock(nullptr);  // another thread's replacement must not free what a reader holds
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(held.NowMs(), 5u);
  held = plat::Clock();
  EXPECT_TRUE(watch.expired());

  // Readers and a replacing thread at once (a fault shows under the sanitizer builds).
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) EXPECT_GE(plat::Clock().NowMs(), 7u);
  });
  for (int i = 0; i < 2000; ++i) plat::SetClock(std::make_shared<plat::ManualClock>(7 + i));
  stop = true;
  reader.join();
  plat::SetClock(nullptr);
}

// Traffic counters stamp every packet with the process clock from every I/O thread: while the
// system clock is in use, reading it must not wait for the clock's lock. A replacement whose
// release stalls holds that lock; a reader meanwhile still gets the time at once.
TEST(Clock, SystemClockReadersNeverWaitForTheClockLock) {
  std::promise<void> inRelease, letGo;
  std::shared_future<void> released = letGo.get_future().share();
  struct StallingClock final : plat::IClock {
    std::promise<void>* entered;
    std::shared_future<void> go;
    ~StallingClock() override {
      entered->set_value();
      go.wait();
    }
    std::uint64_t NowMs() const override { return 1; }
  };
  auto stalling = std::make_shared<StallingClock>();
  stalling->entered = &inRelease;
  stalling->go = released;
  plat::SetClock(std::move(stalling));
  std::thread replacer([] { plat::SetClock(nullptr); });
  inRelease.get_future().wait();
  auto read = std::async(std::launch::async, [] { return plat::Clock().NowMs(); });
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;  // ready at once unless blocked
  letGo.set_value();
  replacer.join();
  EXPECT_TRUE(answered);
  EXPECT_GT(read.get(), 1u);  // the system clock's reading, not the replacement's
}

TEST(Locale, LcidTable) {
  EXPECT_EQ(plat::LcidFromLocaleName("de_DE.UTF-8"), 0x0407u);
  EXPECT_EQ(plat::LcidFromLocaleName("de_LU"), 0x0407u);  // language match
  EXPECT_EQ(plat::LcidFromLocaleName("C"), 0x0409u);
  EXPECT_EQ(plat::LocaleNameFromLcid(0x040C), "fr_FR");
}
