// The discovery library as a file: what it exports, and its exports called from another language.
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/command.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"

namespace {

// An nm listing of the library's dynamic symbols is reduced to a set of names, so their order does
// not matter and an extra export fails the comparison just as a missing one does.
TEST(DiscoveryLibrary, ExportsExactlyItsThreeFunctions) {
  const std::string listing = q7test::RunCommand("nm -D --defined-only " + q7test::ShellQuote(Q7_DISCOVERY_LIBRARY));
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    // A line without an address has two fields only: the name then lands in kind and name stays
    // empty.
    names.insert(name.empty() ? kind : name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"VrnDiscoveryCreate", "VrnDiscoveryDestroy", "VrnDiscoveryIPv6Check"}))
      << listing;
}

TEST(DiscoveryLibrary, CalledThroughCtypesWithoutADaemon) {
  Q7_SKIP_UNDER_TSAN("python3 cannot host the ThreadSanitizer runtime of the library");
  q7test::TempHome home;  // its system bus address leads nowhere
  const std::string script = std::string(Q7_TEST_SOURCE_DIR) + "/discovery/tests/library_test.py";
  // The output must equal ok exactly, so any other text from the script, or none, fails the test.
  EXPECT_EQ(q7test::RunCommand(q7test::SanitizerPreload() + "python3 " + q7test::ShellQuote(script) + " " + q7test::ShellQuote(Q7_DISCOVERY_LIBRARY)),
            "ok");
}

}  // namespace
