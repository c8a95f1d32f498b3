// A test that runs the built q7 as a child on a free control port inside a temporary home.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/child_process.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"

namespace q7test {

// The /dev/shm objects the process maps.
inline std::set<std::string> MappedObjects(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (const std::size_t at = line.find("/dev/shm/q7."); at != std::string::npos) names.insert(line.substr(at));
  return names;
}
inline bool AnyExists(const std::set<std::string>& paths) {
  for (const std::string& path : paths)
    if (std::filesystem::exists(path)) return true;
  return false;
}

// A number preference as the options dialog stores it, read by q7 at start-up.
inline bool WritePreferenceDword(const wchar_t* name, DWORD value) {
  plat::RegKey key;
  return key.Create(plat::RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7\\1.1\\Preferences") == ERROR_SUCCESS &&
         key.SetDword(name, value) == ERROR_SUCCESS;
}
inline bool WriteColorThemePreference(DWORD value) { return WritePreferenceDword(L"ColorTheme", value); }

// The control port preference, which q7 takes when started without -p (by COM, for one).
inline bool WriteControlPortPreference(DWORD port) { return WritePreferenceDword(L"ControlPort", port); }

class Q7RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    port = FreeTcpPort();
    ASSERT_GT(port, 0);
  }
  // Starts q7 on the configuration file and waits until its server runs.
  void RunFile(const std::string& path) {
    child.text.clear();
    child.process = StartWithOutput(program, {"-f", path, "-p", std::to_string(port)});
    ASSERT_GT(child.process.pid, 0);
    ASSERT_TRUE(ReadOutputUntil(child.process.fd, child.text, "Server started")) << child.text;
    // Else whatever holds the port would answer the test's requests.
    ASSERT_NE(child.text.find("Serving the web interface on control port " + std::to_string(port)), std::string::npos)
        << child.text;
  }
  // The configuration text written into the home first.
  void Run(const std::string& config) {
    const std::filesystem::path path = home / "run.q7cfg";
    WriteFile(path, config);
    RunFile(path.string());
  }
  // Stops q7 with SIGTERM and waits for its end.
  void Terminate() {
    kill(child.process.pid, SIGTERM);
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.text;
  }
  std::string Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port) + path;
  }

  std::string program;
  int port = -1;
  TempHome home;
  ScopedChild child;  // declared after home: q7 is killed before its folder goes
};

}  // namespace q7test
