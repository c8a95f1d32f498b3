// A thread-safe list of callbacks addressed by integer ids. Ids come from one process-wide
// counter per kind of callable, so ids of two lists of one kind never collide; 0 names none.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace q7 {

template <class Signature = void()>
class CCallbackList {
 public:
  using Callback = std::function<Signature>;

  // Appends the callback and returns its id (from 1 on).
  std::int32_t Add(Callback callback) {
    std::lock_guard lock(m_mutex);
    const std::int32_t id = s_nextId.fetch_add(1, std::memory_order_relaxed) + 1;
    m_entries.emplace_back(id, std::move(callback));
    m_count.store(m_entries.size(), std::memory_order_release);
    return id;
  }

  // Removes every entry with this id (none when it is unknown) and sets the id to 0. Waits for
  // a Fire that is running on another thread.
  void Remove(std::int32_t& id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [id](const auto& entry) { return entry.first == id; });
    m_count.store(m_entries.size(), std::memory_order_release);
    id = 0;
  }

  std::size_t Count() const { return m_count.load(std::memory_order_acquire); }

  // Calls every callback in the order of adding, holding the list's lock: a callback must not
  // add to or remove from the list that fires it. An empty list takes no lock (a packet path fires
  // its lists per packet, most of them empty); a callback added meanwhile is called from the next Fire.
  template <class... Args>
  void Fire(Args&&... args) {
    if (m_count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_entries)
      if (entry.second) entry.second(args...);
  }

 private:
  inline static std::atomic<std::int32_t> s_nextId{0};

  std::vector<std::pair<std::int32_t, Callback>> m_entries;
  std::atomic<std::size_t> m_count{0};  // m_entries' size, read without the lock
  std::mutex m_mutex;
};

}  // namespace q7
