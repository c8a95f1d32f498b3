// A test that runs the built q7 as the local server of its automation class, registered in the test's
// home, with Python clients written from the wire description.
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "server/app/tests/q7_run_fixture.h"
#include "typelib/q7.h"

namespace q7test {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AutomationRun : public Q7RunFixture {
 protected:
  void SetUp() override {
    Q7RunFixture::SetUp();
    if (IsSkipped()) return;
    ScopedChild reg;
    reg.process = StartWithOutput(program, {"-RegServer"});
    const int status = reg.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg.text;
    hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
    ASSERT_EQ(com::remote::ClassSocketPath(CLSID_Q7, socket), S_OK);
  }
  // A copy of the example configuration in the home, its item renamed.
  std::string ExampleCopy(const std::string& file, const std::string& item) {
    std::filesystem::copy_file(std::filesystem::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml",
                               home / "simulator-channels.xml", std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(std::filesystem::path(Q7_EXAMPLES_DIR) / "default.q7cfg");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "Item Name=\"Simulator\"";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, from.size(), "Item Name=\"" + item + "\"");
    const std::filesystem::path path = home / file;
    WriteFile(path, text);
    return path.string();
  }
  // The Python client with its steps, started.
  void StartClient(ScopedChild& client, const std::vector<std::string>& steps) {
    StartScript(client, "automation_client.py", steps);
  }
  // A Python client of this folder (its first argument the hive), started.
  void StartScript(ScopedChild& client, const std::string& script, const std::vector<std::string>& steps) {
    std::vector<std::string> args{std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/" + script, hive};
    args.insert(args.end(), steps.begin(), steps.end());
    client.process = StartWithOutput("/usr/bin/python3", args);
    ASSERT_GT(client.process.pid, 0);
  }
  bool ReadUntil(ScopedChild& client, const std::string& what) {
    return ReadOutputUntil(client.process.fd, client.text, what);
  }

  std::string hive;
  std::string socket;
};

}  // namespace q7test
