/*
 * Runs the notifier through its public calls: subscriptions with bit masks, immediate and deferred
 * delivery, thread-bound observers, handlers posted to the UI thread and one-shot timers. The
 * fixture makes the test's own thread the UI thread by creating the notifier window on it, so
 * deferred work arrives when that thread calls Pump. Tests alternate between an action, often on a
 * worker thread, and a Pump whose result counts the messages. Recorders note what observers
 * receive, while Owner and the counted handlers show that each handler is run and deleted as often
 * as it should be. Window, clock and recorded message boxes are process-wide, so each test has to
 * leave them usable for the next.
 */
#include "common/app/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "platform/ui/window.h"

namespace {

// One delivery as the observer saw it; the thread id lets a test prove where the delivery ran.
struct Call {
  void* subject;
  DWORD bits;
  DWORD thread;
};

// The optional hook lets a test act from inside a delivery, for instance unsubscribe, notify again
// or throw.
class CRecorder : public IObserver {
 public:
  void OnNotify(void* subject, DWORD bits) override {
    // Recorded before the hook runs, so the call still counts when the hook throws.
    calls.push_back({subject, bits, plat::CurrentThreadId()});
    if (onNotify) onNotify();
  }
  // Not locked, so deliveries to one recorder must not overlap on different threads.
  std::vector<Call> calls;
  std::function<void()> onNotify;
};

// Only the addresses are used, as two distinct subject keys.
int g_subjectA, g_subjectB;
void* const kSubjectA = &g_subjectA;
void* const kSubjectB = &g_subjectB;

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(m_clock);
    // The window belongs to the thread that creates it, which is what makes the test's thread the
    // UI thread.
    ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
    // Discards boxes left by an earlier test, so later counts start at zero.
    vrn::msgbox::TakeCalls();
    ASSERT_TRUE(CreateLogMgr(&m_log));
    GetAppContext()->SetLogMgr(m_log);
  }
  void TearDown() override {
    // The notifier goes first, and the pump then drains its leftover messages while the log
    // manager and the manual clock are still installed.
    ReleaseNotifier(m_notifier);
    Pump();
    // The context lets go of the log manager before the fixture gives up its own reference.
    GetAppContext()->SetLogMgr(nullptr);
    m_log->Release();
    plat::SetClock(nullptr);
  }
  // Works on the calling thread's queue and returns the number of messages handled, which shows
  // whether several notifications shared one message.
  static int Pump() { return plat::ui::PumpMessages(); }
  std::uint64_t LoggedErrors() {
    std::uint64_t e, w, o;
    m_log->GetCounts(e, w, o);
    return e;
  }

  // Time moves only when a test calls Advance, so the timer tests never sleep.
  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(5000);
  ILogMgr* m_log = nullptr;
  // Created by the member initialiser, before SetUp runs, so creating a notifier must not depend
  // on the window or the clock set there.
  INotifier* m_notifier = CreateNotifier();
};

// A pending handler that counts its runs and deletions.
struct Owner {
  // One slot per handler index; several owners may share the table.
  std::vector<std::atomic<int>>* runs = nullptr;
  // Counts destroyed handlers whether they ran or not, which exposes both leaks and double
  // deletions.
  std::atomic<int> deleted{0};
  // Runs on a thread other than uiThread.
  std::atomic<int> offThread{0};
  DWORD uiThread = 0;
  void Run(const int& index) {
    ++(*runs)[index];
    if (plat::CurrentThreadId() != uiThread) ++offThread;
  }
  void Fail() { throw std::runtime_error("handler broke"); }
  void Nothing() {}
};

// Wraps a handler type so that its destruction is counted. The base part is still alive inside
// this destructor, so GetOwner still answers, but the Owner itself must outlive all its handlers.
template <class Base>
struct Counted : Base {
  using Base::Base;
  ~Counted() override { ++static_cast<Owner*>(this->GetOwner())->deleted; }
};
using RunHandler = Counted<vrn::notifier::CPendingEventHandlerWithArgsT<Owner, int>>;
using NoArgsHandler = Counted<vrn::notifier::CPendingEventHandlerNoArgsT<Owner>>;

}  // namespace

