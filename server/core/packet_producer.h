// The packet handler of an item's input device: puts the packets back into sequence order and queues every
// packet that leaves the sequencer in one batch. A silence or end-of-playback packet first lets out every
// packet the sequencer holds. What a full queue refuses counts as dropped in the device's status, as the
// sequencer's gaps do (a datagram the kernel dropped shows there as a gap).
#pragma once

#include <mutex>

#include "server/core/packet_sequencer.h"
#include "server/transports/transport.h"

namespace q7 {

class CPacketQueue;

class CPacketProducer : public IPacketHandler {
 public:
  explicit CPacketProducer(CPacketQueue& queue);
  CPacketProducer(const CPacketProducer&) = delete;
  CPacketProducer& operator=(const CPacketProducer&) = delete;
  virtual ~CPacketProducer() = default;

  void SetStatus(CDeviceStatus* status) override;
  // False when the sequencer refused the packet: the caller keeps it.
  bool HandlePacket(CPacket* packet) override;
  virtual IPacketHandler* GetHandler() { return this; }

 private:
  CPacketQueue& m_queue;
  std::mutex m_mutex;  // transports of one device hand packets over one at a time; this keeps it so
  CPacketSequencer m_sequencer;
  CDeviceStatus* m_status = nullptr;
  CPacketSequencer::PacketList m_out;  // reused: no allocation per packet
};

}  // namespace q7
