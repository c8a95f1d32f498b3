// A lock for a pointer to a callee that is called without the lock held (a sink, a client), so that the
// callee may call back in: whoever clears or replaces the pointer waits until the calls that other threads
// made through the old one have returned. A call on the waiting thread itself never blocks it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class CCallGate {
 public:
  using Lock = std::unique_lock<std::mutex>;
  Lock Hold() { return Lock(m_mutex); }

  // With the lock held: runs fn with the lock released, counted as this thread's call out.
  template <class F>
  void CallOut(Lock& lock, F&& fn) {
    const auto self = std::this_thread::get_id();
    m_active.push_back(self);
    lock.unlock();
    struct Relock {
      CCallGate& gate;
      Lock& lock;
      std::thread::id self;
      ~Relock() {
        lock.lock();
        gate.m_active.erase(std::find(gate.m_active.begin(), gate.m_active.end(), self));
        gate.m_done.notify_all();
      }
    } relock{*this, lock, self};
    fn();
  }

  // With the lock held: waits until no other thread is calling out.
  void WaitForOthers(Lock& lock) {
    const auto self = std::this_thread::get_id();
    m_done.wait(lock, [&] {
      return std::all_of(m_active.begin(), m_active.end(), [&](std::thread::id id) { return id == self; });
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::vector<std::thread::id> m_active;
};

}  // namespace plat
