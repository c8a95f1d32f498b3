// Appends fuzzer-chosen runs of bytes into a framing buffer and frames them on this thread: every
// packet handed on must pass the header check, and consumed plus held bytes must equal all appended.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/transports/serial_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::asio::io_context io;
  auto buffer = q7::CSerialBuffer::Create(io);
  std::size_t consumed = 0;
  std::size_t framed = 0;
  buffer->Start(
      [&](q7::CPacket* packet) {
        if (!packet->IsValid()) std::abort();
        framed += packet->GetLength();
        q7::ReleasePacket(packet);
      },
      [&](const std::uint8_t*, std::size_t count) { consumed += count; });
  std::size_t appended = 0;
  // Each run: one byte gives its length (times 8, so long runs are reachable), then the bytes.
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t want = std::size_t{data[pos++]} * 8 + 1;
    const std::size_t n = want < size - pos ? want : size - pos;
    if (buffer->Append(data + pos, n)) appended += n;
    pos += n;
    io.poll();
    io.restart();
  }
  if (framed > consumed) std::abort();
  if (consumed + buffer->GetSize() != appended) std::abort();
  buffer->Stop();
  return 0;
}
