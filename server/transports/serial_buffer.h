// Framing of a byte stream into packets. Received bytes collect in a buffer reserved once; a worker on
// the buffer's strand finds valid headers, waits until a whole packet is present, copies each packet
// into a pool buffer and hands it on, and reports the run it consumed (packets and the bytes skipped
// before them). The buffer never reallocates, so the worker reads below the size it saw without the
// lock while appends go on behind it.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/sync.h"
#include "server/pipeline/packet.h"
#include "server/runtime/handler_memory.h"

namespace q7 {

class CSerialBuffer : public std::enable_shared_from_this<CSerialBuffer> {
 public:
  // The callback owns the packet it is given.
  using PacketCallback = std::function<void(CPacket* packet)>;
  using ConsumedCallback = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

  static constexpr std::size_t kCapacity = 262144;

  // Always held by a shared pointer: each queued worker run holds one.
  static std::shared_ptr<CSerialBuffer> Create(boost::asio::io_context& io);
  CSerialBuffer(const CSerialBuffer&) = delete;
  CSerialBuffer& operator=(const CSerialBuffer&) = delete;

  // Takes the bytes when the held bytes stay below kCapacity, else refuses them whole; either way a
  // worker run follows (one is posted unless one is queued already). A buffer started to frame at once
  // that holds nothing frames the bytes where they stand instead, within this call, and keeps only an
  // incomplete rest (a datagram's whole packets never pass through the buffer); otherwise it runs the
  // worker inside this call when it is made on a pool thread and the strand is free.
  bool Append(const std::uint8_t* bytes, std::size_t count);
  // Replaces both callbacks. `atOnce` suits datagram inputs, whose every read holds whole packets:
  // they reach the packet callback within the read's handler, with no further handler to wake a
  // pool thread for.
  void Start(PacketCallback onPacket, ConsumedCallback onConsumed, bool atOnce = false);
  // Clears both callbacks; a callback running on another thread has returned afterwards. Later runs
  // still frame what is held, but release each packet and report nothing.
  void Stop();
  // Bytes held and not consumed yet.
  std::size_t GetSize() const;
  // Waits until an Append of count bytes would be taken, the buffer is stopped, or ms pass: true
  // when there is room. A count of kCapacity or more never fits.
  bool WaitForRoom(std::size_t count, std::uint32_t ms);

  // Where the next header that may begin a packet is, from `pos` over the first `size` bytes.
  static std::size_t Scan(const std::uint8_t* bytes, std::size_t size, std::size_t pos);

 private:
  explicit CSerialBuffer(boost::asio::io_context& io);
  void Post();
  void Run();
  // Frames and hands on the whole packets from the start of the bytes; returns how many bytes that
  // consumed (packets and what was skipped before them).
  std::size_t Frame(const std::uint8_t* bytes, std::size_t size);
  void ReportConsumed(const std::uint8_t* bytes, std::size_t count);

  boost::asio::io_context::strand m_strand;
  mutable plat::CriticalSection m_bufferLock;  // the size and the front of the bytes
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_size = 0;
  plat::CriticalSection m_callbackLock;  // taken after m_bufferLock where both are held
  PacketCallback m_onPacket;
  ConsumedCallback m_onConsumed;
  // Set by the append that posts a run, cleared by the run before it reads the size: a run that
  // finds nothing new does nothing, so one queued run serves every append before it.
  std::atomic<bool> m_runQueued{false};
  std::atomic<bool> m_atOnce{false};
  // Woken when a run consumed bytes and when the buffer stops.
  std::mutex m_roomMutex;
  std::condition_variable m_roomCv;
  bool m_stopped = false;  // m_roomMutex
  // The posted run's operation lives here, not on the heap: one run is queued at a time.
  CHandlerMemory m_runMemory;
};

}  // namespace q7
