// libFuzzer target: the details reader over arbitrary blocks. The input's first
// bytes fill each block in turn (zero padding after the input's end), and the
// whole input is also the ".ldx" companion; no input may crash it or read
// outside a block.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ld/src/details_reader.h"
#include "common/ld/src/ld_format.h"
#include "platform/base/unicode.h"

namespace {

struct Sink : vrn::LD::IDetailsClient {
  void AddDateTime(const char*, const SYSTEMTIME& t) override { sum += t.wYear + t.wSecond; }
  void AddNumeric(const char* key, double, const char* unit, int) override { sum += std::strlen(key) + std::strlen(unit); }
  void AddText(const char*, const std::wstring& v) override { sum += v.size(); }
  std::size_t sum = 0;
};

// Exactly the block's size on the heap, so the sanitizer sees any read past it.
std::vector<std::uint8_t> Block(const std::uint8_t* data, std::size_t size, std::size_t blockSize) {
  std::vector<std::uint8_t> b(blockSize);
  std::memcpy(b.data(), data, size < blockSize ? size : blockSize);
  return b;
}

const std::string& LogPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/q7_ld_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/f.ld";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrn::LD;
  Sink sink;
  CDetailsReader reader(&sink);
  reader.ReadHeader(Block(data, size, kMainHeaderSize).data());
  reader.ReadTextBlock(Block(data, size, kEventBlockSize).data());
  reader.ReadVenueBlock(Block(data, size, kVenueBlockSize).data());
  reader.ReadWeatherBlock(Block(data, size, kWeatherBlockSize).data());
  reader.ReadRunBlock(Block(data, size, kRunBlockSize).data());
  reader.ReadVehicleBlock(Block(data, size, kVehicleBlockSize).data());
  const std::string companion = LogPath().substr(0, LogPath().size() - 3) + ".ldx";
  if (FILE* f = std::fopen(companion.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    reader.ReadCompanion(plat::Utf8ToWideString(LogPath()));
  }
  return 0;
}
