// What the line-rate sender writes into its data packets and the receiver reads back: three big-endian
// 64-bit values at the start of the values: the run's number, the packet's counter within the run and its
// send time (CLOCK_MONOTONIC, ns; sender and receiver share the machine's clock).
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "server/pipeline/packet.h"

namespace q7bench::line_rate {

inline constexpr std::size_t kRunOffset = q7::CDataPacket::kValuesOffset;
inline constexpr std::size_t kCounterOffset = kRunOffset + 8;
inline constexpr std::size_t kSendTimeOffset = kCounterOffset + 8;

inline std::uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace q7bench::line_rate
