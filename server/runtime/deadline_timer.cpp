#include "server/runtime/deadline_timer.h"

#include <boost/asio/bind_executor.hpp>
#include <chrono>

namespace q7 {

CDeadlineTimer::CDeadlineTimer(std::shared_ptr<Strand> strand)
    : m_timer(strand->context()), m_strand(std::move(strand)) {}

void CDeadlineTimer::Start(std::uint64_t periodMs, Handler handler) {
  plat::CriticalSectionLock lock(m_lock);
  m_handler = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  if (m_handler) Arm(periodMs);
}

void CDeadlineTimer::Cancel() {
  {
    plat::CriticalSectionLock lock(m_lock);
    m_handler = nullptr;
    m_timer.cancel();
  }
  // A call running on another thread has returned once the call lock is ours.
  plat::CriticalSectionLock wait(m_callLock);
}

bool CDeadlineTimer::IsRunning() const {
  plat::CriticalSectionLock lock(m_lock);
  return static_cast<bool>(m_handler);
}

void CDeadlineTimer::Arm(std::uint64_t periodMs) {
  m_timer.expires_after(std::chrono::milliseconds(periodMs));
  m_timer.async_wait(boost::asio::bind_executor(
      *m_strand, WithMemory(m_waitMemory, [self = shared_from_this(), periodMs](const boost::system::error_code& error) {
        self->OnExpiry(error, periodMs);
      })));
}

void CDeadlineTimer::OnExpiry(const boost::system::error_code& error, std::uint64_t periodMs) {
  plat::CriticalSectionLock call(m_callLock);
  std::shared_ptr<const Handler> handler;
  {
    plat::CriticalSectionLock lock(m_lock);
    if (!m_handler) return;
    // Its own reference runs: the handler may cancel its own timer, which empties m_handler.
    handler = m_handler;
  }
  if (!error) (*handler)();
  // A handler that cancelled its timer leaves it idle at once, holding no wait (and no
  // reference on itself) that would keep the pool's Stop waiting one more period.
  plat::CriticalSectionLock lock(m_lock);
  if (m_handler) Arm(periodMs);
}

}  // namespace q7
