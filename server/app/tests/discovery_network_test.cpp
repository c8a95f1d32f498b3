// Servers find each other for real: two q7 processes in two network namespaces, each with a message bus and
// a discovery daemon of its own (tests/discovery/discovery_network.sh), and the daemon's own browser as the
// peer that sees what is announced.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/wait.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

namespace {

std::string Program() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7").string(); }

std::string Examples() { return std::string(Q7_EXAMPLES_DIR); }

bool InDiscoveryNetwork() {
  const char* inside = std::getenv("Q7_DISCOVERY_NETWORK");
  return inside && std::string(inside) == "1";
}

// Runs the test again inside the two namespaces (root only; elsewhere it skips, saying why).
#define Q7_IN_DISCOVERY_NETWORK()                                                                          \
  do {                                                                                                     \
    if (!InDiscoveryNetwork()) {                                                                           \
      q7test::TempDir work;                                                                                \
      q7test::RunCurrentTestThrough(std::string(Q7_TEST_SOURCE_DIR) + "/tests/discovery/discovery_network.sh", \
                                    {work.str()});                                                        \
      return;                                                                                              \
    }                                                                                                      \
  } while (0)

// A command line run in the second namespace (B).
std::string InPeer(const std::string& command) {
  return "nsenter -t " + std::string(std::getenv("Q7_PEER_PID")) + " -n -m -u " + command;
}

// Bounded: a resolve begun on a service that goes away meanwhile never ends, and -t waits for it.
std::string Browse() { return q7test::RunCommand(InPeer("timeout 5 avahi-browse -rpt _voren-q7._tcp")); }

std::string LinkLocalOf(const std::string& interface) {
  const std::string text = q7test::RunCommand("ip -6 -o addr show dev " + interface + " scope link");
  const auto at = text.find("fe80::");
  return at == std::string::npos ? std::string() : text.substr(at, text.find('/', at) - at);
}

// A home of its own for a q7 in B: the variables of a test home, given on the command line.
std::string HomeEnvironment(const std::filesystem::path& home) {
  for (const char* sub : {".config", ".local/share", ".cache", "run", "Documents", "registry"})
    std::filesystem::create_directories(home / sub);
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  const std::string h = home.string();
  return "env HOME=" + h + " XDG_CONFIG_HOME=" + h + "/.config XDG_DATA_HOME=" + h + "/.local/share XDG_CACHE_HOME=" +
         h + "/.cache XDG_RUNTIME_DIR=" + h + "/run XDG_DOCUMENTS_DIR=" + h + "/Documents VOREN_REGISTRY_DIR=" + h +
         "/registry DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket ";
}

// A command line's prefix that gives the program a machine-wide data folder (where the metadata folder lies
// by default) of its own: the folder is bound over /var/lib in a mount namespace of the program's own.
std::string WithDataFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return "unshare -m sh -c " + q7test::ShellQuote("mount --bind \"$0\" /var/lib && exec \"$@\"") + " " +
         q7test::ShellQuote(folder.string()) + " ";
}

std::filesystem::path MetaDataFolderIn(const std::filesystem::path& dataFolder) {
  return dataFolder / "Voren" / "Q7" / "MetaData";
}

std::string PublisherConfig() {
  return R"(<?xml version="1.0"?>
<Telemetry Version="1">
  <Items>
    <Item Name="Simulator">
      <Input>
        <Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>
        <Transport id="Voren.Simulator"><Settings chandesc=")" +
         Examples() + R"(/simulator-channels.xml"/></Transport>
      </Input>
      <Outputs>
        <Output Name="Live"><DAQ><Actions><Tx Interface="va"/></Actions></DAQ></Output>
      </Outputs>
    </Item>
  </Items>
</Telemetry>
)";
}

std::string FollowerConfig(const std::string& serviceName) {
  return R"(<?xml version="1.0"?>
<Telemetry Version="1">
  <Items>
    <Item Name="Follower">
      <Input>
        <Protocol id="Voren.Q7"><Settings stim="0"/></Protocol>
        <Transport id="Voren.UDP"><Address name=")" +
         serviceName + R"("/></Transport>
      </Input>
      <Outputs/>
    </Item>
  </Items>
</Telemetry>
)";
}

// q7 A in this namespace, on PublisherConfig (written into home), its data folder in home.
void StartPublisher(const std::filesystem::path& home, const std::string& port, q7test::ScopedChild& child) {
  q7test::WriteFile(home / "publisher.q7cfg", PublisherConfig());
  child.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "exec " + WithDataFolder(home / "data-a") + Program() + " -f " +
                            (home / "publisher.q7cfg").string() + " -p " + port});
}

// q7 B in the second namespace, in a home of its own (homeB, its data folder there), following the name.
void StartFollower(const std::filesystem::path& home, const std::filesystem::path& homeB, const std::string& name,
                   const std::string& port, q7test::ScopedChild& child) {
  q7test::WriteFile(home / "follower.q7cfg", FollowerConfig(name));
  child.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "exec " + InPeer(HomeEnvironment(homeB) + WithDataFolder(homeB / "data") + Program() +
                                         " -f " + (home / "follower.q7cfg").string() + " -p " + port)});
}

