// q7 plays a logged-data file for real: a "Voren.LdFile" input naming a file written by tests/ld_fixture.py
// beside the configuration, and an output with a Tx, run in the test network. A Python receiver of the Tx's
// group checks the stream against what the generator wrote.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/net/http_message.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/ld_fixture.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Writes a logged-data file with two ramps, starts q7 on it and compares the packets it sends with
// the formulas behind the ramps. The test first asks q7's control route where the output sends,
// because the receiver needs the group and port to join. It fetches the metadata and the item's
// state while q7 still plays, then stops q7 so that the receiver's dump comes to an end. The
// script kCheck then judges the dump, and its printed verdict carries the MD5 that the item's
// state is compared with.
const std::string kStreamPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py";
// Long enough to outlast a slow start: the receiver can join only once the Tx's group is known, and q7 is
// stopped once a few seconds have come.
constexpr int kSeconds = 60;

// q7 is looked for beside the running test binary, whatever the working directory is.
std::string Program() { return fs::read_symlink("/proc/self/exe").parent_path() / "q7"; }

// The stream's name is computer, item and output joined by dots, so "Log" and "Live" must stay the
// names given in the configuration below. The computer name is URL-encoded because it becomes part
// of the path.
std::string ControlUrl(int port, const std::string& route) {
  return "http://127.0.0.1:" + std::to_string(port) + "/control/" +
         q7::http::UrlEncode(plat::WideToUtf8String(q7::CContext::GetComputerName())) + ".Log.Live/" + route;
}

// What Python makes of the received packets: "ok" when every check holds, else the first that failed.
constexpr const char* kCheck = R"(
import base64, hashlib, struct, sys, zlib
metadata, dumped = sys.argv[1], sys.argv[2]
md5 = hashlib.md5(base64.b64decode(open(metadata).read() + "==")).hexdigest()
packets = [bytes.fromhex(line) for line in open(dumped).read().split()]
def fail(why):
    print(why)
    sys.exit(0)
if len(packets) < 20:
    fail("only %d packets" % len(packets))
