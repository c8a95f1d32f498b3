// A thread's main message loop with the hooks a frame needs: message filters
// that may take a message before it is translated and dispatched, and idle
// handlers that run while the queue is empty.
#pragma once

#include <vector>

#include "platform/ui/window.h"

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  // TRUE takes the message: it is neither translated nor dispatched.
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  // TRUE asks to be called again while the queue stays empty.
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
 public:
  virtual ~CMessageLoop() = default;

  // Nothing is owned; a filter or handler is listed at most once.
  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);

  // Runs until WM_QUIT and returns its exit code. While the queue is empty
  // the idle handlers run, again as long as one of them answers TRUE; every
  // retrieved message but the frequent ones (IsIdleMessage) arms them again.
  int Run();

  // Whether retrieving msg arms the idle handlers again: not for mouse moves,
  // paints and the caret's blink timer.
  static BOOL IsIdleMessage(const MSG* msg);

  // The filters, last added first, until one takes the message.
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // Every idle handler once, in the order added; TRUE when one wants more.
  virtual BOOL OnIdle(int idleCount);

  MSG m_msg{};

 protected:
  std::vector<CMessageFilter*> m_aMsgFilter;
  std::vector<CIdleHandler*> m_aIdleHandler;
};
