// Where the blocks of a logged-data file lie, read out of the file by copy. Every offset comes from the
// file: a block, record or run of samples that starts in the file but reaches past its end is damage,
// which the reader names; an offset of 0 is a block the file does not have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ld/src/ld_format.h"
#include "platform/base/types.h"

namespace vrn::LD {
class CDetailsReader;
}

namespace q7 {

class CMemoryMapChunkedStream;

// The bytes of a logged-data file, handed out by copy so that nothing keeps a pointer into a mapping.
class ILogFileBytes {
 public:
  virtual ~ILogFileBytes() = default;
  // The length of the file when it was opened.
  virtual std::uint64_t Size() const = 0;
  // The n bytes at offset; false when they do not all lie within Size(), or when the file no longer
  // holds them (it shrank while open).
  virtual bool Read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// Bytes in memory that outlive the reader.
class CMemoryLogFileBytes final : public ILogFileBytes {
 public:
  CMemoryLogFileBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  std::uint64_t Size() const override { return m_size; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

// The file mapped a window at a time, every byte copied out through the fault guard: a file cut short
// while it is read fails its reads instead of killing the process.
class CGuardedLogFileBytes final : public ILogFileBytes {
 public:
  CGuardedLogFileBytes();
  ~CGuardedLogFileBytes() override;
  CGuardedLogFileBytes(const CGuardedLogFileBytes&) = delete;
  CGuardedLogFileBytes& operator=(const CGuardedLogFileBytes&) = delete;

  // A regular file only: a FIFO or device is refused without blocking.
  bool Open(const std::wstring& path);
  std::uint64_t Size() const override { return m_size; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) override;
  // A read within the file's length failed, or CheckLength found it shorter: it shrank since it was opened.
  bool Failed() const { return m_failed; }
  // Compares the file's length now with its length at Open: a cut shows at once, before a read reaches it.
  void CheckLength();

 private:
  std::unique_ptr<CMemoryMapChunkedStream> m_stream;
  std::uint64_t m_size = 0;
  bool m_failed = false;
};

// Copies of the blocks present; an empty one is absent.
struct LogFileBlocks {
  std::vector<std::uint8_t> header, event, venue, weather, run, vehicle;
  std::uint32_t firstChannel = 0;  // file offset of the first channel record, 0 when there is none
  std::string damage;              // why the file is not whole; empty when every block lies inside it
};

LogFileBlocks LocateBlocks(ILogFileBytes& file);
LogFileBlocks LocateBlocks(const std::uint8_t* file, std::size_t size);

// Reads the details of the blocks present: header, event, venue, weather, run, vehicle, in this order.
void ReadBlockDetails(vrn::LD::CDetailsReader& reader, const LogFileBlocks& blocks);

using ChannelRecord = std::array<std::uint8_t, vrn::LD::kChannelRecordSize>;

// The channel records of the chain from the first, in file order. The chain ends at an offset of 0, at an
// offset seen before (a loop) or after kMaxChannelRecords records; a record that does not lie wholly inside
// the file ends it too, and is damage (said in *damage, when given).
std::vector<ChannelRecord> ChannelRecords(ILogFileBytes& file, std::uint32_t first, std::string* damage = nullptr);
std::vector<ChannelRecord> ChannelRecords(const std::uint8_t* file, std::size_t size, std::uint32_t first);

inline constexpr std::size_t kMaxChannelRecords = 65536;

// The records in channel-id order: higher sample rate first, equal rates by channel code, lower first.
void SortChannelRecords(std::vector<const std::uint8_t*>& records);

// Where a record's samples start and the bytes from there to the end of a file of the size; none when
// its data offset lies outside.
struct SampleData {
  std::uint64_t at = 0;
  std::uint64_t available = 0;
};
SampleData ChannelSamples(std::uint64_t size, const std::uint8_t* record);
// Why the record's samples (its count of its sample size; 16-bit words for the beacon) do not fit the
// file; empty when they do, or when it has none.
std::string SampleDamage(std::uint64_t size, const std::uint8_t* record);

// Detail texts as the stream metadata and the summary show them.
std::wstring FormatDetailNumber(double value, int decimals);
// A time of day (year 1899) as "9:05:07", a date as "5/11/2013".
std::wstring FormatDetailDateTime(const SYSTEMTIME& value);

}  // namespace q7
