// Prints, each as a ratio to the same work on a smaller input of this run:
// - decoding a one-frame GIF whose image data comes in 1-byte sub-blocks, 1.5 MB against 393 KB (3.9 when
//   linear, at most 5; the whole file handed to the loader at once took 26 s for 1.5 MB);
// - streaming RTF with a colour of its own per character into a rich edit, 128,000 runs against 16,000
//   (8 when linear, at most 10; a search of every format met so far took 10.6 s for 128,000).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ui_top.h"
#include "platform/comctl/rich_edit.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"
#include "tests/gif_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A GIF of about the size in bytes (each pixel takes some 2.25 bytes in the file).
Bytes GifOfSize(std::size_t bytes) {
  const int pixels = static_cast<int>(bytes / 2.25);
  const int w = 512;
  return q7test::OneByteSubBlockGif(w, std::max(1, pixels / w), [](int x, int y) { return (x * 7 + y) % 256; });
}

double SecondsToDecode(const Bytes& gif, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    HBITMAP b = plat::gdi::DecodeImage(gif);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (b == nullptr) {
      std::printf("image_decode: the GIF of %zu bytes did not decode\n", gif.size());
      return -1;
    }
    DeleteObject(b);
  }
  return best;
}

std::string ColourRunsRtf(int runs) {
  std::string rtf = "{\\rtf1\\ansi{\\colortbl;";
  for (int k = 0; k < runs; ++k)
    rtf += "\\red" + std::to_string(k & 0xFF) + "\\green" + std::to_string((k >> 8) & 0xFF) + "\\blue" +
           std::to_string((k >> 16) & 0xFF) + ";";
  rtf += "}";
  for (int k = 0; k < runs; ++k) {
    rtf += "\\cf" + std::to_string(k + 1) + " " + static_cast<char>('a' + k % 26);
    if (k % 100 == 99) rtf += "\\par ";
  }
  return rtf + "}";
}

struct Stream {
  const std::string* data;
  std::size_t at = 0;
};
DWORD FromString(DWORD_PTR cookie, BYTE* buf, LONG cb, LONG* pcb) {
  auto* s = reinterpret_cast<Stream*>(cookie);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(cb), s->data->size() - s->at);
  std::copy_n(s->data->data() + s->at, n, buf);
  s->at += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}

HWND Top() {
  static HWND top = [] {
    plat::comctl::LoadRichEditLibrary();
    return q7bench::MakeTopWindow(L"BenchDecodeTop", 640, 480);
  }();
  return top;
}

double SecondsToStream(const std::string& rtf, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    HWND h = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 400, 300, Top(),
                             nullptr, nullptr, nullptr);
    Stream s{&rtf};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&s), 0, &FromString};
    const auto start = Clock::now();
    SendMessageW(h, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    DestroyWindow(h);
  }
  return best;
}

}  // namespace

int main() {
  int status = 0;
  const Bytes small = GifOfSize(393 * 1024), large = GifOfSize(1536 * 1024);
  const double gifSmall = SecondsToDecode(small, 5), gifLarge = SecondsToDecode(large, 3);
  const double gifRatio = gifLarge / gifSmall;
  std::printf("image_decode: a GIF in 1-byte sub-blocks of %zu KB decodes in %.2fx the time of one of %zu KB "
              "(%.1fx is linear; at most 5x; %.3f s against %.3f s)\n",
              large.size() / 1024, gifRatio, small.size() / 1024, double(large.size()) / double(small.size()), gifLarge,
              gifSmall);
  if (gifSmall <= 0 || gifLarge <= 0 || gifRatio > 5.0) status = 1;

  const std::string rtfSmall = ColourRunsRtf(16000), rtfLarge = ColourRunsRtf(128000);
  const double streamSmall = SecondsToStream(rtfSmall, 5), streamLarge = SecondsToStream(rtfLarge, 3);
  std::printf("image_decode: RTF of 128,000 colour runs streams in %.2fx the time of 16,000 (8x is linear; at most "
              "10x; %.3f s against %.3f s)\n",
              streamLarge / streamSmall, streamLarge, streamSmall);
  if (streamLarge / streamSmall > 10.0) status = 1;
  return status;
}
