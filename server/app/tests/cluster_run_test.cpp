// q7 processes of one cluster in the test network: they elect one master, only its output publishes, a
// survivor takes over when the master is killed, and what a bystander forges on the group moves nobody.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;
const std::string kClusterPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/cluster_peer.py";
const std::string kStreamPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py";
constexpr int kClusterPort = 54123;
constexpr int kV0Index = 10;
const std::string kRoute = "/control/Pit.1.Sim.Live/info";

std::string Config() {
  return "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Sim\"><Input>"
         "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
         "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"" +
         (kExamples / "simulator-channels.xml").string() +
         "\"/></Transport></Input>"
         "<Outputs><Output Name=\"Live\"><DAQ><Actions><Tx Interface=\"v0\"/></Actions></DAQ></Output></Outputs>"
         "</Item></Items><Cluster Name=\"Pit\" Group=\"0\" NetworkInterface=\"v0\"/></Telemetry>\n";
}

// A datagram the listener wrote down.
struct Heard {
  long long ms = 0;
  int sourcePort = 0;
  std::string hex;
  int Type() const { return hex.size() == 58 ? std::stoi(hex.substr(10, 2) + hex.substr(8, 2), nullptr, 16) : -1; }
  std::string Sender() const { return hex.size() == 58 ? hex.substr(14, 32) : ""; }
  unsigned Priority() const {
    return hex.size() == 58 ? static_cast<unsigned>(std::stoul(hex.substr(48, 2) + hex.substr(46, 2), nullptr, 16)) : 0;
  }
  unsigned TickCount() const {
    if (hex.size() != 58) return 0;
    std::string le = hex.substr(50, 8), be;
    for (int i = 6; i >= 0; i -= 2) be += le.substr(i, 2);
    return static_cast<unsigned>(std::stoul(be, nullptr, 16));
  }
};

std::vector<Heard> ReadHeard(const std::filesystem::path& path) {
  std::vector<Heard> heard;
  std::istringstream lines(q7test::ReadFile(path));
  Heard h;
  while (lines >> h.ms >> h.sourcePort >> h.hex) heard.push_back(h);
  return heard;
}

// Asks until the condition holds or the bound passes; polls, as the web interface does.
bool WaitFor(int seconds, const std::function<bool()>& condition) {
  return q7test::WaitUntil(condition, std::chrono::seconds(seconds), std::chrono::milliseconds(200));
}

class ClusterRun : public ::testing::Test {
 protected:
  struct Member {
    std::unique_ptr<q7test::TempHome> home;
    q7test::ScopedChild child;
    int port = 0;
    bool alive = true;
  };

  void SetUp() override {
    program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  }
  void TearDown() override {
    // Homes set the environment in turn: undone in the other order.
    while (!members.empty()) members.pop_back();
  }

  std::string Python(const std::vector<std::string>& args) {
    std::string line = "python3 " + q7test::ShellQuote(kClusterPeer);
    for (const auto& a : args) line += " " + q7test::ShellQuote(a);
    return q7test::RunCommand(line);
  }

  // Starts the listener (its lines go to home/heard.txt) and then the members.
  void StartCluster(int count) {
    group = Python({"group", "Pit.1"});
    ASSERT_EQ(group.rfind("ff18:566f:7265:6e", 0), 0u) << group;
    heardPath = listenerHome / "heard.txt";
    listener.process = q7test::StartWithOutput(
        "/usr/bin/env", {"python3", kClusterPeer, "listen", group, std::to_string(kClusterPort),
                         std::to_string(kV0Index), "110", heardPath.string()});
    ASSERT_TRUE(q7test::ReadOutputUntil(listener.process.fd, listener.text, "READY")) << listener.text;
    for (int i = 0; i < count; ++i) {
      members.push_back(std::make_unique<Member>());
      Member& m = *members.back();
      m.home = std::make_unique<q7test::TempHome>();
      const std::filesystem::path config = *m.home / "cluster.q7cfg";
      std::ofstream(config) << Config();
      m.port = q7test::FreeTcpPort();
      ASSERT_GT(m.port, 0);
      m.child.process = q7test::StartWithOutput(program, {"-f", config.string(), "-p", std::to_string(m.port)});
      ASSERT_GT(m.child.process.pid, 0);
    }
    // Started together, so that they elect at about the same time.
    for (auto& m : members)
      ASSERT_TRUE(q7test::ReadOutputUntil(m->child.process.fd, m->child.text, "Server started")) << m->child.text;
  }

