// q7 driven by a client written from the wire document alone (tests/automation/q7_protocol_client.py):
// enumerations framed as documented, configuration loads that fail as failures, events that a slow or a
// stalled client cannot hold back for the others, and clients that misbehave at the socket (never reading,
// never saying hello, never answering) while another client is served and a stop signal ends q7.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/app/tests/automation_fixture.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

namespace fs = std::filesystem;

using q7test::AutomationRun;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Resident memory of a process in KiB.
long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++n;
  return n;
}

class ProtocolRun : public AutomationRun {
 protected:
  void StartProtocolClient(q7test::ScopedChild& client, const std::vector<std::string>& steps) {
    std::vector<std::string> args{std::string(Q7_TEST_SOURCE_DIR) + "/tests/automation/q7_protocol_client.py", hive};
    args.insert(args.end(), steps.begin(), steps.end());
    client.process = q7test::StartWithOutput("/usr/bin/python3", args);
    ASSERT_GT(client.process.pid, 0);
  }
  // Another client, while the case runs: connected, greeted, created and answered. Its time from the
  // connection to the answer, in ms.
  long SecondClientMs() {
    q7test::ScopedChild second;
    StartProtocolClient(second, {"timed"});
    EXPECT_TRUE(ReadUntil(second, "\n")) << second.text;
    long ms = -1;
    if (std::sscanf(second.text.c_str(), "timed %ld 00000000", &ms) != 1) ADD_FAILURE() << second.text;
    return ms;
  }
  // SIGINT, and the time until q7 has ended (status 0), in ms.
  long StopMs() {
    const auto start = std::chrono::steady_clock::now();
    kill(child.process.pid, SIGINT);
    const int status = child.Wait();
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.text;
    return ms;
  }
  // The bounds of the misbehaving-client cases: the other client within 100 ms, the stop within 2 s.
  void ExpectServedAndStoppable(const char* what) {
    const long answered = SecondClientMs();
    std::printf("[ figure ] %s: a second client answered in %ld ms\n", what, answered);
    EXPECT_GE(answered, 0);
    EXPECT_LT(answered, 100) << what;
    const long stopped = StopMs();
    std::printf("[ figure ] %s: SIGINT ended q7 in %ld ms\n", what, stopped);
    EXPECT_LT(stopped, 2000) << what << "\n" << child.text;
  }
  // Lowers q7's descriptor limit so that `free` more descriptors can be had (new ones take the lowest
  // free numbers, below the limit).
  bool LimitDescriptors(std::size_t free) {
    std::set<std::size_t> used;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child.process.pid) + "/fd"))
      used.insert(std::stoul(fd.path().filename().string()));
    std::size_t limit = 0;
    for (std::size_t left = free; left > 0; ++limit)
      if (!used.count(limit)) --left;
    const rlimit low{limit, limit};
    return ::prlimit(child.process.pid, RLIMIT_NOFILE, &low, nullptr) == 0;
  }
  // Two items, "Channels" and "Car", the second a UDP item on udpPort whose export fires one event per
  // packet; the feeder's channel file beside it. Answers the channel file's path.
  std::string RunFedItems(int udpPort) {
    const std::string channels = (home / "simulator-channels.xml").string();
    fs::copy_file(fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml", channels, fs::copy_options::overwrite_existing);
    Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
        "<Item Name=\"Channels\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
        "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"simulator-channels.xml\"/></Transport></Input>"
        "<Outputs><Output Name=\"Live\"><DAQ><Actions/></DAQ></Output></Outputs></Item>"
        "<Item Name=\"Car\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
        "<Transport id=\"Network.UDPServer\"><Address name=\"\" port=\"" + std::to_string(udpPort) +
        "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Export Name=\"Car\"/></Actions></DAQ>"
        "</Output></Outputs></Item></Items></Telemetry>\n");
    return channels;
  }
};

TEST_F(ProtocolRun, ResetAndCloneFramedAsDocumentedRewindAndCloneAndTheConnectionStays) {
  const int udpPort = q7test::FreeTcpPort();
  ASSERT_GT(udpPort, 0);
  RunFedItems(udpPort);
  q7test::ScopedChild c;
  StartProtocolClient(c, {"enum"});
  c.Wait();
  // Skip(1) then Reset: the next item is the first again; a clone starts where its source stood.
  EXPECT_EQ(c.text, "enum next Car Channels\nenum reset Car\nenum clone Car\nenum alive 00000000\n");
  EXPECT_EQ(child.text.find("bad frame"), std::string::npos) << child.text;
  Terminate();
}

