// q7 -f against what another program, peer or user can do to it from outside: damaged shared
// objects, a reader that keeps the export's lock, and more. Each case runs the real program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/app/tests/q7_run_fixture.h"
#include "server/net/http_message.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/ld_fixture.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"
#include "tests/wait.h"
#include "server/app/tests/q7_run_fixture.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;
const std::string kShmPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/shm_peer.py";

std::string Program() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7"; }

// One simulator item with an output of an Export for each name.
std::string SimulatorConfig(const std::vector<std::string>& outputs) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Sim\"><Input>"
      "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol><Transport id=\"Voren.Simulator\"><Settings "
      "chandesc=\"" + (kExamples / "simulator-channels.xml").string() + "\"/></Transport></Input><Outputs>";
  for (const std::string& name : outputs)
    text += "<Output Name=\"" + name + "\"><DAQ><Actions><Export Name=\"" + name + "\"/></Actions></DAQ></Output>";
  return text + "</Outputs></Item></Items></Telemetry>\n";
}

// The configuration with a Tx on the loopback adapter beside the first Export: its output serves the
// control routes (in the test network).
std::string WithTx(std::string config) {
  return config.replace(config.find("</Actions>"), 10, "<Tx Interface=\"Loopback Interface\"/></Actions>");
}

// Waits (bounded) until the condition holds, asking the running server every 50 ms; true when it did.
template <class Pred>
bool WaitFor(Pred done) {
  return q7test::WaitUntil(done, q7test::kWaitLimit, std::chrono::milliseconds(50));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HostileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = home / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Starts q7 -f on the configuration with its control port; true once the text is in its log.
  bool Start(const std::string& config, const std::string& until) {
    port = q7test::FreeTcpPort();
    q7.process = q7test::StartWithOutput(Program(), {"-f", config, "-p", std::to_string(port)});
    return q7.process.pid >= 0 && q7test::ReadOutputUntil(q7.process.fd, q7.text, until);
  }
  // One line per output of every item: "<output> <state> <metrics>".
  std::string Outputs() {
    return q7test::RunCommand(
        "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
        q7test::ShellQuote("import json,sys\n"
                           "for item in json.load(sys.stdin)['Items'].values():\n"
                           "  for o in item.get('Outputs', {}).values():\n"
                           "    print(o['name'], o['state'], o['metrics'].replace(' ', ''))"));
  }
  // SIGTERM and the exit status; the log is in q7.text.
  int Stop() {
    kill(q7.process.pid, SIGTERM);
    return q7.Wait();
  }
  bool Alive() { return kill(q7.process.pid, 0) == 0; }

  q7test::TempHome home;
  q7test::ScopedChild q7;
  int port = 0;
};

// "<packets>/<failures>" or "<packets>" as the status shows them.
std::pair<long, long> Metrics(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return {std::stol(text), 0};
  return {std::stol(text.substr(0, slash)), std::stol(text.substr(slash + 1))};
}

// Output name -> (state, packets, failures).
struct OutputState {
  std::string state;
  long packets = 0, failures = 0;
};
std::map<std::string, OutputState> ParseOutputs(const std::string& lines) {
  std::map<std::string, OutputState> outputs;
  std::istringstream in(lines);
  std::string name, state, metrics;
  while (in >> name >> state >> metrics) {
    if (metrics.find_first_not_of("0123456789/") != std::string::npos) continue;
    const auto [packets, failures] = Metrics(metrics);
    outputs[name] = {state, packets, failures};
  }
  return outputs;
}

}  // namespace

TEST_F(HostileRun, SharedObjectsShrunkOrOverwrittenByAnotherProcessAreMadeAnewAndExportGoesOn) {
  ASSERT_TRUE(Start(Write("one.q7cfg", SimulatorConfig({"Live"})), "output 'Live' publishes data")) << q7.text;
  for (const char* how : {"truncate-mutex", "garbage-mutex", "truncate-values", "truncate-metadata",
                          "garbage-metadata", "protect-mutex", "inherit-mutex"}) {
    SCOPED_TRACE(how);
    EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote(kShmPeer) + " attack " +
                                 std::to_string(q7.process.pid) + " " + how),
              "RECOVERED");
    ASSERT_TRUE(Alive()) << q7.text;
  }
  // And it still publishes: its packets keep rising.
  const long packets = ParseOutputs(Outputs())["Live"].packets;
  EXPECT_TRUE(WaitFor([&] { return ParseOutputs(Outputs())["Live"].packets > packets + 100; })) << Outputs();
  const int status = Stop();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
  EXPECT_EQ(Count(q7.text, "were shrunk or overwritten by another process"), 1u) << q7.text;
}

