// Work objects that other threads hand to a window's thread: a window that receives WM_APP+50 with a
// non-null object as its lParam runs the object's Execute, then its Release, and answers 0. The program
// keeps one message-only window on its UI thread that does this while there is no main window.
#pragma once

#include <functional>
#include <utility>

#include "platform/base/types.h"
#include "platform/ui/window.h"

struct IVrnAsyncExecute {
  virtual void Release() = 0;
  virtual void Execute() = 0;

 protected:
  ~IVrnAsyncExecute() = default;
};

inline constexpr UINT WM_VRN_ASYNC_EXECUTE = WM_APP + 50;

// A function object as a work object: runs it once, deletes itself when released.
class CVrnAsyncLambda final : public IVrnAsyncExecute {
 public:
  explicit CVrnAsyncLambda(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Execute() override {
    if (m_fn) m_fn();
  }
  void Release() override { delete this; }

 private:
  std::function<void()> m_fn;
};

// What a window procedure does with WM_APP+50: runs and releases the object; null does nothing.
LRESULT RunAsyncExecute(LPARAM lParam);
// Makes the window layer release, unrun, every work object whose message it drops (its window
// destroyed or its thread ended). Done by the first post; idempotent.
void ReleaseDroppedAsyncExecutes();
// Any thread: posts the object to the window; when the post fails the object is released here.
bool PostAsyncExecute(HWND window, IVrnAsyncExecute* work);
// The same for a function object.
bool PostAsyncLambda(HWND window, std::function<void()> fn);
// On the window's own thread: releases every object still waiting in its queue without running it.
int DropAsyncExecutes(HWND window);

// The UI thread's message-only window for work objects: made by the first call on that thread.
HWND CreateAsyncExecuteWindow();
// Null while there is none.
HWND GetAsyncExecuteWindow();
// Owning thread: releases what still waits and destroys the window.
void DestroyAsyncExecuteWindow();
