// q7 records for real: a simulator item with recording on and an output with File and TxFile, run for a
// few seconds in the test network and stopped with SIGTERM; SIGKILL at random moments; a full disk.
// The files are read by the independent Python reader (tests/q7img.py).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/pref.h"
#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/net/http_message.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/wait.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/temp_home.h"
#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"
#include "server/runtime/io_service.h"

namespace fs = std::filesystem;

namespace {

const fs::path kChannels = fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml";
const std::string kStreamPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py";
const std::string kReader = std::string(Q7_TEST_SOURCE_DIR) + "/tests/q7img.py";
constexpr const char* kExportId = "0A1B2C3D-0000-4000-8000-00000000C0DE";

std::string Program() { return fs::read_symlink("/proc/self/exe").parent_path() / "q7"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ReadImage(const fs::path& file) {
  return Lines(q7test::RunCommand("python3 " + q7test::ShellQuote(kReader) + " read " + q7test::ShellQuote(file.string())));
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// A whole packet's hex as type and payload: what a copy keeps whatever sequence number it carries.
std::string TypeAndPayload(const std::string& hex) {
  if (hex.size() < 14) return hex;
  const int type = std::stoi(hex.substr(4, 2), nullptr, 16) & 0x1F;
  return std::to_string(type) + ":" + hex.substr(14);
}

// The packets of a file in Python's reading, as type and payload.
std::vector<std::string> PacketsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : Starting(lines, "packet ")) out.push_back(TypeAndPayload(line.substr(line.rfind(' ') + 1)));
  return out;
}

// The one file in a folder.
fs::path OnlyFile(const fs::path& folder) {
  std::vector<fs::path> files;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files.size() == 1 ? files.front() : fs::path();
}

// The seconds from the first to the last datagram a timed receiver wrote ("<seconds> <hex>" lines), and
// how many it wrote.
std::pair<double, std::size_t> ReceivedSpan(const fs::path& dumped) {
  const std::vector<std::string> lines = Lines(q7test::ReadFile(dumped));
  if (lines.size() < 2) return {0.0, lines.size()};
  return {std::stod(lines.back().substr(0, lines.back().find(' '))) - std::stod(lines.front().substr(0, lines.front().find(' '))),
          lines.size()};
}

bool ContainsRun(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  if (part.empty()) return true;
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

class RecordingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, folder] : {std::pair{"Voren.QM.Directories.TelemetryImageFolder", "images"},
                                      std::pair{"Voren.QM.Directories.TelemetryTempFolder", "temp"}}) {
      prefs->SetString(key, (home / folder).wstring());
      prefs->Save(key, kPrefHiveUser);  // into the registry of the temporary home, where q7 reads it
    }
    fs::create_directories(home / "temp");
  }

  // A simulator item recording its input; its output sends (and records) with TxFile. (A configuration
  // whose output holds a File action is upgraded at load: that output goes and its input records.)
  fs::path WriteConfig() {
    const fs::path config = home / "recording.q7cfg";
    q7test::WriteFile(config, std::string("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>") +
                                  "<Item Name=\"Sim\"><Input ExportId=\"" + kExportId + "\" Recording=\"1\">" +
                                  "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>" +
                                  "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"" + kChannels.string() +
                                  "\"/></Transport></Input><Outputs><Output Name=\"Rec\"><DAQ><Actions>" +
                                  "<TxFile Interface=\"Loopback Interface\"/>" +
                                  "</Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n");
    return config;
  }

  // "<address> <port>" of the TxFile's group, known once the stream is (or the info route's answer).
  std::string Group(int port) {
    std::string info;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((info = q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(ControlUrl(port, "info"))))
                   .find("\"ok\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return q7test::RunCommand(
        "printf %s " + q7test::ShellQuote(info) + " | python3 -c " +
        q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(d['McastAddress'], d['McastPort'])"));
  }

  std::string ControlUrl(int port, const std::string& route) {
    return "http://127.0.0.1:" + std::to_string(port) + "/control/" +
           q7::http::UrlEncode(plat::WideToUtf8String(q7::CContext::GetComputerName())) + ".Sim.Rec/" + route;
  }

  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
};

