// A growable array of bytes owned by its holder: whole files, digest input and
// compressed data travel in it.
#pragma once

#include <cstdint>
#include <vector>

using ByteBuffer = std::vector<std::uint8_t>;
