// A Python client written from the wire description walks a running q7 from its application object to
// the configuration, its items, their exporting outputs and the metadata those outputs publish; the
// values it reads are checked against what read_images.py reads straight out of /dev/shm.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/app/tests/automation_fixture.h"
#include "tests/command.h"
#include "tests/wait.h"

namespace {

namespace fs = std::filesystem;
using q7test::Lines;

const fs::path kTests = fs::path(Q7_TEST_SOURCE_DIR) / "server/app/tests";

// The fields of a tab- or space-separated line.
std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t next; (next = line.find(by, at)) != std::string::npos; at = next + 1)
    out.push_back(line.substr(at, next - at));
  out.push_back(line.substr(at));
  return out;
}

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])) || std::islower(text[i]))
      return false;
  }
  return true;
}

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) n += !entry.path().empty();
  return n;
}

class ConfigObjects : public q7test::AutomationRun {
 protected:
  // Runs the client's scenario to its end: its lines.
  std::vector<std::string> Client(const std::vector<std::string>& args) {
    q7test::ScopedChild client;
    StartScript(client, "config_client.py", args);
    client.Wait();
    EXPECT_EQ(client.text.find("Traceback"), std::string::npos) << client.text;
    return Lines(client.text);
  }
  // The line that starts with the word, without it; "" when none.
  static std::string Field(const std::vector<std::string>& lines, const std::string& word) {
    for (const std::string& line : lines)
      if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
    return "";
  }
  // A configuration in the home: a simulator item on the channel file, and the items given.
  std::string WriteConfig(const std::string& file, const std::string& channels, const std::string& more = "") {
    fs::copy_file(channels, home / fs::path(channels).filename(), fs::copy_options::overwrite_existing);
    const std::string text =
        "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
        "<Item Name=\"Simulator\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
        "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"" +
        fs::path(channels).filename().string() +
        "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Export Name=\"Simulator\"/>"
        "</Actions></DAQ></Output></Outputs></Item>" +
        more + "</Items></Telemetry>\n";
    q7test::WriteFile(home / file, text);
    return (home / file).string();
  }
  // read_images.py's lines for the output's three names.
  static std::vector<std::string> ReadImages(const std::vector<std::string>& names) {
    const fs::path script = fs::path(Q7_TEST_SOURCE_DIR) / "server/pipeline/tests/peers/read_images.py";
    return Lines(q7test::RunCommand("python3 " + script.string() + " " + q7test::ShellQuote(names[2]) + " " +
                                    q7test::ShellQuote(names[3]) + " " + q7test::ShellQuote(names[4])));
  }
};

TEST_F(ConfigObjects, AClientWalksTheConfigurationToTheNamesOfItsExportingOutputs) {
  const std::string path = ExampleCopy("sim.q7cfg", "Simulator");
  RunFile(path);
  const std::vector<std::string> lines = Client({"walk"});
  EXPECT_EQ(Field(lines, "config-twice"), "same");
  EXPECT_EQ(Field(lines, "name"), "sim.q7cfg");
  EXPECT_EQ(Field(lines, "path"), fs::canonical(path).string());
  EXPECT_EQ(Field(lines, "count"), "1");
  for (const auto& [what, hr] : std::vector<std::pair<std::string, std::string>>{{"Item(Simulator)", "00000000"},
                                                                                 {"Item(simulator)", "00000001"},
                                                                                 {"Index(-1)", "00000001"},
                                                                                 {"Index(Count)", "00000001"}})
    EXPECT_NE(std::find(lines.begin(), lines.end(), "lookup " + what + " " + hr), lines.end()) << what;
  EXPECT_EQ(Field(lines, "items-index"), "Simulator");
  EXPECT_EQ(Field(lines, "items-each"), "Simulator");
  EXPECT_EQ(Field(lines, "outputs"), "Simulator 1 Live");
  const std::vector<std::string> names = Split(Field(lines, "output"), ' ');
  ASSERT_EQ(names.size(), 5u) << Field(lines, "output");
  EXPECT_EQ(names[1], "Live");
  ASSERT_EQ(names[2].rfind("Local\\", 0), 0u) << names[2];
  const std::string mutex = names[2].substr(6);
  EXPECT_TRUE(IsGuidText(mutex) && IsGuidText(names[3]) && IsGuidText(names[4])) << Field(lines, "output");
  EXPECT_EQ((std::set<std::string>{mutex, names[3], names[4]}.size()), 3u);
  // The values image comes with the export's first stream information.
  for (const std::string& guid : {mutex, names[3], names[4]})
    EXPECT_TRUE(q7test::WaitUntil([&] { return fs::exists("/dev/shm/q7." + guid); })) << guid;
  Terminate();
}

