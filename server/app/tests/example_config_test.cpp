// The example configuration that scripts/run starts: its channel file is a metadata document as the
// writer makes it, and q7 runs it from any folder, publishing the simulator's values until SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
#include "server/metadata/metadata.h"
#include "tests/child_process.h"
#include "tests/temp_home.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;

// A port nobody listens on now.
int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::set<std::string> SharedSegments() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    if (entry.path().filename().string().rfind("q7.", 0) == 0) names.insert(entry.path().string());
  return names;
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

TEST(ExampleConfiguration, RunsFromAnotherFolderPublishesAndStopsOnSigint) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  // Run from the temporary folder: the channel file is found beside the configuration, not here.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  const std::set<std::string> before = SharedSegments();
  const std::string config = (kExamples / "default.q7cfg").string();
  q7test::ChildOutput child = q7test::StartWithOutput(program, {"-f", config, "-p", std::to_string(FreeTcpPort())});
  std::filesystem::current_path(previous);
  ASSERT_GE(child.pid, 0);
  std::string text;
  const bool publishing = q7test::ReadOutputUntil(child.fd, text, "Item 'Simulator': output 'Live' publishes data");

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

  kill(child.pid, publishing ? SIGINT : SIGKILL);
  q7test::ReadOutputUntil(child.fd, text, "");
  close(child.fd);
  int status = -1;
  waitpid(child.pid, &status, 0);
  ASSERT_TRUE(publishing) << text;
  EXPECT_TRUE(named) << first.size() << " new segments";
  EXPECT_TRUE(changed);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("Configuration '" + config + "' loaded: 1 item(s)"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be read as metadata"), std::string::npos) << text;
  EXPECT_NE(text.find("Signal 2 received"), std::string::npos) << text;
  EXPECT_NE(text.find("Item 'Simulator' stopped"), std::string::npos) << text;
}
