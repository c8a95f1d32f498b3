// Values images built byte by byte, so tests can write what the server writes and what it never
// would: every field's length is the caller's to choose.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace memmaptest {

using Bytes = std::vector<std::uint8_t>;

// A field: 16-bit length (its own 4 bytes included, unless given), type, tag, body. A body that does
// not fit the 16-bit length gets a wrong one, as a writer never writes.
inline Bytes Field(std::uint8_t type, std::uint8_t tag, const Bytes& body, int length = -1) {
  const std::size_t n = length < 0 ? body.size() + 4 : std::size_t(length);
  Bytes out(4 + body.size());
  out[0] = std::uint8_t(n & 0xFF);
  out[1] = std::uint8_t(n >> 8);
  out[2] = type;
  out[3] = tag;
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Doubles(std::initializer_list<double> values) {
  Bytes out(values.size() * 8);
  std::size_t at = 0;
  for (double v : values) std::memcpy(out.data() + 8 * at++, &v, 8);
  return out;
}

inline Bytes Wide(const std::u16string& text, bool terminated = true) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(std::uint8_t(c & 0xFF));
    out.push_back(std::uint8_t(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

inline Bytes Int32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

inline const Bytes kStreamId = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
inline const char kStreamIdText[] = "00112233445566778899aabbccddeeff";

// The image field (type 2) around the body: magic, version, stream id, then the body's fields.
inline Bytes Image(const Bytes& body, std::uint32_t magic = 0x71376D69, std::uint8_t version = 1) {
  return Field(2, 1, Cat({Int32(magic), Bytes{version}, kStreamId, body}));
}

inline Bytes Time(std::uint32_t t) { return Field(14, 3, Int32(t)); }
inline Bytes Numbers(std::initializer_list<Bytes> channels) { return Field(15, 1, Cat(channels)); }
inline Bytes Channel(std::initializer_list<double> values) { return Field(17, 15, Doubles(values)); }
inline Bytes Texts(std::initializer_list<Bytes> channels) { return Field(16, 1, Cat(channels)); }
inline Bytes TextChannel(std::initializer_list<Bytes> texts) { return Field(6, 1, Cat(texts)); }
inline Bytes Text(const std::u16string& text) { return Field(8, 3, Wide(text)); }

}  // namespace memmaptest
