// Work objects for a window's thread: run then released when the message arrives, released unrun when the
// post fails or the queue is emptied of them.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/async_execute.h"

namespace {

struct Work final : IVrnAsyncExecute {
  explicit Work(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void Execute() override { log->push_back("execute " + name); }
  void Release() override {
    log->push_back("release " + name);
    delete this;
  }
  std::vector<std::string>* log;
  std::string name;
};

TEST(AsyncExecute, TheWindowRunsReleasesAndDropsWorkObjects) {
  std::vector<std::string> log;
  HWND window = CreateAsyncExecuteWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetAsyncExecuteWindow(), window);
  EXPECT_EQ(CreateAsyncExecuteWindow(), window);  // one per program

  // From another thread: runs on this one when its queue is read.
  std::thread([&] { EXPECT_TRUE(PostAsyncExecute(window, new Work(&log, "a"))); }).join();
  EXPECT_TRUE(log.empty());
  plat::ui::PumpMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"execute a", "release a"}));
  log.clear();

  EXPECT_EQ(SendMessageW(window, WM_VRN_ASYNC_EXECUTE, 0, 0), 0);  // no object: nothing happens
  EXPECT_TRUE(PostAsyncExecute(window, new Work(&log, "b")));
  EXPECT_TRUE(PostAsyncExecute(window, new Work(&log, "c")));
  EXPECT_EQ(DropAsyncExecutes(window), 2);
  plat::ui::PumpMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"release b", "release c"}));
  log.clear();

  EXPECT_FALSE(PostAsyncExecute(nullptr, new Work(&log, "d")));  // no window: released, never run
  EXPECT_TRUE(PostAsyncExecute(window, new Work(&log, "e")));
  DestroyAsyncExecuteWindow();  // what waits is released
  EXPECT_EQ(GetAsyncExecuteWindow(), nullptr);
  EXPECT_FALSE(PostAsyncExecute(window, new Work(&log, "f")));  // gone
  EXPECT_EQ(log, (std::vector<std::string>{"release d", "release e", "release f"}));
}

TEST(AsyncExecute, WorkForAWindowThatGoesOrAThreadThatEndsIsReleasedUnrun) {
  std::vector<std::string> log;
  // A window destroyed with work queued, and one destroyed on its own thread's exit.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_VRN_ASYNC_EXECUTE ? RunAsyncExecute(l) : DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"AsyncDropTest";
  RegisterClassExW(&wc);
  HWND mine = CreateWindowExW(0, L"AsyncDropTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostAsyncLambda(mine, [&] { log.push_back("ran"); }));
  EXPECT_TRUE(PostAsyncExecute(mine, new Work(&log, "g")));
  DestroyWindow(mine);
  std::thread([&] {
    HWND theirs = CreateWindowExW(0, L"AsyncDropTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_TRUE(PostAsyncExecute(theirs, new Work(&log, "h")));
  }).join();
  plat::ui::PumpMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"release g", "release h"}));  // the 100 lambdas freed (LeakSanitizer)
}

}  // namespace
