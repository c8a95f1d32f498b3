// An output's configuration as a file on disk, read back with xmllint.
#pragma once

#include <filesystem>
#include <string>

#include "tests/pipeline/test_host.h"

namespace q7::testing {

// Writes the output as an "Output" element into the XML file; false when the file was not written.
bool SaveOutputFile(CTestOutputStream& out, const std::filesystem::path& file);
// The result of `xmllint --xpath expression` over the file.
std::string XPath(const std::filesystem::path& file, const std::string& expression);

}  // namespace q7::testing
