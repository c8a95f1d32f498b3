// A logged-data file played as a live telemetry stream: opened once over one read-only mapping, it
// gives the stream's metadata and id and, slot by slot, the stream-information and data packets built
// from the samples in place. One thread at a time; no locks inside.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/app/byte_buffer.h"

namespace q7 {

class CPacket;
class CMetaData;

class CLogFile {
 public:
  // Reads the file's blocks and records now, its samples as it plays, every byte copied out through the
  // fault guard. A file that cannot be opened (missing, a folder, a FIFO), or that is not whole (a block,
  // record or run of samples reaching past its end), gives an empty reader, and a log line naming the file
  // says why: no channels, no metadata, a zero stream id, 10 slots a second.
  explicit CLogFile(const std::wstring& path);
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // The metadata document; empty when the file has no channels.
  const ByteBuffer& GetMetaData() const;
  // MD5 of that document; all zero when it is empty.
  const std::array<std::uint8_t, 16>& GetStreamId() const;
  // The metadata as built, for the channels' descriptors and layout.
  const CMetaData& GetMetaDataObject() const;
  int GetSlotsPerSecond() const;
  unsigned GetSlotDuration() const;
  // The header's rate (0 when the file was not read).
  int GetHeaderRate() const;
  // The header's logger clock after the fix-up, in Hz (0 when the file was not read).
  std::int32_t GetClock() const;
  // The largest sample count of any channel, 0 without channels.
  unsigned GetSampleCount();
  // Appends the packets of the slot that holds time (pool buffers the caller then owns): stream
  // information when time is on a whole second, then one data packet per group that has one for the slot.
  // False, with nothing appended, once the file no longer holds what it held when opened (it was cut or
  // overwritten with less while it played): its playback cannot go on.
  bool GetPackets(std::vector<CPacket*>& packets, std::uint64_t time, std::uint64_t position);
  std::wstring GetPath() const;
  // Rewinds every channel to its first sample; beacon times are offset by the value (ms).
  void Reset(std::uint32_t value);

 private:
  struct impl;
  std::unique_ptr<impl> m;
};

}  // namespace q7