TEST_F(HostileRun, AReaderHoldingTheLockSkipsUpdatesOfItsOutputOnlyUntilItDies) {
  ASSERT_TRUE(Start(Write("two.q7cfg", SimulatorConfig({"A", "B"})), "output 'B' publishes data")) << q7.text;
  ASSERT_TRUE(WaitFor([&] { return ParseOutputs(Outputs()).size() == 2; })) << Outputs();
  q7test::ScopedChild reader;
  reader.process =
      q7test::StartWithOutput("/usr/bin/env", {"python3", kShmPeer, "hold", std::to_string(q7.process.pid)});
  ASSERT_TRUE(q7test::ReadOutputUntil(reader.process.fd, reader.text, "HELD")) << reader.text;
  const auto before = ParseOutputs(Outputs());
  // The simulator sends about 111 packets a second. Held for each packet's whole lock wait, the item
  // would pass ten a second; skipping, both outputs keep pace.
  std::map<std::string, OutputState> now;
  std::string held, free;
  EXPECT_TRUE(WaitFor([&] {
    now = ParseOutputs(Outputs());
    if (now.size() != 2) return false;
    for (const auto& [name, o] : now) (o.state == "warning" ? held : free) = name;
    return !held.empty() && !free.empty() && now[held].failures - before.at(held).failures >= 500 &&
           now[free].packets - before.at(free).packets >= 500 && now[free].state == "ok";
  })) << Outputs();
  // The reader dies holding the lock: the next update takes it over and the output is ok again.
  kill(reader.process.pid, SIGKILL);
  reader.Wait();
  EXPECT_TRUE(WaitFor([&] {
    now = ParseOutputs(Outputs());
    return now.size() == 2 && now["A"].state == "ok" && now["B"].state == "ok";
  })) << Outputs();
  const long packets = ParseOutputs(Outputs())[held].packets;
  EXPECT_TRUE(WaitFor([&] { return ParseOutputs(Outputs())[held].packets > packets; })) << Outputs();
  const int status = Stop();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
  EXPECT_EQ(Count(q7.text, "value updates are skipped while it does"), 1u) << q7.text;
}

namespace {
const std::string kHttpPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/http_peer.py";
const std::string kNoItems = "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n";
}  // namespace

TEST_F(HostileRun, SlowPeersOfOneAddressNeitherHoldTheControlPortNorLastPastTheRequestTime) {
  ASSERT_TRUE(Start(Write("none.q7cfg", kNoItems), "Server started")) << q7.text;
  q7test::ScopedChild slow;
  slow.process = q7test::StartWithOutput(
      "/usr/bin/env", {"python3", kHttpPeer, "slow", "127.0.0.1", std::to_string(port), "127.0.0.2", "300"});
  ASSERT_TRUE(q7test::ReadOutputUntil(slow.process.fd, slow.text, "OPEN 300")) << slow.text;
  // Another loopback address is served meanwhile.
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 4 -o /dev/null -w '%{http_code}' --interface 127.0.0.1 "
                               "http://127.0.0.1:" + std::to_string(port) + "/ui/Items"),
            "200");
  // Each of them trickles its head a byte a second: none is served, all are closed.
  EXPECT_EQ(slow.Wait(), 0) << slow.text;
  EXPECT_NE(slow.text.find("CLOSED 300 OF 300"), std::string::npos) << slow.text;
  ASSERT_TRUE(Alive()) << q7.text;
  Stop();
}

