/*
 * Keeps a framing buffer between a byte source and the packet handler, from Start until Stop. The
 * pointer is copied or swapped under its lock and the buffer is used outside it, so a slow append
 * does not hold up Stop.
 */
#include "server/transports/serialised_transport.h"

#include <utility>


namespace q7 {

CSerialisedTransport::~CSerialisedTransport() { StopBuffer(); }

void CSerialisedTransport::Start() {
  StartWatchdog();
  auto buffer = CSerialBuffer::Create(GetStrand()->context());
  buffer->Start([this](CPacket* packet) { OnPacket(packet); },
                [this](const std::uint8_t* bytes, std::size_t count) { OnReceiveDropped(bytes, count); },
                m_framingAtOnce);
  std::shared_ptr<CSerialBuffer> previous;
  {
    std::lock_guard lock(m_bufferMutex);
    // The new buffer is in place before the old one stops, so a second Start leaves no gap in
    // which bytes are refused.
    previous = std::exchange(m_buffer, std::move(buffer));
  }
  if (previous) previous->Stop();
}

void CSerialisedTransport::Stop() {
  StopBuffer();
  StopWatchdog();
}

void CSerialisedTransport::StopBuffer() {
  std::shared_ptr<CSerialBuffer> buffer;
  {
    std::lock_guard lock(m_bufferMutex);
    buffer.swap(m_buffer);
  }
  if (buffer) buffer->Stop();
}

std::shared_ptr<CSerialBuffer> CSerialisedTransport::GetBuffer() const {
  std::lock_guard lock(m_bufferMutex);
  return m_buffer;
}

void CSerialisedTransport::OnReceived(const std::uint8_t* bytes, std::size_t count) {
  // This copy keeps the buffer alive if Stop releases it during the append.
  std::shared_ptr<CSerialBuffer> buffer = GetBuffer();
  if (buffer && buffer->Append(bytes, count))
    CTransport::OnReceived(bytes, count);
  else
    CTransport::OnReceiveDropped(bytes, count);
}

}  // namespace q7

namespace q7 {

void CSerialisedTransport::OnReceivedWaiting(const std::uint8_t* bytes, std::size_t count,
                                             const std::function<bool()>& giveUp) {
  constexpr std::uint32_t kGiveUpCheckMs = 20;
  for (;;) {
    std::shared_ptr<CSerialBuffer> buffer = GetBuffer();
    if (buffer && buffer->Append(bytes, count)) {
      CTransport::OnReceived(bytes, count);
      return;
    }
    // A run as large as the whole buffer is refused at once instead of being waited on. The
    // pointer is fetched anew each round, so Stop ends the wait.
    if (!buffer || count >= CSerialBuffer::kCapacity || (giveUp && giveUp())) {
      CTransport::OnReceiveDropped(bytes, count);
      return;
    }
    buffer->WaitForRoom(count, kGiveUpCheckMs);
  }
}

}  // namespace q7
