/*
 * Collects beacon words until an end word, then reports the beacon if a low, a high and a time
 * word came before it in that order. The flags enforce the order: a high word drops an earlier
 * time, and a low word after either starts afresh.
 */
#include "server/playback/beacon_decoder.h"

#include <cmath>

namespace vrn {

bool CBeaconDecoder::AddSample(std::int32_t index, std::uint16_t word) {
  const std::uint32_t payload = word & 0x3FFFu;
  switch (word >> 14) {
    case 3:
      m_beacon.code |= payload;
      if (m_expectStart) {
        // A rate of 0 cannot place the word in a second: the beacon starts at the log's start.
        m_startIndex = index <= 0 || m_rate <= 0 ? 0 : ((index - 1) / m_rate) * m_rate;
        m_expectStart = false;
        m_started = true;
        m_highSeen = false;
        m_timeSeen = false;
      }
      return false;
    case 2:
      m_beacon.code |= payload << 14;
      m_highSeen = true;
      m_expectStart = true;
      m_timeSeen = false;
      return false;
    case 1: {
      // Sign-extends 14 bits: 0x3FFF becomes -1.
      const std::int32_t ms = (payload & 0x2000u) ? std::int32_t(payload) - 0x4000 : std::int32_t(payload);
      m_subSecondMs = ms == 0 ? 1000 : ms;
      m_timeSeen = true;
      m_expectStart = true;
      return false;
    }
    default: break;
  }
  m_beacon.value = word;
  const bool complete = m_started && m_highSeen && m_timeSeen;
  m_started = m_highSeen = m_timeSeen = false;
  m_expectStart = true;
  bool reported = false;
  if (complete && m_rate > 0 && (!m_filter || m_filter(m_startIndex))) {
    const double start = double(std::uint32_t(m_startIndex)) * 1000000.0 / m_rate;
    // Rounds to whole milliseconds: 2250900 becomes 2251000.
    double timeUs = std::floor(((start + m_subSecondMs * 1000.0) * m_scale) / 1000.0 + 0.5) * 1000.0;
    if (timeUs < 0) timeUs = 0;
    reported = OnBeacon(timeUs, m_beacon);
  }
  m_beacon = {};
  m_startIndex = 0;
  m_subSecondMs = 0;
  return reported;
}

bool CBeaconDecoder::OnBeacon(double timeUs, const BeaconData& beacon) {
  if (m_callback) m_callback(timeUs, beacon);
  return true;
}

}  // namespace vrn
