// libFuzzer target: the RTF reader over arbitrary bytes. Whatever it reads must be text with runs that
// start at 0, rise, stay inside the text and name formats it made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/comctl/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plat::comctl::rtf::Result r = plat::comctl::rtf::Read(bytes, plat::comctl::rich::Format{});
  const auto& s = r.styled;
  if (!s.text.empty() && (s.runs.empty() || s.runs.front().start != 0)) std::abort();
  for (std::size_t i = 0; i < s.runs.size(); ++i) {
    if (s.runs[i].start >= s.text.size() && !s.text.empty()) std::abort();
    if (i > 0 && s.runs[i].start <= s.runs[i - 1].start) std::abort();
    if (s.runs[i].format >= s.formats.size()) std::abort();
  }
  // The text of a document holds at most what its bytes can make: a character per byte, or a break per \par.
  if (s.text.size() > 2 * size + 2) std::abort();
  return 0;
}
