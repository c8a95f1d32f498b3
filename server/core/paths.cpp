/*
 * Formats the control and UI paths, passing stream names through http::UrlEncode, and derives
 * identifiers for web pages. Image and metadata-hash addresses exist twice, as a route pattern and
 * as a concrete path, and the two must change together.
 */
#include "server/core/paths.h"

#include <fmt/format.h>

#include "common/app/checksum.h"
#include "server/net/http_message.h"

namespace q7 {

std::string MakeControlInfoPath(std::string_view streamName) {
  return fmt::format("/control/{}/info", http::UrlEncode(streamName));
}

std::string MakeControlMetaDataPath(std::string_view streamName) {
  return fmt::format("/control/{}/metadata", http::UrlEncode(streamName));
}

// The two groups capture begin and end, which MakeControlImagePath writes as plain decimal
// numbers, for example /image/100/250.
std::string MakeControlImageRoute(std::string_view streamName) {
  return fmt::format("/control/{}/image/([0-9]+)/([0-9]+)", http::UrlEncode(streamName));
}

std::string MakeControlImagePath(std::string_view streamName, std::uint64_t begin, std::uint64_t end) {
  return fmt::format("/control/{}/image/{}/{}", http::UrlEncode(streamName), begin, end);
}

std::string MakeMetaDataHashRoute() { return "/control/metadata/([a-fA-F0-9]+)"; }

// Reads exactly 16 bytes, so the pointer must not be null. Bytes 0x0A and 0xFF become "0aff"; the
// leading zero keeps the length at 32.
std::string MakeMetaDataHashPath(const std::uint8_t* digest16) {
  std::string hex;
  hex.reserve(32);
  for (int i = 0; i < 16; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest16[i]);
  return fmt::format("/control/metadata/{}", http::UrlEncode(hex));
}

std::string MakeServerStatusPath() { return "/ui/Server"; }

std::string MakeItemsStatusPath() { return "/ui/Items"; }

std::string MakeItemPagePath(std::string_view streamName) {
  return fmt::format("/ui/{}/q7_item.htm", http::UrlEncode(streamName));
}

std::string MakeItemStatusPath(std::string_view streamName) {
  return fmt::format("/ui/Item/{}", http::UrlEncode(streamName));
}

std::string MakeWebId(std::string_view name) {
  // Taken over the name before any replacement: "a b" and "a-b" both end in "a_b" but get
  // different CRCs. A UTF-8 character of two bytes becomes two underscores.
  const std::uint32_t crc = vrn::Crc32(name.data(), static_cast<std::uint32_t>(name.size()));
  std::string id = fmt::format("vrn_{:08X}_{}", crc, name);
  for (char& c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    if (!keep) c = '_';
  }
  return id;
}

}  // namespace q7
