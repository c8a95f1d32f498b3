/*
 * Drives a CSubject through its notifier and checks which change bits reach an observer, on which
 * thread, and when. Changed hands bits to the notifier, which delivers them at once or, with
 * kSubjectDeferred, when the UI thread pumps its messages; CRecorder notes each arrival and Take
 * empties that record. The thread running the test plays the UI thread, so the fixture makes the
 * notifier window there, and queued deliveries and warning boxes show up after Pump. Workers are
 * joined before results are read, except where threads are meant to collide.
 */
#include "common/ui/core/subject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "platform/base/thread.h"
#include "platform/ui/window.h"

namespace {

// A concrete subject as the framework's actions are: it owns its notifier.
class CTestSubject final : public CSubject {
 public:
  int GetKind() override { return kSubjectAction; }
  INotifier* GetNotifier() override { return m_notifier.Get(); }
  void Changed(DWORD bits) { m_notifier.Notify(this, bits); }
  // Peek looks without creating, whereas Get makes the notifier on demand, so this question does
  // not change its own answer.
  bool HasNotifier() const { return m_notifier.Peek() != nullptr; }

 private:
  CSubjectNotifier m_notifier;
};

// The kind and thread are taken during the call. The subject pointer may outlive its subject, so
// compare it but do not follow it later.
struct Delivery {
  ISubject* subject;
  int kind;
  DWORD bits;
  DWORD thread;
};

class CRecorder final : public IObserver {
 public:
  void OnNotify(void* key, DWORD bits) override {
    ISubject* subject = SubjectFromKey(key);
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back({subject, subject->GetKind(), bits, plat::CurrentThreadId()});
  }
  std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The exchange leaves an empty list behind, so each Take returns what arrived since the one
    // before.
    return std::exchange(calls, {});
  }

 private:
  // Needed because a change is delivered on the thread that sends it, and in the threaded test
  // several senders can reach one recorder together.
  std::mutex m_mutex;
  std::vector<Delivery> calls;
};

class SubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
    ASSERT_TRUE(CreateLogMgr(&m_log));
    GetAppContext()->SetLogMgr(m_log);
    // Boxes left by an earlier test would spoil the counts, so they are thrown away here.
    vrn::msgbox::TakeCalls();
  }
  void TearDown() override {
    // Pumping comes first so that queued work runs while the log manager is still set; the context
    // lets go of the pointer before the reference is released.
    Pump();
    vrn::msgbox::TakeCalls();
    GetAppContext()->SetLogMgr(nullptr);
    m_log->Release();
  }
  static int Pump() { return plat::ui::PumpMessages(); }

  ILogMgr* m_log = nullptr;
};

TEST_F(SubjectTest, AttachingTwiceJoinsTheMasksAndDetachingTakesThemApart) {
  CTestSubject subject;
  CRecorder observer;
  subject.Changed(0x8);  // nobody attached yet: no notifier is made for it
  EXPECT_FALSE(subject.HasNotifier());

  subject.Attach(&observer, 0x8, kDeliverDefault);
  subject.Attach(&observer, 0x400, kDeliverDefault);
  // A mask of 0 asks whether the observer is attached at all. Any other mask needs one bit in
  // common: the joined mask is 0x408, so 0x402 matches through 0x400 and 0x200 does not.
  EXPECT_TRUE(subject.IsAttached(&observer, 0));
  EXPECT_TRUE(subject.IsAttached(&observer, 0x8));
  EXPECT_TRUE(subject.IsAttached(&observer, 0x400 | 0x2));
  EXPECT_FALSE(subject.IsAttached(&observer, 0x200));
  subject.Changed(0x400);
  subject.Changed(0x200);  // outside the mask: never arrives
  auto calls = observer.Take();
  ASSERT_EQ(calls.size(), 1u);  // one attachment, one delivery
  EXPECT_EQ(calls[0].subject, static_cast<ISubject*>(&subject));
  EXPECT_EQ(calls[0].kind, kSubjectAction);
  EXPECT_EQ(calls[0].bits, 0x400u);

  subject.Detach(&observer, 0x8);  // part of the mask: the rest stays
  EXPECT_TRUE(subject.IsAttached(&observer, 0x400));
  EXPECT_FALSE(subject.IsAttached(&observer, 0x8));
  subject.Changed(0x8);
  EXPECT_TRUE(observer.Take().empty());
  subject.Detach(&observer, 0x400);  // the whole mask: gone
  EXPECT_FALSE(subject.IsAttached(&observer, 0));

  subject.Attach(&observer, 0xC0C, kDeliverDefault);
  // Mask 0 removes the whole attachment, whatever bits it holds.
  subject.Detach(&observer, 0);
  EXPECT_FALSE(subject.IsAttached(&observer, 0));
  subject.Changed(0xC0C);
  EXPECT_TRUE(observer.Take().empty());

  // Unknown observers change nothing.
  CRecorder stranger;
  subject.Detach(&stranger, 0);
  subject.SetObserverThread(&stranger, 1);
  EXPECT_FALSE(subject.IsAttached(&stranger, 0));
  EXPECT_EQ(subject.Query(5), 0);
}

