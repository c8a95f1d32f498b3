// A started output with a multicast transmit publishes itself: its routes on a real HTTP server on
// loopback, read with curl and Python, and its announcement through a recording announcer. Run in the
// test network, since the transmit opens its multicast socket on every interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include "common/app/notifier.h"
#include "platform/base/unicode.h"
#include "platform/ui/window.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/server.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/tx_multicast.h"
#include "server/transports/transmit_transports.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/core/fake_announcer.h"
#include "tests/net_namespace.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/recorder/recorder_double.h"
#include "tests/wait.h"

using namespace q7;
using q7test::WaitUntil;

namespace {

class OutputPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTransmitTransports();  // the transmit's device and socket, as the program installs them
    CContext::SetComputerNameOverride(L"PITS");
    ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
    fixture = std::make_unique<q7::testing::CContextFixture>(CContext::Services{
        .makeManager = {}, .getAnnouncer = [this]() -> IVrnAnnouncer* {
          fake.AddRef();
          return &fake;
        },
        .openDiscovery = {},
        .openImageDB = {}});
    ASSERT_TRUE(Http().Start("::1", 0));
  }
  void TearDown() override {
    if (fixture) Http().Stop();
    fixture.reset();
    plat::ui::PumpMessages();
    DestroyNotifierWindow();
    CContext::SetComputerNameOverride(L"");
  }
  http::CServer& Http() { return fixture->Context().GetHttpServer(); }
  std::string Get(const std::string& path, const std::string& options = "") {
    return q7test::RunCommand("curl -sS --max-time 10 " + options + " " +
                              q7test::ShellQuote("http://[::1]:" + std::to_string(Http().GetPort()) + path));
  }
  std::string Code(const std::string& path) { return Get(path, "-o /dev/null -w '%{http_code}'"); }
  // Runs the UI thread's queue until the announcer has seen that many calls.
  bool PumpUntilCalls(std::size_t count) {
    return WaitUntil([&] {
      plat::ui::PumpMessages();
      return fake.calls.size() >= count;
    });
  }

  q7::testing::CFakeAnnouncer fake;
  std::unique_ptr<q7::testing::CContextFixture> fixture;
};

TEST_F(OutputPublish, InfoMetadataAndTheAnnouncementFollowTheOutputsLife) {
  Q7_IN_TEST_NETWORK();
  const auto id = fixture->StoreDetails({{"Driver", L"A. Driver"}});
  const std::string md5 = q7::testing::StreamIdHex(id.data());
  q7::testing::CServedOutput car(L"Car 1");
  std::shared_ptr<COutputStream>& output = car.output;
  CPacketTxMC* tx = car.AddTransmitter();
  ASSERT_EQ(output->GetInstanceName(), L"PITS.Car 1.Out");
  const std::string paths[] = {"/control/PITS.Car%201.Out/info", "/control/PITS.Car%201.Out/metadata",
                               "/control/PITS.Car%201.Out/image/5/7", "/ui/PITS.Car%201.Out/q7_item.htm",
                               "/ui/Item/PITS.Car%201.Out"};

  ASSERT_TRUE(output->Start());
  ASSERT_TRUE(PumpUntilCalls(1));
  EXPECT_EQ(fake.calls[0], L"announce PITS.Car 1.Out _voren-q7._tcp " + std::to_wstring(Http().GetPort()) + L" -1 1");

  // Before the first stream information: the error form, still with 200; no metadata.
  EXPECT_EQ(Get(paths[0], "-w ' %{http_code}'"), "{ \"status\": \"error\"} 200");
  EXPECT_EQ(Code(paths[1]), "404");

  const auto info = q7::testing::MakeStreamInfoFor(id.data(), 1);
  car.item->GetRoot().OnStreamInfo(AsStreamInfo(*info));
  EXPECT_EQ(Get(paths[0]), "{ \"status\": \"ok\", \"MD5\": \"" + md5 + "\", \"McastAddress\": \"" +
                               tx->GetGroupAddress() + "\", \"McastPort\": " + std::to_string(tx->GetGroupPort()) +
                               " }");
  // The metadata is the document in Base64 without padding: padded again and decoded it has the MD5.
  const std::string metadata = Get(paths[1]);
  EXPECT_EQ(metadata.find('='), std::string::npos);
  EXPECT_EQ(q7test::RunCommand("printf %s " + q7test::ShellQuote(metadata) +
                               " | python3 -c 'import base64,hashlib,sys; t=sys.stdin.read(); "
                               "print(hashlib.md5(base64.b64decode(t + \"=\" * (-len(t) % 4))).hexdigest())'"),
            md5);
  // The item's tree: the open transmit is the output's one "Network" entry, and it names the stream.
  const std::string tree = Get(paths[4]);
  EXPECT_EQ(q7test::RunCommand("printf %s " + q7test::ShellQuote(tree) +
                               " | python3 -c 'import json,sys; d=json.load(sys.stdin); "
                               "o=list(list(d.values())[0][\"Outputs\"].values())[0]; "
                               "print(o[\"type\"], o[\"details\"], o[\"state\"], o[\"status_code\"], o[\"md5\"])'"),
            "{'name': 'Network', 'state': 'ok'} All interfaces ok 0 " + md5);

  // Stopped: withdrawn, and nothing answers any more.
  output->Stop();
  ASSERT_TRUE(PumpUntilCalls(2));
  EXPECT_EQ(fake.calls[1], L"revoke 1");
  for (const std::string& path : paths) EXPECT_EQ(Code(path), "404") << path;
  EXPECT_FALSE(output->Start());  // withdrawn less than 2 s ago
}

TEST_F(OutputPublish, RestartRenewsTheAnnouncementButNotTheRoutes) {
  q7::testing::CServedOutput car(L"Car 2");
  std::shared_ptr<COutputStream>& output = car.output;
  car.AddTransmitter();
  int restarts = 0;
  output->AddRestartListener([&] { ++restarts; });

  ASSERT_TRUE(output->Start());
  ASSERT_TRUE(PumpUntilCalls(1));
  output->Restart();
  ASSERT_TRUE(PumpUntilCalls(3));
  EXPECT_EQ(fake.calls[1], L"revoke 1");
  EXPECT_EQ(fake.calls[2].substr(0, 24), L"announce PITS.Car 2.Out ");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(Code("/control/PITS.Car%202.Out/info"), "200");

  // An adapter that does not exist: routes, but no announcement.
  output->Stop();
  ASSERT_TRUE(PumpUntilCalls(4));
  EXPECT_EQ(fake.calls[3], L"revoke 2");

  q7::testing::CServedOutput other(L"Car 3");
  std::shared_ptr<COutputStream>& quiet = other.output;
  other.AddTransmitter()->SetInterface(L"no such adapter");
  ASSERT_TRUE(quiet->Start());
  EXPECT_EQ(Code("/control/PITS.Car%203.Out/info"), "200");
  quiet->Stop();
  plat::ui::PumpMessages();
  EXPECT_EQ(fake.calls.size(), 4u);
}

}  // namespace
