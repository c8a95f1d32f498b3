// The base of byte-stream transports (TCP, serial, UDP taken as stream data, image-file playback): every
// received run of bytes goes through a framing buffer, which hands each whole packet to OnPacket and
// each consumed run to OnReceiveDropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "server/transports/serial_buffer.h"
#include "server/transports/transport.h"

namespace q7 {

class CSerialisedTransport : public CTransport {
 public:
  ~CSerialisedTransport() override;

  // Starts the watchdog, then a new framing buffer bound to OnPacket and OnReceiveDropped.
  void Start() override;
  // Stops and releases the framing buffer, then the watchdog.
  void Stop() override;
  // Taken bytes count as received and reach the rx observers; refused bytes (a full buffer, or no
  // buffer before Start and after Stop) count as dropped only.
  void OnReceived(const std::uint8_t* bytes, std::size_t count) override;
  // As OnReceived, for a source that can wait (a file played faster than framing drains it): a full
  // buffer is waited on until it has room, and the bytes are refused only once there is no buffer
  // (Stop) or giveUp answers true (asked every few milliseconds while waiting).
  void OnReceivedWaiting(const std::uint8_t* bytes, std::size_t count, const std::function<bool()>& giveUp);

  // The framing buffer, or null while stopped.
  std::shared_ptr<CSerialBuffer> GetBuffer() const;

 protected:
  // Datagram inputs set it before Start: their framing runs within the read (CSerialBuffer::Start).
  void SetFramingAtOnce(bool atOnce) { m_framingAtOnce = atOnce; }

 private:
  // Stops the buffer so that no queued run calls into this transport again.
  void StopBuffer();

  mutable std::mutex m_bufferMutex;  // the receive path reads the pointer while Start and Stop swap it
  std::shared_ptr<CSerialBuffer> m_buffer;
  bool m_framingAtOnce = false;
};

}  // namespace q7
