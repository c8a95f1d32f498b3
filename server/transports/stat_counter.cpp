#include "server/transports/stat_counter.h"

#include "platform/base/clock.h"

namespace q7 {

std::uint32_t CStatCounter::Now() { return static_cast<std::uint32_t>(plat::Clock().NowMs()); }

CStatCounter::CStatCounter() : m_sampleTime(Now()), m_lastTime(m_sampleTime.load(std::memory_order_relaxed)) {}

void CStatCounter::Add(std::uint64_t n) {
  m_total.fetch_add(n, std::memory_order_relaxed);
  m_pending.fetch_add(n, std::memory_order_relaxed);
  if (n != 0) m_lastTime.store(Now(), std::memory_order_relaxed);
}

double CStatCounter::Rate() {
  // The sample time before the clock: a sample another reader takes meanwhile is then stamped no
  // earlier than the sample read here, so the exchange below fails on it. Read the other way round,
  // a sample stamped after `now` made the difference wrap, and this reader moved the sample time
  // back and took an empty window as a zero rate.
  std::uint32_t sample = m_sampleTime.load(std::memory_order_acquire);
  const std::uint32_t now = Now();
  const std::uint32_t elapsed = now - sample;
  if (elapsed < kSampleMs) return m_rate.load(std::memory_order_relaxed);
  // Two readers at once: the one that moves the sample time takes the sample, the other keeps the last rate.
  if (!m_sampleTime.compare_exchange_strong(sample, now, std::memory_order_acq_rel, std::memory_order_relaxed))
    return m_rate.load(std::memory_order_relaxed);
  const std::uint64_t pending = m_pending.exchange(0, std::memory_order_relaxed);
  const double rate = static_cast<double>(pending) * 1000.0 / static_cast<double>(elapsed);
  m_rate.store(rate, std::memory_order_relaxed);
  return rate;
}

void CStatCounter::Reset(bool full) {
  m_total.store(0, std::memory_order_relaxed);
  if (!full) return;
  const std::uint32_t now = Now();
  m_pending.store(0, std::memory_order_relaxed);
  m_rate.store(0.0, std::memory_order_relaxed);
  m_sampleTime.store(now, std::memory_order_relaxed);
  m_lastTime.store(now, std::memory_order_relaxed);
}

void CDeviceStatus::Reset(bool full) {
  for (CStatCounter* c : {&TxBytes, &TxFailedBytes, &Packets, &SequenceErrors, &DroppedPackets, &RxBytes,
                          &RxDroppedBytes, &KernelDrops})
    c->Reset(full);
  RxBytesAtStop.store(RxBytes.GetTotal(), std::memory_order_relaxed);
}

}  // namespace q7