TEST_F(ProtocolRun, ConfigLoadOfWhatIsNoConfigurationFailsSayingWhyAndLeavesTheRunningOneAlone) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const std::string sim2 = ExampleCopy("sim2.q7cfg", "Sim2");
  q7test::ScopedChild listener;
  StartProtocolClient(listener, {"advise", "serve"});
  ASSERT_TRUE(ReadUntil(listener, "item Simulator Live\n")) << listener.text;
  const std::set<std::string> mapped = q7test::MappedObjects(child.process.pid);
  ASSERT_FALSE(mapped.empty());

  const std::string missing = (home / "gone.q7cfg").string();
  const std::string channels = (home / "simulator-channels.xml").string();
  q7test::ScopedChild loader;
  StartProtocolClient(loader, {"load:" + missing, "load:", "load:" + channels});
  loader.Wait();
  const std::vector<std::string> lines = q7test::Lines(loader.text);
  ASSERT_EQ(lines.size(), 3u) << loader.text;
  // DISP_E_EXCEPTION, the member's own failure as scode, and a text naming the file.
  EXPECT_EQ(lines[0].rfind("load 80020009 80070002 Configuration '" + missing + "' not loaded: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("load 80020009 80070057 Configuration '' not loaded: no file name", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("load 80020009 80004005 Configuration '" + channels + "' not loaded: ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("not a configuration"), std::string::npos) << lines[2];
  // The running configuration is as it was: its item, its shared objects.
  const std::string items = q7test::RunCommand("curl -sS --max-time 5 " + Url("127.0.0.1", "/ui/Items"));
  EXPECT_NE(items.find("\"Simulator\""), std::string::npos) << items;
  EXPECT_NE(items.find("\"ok\""), std::string::npos) << items;
  EXPECT_EQ(q7test::MappedObjects(child.process.pid), mapped);
  for (const std::string& path : mapped) EXPECT_TRUE(fs::exists(path)) << path;

  // A configuration loads, and the listener hears exactly one change: none came of the failures.
  q7test::ScopedChild good;
  StartProtocolClient(good, {"load:" + sim2});
  good.Wait();
  EXPECT_EQ(good.text, "load 00000000 - -\n");
  ASSERT_TRUE(ReadUntil(listener, "item Sim2 Live\n")) << listener.text;
  EXPECT_EQ(Count(listener.text, "config\n"), 1u) << listener.text;
  Terminate();
}

// Three clients on a UDP item fed 111 packets a second for 10 s: one whose sink takes 50 ms, one that
// advises and stops reading, one that reads. The reading one hears its events; the others cost only
// their own, q7's memory stays bounded, and the stalled client is named once.
TEST_F(ProtocolRun, ASlowAndAStalledClientCostOnlyTheirOwnEvents) {
  const int udpPort = q7test::FreeTcpPort();
  ASSERT_GT(udpPort, 0);
  const std::string channels = RunFedItems(udpPort);
  const std::string tail = ":" + std::to_string(udpPort) + ": receive buffer";
  ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, tail)) << child.text;
  const std::size_t at = child.text.find(tail);
  const std::size_t from = child.text.rfind("UDP socket ", at);
  ASSERT_NE(from, std::string::npos) << child.text;
  const std::string host = child.text.substr(from + 11, at - from - 11);

  q7test::ScopedChild slow, stalled, reader;
  StartProtocolClient(slow, {"advise", "slow:50", "serve"});
  StartProtocolClient(stalled, {"advise", "stall"});
  StartProtocolClient(reader, {"advise", "serve"});
  ASSERT_TRUE(ReadUntil(slow, "advise 00000000")) << slow.text;
  ASSERT_TRUE(ReadUntil(stalled, "stalled\n")) << stalled.text;
  ASSERT_TRUE(ReadUntil(reader, "advise 00000000")) << reader.text;
  const long rssBefore = RssKiB(child.process.pid);

  q7test::ScopedChild feeder;
  feeder.process = q7test::StartWithOutput(
      "/usr/bin/python3", {std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py", "udp", host,
                           std::to_string(udpPort), channels, "--rate", "111", "--seconds", "10"});
  feeder.Wait();
  long sent = 0;
  ASSERT_EQ(std::sscanf(feeder.text.c_str() + std::min(feeder.text.find("SENT"), feeder.text.size()), "SENT %ld", &sent),
            1)
      << feeder.text;
  ASSERT_GT(sent, 1000);
  // Event by event: the reader has heard at least 95 % of the packets as data events.
  const auto heard = [&] { return static_cast<long>(Count(reader.text, "item Car Live\n")); };
  EXPECT_TRUE(q7test::WaitUntil([&] {
    q7test::ReadOutputFor(reader.process.fd, reader.text, 50);
    return heard() * 100 >= sent * 95;
  })) << heard() << " of " << sent;
  std::printf("[ figure ] the reading client heard %ld data events of %ld packets\n", heard(), sent);
  const long rssAfter = RssKiB(child.process.pid);
  std::printf("[ figure ] q7 grew by %ld KiB\n", rssAfter - rssBefore);
  EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << "KiB";
  // The stalled client fell behind: named once, by its pid.
  ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text,
                                      "(pid " + std::to_string(stalled.process.pid) + ") takes its events slower"))
      << child.text;
  ExpectServedAndStoppable("a slow and a stalled sink");
  EXPECT_EQ(Count(child.text, "(pid " + std::to_string(stalled.process.pid) + ")"), 1u) << child.text;
}

