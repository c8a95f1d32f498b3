/*
 * Hands packet pointers from producers to a consumer in push order, under one mutex. PushBatch
 * appends what fits, then releases the surplus, logs and notifies after unlocking; PopBatch takes
 * one batch and tells whether more is waiting. The notification comes on the change from empty to
 * non-empty, so a consumer told that packets remain must keep popping by itself.
 */
#include "server/core/packet_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/app/log_mgr.h"
#include "platform/base/clock.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/packet.h"

namespace q7 {

// Both sizes are raised to at least kBatchSize and the ring starts no larger than the limit: 1000
// and 100 give a ring of 100. The ring is thus never empty, which the modulo indexing and the
// doubling in Grow rely on.
CPacketQueue::CPacketQueue(std::size_t initialCapacity, std::size_t maxSize)
    : m_ring(std::max<std::size_t>(std::min(initialCapacity, std::max(maxSize, kBatchSize)), kBatchSize)),
      m_limit(std::max(maxSize, kBatchSize)) {}

CPacketQueue::~CPacketQueue() {
  std::lock_guard lock(m_mutex);
  for (std::size_t i = 0; i < m_count; ++i) ReleasePacket(m_ring[(m_head + i) % m_ring.size()]);
  m_count = 0;
}

void CPacketQueue::Grow(std::size_t needed) {
  std::size_t capacity = m_ring.size();
  while (capacity < needed) capacity *= 2;
  std::vector<CPacket*> ring(capacity);
  // Unwraps the queue, oldest packet first, which is why the head restarts at 0.
  for (std::size_t i = 0; i < m_count; ++i) ring[i] = m_ring[(m_head + i) % m_ring.size()];
  m_ring.swap(ring);
  m_head = 0;
}

void CPacketQueue::Note(std::size_t size) {
  m_maxSize = std::max<std::uint64_t>(m_maxSize, size);
  m_runningMax = std::max<std::uint64_t>(m_runningMax, size);
}

std::size_t CPacketQueue::PushBatch(CPacket* const* packets, std::size_t count) {
  if (count == 0) return 0;
  bool wasEmpty = false;
  std::size_t taken = 0;
  std::uint64_t toLog = 0;
  {
    std::lock_guard lock(m_mutex);
    wasEmpty = m_count == 0;
    // m_count never exceeds m_limit, so the subtraction cannot wrap. With 32760 queued of 32768, a
    // push of 20 takes 8 and leaves 12 to release.
    taken = std::min(count, m_limit - m_count);
    if (m_count + taken > m_ring.size()) Grow(m_count + taken);
    for (std::size_t i = 0; i < taken; ++i) m_ring[(m_head + m_count + i) % m_ring.size()] = packets[i];
    m_count += taken;
    Note(m_count);
    if (taken < count) {
      m_overflow += count - taken;
      m_overflowUnlogged += count - taken;
      const std::uint64_t now = plat::Clock().NowMs();
      // The first overflow is logged at once; later drops add up until an overflowing push comes
      // late enough after the last line.
      if (!m_overflowLogged || now - m_overflowLoggedAt >= kOverflowLogIntervalMs) {
        toLog = std::exchange(m_overflowUnlogged, 0);
        m_overflowLoggedAt = now;
        m_overflowLogged = true;
      }
    }
  }
  for (std::size_t i = taken; i < count; ++i) ReleasePacket(packets[i]);
  if (toLog != 0)
    LogActionMessage(kLogWarning, "The packet queue is full: dropped {} packets\n", std::to_string(toLog));
  if (wasEmpty && taken != 0 && m_notify) m_notify();
  return count - taken;
}

bool CPacketQueue::PopBatch(Batch& out) {
  std::lock_guard lock(m_mutex);
  const std::size_t n = std::min(m_count, kBatchSize);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(m_ring[m_head]);
    m_head = (m_head + 1) % m_ring.size();
  }
  m_count -= n;
  if (m_count == 0) m_head = 0;
  // Matters after TakeRunningMaxSize has zeroed the running maximum: with 100 queued, the next pop
  // records the 84 that remain.
  Note(m_count);
  return m_count != 0;
}

void CPacketQueue::Flush() {
  std::lock_guard lock(m_mutex);
  m_maxSize = 0;
  m_runningMax = 0;
  if (m_count == 0) return;
  LogActionMessage(kLogWarning, "Dropped {} packets\n", std::to_string(m_count));
  for (std::size_t i = 0; i < m_count; ++i) ReleasePacket(m_ring[(m_head + i) % m_ring.size()]);
  m_count = 0;
  m_head = 0;
}

std::uint64_t CPacketQueue::GetMaxSize() const {
  std::lock_guard lock(m_mutex);
  return m_maxSize;
}

std::uint64_t CPacketQueue::TakeRunningMaxSize() {
  std::lock_guard lock(m_mutex);
  const std::uint64_t value = m_runningMax;
  m_runningMax = 0;
  return value;
}

std::size_t CPacketQueue::GetSize() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}

std::uint64_t CPacketQueue::GetOverflowCount() const {
  std::lock_guard lock(m_mutex);
  return m_overflow;
}

std::size_t CPacketQueue::GetCapacity() const {
  std::lock_guard lock(m_mutex);
  return m_ring.size();
}

}  // namespace q7
