#include "server/transports/serial_buffer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "server/transports/transport_log.h"

namespace q7 {

namespace {

void LogFramingError(const char* what) { LogTransportError(fmt::format("Byte-stream framing: {}", what)); }

}  // namespace

std::shared_ptr<CSerialBuffer> CSerialBuffer::Create(boost::asio::io_context& io) {
  return std::shared_ptr<CSerialBuffer>(new CSerialBuffer(io));
}

CSerialBuffer::CSerialBuffer(boost::asio::io_context& io)
    : m_strand(io), m_bytes(new std::uint8_t[kCapacity]) {}

bool CSerialBuffer::Append(const std::uint8_t* bytes, std::size_t count) {
  bool taken = false;
  {
    plat::CriticalSectionLock lock(m_bufferLock);
    if (count < kCapacity - m_size) {
      // Framing at once with nothing held, the packets are framed from the bytes where they stand (a
      // datagram's): no copy into the buffer and no run for them. The buffer's lock is held throughout,
      // so no run and no other append comes between, and only an incomplete rest is kept.
      if (m_size == 0 && count != 0 && m_atOnce.load(std::memory_order_relaxed)) {
        const std::size_t consumed = Frame(bytes, count);
        if (consumed != 0) ReportConsumed(bytes, consumed);
        std::memcpy(m_bytes.get(), bytes + consumed, count - consumed);
        m_size = count - consumed;
        return true;
      }
      if (count != 0) std::memcpy(m_bytes.get() + m_size, bytes, count);
      m_size += count;
      taken = true;
    }
  }
  Post();
  return taken;
}

void CSerialBuffer::Post() {
  if (m_runQueued.exchange(true)) return;
  // A continuation: the run follows on the appending thread (a socket read's) once its handler
  // returns, rather than waking another pool thread for every append. Framing at once, the run goes
  // inside the append when the strand is free: a socket read's run of datagrams then never piles up
  // in the buffer (256 full-size packets would fill it).
  auto run = WithMemory(m_runMemory, [self = shared_from_this()] { self->Run(); }, true);
  if (m_atOnce.load(std::memory_order_relaxed))
    boost::asio::dispatch(m_strand, std::move(run));
  else
    boost::asio::post(m_strand, std::move(run));
}

void CSerialBuffer::Start(PacketCallback onPacket, ConsumedCallback onConsumed, bool atOnce) {
  plat::CriticalSectionLock lock(m_callbackLock);
  m_onPacket = std::move(onPacket);
  m_onConsumed = std::move(onConsumed);
  m_atOnce.store(atOnce, std::memory_order_relaxed);
}

void CSerialBuffer::Stop() {
  {
    plat::CriticalSectionLock lock(m_callbackLock);
    m_onPacket = nullptr;
    m_onConsumed = nullptr;
  }
  {
    std::lock_guard lock(m_roomMutex);
    m_stopped = true;
  }
  m_roomCv.notify_all();
}

bool CSerialBuffer::WaitForRoom(std::size_t count, std::uint32_t ms) {
  if (count >= kCapacity) return false;
  std::unique_lock lock(m_roomMutex);
  const auto fits = [&] { return count < kCapacity - GetSize(); };
  m_roomCv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopped || fits(); });
  return !m_stopped && fits();
}

std::size_t CSerialBuffer::GetSize() const {
  plat::CriticalSectionLock lock(m_bufferLock);
  return m_size;
}

std::size_t CSerialBuffer::Scan(const std::uint8_t* bytes, std::size_t size, std::size_t pos) {
  while (pos < size) {
    // A whole header is needed to tell; IsValid reads its first five bytes.
    if (size - pos <= kPacketHeaderSize || CPacket::IsValid(bytes + pos)) break;
    ++pos;
  }
  return pos;
}

std::size_t CSerialBuffer::Frame(const std::uint8_t* bytes, std::size_t size) {
  std::size_t pos = 0;
  for (;;) {
    pos = Scan(bytes, size, pos);
    if (pos >= size || size - pos < kPacketHeaderSize || !CPacket::IsValid(bytes + pos)) break;
    const std::size_t total = std::size_t{vrn::stream::LoadBe16(bytes + pos + 3)} + kPacketHeaderSize;
    if (size - pos < total) break;  // not complete yet
    CPacket* packet;
    try {
      packet = AllocPacket();
    } catch (const std::bad_alloc&) {
      // What was framed so far is trimmed; this packet waits for the next run.
      LogFramingError("no packet buffer left; framing waits for the next bytes");
      break;
    }
    std::memcpy(packet->Bytes(), bytes + pos, total);
    pos += total;
    plat::CriticalSectionLock lock(m_callbackLock);
    if (m_onPacket) {
      try {
        m_onPacket(packet);
      } catch (const std::exception& e) {
        // The packet is the callback's now; the run must still trim it, or it would come again.
        LogFramingError(e.what());
      }
    } else {
      ReleasePacket(packet);
    }
  }
  return pos;
}

void CSerialBuffer::ReportConsumed(const std::uint8_t* bytes, std::size_t count) {
  plat::CriticalSectionLock callbackLock(m_callbackLock);
  if (!m_onConsumed) return;
  try {
    m_onConsumed(bytes, count);
  } catch (const std::exception& e) {
    LogFramingError(e.what());
  }
}

void CSerialBuffer::Run() {
  m_runQueued.store(false);
  std::size_t size;
  {
    plat::CriticalSectionLock lock(m_bufferLock);
    size = m_size;
  }
  const std::size_t pos = Frame(m_bytes.get(), size);
  if (pos == 0) return;
  {
    plat::CriticalSectionLock bufferLock(m_bufferLock);
    ReportConsumed(m_bytes.get(), pos);
    std::memmove(m_bytes.get(), m_bytes.get() + pos, m_size - pos);
    m_size -= pos;
  }
  {
    // Taken and let go (after the buffer's lock, which a waiter takes inside this one), so that a
    // waiter between its size test and its wait cannot miss the room made.
    std::lock_guard roomLock(m_roomMutex);
  }
  m_roomCv.notify_all();
}

}  // namespace q7
