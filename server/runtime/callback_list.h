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
    return id;
  }

  // Removes every entry with this id (none when it is unknown) and sets the id to 0. Waits for
  // a Fire that is running on another thread.
  void Remove(std::int32_t& id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [id](const auto& entry) { return entry.first == id; });
    id = 0;
  }

  // Calls every callback in the order of adding, holding the list's lock: a callback must not
  // add to or remove from the list that fires it.
  template <class... Args>
  void Fire(Args&&... args) {
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_entries)
      if (entry.second) entry.second(args...);
  }

 private:
  inline static std::atomic<std::int32_t> s_nextId{0};

  std::vector<std::pair<std::int32_t, Callback>> m_entries;
  std::mutex m_mutex;
};

}  // namespace q7
