// Traffic counters of an input device. Transports and the packet handler add to them on I/O threads
// while the status rules and views read them on others, so every field is atomic and a rate sample
// takes the pending amount in one exchange: nothing added meanwhile is lost or counted twice.
#pragma once

#include <atomic>
#include <cstdint>

namespace q7 {

class CStatCounter {
 public:
  // Rates are resampled at most this often.
  static constexpr std::uint32_t kSampleMs = 1000;

  // All zero, both times now.
  CStatCounter();
  CStatCounter(const CStatCounter&) = delete;
  CStatCounter& operator=(const CStatCounter&) = delete;

  // Adds to the total and to the amount pending for the next rate; a non-zero amount stamps the last time.
  void Add(std::uint64_t n);
  // Amount per second: resampled when at least kSampleMs passed since the last sample (tick counts
  // compared by unsigned difference, so a wrap does not disturb it), else the rate of the last sample.
  double Rate();
  double GetRate() { return Rate(); }
  // Zeroes the total; a full reset also zeroes the pending amount and the rate and sets both times to now.
  void Reset(bool full);

  std::uint64_t GetTotal() const { return m_total.load(std::memory_order_relaxed); }
  std::uint64_t GetPending() const { return m_pending.load(std::memory_order_relaxed); }
  // The rate of the last sample, without resampling.
  double GetLastRate() const { return m_rate.load(std::memory_order_relaxed); }
  std::uint32_t GetSampleTime() const { return m_sampleTime.load(std::memory_order_relaxed); }
  std::uint32_t GetLastTime() const { return m_lastTime.load(std::memory_order_relaxed); }

  // The millisecond tick count the counters stamp with (the process clock, which tests replace).
  static std::uint32_t Now();

 private:
  std::atomic<std::uint64_t> m_total{0};
  std::atomic<std::uint64_t> m_pending{0};
  std::atomic<double> m_rate{0.0};
  std::atomic<std::uint32_t> m_sampleTime;
  std::atomic<std::uint32_t> m_lastTime;
};

// The name the status and network code use for the same counter.
using CTrafficCounter = CStatCounter;

// The status record of one device: what its transport received and sent, and what the sequencing
// stage made of the packets.
class CDeviceStatus {
 public:
  CStatCounter TxBytes;
  CStatCounter TxFailedBytes;
  CStatCounter Packets;
  CStatCounter SequenceErrors;
  CStatCounter DroppedPackets;
  CStatCounter RxBytes;
  CStatCounter RxDroppedBytes;
  // Datagrams the kernel dropped at the input's socket for want of receive buffer; counted only by
  // transports that read from such a socket, which set the flag.
  CStatCounter KernelDrops;
  std::atomic<bool> CountsKernelDrops{false};
  std::atomic<std::uint64_t> RxBytesAtStop{0};

  // Resets every counter with the same flag, then takes RxBytesAtStop from the (now zero) RxBytes total.
  void Reset(bool full);
};

}  // namespace q7