  std::string Role(const Member& m) {
    return q7test::RunCommand("curl -sS --max-time 5 http://[::1]:" + std::to_string(m.port) +
                              "/ui/Server | python3 -c " +
                              q7test::ShellQuote("import json,sys; print(json.load(sys.stdin)['cluster']['state'])"));
  }
  // The roles of the living members, in order ("master,slave,slave").
  std::string Roles() {
    std::string roles;
    for (const auto& m : members)
      if (m->alive) roles += (roles.empty() ? "" : ",") + Role(*m);
    return roles;
  }
  int CountOf(const std::string& roles, const std::string& word) {
    int n = 0;
    for (std::size_t at = roles.find(word); at != std::string::npos; at = roles.find(word, at + 1)) ++n;
    return n;
  }
  // The one master, or -1.
  int Master() {
    int master = -1, masters = 0, slaves = 0, alive = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!members[i]->alive) continue;
      ++alive;
      const std::string role = Role(*members[i]);
      if (role == "master") {
        master = static_cast<int>(i);
        ++masters;
      }
      slaves += role == "slave";
    }
    return masters == 1 && slaves == alive - 1 ? master : -1;
  }
  // "CODE BODY" of the output's info route.
  std::string Info(const Member& m) {
    return q7test::RunCommand("curl -sS --max-time 5 -w ' %{http_code}' http://[::1]:" + std::to_string(m.port) + kRoute);
  }
  // "GROUP PORT" that a 200 info answer names, else "".
  std::string InfoGroup(const Member& m) {
    const std::string info = Info(m);
    if (info.size() < 4 || info.substr(info.size() - 3) != "200") return "";
    return q7test::RunCommand("printf %s " + q7test::ShellQuote(info.substr(0, info.size() - 4)) + " | python3 -c " +
                              q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); assert d['status'] == 'ok'; "
                                                 "print(d['McastAddress'], d['McastPort'])"));
  }
  // Whether a receiver joined on v0 gets the stream's information and data from the group.
  bool ReceivesStream(const std::string& groupAndPort) {
    const std::size_t blank = groupAndPort.find(' ');
    if (blank == std::string::npos) return false;
    const std::string out = q7test::RunCommand("python3 " + q7test::ShellQuote(kStreamPeer) + " receive " +
                                               groupAndPort.substr(0, blank) + " " + groupAndPort.substr(blank + 1) +
                                               " " + std::to_string(kV0Index) + " 5");
    return out.rfind("READY\nINFO ", 0) == 0 && out.find(" DATA 1,2,3 BAD 0") != std::string::npos;
  }
  void Kill9(int index) {
    Member& m = *members[index];
    kill(m.child.process.pid, SIGKILL);
    m.child.Wait();
    m.alive = false;
  }

  std::string program;
  q7test::TempDir listenerHome;
  q7test::ScopedChild listener;
  std::filesystem::path heardPath;
  std::string group;
  std::vector<std::unique_ptr<Member>> members;
};

TEST_F(ClusterRun, ThreeServersElectOneMasterThatPublishesAndASurvivorTakesOverAfterKill9) {
  Q7_IN_TEST_NETWORK();
  ASSERT_NO_FATAL_FAILURE(StartCluster(3));
  int master = -1;
  ASSERT_TRUE(WaitFor(30, [&] { return (master = Master()) != -1; })) << Roles();
  EXPECT_EQ(CountOf(Roles(), "master"), 1);

  // Only the master's output is published; its packets reach a receiver on the group it names.
  std::string named;
  ASSERT_TRUE(WaitFor(10, [&] { return !(named = InfoGroup(*members[master])).empty(); })) << Info(*members[master]);
  for (int i = 0; i < 3; ++i)
    if (i != master) {
      EXPECT_EQ(Info(*members[i]).substr(Info(*members[i]).size() - 3), "404") << i;
    }
  EXPECT_TRUE(ReceivesStream(named)) << named;

  // On the cluster group: joins of all three at the start, then heartbeats of one member only, from the
  // cluster port, at most one per second by its own clock.
  std::vector<Heard> heard;
  ASSERT_TRUE(WaitFor(10, [&] {
    heard = ReadHeard(heardPath);
    int beats = 0;
    for (const Heard& h : heard) beats += h.Type() == 2;
    return beats >= 5;
  }));
  std::set<std::string> joined, beating;
  std::vector<unsigned> beats;
  for (const Heard& h : heard) {
    if (h.Type() == 3) {
      EXPECT_GE(h.Priority(), 1u);
      EXPECT_LE(h.Priority(), 65534u);
    }
    EXPECT_EQ(h.hex.size(), 58u) << h.hex;
    EXPECT_EQ(h.hex.substr(0, 8), "6d633771") << h.hex;
    EXPECT_EQ(h.hex.substr(12, 2), "01") << h.hex;
    EXPECT_EQ(h.sourcePort, kClusterPort);
    if (h.Type() == 0) joined.insert(h.Sender());
    if (h.Type() == 2) {
      beating.insert(h.Sender());
      beats.push_back(h.TickCount());
    }
  }
  EXPECT_GE(joined.size(), 3u);
  ASSERT_EQ(beating.size(), 1u);
  EXPECT_EQ(joined.count(*beating.begin()), 1u);
  for (std::size_t i = 1; i < beats.size(); ++i) EXPECT_GE(beats[i] - beats[i - 1], 900u) << i;

  // The master dies without a word: one survivor takes over, its output answers and publishes.
  Kill9(master);
  int next = -1;
  ASSERT_TRUE(WaitFor(20, [&] { return (next = Master()) != -1; })) << Roles();
  ASSERT_NE(next, master);
  ASSERT_TRUE(WaitFor(10, [&] { return !(named = InfoGroup(*members[next])).empty(); })) << Info(*members[next]);
  EXPECT_TRUE(ReceivesStream(named)) << named;
  for (int i = 0; i < 3; ++i)
    if (i != master && i != next) {
      EXPECT_EQ(Role(*members[i]), "slave");
      EXPECT_EQ(Info(*members[i]).substr(Info(*members[i]).size() - 3), "404") << i;
    }
  EXPECT_EQ(CountOf(Roles(), "master"), 1);
}

