// The base of every transmit action: it owns a device whose transport carries the outgoing copies, and
// it is that device's packet handler, so what peers send back on the same socket reaches the action.
// Race-control packets coming back go towards the vehicle through the item's input; anything else is
// left to the transport.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "platform/base/sync.h"
#include "server/pipeline/packet_action.h"
#include "server/pipeline/transmit_transport.h"

namespace q7 {

// A packet's 1024 bytes with a sequence number of the sender's own, held in place (on the stack): a transmit
// action stamps every packet it sends, and a pool buffer per packet would cost a lock and a free-list walk.
class CStampedPacket {
 public:
  CStampedPacket(const CPacket& packet, std::uint16_t sequence);
  CStampedPacket(const CStampedPacket&) = delete;
  CStampedPacket& operator=(const CStampedPacket&) = delete;
  const CPacket& Get() const { return *std::launder(reinterpret_cast<const CPacket*>(m_bytes)); }

 private:
  alignas(CPacket) std::uint8_t m_bytes[kPacketSize];
};

class CRaceControlPacketAction : public CPacketAction, public IPacketHandler {
 public:
  // What Transmit did with a packet.
  enum class TransmitResult {
    kNoTransport,  // none was open (or could be made): nothing sent, nothing counted
    kSent,         // Packets and Bytes counted
    kFailed,       // the transport was closed and error counter 1 counted
  };

  // Makes the device (none when no device maker is installed) with this action as its packet handler.
  explicit CRaceControlPacketAction(IPacketAction* parent);
  // Closes the transport and drops a renewal callback a missing Stop left behind before the device goes.
  ~CRaceControlPacketAction() override;

  // Registers RenewTransport with the output stream; the children are not started.
  void Start() override;
  // Removes the renewal callback; the children are not stopped. The transport stays open.
  void Stop() override;
  // Ok while the device's transport is open; else error.
  int GetState() override;

  // The transport of this action's kind, set up but not opened; null when it cannot be made.
  virtual std::unique_ptr<IPacketTransport> CreateTransport() = 0;

  // Under the lock: CreateTransport, then the device takes it and starts it. Null when none was made.
  IPacketTransport* OpenTransport();
  // Under the lock: the device stops its transport and drops it.
  void CloseTransport();
  // The device's current transport, read without the lock (see Transmit for sending).
  IPacketTransport* GetTransport();
  // Under the lock: the transport looks at the machine's adapters again.
  void RenewTransport();

  // IPacketHandler: the device's status record is not used.
  void SetStatus(CDeviceStatus*) override {}
  // A race-control packet (type 6) goes to the item input's last peer and is released (true); any
  // other type is refused (false) and left to the transport.
  bool HandlePacket(CPacket* packet) override;

 protected:
  // Sends through the current transport under the lock, so that a close on another thread never takes the
  // transport away mid-send. openWhenClosed: OpenTransport when there is none. With a sequence, a copy
  // stamped with it is sent (and the sequence advances only when there is a transport); without, the
  // packet as it is.
  TransmitResult Transmit(const CPacket& packet, std::uint16_t* sequence, bool openWhenClosed);
  // Stamps the sequence into a copy (big-endian, bytes 5-6) and advances it.
  static CStampedPacket StampedCopy(const CPacket& packet, std::uint16_t& sequence) {
    return CStampedPacket(packet, sequence++);
  }
  plat::CriticalSection& GetLock() { return m_lock; }
  IPacketDevice* GetDevice() { return m_device.get(); }
  // Counts the transports opened, closed and renewed (under the lock): what was learnt of the transport
  // holds while the count stays.
  std::uint64_t GetTransportChanges() const { return m_transportChanges; }

 private:
  std::unique_ptr<IPacketDevice> m_device;
  std::uint64_t m_transportChanges = 0;
  int m_renewalId = 0;
  plat::CriticalSection m_lock;  // opening, closing, renewing and sending through the transport
};

}  // namespace q7