TEST_F(RecordingRun, InputAndTxFileRecordWhatWasSentAndTheTemporaryFileGoesOnSigterm) {
  Q7_IN_TEST_NETWORK();
  if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(kChannels.string())).substr(0, 32);
  const fs::path config = WriteConfig();
  const int port = q7test::FreeTcpPort();
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Transmitting on")) << q7.text;

  // A receiver of the TxFile's group writes down every packet.
  const std::string group = Group(port);
  const std::size_t blank = group.find(' ');
  ASSERT_NE(blank, std::string::npos) << group;
  const fs::path dumped = home / "received.txt";
  q7test::ScopedChild receiver;
  receiver.process = q7test::StartWithOutput(
      "/usr/bin/env", {"python3", kStreamPeer, "dump", group.substr(0, blank), group.substr(blank + 1), "10", dumped.string()});
  ASSERT_TRUE(q7test::ReadOutputUntil(receiver.process.fd, receiver.text, "READY")) << receiver.text;

  // Mid-run (over 100 packets received), the image route serves every packet received before the request.
  ASSERT_TRUE(q7test::WaitUntil([&] { return Lines(q7test::ReadFile(dumped)).size() > 100; }))
      << q7test::ReadFile(dumped) << q7.text;
  const std::vector<std::string> before = Lines(q7test::ReadFile(dumped));
  const fs::path served = home / "served.q7img";
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 20 -o " + q7test::ShellQuote(served.string()) + " -w '%{http_code}' " +
                               q7test::ShellQuote(ControlUrl(port, "image/0/0"))),
            "200");
  std::vector<std::string> beforeKeys;
  for (const std::string& hex : before) beforeKeys.push_back(TypeAndPayload(hex));
  const std::vector<std::string> servedLines = ReadImage(served);
  const std::vector<std::string> servedPackets = PacketsOf(servedLines);
  EXPECT_EQ(Starting(servedLines, "metadata "), (std::vector<std::string>{"metadata " + std::to_string(fs::file_size(kChannels)) + " " + md5}));
  ASSERT_FALSE(beforeKeys.empty());
  EXPECT_TRUE(ContainsRun(servedPackets, beforeKeys)) << servedPackets.size() << " served, " << beforeKeys.size()
                                                       << " received";
  // The route's copy goes once served; the TxFile's folder stays.
  std::size_t tempFolders = 0;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    tempFolders = 0;
    for (const auto& entry : fs::directory_iterator(home / "temp")) tempFolders += entry.is_directory();
    return tempFolders == 1;
  })) << tempFolders;

  kill(q7.process.pid, SIGTERM);
  const int status = q7.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
  receiver.Wait();
  // The TxFile's file and folder are gone once its queued close has run.
  EXPECT_TRUE(fs::is_empty(home / "temp"));

  std::vector<std::string> received;
  for (const std::string& hex : Lines(q7test::ReadFile(dumped))) received.push_back(TypeAndPayload(hex));
  {
    const fs::path folder = home / "images" / kExportId;
    const fs::path file = OnlyFile(folder);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.stem().string(), [&] {
      std::string upper = file.stem().string();
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }());
    const std::vector<std::string> lines = ReadImage(file);
    // The channel document, whose MD5 the stream information carries, comes once, as soon as the item
    // knows the stream (the first stream information may pass before it does).
    EXPECT_EQ(Starting(lines, "metadata"), (std::vector<std::string>{"metadata " + std::to_string(fs::file_size(kChannels)) + " " + md5}));
    std::size_t before = 0;
    for (const std::string& line : lines) {
      if (line.rfind("metadata", 0) == 0) break;
      before += line.rfind("data ", 0) == 0;
    }
    EXPECT_LE(before, 1u);
    // A data segment takes packets for at most 10000 ms after its begin (it ends when it is closed).
    for (const std::string& packet : Starting(lines, "packet ")) {
      std::istringstream fields(packet.substr(7));
      std::string time;
      int offset = -1;
      fields >> time >> offset;
      EXPECT_GE(offset, 0) << packet;
      EXPECT_LE(offset, 10000) << packet;
    }
    const std::vector<std::string> packets = PacketsOf(lines);
    EXPECT_GT(packets.size(), 100u);
    // The input's recording holds what the receiver got, in its order (the input runs a little longer
    // than the output at both ends).
    ASSERT_GT(received.size(), 100u);
    EXPECT_TRUE(ContainsRun(packets, std::vector<std::string>(received.begin() + 2, received.end() - 2)))
        << packets.size() << " recorded, " << received.size() << " received";
  }
}