// Bit 1 defers a notification, and deferred bits for the same observer and subject are ORed into
// one record. Here 1|8 = 9 and 1|16 = 17 merge into 25, while the 4 matches no mask and leaves no
// trace.
TEST_F(NotifierTest, DeferredNotificationsCoalescePerObserverAndSubject) {
  CRecorder obs, other;
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverDefault, 8 | 16);
  m_notifier->Subscribe(&other, kSubjectA, kDeliverDefault, 32);
  std::thread([&] {
    m_notifier->Notify(kSubjectA, 1 | 8);
    m_notifier->Notify(kSubjectA, 1 | 16);
    m_notifier->Notify(kSubjectA, 1 | 4);  // nobody's mask
  }).join();
  // All three calls have returned by now, so an empty list proves that nothing was delivered on
  // the worker.
  EXPECT_TRUE(obs.calls.empty());
  EXPECT_EQ(Pump(), 1);  // one WM_APP for the whole batch
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0].bits, 1u | 8 | 16);
  EXPECT_EQ(obs.calls[0].subject, kSubjectA);
  EXPECT_EQ(obs.calls[0].thread, plat::CurrentThreadId());
  EXPECT_TRUE(other.calls.empty());

  // Unsubscribed before the UI thread runs: nothing arrives.
  m_notifier->Notify(kSubjectA, 1 | 8);
  // A mask of 0 removes the whole subscription, and the record already queued for it must go too.
  m_notifier->Unsubscribe(&obs, kSubjectA, 0);
  Pump();
  EXPECT_EQ(obs.calls.size(), 1u);

  // Disabled: nothing is called or queued, and enabling replays nothing.
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverDefault, 8);
  m_notifier->Enable(false);
  EXPECT_FALSE(m_notifier->IsEnabled());
  // One immediate and one deferred notification, since disabling has to cut off both paths.
  m_notifier->Notify(kSubjectA, 8);
  m_notifier->Notify(kSubjectA, 1 | 8);
  EXPECT_EQ(Pump(), 0);
  m_notifier->Enable(true);
  EXPECT_EQ(Pump(), 0);
  EXPECT_EQ(obs.calls.size(), 1u);
}

// Guards against records stranded by a failed post: a later Notify must still post a message, and
// that message must carry the old records as well.
TEST_F(NotifierTest, DeferredRecordsQueuedWithoutAWindowAreDeliveredOnceOneExists) {
  CRecorder obs;
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverDefault, 8 | 16);
  DestroyNotifierWindow();
  m_notifier->Notify(kSubjectA, 1 | 8);  // no window can take it yet
  ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
  m_notifier->Notify(kSubjectA, 1 | 16);
  // One message delivers both records, merged to 1|8|16 = 25.
  EXPECT_EQ(Pump(), 1);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0].bits, 1u | 8 | 16);
  m_notifier->Notify(kSubjectA, 1 | 8);  // and later batches still arrive
  Pump();
  EXPECT_EQ(obs.calls.size(), 2u);
}

// Without bit 1 the observer is called before Notify returns, so this test needs no Pump.
TEST_F(NotifierTest, SynchronousDeliveryMasksAndSuspension) {
  CRecorder obs;
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverAnyThread, 4);
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverAnyThread, 8);  // ORs into the record
  // Neither of the next two calls gets through: one has the wrong subject, and the other has bit
  // 2, which lies outside the mask 4|8 = 12.
  m_notifier->Notify(kSubjectB, 4);
  m_notifier->Notify(kSubjectA, 2);
  m_notifier->Notify(kSubjectA, 8 | 2);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0].bits, 8u | 2);  // the full bits, not only the masked ones
  m_notifier->SuspendObserver(&obs, kSubjectA);
  // Lost rather than held back: after resuming, only the second 4 raises the count from 1 to 2.
  m_notifier->Notify(kSubjectA, 4);
  m_notifier->ResumeObserver(&obs, kSubjectA);
  m_notifier->Notify(kSubjectA, 4);
  EXPECT_EQ(obs.calls.size(), 2u);
}

