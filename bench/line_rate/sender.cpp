// The line-rate benchmark's paced sender: a logger's stream to one UDP address. It starts with a silence
// packet (a logger coming back, so the server's sequencer starts afresh), sends stream information at once
// and then once a second, and between them 1024-byte data packets at a steady rate, each carrying the run's
// number, its counter and its send time.
//
//   q7_line_rate_sender ADDRESS PORT RATE SECONDS RUN
//
// It sends RATE x SECONDS data packets (rounded), counted from 0. RATE 0 sends stream information only,
// five times a second for SECONDS (to bring a server's output up). The last line on stdout:
// "sent=N info=N late_max_us=N elapsed_us=N": data packets, stream information, the worst lag behind the
// schedule and the time the whole took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/line_rate/line_rate.h"
#include "common/stream/src/byte_order.h"
#include "server/pipeline/packet.h"

namespace {

using namespace q7bench::line_rate;

void StoreBe64(std::uint8_t* p, std::uint64_t v) {
  vrn::stream::StoreBe32(p, static_cast<std::uint32_t>(v >> 32));
  vrn::stream::StoreBe32(p + 4, static_cast<std::uint32_t>(v));
}

struct Destination {
  sockaddr_storage address{};
  socklen_t length = 0;
};

bool Resolve(const char* text, int port, Destination& out) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof *v6;
    return true;
  }
  return false;
}

class CStream {
 public:
  CStream(int fd, const Destination& to) : m_fd(fd), m_to(to) {}

  bool Send(std::uint8_t* bytes, std::uint8_t type, std::uint16_t payload) {
    bytes[0] = 'q';
    bytes[1] = '7';
    bytes[2] = type;
    vrn::stream::StoreBe16(bytes + 3, payload);
    vrn::stream::StoreBe16(bytes + 5, m_sequence++);
    const std::size_t length = q7::kPacketHeaderSize + payload;
    for (;;) {
      const ssize_t n = sendto(m_fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_to.address), m_to.length);
      if (n == static_cast<ssize_t>(length)) return true;
      if (n < 0 && (errno == EINTR || errno == ENOBUFS || errno == EAGAIN)) continue;
      std::perror("sendto");
      return false;
    }
  }

 private:
  int m_fd;
  Destination m_to;
  std::uint16_t m_sequence = 0;
};

// One fixed stream: the identifier and metadata version a logger would announce.
void FillStreamInfo(std::uint8_t* bytes) {
  static constexpr std::uint8_t kId[q7::kStreamIdSize] = {0x4c, 0x52, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                          0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
  std::memset(bytes, 0, q7::kPacketSize);
  auto& info = reinterpret_cast<q7::CStreamInfoPacket&>(*bytes);
  info.SetMetaDataVersion(0x0101);
  info.SetStreamId(kId);
  info.UpdateCrc();
}

void SleepUntil(std::uint64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT RATE SECONDS RUN\n", argv[0]);
    return 2;
  }
  Destination to;
  const int port = std::atoi(argv[2]);
  const double rate = std::atof(argv[3]);
  const double seconds = std::atof(argv[4]);
  const std::uint64_t run = std::strtoull(argv[5], nullptr, 10);
  if (!Resolve(argv[1], port, to) || port <= 0 || port > 65535 || rate < 0 || seconds <= 0) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  const int fd = socket(to.address.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::perror("socket");
    return 1;
  }
  const int sendBuffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

  alignas(8) std::uint8_t info[q7::kPacketSize];
  alignas(8) std::uint8_t data[q7::kPacketSize];
  alignas(8) std::uint8_t silence[q7::kPacketSize] = {};
  FillStreamInfo(info);
  std::memset(data, 0, sizeof data);
  auto& packet = reinterpret_cast<q7::CDataPacket&>(*data);
  packet.SetPayloadLength(q7::kMaxPayloadLength);  // the CRC covers what the length says
  packet.SetMetaDataVersion(0x0101);
  for (std::size_t i = kSendTimeOffset + 8; i < q7::kPacketSize; ++i) data[i] = static_cast<std::uint8_t>(i);
  StoreBe64(data + kRunOffset, run);

  CStream stream(fd, to);
  const std::uint64_t start = NowNs();
  const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
  const std::uint16_t payload = q7::kMaxPayloadLength;  // 1017: a full 1024-byte packet
  std::uint64_t sent = 0;
  std::uint64_t infos = 0;
  std::uint64_t lateMax = 0;
  if (!stream.Send(silence, q7::kPacketSilence, 4)) return 1;
  if (rate == 0) {
    for (std::uint64_t next = start; next < end; next += 200000000u) {
      SleepUntil(next);
      if (!stream.Send(info, q7::kPacketStreamInfo, 26)) return 1;
      ++infos;
    }
  } else {
    const double period = 1e9 / rate;
    const auto total = static_cast<std::uint64_t>(rate * seconds + 0.5);
    std::uint64_t nextInfo = start;
    while (sent < total) {
      const std::uint64_t due = start + static_cast<std::uint64_t>(static_cast<double>(sent) * period);
      if (due >= nextInfo) {
        if (!stream.Send(info, q7::kPacketStreamInfo, 26)) return 1;
        ++infos;
        nextInfo += 1000000000u;
      }
      std::uint64_t now = NowNs();
      // Sleep through every gap but its last 50 us, which is spun so the schedule holds: a sender that
      // spun whole gaps used its processor all the time, and in the real-time class (LINE_RATE_RT=1) the
      // kernel's throttling then stopped it for part of each second.
      if (due > now + 60000) SleepUntil(due - 50000);
      while ((now = NowNs()) < due) {
      }
      if (now - due > lateMax) lateMax = now - due;
      StoreBe64(data + kCounterOffset, sent);
      StoreBe64(data + kSendTimeOffset, now);
      packet.SetTimeStamp(static_cast<std::uint32_t>((now - start) / 1000000u));
      packet.UpdateCrc();
      if (!stream.Send(data, q7::kPacketData, payload)) return 1;
      ++sent;
    }
  }
  const std::uint64_t elapsed = NowNs() - start;
  close(fd);
  std::printf("sent=%llu info=%llu late_max_us=%llu elapsed_us=%llu\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(infos), static_cast<unsigned long long>(lateMax / 1000),
              static_cast<unsigned long long>(elapsed / 1000));
  return 0;
}
