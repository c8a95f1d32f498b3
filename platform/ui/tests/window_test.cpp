/*
 * Exercises the window layer through its Win32-style calls: creation and destruction, posted and
 * sent messages, quitting, timers, watched file descriptors and use from several threads. A
 * recording window procedure appends what it receives to a shared vector, and many of the tests
 * pump or run the message loop and then compare that record. The fixture gives a test a fresh
 * message-only window and a clock moved by hand, so timer tests need no sleeping. Where another
 * thread sends to a window, the owner has to keep serving messages until that thread is done,
 * because a send waits for the owner's answer.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fd_event.h"
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/window.h"
#include "tests/threads.h"
#include "tests/wait.h"

namespace {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};
std::vector<Seen> g_seen;  // written by the owning thread only

// Returns wParam doubled for WM_USER + 1, so a sender can check a real answer: 21 gives 42. On
// WM_CREATE the creation parameter is kept as the window's user data; the parameter 0xBAD makes it
// return -1, which refuses the window.
LRESULT RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_seen.push_back({hwnd, message, wParam, lParam, plat::CurrentThreadId()});
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  if (message == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return cs->lpCreateParams == reinterpret_cast<void*>(0xBAD) ? -1 : 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = RecordProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TestRecorder";
    ASSERT_NE(RegisterClassExW(&wc), 0);
  }
  void SetUp() override {
    plat::SetClock(m_clock);
    g_seen.clear();
    // Written in lower case although the class is registered as TestRecorder: class names are
    // matched without regard to case.
    m_wnd = CreateWindowExW(0, L"testrecorder", nullptr, WS_CHILD, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                            reinterpret_cast<void*>(0x1234));
    ASSERT_NE(m_wnd, nullptr);
    g_seen.clear();
  }
  void TearDown() override {
    if (IsWindow(m_wnd)) DestroyWindow(m_wnd);
    plat::ui::PumpMessages();
    plat::SetClock(nullptr);
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> m;
    for (const Seen& s : g_seen) m.push_back(s.message);
    return m;
  }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(1000);
  HWND m_wnd = nullptr;
};

}  // namespace

TEST_F(WindowTest, LifecycleOfAMessageOnlyWindow) {
  WNDCLASSEXW dup{};
  dup.cbSize = sizeof dup;
  dup.lpfnWndProc = RecordProc;
  dup.lpszClassName = L"TESTRECORDER";
  EXPECT_EQ(RegisterClassExW(&dup), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(UnregisterClassW(L"TestRecorder", nullptr), FALSE);  // a window of it exists

  EXPECT_EQ(GetWindowLongPtrW(m_wnd, GWLP_USERDATA), 0x1234);
  EXPECT_EQ(GetParent(m_wnd), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(m_wnd, nullptr), plat::CurrentThreadId());
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);

  // A window whose WM_CREATE refuses is destroyed again.
  HWND refused = CreateWindowExW(0, L"TestRecorder", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 reinterpret_cast<void*>(0xBAD));
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  g_seen.clear();

  HWND child = CreateWindowExW(0, L"TestRecorder", nullptr, WS_CHILD, 0, 0, 0, 0, m_wnd, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), m_wnd);
  g_seen.clear();
  ASSERT_TRUE(PostMessageW(m_wnd, WM_APP, 0, 0));
  ASSERT_TRUE(DestroyWindow(m_wnd));
  ASSERT_EQ(g_seen.size(), 4u);
  // WM_DESTROY goes from the parent down to the child, while WM_NCDESTROY comes for the child
  // before the parent.
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_EQ(g_seen[0].hwnd, m_wnd);
  EXPECT_EQ(g_seen[1].hwnd, child);
  EXPECT_EQ(g_seen[3].hwnd, m_wnd);
  EXPECT_FALSE(IsWindow(m_wnd));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(DestroyWindow(m_wnd));
  EXPECT_FALSE(PostMessageW(m_wnd, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  g_seen.clear();
  EXPECT_EQ(plat::ui::PumpMessages(), 0);  // the message posted before the destruction went with it
  EXPECT_TRUE(g_seen.empty());
}

// wParam carries the thread's number and lParam its count from 0 to 499. The threads may
// interleave in any way; what has to hold is the order within one thread.
TEST_F(WindowTest, PostsFromManyThreadsArriveInOrderOnTheOwner) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(m_wnd, WM_APP, t, i));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(plat::ui::PumpMessages(), kThreads * kEach);
  std::vector<LPARAM> next(kThreads, 0);
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.thread, plat::CurrentThreadId());
    EXPECT_EQ(s.lParam, next[s.wParam]++);
  }
  EXPECT_EQ(next, std::vector<LPARAM>(kThreads, kEach));
}

// WM_QUIT is held back until the posted messages are gone: message 2 is posted after
// PostQuitMessage and still arrives before the quit, which carries 3 in wParam.
TEST_F(WindowTest, QuitComesAfterThePostedMessagesAndEndsTheLoop) {
  PostMessageW(m_wnd, WM_APP, 1, 0);
  PostQuitMessage(3);
  PostMessageW(m_wnd, WM_APP, 2, 0);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(std::uintptr_t(0x7FFF0001)), 0, 0), -1);

  // The loop blocks until another thread posts: first work, then the quit.
  DWORD self = plat::CurrentThreadId();
  std::thread poster([&] {
    PostMessageW(m_wnd, WM_APP, 7, 0);
    PostThreadMessageW(self, WM_QUIT, 5, 0);
  });
  EXPECT_EQ(plat::ui::RunMessageLoop(), 5);
  poster.join();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wParam, 7u);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, WM_APP, 0, 0));
}

TEST_F(WindowTest, SendRunsOnTheOwningThread) {
  EXPECT_EQ(SendMessageW(m_wnd, WM_USER + 1, 21, 0), 42);
  g_seen.clear();
  DWORD self = plat::CurrentThreadId();
  std::atomic<LRESULT> result{0};
  // The send returns after the procedure has run on the main thread, inside RunMessageLoop. The
  // quit is posted after that, so the loop cannot end before result holds 50 * 2 = 100.
  std::thread sender([&] {
    result = SendMessageW(m_wnd, WM_USER + 1, 50, 0);
    PostThreadMessageW(self, WM_QUIT, 0, 0);
  });
  plat::ui::RunMessageLoop();
  sender.join();
  EXPECT_EQ(result.load(), 100);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].thread, self);
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(std::uintptr_t(0x7FFF0001)), WM_USER + 1, 1, 0), 0);
}

// The clock starts at 1000. Timer 8 is due at 1010 and is silent at 1009; timer 7 is due at 1100
// and silent at 1099.
TEST_F(WindowTest, TimersFollowTheReplaceableClock) {
  ASSERT_EQ(SetTimer(m_wnd, 7, 100, nullptr), 7u);
  ASSERT_EQ(SetTimer(m_wnd, 8, 0, nullptr), 8u);  // clamped to the minimum of 10 ms
  m_clock->Advance(9);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);
  m_clock->Advance(1);
  EXPECT_EQ(plat::ui::PumpMessages(), 1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wParam, 8u);
  KillTimer(m_wnd, 8);
  g_seen.clear();

  m_clock->Advance(89);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);
  m_clock->Advance(1);
  EXPECT_EQ(plat::ui::PumpMessages(), 1);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);  // it repeats, but not before its time
  // The clock goes from 1100 to 1450, past the due times 1200, 1300 and 1400.
  m_clock->Advance(350);
  EXPECT_EQ(plat::ui::PumpMessages(), 1);  // missed periods make one WM_TIMER
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].message, WM_TIMER);
  EXPECT_EQ(g_seen[1].wParam, 7u);

  m_clock->Advance(50);
  // At 1500 the restart puts the next message at 1600. Counted on from the earlier periods it
  // would have come by 1550 at the latest, so the empty pump at 1599 shows the old due time is
  // gone.
  SetTimer(m_wnd, 7, 100, nullptr);  // restart: due 100 ms from now
  m_clock->Advance(99);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);
  m_clock->Advance(1);
  EXPECT_EQ(plat::ui::PumpMessages(), 1);

  EXPECT_TRUE(KillTimer(m_wnd, 7));
  EXPECT_FALSE(KillTimer(m_wnd, 7));
  m_clock->Advance(1000);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);

  SetTimer(m_wnd, 9, 10, nullptr);
  DestroyWindow(m_wnd);  // destruction kills the window's timers
  m_clock->Advance(1000);
  EXPECT_EQ(plat::ui::PumpMessages(), 0);
  EXPECT_EQ(SetTimer(m_wnd, 1, 10, nullptr), 0u);

}

TEST_F(WindowTest, TimersAreForTheOwningThreadOnly) {
  UINT_PTR id = 1;
  DWORD error = 0;
  std::thread([&] {
    id = SetTimer(m_wnd, 3, 10, nullptr);
    // The last error is kept per thread, so it has to be read here and not after the join.
    error = GetLastError();
  }).join();
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(error, ERROR_WINDOW_OF_OTHER_THREAD);
}

TEST_F(WindowTest, WatchedFdsAreServedByTheMessageWait) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  int calls = 0;
  // Reading sets the eventfd's counter back to 0, so the descriptor stops being readable; without
  // it the callback would be due again on the next wait. The quit ends the loop below with 9.
  plat::ui::WatchFd(fd, [&] {
    std::uint64_t n;
    ASSERT_EQ(read(fd, &n, sizeof n), static_cast<ssize_t>(sizeof n));
    ++calls;
    PostQuitMessage(9);
  });
  plat::ui::PumpMessages();
  EXPECT_EQ(calls, 0);
  std::thread writer([fd] {
    std::uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  EXPECT_EQ(plat::ui::RunMessageLoop(), 9);
  writer.join();
  EXPECT_EQ(calls, 1);
  // Comes before close, since the number may be given to another file once the descriptor is
  // closed.
  plat::ui::UnwatchFd(fd);
  close(fd);
}

TEST_F(WindowTest, WindowsEndWithTheirThread) {
  HWND orphan = nullptr;
  // The procedure writes g_seen on this other thread; the immediate join keeps the main thread
  // from touching it meanwhile. When the thread has ended, its window is gone though nothing here
  // called DestroyWindow.
  std::thread([&] {
    orphan = CreateWindowExW(0, L"TestRecorder", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }).join();
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_FALSE(PostMessageW(orphan, WM_APP, 0, 0));
  EXPECT_EQ(SendMessageW(orphan, WM_USER + 1, 1, 0), 0);
}

namespace {

// Answers WM_USER + 1 with twice wParam when it runs on the window's own thread, -1 elsewhere.
LRESULT AnswerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1)
    return GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId() ? static_cast<LRESULT>(wParam * 2) : -1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

const wchar_t* AnswerClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnswerProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = L"TestAnswer";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? L"TestAnswer" : nullptr;
}

}  // namespace

// A window's own thread reads it without the manager's lock. Another thread's sends, reads and writes,
// with the window going as they come, see it alive and whole or gone, and the owner sees their writes.
TEST_F(WindowTest, AnotherThreadSendsReadsAndWritesWhileTheOwnerDestroysAndMakesWindows) {
  plat::SetClock(nullptr);  // the waits below are bounded on the real clock
  ASSERT_NE(AnswerClass(), nullptr);
  constexpr int kRounds = 200;
  constexpr std::uint32_t kLimitMs = 30000;
  std::atomic<HWND> current{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  plat::FdEvent answered(false), finished(false);
  std::thread other([&] {
    HWND seen = nullptr;
    int answers = 0;
    while (!stop) {
      HWND h = current.load();
      if (h != seen) {
        seen = h;
        answers = 0;
      }
      const LRESULT r = SendMessageW(h, WM_USER + 1, 21, 0);
      SetWindowLongPtrW(h, GWLP_USERDATA, 5);
      // Bytes 8 and 9 then hold 0x22 and 0x11 on a little-endian machine, so the owner's read at
      // offset 8 finds 0x1122 in its low 16 bits.
      SetWindowLongW(h, 6, 0x11223344);  // bytes 6 to 9: across two words
      const LONG_PTR user = GetWindowLongPtrW(h, GWLP_USERDATA);
      const LONG across = GetWindowLongW(h, 6);
      // 0 is allowed because the window may be destroyed between two calls, and before the first
      // round h is null. Another value would be a torn or stray read.
      if ((r != 42 && r != 0) || (user != 5 && user != 0) || (across != 0x11223344 && across != 0)) ++wrong;
      // By the third answer the writes that followed the first two have been made, so the owner
      // can check them as soon as the event is set.
      if (r == 42 && ++answers == 3) answered.Set();
    }
    finished.Set();
  });
  int round = 0;
  for (; round < kRounds; ++round) {
    HWND h = CreateWindowExW(0, AnswerClass(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!h) break;
    current = h;
    // Serves sends while waiting. A wait that did not would leave the other thread stuck in
    // SendMessageW, and the event would not be set.
    if (!plat::ui::WaitServingSent(answered, kLimitMs)) break;
    // What the other thread wrote, read here without the lock.
    if (GetWindowLongPtrW(h, GWLP_USERDATA) != 5 || GetWindowLongW(h, 6) != 0x11223344 ||
        (GetWindowLongPtrW(h, 8) & 0xFFFF) != 0x1122)
      ++wrong;
    DestroyWindow(h);  // while the other thread goes on sending to it
  }
  EXPECT_EQ(round, kRounds) << "the other thread's sends to the window of round " << round << " went unanswered";
  stop = true;
  // The other thread may be inside a send when stop is set, so sends are served until it reports
  // its end; joining first could block both threads.
  EXPECT_TRUE(plat::ui::WaitServingSent(finished, kLimitMs));
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A child made by another thread, under a parent of this one: its thread reads it without the lock, its
// place on the screen through the parent (read under the lock: not its own), and finds it gone when it goes
// with its parent, on the parent's thread.
TEST_F(WindowTest, AChildOfAnotherThreadFollowsItsParentAndGoesWithIt) {
  ASSERT_NE(AnswerClass(), nullptr);
  HWND parent = CreateWindowExW(0, AnswerClass(), nullptr, WS_POPUP, 10, 20, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  // The promises hand the steps from thread to thread: child made, parent moved and shown,
  // position checked, parent destroyed.
  std::promise<HWND> made;
  std::promise<void> moved, checked, destroyed;
  std::future<void> movedSeen = moved.get_future(), destroyedSeen = destroyed.get_future();
  std::thread owner([&] {
    // WS_EX_NOPARENTNOTIFY spares the parent the notice of a child's creation and destruction. The
    // parent's thread is blocked on a future at this time and would not serve a message sent to
    // it.
    HWND c = CreateWindowExW(WS_EX_NOPARENTNOTIFY, AnswerClass(), nullptr, WS_CHILD | WS_VISIBLE, 2, 3, 5, 5, parent,
                             nullptr, nullptr, nullptr);
    SetWindowLongPtrW(c, GWLP_USERDATA, 9);
    EXPECT_EQ(SendMessageW(c, WM_USER + 1, 2, 0), 4);
    EXPECT_EQ(GetWindowLongPtrW(c, GWLP_USERDATA), 9);
    EXPECT_EQ(GetParent(c), parent);
    EXPECT_EQ(GetAncestor(c, GA_ROOT), parent);
    EXPECT_FALSE(IsWindowVisible(c)) << "its parent is hidden";
    made.set_value(c);
    movedSeen.wait();
    RECT r{};
    EXPECT_TRUE(GetWindowRect(c, &r));
    // The child's place in the parent plus the parent's new place: 2 + 100 here and 3 + 50 for the
    // top.
    EXPECT_EQ(r.left, 102);
    EXPECT_EQ(r.top, 53);
    POINT origin{0, 0};
    EXPECT_TRUE(ClientToScreen(c, &origin));
    EXPECT_EQ(origin.x, 102);
    EXPECT_TRUE(IsWindowVisible(c)) << "its parent is shown";
    checked.set_value();
    destroyedSeen.wait();
    EXPECT_FALSE(IsWindow(c));
    EXPECT_EQ(SendMessageW(c, WM_USER + 1, 2, 0), 0);
    EXPECT_EQ(GetWindowLongPtrW(c, GWLP_USERDATA), 0);
    EXPECT_EQ(GetParent(c), nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(c, nullptr), 0u);
    EXPECT_FALSE(GetWindowRect(c, &r));
  });
  HWND child = made.get_future().get();
  EXPECT_NE(child, nullptr);
  std::future<void> checkedSeen = checked.get_future();
  SetWindowPos(parent, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  moved.set_value();
  checkedSeen.wait();
  // The child's thread is waiting on destroyedSeen and serves no messages, so the destruction has
  // to finish without it.
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  destroyed.set_value();
  owner.join();
}

namespace {

// A clock that stands still and counts how often it is read.
class CountingClock final : public plat::IClock {
 public:
  explicit CountingClock(std::uint64_t now) : m_now(now) {}
  std::uint64_t NowMs() const override {
    ++reads;
    return m_now;
  }
  mutable std::atomic<long> reads{0};

 private:
  std::uint64_t m_now;
};

}  // namespace

TEST_F(WindowTest, FilteredWaitDoesNotSpinOnATimerItHoldsBack) {
  HWND other = CreateWindowExW(0, L"TestRecorder", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(SetTimer(other, 4, 10, nullptr), 4u);
  auto clock = std::make_shared<CountingClock>(m_clock->NowMs() + 20);  // the timer is due
  plat::SetClock(clock);
  // The timer's window is other, so the first filter leaves it out by window; the second asks for
  // WM_APP and leaves out WM_TIMER by number. Both waits must sleep with a due timer pending.
  struct Filter {
    HWND hwnd;
    UINT lo, hi;
  } filters[] = {{m_wnd, 0, 0}, {nullptr, WM_APP, WM_APP}};
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.hwnd ? "window filter" : "range filter");
    clock->reads = 0;
    // The post comes once the wait sleeps in poll(); a wait that spins is never seen there.
    std::thread poster([this, waiter = gettid()] {
      // waiter was taken as the lambda was made, so it names the thread that calls GetMessageW and
      // not this one.
      EXPECT_TRUE(q7test::WaitUntil([&] { return q7test::ThreadWaitsIn(waiter, SYS_poll); }));
      PostMessageW(m_wnd, WM_APP, 3, 0);
    });
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, f.hwnd, f.lo, f.hi), TRUE);
    poster.join();
    EXPECT_EQ(msg.message, WM_APP);
    EXPECT_LT(clock->reads.load(), 100);  // a busy loop reads it thousands of times
  }
  plat::SetClock(m_clock);
  DestroyWindow(other);
}