// A subscription is removed when the given mask is 0 or equals its own. Otherwise the bits are
// only cleared, so 4 minus 12 leaves a record whose mask is empty, while 12 minus 12 leaves none.
TEST_F(NotifierTest, UnsubscribeAndIsSubscribed) {
  struct Case {
    DWORD subscribed, unsubscribe;
    bool recordLeft;
    DWORD maskLeft;
  } cases[] = {
      {4, 4, false, 0}, {12, 4, true, 8}, {12, 0, false, 0}, {12, 12, false, 0}, {4, 8, true, 4}, {4, 12, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subscribed << " minus " << c.unsubscribe);
    CRecorder obs;
    m_notifier->Subscribe(&obs, kSubjectA, kDeliverDefault, c.subscribed);
    m_notifier->Unsubscribe(&obs, kSubjectA, c.unsubscribe);
    // Bit 0 asks whether a record exists at all, even one with an empty mask; a non-zero bit asks
    // about the mask.
    EXPECT_EQ(m_notifier->IsSubscribed(&obs, kSubjectA, 0), c.recordLeft);
    for (DWORD bit = 1; bit < 32; bit <<= 1)
      EXPECT_EQ(m_notifier->IsSubscribed(&obs, kSubjectA, bit), (c.maskLeft & bit) != 0);
    // The recorder dies at the end of this pass, so a surviving record would point to a dead
    // object in the next one.
    m_notifier->Unsubscribe(&obs, kSubjectA, 0);
  }
  CRecorder none;
  EXPECT_FALSE(m_notifier->IsSubscribed(&none, kSubjectB, 0));
  m_notifier->Unsubscribe(&none, kSubjectB, 0);  // no table: nothing happens
}

TEST_F(NotifierTest, ObserversMayChangeSubscriptionsDuringTheWalk) {
  CRecorder obs[4];
  for (auto& o : obs) m_notifier->Subscribe(&o, kSubjectA, kDeliverDefault, 2);
  CRecorder late;
  // Whoever runs first removes itself and all the others, and adds a newcomer.
  auto wreck = [&] {
    // This includes the observer being called right now, so the walk must survive losing its
    // current entry as well as the ones ahead.
    for (auto& o : obs) m_notifier->Unsubscribe(&o, kSubjectA, 0);
    m_notifier->Subscribe(&late, kSubjectA, kDeliverDefault, 2);
  };
  for (auto& o : obs) o.onNotify = wreck;
  m_notifier->Notify(kSubjectA, 2);
  // Summing over all four keeps the test independent of the order in which the walk visits them.
  int called = 0;
  for (auto& o : obs) called += static_cast<int>(o.calls.size());
  EXPECT_EQ(called, 1);
  EXPECT_TRUE(late.calls.empty());  // not present when the walk began
  m_notifier->Notify(kSubjectA, 2);
  EXPECT_EQ(late.calls.size(), 1u);
}

TEST_F(NotifierTest, ReleasedNotifierMessageIsIgnored) {
  CRecorder obs;
  INotifier* n = CreateNotifier();
  n->Subscribe(&obs, kSubjectA, kDeliverDefault, 2);
  n->Notify(kSubjectA, 1 | 2);
  ReleaseNotifier(n);                   // its WM_APP is already posted
  INotifier* fresh = CreateNotifier();  // may reuse the address: still nothing to deliver
  // The message is still dispatched and counted, but it finds no notifier to deliver for.
  EXPECT_EQ(Pump(), 1);
  EXPECT_TRUE(obs.calls.empty());
  ReleaseNotifier(fresh);
  ReleaseNotifier(nullptr);
}

