/*
 * Turns the endpoint of a discovery record into text, built in a narrow string first so that a
 * failure leaves the caller's text as it was.
 */
#include "common/discovery/ip_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vrn {
namespace {

bool IsLinkLocal(const std::array<std::uint8_t, 16>& a) {
  static constexpr std::uint8_t kPrefix[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
  return std::equal(std::begin(kPrefix), std::end(kPrefix), a.begin());
}

}  // namespace

bool CIPEndpoint::ToString(std::wstring& text) const {
  char host[INET6_ADDRSTRLEN] = {};
  std::string out;
  if (family == kFamilyIPv4) {
    if (!::inet_ntop(AF_INET, address.data(), host, sizeof host)) return false;
    out = host;
    if (port != 0) out += ":" + std::to_string(port);
  } else if (family == kFamilyIPv6) {
    if (!::inet_ntop(AF_INET6, address.data(), host, sizeof host)) return false;
    out = host;
    if (IsLinkLocal(address) && scopeId != 0) out += "%" + std::to_string(scopeId);
    // The brackets keep the port's colon apart from those of the address: fe80::1 with scope 12
    // and port 4660 gives [fe80::1%12]:4660.
    if (port != 0) out = "[" + out + "]:" + std::to_string(port);
  } else {
    return false;
  }
  text.assign(out.begin(), out.end());  // digits, letters and punctuation of ASCII only
  return true;
}

}  // namespace vrn
