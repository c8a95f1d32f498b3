// An input that follows another server's output by name: q7 runs the example configuration, and this
// process's own server, told by discovery where that q7 listens, asks it for the output's group and the
// stream's metadata and receives the stream.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/conversion.h"
#include "common/app/helpers.h"
#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/core/control_protocol.h"
#include "server/core/input_stream.h"
#include "server/core/item.h"
#include "server/core/paths.h"
#include "server/core/server.h"
#include "server/pipeline/action_factory.h"
#include "server/transports/transport_factory.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/free_port.h"
#include "tests/hex.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

const std::filesystem::path kExamples = Q7_EXAMPLES_DIR;
const std::string kStreamPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py";

// q7 in a home of its own on a configuration, started and waited for until `ready` appears in its output.
std::unique_ptr<q7test::ScopedChild> StartQ7(const q7test::TempDir& home, const std::filesystem::path& config, int port,
                                             const std::string& ready) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  auto child = std::make_unique<q7test::ScopedChild>();
  // The machine-wide data folder (where the metadata folder lies by default) is the home's own, in a mount
  // namespace of q7's own.
  std::filesystem::create_directories(home / "varlib");
  // A runtime folder of its own: the single-instance lock is this q7's, not the other one's.
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  child->process = q7test::StartWithOutput(
      "/usr/bin/env", {"unshare", "-m", "sh", "-c", "mount --bind \"$0\" /var/lib && exec \"$@\"",
                       (home / "varlib").string(), "env", "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                       "XDG_DOCUMENTS_DIR=" + (home / "Documents").string(),
                       "VOREN_REGISTRY_DIR=" + (home / "registry").string(), program, "-f", config.string(), "-p", std::to_string(port)});
  EXPECT_GE(child->process.pid, 0);
  EXPECT_TRUE(q7test::ReadOutputUntil(child->process.fd, child->text, ready)) << child->text;
  return child;
}

constexpr const char* kPublishes = "Item 'Simulator': output 'Live' publishes data";

// The metadata folder of a q7 that StartQ7 ran.
std::filesystem::path MetaDataFolderOf(const q7test::TempDir& home) { return home / "varlib" / "Voren" / "Q7" / "MetaData"; }

// The whole lines of a text (a line cut off by its writer's end is left out).
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Whether `run` stands in `all` as one unbroken run.
bool ContainsRun(const std::vector<std::string>& all, const std::vector<std::string>& run) {
  if (run.empty()) return false;
  for (std::size_t start = 0; start + run.size() <= all.size(); ++start)
    if (std::equal(run.begin(), run.end(), all.begin() + static_cast<std::ptrdiff_t>(start))) return true;
  return false;
}

std::mutex g_recordsMutex;
std::vector<q7::testing::CRecordAction*> g_records;

class FollowByName : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    q7::InitialisePipelineComponents();  // as q7 does: transports find their item input's protocol
    q7::CPacketActionFactory::Instance().Register("Record", [](q7::IPacketAction* parent) -> q7::IPacketAction* {
      auto* record = new q7::testing::CRecordAction(parent);
      record->keepBytes = true;
      std::lock_guard lock(g_recordsMutex);
      g_records.push_back(record);
      return record;
    });
  }

  // q7 on the example configuration, in a home of its own (its own metadata folder).
  void StartSender() { sender = StartQ7(senderHome, kExamples / "default.q7cfg", port, kPublishes); }

  void StopSender() {
    kill(sender->process.pid, SIGTERM);
    const int status = sender->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sender->text;
    sender.reset();
  }

  // What the sender's info route names: "group port".
  std::string SenderGroup() const {
    return q7test::RunCommand("curl -sS --max-time 5 " +
                              q7test::ShellQuote("http://[::1]:" + std::to_string(port) + "/control/" + stream + "/info") +
                              " | python3 -c " +
                              q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(d['McastAddress'], "
                                                 "d['McastPort'])"));
  }

  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  int port = 0;
  std::string stream;
  q7test::TempDir senderHome;
  std::unique_ptr<q7test::ScopedChild> sender;
};