TEST_F(NotifierTest, SubscriberThreadModeBlocksOtherThreadsAndWarnsOnTheUiThread) {
  CRecorder obs;
  // The subscription is bound to the worker that makes it, so this thread does not match it later.
  std::thread([&] { m_notifier->Subscribe(&obs, kSubjectA, kDeliverSubscriberThread, 2); }).join();
  m_notifier->Notify(kSubjectA, 2);  // wrong thread: refused
  m_notifier->Subscribe(&obs, kSubjectA, kDeliverDefault, 4);  // refused too, mask unchanged
  EXPECT_TRUE(obs.calls.empty());
  EXPECT_FALSE(m_notifier->IsSubscribed(&obs, kSubjectA, 4));
  // TakeCalls also empties the record, so each check sees only the boxes shown since the previous
  // one.
  auto boxes = vrn::msgbox::TakeCalls();
  ASSERT_EQ(boxes.size(), 2u);  // shown at once: this is the UI thread, and no lock is held
  EXPECT_EQ(boxes[0].text, L"Internal Warning - Notification delivery blocked.");
  EXPECT_EQ(boxes[0].caption, L"Program Warning");
  EXPECT_EQ(boxes[0].style, MB_ICONWARNING);

  // Refused on a worker: the box waits for the UI thread.
  std::thread([&] { m_notifier->Notify(kSubjectA, 2); }).join();
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
  Pump();
  EXPECT_EQ(vrn::msgbox::TakeCalls().size(), 1u);

  // Handing the subscription to this thread lets it through.
  m_notifier->SetObserverThread(&obs, kSubjectA, plat::CurrentThreadId());
  m_notifier->Notify(kSubjectA, 2);
  ASSERT_EQ(obs.calls.size(), 1u);

  // The process default applies to mode 0.
  CRecorder byDefault;
  SetDefaultDeliveryMode(kDeliverSubscriberThread);
  SetDefaultDeliveryMode(0);  // ignored
  EXPECT_EQ(GetDefaultDeliveryMode(), kDeliverSubscriberThread);
  m_notifier->Subscribe(&byDefault, kSubjectB, kDeliverDefault, 2);
  // The subscription belongs to this thread and the default is still strict, so the worker's call
  // is refused.
  std::thread([&] { m_notifier->Notify(kSubjectB, 2); }).join();
  SetDefaultDeliveryMode(kDeliverAnyThread);
  EXPECT_TRUE(byDefault.calls.empty());
  // The refusal on the worker left a box waiting; showing and discarding it here keeps it out of
  // the next test.
  Pump();
  vrn::msgbox::TakeCalls();
}

TEST_F(NotifierTest, TrackedThreadsCanBeReplaced) {
  // Reports false while tracking is off and true at the end of this test, where it has been
  // switched on.
  ASSERT_FALSE(TermNotifierTracking());
  InitNotifierTracking();
  CRecorder obs;
  DWORD worker = 0;
  vrn::notifier::ITrackNotifiers* tracker = CreateTrackNotifiers();
  std::thread([&] {
    // Attached before the subscription is made, so that the tracker learns of it.
    tracker->Attach();
    m_notifier->Subscribe(&obs, kSubjectA, kDeliverSubscriberThread, 2);
    worker = plat::CurrentThreadId();
    tracker->Detach();
  }).join();
  // The worker has ended, but the subscription still carries its id; replacing the id lets this
  // thread notify without a warning box.
  tracker->ReplaceThread(worker, plat::CurrentThreadId());
  m_notifier->Notify(kSubjectA, 2);
  EXPECT_EQ(obs.calls.size(), 1u);
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
  tracker->Release();
  EXPECT_TRUE(TermNotifierTracking());
}