TEST_F(HostileRun, HeadHasNoBodyAndPostMeetsNoGetRoute) {
  ASSERT_TRUE(Start(Write("none.q7cfg", kNoItems), "Server started")) << q7.text;
  auto ask = [&](const std::string& host, const std::string& request) {
    return q7test::RunCommand("python3 " + q7test::ShellQuote(kHttpPeer) + " ask " + host + " " +
                              std::to_string(port) + " " + q7test::ShellQuote(request));
  };
  const std::string get = ask("127.0.0.1", "GET /ui/Items HTTP/1.0\\r\\n\\r\\n");
  const std::string head = ask("127.0.0.1", "HEAD /ui/Items HTTP/1.0\\r\\n\\r\\n");
  ASSERT_NE(get.find("\r\n\r\n"), std::string::npos) << get;
  EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  // The head alone (the command's output loses its last line feed).
  EXPECT_EQ(head.find("\r\n\r"), head.size() - 3) << head;
  EXPECT_EQ(head.find('{'), std::string::npos) << head;
  EXPECT_EQ(ask("127.0.0.1", "POST /ui/Items HTTP/1.0\\r\\nContent-Length: 2\\r\\n\\r\\n{}").rfind("HTTP/1.0 404", 0),
            0u);
  Stop();
}

using q7test::AnyExists;
using q7test::MappedObjects;

namespace {

// Item name -> state, as the status shows them.
std::map<std::string, std::string> ItemStates(int port) {
  std::istringstream lines(q7test::RunCommand(
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "for v in json.load(sys.stdin)['Items'].values():\n"
                         "  print(v['name'], v['state'])")));
  std::map<std::string, std::string> states;
  std::string name, state;
  while (lines >> name >> state) states[name] = state;
  return states;
}

// One item of a logged-data input on the file, with an Export output.
std::string LdItem(const std::string& name, const std::string& file) {
  return "<Item Name=\"" + name + "\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
         "<Transport id=\"Voren.LdFile\"><File name=\"" + file + "\"/></Transport></Input><Outputs><Output Name=\"" +
         name + "\"><DAQ><Actions><Export Name=\"" + name + "\"/></Actions></DAQ></Output></Outputs></Item>";
}

}  // namespace

// A logged-data file cut to nothing while it plays ends its playback with a line naming it, and one cut half-way
// through its samples before the start is refused with its reason; the simulator item beside them goes on, and
// q7 stops cleanly.
TEST_F(HostileRun, ALoggedDataFileCutWhileItPlaysOrCutBeforeEndsOnlyItsOwnItem) {
  std::string ramp;
  for (int i = 0; i < 6000; ++i) ramp += (i ? "," : "") + std::to_string(i % 30000);
  const std::string whole = (home / "whole.ld").string(), half = (home / "half.ld").string();
  const std::string file = R"({"header_rate": 10, "channels": [{"code": 1, "rate": 10, "name": "Count", "samples": [)" +
                           ramp + "]}]";
  ASSERT_EQ(q7test::WriteLdFixtures({{whole, file + "}"}, {half, file + R"(, "truncate": 7886})"}}), "");
  std::string config = SimulatorConfig({"Live"});
  config.insert(config.find("</Items>"), LdItem("Cut", whole) + LdItem("Half", half));
  ASSERT_TRUE(Start(Write("ld.q7cfg", config), "output 'Live' publishes data")) << q7.text;
  EXPECT_TRUE(WaitFor([&] { return ItemStates(port)["Cut"] == "ok"; })) << q7.text;
  EXPECT_EQ(ItemStates(port)["Half"], "error");
  EXPECT_NE(q7.text.find("File '" + half + "' cannot be played: channel 'Count' has 6000 samples of 2 bytes at "
                         "offset 1886, reaching past its end at 7886 bytes"),
            std::string::npos)
      << q7.text;
  std::filesystem::resize_file(whole, 0);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "File '" + whole + "' was cut short or replaced"))
      << q7.text;
  EXPECT_TRUE(WaitFor([&] { return ItemStates(port)["Cut"] == "error"; })) << q7.text;
  const long packets = ParseOutputs(Outputs())["Live"].packets;
  EXPECT_TRUE(WaitFor([&] { return ParseOutputs(Outputs())["Live"].packets > packets + 100; })) << Outputs();
  ASSERT_TRUE(Alive()) << q7.text;
  const int status = Stop();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
}

