// Looks up what a CLogCapture holds by a part of its text, given in UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "common/app/conversion.h"
#include "tests/pipeline/log_capture.h"

namespace q7::testing {

// How many captured lines hold the text.
inline std::size_t CountLogLines(const CLogCapture& log, const std::string& utf8Part) {
  const std::wstring part = Utf8ToWide(utf8Part);
  std::size_t n = 0;
  for (const LogLine& line : log.Lines())
    if (line.text.find(part) != std::wstring::npos) ++n;
  return n;
}

}  // namespace q7::testing
