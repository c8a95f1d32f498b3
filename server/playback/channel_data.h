// The value of one logged channel at a playback time, written into the data
// packet being built. The samples are copied out of the file a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server/playback/beacon_decoder.h"
#include "server/playback/log_file_blocks.h"

namespace q7 {

// A channel's samples, read out of the file by copy a window at a time.
class CSampleWindow {
 public:
  static constexpr std::size_t kWindow = 4096;

  // available bytes of samples from offset at of the file.
  CSampleWindow(std::shared_ptr<ILogFileBytes> file, std::uint64_t at, std::uint64_t available)
      : m_file(std::move(file)), m_at(at), m_available(available) {}

  // The n bytes at offset from the first sample, valid until the next call; null when the file no
  // longer holds them (then Failed()).
  const std::uint8_t* Get(std::uint64_t offset, std::size_t n);
  bool Failed() const { return m_failed; }

 private:
  std::shared_ptr<ILogFileBytes> m_file;
  std::uint64_t m_at;
  std::uint64_t m_available;
  std::vector<std::uint8_t> m_buffer;
  std::uint64_t m_start = 0;  // offset of the buffer's first byte from the first sample
  bool m_failed = false;
};

class IChanData {
 public:
  virtual ~IChanData() = default;
  virtual const char* GetName() const = 0;  // the record's 32-byte name field, not terminated when full
  virtual std::uint16_t GetChannelId() const = 0;
  virtual std::uint16_t GetChannelCode() const = 0;
  virtual std::int16_t GetGroup() const = 0;
  // Writes the value at time t (ms) at out; slotMs is the slot duration. Gives the bytes written.
  virtual std::size_t WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t slotMs) = 0;
  virtual std::uint16_t GetRate() const = 0;
  virtual std::uint64_t TimeToIndex(std::uint64_t t) const = 0;
  virtual std::uint64_t IndexToTime(std::uint64_t index) const = 0;
  virtual void SetDuration(double seconds) = 0;
  virtual void Reset(std::uint32_t timeOffsetMs) = 0;
};

// A plain channel. header is the reader's copy of the main header (its clock is read from it), record the
// reader's copy of the channel record; its samples start at offset at of the file, with available bytes from
// there to the file's end: samples beyond them, or beyond the record's count, are never read. The header and
// record outlive the channel.
class CChanData : public IChanData {
 public:
  CChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
            std::shared_ptr<ILogFileBytes> file, std::uint64_t at, std::uint64_t available);
  // Samples in memory that outlive the channel, available bytes from samples on.
  CChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
            const std::uint8_t* samples, std::size_t available);

  const char* GetName() const override;
  std::uint16_t GetChannelId() const override { return m_channelId; }
  std::uint16_t GetChannelCode() const override;
  std::int16_t GetGroup() const override { return m_group; }
  std::size_t WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t slotMs) override;
  std::uint16_t GetRate() const override;
  std::uint64_t TimeToIndex(std::uint64_t t) const override;
  std::uint64_t IndexToTime(std::uint64_t index) const override;
  void SetDuration(double) override {}
  void Reset(std::uint32_t) override { m_cursor = 0; }

  // The samples that lie inside both the record's count and the file.
  std::uint64_t SampleCount() const { return m_count; }
  // A read of the samples found the file no longer holding them: what was written since is zeros.
  bool ReadFailed() const { return m_samples.Failed(); }

 protected:
  std::int32_t Clock() const;
  std::uint16_t SampleSize() const;

  std::uint16_t m_channelId;
  const std::uint8_t* m_header;
  const std::uint8_t* m_record;
  CSampleWindow m_samples;
  std::uint64_t m_cursor = 0;
  std::int16_t m_group;
  std::uint64_t m_count;

 private:
  // The sample at index, clamped to the samples there are, valid until the next call; null when there are
  // none or it cannot be read.
  const std::uint8_t* Sample(std::uint64_t index);
};

// The lap-beacon channel: its 16-bit words decoded into an 8-byte beacon record.
class CBeaconChanData : public CChanData {
 public:
  CBeaconChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                  std::shared_ptr<ILogFileBytes> file, std::uint64_t at, std::uint64_t available);
  CBeaconChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                  const std::uint8_t* samples, std::size_t available);
  CBeaconChanData(const CBeaconChanData& other);  // starts without a decoder

  std::size_t WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t slotMs) override;
  std::uint16_t GetRate() const override { return m_beaconRate; }
  void SetDuration(double seconds) override;
  void Reset(std::uint32_t timeOffsetMs) override;

  bool OnBeacon(double timeUs, const vrn::BeaconData& beacon);

 private:
  std::uint16_t m_beaconRate;
  std::uint32_t m_timeOffset = 0;
  std::uint8_t m_last[8] = {};
  std::unique_ptr<vrn::CBeaconDecoder> m_decoder;
};

// A channel logged faster than the slots come: each call within one slot hands out the next of its samples.
class CChanDataIterator : public IChanData {
 public:
  CChanDataIterator(std::unique_ptr<IChanData> channel, std::uint16_t slotsPerSecond);

  const char* GetName() const override { return m_channel->GetName(); }
  std::uint16_t GetChannelId() const override { return m_channel->GetChannelId(); }
  std::uint16_t GetChannelCode() const override { return m_channel->GetChannelCode(); }
  std::int16_t GetGroup() const override { return m_channel->GetGroup(); }
  std::size_t WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t slotMs) override;
  std::uint16_t GetRate() const override { return m_channel->GetRate(); }
  std::uint64_t TimeToIndex(std::uint64_t t) const override { return m_channel->TimeToIndex(t); }
  std::uint64_t IndexToTime(std::uint64_t index) const override { return m_channel->IndexToTime(index); }
  void SetDuration(double seconds) override { m_channel->SetDuration(seconds); }
  void Reset(std::uint32_t timeOffsetMs) override;

 private:
  std::unique_ptr<IChanData> m_channel;
  bool m_repeating = false;
  std::uint64_t m_lastTime = 0;
  std::uint16_t m_repeatCount = 1;
  std::uint16_t m_divisor;
  std::uint64_t m_lastIndex = 0;
};

}  // namespace q7