// Eight threads post 10,000 handlers. Every fourth index belongs to cancel, giving 2,500, and the
// other 7,500 belong to keep. Nothing runs early, because this thread does not pump while they
// post.
TEST_F(NotifierTest, PendingHandlersFromManyThreadsRunOnceOnTheUiThread) {
  constexpr int kThreads = 8, kEach = 1250, kTotal = kThreads * kEach;
  std::vector<std::atomic<int>> runs(kTotal);
  Owner keep, cancel;
  keep.runs = cancel.runs = &runs;
  keep.uiThread = cancel.uiThread = plat::CurrentThreadId();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The ranges do not overlap, so each index is posted once: thread 2 covers 2,500 to 3,749.
      for (int i = t * kEach; i < (t + 1) * kEach; ++i)
        ASSERT_TRUE(vrn::notifier::PostPendingHandler(new RunHandler(i % 4 ? &keep : &cancel, &Owner::Run, i)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<Owner>(&cancel)), kTotal / 4u);
  // Cancelled handlers are deleted at once, before their messages are drained.
  EXPECT_EQ(cancel.deleted, kTotal / 4);
  Pump();
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(runs[i].load(), i % 4 ? 1 : 0) << i;
  EXPECT_EQ(keep.deleted, kTotal - kTotal / 4);
  EXPECT_EQ(keep.offThread, 0);
  // Handlers that have run are no longer queued, so there is nothing left to cancel.
  EXPECT_EQ(vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<Owner>(&keep)), 0u);
}

TEST_F(NotifierTest, ThrowingHandlerIsLoggedAndTheLoopGoesOn) {
  std::vector<std::atomic<int>> runs(1);
  Owner owner;
  owner.runs = &runs;
  owner.uiThread = plat::CurrentThreadId();
  // Posted ahead of the good handler, so the second one runs only if the loop survives the
  // exception.
  vrn::notifier::PostPendingHandler(new NoArgsHandler(&owner, &Owner::Fail));
  vrn::notifier::PostPendingHandler(new RunHandler(&owner, &Owner::Run, 0));
  EXPECT_NO_THROW(Pump());
  EXPECT_EQ(runs[0], 1);
  // The throwing handler is deleted as well.
  EXPECT_EQ(owner.deleted, 2);
  EXPECT_EQ(LoggedErrors(), 1u);
}

// Both records wait in the same notifier, so an exception from one observer could take the other's
// delivery with it.
TEST_F(NotifierTest, ThrowingDeferredObserverIsLoggedAndTheBatchGoesOn) {
  CRecorder failing, after;
  failing.onNotify = [] { throw std::runtime_error("observer broke"); };
  m_notifier->Subscribe(&failing, kSubjectA, kDeliverDefault, 8);
  m_notifier->Subscribe(&after, kSubjectB, kDeliverDefault, 8);
  m_notifier->Notify(kSubjectA, 1 | 8);
  m_notifier->Notify(kSubjectB, 1 | 8);
  EXPECT_NO_THROW(Pump());
  EXPECT_EQ(failing.calls.size(), 1u);
  EXPECT_EQ(after.calls.size(), 1u);
  EXPECT_EQ(LoggedErrors(), 1u);
}