// A client that sends 20,000 calls and reads no reply; another that sends calls until q7 drops it.
TEST_F(ProtocolRun, UnreadRepliesHoldNeitherAnotherClientNorTheStop) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  q7test::ScopedChild flood, dropped;
  StartProtocolClient(flood, {"flood:20000"});
  ASSERT_TRUE(ReadUntil(flood, "flooded 20000\n")) << flood.text;
  const long answered = SecondClientMs();
  EXPECT_LT(answered, 100);
  // Past the bound of what waits for it, a client that reads nothing is dropped.
  StartProtocolClient(dropped, {"flood:400000"});
  ASSERT_TRUE(ReadUntil(dropped, "dropped")) << dropped.text;
  EXPECT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text,
                                      "(pid " + std::to_string(dropped.process.pid) + ") takes too little of what is sent"))
      << child.text;
  ExpectServedAndStoppable("unread replies");
}

// Connections that never say hello, past the cap of silent ones and at the descriptor limit.
TEST_F(ProtocolRun, SilentConnectionsAndTheDescriptorLimitHoldNeitherAnotherClientNorTheStop) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const std::size_t before = OpenDescriptors(child.process.pid);
  q7test::ScopedChild silent;
  StartProtocolClient(silent, {"silent:300"});
  ASSERT_TRUE(ReadUntil(silent, "silent 300\n")) << silent.text;
  EXPECT_LT(OpenDescriptors(child.process.pid), before + 3 * 32 + 16) << "silent connections are kept";
  EXPECT_LT(SecondClientMs(), 100);
  // The hello's deadline: a connection that says nothing is closed.
  const int quiet = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(quiet, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const timeval bound{30, 0};  // far past the deadline: a q7 that keeps it fails here instead of hanging
  ::setsockopt(quiet, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char buffer[64];
  ssize_t n;
  while ((n = ::recv(quiet, buffer, sizeof buffer, 0)) > 0) {
  }
  EXPECT_EQ(n, 0) << "closed by q7";
  ::close(quiet);
  // At the descriptor limit: q7 may open only a few more.
  ASSERT_TRUE(LimitDescriptors(12));
  q7test::ScopedChild more;
  StartProtocolClient(more, {"silent:100"});
  ASSERT_TRUE(ReadUntil(more, "silent ")) << more.text;
  ExpectServedAndStoppable("silent connections at the descriptor limit");
}

// With no descriptor left and no silent connection to close for one, accepting rests (said once) instead of
// spinning, and takes the waiting client once a descriptor is free again.
TEST_F(ProtocolRun, WithNoDescriptorLeftAcceptingRestsAndGoesOnOnceOneIsFree) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  // Room for one connection and the spare descriptors q7 keeps (2 + 3), and one more.
  ASSERT_TRUE(LimitDescriptors(6));
  // Greeted clients take what descriptors are left, one by one, until one is not accepted.
  std::vector<std::unique_ptr<q7test::ScopedChild>> holders;
  const std::string rests = "accepting rests";
  while (child.text.find(rests) == std::string::npos && holders.size() < 64) {
    holders.push_back(std::make_unique<q7test::ScopedChild>());
    q7test::ScopedChild& holder = *holders.back();
    StartProtocolClient(holder, {"stall"});
    ASSERT_TRUE(q7test::WaitUntil([&] {
      q7test::ReadOutputFor(child.process.fd, child.text, 10);
      q7test::ReadOutputFor(holder.process.fd, holder.text, 10);
      return holder.text.find("stalled\n") != std::string::npos || child.text.find(rests) != std::string::npos;
    })) << holder.text << child.text;
  }
  ASSERT_NE(child.text.find(rests), std::string::npos)
      << child.text;
  ASSERT_GE(holders.size(), 2u);
  q7test::ScopedChild& waiting = *holders.back();
  EXPECT_EQ(waiting.text, "") << "accepted past the limit";
  // One holder goes: its descriptor lets the waiting client in.
  holders.front().reset();
  ASSERT_TRUE(ReadUntil(waiting, "stalled\n")) << waiting.text << child.text;
  EXPECT_EQ(Count(child.text, rests), 1u) << child.text;
  holders.clear();
  Terminate();
}