TEST_F(RecordingRun, AFullDiskIsLoggedOnceWhileTheTxFileKeepsSending) {
  Q7_IN_TEST_NETWORK();  // a mount namespace of its own too: the small file system is ours alone
  if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  // 512 KiB, nearly filled: the TxFile's recording runs out of room within a few segments.
  ASSERT_EQ(q7test::RunCommand("mount -t tmpfs -o size=512k tmpfs " + q7test::ShellQuote((home / "temp").string())), "");
  ASSERT_EQ(q7test::RunCommand("dd if=/dev/zero of=" + q7test::ShellQuote((home / "temp" / "filler").string()) +
                               " bs=1k count=500 status=none"),
            "");
  const fs::path config = WriteConfig();
  const int port = q7test::FreeTcpPort();
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "No space left on device")) << q7.text;
  // The record side reports its error; the transmit side still sends.
  const std::string items =
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys\n"
                         "def walk(n):\n"
                         "  if isinstance(n, dict):\n"
                         "    if n.get('recording') == 'true' and isinstance(n.get('type'), dict): print(n['type']['state'])\n"
                         "    for v in n.values(): walk(v)\n"
                         "  elif isinstance(n, list):\n"
                         "    for v in n: walk(v)\n"
                         "walk(json.load(sys.stdin))");
  EXPECT_EQ(q7test::RunCommand(items), "warning");
  const std::string group = Group(port);
  const std::size_t blank = group.find(' ');
  ASSERT_NE(blank, std::string::npos) << group;
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote(kStreamPeer) + " receive " + group.substr(0, blank) + " " +
                               group.substr(blank + 1) + " 10 3").substr(0, 11),
            "READY\nINFO ");
  fs::path recording;
  for (const auto& entry : fs::recursive_directory_iterator(home / "temp"))
    if (entry.path().extension() == ".q7img") recording = entry.path();
  ASSERT_FALSE(recording.empty());
  // Read while q7 still holds it: up to its last whole segment, which the root covers exactly.
  const std::vector<std::string> lines = ReadImage(recording);
  ASSERT_FALSE(lines.empty());
  std::istringstream root(lines.front().substr(5));
  std::uint64_t length = 0, size = 0;
  root >> length >> size;
  EXPECT_LE(length + 12, size + 3) << lines.front();
  EXPECT_FALSE(Starting(lines, "packet ").empty());
  kill(q7.process.pid, SIGTERM);
  q7.Wait();
  std::size_t told = 0;
  for (std::size_t at = 0; (at = q7.text.find("No space left on device", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << q7.text;
  EXPECT_NE(q7.text.find("Can't write file \"" + recording.string() + "\": No space left on device"), std::string::npos)
      << q7.text;
}

// The recording of a q7 killed at a random moment reads to its last whole segment, its packets a gapless
// run of what the simulator numbered; a recorder reopened on it appends, and the file then reads whole.
TEST_F(RecordingRun, SigkillAtRandomMomentsLeavesFilesThatReadToTheirLastWholeSegment) {
  Q7_IN_TEST_NETWORK();
  if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  q7::stream::RegisterImageFileItems();
  const fs::path config = WriteConfig();
  std::mt19937 random(std::random_device{}());
  std::set<fs::path> seen;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const int port = q7test::FreeTcpPort();
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Transmitting on")) << q7.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(random)));
    kill(q7.process.pid, SIGKILL);
    q7.Wait();
    fs::path file;
    for (const auto& entry : fs::directory_iterator(home / "images" / kExportId))
      if (seen.insert(entry.path()).second) file = entry.path();
    if (file.empty()) continue;  // killed before its recording opened
    const std::vector<std::string> lines = ReadImage(file);
    ASSERT_FALSE(lines.empty());
    if (lines.front() == "image 0") {
      EXPECT_EQ(fs::file_size(file), 0u);  // killed between the create and the root's write
      continue;
    }
    std::istringstream root(lines.front().substr(5));
    std::uint64_t length = 0, size = 0;
    root >> length >> size;
    EXPECT_LE(length + 12, size + 3) << lines.front();  // the root never covers what is not there
    int last = -1;
    for (const std::string& line : Starting(lines, "packet ")) {
      const std::string hex = line.substr(line.rfind(' ') + 1);
      const int sequence = std::stoi(hex.substr(10, 4), nullptr, 16);
      if (last >= 0) {
        EXPECT_EQ(sequence, (last + 1) % 65536) << line;
      }
      last = sequence;
    }
    if (run % 5 != 0) continue;
    // Reopened: the torn tail goes and the new segment follows the old ones.
    q7::CIOService io(4);
    io.Start();
    q7::CImageRecorderOptions options;
    options.io = &io;
    {
      q7::CImageRecorder recorder(file.wstring(), options);
      recorder.Start();
      const std::uint8_t packet[8] = {0x71, 0x37, 2, 0, 1, 0xFF, 0xFF, 0x42};
      EXPECT_TRUE(recorder.Write(packet, sizeof packet));
      recorder.Stop();
    }
    io.Stop();
    const std::vector<std::string> again = ReadImage(file);
    EXPECT_EQ(again.front(), "root " + std::to_string(fs::file_size(file) - 12) + " " + std::to_string(fs::file_size(file)));
    std::vector<std::string> expected = Starting(lines, "packet ");
    const std::vector<std::string> now = Starting(again, "packet ");
    ASSERT_EQ(now.size(), expected.size() + 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now.begin()));
    EXPECT_EQ(now.back().substr(now.back().rfind(' ') + 1), "7137020001ffff42");
  }
  EXPECT_GE(seen.size(), 10u);
}