TEST_F(FollowByName, JoinsTheNamedGroupStoresTheMetaDataAndFindsTheSenderAgain) {
  Q7_IN_TEST_NETWORK();
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  port = q7test::FreeTcpPort();
  ASSERT_GT(port, 0);
  stream = plat::WideToUtf8String(q7::CContext::GetComputerName()) + ".Simulator.Live";
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  ASSERT_NO_FATAL_FAILURE(StartSender());

  q7::testing::CContextFixture fixture;
  vrn::discovery::CServiceInfo record;
  record.name = stream;
  record.type = "_voren-q7._tcp";
  record.loc = "A";
  record.valid = true;
  record.endpoint.family = vrn::CIPEndpoint::kFamilyIPv6;
  record.endpoint.address[15] = 1;  // ::1
  record.endpoint.port = static_cast<std::uint16_t>(port);
  fixture.Context().GetDiscoveryClient().OnInterfaceAdded(record);

  const auto config = fixture.home / "follow.q7cfg";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Follower\"><Input>"
                           "<Transport id=\"Voren.UDP\"><Address name=\""
                        << stream
                        << "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Record/></Actions>"
                           "</DAQ></Output></Outputs></Item></Items></Telemetry>\n";
  q7::CServer server(50);
  ASSERT_TRUE(server.LoadFile(config.wstring()));
  q7::testing::CRecordAction* actions;
  {
    std::lock_guard lock(g_recordsMutex);
    ASSERT_FALSE(g_records.empty());
    actions = g_records.back();
  }
  auto item = server.GetItems().Find(L"Follower");
  ASSERT_TRUE(item);
  auto* protocol = dynamic_cast<q7::CControlProtocolDiscovery*>(item->GetInputStream()->GetControlProtocol());
  ASSERT_NE(protocol, nullptr);
  server.Start();

  // A Python receiver joined on the group that the sender's info route names is the reference.
  const std::string group = SenderGroup();
  const std::size_t blank = group.find(' ');
  ASSERT_NE(blank, std::string::npos) << group;
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote(kStreamPeer) + " receive " + group.substr(0, blank) +
                               " " + group.substr(blank + 1) + " 10 10"),
            "READY\nINFO " + md5 + " DATA 1,2,3 BAD 0");
  q7::CInfo info;
  ASSERT_TRUE(q7test::WaitUntil([&] { return protocol->GetInfo(info) && info.multicastPort != 0; }));
  EXPECT_EQ(info.multicastAddress + " " + std::to_string(info.multicastPort), group);
  EXPECT_EQ(info.scope, 0);
  ASSERT_TRUE(q7test::WaitUntil([&] {
    const std::string ops = actions->Ops();
    return ops.find('S') != std::string::npos && ops.find('D') != std::string::npos;
  })) << actions->Ops();

  // Byte for byte: a Python member of the same group writes down every datagram (one packet each); the
  // follower's packets hold that run unbroken and unchanged.
  const std::filesystem::path dumped = fixture.home / "dumped.txt";
  {
    q7test::ScopedChild dumper;
    dumper.process = q7test::StartWithOutput(
        "/usr/bin/env", {"python3", kStreamPeer, "dump", group.substr(0, blank), group.substr(blank + 1), "10", dumped.string()});
    ASSERT_TRUE(q7test::ReadOutputUntil(dumper.process.fd, dumper.text, "READY")) << dumper.text;
    ASSERT_TRUE(q7test::WaitUntil([&] { return WholeLines(q7test::ReadFile(dumped)).size() >= 100; }));
    kill(dumper.process.pid, SIGTERM);
    dumper.Wait();
  }
  const std::vector<std::string> reference = WholeLines(q7test::ReadFile(dumped));
  const auto followed = [&] {
    std::vector<std::string> hex;
    for (const auto& packet : actions->Packets()) hex.push_back(q7test::Hex(packet));
    return hex;
  };
  ASSERT_TRUE(q7test::WaitUntil([&] { return ContainsRun(followed(), reference); }))
      << reference.size() << " datagrams dumped, " << followed().size() << " packets followed";
  // Asked for the stream's metadata, as the status documents ask, the input fetches it from the sender and
  // stores it here under its identity.
  ASSERT_TRUE(q7test::WaitUntil([&] { return !item->GetInputStream()->GetCurrentMetaData().expired(); }));
  std::filesystem::path stored;
  for (const auto& entry : std::filesystem::directory_iterator(fixture.home / "meta")) stored = entry.path();
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(stored.string()) + " " + q7test::ShellQuote(channels) +
                               " && echo same"),
            "same");

  // The sender goes: the input falls silent and forgets the group; back on the same port, it is asked
  // again and its stream arrives again.
  StopSender();
  // Silent (2) for a moment: the input looks the sender up again at once and stays closed while it is away.
  ASSERT_TRUE(q7test::WaitUntil([&] { return item->GetInputStream()->GetTransportState() != 1; }));
  // What the sender said is dropped: nothing, or only a failed request's empty answer, while it is away.
  ASSERT_TRUE(q7test::WaitUntil([&] { return !protocol->GetInfo(info) || info.multicastPort == 0; }));
  const std::size_t before = actions->Count();
  ASSERT_NO_FATAL_FAILURE(StartSender());
  const std::string again = SenderGroup();
  ASSERT_TRUE(q7test::WaitUntil([&] {
    return protocol->GetInfo(info) && info.multicastAddress + " " + std::to_string(info.multicastPort) == again;
  })) << again;
  ASSERT_TRUE(q7test::WaitUntil([&] { return actions->Count() > before + 10; }));
  server.Stop();
  StopSender();
}

}  // namespace

