// Where the blocks of a mapped logged-data file lie. Every offset comes from the
// file: a block is taken only when it lies wholly inside the mapping, else it is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace vrn::LD {
class CDetailsReader;
}

namespace q7 {

struct LogFileBlocks {
  const std::uint8_t* header = nullptr;
  const std::uint8_t* event = nullptr;
  const std::uint8_t* venue = nullptr;
  const std::uint8_t* weather = nullptr;
  const std::uint8_t* run = nullptr;
  const std::uint8_t* vehicle = nullptr;
  std::uint32_t firstChannel = 0;  // file offset of the first channel record, 0 when there is none
};

LogFileBlocks LocateBlocks(const std::uint8_t* file, std::size_t size);

// Reads the details of the blocks present: header, event, venue, weather, run, vehicle, in this order.
void ReadBlockDetails(vrn::LD::CDetailsReader& reader, const LogFileBlocks& blocks);

// The channel records of the chain from the first, in file order. A record is taken only when it lies wholly
// inside the file; the chain ends at an offset of 0, at a record outside, at an offset seen before (a loop)
// or after kMaxChannelRecords records.
std::vector<const std::uint8_t*> ChannelRecords(const std::uint8_t* file, std::size_t size, std::uint32_t first);

inline constexpr std::size_t kMaxChannelRecords = 65536;

// The records in channel-id order: higher sample rate first, equal rates by channel code, lower first.
void SortChannelRecords(std::vector<const std::uint8_t*>& records);

// A record's samples and the bytes from them to the end of the file; none when its data offset lies outside.
struct SampleData {
  const std::uint8_t* first = nullptr;
  std::size_t available = 0;
};
SampleData ChannelSamples(const std::uint8_t* file, std::size_t size, const std::uint8_t* record);

// Detail texts as the stream metadata and the summary show them.
std::wstring FormatDetailNumber(double value, int decimals);
// A time of day (year 1899) as "9:05:07", a date as "5/11/2013".
std::wstring FormatDetailDateTime(const SYSTEMTIME& value);

}  // namespace q7
