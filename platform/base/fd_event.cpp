#include "platform/base/fd_event.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>

namespace plat {

FdEvent::FdEvent(bool manualReset, bool initialState) : m_manual(manualReset) {
  m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (initialState) Set();
}

FdEvent::~FdEvent() { ::close(m_fd); }

// The counter is 0 (unset) or 1 (set): Set adds 1 only while unset, so the
// counter never grows and one read always clears it.
void FdEvent::Set() {
  if (IsSet()) return;
  std::uint64_t one = 1;
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void FdEvent::Reset() {
  std::uint64_t value = 0;
  while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool FdEvent::IsSet() const {
  pollfd p{m_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool FdEvent::Wait(std::uint32_t timeoutMs) {
  pollfd p{m_fd, POLLIN, 0};
  int timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeoutMs);
  for (;;) {
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    break;
  }
  if (!m_manual) {
    std::uint64_t value = 0;
    // Another waiter of an auto-reset event may have taken it first.
    if (::read(m_fd, &value, sizeof value) < 0) return false;
  }
  return true;
}

bool SetCurrentThreadIdlePriority() {
  sched_param param{};
  param.sched_priority = 0;
  return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0;
}

}  // namespace plat
