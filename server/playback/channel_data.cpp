#include "server/playback/channel_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/ld/src/ld_format.h"

namespace q7 {

namespace {

using vrn::LD::ReadField;

constexpr std::int64_t kNominalClock = 1000000;

void PutBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

// The magnitude by which samples compare: integers as signed values of their size.
double Magnitude(const std::uint8_t* sample, std::uint16_t size) {
  switch (size) {
    case 1: return std::abs(double(std::int8_t(sample[0])));
    case 2: return std::abs(double(ReadField<std::int16_t>(sample, 0)));
    case 4: return std::abs(double(ReadField<std::int32_t>(sample, 0)));
    default: return std::fabs(ReadField<double>(sample, 0));
  }
}

// The samples of the record's signed count that lie inside the available bytes.
std::uint64_t ValidCount(const std::uint8_t* record, std::uint64_t available, std::size_t stride) {
  const std::int32_t count = ReadField<std::int32_t>(record, 12);
  if (count <= 0 || stride == 0) return 0;
  return std::min<std::uint64_t>(std::uint64_t(count), available / stride);
}

}  // namespace

const std::uint8_t* CSampleWindow::Get(std::uint64_t offset, std::size_t n) {
  if (offset >= m_start && offset - m_start <= m_buffer.size() && m_buffer.size() - (offset - m_start) >= n)
    return m_buffer.data() + (offset - m_start);
  if (m_failed || offset > m_available || m_available - offset < n) return nullptr;
  const std::size_t length = std::size_t(std::min<std::uint64_t>(std::max(kWindow, n), m_available - offset));
  m_buffer.resize(length);
  m_start = offset;
  if (!m_file->Read(m_at + offset, m_buffer.data(), length)) {
    m_failed = true;  // the file shrank or went: nothing more of it is read
    m_buffer.clear();
    return nullptr;
  }
  return m_buffer.data();
}

CChanData::CChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                     std::shared_ptr<ILogFileBytes> file, std::uint64_t at, std::uint64_t available)
    : m_channelId(channelId),
      m_header(header),
      m_record(record),
      m_samples(std::move(file), at, available),
      m_group(ReadField<std::int16_t>(record, 16) > 125 ? 1 : 0),
      m_count(ValidCount(record, available, ReadField<std::uint16_t>(record, 20))) {}

CChanData::CChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                     const std::uint8_t* samples, std::size_t available)
    : CChanData(channelId, header, record, std::make_shared<CMemoryLogFileBytes>(samples, available), 0, available) {}

const char* CChanData::GetName() const { return reinterpret_cast<const char*>(m_record + 32); }
std::uint16_t CChanData::GetChannelCode() const { return ReadField<std::uint16_t>(m_record, 16); }
std::uint16_t CChanData::GetRate() const { return ReadField<std::uint16_t>(m_record, 22); }
std::int32_t CChanData::Clock() const { return ReadField<std::int32_t>(m_header, 2); }
std::uint16_t CChanData::SampleSize() const { return ReadField<std::uint16_t>(m_record, 20); }

// A rate or clock of 0 (or a negative clock) has no index but the first.
std::uint64_t CChanData::TimeToIndex(std::uint64_t t) const {
  const std::int64_t product = std::int64_t(GetRate()) * Clock();
  return product <= 0 ? 0 : t * std::uint64_t(product) / 1000000000u;
}

std::uint64_t CChanData::IndexToTime(std::uint64_t index) const {
  const std::int64_t product = std::int64_t(GetRate()) * Clock();
  return product <= 0 ? 0 : index * 1000000000u / std::uint64_t(product);
}

const std::uint8_t* CChanData::Sample(std::uint64_t index) {
  if (m_count == 0) return nullptr;
  const std::uint16_t size = SampleSize();
  return m_samples.Get(std::min(index, m_count - 1) * size, size);
}

std::size_t CChanData::WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t) {
  const std::uint16_t size = SampleSize();
  if (size != 1 && size != 2 && size != 4 && size != 8) return 0;
  // A copy: the window a sample lies in moves on as the walk below reads on.
  std::uint8_t best[8];
  const std::uint8_t* value = nullptr;
  const auto keep = [&](const std::uint8_t* sample) {
    if (sample == nullptr) return;
    std::memcpy(best, sample, size);
    value = best;
  };
  if (Clock() == kNominalClock) {
    m_cursor = TimeToIndex(t);
    keep(Sample(m_cursor));
  } else {
    // Off the nominal clock the slot's value is the sample of greatest magnitude passed since the last call.
    const double target = std::floor(double(GetRate()) * Clock() / 1e6 * double(t) / 1000.0);
    const std::uint64_t x = target > 0 ? std::uint64_t(target) : 0;
    keep(Sample(m_cursor));
    // Past the last sample every index reads that sample: the walk stops there and the cursor jumps.
    for (; value != nullptr && m_cursor < x && m_cursor < m_count; ++m_cursor) {
      const std::uint8_t* s = Sample(m_cursor);
      if (s == nullptr) {
        value = nullptr;  // the file went: zeros
        break;
      }
      if (Magnitude(s, size) > Magnitude(value, size)) keep(s);
    }
    m_cursor = std::max(m_cursor, x);
  }
  if (value == nullptr) {
    std::memset(out, 0, size);  // a channel without samples plays zeros
    return size;
  }
  switch (size) {
    case 1: out[0] = value[0]; break;
    case 2: PutBigEndian(out, ReadField<std::uint16_t>(value, 0), 2); break;
    case 4: PutBigEndian(out, ReadField<std::uint32_t>(value, 0), 4); break;
    default: std::memcpy(out, value, 8); break;
  }
  return size;
}

