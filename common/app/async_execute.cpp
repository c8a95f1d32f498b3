/*
 * Carries work objects to a window's thread as the lParam of a posted message. A post hands over
 * the object's reference, and each path gives it up once: after the run, when the post fails, or
 * when the message is dropped unrun. The message-only window is published through an atomic
 * handle, so that other threads can find it to post to.
 */
#include "common/app/async_execute.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<HWND> g_window{nullptr};
constexpr const wchar_t* kClassName = L"VrnAsyncExecuteWindow";

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VRN_ASYNC_EXECUTE) return RunAsyncExecute(lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

LRESULT RunAsyncExecute(LPARAM lParam) {
  if (auto* work = reinterpret_cast<IVrnAsyncExecute*>(lParam)) {
    work->Execute();
    work->Release();
  }
  return 0;
}

void ReleaseDroppedAsyncExecutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::SetDiscardedMessageHandler(WM_VRN_ASYNC_EXECUTE, [](const MSG& msg) {
      if (auto* work = reinterpret_cast<IVrnAsyncExecute*>(msg.lParam)) work->Release();
    });
  });
}

bool PostAsyncExecute(HWND window, IVrnAsyncExecute* work) {
  if (!work) return false;
  // Installed before the post, so that a message dropped right afterwards already has its release
  // handler.
  ReleaseDroppedAsyncExecutes();
  if (window && PostMessageW(window, WM_VRN_ASYNC_EXECUTE, 0, reinterpret_cast<LPARAM>(work))) return true;
  work->Release();
  return false;
}

bool PostAsyncLambda(HWND window, std::function<void()> fn) {
  return PostAsyncExecute(window, new CVrnAsyncLambda(std::move(fn)));
}

int DropAsyncExecutes(HWND window) {
  if (!window) return 0;
  int dropped = 0;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_VRN_ASYNC_EXECUTE, WM_VRN_ASYNC_EXECUTE, PM_REMOVE)) {
    if (auto* work = reinterpret_cast<IVrnAsyncExecute*>(msg.lParam)) work->Release();
    // Counts messages removed, including any whose lParam is null.
    ++dropped;
  }
  return dropped;
}

HWND CreateAsyncExecuteWindow() {
  if (HWND existing = g_window.load()) return existing;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowProc;
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  g_window = window;
  return window;
}

HWND GetAsyncExecuteWindow() { return g_window.load(); }

void DestroyAsyncExecuteWindow() {
  // The handle is withdrawn first, so threads that ask from here on get null while the queue is
  // emptied.
  HWND window = g_window.exchange(nullptr);
  if (!window) return;
  DropAsyncExecutes(window);
  DestroyWindow(window);
}
