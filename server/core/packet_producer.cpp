/*
 * Runs a device's packets through the sequencer and pushes what comes out to the queue as one
 * batch, all under one lock, so that batches enter the queue in the order the sequencer released
 * them.
 */
#include "server/core/packet_producer.h"

#include "server/core/packet_queue.h"

namespace q7 {

CPacketProducer::CPacketProducer(CPacketQueue& queue) : m_queue(queue) { m_out.reserve(2 * CPacketSequencer::kWindow); }

void CPacketProducer::SetStatus(CDeviceStatus* status) {
  std::lock_guard lock(m_mutex);
  m_sequencer.SetStatus(status);
  m_status = status;
}

bool CPacketProducer::HandlePacket(CPacket* packet) {
  std::lock_guard lock(m_mutex);
  m_out.clear();
  bool taken = true;
  const std::uint8_t type = packet->GetType();
  if (type != kPacketSilence && type != kPacketEndOfPlayback) {
    taken = m_sequencer.Push(packet, m_out);
  } else {
    m_sequencer.Flush(m_out);
    m_out.push_back(packet);
  }
  if (!m_out.empty()) {
    const std::size_t refused = m_queue.PushBatch(m_out);
    if (refused != 0 && m_status != nullptr) m_status->DroppedPackets.Add(refused);
  }
  m_out.clear();
  // False comes only from the sequencer: packets the full queue refused are counted, but do not
  // change the answer.
  return taken;
}

}  // namespace q7
