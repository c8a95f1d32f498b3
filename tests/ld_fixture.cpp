/*
 * Builds one python3 command line with a quoted path and JSON pair per fixture and returns what
 * running it gives.
 */
#include "tests/ld_fixture.h"

#include "tests/command.h"

namespace q7test {

std::string WriteLdFixtures(const std::vector<std::pair<std::string, std::string>>& fixtures) {
  std::string command = "python3 " + ShellQuote(Q7_TESTING_SOURCE_DIR "/ld_fixture.py");
  for (const auto& [path, json] : fixtures) command += " " + ShellQuote(path) + " " + ShellQuote(json);
  return RunCommand(command);
}

}  // namespace q7test