// A socket path longer than a Unix socket takes is named with its length.
TEST_F(ProtocolRun, ASocketPathTooLongIsNamedWithItsLength) {
  const fs::path deep = home / std::string(120, 'r');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  q7test::ScopedEnv runtime("XDG_RUNTIME_DIR", deep.string());
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  std::string path;
  ASSERT_EQ(com::remote::ClassSocketPath(CLSID_Q7, path), S_OK);
  EXPECT_NE(child.text.find("the socket path " + path + " has " + std::to_string(path.size()) +
                            " bytes, more than a Unix socket's 107"),
            std::string::npos)
      << child.text;
  Terminate();
}

// A sink that never answers its events, and one that never answers the query its Advise makes.
TEST_F(ProtocolRun, SinksThatNeverAnswerHoldNeitherAnotherClientNorTheStop) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  q7test::ScopedChild stalled, hanging, reader;
  StartProtocolClient(stalled, {"advise", "stall"});
  ASSERT_TRUE(ReadUntil(stalled, "stalled\n")) << stalled.text;
  StartProtocolClient(hanging, {"hang-advise"});
  ASSERT_TRUE(ReadUntil(hanging, "hanging\n")) << hanging.text;
  StartProtocolClient(reader, {"advise", "events:5"});
  ASSERT_TRUE(ReadUntil(reader, "item Simulator Live\nitem Simulator Live\nitem Simulator Live\n")) << reader.text;
  ExpectServedAndStoppable("sinks that never answer");
}

// The sockets' folder spoilt after the first q7 started: a second q7 of the user still finds the lock.
TEST_F(ProtocolRun, ASpoiltSocketFolderLeavesTheSingleInstanceLockInForce) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const fs::path folder = fs::path(socket).parent_path();
  const fs::path aside = folder.string() + ".real";
  const std::vector<std::pair<const char*, std::function<void()>>> spoil = {
      {"0755", [&] { fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec); }},
      {"another user's", [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << std::strerror(errno); }},
      {"a symlink", [&] {
         fs::rename(folder, aside);
         fs::create_directory_symlink(aside, folder);
       }},
  };
  const std::vector<std::function<void()>> mend = {
      [&] { fs::permissions(folder, fs::perms::owner_all); },
      [&] { ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0); },
      [&] {
        fs::remove(folder);
        fs::rename(aside, folder);
      },
  };
  for (std::size_t i = 0; i < spoil.size(); ++i) {
    SCOPED_TRACE(spoil[i].first);
    spoil[i].second();
    q7test::ScopedChild second;
    second.process = q7test::StartWithOutput(program, {"-f", ExampleCopy("sim2.q7cfg", "Sim2"), "-p", "0"});
    // An unguarded second q7 would run on: it is killed when the step fails.
    if (!q7test::ReadOutputUntil(second.process.fd, second.text, "Q7 stopped")) {
      ADD_FAILURE() << "the second q7 runs\n" << second.text;
      mend[i]();
      continue;
    }
    const int status = second.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.text;
    EXPECT_NE(second.text.find("Multiple Instances"), std::string::npos) << second.text;
    EXPECT_EQ(second.text.find("Server started"), std::string::npos) << second.text;
    mend[i]();
  }
  Terminate();
}

// A registration switch does its work and ends: no start-up line.
TEST_F(ProtocolRun, RegistrationSwitchesPrintNoStartingLine) {
  for (const char* sw : {"-RegServer", "-UnregServer"}) {
    q7test::ScopedChild reg;
    reg.process = q7test::StartWithOutput(program, {sw});
    const int status = reg.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sw << reg.text;
    EXPECT_EQ(reg.text.find("starting"), std::string::npos) << sw << reg.text;
  }
}

}  // namespace