TEST_F(SubjectTest, DeferredDeliveryWaitsForTheUiThreadAndDetachDropsIt) {
  CTestSubject subject;
  CRecorder observer, other;
  subject.Attach(&observer, 0x8 | 0x400, kDeliverDefault);
  subject.Attach(&other, 0x8, kDeliverDefault);
  // Joining before the pump guarantees that both changes are queued, so they must arrive merged as
  // one call with 0x408 and the deferred flag.
  std::thread([&] {
    subject.Changed(kSubjectDeferred | 0x8);
    subject.Changed(kSubjectDeferred | 0x400);
  }).join();
  EXPECT_TRUE(observer.Take().empty());
  subject.Detach(&other, 0);  // its queued delivery goes with it
  Pump();
  auto calls = observer.Take();
  ASSERT_EQ(calls.size(), 1u);  // merged
  EXPECT_EQ(calls[0].bits, kSubjectDeferred | 0x8 | 0x400);
  EXPECT_EQ(calls[0].thread, plat::CurrentThreadId());
  EXPECT_TRUE(other.Take().empty());

  // Sent from the UI thread itself this time: the flag still queues the change, or the record
  // would not be empty after the detach.
  subject.Changed(kSubjectDeferred | 0x8);
  subject.Detach(&observer, 0);
  Pump();
  EXPECT_TRUE(observer.Take().empty());
}

TEST_F(SubjectTest, ASubjectGoingAwayTakesItsQueuedDeliveriesWithIt) {
  CRecorder observer;
  {
    CTestSubject subject;
    subject.Attach(&observer, kSubjectDestroyed | 0x8, kDeliverDefault);
    subject.Changed(kSubjectDeferred | 0x8);
    // Without the deferred flag this arrives at once, and alone: the queued 0x8 is not merged into
    // it.
    subject.Changed(kSubjectDestroyed);  // what an action sends from its destructor
  }
  auto calls = observer.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bits, kSubjectDestroyed);
  // A delivery still queued here would reach a subject that no longer exists.
  Pump();
  EXPECT_TRUE(observer.Take().empty());
}

TEST_F(SubjectTest, SuspendedObserversReceiveNothingUntilResumed) {
  CTestSubject subject;
  CRecorder observer;
  subject.Attach(&observer, 0x8, kDeliverDefault);
  subject.SuspendObserver(&observer);
  subject.Changed(0x8);
  EXPECT_TRUE(observer.Take().empty());
  EXPECT_TRUE(subject.IsAttached(&observer, 0x8));
  // The change sent while suspended is dropped, not kept: after resuming, a single delivery
  // arrives.
  subject.ResumeObserver(&observer);
  subject.Changed(0x8);
  EXPECT_EQ(observer.Take().size(), 1u);
}

TEST_F(SubjectTest, OwnThreadAttachmentsRefuseOtherThreadsAndWarnOnTheUiThread) {
  CTestSubject subject;
  CRecorder observer;
  subject.Attach(&observer, 0x8, kDeliverSubscriberThread);
  std::thread([&] {
    subject.Changed(0x8);
    subject.Attach(&observer, 0x400, kDeliverDefault);  // refused too: the mask stays
  }).join();
  EXPECT_TRUE(observer.Take().empty());
  EXPECT_FALSE(subject.IsAttached(&observer, 0x400));
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());  // not on the worker
  Pump();
  auto boxes = vrn::msgbox::TakeCalls();
  // One box for the refused Changed and one for the refused Attach.
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, L"Internal Warning - Notification delivery blocked.");
    EXPECT_EQ(box.caption, L"Program Warning");
  }

  subject.Changed(0x8);  // its own thread: delivered
  EXPECT_EQ(observer.Take().size(), 1u);

  DWORD worker = 0;
  std::thread([&] {
    worker = plat::CurrentThreadId();
    // Hands the attachment over to the worker, so its own change is delivered there and the test's
    // thread becomes the foreign one.
    subject.SetObserverThread(&observer, worker);
    subject.Changed(0x8);
  }).join();
  auto calls = observer.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, worker);
  subject.Changed(0x8);  // now this thread is the wrong one
  EXPECT_TRUE(observer.Take().empty());
  // No Pump is needed: a refusal on the UI thread shows its box at once.
  EXPECT_EQ(vrn::msgbox::TakeCalls().size(), 1u);
}

TEST_F(SubjectTest, ManyThreadsAttachNotifyAndDetachAtOnce) {
  CTestSubject subject;
  constexpr int kThreads = 6, kRounds = 200;
  std::vector<CRecorder> observers(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all make the first Get together
      for (int i = 0; i < kRounds; ++i) {
        subject.Attach(&observers[t], 0x8, kDeliverNoThread);
        subject.Changed(0x8);
        subject.Changed(kSubjectDeferred | 0x8);
        // Certain despite the other threads, since each thread attaches and detaches its own
        // observer alone.
        EXPECT_TRUE(subject.IsAttached(&observers[t], 0x8));
        subject.Detach(&observers[t], 0);
      }
    });
  for (auto& thread : threads) thread.join();
  Pump();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(subject.IsAttached(&observers[t], 0));
    int direct = 0;
    // Changes from the other threads may land here too, so the count can pass 200 but not fall
    // below it.
    for (const auto& call : observers[t].Take())
      if (!(call.bits & kSubjectDeferred)) ++direct;
    EXPECT_GE(direct, kRounds);  // at least its own notifications, while attached
  }
}

}  // namespace
