/*
 * Finds the parts of a logged-data file by following the offsets stored in it, and copies them
 * out. LocateBlocks starts from words near the front of the file and goes on through blocks that
 * hold further offsets, while ChannelRecords walks a linked chain of records. Both read through
 * ILogFileBytes, whose Read refuses ranges outside the file. Damage is returned as text and not
 * thrown, and the first reason found is kept. The sample functions need only a copied record and
 * the file's size.
 */
#include "server/playback/log_file_blocks.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/ld/src/details_reader.h"
#include "common/ld/src/ld_format.h"
#include "server/core/memory_map_chunked_stream.h"

namespace q7 {

namespace {

using namespace vrn::LD;

constexpr std::uint16_t kBeaconCode = 110;

// The 32-bit word at offset of the file, 0 when it does not fit.
std::uint32_t Word(ILogFileBytes& file, std::uint64_t offset) {
  // A word that cannot be read looks to the callers like the offset of an absent block.
  std::uint8_t bytes[4];
  return file.Read(offset, bytes, sizeof bytes) ? ReadField<std::uint32_t>(bytes, 0) : 0;
}

// A copy of the block at the offset: none for an offset of 0, damage (said once) when it reaches past the
// end of the file or could not be read.
std::vector<std::uint8_t> Block(ILogFileBytes& file, std::uint32_t offset, std::size_t length, const char* what,
                                std::string& damage) {
  std::vector<std::uint8_t> block;
  if (offset == 0) return block;
  block.resize(length);
  if (!file.Read(offset, block.data(), length)) {
    // Emptied so that the zero-filled buffer is not taken for a block that was read.
    block.clear();
    if (damage.empty())
      damage = fmt::format("its {} ({} bytes at offset {}) reaches past its end at {} bytes", what, length, offset,
                           file.Size());
  }
  return block;
}

// An absent parent gives offset 0, which Block takes as absent in turn. A missing event block thus
// leaves out venue, weather, run and vehicle without reporting damage for them.
std::uint32_t FieldOf(const std::vector<std::uint8_t>& block, std::size_t offset) {
  return block.empty() ? 0 : ReadField<std::uint32_t>(block.data(), offset);
}

}  // namespace

bool CMemoryLogFileBytes::Read(std::uint64_t offset, void* out, std::size_t n) {
  // Compared by subtraction because offset + n could wrap. In 100 bytes, 4 bytes at 96 fit and 5
  // do not.
  if (offset > m_size || m_size - offset < n) return false;
  if (n != 0) std::memcpy(out, m_data + offset, n);
  return true;
}

// The constructor and destructor are defined here because the header only declares the stream's
// type.
CGuardedLogFileBytes::CGuardedLogFileBytes() : m_stream(std::make_unique<CMemoryMapChunkedStream>()) {}

CGuardedLogFileBytes::~CGuardedLogFileBytes() = default;

bool CGuardedLogFileBytes::Open(const std::wstring& path) {
  if (!m_stream->Open(path)) return false;
  // Fixed for as long as the file plays: reads are checked against this length, and CheckLength
  // compares with it.
  m_size = m_stream->GetLength();
  return true;
}

bool CGuardedLogFileBytes::Read(std::uint64_t offset, void* out, std::size_t n) {
  // A range outside the opened length is a bad offset in the file and does not set m_failed. Only
  // a read that should have worked does, and after that nothing here clears it.
  if (offset > m_size || m_size - offset < n) return false;
  if (n == 0) return true;
  m_stream->Seek(offset, true);
  if (m_stream->Read(static_cast<std::uint8_t*>(out), n) == n) return true;
  m_failed = true;
  return false;
}

void CGuardedLogFileBytes::CheckLength() {
  // Growth is accepted; only a shorter file counts as failed.
  if (m_stream->GetCurrentLength() < m_size) m_failed = true;
}

// The order follows the offsets: the event block leads to venue, weather and run, and the venue
// block to the vehicle.
LogFileBlocks LocateBlocks(ILogFileBytes& file) {
  LogFileBlocks b;
  // Checked first, because words missing from a very short file would read as 0 and the file would
  // pass as one that merely has no blocks.
  if (file.Size() < kLeadingBlockSize) {
    b.damage = fmt::format("it is {} bytes long, shorter than its {}-byte leading block", file.Size(),
                           kLeadingBlockSize);
    return b;
  }
  b.header = Block(file, Word(file, kMainHeaderOffsetAt), kMainHeaderSize, "header block", b.damage);
  b.event = Block(file, Word(file, kEventBlockOffsetAt), kEventBlockSize, "event block", b.damage);
  b.venue = Block(file, FieldOf(b.event, kVenueOffsetAt), kVenueBlockSize, "venue block", b.damage);
  b.weather = Block(file, FieldOf(b.event, kWeatherOffsetAt), kWeatherBlockSize, "weather block", b.damage);
  b.run = Block(file, FieldOf(b.event, kRunOffsetAt), kRunBlockSize, "run block", b.damage);
  b.vehicle = Block(file, FieldOf(b.venue, kVehicleOffsetAt), kVehicleBlockSize, "vehicle block", b.damage);
  const std::uint32_t first = Word(file, kFirstChannelOffsetAt);
  // The record is read only to see that it lies inside the file; ChannelRecords reads it again
  // when it walks the chain.
  b.firstChannel = !Block(file, first, kChannelRecordSize, "first channel record", b.damage).empty() ? first : 0;
  return b;
}

LogFileBlocks LocateBlocks(const std::uint8_t* file, std::size_t size) {
  // A null pointer counts as an empty file, whatever size came with it.
  CMemoryLogFileBytes bytes(file, file != nullptr ? size : 0);
  return LocateBlocks(bytes);
}

void ReadBlockDetails(vrn::LD::CDetailsReader& reader, const LogFileBlocks& b) {
  if (!b.header.empty()) reader.ReadHeader(b.header.data());
  if (!b.event.empty()) reader.ReadTextBlock(b.event.data());
  if (!b.venue.empty()) reader.ReadVenueBlock(b.venue.data());
  if (!b.weather.empty()) reader.ReadWeatherBlock(b.weather.data());
  if (!b.run.empty()) reader.ReadRunBlock(b.run.data());
  if (!b.vehicle.empty()) reader.ReadVehicleBlock(b.vehicle.data());
}

// Each record holds the offset of the next at byte 4. A chain 1000, 1200, 1000 gives two records
// and no damage, while a record past the end leaves those before it in the result and sets the
// reason.
std::vector<ChannelRecord> ChannelRecords(ILogFileBytes& file, std::uint32_t first, std::string* damage) {
  std::vector<ChannelRecord> records;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t at = first; at != 0 && records.size() < kMaxChannelRecords;) {
    if (!seen.insert(at).second) break;
    ChannelRecord record;
    if (!file.Read(at, record.data(), record.size())) {
      if (damage != nullptr && damage->empty())
        *damage = fmt::format("its channel record {} ({} bytes at offset {}) reaches past its end at {} bytes",
                              records.size() + 1, record.size(), at, file.Size());
      break;
    }
    records.push_back(record);
    at = ReadField<std::uint32_t>(record.data(), 4);
  }
  return records;
}

