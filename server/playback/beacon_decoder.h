// Lap beacons from a logger's beacon channel: 16-bit words whose top two bits
// give their kind (low code part, high code part, sub-second time, end).
#pragma once

#include <cstdint>
#include <functional>

namespace vrn {

struct BeaconData {
  std::uint32_t code = 0;   // bits 0-13 from the low word, 14-27 from the high word
  std::uint16_t value = 0;  // the word that ended the beacon
};

class CBeaconDecoder {
 public:
  using Filter = std::function<bool(std::int32_t startIndex)>;
  using Callback = std::function<bool(double timeUs, const BeaconData&)>;

  CBeaconDecoder(std::int32_t rate, double scale) : m_rate(rate), m_scale(scale) {}
  virtual ~CBeaconDecoder() = default;

  void SetFilter(Filter filter) { m_filter = std::move(filter); }
  void SetCallback(Callback callback) { m_callback = std::move(callback); }

  // One word at a sample index; true when it completed a beacon that was reported.
  bool AddSample(std::int32_t index, std::uint16_t word);
  // Calls the callback when one is set; true whatever it answers.
  virtual bool OnBeacon(double timeUs, const BeaconData& beacon);

 private:
  Filter m_filter;
  Callback m_callback;
  std::int32_t m_rate;
  double m_scale;
  BeaconData m_beacon;
  std::int32_t m_startIndex = 0;
  std::int32_t m_subSecondMs = 0;
  bool m_expectStart = true;
  bool m_started = false;
  bool m_highSeen = false;
  bool m_timeSeen = false;
};

}  // namespace vrn