// What q7 recorded of the simulator, played by a second q7 through a "Voren.File" input and sent on
// by a unicast transmit: a receiver gets the recorded packets in their order, then the end of playback,
// at the pace they were recorded.
TEST_F(RecordingRun, APlayedRecordingReachesAReceiverAsItWasRecorded) {
  Q7_IN_TEST_NETWORK();
  if (access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << Program() << " is not built";
  {
    const int port = q7test::FreeTcpPort();
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput(Program(), {"-f", WriteConfig().string(), "-p", std::to_string(port)});
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Transmitting on")) << q7.text;
    // Over 4 s of packets sent (what is sent the input recorded too), seen by a receiver of the TxFile.
    const std::string group = Group(port);
    const std::size_t blank = group.find(' ');
    ASSERT_NE(blank, std::string::npos) << group;
    const fs::path sent = home / "sent.txt";
    q7test::ScopedChild receiver;
    receiver.process = q7test::StartWithOutput("/usr/bin/env", {"python3", kStreamPeer, "dump", group.substr(0, blank),
                                                                group.substr(blank + 1), "10", sent.string(), "--timed"});
    ASSERT_TRUE(q7test::ReadOutputUntil(receiver.process.fd, receiver.text, "READY")) << receiver.text;
    std::pair<double, std::size_t> span;
    ASSERT_TRUE(q7test::WaitUntil([&] { return (span = ReceivedSpan(sent)).first > 4.2 && span.second > 100; },
                                  q7test::kWaitLimit, std::chrono::milliseconds(50)))
        << span.first << " s in " << span.second << " packets\n" << q7.text;
    kill(q7.process.pid, SIGTERM);
    ASSERT_TRUE(WIFEXITED(q7.Wait())) << q7.text;
  }
  const fs::path recording = OnlyFile(home / "images" / kExportId);
  ASSERT_FALSE(recording.empty());
  const std::vector<std::string> lines = ReadImage(recording);
  const std::vector<std::string> recorded = PacketsOf(lines);
  ASSERT_GT(recorded.size(), 100u);
  // "packet <time> ...": the recorded span in ms, from the first packet's time to the last one's.
  auto msOf = [](const std::string& line) {
    std::tm tm{};
    int ms = 0;
    std::istringstream in(line.substr(7, 23));
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    in.ignore(1);
    in >> ms;
    return static_cast<double>(timegm(&tm)) * 1000.0 + ms;
  };
  const std::vector<std::string> packetLines = Starting(lines, "packet ");
  const double recordedSpan = msOf(packetLines.back()) - msOf(packetLines.front());
  ASSERT_GT(recordedSpan, 4000.0);

  const int udpPort = q7test::FreeTcpPort();
  const fs::path dumped = home / "played.txt";
  q7test::ScopedChild receiver;
  receiver.process = q7test::StartWithOutput(
      "/usr/bin/env", {"python3", kStreamPeer, "listen", "127.0.0.1", std::to_string(udpPort), dumped.string()});
  ASSERT_TRUE(q7test::ReadOutputUntil(receiver.process.fd, receiver.text, "READY")) << receiver.text;
  const fs::path config = home / "playback.q7cfg";
  q7test::WriteFile(config, std::string("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>") +
                                "<Item Name=\"Replay\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>" +
                                "<Transport id=\"Voren.File\"><File name=\"" + recording.string() +
                                "\"/></Transport></Input><Outputs><Output Name=\"Out\"><DAQ><Actions>" +
                                "<TxUDPUnicast address=\"127.0.0.1\" port=\"" + std::to_string(udpPort) +
                                "\" interface=\"\"/></Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n");
  const int port = q7test::FreeTcpPort();
  q7test::ScopedChild q7;
  q7.process = q7test::StartWithOutput(Program(), {"-f", config.string(), "-p", std::to_string(port)});
  ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "Server started")) << q7.text;
  // Meanwhile (a second of playback received) the input is well.
  std::pair<double, std::size_t> span;
  ASSERT_TRUE(q7test::WaitUntil([&] { return (span = ReceivedSpan(dumped)).first >= 1.0; }, q7test::kWaitLimit,
                                std::chrono::milliseconds(20)))
      << span.first << " s in " << span.second << " packets\n" << q7.text;
  EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) +
                               "/ui/Items | python3 -c " +
                               q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); "
                                                  "print(','.join(v['state'] for v in d['Items'].values()))")),
            "ok");
  // The receiver ends 2 s after the end of playback.
  const int status = receiver.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << receiver.text;
  kill(q7.process.pid, SIGTERM);
  q7.Wait();

  std::vector<std::string> received;
  std::vector<double> times;
  for (const std::string& line : Lines(q7test::ReadFile(dumped))) {
    const std::size_t blank = line.find(' ');
    times.push_back(std::stod(line.substr(0, blank)) * 1000.0);
    received.push_back(TypeAndPayload(line.substr(blank + 1)));
  }
  ASSERT_GE(received.size(), recorded.size() + 1) << q7.text;
  EXPECT_EQ(received.back(), "4:00");  // one end-of-playback packet, its payload byte 0, last
  std::vector<std::string> played(received.begin(), received.end() - 1);
  // The player's opening packet (silence, payload 0) comes first.
  if (!played.empty() && played.front() == "3:00000000" && recorded.front() != "3:00000000") played.erase(played.begin());
  EXPECT_EQ(played, recorded);
  const double playedSpan = times[received.size() - 2] - times[received.size() - 1 - recorded.size()];
  EXPECT_NEAR(playedSpan / recordedSpan, 1.0, 0.05) << playedSpan << " ms played of " << recordedSpan << " recorded";
}

}  // namespace