namespace {

// "name state code md5 rate packets" of every item of the server's "/ui/Items".
std::string Items(int port) {
  return q7test::RunCommand("curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
                            q7test::ShellQuote("import json,sys\n"
                                               "for v in json.load(sys.stdin)['Items'].values():\n"
                                               "  i = v['Input']\n"
                                               "  print(v['name'], v['state'], v['status_code'], i.get('md5'), "
                                               "float(i['rate']) > 0, i['packets'])"));
}

// The connections a peer has accepted (-1 when it does not answer).
int Accepted(q7test::PythonTcpPeer& peer) {
  const std::string answer = peer.Command("COUNT");
  return answer.rfind("COUNT ", 0) == 0 ? std::atoi(answer.c_str() + 6) : -1;
}

std::string ReceiverConfig(int port) {
  return "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"B\"><Input>"
         "<Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
         "<Transport id=\"Network.UDPServer\"><Address name=\"v0\" port=\"" +
         std::to_string(port) +
         "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions/></DAQ></Output></Outputs></Item>"
         "</Items></Telemetry>\n";
}

}  // namespace

// A's simulator output sends its stream to B's unicast input with control information: B asks A's control
// port, named by the stream's type-5 packets, for the metadata and stores it.
TEST(UnicastFollow, TheReceiverAsksTheSenderItsControlPacketsName) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  const int portA = q7test::FreeTcpPort(), portB = q7test::FreeTcpPort(), streamPort = 40200;
  ASSERT_GT(portA, 0);
  ASSERT_GT(portB, 0);
  q7test::TempDir homeA, homeB;
  std::filesystem::copy_file(channels, homeA / "simulator-channels.xml");
  std::string configA = q7test::ReadFile(kExamples / "default.q7cfg");
  const std::string tx = "<Tx Interface=\"Loopback Interface\"/>";
  ASSERT_NE(configA.find(tx), std::string::npos);
  configA.replace(configA.find(tx), tx.size(),
                  "<TxUDPUnicast address=\"10.9.0.1\" port=\"" + std::to_string(streamPort) +
                      "\" interface=\"\" ControlInfo=\"1\"/>");
  q7test::WriteFile(homeA / "a.q7cfg", configA);
  q7test::WriteFile(homeB / "b.q7cfg", ReceiverConfig(streamPort));
  auto b = StartQ7(homeB, homeB / "b.q7cfg", portB, "Server started");
  auto a = StartQ7(homeA, homeA / "a.q7cfg", portA, kPublishes);

  std::string item;
  const auto settled = [&] {
    item = Items(portB);
    return item.rfind("B ok 0 " + md5 + " True ", 0) == 0;
  };
  ASSERT_TRUE(q7test::WaitUntil(settled)) << item << "\n" << b->text;
  const long first = std::stol(item.substr(item.rfind(' ') + 1));
  ASSERT_TRUE(q7test::WaitUntil([&] {
    item = Items(portB);
    return std::stol(item.substr(item.rfind(' ') + 1)) > first;
  })) << item;
  // B's metadata folder holds the document under its identity.
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string listed = q7test::RunCommand("ls " + q7test::ShellQuote(MetaDataFolderOf(homeB).string()));
  for (char& c : listed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(listed, upper);
  if (listed == upper) {
    EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(channels) + " " + q7test::ShellQuote(MetaDataFolderOf(homeB).string()) +
                                 "/* && echo same"),
              "same");
  }

  kill(a->process.pid, SIGTERM);
  a->Wait();
  kill(b->process.pid, SIGTERM);
  const int status = b->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b->text;
}