// Timers 1 and 2 start at 5,000 and are due at 6,000. Timer 1 is set again at 5,500 and becomes
// due at 6,500, so the next two steps of 500 fire timer 2 and then timer 1.
TEST_F(NotifierTest, OneShotTimersOnTheReplaceableClock) {
  std::vector<std::atomic<int>> runs(4);
  Owner a, b;
  a.runs = b.runs = &runs;
  a.uiThread = b.uiThread = plat::CurrentThreadId();
  // An id of 0 asks for a new one.
  UINT_PTR first = vrn::notifier::SetTimer(0, 1000, new RunHandler(&a, &Owner::Run, 0));
  UINT_PTR second = vrn::notifier::SetTimer(0, 1000, new RunHandler(&a, &Owner::Run, 1));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  m_clock->Advance(500);
  // Reusing id 1 deletes its handler unrun and restarts the timer from now.
  EXPECT_EQ(vrn::notifier::SetTimer(1, 1000, new RunHandler(&a, &Owner::Run, 2)), 1u);
  EXPECT_EQ(a.deleted, 1);
  m_clock->Advance(500);
  Pump();
  EXPECT_EQ(runs[1], 1);  // id 2 is due
  EXPECT_EQ(runs[2], 0);
  m_clock->Advance(500);
  Pump();
  EXPECT_EQ(runs[2], 1);
  // Long enough for several more periods, so a repeating timer would show up in the sum.
  m_clock->Advance(5000);
  Pump();
  EXPECT_EQ(runs[1] + runs[2], 2);  // each fired once
  EXPECT_EQ(runs[0], 0);
  EXPECT_EQ(vrn::notifier::SetTimer(0, 10, nullptr), 1u);  // the ids were freed

  vrn::notifier::SetTimer(5, 100, new RunHandler(&a, &Owner::Run, 3));
  vrn::notifier::SetTimer(6, 100, new RunHandler(&b, &Owner::Run, 3));
  vrn::notifier::SetTimer(7, 100, new RunHandler(&a, &Owner::Run, 3));
  // Takes timers 5 and 7, which belong to a; b's timer 6 is left for KillTimer.
  EXPECT_EQ(vrn::notifier::KillTimers(new vrn::notifier::CClosureT<Owner>(&a)), 2u);
  vrn::notifier::KillTimer(6);
  EXPECT_EQ(b.deleted, 1);
  m_clock->Advance(1000);
  Pump();
  EXPECT_EQ(runs[3], 0);

  vrn::notifier::SetTimer(8, 10, new NoArgsHandler(&a, &Owner::Fail));
  m_clock->Advance(10);
  EXPECT_NO_THROW(Pump());
}

// Races creation, deferral, unsubscribing and release on four threads against delivery on this
// one.
TEST_F(NotifierTest, CrossThreadNotifyAndReleaseWhileTheUiThreadDelivers) {
  constexpr int kThreads = 4, kRounds = 300;
  std::atomic<int> done{0};
  std::atomic<long> delivered{0};
  struct CCounter : IObserver {
    std::atomic<long>* n;
    void OnNotify(void*, DWORD) override { ++*n; }
  };
  // Deferred records already taken out of a notifier still reach their
  // observers, so the observers outlive the threads.
  std::vector<CCounter> counters(kThreads);
  // Subscribed before the threads run: on a busy machine they may be done before this thread runs again.
  CRecorder shared;
  m_notifier->Subscribe(&shared, kSubjectB, kDeliverDefault, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CCounter& counter = counters[t];
      // Set before the counter is subscribed, because OnNotify uses the pointer without a check.
      counter.n = &delivered;
      for (int r = 0; r < kRounds; ++r) {
        INotifier* n = CreateNotifier();
        n->Subscribe(&counter, kSubjectA, kDeliverDefault, 2);
        n->Notify(kSubjectA, 1 | 2);
        m_notifier->Notify(kSubjectB, 1 | 2);
        // Odd rounds unsubscribe first and even rounds release with the subscription in place, so
        // both ways of dropping a queued record meet the running delivery.
        if (r % 2) n->Unsubscribe(&counter, kSubjectA, 0);
        ReleaseNotifier(n);
      }
      ++done;
    });
  while (done < kThreads) Pump();
  for (auto& th : threads) th.join();
  // Collects whatever was posted after the last pass of the loop.
  Pump();
  // The 1,200 notifications may merge into far fewer calls, so only a minimum is certain.
  EXPECT_GE(shared.calls.size(), 1u);
  for (const Call& c : shared.calls) EXPECT_EQ(c.bits, 1u | 2);
  // At most one delivery per round, 4 * 300 = 1,200; many rounds may release the notifier before
  // its record is delivered.
  EXPECT_LE(delivered.load(), long(kThreads) * kRounds);
}

