// The server's one I/O thread pool: an io_context served by a fixed set of threads. Strands,
// sockets and timers of every transport, item and client are made on it. A service of one purpose
// (the control port's) is the same with a count and names of its own.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost {
class thread_group;
}

namespace q7 {

class CIOService : public boost::asio::io_context {
 public:
  // Runs first on every pool thread, before the thread serves any handler.
  using ThreadInit = std::function<void()>;

  // threadCount 0 takes the processors this process may run on; either way the pool has at
  // least 4 threads.
  explicit CIOService(std::uint8_t threadCount = 0, ThreadInit threadInit = {});
  // A service of one purpose: exactly `threadCount` threads (at least 1), named "{name} thread N" in the
  // log and "{kernelName} N" for the kernel, N counting from 1 per service. With one thread the service
  // skips the hand-offs between threads (Asio's concurrency hint 1).
  CIOService(unsigned threadCount, std::string name, std::string kernelName);
  // Stops the pool first (see Stop), so no thread is left running on a destroyed service.
  ~CIOService();
  CIOService(const CIOService&) = delete;
  CIOService& operator=(const CIOService&) = delete;

  // Creates the threads; does nothing while they exist. A stopped pool starts again.
  void Start();
  // Lets the threads finish once no work is pending (pending handlers may run on the caller),
  // then joins them; does nothing when stopped. A timer that is still armed keeps it waiting.
  // Call from outside the pool; Start and Stop are not called concurrently.
  void Stop();

  // Work that would keep Stop waiting on a peer (a request under way) leaves how to end it at once:
  // Stop runs every such handler before it waits. 0 (nothing kept) once Stop has begun, until the next
  // Start: the work must then end without starting. The number removes the handler; removing one
  // that Stop is running or has run is harmless.
  std::uint64_t AddStopHandler(std::function<void()> handler);
  void RemoveStopHandler(std::uint64_t id);

  unsigned GetThreadCount() const { return m_threadCount; }
  bool IsRunning() const { return m_threads != nullptr; }

  // The pool size for a requested count (0 = automatic) on `processors` processors: the
  // processor count, at most 255, when 0 is asked; never below 4.
  static unsigned PoolSize(std::uint8_t requested, unsigned processors);
  // Processors in this process's affinity mask, as nproc counts them.
  static unsigned ProcessorCount();
  // The names a pool thread carries: whole for the log, short for the kernel.
  static std::string ThreadName(std::uint64_t number);
  static std::string KernelThreadName(std::uint64_t number);

 private:
  void ThreadMain(std::uint64_t number);
  // Runs the service until it stops, logging and re-entering after every handler exception.
  void RunLogged();

  unsigned m_threadCount;
  ThreadInit m_threadInit;
  std::string m_name, m_kernelName;  // a purpose service's; empty for the pool
  std::uint64_t m_nextNumber = 1;    // a purpose service's next thread number
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::mutex m_stopHandlersLock;
  std::map<std::uint64_t, std::function<void()>> m_stopHandlers;
  std::uint64_t m_nextStopHandler = 1;
  bool m_stopping = false;
  std::unique_ptr<boost::thread_group> m_threads;
};

}  // namespace q7