// Control packets that name another host than their sender make the receiver connect nowhere; the same
// packets naming their sender are followed.
TEST(UnicastFollow, ControlPacketsNamingAnotherHostAreNotFollowed) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  ASSERT_TRUE(q7test::Ip("addr add 10.9.0.2/24 dev v1"));
  q7test::PythonTcpPeer stranger("10.9.0.2"), sender("10.9.0.1");
  ASSERT_TRUE(stranger.ok());
  ASSERT_TRUE(sender.ok());
  const int portB = q7test::FreeTcpPort(), streamPort = 40201;
  q7test::TempDir homeB;
  q7test::WriteFile(homeB / "b.q7cfg", ReceiverConfig(streamPort));
  auto b = StartQ7(homeB, homeB / "b.q7cfg", portB, "Server started");
  const std::string udpPeer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const auto hex = [](const q7::testing::PacketPtr& p) {
    return q7test::Hex(std::vector<std::uint8_t>(p->Bytes(), p->Bytes() + p->GetLength()));
  };
  const auto send = [&](std::uint32_t named, std::uint16_t port) {
    return q7test::RunCommand("python3 " + q7test::ShellQuote(udpPeer) + " send 10.9.0.1 " +
                              std::to_string(streamPort) + " " + hex(q7::testing::MakeControlInfo(named, port)) + "," +
                              hex(q7::testing::MakeStreamInfoFor(id, 1)) + " --bind 10.9.0.1");
  };
  // "/ui/Items" asks the input for its stream's metadata, which a known sender is then asked for (again
  // after each unanswered request's time-out).
  const auto asked = [&](q7test::PythonTcpPeer& peer) {
    return q7test::WaitUntil([&] {
      Items(portB);
      return Accepted(peer) >= 1;
    });
  };
  EXPECT_EQ(send(0x0A090002, stranger.port()), "SENT");
  ASSERT_TRUE(q7test::WaitUntil([&] { return Items(portB).find(" 1") != std::string::npos; }))
      << Items(portB);  // the stream information has arrived: one packet counted
  // Then the same naming the sender itself: that one is asked, so the first would have been too.
  EXPECT_EQ(send(0x0A090001, sender.port()), "SENT");
  EXPECT_TRUE(asked(sender));
  EXPECT_EQ(stranger.Command("COUNT"), "COUNT 0");
  kill(b->process.pid, SIGTERM);
  b->Wait();
  EXPECT_NE(b->text.find("names 10.9.0.2"), std::string::npos) << b->text;
}