TEST_F(ConfigObjects, AnItemsOutputsAreThoseWithAnExportAndTheirMetadataWaitsForData) {
  const int port = q7test::FreeTcpPort();  // a UDP port nobody feeds
  RunFile(WriteConfig(
      "car7.q7cfg", (fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml").string(),
      "<Item Name=\"Car7\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
      "<Transport id=\"Network.UDPServer\"><Address name=\"\" port=\"" + std::to_string(port) +
      "\"/></Transport></Input><Outputs>"
      "<Output Name=\"Tx\"><DAQ><Actions><TxUDPUnicast address=\"127.0.0.1\" port=\"9\" interface=\"\"/></Actions></DAQ></Output>"
      "<Output Name=\"Export\"><DAQ><Actions><Export Name=\"Car7\"/></Actions></DAQ></Output>"
      "</Outputs></Item>"));
  const std::vector<std::string> walk = Client({"walk"});
  EXPECT_EQ(Field(walk, "count"), "2");
  // In the order of the server's item map, by enumeration as by position.
  EXPECT_EQ(Field(walk, "items-each"), Field(walk, "items-index"));
  const std::vector<std::string> items = Split(Field(walk, "items-each"), ' ');
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()), (std::set<std::string>{"Car7", "Simulator"}));
  EXPECT_NE(std::find(walk.begin(), walk.end(), "outputs Car7 1 Export"), walk.end()) << child.text;
  const std::vector<std::string> meta = Client({"metadata", "Car7", "Export"});
  EXPECT_EQ(Field(meta, "identity"), "00000001");
  EXPECT_EQ(Field(meta, "channels"), "00000001");
  Terminate();
}

TEST_F(ConfigObjects, ChannelsAndDetailsAreWhatTheImageHoldsAndCannotBeChanged) {
  RunFile(WriteConfig("fixture.q7cfg", (kTests / "data/automation_channels.xml").string()));
  const std::vector<std::string> walk = Client({"walk"});
  const std::vector<std::string> names = Split(Field(walk, "output"), ' ');
  ASSERT_EQ(names.size(), 5u) << Field(walk, "output");
  // The image is written once the first stream information has come.
  std::vector<std::string> meta;
  ASSERT_TRUE(q7test::WaitUntil(
      [&] {
        meta = Client({"metadata", "Simulator", "Live", "Öl_ä", "öl_ä", "Speed", ""});
        // Identity is read before Channels: both from the written image, or the walk is asked again.
        return Field(meta, "channels") == "00000000" && Field(meta, "identity").size() == 32;
      },
      q7test::kWaitLimit, std::chrono::milliseconds(100)))
      << testing::PrintToString(meta) << "\nserver:\n" << q7test::ReadOutputFor(child.process.fd, child.text, 200);
  // What read_images.py reads of the same image, without the columns the objects do not show (the
  // channel's kind and its enumeration).
  std::vector<std::string> expected;
  for (const std::string& line : ReadImages(names)) {
    std::vector<std::string> f = Split(line, '\t');
    if (f[0] == "meta-stream") {
      EXPECT_EQ(Field(meta, "identity"), f[1]);
    } else if (f[0] == "channel" && f.size() == 14) {
      f.erase(f.begin() + 5);
      f.erase(f.begin() + 3);
      std::string joined = f[0];
      for (std::size_t i = 1; i < f.size(); ++i) joined += "\t" + f[i];
      expected.push_back(joined);
    } else if (f[0] == "detail" || f[0] == "channel-detail") {
      expected.push_back(line);
    }
  }
  std::vector<std::string> got;
  for (const std::string& line : meta)
    if (line.rfind("channel\t", 0) == 0 || line.rfind("detail\t", 0) == 0 || line.rfind("channel-detail\t", 0) == 0)
      got.push_back(line);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_NE(std::find(meta.begin(), meta.end(),
                      "channel\t0\tÖl_ä\t°C\t50\t-40\t150\t200\t0.10000000000000001\t2\t-40\t7"),
            meta.end())
      << testing::PrintToString(meta);
  EXPECT_EQ(Field(meta, "index-order"), "ok");
  EXPECT_EQ(Field(meta, "find Öl_ä"), "00000000");
  EXPECT_EQ(Field(meta, "find öl_ä"), "00000001");
  EXPECT_EQ(Field(meta, "find Speed"), "00000000");

  // Every put, Add and Remove answers S_FALSE and changes nothing; so do the members not exposed.
  const std::vector<std::string> readonly = Client({"readonly", "Simulator", "Live"});
  std::size_t members = 0;
  for (const std::string& line : readonly) {
    if (line.rfind("reread ", 0) == 0) continue;
    ++members;
    EXPECT_EQ(line.substr(line.size() - 9), " 00000001") << line;
  }
  EXPECT_EQ(members, 21u) << testing::PrintToString(readonly);
  EXPECT_EQ(Field(readonly, "reread"), "same");
  Terminate();
}