TEST_F(HostileRun, HangUpAndQuitStopCleanlyAndWhatAKilledRunLeftIsRemovedAtStartUp) {
  const std::string config = Write("one.q7cfg", SimulatorConfig({"Live"}));
  for (int sig : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    ASSERT_TRUE(Start(config, "output 'Live' publishes data")) << q7.text;
    const std::set<std::string> objects = MappedObjects(q7.process.pid);
    EXPECT_EQ(objects.size(), 3u);
    kill(q7.process.pid, sig);
    const int status = q7.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << q7.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
    EXPECT_NE(q7.text.find("Signal " + std::to_string(sig) + " received"), std::string::npos) << q7.text;
    EXPECT_NE(q7.text.find("Q7 stopped"), std::string::npos) << q7.text;
    EXPECT_FALSE(AnyExists(objects));
    q7.text.clear();
  }
  // Killed outright, a run leaves its objects; the next run removes them.
  ASSERT_TRUE(Start(config, "output 'Live' publishes data")) << q7.text;
  const std::set<std::string> left = MappedObjects(q7.process.pid);
  EXPECT_EQ(left.size(), 3u);
  kill(q7.process.pid, SIGKILL);
  q7.Wait();
  EXPECT_TRUE(AnyExists(left));
  q7.text.clear();
  // (Another run started meanwhile may have removed them first.)
  ASSERT_TRUE(Start(config, "Server started")) << q7.text;
  EXPECT_FALSE(AnyExists(left));
  Stop();
}

TEST_F(HostileRun, ABadOptionEndsWithTheUsageAndStatus1AndTheStartUpLineNamesThePortListenedOn) {
  // Port 0 is the preference's port (8888): a network of its own, so another program holding it here
  // does not fail the run.
  Q7_IN_TEST_NETWORK();
  const std::string config = Write("none.q7cfg", kNoItems);
  const std::vector<std::vector<std::string>> bad = {
      {"-f", config, "-p", "99999"}, {"-f", config, "-p", "abc"}, {"-f", config, "-p", "-5"},
      {"-f"},                        {"-f", config, "--bogus"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    q7test::ScopedChild run;
    run.process = q7test::StartWithOutput(Program(), args);
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << run.text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << run.text;
    EXPECT_NE(run.text.find("q7: "), std::string::npos) << run.text;
    const std::size_t usage = run.text.rfind("Usage: q7 ");
    ASSERT_NE(usage, std::string::npos) << run.text;
    EXPECT_EQ(run.text.find('\n', usage), run.text.size() - 1) << "the usage is not the last line:\n" << run.text;
    EXPECT_EQ(run.text.find("starting"), std::string::npos) << run.text;
  }
  // No port, port 0, and the preference's port: the start-up line names the port then listened on.
  const std::string preferred = std::to_string(q7test::FreeTcpPort());
  const struct {
    std::vector<std::string> args;
    const char* preference;  // nullptr: none stored
    std::string port;
  } runs[] = {
      {{"-f", config}, nullptr, "8888"},
      {{"-f", config, "-p", "0"}, nullptr, "8888"},
      {{"-f", config}, preferred.c_str(), preferred},
      {{"-f", config, "-p", "9000"}, preferred.c_str(), "9000"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args.back() + " " + (r.preference ? r.preference : "-"));
    if (r.preference) {
      ASSERT_TRUE(q7test::WritePreferenceDword(L"ControlPort", static_cast<DWORD>(std::stoul(r.preference))));
    }
    q7test::ScopedChild any;
    any.process = q7test::StartWithOutput(Program(), r.args);
    ASSERT_TRUE(q7test::ReadOutputUntil(any.process.fd, any.text, "Server started")) << any.text;
    EXPECT_NE(any.text.find("starting; configuration '" + config + "', control port " + r.port + "\n"),
              std::string::npos)
        << any.text;
    EXPECT_NE(any.text.find("Serving the web interface on control port " + r.port + "\n"), std::string::npos)
        << any.text;
    EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + r.port +
                                 "/ui/Server"),
              "200");
    kill(any.process.pid, SIGTERM);
    EXPECT_EQ(any.Wait(), 0) << any.text;
  }
}

namespace {
std::string Md5Of(const std::filesystem::path& path) {
  return q7test::RunCommand("md5sum " + q7test::ShellQuote(path.string())).substr(0, 32);
}
// The output's metadata route, decoded from Base64, compared with the file: "same" when they are.
std::string MetadataRouteMatches(int port, const std::string& output, const std::filesystem::path& file) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/control/" +
                          q7::http::UrlEncode(plat::WideToUtf8String(q7::CContext::GetComputerName())) + ".Sim." +
                          output + "/metadata";
  return q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(url) + " | python3 -c " +
                            q7test::ShellQuote("import base64,sys; t=sys.stdin.read(); "
                                               "sys.stdout.buffer.write(base64.b64decode(t + '=' * (-len(t) % 4)))") +
                            " | cmp - " + q7test::ShellQuote(file.string()) + " && echo same");
}
}  // namespace