// Metadata that fails its check (another document's MD5, or 10 MB) is never stored: "/ui/Items" keeps
// code 4 (metadata missing) and its next poll asks the sender again; the right document then clears it.
TEST(UnicastFollow, MetaDataThatFailsItsCheckKeepsCode4AndIsAskedForAgain) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  const std::string document = q7test::ReadFile(channels);
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  q7test::PythonTcpPeer sender("10.9.0.1");
  ASSERT_TRUE(sender.ok());
  const int portB = q7test::FreeTcpPort(), streamPort = 40202;
  ASSERT_GT(portB, 0);
  q7test::TempDir homeB;
  q7test::WriteFile(homeB / "b.q7cfg", ReceiverConfig(streamPort));
  auto b = StartQ7(homeB, homeB / "b.q7cfg", portB, "Server started");
  q7test::ScopedChild feeder;
  feeder.process = q7test::StartWithOutput("/usr/bin/env", {"python3", kStreamPeer, "udp", "10.9.0.1", std::to_string(streamPort),
                                                            channels, "--control", "10.9.0.1", std::to_string(sender.port())});
  ASSERT_TRUE(q7test::ReadOutputUntil(feeder.process.fd, feeder.text, "FEEDING")) << feeder.text;

  const auto base64 = [](const std::string& text) {
    std::string out;
    EXPECT_TRUE(Base64EncodeBytes(std::vector<std::uint8_t>(text.begin(), text.end()), out));
    return out;
  };
  const auto reply = [](const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::vector<std::uint8_t> id = q7test::FromHex(md5);
  const std::string request =
      "GET " + q7::MakeMetaDataHashPath(id.data()) + " HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  const std::filesystem::path huge = homeB / "huge";
  q7test::WriteFile(huge, reply(std::string(10 * 1024 * 1024, 'A')));
  // "/ui/Items" polled (its polls make the requests) until the sender has accepted at least n of them
  // (and, when `measured`, the item's line shows a byte rate): their count then (0 if that never came),
  // and in `line` the item's line of the last poll. A request left unanswered past the receiver's
  // time-out on a loaded machine is followed by another one, so the newest connection is the one answered.
  // Until the input's first rate sample (up to a second into the stream) its check reads "ok 0" whatever
  // the metadata, as for every input whose rate is not known yet: code 4 is judged on a measured line.
  const auto pollUntilAsked = [&](int n, std::string& line, bool measured) {
    int count = 0;
    const bool reached = q7test::WaitUntil([&] {
      line = Items(portB);
      count = Accepted(sender);
      std::istringstream fields(line);
      std::string field, rate;
      for (int i = 0; i < 5 && fields >> field; ++i) rate = field;
      return count >= n && (!measured || rate == "True");
    });
    return reached ? count : 0;
  };
  struct Case {
    const char* what;
    std::string reply;  // empty: the 10 MB file
  } cases[] = {
      {"another document's MD5", reply(base64("<MetaData>another</MetaData>"))},
      {"10 MB", ""},
  };
  int asked = 0;
  std::string line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(asked = pollUntilAsked(asked + 1, line, false), 0) << line;
    ASSERT_EQ(sender.Command("READ " + std::to_string(request.size())),
              "READ " + q7test::Hex(std::vector<std::uint8_t>(request.begin(), request.end())));
    if (c.reply.empty()) {
      sender.Command("SENDFILE " + huge.string() + " 5");  // broken off when the receiver has had enough
    } else {
      EXPECT_EQ(sender.Command("SEND " + q7test::Hex(std::vector<std::uint8_t>(c.reply.begin(), c.reply.end()))),
                "OK");
    }
    // The next poll asks again; until then the item said the metadata is missing, and nothing was stored.
    ASSERT_GT(pollUntilAsked(asked + 1, line, true), 0) << line;
    std::istringstream fields(line);
    std::string name, state, code;
    fields >> name >> state >> code;
    EXPECT_EQ(name + " " + state + " " + code, "B warning 4") << line << q7test::ReadOutputFor(b->process.fd, b->text, 300);
    EXPECT_TRUE(!std::filesystem::exists(MetaDataFolderOf(homeB)) || std::filesystem::is_empty(MetaDataFolderOf(homeB)));
  }
  // The right document: stored under its identity, and the item is well. Each new request gets it (one
  // may have outlived its time-out meanwhile).
  const std::string right = reply(base64(document));
  ASSERT_TRUE(q7test::WaitUntil([&] {
    const int count = Accepted(sender);
    if (count > asked) {
      asked = count;
      sender.Command("READ " + std::to_string(request.size()));
      sender.Command("SEND " + q7test::Hex(std::vector<std::uint8_t>(right.begin(), right.end())));
    }
    line = Items(portB);
    return line.rfind("B ok 0 " + md5 + " True ", 0) == 0;
  })) << line;
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(channels) + " " +
                               q7test::ShellQuote(MetaDataFolderOf(homeB).string()) + "/* && echo same"),
            "same");
  kill(b->process.pid, SIGTERM);
  const int status = b->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b->text;
}