infos = 0
for i, p in enumerate(packets):
    kind = p[2] & 0x1F
    if struct.unpack(">H", p[3:5])[0] + 7 != len(p):
        fail("packet %d: length" % i)
    if kind == 0:
        if struct.unpack(">I", p[7:11])[0] != zlib.crc32(p[11:33]):
            fail("stream information %d: CRC" % i)
        if p[13:29].hex() != md5:
            fail("stream information %d: id %s, metadata %s" % (i, p[13:29].hex(), md5))
        infos += 1
    elif kind == 1:
        if struct.unpack(">I", p[15:19])[0] != zlib.crc32(p[19:]):
            fail("data %d: CRC" % i)
        time, pid = struct.unpack(">I", p[19:23])[0], p[9]
        index = time // 100
        if pid < 10:  # group 0: the 16-bit channel, sample i = i
            if pid != index % 10 or struct.unpack(">h", p[23:25])[0] != index:
                fail("data %d: packet %d at %d ms holds %s" % (i, pid, time, p[23:].hex()))
            if i > 0 and time % 1000 == 0 and (packets[i - 1][2] & 0x1F) != 0:
                fail("data %d: no stream information before second %d" % (i, time // 1000))
        else:  # group 1: the 32-bit channel, sample i = 1000 + 3 i
            if pid != 10 + index % 10 or struct.unpack(">i", p[23:27])[0] != 1000 + 3 * index:
                fail("data %d: packet %d at %d ms holds %s" % (i, pid, time, p[23:].hex()))
    elif kind == 3:  # the opening packet, when the receiver was in time for it
        if i != 0 or p[7:] != bytes(4):
            fail("opening packet %d: %s" % (i, p.hex()))
    elif kind == 4:  # the closing packet, when the stop lets it through
        if i != len(packets) - 1 or p[7:] != b"\0":
            fail("end of playback %d: %s" % (i, p.hex()))
    else:
        fail("packet %d of type %d" % (i, kind))
if infos < 3:
    fail("%d stream informations" % infos)
print("ok", md5)
)";

TEST(LdFileRun, TheFilePlaysThroughTheOutputAsTheGeneratorWroteIt) {
  Q7_IN_TEST_NETWORK();
  // Without the program there is nothing to run, so the case is skipped rather than failed.
  if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  q7test::TempHome home;
  // The file lies beside the configuration and is named relative to its folder.
  fs::create_directories(home / "cfg" / "logs");
  // Both channels run at 10 samples a second, so 600 samples fill kSeconds. Each value gives away
  // its own index: sample 12 is 12 in the first ramp and 1000 + 3 * 12 = 1036 in the second, so a
  // lost, repeated or shifted sample shows up. The largest values are 599 and 2797, and the first
  // fits the 16 bits kCheck reads.
  std::string ramp, ramp3;
  for (int i = 0; i < kSeconds * 10; ++i) {
    // The comma goes before every entry but the first, as JSON allows none after the last.
    ramp += (i ? "," : "") + std::to_string(i);
    ramp3 += (i ? "," : "") + std::to_string(1000 + 3 * i);
  }
  ASSERT_EQ(q7test::WriteLdFixtures({{(home / "cfg" / "logs" / "run.ld").string(),
                                      R"({"header_rate": 10, "driver": "Ann", "channels": [
                                          {"code": 1, "rate": 10, "name": "Count", "samples": [)" + ramp + R"(]},
                                          {"code": 300, "rate": 10, "type": 5, "name": "Wide", "samples": [)" +
                                          ramp3 + "]}]}"}}),
            "");
  const fs::path config = home / "cfg" / "ld.q7cfg";
  q7test::WriteFile(config, "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Log\"><Input>"
                            "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
                            "<Transport id=\"Voren.LdFile\"><File name=\"logs/run.ld\"/></Transport></Input>"
                            "<Outputs><Output Name=\"Live\"><DAQ><Actions><Tx Interface=\"Loopback Interface\"/>"
                            "</Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n");
  // The port is chosen here and handed to q7 with -p, so the URLs built later need not be read
  // from its output.
  const int port = q7test::FreeTcpPort();
  ASSERT_GT(port, 0);
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Transmitting on")) << q7.text;

  std::string info;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The transmitting line does not have to mean that the route answers yet, so it is asked every
  // 20 ms for up to 20 s. The last answer stays in info and is printed if no address can be taken
  // from it.
  while ((info = q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(ControlUrl(port, "info"))))
                 .find("\"ok\"") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Address and port come back with one space between them, and the split below relies on that.
  const std::string group = q7test::RunCommand(
      "printf %s " + q7test::ShellQuote(info) + " | python3 -c " +
      q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(d['McastAddress'], d['McastPort'])"));
  const std::size_t blank = group.find(' ');
  ASSERT_NE(blank, std::string::npos) << info << "\n" << q7.text;
  const fs::path dumped = home / "received.txt";
  q7test::ScopedChild receiver;
  receiver.process = q7test::StartWithOutput("/usr/bin/env", {"python3", kStreamPeer, "dump", group.substr(0, blank),
                                                              group.substr(blank + 1), "10", dumped.string()});
  // Packets sent before the receiver has joined are lost to it. That is why kCheck accepts a
  // stream that starts at any second and does not insist on the opening packet.
  ASSERT_TRUE(q7test::ReadOutputUntil(receiver.process.fd, receiver.text, "READY")) << receiver.text;

  // While it plays, the item shows the input ok with the stream's MD5.
  const std::string items =
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "for v in json.load(sys.stdin)['Items'].values():\n"
                         "  print(v['name'], v['state'], v['Input'].get('md5'))");
  // The state is taken now, while the file plays, but compared only at the end, when kCheck has
  // worked out the MD5.
  const std::string item = q7test::RunCommand(items);
  const fs::path metadata = home / "metadata.b64";
  // The body goes to the file and only the status code is printed. The route leaves out the base64
  // padding, so kCheck appends "==" before decoding.
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 5 -o " + q7test::ShellQuote(metadata.string()) + " -w '%{http_code}' " +
                               q7test::ShellQuote(ControlUrl(port, "metadata"))),
            "200");
  // Three seconds of log and more (a second is a stream information and 20 data packets).
  const auto played = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The dump holds one packet in hex per line, so newlines count the packets written in full.
  const auto lines = [&] {
    const std::string text = q7test::ReadFile(dumped);
    return std::count(text.begin(), text.end(), '\n');
  };
  // A second is 1 + 2 * 10 = 21 packets, so 84 in a row hold at least the three stream
  // informations kCheck asks for, even if one is the opening packet. Running out of time is no
  // failure here: kCheck judges whatever has come.
  while (lines() < 4 * 21 && std::chrono::steady_clock::now() < played)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // q7 is stopped before the receiver is waited for, as the receiver ends only once packets stop
  // coming.
  kill(q7.process.pid, SIGTERM);
  const int status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
  receiver.Wait();  // 2 s after the last datagram
  // In kCheck a data packet at 1200 ms has index 12. It must be packet 2 holding 12 for the first
  // channel, or packet 12 holding 1036 for the second.
  q7test::WriteFile(home / "check.py", kCheck);
  const std::string checked = q7test::RunCommand("python3 " + q7test::ShellQuote((home / "check.py").string()) + " " +
                                                 q7test::ShellQuote(metadata.string()) + " " +
                                                 q7test::ShellQuote(dumped.string()));
  ASSERT_EQ(checked.substr(0, 3), "ok ") << checked << "\n" << q7.text;
  // One MD5 must agree in three places: the fetched metadata, the stream informations on the wire
  // and the item's state.
  EXPECT_EQ(item, "Log ok " + checked.substr(3)) << q7.text;
}

}  // namespace
