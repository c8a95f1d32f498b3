/*
 * Reorders packets by comparing each sequence number with the one expected next. Push releases a
 * packet that matches, together with the queued run behind it, queues one that is early or
 * slightly late, and refuses one far behind after resetting. A packet counts as delivered when it
 * is released, not when it is queued.
 */
#include "server/core/packet_sequencer.h"

namespace q7 {

namespace {

// a sorts before b: a lower number within the window, taken as plain numbers without wrap-around.
bool SortsBefore(const CPacket* a, const CPacket* b) {
  // Numbers on both sides of the wrap, such as 65535 and 0, sort neither way and so keep their
  // order of arrival.
  const unsigned sa = a->GetSequence();
  const unsigned sb = b->GetSequence();
  return sa < sb && sb - sa < CPacketSequencer::kWindow;
}

}  // namespace

bool CPacketSequencer::Push(CPacket* packet, PacketList& out) {
  const std::uint16_t s = packet->GetSequence();
  std::size_t released = 0;
  bool taken = true;
  if (!m_started) {
    out.push_back(packet);
    m_expected = static_cast<std::uint16_t>(s + 1);
    m_started = true;
    released = 1;
  } else if (s == m_expected) {
    out.push_back(packet);
    m_expected = static_cast<std::uint16_t>(s + 1);
    released = 1 + ReleaseRun(out);
  } else {
    // The distance ahead, modulo 65536. With 100 expected, 103 gives 3 and is queued, 37 gives
    // 65473 (63 behind) and is queued too, while 36 gives 65472 and resets the stage.
    const std::uint16_t d = static_cast<std::uint16_t>(s - m_expected);
    if (d < 32768 || d > 65536 - 64) {
      Insert(packet);
      if (m_queue.size() == kWindow) released = ReleaseOldest(out);
    } else {
      Reset();
      Count(&CDeviceStatus::DroppedPackets, 1);
      taken = false;
    }
  }
  Count(&CDeviceStatus::Packets, released);
  return taken;
}

void CPacketSequencer::Insert(CPacket* packet) {
  const unsigned s = packet->GetSequence();
  // A packet entering an empty queue counts too: with 10 expected, the arrivals 12, 13, 15 make
  // two errors, for 12 and 15.
  if (m_queue.empty() || unsigned{m_queue.back()->GetSequence()} + 1 != s) Count(&CDeviceStatus::SequenceErrors, 1);
  m_queue.push_back(packet);
  // A stable insertion sort in place: the queue was sorted, so the newcomer moves to its place.
  for (std::size_t j = m_queue.size() - 1; j > 0 && SortsBefore(m_queue[j], m_queue[j - 1]); --j)
    std::swap(m_queue[j], m_queue[j - 1]);
}

std::size_t CPacketSequencer::ReleaseOldest(PacketList& out) {
  CPacket* first = m_queue.front();
  const std::uint16_t t = first->GetSequence();
  // With 10 expected and 13 the oldest queued, the numbers 10 to 12 are given up and 3 is counted.
  Count(&CDeviceStatus::DroppedPackets, t > m_expected ? std::uint64_t{t} - m_expected : 1);
  m_expected = static_cast<std::uint16_t>(t + 1);
  out.push_back(first);
  m_queue.erase(m_queue.begin());
  return 1 + ReleaseRun(out);
}

// Stops at the first packet that does not match, so a late one at the front holds back those
// behind it until the window fills.
std::size_t CPacketSequencer::ReleaseRun(PacketList& out) {
  std::size_t n = 0;
  while (n < m_queue.size() && m_queue[n]->GetSequence() == m_expected) {
    out.push_back(m_queue[n]);
    m_expected = static_cast<std::uint16_t>(m_expected + 1);
    ++n;
  }
  m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

// Hands the queued packets to the caller, unlike Reset, which releases them to the pool; gaps
// between them are not counted as dropped.
std::size_t CPacketSequencer::Flush(PacketList& out) {
  const std::size_t n = m_queue.size();
  out.insert(out.end(), m_queue.begin(), m_queue.end());
  m_queue.clear();
  m_expected = 0;
  m_started = false;
  Count(&CDeviceStatus::Packets, n);
  return n;
}

void CPacketSequencer::Reset() {
  for (CPacket* packet : m_queue) ReleasePacket(packet);
  m_queue.clear();
  m_expected = 0;
  m_started = false;
}

}  // namespace q7