TEST_F(HostileRun, TheMetadataCacheNeverWritesThroughALinkAndWorksFromMemoryWhenItsFolderTakesNothing) {
  Q7_IN_TEST_NETWORK();  // a mount namespace of our own, for a full and a read-only folder
  const std::filesystem::path channels = kExamples / "simulator-channels.xml";
  const std::string md5 = Md5Of(channels);
  const std::string config = Write("one.q7cfg", WithTx(SimulatorConfig({"Live"})));
  const std::filesystem::path common = home / "common";
  const std::filesystem::path cache = common / "Voren/Q7/MetaData";
  q7test::ScopedEnv machine("CommonAppData", common.string());

  // A link named after the stream's MD5 is replaced, its target left alone.
  std::filesystem::create_directories(cache);
  q7test::WriteFile(home / "victim", "precious");
  std::filesystem::create_symlink(home / "victim", cache / md5);
  ASSERT_TRUE(Start(config, "output 'Live' publishes data")) << q7.text;
  EXPECT_FALSE(std::filesystem::is_symlink(cache / md5));
  EXPECT_EQ(Md5Of(cache / md5), md5);
  EXPECT_EQ(Stop(), 0) << q7.text;
  EXPECT_EQ(q7test::ReadFile(home / "victim"), "precious");
  std::filesystem::remove_all(common);

  // A full folder: one line says so, and the export and the metadata route work from memory.
  std::filesystem::create_directories(common);
  ASSERT_EQ(q7test::RunCommand("mount -t tmpfs -o size=64k tmpfs " + q7test::ShellQuote(common.string()) +
                               " && mkdir -p " + q7test::ShellQuote(cache.string()) + " && (dd if=/dev/zero of=" +
                               q7test::ShellQuote((cache / "fill").string()) + " bs=4k 2>/dev/null; true)"),
            "");
  q7.text.clear();
  ASSERT_TRUE(Start(config, "output 'Live' publishes data")) << q7.text;
  EXPECT_EQ(MetadataRouteMatches(port, "Live", channels), "same");
  EXPECT_EQ(Stop(), 0) << q7.text;
  EXPECT_EQ(Count(q7.text, "The metadata folder '" + cache.string() + "' cannot take '" + md5 +
                               "': No space left on device; metadata is kept in memory"),
            1u)
      << q7.text;
  EXPECT_FALSE(std::filesystem::exists(cache / md5));
  ASSERT_EQ(q7test::RunCommand("umount " + q7test::ShellQuote(common.string())), "");

  // A machine-wide folder this user cannot write: the user's data folder takes its place, said once.
  ASSERT_EQ(q7test::RunCommand("mount -t tmpfs -o ro tmpfs " + q7test::ShellQuote(common.string())), "");
  q7.text.clear();
  ASSERT_TRUE(Start(config, "output 'Live' publishes data")) << q7.text;
  const std::filesystem::path data = home / ".local/share";
  EXPECT_EQ(Md5Of(data / "Voren/Q7/MetaData" / md5), md5) << q7.text;
  EXPECT_EQ(Stop(), 0) << q7.text;
  EXPECT_EQ(Count(q7.text, "The machine-wide data folder '" + common.string() + "' cannot be written"), 1u)
      << q7.text;
  q7test::RunCommand("umount " + q7test::ShellQuote(common.string()));
}

TEST_F(HostileRun, AnItemNameOfAHundredThousandCharactersRunsWithoutRoutesAndSaysSo) {
  Q7_IN_TEST_NETWORK();  // the transmit's loopback adapter, whose output would serve the routes
  const std::string name(100000, 'n');
  std::string config = WithTx(SimulatorConfig({"Live"}));
  config.replace(config.find("Name=\"Sim\""), 10, "Name=\"" + name + "\"");
  ASSERT_TRUE(Start(Write("long.q7cfg", config), "Server started")) << q7.text.substr(0, 2000);
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "the control port does not serve it"))
      << q7.text.substr(0, 2000);
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                               std::to_string(port) + "/ui/Items"),
            "200");
  const int status = Stop();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text.substr(q7.text.size() > 4000 ? q7.text.size() - 4000 : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
