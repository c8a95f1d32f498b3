// Puts the packets of a datagram link back into sequence-number order (header bytes 5-6, wrapping at
// 65536): releases them in order, holds early ones back in a window of 20, gives up on a gap when the
// window is full, and takes a packet far behind as a restart of the sender. Packets a little behind
// (up to 63, duplicates too) are queued and released out of order when the window fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/pipeline/packet.h"
#include "server/transports/stat_counter.h"

namespace q7 {

class CPacketSequencer {
 public:
  using PacketList = std::vector<CPacket*>;

  static constexpr std::size_t kWindow = 20;
  // More than this many numbers behind resets the stage.
  static constexpr std::uint16_t kStaleLimit = 63;

  CPacketSequencer() { m_queue.reserve(kWindow); }
  // Queued packets go back to the pool.
  ~CPacketSequencer() { Reset(); }
  CPacketSequencer(const CPacketSequencer&) = delete;
  CPacketSequencer& operator=(const CPacketSequencer&) = delete;

  // Counts go to this record; none counts nothing.
  void SetStatus(CDeviceStatus* status) { m_status = status; }

  // Takes the packet (released to `out` or queued; true) or refuses it (false: the caller keeps it).
  // One call appends at most kWindow packets: an output list with that capacity, cleared between
  // calls, never allocates.
  bool Push(CPacket* packet, PacketList& out);
  // Appends every queued packet in queue order, resets the stage and returns the number appended.
  std::size_t Flush(PacketList& out);
  // Queued packets go back to the pool (not to an output); the stage starts again.
  void Reset();

  bool IsStarted() const { return m_started; }
  std::uint16_t GetExpected() const { return m_expected; }
  std::size_t GetQueued() const { return m_queue.size(); }

 private:
  // Queues the packet in its sorted place, counting a sequence error when it does not continue the queue.
  void Insert(CPacket* packet);
  // The window is full: releases the oldest queued packet and what follows it; returns the count.
  std::size_t ReleaseOldest(PacketList& out);
  // Releases from the front of the queue while it continues the sequence; returns the count.
  std::size_t ReleaseRun(PacketList& out);
  void Count(CStatCounter CDeviceStatus::*counter, std::uint64_t n) {
    if (m_status != nullptr && n != 0) (m_status->*counter).Add(n);
  }

  CDeviceStatus* m_status = nullptr;
  bool m_started = false;
  std::uint16_t m_expected = 0;
  PacketList m_queue;  // never more than kWindow packets, sorted
};

}  // namespace q7
