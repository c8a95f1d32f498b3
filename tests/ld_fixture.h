// Logged-data files for tests, written by tests/ld_fixture.py (Python struct) from a JSON description.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace q7test {

// Writes each (path, JSON) file in one run of the writer; the text is empty when it worked, else what it printed.
std::string WriteLdFixtures(const std::vector<std::pair<std::string, std::string>>& fixtures);

}  // namespace q7test