TEST_F(ConfigObjects, SnapshotsKeepWhatTheyWereAndOldNamesGoWithTheirServer) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const std::string two = WriteConfig(
      "two.q7cfg", (fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml").string(),
      "<Item Name=\"Second\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
      "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"simulator-channels.xml\"/></Transport></Input>"
      "<Outputs><Output Name=\"Live\"><DAQ><Actions><Export Name=\"Second\"/></Actions></DAQ></Output></Outputs>"
      "</Item>");
  const std::vector<std::string> lines = Client({"snapshots", two});
  const std::vector<std::string> before = Split(Field(lines, "before"), ' ');
  const std::vector<std::string> after = Split(Field(lines, "after"), ' ');
  ASSERT_EQ(before.size(), 5u) << testing::PrintToString(lines);
  ASSERT_EQ(after.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(before[0], "1");
  EXPECT_EQ(after[0], "2");
  EXPECT_EQ(Field(lines, "old-count"), "1");
  EXPECT_EQ(Field(lines, "old-again"), Field(lines, "before").substr(2)) << "the old output answers its names";
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_NE(before[i], after[i]);
    const std::string guid = i == 2 ? before[i].substr(6) : before[i];
    // The old export took its names along although the old snapshot's reader still holds one open.
    EXPECT_FALSE(fs::exists("/dev/shm/q7." + guid)) << guid;
  }
  Terminate();
}

// The mappings of shared objects the process holds.
std::size_t SharedMappings(pid_t pid) {
  std::size_t n = 0;
  for (const std::string& line : Lines(q7test::ReadFile("/proc/" + std::to_string(pid) + "/maps")))
    n += line.find("/dev/shm/q7.") != std::string::npos;
  return n;
}

// Each output snapshot's metadata object used to open a reader of its own (the mutex's and the image's
// mappings, 1 MiB): a client holding thousands used up q7's address space and mapping count, after which
// every allocation failed. Snapshots of one image share one reader.
TEST_F(ConfigObjects, AClientHoldingThousandsOfSnapshotsCostsQ7NoDescriptorsNorMappings) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  q7test::ScopedChild warm;
  StartScript(warm, "config_client.py", {"hold", "1", "Simulator", "Live"});
  ASSERT_TRUE(ReadUntil(warm, "held 1\n")) << warm.text;
  const std::size_t start = OpenDescriptors(child.process.pid);
  const std::size_t mappings = SharedMappings(child.process.pid);
  q7test::ScopedChild holder;
  StartScript(holder, "config_client.py", {"hold", "2000", "Simulator", "Live"});
  ASSERT_TRUE(ReadUntil(holder, "held 2000\n")) << holder.text;
  EXPECT_LE(OpenDescriptors(child.process.pid), start + 20);
  EXPECT_LE(SharedMappings(child.process.pid), mappings + 4);  // room for the export's own, when they come late
  EXPECT_NE(q7test::RunCommand("curl -sS --max-time 10 " + Url("127.0.0.1", "/ui/Items")).find("Simulator"),
            std::string::npos);
  // Reads released at once leave nothing behind either.
  const std::vector<std::string> churn = Client({"churn", "2000", "Simulator", "Live"});
  EXPECT_EQ(Field(churn, "churned"), "2000");
  EXPECT_LE(OpenDescriptors(child.process.pid), start + 20);
  EXPECT_LE(SharedMappings(child.process.pid), mappings + 4);  // room for the export's own, when they come late
  Terminate();
}

}  // namespace