// Beacon channel ------------------------------------------------------------------------------------------

CBeaconChanData::CBeaconChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                                 std::shared_ptr<ILogFileBytes> file, std::uint64_t at, std::uint64_t available)
    : CChanData(channelId, header, record, std::move(file), at, available), m_beaconRate(CChanData::GetRate()) {
  m_count = ValidCount(record, available, 2);  // 16-bit words whatever the record's sample size says
}

CBeaconChanData::CBeaconChanData(std::uint16_t channelId, const std::uint8_t* header, const std::uint8_t* record,
                                 const std::uint8_t* samples, std::size_t available)
    : CBeaconChanData(channelId, header, record, std::make_shared<CMemoryLogFileBytes>(samples, available), 0,
                      available) {}

CBeaconChanData::CBeaconChanData(const CBeaconChanData& other)
    : CChanData(other), m_beaconRate(other.m_beaconRate), m_timeOffset(other.m_timeOffset) {
  std::memcpy(m_last, other.m_last, sizeof m_last);
}

void CBeaconChanData::SetDuration(double seconds) {
  if (seconds > 0) {
    // Nearest, ties to even; a rate the record's 16 bits cannot hold is held at their limit.
    const double rate = std::nearbyint((double(ReadField<std::int32_t>(m_record, 12)) + 1.0) / seconds);
    m_beaconRate = std::uint16_t(std::clamp(rate, 0.0, 65535.0));
  }
  m_decoder = std::make_unique<vrn::CBeaconDecoder>(m_beaconRate, 1.0);
  m_decoder->SetCallback([this](double timeUs, const vrn::BeaconData& beacon) { return OnBeacon(timeUs, beacon); });
}

void CBeaconChanData::Reset(std::uint32_t timeOffsetMs) {
  m_cursor = 0;
  std::memset(m_last, 0, sizeof m_last);
  m_timeOffset = timeOffsetMs;
}

bool CBeaconChanData::OnBeacon(double timeUs, const vrn::BeaconData& beacon) {
  const std::int32_t clock = Clock();
  const std::uint32_t ms = clock > 0 ? std::uint32_t(std::uint64_t(timeUs * 1000000.0 / (1000.0 * clock))) : 0;
  PutBigEndian(m_last, std::uint32_t(ms + m_timeOffset), 4);
  PutBigEndian(m_last + 4, beacon.value, 2);
  m_last[6] = m_last[7] = 0;
  return true;
}

std::size_t CBeaconChanData::WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t) {
  // Without a decoder (no duration given yet) the record stays zero.
  if (m_decoder) {
    const std::uint64_t j = TimeToIndex(t);
    // Words past the data are not there to decode; the cursor still moves to the slot's index.
    for (; m_cursor < j && m_cursor < m_count; ++m_cursor) {
      const std::uint8_t* word = m_samples.Get(2 * m_cursor, 2);
      if (word == nullptr) break;  // the file went: the last record stays
      m_decoder->AddSample(std::int32_t(m_cursor), ReadField<std::uint16_t>(word, 0));
    }
    m_cursor = std::max(m_cursor, j);
  }
  std::memcpy(out, m_last, sizeof m_last);
  return sizeof m_last;
}

// Iterator ------------------------------------------------------------------------------------------------

CChanDataIterator::CChanDataIterator(std::unique_ptr<IChanData> channel, std::uint16_t slotsPerSecond)
    : m_channel(std::move(channel)),
      m_divisor(slotsPerSecond == 0 ? 1 : std::max<std::uint16_t>(1, m_channel->GetRate() / slotsPerSecond)) {}

std::size_t CChanDataIterator::WriteSample(std::uint8_t* out, std::uint64_t t, std::uint64_t slotMs) {
  if (t < slotMs) {
    m_lastIndex = m_channel->TimeToIndex(0);
  } else {
    if (m_repeating && t == m_lastTime) {
      ++m_repeatCount;
    } else {
      m_repeating = true;
      m_lastTime = t;
      m_repeatCount = 1;
    }
    m_lastIndex = m_channel->TimeToIndex(t - slotMs + slotMs * m_repeatCount / m_divisor);
  }
  return m_channel->WriteSample(out, m_channel->IndexToTime(m_lastIndex), 0);
}

void CChanDataIterator::Reset(std::uint32_t timeOffsetMs) {
  m_channel->Reset(timeOffsetMs);
  m_repeating = false;
  m_lastTime = 0;
  m_repeatCount = 1;
}

}  // namespace q7
