// The example configuration that scripts/run starts: its channel file is a metadata document as the
// writer makes it, and q7 runs it from any folder, exporting the simulator's values and transmitting them
// to a group on this host only, until SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/byte_buffer.h"
#include "common/app/file_digest.h"
#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/metadata/metadata.h"
#include "server/net/http_message.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;
const std::string kStreamPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py";
const std::string kUdpPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";

std::set<std::string> SharedSegments() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    if (entry.path().filename().string().rfind("q7.", 0) == 0) names.insert(entry.path().string());
  return names;
}

// "<name> <state>" of each item that the control port on 127.0.0.1:port reports, one a line.
std::string ItemStates(int port) {
  return q7test::RunCommand("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) +
                            "/ui/Items | python3 -c " +
                            q7test::ShellQuote("import json,sys\n"
                                               "for v in (json.load(sys.stdin)['Items'] or {}).values():\n"
                                               "  print(v['name'], v['state'])"));
}

// scripts/run on the tree as built (no package check, no build), its arguments after the script's name.
q7test::ChildOutput StartScriptsRun(const std::vector<std::string>& args) {
  q7test::ScopedEnv buildDir("Q7_BUILD_DIR", std::string(Q7_TEST_BINARY_DIR));
  q7test::ScopedEnv noBuild("Q7_NO_BUILD", std::string("1"));
  std::vector<std::string> words{"bash", std::string(Q7_TEST_SOURCE_DIR) + "/scripts/run"};
  words.insert(words.end(), args.begin(), args.end());
  return q7test::StartWithOutput("/usr/bin/env", words);
}

}  // namespace

TEST(ExampleConfiguration, ChannelFileHoldsThreePacketsAt100_10And1PerSecondAsTheWriterWritesIt) {
  const std::wstring path = (kExamples / "simulator-channels.xml").wstring();
  q7::CMetaData metadata;
  ASSERT_TRUE(metadata.LoadFromFile(path));
  const auto& decode = metadata.GetDecode();
  std::vector<double> rates;
  decode.GetPackets().ForEach([&](const q7::CDAQPacketDescriptor& packet) {
    ASSERT_GT(packet.GetChannelCount(), 0u);
    double rate = -1;
    packet.ForEachChannel([&](std::uint16_t id) {
      const auto channel = decode.GetChannels().Find(id);
      ASSERT_NE(channel, nullptr) << id;
      EXPECT_EQ(channel->GetEncoding().GetType(), q7::DataType::Int16) << id;
      if (rate < 0) rate = channel->GetRate();
      EXPECT_EQ(channel->GetRate(), rate) << id;
    });
    rates.push_back(rate);
  });
  EXPECT_EQ(rates, (std::vector<double>{100, 10, 1}));
  ByteBuffer file, written;
  ASSERT_TRUE(ReadFileContents(file, path));
  ASSERT_TRUE(metadata.SaveToBuffer(written));
  EXPECT_TRUE(file == written) << "the file is not what the metadata writer makes of it";
}

