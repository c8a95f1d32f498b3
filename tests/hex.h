// Bytes as lower-case hexadecimal text and back, for comparing packets and handing bytes to peers
// without any byte depending on a shell or a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace q7test {

// Two digits a byte, no separators.
std::string Hex(const std::uint8_t* bytes, std::size_t count);
std::string Hex(const std::vector<std::uint8_t>& bytes);
std::string Hex(std::string_view bytes);

// The bytes of pairs of hexadecimal digits; anything between them (spaces, a line end) is skipped.
std::vector<std::uint8_t> FromHex(std::string_view text);

}  // namespace q7test
