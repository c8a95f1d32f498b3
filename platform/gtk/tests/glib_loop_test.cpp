// GLib's main context served from the window layer's waits under the GTK
// backend: our loop is the master, GLib's sources run inside it, ours keep
// running beside them, and a nested modal loop keeps both served, display
// input included.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/glib_loop.h"
#include "platform/gtk/tests/gtk_fixture.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace {

const wchar_t kClass[] = L"GlibLoopTest";

struct Counts {
  int timer = 0;
  std::atomic<int> watched{0};  // read by a writer thread
  int idle = 0;
  int glibFd = 0;
  int glibTimeout = 0;
  int glibTimeoutInNested = 0;
  int keysInNested = 0;
  std::atomic<int> nestedDepth{0};
};
Counts* gCounts = nullptr;

constexpr UINT WM_RUN_NESTED = WM_APP + 1;
constexpr UINT WM_NESTED_DONE = WM_APP + 2;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == 1) {
    ++gCounts->timer;
    return 0;
  }
  if (message == WM_KEYDOWN && wParam == 'X' && gCounts->nestedDepth == 1) ++gCounts->keysInNested;
  if (message == WM_RUN_NESTED) {
    // A modal loop inside a window procedure, as a dialog or a menu runs it.
    ++gCounts->nestedDepth;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_NESTED_DONE) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    --gCounts->nestedDepth;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class GlibLoopTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterClass(kClass, Proc);
    m_hwnd = CreateWindowExW(0, kClass, L"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    gCounts = &m_counts;
  }
  void TearDown() override {
    if (m_hwnd) DestroyWindow(m_hwnd);
    gCounts = nullptr;
  }
  // A GLib time-out that posts WM_QUIT should the test's condition never come (a hang fails, not stalls).
  static guint Bound() {
    return g_timeout_add_seconds(30, [](gpointer) -> gboolean {
      ADD_FAILURE() << "the loop did not get there within 30 s";
      PostQuitMessage(1);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  HWND m_hwnd = nullptr;
  Counts m_counts;
};

TEST_F(GlibLoopTest, OurTimersAndWatchedFdsKeepFiringBesideABusyIdleSource) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  plat::ui::WatchFd(fd, [fd] {
    std::uint64_t n;
    (void)!read(fd, &n, sizeof n);
    ++gCounts->watched;
  });
  // Another thread writes the watched fd five times, a write after each time the callback has run.
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      while (gCounts->watched < i) std::this_thread::yield();
      std::uint64_t one = 1;
      (void)!write(fd, &one, sizeof one);
    }
  });
  SetTimer(m_hwnd, 1, 10, nullptr);
  // GLib's idle source is ready at every iteration: a loop that left the poll to GLib would never wait again.
  guint idle = g_idle_add([](gpointer) -> gboolean {
    ++gCounts->idle;
    if (gCounts->timer >= 3 && gCounts->watched >= 5) PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  guint bound = Bound();
  EXPECT_EQ(plat::ui::RunMessageLoop(), 0);
  writer.join();
  g_source_remove(idle);
  g_source_remove(bound);
  plat::ui::UnwatchFd(fd);
  close(fd);
  KillTimer(m_hwnd, 1);
  EXPECT_GE(m_counts.timer, 3);
  EXPECT_EQ(m_counts.watched, 5);
  EXPECT_GT(m_counts.idle, m_counts.timer);  // the idle source ran between them, without pause
}

TEST_F(GlibLoopTest, ANestedModalLoopGetsGlibDescriptorsTimeOutsAndDisplayInput) {
  ASSERT_TRUE(Serve([&] { return ShownAt(m_hwnd, RECT{100, 100, 300, 200}); }));
  SetFocus(m_hwnd);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  // A GLib fd source: its descriptor must join our poll, and its readiness reach GLib's check.
  guint fdSource = g_unix_fd_add(pipeFds[0], G_IO_IN, [](gint fd, GIOCondition, gpointer) -> gboolean {
    char c;
    while (read(fd, &c, 1) == 1) ++gCounts->glibFd;
    return G_SOURCE_CONTINUE;
  }, nullptr);
  // A GLib time-out that fires while the nested loop runs, and ends it once the rest has come.
  g_timeout_add(20, [](gpointer hwnd) -> gboolean {
    ++gCounts->glibTimeout;
    if (gCounts->nestedDepth == 1) ++gCounts->glibTimeoutInNested;
    if (gCounts->glibFd == 2 && gCounts->keysInNested == 1) {
      PostMessageW(static_cast<HWND>(hwnd), WM_NESTED_DONE, 0, 0);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, m_hwnd);
  guint bound = Bound();
  PostMessageW(m_hwnd, WM_RUN_NESTED, 0, 0);
  // The writes and the key land while the nested loop waits.
  int typed = -1;
  std::thread writer([&] {
    while (gCounts->nestedDepth == 0) std::this_thread::yield();
    (void)!write(pipeFds[1], "ab", 2);
    typed = Xdotool("mousemove 150 150 key x");
  });
  EXPECT_EQ(plat::ui::RunMessageLoop(), 0);
  writer.join();
  g_source_remove(fdSource);
  g_source_remove(bound);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(typed, 0);
  EXPECT_EQ(m_counts.glibFd, 2);
  EXPECT_EQ(m_counts.keysInNested, 1);
  EXPECT_GE(m_counts.glibTimeoutInNested, 1);
  // The first GLib dispatch came inside the nested loop: the outer one was already in the window procedure.
  EXPECT_EQ(m_counts.glibTimeoutInNested, m_counts.glibTimeout);
  EXPECT_EQ(m_counts.nestedDepth, 0);
}

TEST_F(GlibLoopTest, WorkQueuedInsideAGlibCallbackRunsAfterTheDispatchInOrder) {
  struct Seen {
    std::vector<std::string> order;
  } seen;
  g_idle_add([](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    plat::gtk::AfterGlibDispatch([s] { s->order.push_back("first"); });
    plat::gtk::AfterGlibDispatch([s] {
      s->order.push_back("second");
      PostQuitMessage(0);
    });
    s->order.push_back("callback returned");
    return G_SOURCE_REMOVE;
  }, &seen);
  guint bound = Bound();
  EXPECT_EQ(plat::ui::RunMessageLoop(), 0);
  g_source_remove(bound);
  EXPECT_EQ(seen.order, (std::vector<std::string>{"callback returned", "first", "second"}));
  // Outside a dispatch the work runs at once.
  bool ran = false;
  plat::gtk::AfterGlibDispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(GlibLoopTest, TheContextServesOneThreadOnly) {
  bool other = true;
  std::thread t([&] { other = plat::gtk::AcquireGlib(); });
  t.join();
  EXPECT_FALSE(other);
}

}  // namespace