TEST(ExampleConfiguration, RunsFromAnotherFolderExportsTransmitsOnThisHostOnlyAndStopsOnSigint) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  // Run from the temporary folder: the channel file is found beside the configuration, not here.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  const std::set<std::string> before = SharedSegments();
  const std::string config = (kExamples / "default.q7cfg").string();
  const int port = q7test::FreeTcpPort();
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(program, {"-f", config, "-p", std::to_string(port)});
  std::filesystem::current_path(previous);
  ASSERT_GE(q7.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Item 'Simulator': output 'Live' publishes data"))
      << q7.text;

  // The export's images: the metadata one names the example's channels, and the values keep changing.
  std::map<std::string, std::string> first;
  bool named = false;
  for (const std::string& name : SharedSegments())
    if (before.count(name) == 0) {
      first[name] = q7test::ReadFile(name);
      named = named || first[name].find("EngineRPM") != std::string::npos;
    }
  bool changed = false;
  // Bounded generously: a loaded machine may give the program's threads little time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!changed && !first.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [name, bytes] : first) changed = changed || q7test::ReadFile(name) != bytes;
  }
  EXPECT_TRUE(named) << first.size() << " new segments";
  EXPECT_TRUE(changed);

  // The output names its group and stream; a receiver joined on the lowest-index adapter gets stream
  // information and data of all three packets within 3 s, and nothing of it reaches the wire.
  const std::string control = "http://127.0.0.1:" + std::to_string(port) + "/control/" +
                              q7::http::UrlEncode(plat::WideToUtf8String(q7::CContext::GetComputerName())) +
                              ".Simulator.Live/";
  const std::string info = q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(control + "info"));
  const std::string group = q7test::RunCommand(
      "printf %s " + q7test::ShellQuote(info) + " | python3 -c " +
      q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); assert d['status'] == 'ok' and d['MD5'] == '" +
                         md5 + "', d; print(d['McastAddress'], d['McastPort'])"));
  const std::size_t blank = group.find(' ');
  ASSERT_NE(blank, std::string::npos) << info << "\n" << group;
  const std::string address = group.substr(0, blank), groupPort = group.substr(blank + 1);
  EXPECT_EQ(address.rfind("ff18:", 0), 0u) << address;
  // One line, in the spacing followers parse.
  EXPECT_EQ(info, "{ \"status\": \"ok\", \"MD5\": \"" + md5 + "\", \"McastAddress\": \"" + address +
                      "\", \"McastPort\": " + groupPort + " }");
  q7test::ScopedChild capture;
  capture.process = q7test::StartWithOutput("/usr/bin/env",
      {"python3", kUdpPeer, "capture", q7test::kTestNetworkV1, groupPort, "40999"});
  ASSERT_TRUE(q7test::ReadOutputUntil(capture.process.fd, capture.text, "READY")) << capture.text;
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote(kStreamPeer) + " receive " + address + " " + groupPort +
                               " 10 3"),
            "READY\nINFO " + md5 + " DATA 1,2,3 BAD 0");
  // A marker that Python puts on the wire: a frame of the group would have reached v1 before it.
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote(kUdpPeer) + " send " + address +
                               " 40999 00 --ifindex 10 --hops 1"),
            "SENT");
  EXPECT_EQ(capture.Wait() == 0 ? capture.text : "capture failed: " + capture.text, "READY\nFRAMES 0\n");

  // The item settles as ok with the file's MD5 once its rates are sampled (once a second).
  const std::string items =
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "for v in (json.load(sys.stdin)['Items'] or {}).values():\n"
                         "  print(v['name'], v['state'], v['status_code'], v['Input'].get('md5'))");
  const std::string ok = "Simulator ok 0 " + md5;
  std::string item;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((item = q7test::RunCommand(items)) != ok && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(item, ok);
  // The metadata route gives the file itself, in Base64 without padding.
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(control + "metadata") +
                               " | python3 -c " +
                               q7test::ShellQuote("import base64,sys; t=sys.stdin.read(); assert '=' not in t; "
                                                  "sys.stdout.buffer.write(base64.b64decode(t + '=' * (-len(t) % 4)))") +
                               " | cmp - " + q7test::ShellQuote(channels) + " && echo same"),
            "same");

  kill(q7.process.pid, SIGINT);
  const int status = q7.Wait();
  const std::string& text = q7.text;
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("Configuration '" + config + "' loaded: 1 item(s)"), std::string::npos) << text;
  EXPECT_NE(text.find("Transmitting on \"Loopback Interface ("), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be read as metadata"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cannot register the common controls"), std::string::npos) << text;
  EXPECT_NE(text.find("Signal 2 received"), std::string::npos) << text;
  EXPECT_NE(text.find("Item 'Simulator' stopped"), std::string::npos) << text;
}

