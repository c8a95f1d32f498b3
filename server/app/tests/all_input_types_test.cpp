// One configuration with an item of every input type: it loads and saves to the same document, and q7
// runs it in the test network with real peers. The inputs a peer feeds (the simulator, TCP from a Python
// server, UDP unicast and multicast from Python senders) are ok; the follower of another server (nothing
// announces it), the file inputs (no playback in this build), the serial one (no device) and the legacy
// one (a closed port) are in error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/context.h"
#include "server/core/server.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;
const std::filesystem::path kTests = std::filesystem::path(Q7_TEST_SOURCE_DIR) / "server/app/tests";
const std::string kFeeder = (kTests / "peers/stream_peer.py").string();

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The configuration, its placeholders filled, in the folder beside a copy of the example channel file
// (the simulator takes it from the configuration's folder).
std::filesystem::path WriteConfiguration(const std::filesystem::path& folder, int tcpPort, int legacyPort) {
  std::string text = q7test::ReadFile(kTests / "data/all_types.q7cfg");
  Replace(text, "@FOLDER@", folder.string());
  Replace(text, "@TCP_PORT@", std::to_string(tcpPort));
  Replace(text, "@LEGACY_PORT@", std::to_string(legacyPort));
  std::filesystem::copy_file(kExamples / "simulator-channels.xml", folder / "simulator-channels.xml",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path path = folder / "all_types.q7cfg";
  q7test::WriteFile(path, text);
  return path;
}

void StartFeeder(q7test::ScopedChild& child, const std::vector<std::string>& args, const std::string& ready) {
  std::vector<std::string> argv = {"python3", kFeeder};
  argv.insert(argv.end(), args.begin(), args.end());
  child.process = q7test::StartWithOutput("/usr/bin/env", argv);
  ASSERT_GT(child.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, ready)) << child.text;
}

}  // namespace

TEST(AllInputTypes, LoadAndSaveToTheSameDocument) {
  q7::testing::CContextFixture fixture;
  ASSERT_TRUE(q7::InitialisePipelineComponents());  // as the program does before it loads a configuration
  const std::filesystem::path source = WriteConfiguration(fixture.home.path(), 5001, 5002);
  fixture.Context().SetConfigFolder(fixture.home.path().wstring());  // as the program does for its file
  q7::CServer server;
  ASSERT_TRUE(server.LoadFile(source.wstring()));
  ASSERT_EQ(server.GetItems().Size(), 9u);
  const std::filesystem::path saved = fixture.home / "saved.q7cfg";
  ASSERT_TRUE(server.SaveFile(saved.wstring()));
  auto quoted = [&](const char* name) { return q7test::ShellQuote((fixture.home / name).string()); };
  EXPECT_EQ(q7test::RunCommand("xmllint --c14n " + q7test::ShellQuote(source.string()) + " > " + quoted("a.c14n") +
                               " && xmllint --c14n " + q7test::ShellQuote(saved.string()) + " > " +
                               quoted("b.c14n") + " && diff " + quoted("a.c14n") + " " + quoted("b.c14n")),
            "");
}

TEST(AllInputTypes, RunWithRealPeersEachInputInItsState) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  const std::string channels = (kExamples / "simulator-channels.xml").string();

  // Every peer names the example channel file, which the simulator puts into the metadata cache.
  q7test::ScopedChild tcp, unicast, multicast;
  StartFeeder(tcp, {"tcp", "127.0.0.1", channels}, "\n");
  const int tcpPort = std::stoi(tcp.text.substr(tcp.text.find("PORT ") + 5));
  StartFeeder(unicast, {"udp", q7test::kTestNetworkV0IPv4, "40100", channels}, "FEEDING");
  StartFeeder(multicast, {"udp", "ff18::1234", "40101", channels, "--ifindex", "10"}, "FEEDING");
  const int closedPort = q7test::FreeTcpPort();
  const std::filesystem::path config = WriteConfiguration(home.path(), tcpPort, closedPort);

  const int controlPort = q7test::FreeTcpPort();
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(program, {"-f", config.string(), "-p", std::to_string(controlPort)});
  ASSERT_GT(q7.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started with 9 item(s)")) << q7.text;

  // Rates are sampled once a second: ask until every item has settled, at most 10 s.
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  const std::string expected = "Follower error 1 -\n"
                               "Image file error 1 -\n"
                               "Legacy error 2 -\n"
                               "Logged data error 1 -\n"
                               "Serial error 1 -\n"
                               "Simulator ok 0 " + md5 + "\n"
                               "TCP ok 0 " + md5 + "\n"
                               "UDP multicast ok 0 " + md5 + "\n"
                               "UDP unicast ok 0 " + md5;
  const std::string query =
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(controlPort) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "for v in sorted(json.load(sys.stdin)['Items'].values(), key=lambda v: v['name']):\n"
                         "  print(v['name'], v['state'], v['status_code'], v['Input'].get('md5', '-'))");
  std::string items;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((items = q7test::RunCommand(query)) != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(items, expected) << q7.text;

  kill(q7.process.pid, SIGINT);
  const int status = q7.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
  EXPECT_NE(q7.text.find("Configuration '" + config.string() + "' loaded: 9 item(s)"), std::string::npos) << q7.text;
  EXPECT_NE(q7.text.find("Q7 stopped"), std::string::npos) << q7.text;
}