// No system bus at all (a test home's bus address leads nowhere): q7 says once that discovery is off and
// serves on.
TEST(DiscoveryNetwork, WithoutASystemBusTheServerRunsWithDiscoveryOff) {
  q7test::TempHome home;
  const std::string port = std::to_string(q7test::FreeTcpPort());
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(Program(), {"-f", Examples() + "/default.q7cfg", "-p", port});
  ASSERT_GE(q7.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started")) << q7.text;
  std::string status;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    status = q7test::RunCommand("curl -s -m 5 http://[::1]:" + port + "/ui/Items");
    return status.find("Simulator") != std::string::npos;
  })) << status;
  kill(q7.process.pid, SIGTERM);
  EXPECT_EQ(q7.Wait(), 0) << q7.text;
  const std::string off = "Discovery is off";
  const auto first = q7.text.find(off);
  ASSERT_NE(first, std::string::npos) << q7.text;
  EXPECT_EQ(q7.text.find(off, first + 1), std::string::npos) << q7.text;
}

TEST(DiscoveryNetwork, AServerAnnouncesItsOutputAndAnotherFollowsItByName) {
  Q7_IN_DISCOVERY_NETWORK();
  q7test::TempHome home;  // A's
  q7test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket");
  const std::string name = "q7-a.Simulator.Live";  // the computer's name, the item's, the output's
  const std::string address = LinkLocalOf("va");
  ASSERT_FALSE(address.empty());

  const std::string portA = std::to_string(q7test::FreeTcpPort());
  q7test::ScopedChild a;
  StartPublisher(home.path(), portA, a);
  ASSERT_GE(a.process.pid, 0);

  // B's browser sees A's output with A's address and control port.
  const std::string listed = "=;vb;IPv6;q7-a\\.Simulator\\.Live;_voren-q7._tcp;local;q7-a.local;" + address + ";" +
                             portA + ";";
  std::string seen;
  EXPECT_TRUE(q7test::WaitUntil([&] { return (seen = Browse()).find(listed) != std::string::npos; }))
      << seen << "\nq7 A:\n" << q7test::ReadOutputFor(a.process.fd, a.text, 500);

  // B follows the output by its name: while discovery knows it, B's status names A's page of it.
  const std::filesystem::path homeB = home / "b";
  const std::string portB = std::to_string(q7test::FreeTcpPort());
  q7test::ScopedChild b;
  StartFollower(home.path(), homeB, name, portB, b);
  ASSERT_GE(b.process.pid, 0);
  const std::string items = InPeer("curl -s -m 5 http://[::1]:" + portB + "/ui/Items");
  // (JSON writes "/" as "\/")
  const std::string page = "http:\\/\\/[" + address + "%";
  std::string status;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    status = q7test::RunCommand(items);
    return status.find(page) != std::string::npos &&
           status.find("\\/ui\\/q7-a.Simulator.Live\\/q7_item.htm") != std::string::npos;
  })) << status;

  // A stops: its announcement goes, and B's status no longer names the page.
  kill(a.process.pid, SIGTERM);
  EXPECT_EQ(a.Wait(), 0) << a.text;
  EXPECT_TRUE(q7test::WaitUntil([&] { return (seen = Browse()).find("q7-a\\.Simulator\\.Live") == std::string::npos; }))
      << seen;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    status = q7test::RunCommand(items);
    return status.find("{") != std::string::npos && status.find(page) == std::string::npos;
  })) << status;

  // B's daemon goes away: B says so once and serves on.
  std::ifstream pidFile(std::filesystem::path(std::getenv("Q7_WORK_DIR") ? std::getenv("Q7_WORK_DIR") : "") / "b" /
                        "avahi.pid");
  pid_t daemon = 0;
  pidFile >> daemon;
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  EXPECT_TRUE(q7test::ReadOutputUntil(b.process.fd, b.text, "discovery daemon went away")) << b.text;
  status = q7test::RunCommand(items);
  EXPECT_NE(status.find("Follower"), std::string::npos) << status;
  kill(b.process.pid, SIGTERM);
  EXPECT_EQ(b.Wait(), 0) << b.text;
  std::size_t count = 0;
  for (auto at = b.text.find("discovery daemon went away"); at != std::string::npos;
       at = b.text.find("discovery daemon went away", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << b.text;
}

// Announcements the daemon refuses at once, an instance name past 63 bytes (an item named with 60 characters)
// and a name this machine announces already (the same configuration started twice), are logged, and each
// server still stops on SIGTERM.
TEST(DiscoveryNetwork, RefusedAnnouncementsAreLoggedAndTheServerStillStops) {
  Q7_IN_DISCOVERY_NETWORK();
  q7test::TempHome home;
  q7test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket");
  const auto stops = [](q7test::ScopedChild& q7) {
    kill(q7.process.pid, SIGTERM);
    if (!q7test::ReadOutputUntil(q7.process.fd, q7.text, "Q7 stopped")) {
      ADD_FAILURE() << "no stop within 30 s of SIGTERM:\n" << q7.text;
      return;  // killed when it goes
    }
    EXPECT_EQ(q7.Wait(), 0) << q7.text;
  };
  std::string longName = PublisherConfig();
  longName.replace(longName.find("Item Name=\"Simulator\""), 21, "Item Name=\"" + std::string(60, 'n') + "\"");
  q7test::WriteFile(home / "long.q7cfg", longName);
  q7test::ScopedChild tooLong;
  tooLong.process = q7test::StartWithOutput(
      Program(), {"-f", (home / "long.q7cfg").string(), "-p", std::to_string(q7test::FreeTcpPort())});
  EXPECT_TRUE(q7test::ReadOutputUntil(tooLong.process.fd, tooLong.text, "cannot announce")) << tooLong.text;
  stops(tooLong);

  q7test::ScopedChild first, second;
  StartPublisher(home.path(), std::to_string(q7test::FreeTcpPort()), first);
  std::string seen;
  EXPECT_TRUE(q7test::WaitUntil([&] { return (seen = Browse()).find("q7-a\\.Simulator\\.Live") != std::string::npos; }))
      << seen << "\n" << q7test::ReadOutputFor(first.process.fd, first.text, 500);
  {
    // A session of its own: in the first one's, the automation class is the first q7's.
    const std::filesystem::path runtime = home / "second-session";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    q7test::ScopedEnv session("XDG_RUNTIME_DIR", runtime.string());
    StartPublisher(home.path(), std::to_string(q7test::FreeTcpPort()), second);
  }
  EXPECT_TRUE(q7test::ReadOutputUntil(second.process.fd, second.text, "cannot announce")) << second.text;
  stops(second);
  stops(first);
}

// B follows A's output by its name and receives it: the info that A's control port gives names the group
// that A's Tx sends to on its veth end, which B joins on its own; the stream's metadata comes from A too.
TEST(DiscoveryNetwork, AFollowerReceivesTheStreamAndTheMetaDataOfTheOutputItFollows) {
  Q7_IN_DISCOVERY_NETWORK();
  q7test::TempHome home;  // A's
  q7test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket");
  const std::string channels = Examples() + "/simulator-channels.xml";
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  ASSERT_EQ(md5.size(), 32u);

  const std::string portA = std::to_string(q7test::FreeTcpPort());
  q7test::ScopedChild a;
  StartPublisher(home.path(), portA, a);
  ASSERT_GE(a.process.pid, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(a.process.fd, a.text, "Server started")) << a.text;

  const std::filesystem::path homeB = home / "b";
  const std::string portB = std::to_string(q7test::FreeTcpPort());
  q7test::ScopedChild b;
  StartFollower(home.path(), homeB, "q7-a.Simulator.Live", portB, b);
  ASSERT_GE(b.process.pid, 0);

  // "state code md5 packets" of B's input.
  const std::string input =
      InPeer("curl -s -m 5 http://[::1]:" + portB + "/ui/Items") + " | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "i = [v for v in json.load(sys.stdin)['Items'].values() if v['name'] == 'Follower'][0]['Input']\n"
                         "print(i['state'], i['status_code'], i.get('md5'), i['packets'])");
  const std::string settled = "ok 0 " + md5 + " ";
  std::string status;
  ASSERT_TRUE(q7test::WaitUntil([&] { return (status = q7test::RunCommand(input)).rfind(settled, 0) == 0; }))
      << status << "\nq7 A:\n" << q7test::ReadOutputFor(a.process.fd, a.text, 500)
      << "\nq7 B:\n" << q7test::ReadOutputFor(b.process.fd, b.text, 500);
  const long first = std::stol(status.substr(settled.size()));
  EXPECT_GT(first, 0);
  EXPECT_TRUE(q7test::WaitUntil([&] {
    status = q7test::RunCommand(input);
    return status.rfind(settled, 0) == 0 && std::stol(status.substr(settled.size())) > first;
  })) << status;

  // B's metadata folder holds A's document under its identity, byte for byte.
  const std::filesystem::path stored = MetaDataFolderIn(homeB / "data") / md5;
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(channels) + " " + q7test::ShellQuote(stored.string()) +
                               " && echo same"),
            "same")
      << q7test::RunCommand("ls -la " + q7test::ShellQuote(MetaDataFolderIn(homeB / "data").string()));

  kill(b.process.pid, SIGTERM);
  EXPECT_EQ(b.Wait(), 0) << b.text;
  kill(a.process.pid, SIGTERM);
  EXPECT_EQ(a.Wait(), 0) << a.text;
}

}  // namespace