TEST_F(ClusterRun, ForgedDatagramsMoveNoRoleAndAValidHeartbeatOfANewMemberStartsAnElection) {
  Q7_IN_TEST_NETWORK();
  ASSERT_NO_FATAL_FAILURE(StartCluster(1));
  ASSERT_TRUE(WaitFor(30, [&] { return Master() == 0; })) << Roles();
  // The member's identifier, from its heartbeats.
  std::string own;
  ASSERT_TRUE(WaitFor(10, [&] {
    for (const Heard& h : ReadHeard(heardPath))
      if (h.Type() == 2) own = h.Sender();
    return !own.empty();
  }));
  const std::string stranger = "abababababababababababababababab";
  auto message = [](const std::string& type, const std::string& version, const std::string& sender) {
    return "6d633771" + type + version + sender + "0000" + "00000000";
  };
  const std::string heartbeat = message("0200", "01", stranger);
  const std::string otherGroup = Python({"group", "Pit.2"});
  std::vector<std::string> forged = {
      group + "@" + heartbeat.substr(0, 56),                 // 28 bytes
      group + "@" + heartbeat + "00",                        // 30 bytes
      group + "@" + heartbeat + std::string(2 * 1471, 'a'),  // 1500 bytes
      group + "@" + "6d633772" + heartbeat.substr(8),        // magic
      group + "@" + message("0200", "02", stranger),         // version 2
      group + "@" + message("0000", "01", stranger),         // join
      group + "@" + message("0100", "01", stranger),         // leave
      group + "@" + message("0700", "01", stranger),         // type 7
      group + "@" + message("0200", "01", own),              // its own heartbeat, sent back
      otherGroup + "@" + heartbeat,                          // another cluster's group
  };
  const std::size_t before = ReadHeard(heardPath).size();
  std::vector<std::string> args = {"python3", kClusterPeer, "forge", std::to_string(kClusterPort),
                                   std::to_string(kV0Index), "10"};
  args.insert(args.end(), forged.begin(), forged.end());
  q7test::ScopedChild forger;
  forger.process = q7test::StartWithOutput("/usr/bin/env", args);
  // While the forger runs (10 s), the role is asked again and again and stays.
  int asked = 0;
  while (waitpid(forger.process.pid, nullptr, WNOHANG) == 0) {
    EXPECT_EQ(Role(*members[0]), "master");
    ++asked;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  forger.process.pid = -1;
  EXPECT_GT(asked, 0);
  const std::vector<Heard> during = ReadHeard(heardPath);
  for (std::size_t i = before; i < during.size(); ++i) EXPECT_NE(during[i].Type(), 3) << during[i].hex;
  EXPECT_EQ(Role(*members[0]), "master");

  // One valid heartbeat of a new member: the master hears another master and elects, as it must.
  const std::size_t control = during.size();
  EXPECT_EQ(Python({"forge", std::to_string(kClusterPort), std::to_string(kV0Index), "0", group + "@" + heartbeat}),
            "SENT 1");
  ASSERT_TRUE(WaitFor(10, [&] {
    const std::vector<Heard> after = ReadHeard(heardPath);
    for (std::size_t i = control; i < after.size(); ++i)
      if (after[i].Type() == 3 && after[i].Sender() == own) return true;
    return false;
  }));
}

}  // namespace
