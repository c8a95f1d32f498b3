// A GIF made for tests and benchmarks: one frame whose image data comes in 1-byte sub-blocks (the hardest
// shape for a loader that reads the sub-blocks of what it was given again and again). Codes are 9 bits, each
// pixel a literal, with a clear code every 254 so that the code width never grows. Pixel i (row by row) has
// colour colour(i) of a 256-entry table whose entry k is kGifColours[k % 4].
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace q7test {

inline constexpr std::uint32_t kGifColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

inline std::vector<std::uint8_t> OneByteSubBlockGif(int w, int h, const std::function<int(int x, int y)>& colour) {
  std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put16(w);
  put16(h);
  out.insert(out.end(), {0xF7, 0, 0});  // a global table of 256 colours
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = kGifColours[i % 4];
    out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  }
  out.push_back(0x2C);
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  out.push_back(0);
  out.push_back(8);  // LZW minimum code size
  std::vector<std::uint8_t> data;
  std::uint32_t acc = 0;
  int bits = 0, run = 0;
  auto code = [&](std::uint32_t c) {
    acc |= c << bits;
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) data.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  };
  code(256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (run == 254) {
        code(256);
        run = 0;
      }
      code(static_cast<std::uint32_t>(colour(x, y) & 0xFF));
      ++run;
    }
  code(257);
  if (bits > 0) data.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  for (std::uint8_t b : data) out.insert(out.end(), {1, b});
  out.push_back(0);  // the frame's end
  out.push_back(0x3B);
  return out;
}

}  // namespace q7test
