// Feeds a legacy server's byte stream to its input, parsed on this thread. The input is a run of
// records, each led by one byte: even, a run of raw bytes (its length from the next byte) goes as it
// is, with whatever delimiters it holds; odd, the record is a message (a count of words, a type, a
// time stamp, the words) that gets its trailer, a right CRC-32 and the delimiter, so the fuzzer
// reaches the channel lists, values and beacons past the check. Every packet the input makes must
// be whole and carry a right check value, and the buffer must stay within its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/app/checksum.h"
#include "common/stream/src/byte_order.h"
#include "server/pipeline/packet.h"
#include "server/pipeline/transmit_transport.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/transports/device.h"
#include "server/transports/v1_server_transport.h"

namespace {

// The pool is never started: its handlers run here, between the pieces fed.
class CFuzzContext final : public q7::IServerContext {
 public:
  CFuzzContext() { q7::SetServerContext(this); }
  ~CFuzzContext() override { q7::SetServerContext(nullptr); }
  bool UseAliases() const override { return false; }
  void StoreMetaData(const unsigned char*, const unsigned char*, std::size_t size) override {
    if (size == 0) std::abort();  // a channel list always describes something
  }
  unsigned short GetControlPort() const override { return 0; }
  q7::CIOService& GetIOService() override { return io; }
  q7::CIOService io{1};
};

class CCheckingHandler final : public q7::IPacketHandler {
 public:
  void SetStatus(q7::CDeviceStatus*) override {}
  bool HandlePacket(q7::CPacket* packet) override {
    // A group without channels gives a data packet of the fixed fields alone, one byte short of the
    // type's minimum: the way the legacy stream has it.
    const bool emptyGroup = packet->GetType() == q7::kPacketData && packet->GetPayloadLength() == 16;
    if (!packet->IsValid() && !emptyGroup) std::abort();
    if (packet->GetType() == q7::kPacketStreamInfo && !q7::AsStreamInfo(*packet).IsCrcValid()) std::abort();
    if (packet->GetType() == q7::kPacketData && !q7::AsData(*packet).IsCrcValid()) std::abort();
    q7::ReleasePacket(packet);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFuzzContext context;
  CCheckingHandler handler;
  q7::CDevice device;
  device.SetPacketHandler(&handler);
  auto owned = std::make_unique<q7::CV1ServerTransport>();
  q7::CV1ServerTransport& transport = *owned;
  device.SetTransport(std::move(owned));
  transport.LoadChannelList("0D0A", 0.001);

  std::size_t pos = 0;
  std::vector<std::uint8_t> piece;
  while (pos + 2 <= size) {
    const std::uint8_t kind = data[pos++];
    piece.clear();
    if ((kind & 1) == 0) {
      const std::size_t want = std::size_t{data[pos++]} * 4;
      const std::size_t n = std::min(want, size - pos);
      piece.assign(data + pos, data + pos + n);
      pos += n;
    } else {
      // Words (count from one byte, times 4 so that lists past a data packet's room are reachable),
      // then type and time stamp as the record gives them.
      const std::size_t words = std::size_t{data[pos++]} * 4;
      if (pos + 5 > size) break;
      const std::uint16_t type = data[pos] % 8;
      const std::uint32_t timeStamp = vrn::stream::LoadBe32(data + pos + 1);
      pos += 5;
      const std::size_t n = std::min(words * 2, size - pos);
      piece.assign(data + pos, data + pos + n);
      pos += n;
      piece.resize(n + 10);
      vrn::stream::StoreBe32(piece.data() + n, timeStamp);
      vrn::stream::StoreBe16(piece.data() + n + 4, type);
      vrn::stream::StoreBe32(piece.data() + n + 6, vrn::Crc32(piece.data(), static_cast<std::uint32_t>(n + 6)));
      piece.push_back(0x0D);
      piece.push_back(0x0A);
    }
    transport.OnData(piece.data(), piece.size());
    context.io.poll();
    context.io.restart();
    if (transport.GetBufferedBytes() > q7::CV1ServerTransport::kMaxReceiveBuffer) std::abort();
  }
  return 0;
}