std::vector<ChannelRecord> ChannelRecords(const std::uint8_t* file, std::size_t size, std::uint32_t first) {
  CMemoryLogFileBytes bytes(file, file != nullptr ? size : 0);
  return ChannelRecords(bytes, first);
}

// The place after sorting becomes the channel id. The sort is stable, so records with equal rate
// and code keep their file order and the same file gives the same ids each time.
void SortChannelRecords(std::vector<const std::uint8_t*>& records) {
  std::stable_sort(records.begin(), records.end(), [](const std::uint8_t* a, const std::uint8_t* b) {
    const auto rateA = ReadField<std::uint16_t>(a, 22), rateB = ReadField<std::uint16_t>(b, 22);
    if (rateA != rateB) return rateA > rateB;
    return ReadField<std::uint16_t>(a, 16) < ReadField<std::uint16_t>(b, 16);
  });
}

// The available bytes run to the end of the file and are not limited by the record's own count:
// offset 900 in a file of 1000 bytes gives 100.
SampleData ChannelSamples(std::uint64_t size, const std::uint8_t* record) {
  const std::uint32_t at = ReadField<std::uint32_t>(record, 8);
  return at < size ? SampleData{at, size - at} : SampleData{};
}

std::string SampleDamage(std::uint64_t size, const std::uint8_t* record) {
  const std::int32_t count = ReadField<std::int32_t>(record, 12);
  // A channel without samples passes whatever its data offset says.
  if (count <= 0) return {};
  const bool beacon = ReadField<std::uint16_t>(record, 16) == kBeaconCode;
  const std::uint64_t stride = beacon ? 2 : ReadField<std::uint16_t>(record, 20);
  const std::uint64_t at = ReadField<std::uint32_t>(record, 8);
  // Multiplied in 64 bits, since a 32-bit count times a 16-bit size can exceed 32 bits. For
  // example, 500 samples of 4 bytes at offset 1000 need a file of at least 3000 bytes.
  const std::uint64_t bytes = std::uint64_t(count) * stride;
  if (at <= size && size - at >= bytes) return {};
  // One byte more than the field, so a name that fills all 32 bytes still ends in a NUL.
  char name[33] = {};
  std::memcpy(name, record + 32, 32);
  return fmt::format("channel '{}' has {} samples of {} bytes at offset {}, reaching past its end at {} bytes", name,
                     count, stride, at, size);
}

std::wstring FormatDetailNumber(double value, int decimals) {
  // The precision is argument 0 and the value argument 1: 3.14159 with 2 decimals gives 3.14. A
  // negative number of decimals counts as 0.
  return fmt::format(L"{1:.{0}f}", std::clamp(decimals, 0, 17), value);
}

std::wstring FormatDetailDateTime(const SYSTEMTIME& t) {
  if (t.wYear == 1899) return fmt::format(L"{}:{:02d}:{:02d}", t.wHour, t.wMinute, t.wSecond);
  return fmt::format(L"{}/{}/{}", t.wDay, t.wMonth, t.wYear);
}

}  // namespace q7
