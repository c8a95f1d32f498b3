// libFuzzer target: a logged-data file of arbitrary bytes opened for its summary.
// Every block offset in it is hostile; none may lead a read outside the mapping.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/unicode.h"
#include "server/playback/log_file_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/q7_log_file_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/f.ld";
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  q7::CLogFileSummary(plat::Utf8ToWideString(path)).GetSummary(rows);
  return 0;
}
