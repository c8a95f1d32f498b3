// The packets of one item between its producer (transport threads) and its consumer (its own strand).
// A ring of packet pointers that grows when full and keeps its storage, so that neither a push nor a pop
// allocates once the ring has reached the item's working size. It holds at most its maximum size: what a
// push finds no room for is returned to the pool, counted, and logged at most once a second, so that a
// consumer that falls behind costs bounded memory and relays live data again soon after it catches up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace q7 {

class CPacket;

class CPacketQueue {
 public:
  // The most packets one PopBatch hands out.
  static constexpr std::size_t kBatchSize = 16;
  // The default maximum: 32 MiB of packets. Large enough for a burst of a player or a stalled action to
  // pass without loss, small enough that a consumer keeping 80,000 packets a second is live again within
  // half a second once the overload ends.
  static constexpr std::size_t kMaxSize = 32768;
  // Overflow is logged at most this often.
  static constexpr std::uint64_t kOverflowLogIntervalMs = 1000;
  using Batch = std::vector<CPacket*>;

  explicit CPacketQueue(std::size_t initialCapacity = 256, std::size_t maxSize = kMaxSize);
  // Queued packets go back to the pool.
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Called, outside the lock, after a push found the queue empty. Set before packets flow.
  void SetNotify(std::function<void()> notify) { m_notify = std::move(notify); }

  // Takes the packets over, in order; those beyond the maximum size go back to the pool, counted. Returns
  // how many went back.
  std::size_t PushBatch(CPacket* const* packets, std::size_t count);
  std::size_t PushBatch(const Batch& packets) { return PushBatch(packets.data(), packets.size()); }
  // Appends up to kBatchSize packets from the front to `out` (which the caller keeps, cleared, for the next
  // call); true when packets remain.
  bool PopBatch(Batch& out);
  // Returns every queued packet to the pool ("Dropped {} packets" at warning level when there were some)
  // and resets both statistics.
  void Flush();

  // The largest size since construction or the last flush.
  std::uint64_t GetMaxSize() const;
  // The largest size since the last call, which resets it.
  std::uint64_t TakeRunningMaxSize();
  std::size_t GetSize() const;
  std::size_t GetCapacity() const;
  // Packets a push found no room for, since construction.
  std::uint64_t GetOverflowCount() const;

 private:
  void Grow(std::size_t needed);  // lock held
  void Note(std::size_t size);    // lock held

  std::function<void()> m_notify;
  mutable std::mutex m_mutex;
  std::vector<CPacket*> m_ring;
  std::size_t m_head = 0;   // index of the oldest packet
  std::size_t m_count = 0;  // packets queued
  std::uint64_t m_maxSize = 0;
  std::uint64_t m_runningMax = 0;
  const std::size_t m_limit;
  std::uint64_t m_overflow = 0;          // in all
  std::uint64_t m_overflowUnlogged = 0;  // since the last log line
  std::uint64_t m_overflowLoggedAt = 0;
  bool m_overflowLogged = false;
};

}  // namespace q7
