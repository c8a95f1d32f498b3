// An IP endpoint as discovery records carry it: the family numbers are those of the records (2 and 23),
// not the host's socket constants.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vrn {

class CIPEndpoint {
 public:
  static constexpr std::uint16_t kFamilyIPv4 = 2;
  static constexpr std::uint16_t kFamilyIPv6 = 23;

  std::uint16_t family = 0;
  std::uint16_t port = 0;                  // host order; 0 leaves the port out of the text
  std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first four bytes
  std::uint32_t scopeId = 0;               // shown only for a link-local IPv6 address

  // "192.0.2.1:80", "[fe80::1%12]:4660", "2001:db8::1". False, with the text left alone, for another family.
  bool ToString(std::wstring& text) const;
};

}  // namespace vrn
