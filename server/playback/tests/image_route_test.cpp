// An output's image route over a file transmit that records with the real recorder: the served file
// holds every packet sent before the request, and the temporary recording goes with the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/server.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "server/pipeline/tx_file_action.h"
#include "server/playback/image_recorder.h"
#include "server/playback/tests/image_test_util.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

namespace fs = std::filesystem;
using namespace q7;
using q7::testing::Only;
using q7::testing::PythonRead;

namespace {

// Packets go into the file transmit, whose recorder writes a temporary file, and curl fetches that
// file through the output's route while the transmit still runs. Teardown goes from the transmit
// to the routes and then the web server.
TEST(ImageRoute, ServesEveryPacketRecordedBeforeTheRequestThenTheRecordingGoes) {
  q7::testing::CContextFixture fixture;
  InitialisePlayback();
  http::CServer& web = fixture.Context().GetHttpServer();
  // Port 0 lets the system pick a free port, which the URL then takes from GetPort.
  ASSERT_TRUE(web.Start("::1", 0));
  CServer server;
  auto item = CItem::Create();
  item->SetName(L"Car 4");
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  server.GetItems().Add(item);
  auto output = item->CreateOutput();
  output->Bind(item.get(), L"Backup");
  item->GetOutputs().Add(output);
  auto* tx = q7::testing::AddAction<CPacketTxFile>(*output);
  tx->SetOutputStream(output.get());
  output->RegisterRoutes();
  const std::string url = "http://[::1]:" + std::to_string(web.GetPort()) + "/control/" +
                          http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName())) + "/image/0/0";

  tx->Start();
  // Taken while the transmit runs, to check after Stop that this path is gone.
  const fs::path recording(tx->GetRecordingPath());
  const fs::path copy = fixture.home / "served.q7img";
  for (int round = 1; round <= 3; ++round) {
    for (std::uint8_t n = 0; n < 4; ++n) {
      // The value round * 10 + n differs for every packet: 10 to 13, then 20 to 23, then 30 to 33.
      auto data = q7::testing::MakeData(1, 2, static_cast<std::uint32_t>(round * 10 + n), std::vector<std::uint8_t>(50, n));
      tx->OnData(AsData(*data));
    }
    // Each request closes the open segment and answers once it is in the file.
    EXPECT_EQ(q7test::RunCommand("curl -sS --max-time 20 -o " + q7test::ShellQuote(copy.string()) + " -w '%{http_code}' " +
                                 q7test::ShellQuote(url)),
              "200");
    // The file grows over the rounds, so the second request must return 8 packets in 2 data
    // segments, the earlier 4 included.
    EXPECT_EQ(Only(PythonRead(copy), "packet").size(), static_cast<std::size_t>(round * 4)) << round;
    EXPECT_EQ(Only(PythonRead(copy), "data").size(), static_cast<std::size_t>(round)) << round;
  }
  tx->Stop();
  // Polled, so the removal may finish after Stop has returned. The folder that held the recording
  // must go too.
  EXPECT_TRUE(q7test::WaitUntil([&] { return !fs::exists(recording) && !fs::exists(recording.parent_path()); }));
  output->UnregisterRoutes();
  // The routes are withdrawn first, then running handlers are waited for, and only then does the
  // server stop.
  EXPECT_TRUE(web.WaitForHandlers());
  web.Stop();
  server.GetItems().Clear();
  // The maker is set through a free function and is not tied to this test's objects, so it is
  // cleared for tests that follow in the process.
  SetImageRecorderMaker(nullptr);
}

}  // namespace