TEST_F(NotifierTest, BlockedWarningWaitsWhileAnOuterNotifyHoldsTheLock) {
  CRecorder outer, blocked;
  std::thread([&] { m_notifier->Subscribe(&blocked, kSubjectB, kDeliverSubscriberThread, 2); }).join();
  m_notifier->Subscribe(&outer, kSubjectA, kDeliverDefault, 2);
  // A value the hook cannot produce, so a hook that never ran fails the check for 0.
  std::size_t boxesInside = 99;
  outer.onNotify = [&] {
    m_notifier->Notify(kSubjectB, 2);                           // refused: another thread's subscription
    m_notifier->Subscribe(&blocked, kSubjectB, kDeliverDefault, 4);  // refused too
    boxesInside = vrn::msgbox::TakeCalls().size();
  };
  m_notifier->Notify(kSubjectA, 2);  // this thread is the UI thread, but the lock is held
  EXPECT_EQ(boxesInside, 0u);
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
  EXPECT_TRUE(blocked.calls.empty());
  // One message for each refused call; the boxes appear only now that the lock is free.
  EXPECT_EQ(Pump(), 2);
  auto boxes = vrn::msgbox::TakeCalls();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Internal Warning - Notification delivery blocked.");
}

TEST_F(NotifierTest, HandlerThatCannotBePostedIsDeletedAndReportedAsFailure) {
  // A window whose thread has ended: posts to it fail.
  DestroyNotifierWindow();
  std::thread([] { ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr); }).join();
  Owner owner;
  EXPECT_FALSE(vrn::notifier::PostPendingHandler(new NoArgsHandler(&owner, &Owner::Nothing)));
  EXPECT_EQ(owner.deleted, 1);  // not left behind in the queued set
  EXPECT_EQ(vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<Owner>(&owner)), 0u);
  DestroyNotifierWindow();
  // Destroying the window does not delete the handler a second time.
  EXPECT_EQ(owner.deleted, 1);

  // A window that could not be made: a null hwnd must not post to this thread's own queue.
  EXPECT_EXIT(
      {
        DestroyNotifierWindow();
        if (!UnregisterClassW(L"VrnNotifier", nullptr)) std::_Exit(10);
        if (CreateNotifierWindow()->GetHwnd() != nullptr) std::_Exit(11);
        Owner lost;
        if (vrn::notifier::PostPendingHandler(new NoArgsHandler(&lost, &Owner::Nothing))) std::_Exit(12);
        if (lost.deleted != 1) std::_Exit(13);
        if (Pump() != 0) std::_Exit(14);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The exit test ran in a child process, so the window class is still registered here and later
  // tests get their window back.
  ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
}

TEST_F(NotifierTest, WindowDestroyedOffItsThreadNoLongerReachesTheFreedObject) {
  DestroyNotifierWindow();
  // The two events fix the order: the window and its handler are made on the other thread, the
  // window is destroyed here, and only then does that thread pump.
  plat::Event posted(true), destroyed(true);
  Owner owner;
  int pumped = -1;
  std::thread ui([&] {
    CreateNotifierWindow();
    vrn::notifier::PostPendingHandler(new NoArgsHandler(&owner, &Owner::Nothing));
    posted.Set();
    destroyed.Wait();
    pumped = Pump();  // the WM_APP+1 is still queued for the window
  });
  posted.Wait();
  DestroyNotifierWindow();  // not the window's thread: the handler is discarded unrun
  EXPECT_EQ(owner.deleted, 1);
  destroyed.Set();
  ui.join();
  // The stale message is dispatched but finds no handler to run or delete again.
  EXPECT_EQ(pumped, 1);
  EXPECT_EQ(owner.deleted, 1);
  ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
}
