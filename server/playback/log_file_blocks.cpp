#include "server/playback/log_file_blocks.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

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

std::wstring FormatDetailNumber(double value, int decimals) {
  return fmt::format(L"{1:.{0}f}", std::clamp(decimals, 0, 17), value);
}

std::wstring FormatDetailDateTime(const SYSTEMTIME& t) {
  if (t.wYear == 1899) return fmt::format(L"{}:{:02d}:{:02d}", t.wHour, t.wMinute, t.wSecond);
  return fmt::format(L"{}/{}/{}", t.wDay, t.wMonth, t.wYear);
}

}  // namespace q7
