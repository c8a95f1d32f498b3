// Every control and UI path that names an output stream or a status document comes from here, so the side
// that registers a route and the side that requests it from another server always agree. Stream names are
// UTF-8 and are percent-encoded once; the result is used unchanged as a route pattern or a request path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace q7 {

std::string MakeControlInfoPath(std::string_view streamName);      // "/control/{}/info"
std::string MakeControlMetaDataPath(std::string_view streamName);  // "/control/{}/metadata"
std::string MakeControlImageRoute(std::string_view streamName);    // "/control/{}/image/([0-9]+)/([0-9]+)"
std::string MakeControlImagePath(std::string_view streamName, std::uint64_t begin, std::uint64_t end);
std::string MakeMetaDataHashRoute();                               // "/control/metadata/([a-fA-F0-9]+)"
// The 16 digest bytes as 32 lower-case hexadecimal digits, in byte order.
std::string MakeMetaDataHashPath(const std::uint8_t* digest16);
std::string MakeServerStatusPath();                                // "/ui/Server"
std::string MakeItemsStatusPath();                                 // "/ui/Items"
std::string MakeItemPagePath(std::string_view streamName);         // "/ui/{}/q7_item.htm"
std::string MakeItemStatusPath(std::string_view streamName);       // "/ui/Item/{}"

// "vrn_{CRC-32 as 8 upper-case hex digits}_{name}" with every byte other than an ASCII letter, digit or "_"
// turned into "_": safe as a JSON key, an HTML id and a script identifier. The CRC keeps names apart that
// differ only in replaced characters.
std::string MakeWebId(std::string_view name);

}  // namespace q7