TEST(ExampleConfiguration, ScriptsRunServesTheDefaultControlPortUntilSigint) {
  if (access((std::string(Q7_TEST_BINARY_DIR) + "/server/app/q7").c_str(), X_OK) != 0) GTEST_SKIP() << "q7 is not built";
  // Port 8888 of a network namespace of its own: a server running on this machine is neither asked nor
  // disturbed.
  Q7_IN_TEST_NETWORK();
  q7test::TempHome home;
  q7test::ScopedChild run;
  run.process = StartScriptsRun({});
  ASSERT_GE(run.process.pid, 0);
  const bool started = q7test::ReadOutputUntil(run.process.fd, run.text, "Server started with 1 item(s)");
  const std::string server =
      started ? q7test::RunCommand("curl -sS --max-time 5 http://127.0.0.1:8888/ui/Server | python3 -c " +
                                   q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(d['state']['items'])"))
              : "";
  // The README's address of the status page.
  const std::string page =
      started ? q7test::RunCommand("curl -sS --max-time 5 -o /dev/null -w '%{http_code} %{content_type}' "
                                   "http://127.0.0.1:8888/q7_server.htm")
              : "";
  if (started) kill(run.process.pid, SIGINT);  // the script has become q7 by now
  const int status = started ? run.Wait() : -1;
  ASSERT_TRUE(started) << run.text;
  EXPECT_NE(run.text.find("starting; configuration 'examples/default.q7cfg', control port 8888\n"), std::string::npos)
      << run.text;
  EXPECT_EQ(server, "1") << run.text;
  EXPECT_EQ(page, "200 text/html") << run.text;
  ASSERT_TRUE(WIFEXITED(status)) << run.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.text;
  EXPECT_NE(run.text.find("Q7 stopped"), std::string::npos) << run.text;
}

// Options without a file keep the example; a file of the caller's replaces it; an option q7 does not know
// ends the run with the usage.
TEST(ExampleConfiguration, ScriptsRunKeepsTheExampleUnlessTheCallerGivesAFile) {
  if (access((std::string(Q7_TEST_BINARY_DIR) + "/server/app/q7").c_str(), X_OK) != 0) GTEST_SKIP() << "q7 is not built";
  Q7_IN_TEST_NETWORK();
  q7test::TempHome home;
  const std::string mine = (home / "x.q7cfg").string();
  q7test::WriteFile(mine, "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n");
  struct Case {
    std::vector<std::string> args;
    std::string config;  // empty: a usage error
    int port;
    int items;
  };
  const Case cases[] = {
      {{"-p", "9000"}, "examples/default.q7cfg", 9000, 1},
      {{"--port=9001"}, "examples/default.q7cfg", 9001, 1},
      {{"-f", mine}, mine, 8888, 0},
      {{"-p", "9002", "--file=" + mine}, mine, 9002, 0},
      {{"--bogus"}, "", 0, 0},
      {{"-p", "9003", "--bogus"}, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    q7test::ScopedChild run;
    run.process = StartScriptsRun(c.args);
    ASSERT_GE(run.process.pid, 0);
    if (c.config.empty()) {
      const int status = run.Wait();
      ASSERT_TRUE(WIFEXITED(status)) << run.text;
      EXPECT_EQ(WEXITSTATUS(status), 1) << run.text;
      const std::size_t usage = run.text.rfind("Usage: q7 ");
      ASSERT_NE(usage, std::string::npos) << run.text;
      EXPECT_EQ(run.text.find('\n', usage), run.text.size() - 1) << "the usage is not the last line:\n" << run.text;
      EXPECT_EQ(run.text.find("starting"), std::string::npos) << run.text;
      continue;
    }
    const std::string started = "Server started with " + std::to_string(c.items) + " item(s)";
    ASSERT_TRUE(q7test::ReadOutputUntil(run.process.fd, run.text, started)) << run.text;
    EXPECT_NE(run.text.find("starting; configuration '" + c.config + "', control port " + std::to_string(c.port) + "\n"),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find("Configuration '" + c.config + "' loaded"), std::string::npos) << run.text;
    if (c.items == 1) {
      // The example's simulator item settles as ok once its rates are sampled (once a second).
      std::string item;
      EXPECT_TRUE(q7test::WaitUntil([&] { return (item = ItemStates(c.port)) == "Simulator ok"; },
                                    std::chrono::seconds(30), std::chrono::milliseconds(100)))
          << item << "\n" << run.text;
    } else {
      EXPECT_EQ(ItemStates(c.port), "");
    }
    kill(run.process.pid, SIGINT);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.text;
  }
}

// A stop signal sent to scripts/run while one of its steps runs (bash on its own would let it pass and start
// the server after the step) ends the script with status 0 and starts nothing, also when the script was
// started as a shell starts a job in the background, SIGINT and SIGQUIT ignored. The tree is a small fake:
// its first registration waits on a FIFO that the test opens once the signal is sent, and its q7 says so
// when it runs.
TEST(ExampleConfiguration, ScriptsRunStopsOnASignalThatComesWhileAStepRuns) {
  const struct {
    int sig;
    const char* name;
    bool background;  // started with SIGINT and SIGQUIT ignored
  } cases[] = {{SIGINT, "SIGINT", false}, {SIGTERM, "SIGTERM", false}, {SIGHUP, "SIGHUP", false},
               {SIGQUIT, "SIGQUIT", false}, {SIGINT, "SIGINT", true},   {SIGQUIT, "SIGQUIT", true}};
  for (const auto& [sig, name, background] : cases) {
    SCOPED_TRACE(std::string(name) + (background ? " in the background" : ""));
    q7test::TempDir tree;
    const std::filesystem::path fifo = tree / "step";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* folder : {"platform/com", "server/app"}) std::filesystem::create_directories(tree / folder);
    q7test::WriteFile(tree / "platform/com/q7_regsvr",
                      "#!/bin/sh\necho \"registering $1\" >&2\n"
                      "if [ -p '" + fifo.string() + "' ]; then read line <'" + fifo.string() + "'; rm -f '" +
                          fifo.string() + "'; fi\n");
    q7test::WriteFile(tree / "server/app/q7", "#!/bin/sh\necho \"q7 ran $*\"\n");
    for (const char* file : {"platform/com/q7_regsvr", "server/app/q7"})
      std::filesystem::permissions(tree / file, std::filesystem::perms::owner_all);
    q7test::ScopedEnv buildDir("Q7_BUILD_DIR", tree.str());
    q7test::ScopedEnv noBuild("Q7_NO_BUILD", std::string("1"));
    q7test::ScopedChild run;
    std::vector<std::string> words{"bash", std::string(Q7_TEST_SOURCE_DIR) + "/scripts/run"};
    if (background) words.insert(words.begin(), "--ignore-signal=INT,QUIT");
    run.process = q7test::StartWithOutput("/usr/bin/env", words);
    ASSERT_GE(run.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(run.process.fd, run.text, "registering")) << run.text;
    kill(run.process.pid, sig);
    // The step ends once the FIFO's writer comes (opened without waiting: only while its reader is there).
    int writer = -1;
    EXPECT_TRUE(q7test::WaitUntil([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        << run.text;
    if (writer >= 0) {
      EXPECT_EQ(write(writer, "go\n", 3), 3);
      close(writer);
    }
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.text;
    EXPECT_NE(run.text.find("scripts/run: " + std::string(name) + " received before the server started"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(run.text.find("q7 ran"), std::string::npos) << run.text;
  }
}
