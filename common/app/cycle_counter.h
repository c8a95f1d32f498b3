// A one-byte counter that wraps at a maximum.
#pragma once

#include <cstdint>

// A one-byte counter that starts at 0 and wraps to 0 once it passes its maximum.
class CycleCounter {
 public:
  explicit CycleCounter(std::uint8_t maximum) : m_maximum(maximum) {}
  std::uint8_t Advance() {
    m_value = m_value >= m_maximum ? 0 : std::uint8_t(m_value + 1);
    return m_value;
  }
  std::uint8_t Value() const { return m_value; }

 private:
  std::uint8_t m_value = 0;
  std::uint8_t m_maximum;
};
