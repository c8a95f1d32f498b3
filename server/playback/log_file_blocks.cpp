#include "server/playback/log_file_blocks.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/ld/src/details_reader.h"
#include "common/ld/src/ld_format.h"

namespace q7 {

namespace {

using namespace vrn::LD;

// The 32-bit word at offset inside the span, 0 when it does not fit.
std::uint32_t Word(const std::uint8_t* base, std::size_t size, std::size_t offset) {
  return offset <= size && size - offset >= 4 ? ReadField<std::uint32_t>(base, offset) : 0;
}

const std::uint8_t* Block(const std::uint8_t* file, std::size_t size, std::uint32_t offset, std::size_t length) {
  return offset != 0 && offset <= size && size - offset >= length ? file + offset : nullptr;
}

}  // namespace

LogFileBlocks LocateBlocks(const std::uint8_t* file, std::size_t size) {
  LogFileBlocks b;
  if (file == nullptr) return b;
  b.header = Block(file, size, Word(file, size, kMainHeaderOffsetAt), kMainHeaderSize);
  b.event = Block(file, size, Word(file, size, kEventBlockOffsetAt), kEventBlockSize);
  if (b.event != nullptr) {
    b.venue = Block(file, size, ReadField<std::uint32_t>(b.event, kVenueOffsetAt), kVenueBlockSize);
    b.weather = Block(file, size, ReadField<std::uint32_t>(b.event, kWeatherOffsetAt), kWeatherBlockSize);
    b.run = Block(file, size, ReadField<std::uint32_t>(b.event, kRunOffsetAt), kRunBlockSize);
  }
  if (b.venue != nullptr)
    b.vehicle = Block(file, size, ReadField<std::uint32_t>(b.venue, kVehicleOffsetAt), kVehicleBlockSize);
  const std::uint32_t first = Word(file, size, kFirstChannelOffsetAt);
  b.firstChannel = Block(file, size, first, kChannelRecordSize) ? first : 0;
  return b;
}

void ReadBlockDetails(vrn::LD::CDetailsReader& reader, const LogFileBlocks& b) {
  if (b.header) reader.ReadHeader(b.header);
  if (b.event) reader.ReadTextBlock(b.event);
  if (b.venue) reader.ReadVenueBlock(b.venue);
  if (b.weather) reader.ReadWeatherBlock(b.weather);
  if (b.run) reader.ReadRunBlock(b.run);
  if (b.vehicle) reader.ReadVehicleBlock(b.vehicle);
}

std::vector<const std::uint8_t*> ChannelRecords(const std::uint8_t* file, std::size_t size, std::uint32_t first) {
  std::vector<const std::uint8_t*> records;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t at = first; at != 0 && records.size() < kMaxChannelRecords;) {
    const std::uint8_t* record = Block(file, size, at, kChannelRecordSize);
    if (record == nullptr || !seen.insert(at).second) break;
    records.push_back(record);
    at = ReadField<std::uint32_t>(record, 4);
  }
  return records;
}

void SortChannelRecords(std::vector<const std::uint8_t*>& records) {
  std::stable_sort(records.begin(), records.end(), [](const std::uint8_t* a, const std::uint8_t* b) {
    const auto rateA = ReadField<std::uint16_t>(a, 22), rateB = ReadField<std::uint16_t>(b, 22);
    if (rateA != rateB) return rateA > rateB;
    return ReadField<std::uint16_t>(a, 16) < ReadField<std::uint16_t>(b, 16);
  });
}

SampleData ChannelSamples(const std::uint8_t* file, std::size_t size, const std::uint8_t* record) {
  const std::uint32_t at = ReadField<std::uint32_t>(record, 8);
  return at < size ? SampleData{file + at, size - at} : SampleData{};
}

std::wstring FormatDetailNumber(double value, int decimals) {
  return fmt::format(L"{1:.{0}f}", std::clamp(decimals, 0, 17), value);
}

std::wstring FormatDetailDateTime(const SYSTEMTIME& t) {
  if (t.wYear == 1899) return fmt::format(L"{}:{:02d}:{:02d}", t.wHour, t.wMinute, t.wSecond);
  return fmt::format(L"{}/{}/{}", t.wDay, t.wMonth, t.wYear);
}

}  // namespace q7
