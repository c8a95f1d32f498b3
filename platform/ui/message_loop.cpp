/*
 * Pumps a thread's messages and fits idle work between them. Run peeks while idle work is armed,
 * blocks in GetMessageW once it is not, and offers each message to the filters before translation
 * and dispatch. The lists have no lock, so changes to them belong on the loop's thread.
 */
#include "platform/ui/message_loop.h"

#include <algorithm>

#include "platform/ui/input.h"

namespace {

constexpr UINT kPaint = 0x000F;
constexpr UINT kCaretBlink = 0x0118;

template <class T>
BOOL AddOnce(std::vector<T*>& list, T* item) {
  if (!item || std::find(list.begin(), list.end(), item) != list.end()) return FALSE;
  list.push_back(item);
  return TRUE;
}

template <class T>
BOOL RemoveFrom(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return FALSE;
  // Erasing in place keeps the others in order, which the walks below depend on.
  list.erase(it);
  return TRUE;
}

}  // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) { return AddOnce(m_aMsgFilter, filter); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) { return RemoveFrom(m_aMsgFilter, filter); }
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) { return AddOnce(m_aIdleHandler, handler); }
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) { return RemoveFrom(m_aIdleHandler, handler); }

int CMessageLoop::Run() {
  bool doIdle = true;
  int idleCount = 0;
  for (;;) {
    // PM_NOREMOVE leaves the message queued for GetMessageW, which also reports WM_QUIT by
    // returning 0.
    while (doIdle && !PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE))
      if (!OnIdle(idleCount++)) doIdle = false;
    BOOL r = GetMessageW(&m_msg, nullptr, 0, 0);
    if (r == 0) break;
    if (r == -1) continue;  // only for a bad window filter, which this loop never passes
    if (!PreTranslateMessage(&m_msg)) {
      TranslateMessage(&m_msg);
      DispatchMessageW(&m_msg);
    }
    // A message taken by a filter counts here too.
    if (IsIdleMessage(&m_msg)) {
      doIdle = true;
      idleCount = 0;
    }
  }
  return static_cast<int>(m_msg.wParam);
}

BOOL CMessageLoop::IsIdleMessage(const MSG* msg) {
  switch (msg->message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case kPaint:
    case kCaretBlink:
      return FALSE;
    default:
      return TRUE;
  }
}

BOOL CMessageLoop::PreTranslateMessage(MSG* pMsg) {
  // A filter may remove itself or others while it runs: walk a copy.
  std::vector<CMessageFilter*> filters = m_aMsgFilter;
  // A filter removed during the walk may still be called from the copy, so it must outlive the
  // walk.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it)
    if ((*it)->PreTranslateMessage(pMsg)) return TRUE;
  return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
  std::vector<CIdleHandler*> handlers = m_aIdleHandler;
  BOOL more = FALSE;
  // No early exit: if two handlers answer TRUE and FALSE, the next pass calls both again.
  for (CIdleHandler* h : handlers)
    if (h->OnIdle()) more = TRUE;
  return more;
}
