// A periodic timer that calls its handler on the owner's strand until it is cancelled. The
// expiry is kept on the steady clock, so setting the wall clock neither holds nor hurries it.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/sync.h"
#include "server/runtime/handler_memory.h"

namespace q7 {

class CDeadlineTimer : public std::enable_shared_from_this<CDeadlineTimer> {
 public:
  using Strand = boost::asio::io_context::strand;
  using Handler = std::function<void()>;

  // The timer waits on the service the strand serves (the server context's I/O pool).
  // Always held by a shared pointer: an armed timer holds one on itself.
  explicit CDeadlineTimer(std::shared_ptr<Strand> strand);
  CDeadlineTimer(const CDeadlineTimer&) = delete;
  CDeadlineTimer& operator=(const CDeadlineTimer&) = delete;

  // Calls `handler` every `periodMs` after the previous call has returned, on the owner's
  // strand. The handler runs outside the lock that Start and Cancel take, so an owner may
  // start or ask a timer under a lock of its own that the handler takes too. Called once per timer.
  void Start(std::uint64_t periodMs, Handler handler);
  // From any thread, also from the handler itself: no call starts after it, and a call that
  // is running on another thread has returned when it returns.
  void Cancel();
  bool IsRunning() const;

 private:
  void Arm(std::uint64_t periodMs);  // lock held
  void OnExpiry(const boost::system::error_code& error, std::uint64_t periodMs);

  boost::asio::steady_timer m_timer;
  mutable plat::CriticalSection m_lock;  // m_handler and m_timer
  // Held while the handler runs, so Cancel can wait for a call on another thread (recursive: the
  // handler may cancel its own timer).
  plat::CriticalSection m_callLock;
  // Shared, so that a tick runs its own reference (the handler may cancel its timer) without copying it.
  std::shared_ptr<const Handler> m_handler;
  std::shared_ptr<Strand> m_strand;
  CHandlerMemory m_waitMemory;  // each tick's wait: no allocation per period
};

}  // namespace q7
