// The packets of one item between its producer (transport threads) and its consumer (its own strand).
// A ring of packet pointers that grows when full and keeps its storage, so that neither a push nor a pop
// allocates once the ring has reached the item's working size; it has no size limit and never drops.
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
  using Batch = std::vector<CPacket*>;

  explicit CPacketQueue(std::size_t initialCapacity = 256);
  // Queued packets go back to the pool.
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Called, outside the lock, after a push found the queue empty. Set before packets flow.
  void SetNotify(std::function<void()> notify) { m_notify = std::move(notify); }

  // Takes the packets over, in order.
  void PushBatch(CPacket* const* packets, std::size_t count);
  void PushBatch(const Batch& packets) { PushBatch(packets.data(), packets.size()); }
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
};

}  // namespace q7
