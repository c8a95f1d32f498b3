/*
 * Runs an Asio io_context on a group of threads that Start creates and Stop joins. A work guard
 * keeps run() from returning while the pool is idle; Stop drops it, so the threads leave once the
 * pending work is gone. Each thread passes through ThreadMain, which names it and calls the
 * start-up hook, and then RunLogged, which goes on after a handler throws. Whether the thread
 * group exists tells if the service is running, and the stop handlers share one mutex with the
 * flag that refuses new ones.
 */
#include "server/runtime/io_service.h"

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <exception>
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "platform/base/thread.h"

namespace q7 {

namespace {

// Numbers every pool thread of the process; a restarted pool goes on from here.
std::atomic<std::uint64_t> g_nextThreadNumber{0};

void LogHandlerFailure(const std::string& what) {
  const std::string line = fmt::format("{}: an I/O handler failed: {}", plat::CurrentThreadName(), what);
  if (ILogMgr* log = GetAppContext()->GetLogMgr())
    log->Log(kLogError, line);
  else
    fmt::print(stderr, "{}\n", line);
}

}  // namespace

CIOService::CIOService(std::uint8_t threadCount, ThreadInit threadInit)
    : m_threadCount(PoolSize(threadCount, ProcessorCount())), m_threadInit(std::move(threadInit)) {}

CIOService::CIOService(unsigned threadCount, std::string name, std::string kernelName)
    : boost::asio::io_context(threadCount <= 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
      m_threadCount(std::max(threadCount, 1u)),
      m_name(std::move(name)),
      m_kernelName(std::move(kernelName)) {}

CIOService::~CIOService() { Stop(); }

unsigned CIOService::PoolSize(std::uint8_t requested, unsigned processors) {
  // An automatic size on 300 processors gives 255 and on 2 gives 4; a request for 2 is raised to 4
  // as well.
  unsigned count = requested != 0 ? requested : std::min(processors, 255u);
  return std::max(count, 4u);
}

unsigned CIOService::ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call fails when the kernel's mask is larger than
  // cpu_set_t; the online count then stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::string CIOService::ThreadName(std::uint64_t number) { return fmt::format("Q7 io_service thread {}", number); }

std::string CIOService::KernelThreadName(std::uint64_t number) { return fmt::format("Q7 io {}", number); }

void CIOService::Start() {
  if (m_threads) return;
  {
    std::lock_guard lock(m_stopHandlersLock);
    m_stopping = false;
  }
  // A context that ran out of work stays stopped, and run() would return at once without this.
  restart();
  // Must come before the threads: with an empty queue and no guard, run() would return and the
  // thread would end.
  m_work.emplace(get_executor());
  m_threads = std::make_unique<boost::thread_group>();
  for (unsigned i = 0; i < m_threadCount; ++i) {
    const std::uint64_t number = m_name.empty() ? g_nextThreadNumber.fetch_add(1) : m_nextNumber++;
    m_threads->create_thread([this, number] { ThreadMain(number); });
  }
}

std::uint64_t CIOService::AddStopHandler(std::function<void()> handler) {
  std::lock_guard lock(m_stopHandlersLock);
  if (m_stopping) return 0;
  const std::uint64_t id = m_nextStopHandler++;
  m_stopHandlers.emplace(id, std::move(handler));
  return id;
}

void CIOService::RemoveStopHandler(std::uint64_t id) {
  std::lock_guard lock(m_stopHandlersLock);
  m_stopHandlers.erase(id);
}

void CIOService::Stop() {
  if (!m_threads) return;
  std::map<std::uint64_t, std::function<void()>> handlers;
  {
    std::lock_guard lock(m_stopHandlersLock);
    // Flag and swap share one lock, so a handler is either in the swapped map and gets run, or is
    // refused with 0.
    m_stopping = true;
    handlers.swap(m_stopHandlers);
  }
  // Run without the lock, so a handler may itself add or remove stop handlers without a deadlock.
  for (auto& [id, handler] : handlers) handler();
  // Has to precede RunLogged, which would otherwise never return on this thread.
  m_work.reset();
  RunLogged();
  m_threads->join_all();
  m_threads.reset();
}

void CIOService::ThreadMain(std::uint64_t number) {
  if (m_name.empty())
    plat::SetCurrentThreadName(ThreadName(number), KernelThreadName(number));
  else
    plat::SetCurrentThreadName(fmt::format("{} thread {}", m_name, number), fmt::format("{} {}", m_kernelName, number));
  if (m_threadInit) {
    try {
      m_threadInit();
    } catch (const std::exception& e) {
      LogHandlerFailure(fmt::format("thread start-up: {}", e.what()));
    } catch (...) {
      LogHandlerFailure("thread start-up: unknown exception");
    }
  }
  RunLogged();
}

void CIOService::RunLogged() {
  // run() lets a handler's exception out to its caller and may be entered again without restart().
  // A normal return means the context has stopped.
  for (;;) {
    try {
      run();
      return;
    } catch (const std::exception& e) {
      LogHandlerFailure(e.what());
    } catch (...) {
      LogHandlerFailure("unknown exception");
    }
  }
}

}  // namespace q7