// A sender that trickles its metadata reply, a byte every 2.5 s (each well inside the read time-out), holds
// no stop of the receiver: SIGINT ends it with the request still under way.
TEST(UnicastFollow, ASenderTricklingItsMetaDataReplyHoldsNoStop) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string channels = (kExamples / "simulator-channels.xml").string();
  const std::string md5 = q7test::RunCommand("md5sum " + q7test::ShellQuote(channels)).substr(0, 32);
  q7test::PythonTcpPeer sender("10.9.0.1");
  ASSERT_TRUE(sender.ok());
  const int portB = q7test::FreeTcpPort(), streamPort = 40203;
  ASSERT_GT(portB, 0);
  q7test::TempDir homeB;
  q7test::WriteFile(homeB / "b.q7cfg", ReceiverConfig(streamPort));
  auto b = StartQ7(homeB, homeB / "b.q7cfg", portB, "Server started");
  q7test::ScopedChild feeder;
  feeder.process = q7test::StartWithOutput("/usr/bin/env", {"python3", kStreamPeer, "udp", "10.9.0.1", std::to_string(streamPort),
                                                            channels, "--control", "10.9.0.1", std::to_string(sender.port())});
  ASSERT_TRUE(q7test::ReadOutputUntil(feeder.process.fd, feeder.text, "FEEDING")) << feeder.text;
  const std::vector<std::uint8_t> id = q7test::FromHex(md5);
  const std::string request =
      "GET " + q7::MakeMetaDataHashPath(id.data()) + " HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(q7test::WaitUntil([&] {
    Items(portB);  // its polls make the request
    return Accepted(sender) >= 1;
  }));
  ASSERT_EQ(sender.Command("READ " + std::to_string(request.size())),
            "READ " + q7test::Hex(std::vector<std::uint8_t>(request.begin(), request.end())));
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'A');
  EXPECT_EQ(sender.Command("TRICKLE 2500 " + q7test::Hex(std::vector<std::uint8_t>(reply.begin(), reply.end()))), "OK");
  kill(b->process.pid, SIGINT);
  if (!q7test::ReadOutputUntil(b->process.fd, b->text, "Q7 stopped")) {
    ADD_FAILURE() << "no stop within 30 s of SIGINT:\n" << b->text;
    return;  // killed when it goes
  }
  const int status = b->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b->text;
}
