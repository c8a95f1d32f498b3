// An output's routes on a real HTTP server on loopback, and the file response that streams recordings,
// read with curl and Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/http_file_response.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/server.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "server/pipeline/tx_file_action.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/recorder/recorder_double.h"
#include "tests/transports/test_transport.h"

using namespace q7;

namespace {

class OutputRoutes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Http().Start("::1", 0)); }
  void TearDown() override { Http().Stop(); }

  http::CServer& Http() { return fixture.Context().GetHttpServer(); }
  std::string Url(const std::string& path) { return "http://[::1]:" + std::to_string(Http().GetPort()) + path; }
  std::string Get(const std::string& path, const std::string& options = "") {
    return q7test::RunCommand("curl -sS --max-time 10 " + options + " " + q7test::ShellQuote(Url(path)));
  }
  std::string Code(const std::string& path) { return Get(path, "-o /dev/null -w '%{http_code}'"); }

  q7::testing::CContextFixture fixture;
};

TEST(OutputRoutePatterns, TheKeyIsPercentEncodedAndNothingElse) {
  EXPECT_EQ(COutputStream::MakeRoutePatterns("PITS.Car 1.Out"),
            (std::vector<std::string>{"/control/PITS.Car%201.Out/info", "/control/PITS.Car%201.Out/metadata",
                                      "/control/PITS.Car%201.Out/image/([0-9]+)/([0-9]+)",
                                      "/ui/PITS.Car%201.Out/q7_item.htm", "/ui/Item/PITS.Car%201.Out"}));
  EXPECT_EQ(COutputStream::MakeRoutePatterns("N.1.Zoë/x~y")[0], "/control/N.1.Zo%C3%AB/x~y/info");
}

TEST_F(OutputRoutes, TheFiveRoutesAnswerWhileRegistered) {
  CServer server;
  auto item = CItem::Create();
  item->SetName(L"Car 1");
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  auto output = item->CreateOutput();
  output->Bind(item.get(), L"Out");
  item->GetOutputs().Add(output);
  server.GetItems().Add(item);

  const std::string key = http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName()));
  ASSERT_EQ(key, http::UrlEncode(plat::WideToUtf8String(CContext::GetComputerName())) + ".Car%201.Out");
  const std::string paths[] = {"/control/" + key + "/info", "/control/" + key + "/metadata",
                               "/control/" + key + "/image/5/7", "/ui/" + key + "/q7_item.htm", "/ui/Item/" + key};
  for (const std::string& path : paths) EXPECT_EQ(Code(path), "404") << path;

  output->RegisterRoutes();
  EXPECT_EQ(Get(paths[0]), "{ \"status\": \"error\"}");
  EXPECT_EQ(Get(paths[0], "-o /dev/null -w '%{http_code} %{content_type}'"), "200 application/json; charset=UTF-8");
  EXPECT_EQ(Code(paths[1]), "404");  // no stream yet
  EXPECT_EQ(Code(paths[2]), "404");  // nothing records an image
  EXPECT_EQ(Code(paths[3]), "404");  // no page
  const std::string tree = Get(paths[4]) + "\n";
  EXPECT_EQ(q7test::RunCommand("printf %s " + q7test::ShellQuote(tree) +
                               " | python3 -c 'import json,sys; d=json.load(sys.stdin); k=list(d); "
                               "print(k, d[k[0]][\"name\"], list(d[k[0]][\"Outputs\"]))'"),
            "['" + MakeWebId("Car 1") + "'] Car 1 ['" + MakeWebId("Out") + "']");
  // The key is a pattern: "." matches any character.
  EXPECT_EQ(Code("/control/" + key.substr(0, key.size() - 4) + "XOut/info"), "200");

  output->UnregisterRoutes();
  for (const std::string& path : paths) EXPECT_EQ(Code(path), "404") << path;
  server.GetItems().Clear();
}

TEST_F(OutputRoutes, TheRoutesKeepTheirOutputUntilTheyAreRemoved) {
  CServer server;
  auto item = CItem::Create();
  item->SetName(L"Car 2");
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  server.GetItems().Add(item);
  auto output = item->CreateOutput();
  output->Bind(item.get(), L"Out");
  const std::string key = http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName()));
  output->RegisterRoutes();
  output->RegisterRoutes();  // once only
  std::weak_ptr<COutputStream> watch = output;
  COutputStream* raw = output.get();
  output.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(Code("/ui/Item/" + key), "200");
  raw->UnregisterRoutes();
  EXPECT_TRUE(Http().WaitForHandlers());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Code("/ui/Item/" + key), "404");

  COutputStream unbound;  // no item, no name: nothing to register under, and no shared owner
  unbound.RegisterRoutes();
  EXPECT_EQ(Code("/control//info"), "404");
  server.GetItems().Clear();
}

TEST_F(OutputRoutes, AFileGoesOutWholeInPiecesOrIs404) {
  const std::filesystem::path folder = fixture.home / "rec";
  std::filesystem::create_directories(folder);
  // 200000 bytes: three whole pieces and a part.
  const std::filesystem::path file = folder / "image.vrn";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  std::ofstream(folder / "empty.vrn").close();
  std::filesystem::path sent;
  Http().AddRoute(0, "/file/(.*)", [&](http::CConnection& c) {
    const std::string name = c.GetRequest().GetPath().substr(6);
    auto response = std::make_shared<CHttpFileResponse>();
    if (!response->Send(c, (folder / name).wstring())) {
      http::MakeResponse(c.GetResponse(), 404, "text/html", {});
      c.SendResponse();
    }
  });
  const std::string copy = (fixture.home / "copy").string();
  EXPECT_EQ(Get("/file/image.vrn", "-o " + copy + " -w '%{http_code} %{size_download} %{content_type}'"),
            "200 200000 application/octet-stream");
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(copy) + " " + q7test::ShellQuote(file.string())), "");
  EXPECT_EQ(Code("/file/empty.vrn"), "404");
  EXPECT_EQ(Code("/file/missing.vrn"), "404");

  // 4.5 GiB, sparse: the head announces all of it; the reader leaves after the head.
  const std::filesystem::path big = folder / "big.vrn";
  ASSERT_EQ(q7test::RunCommand("truncate -s 4831838208 " + q7test::ShellQuote(big.string())), "");
  const std::string head = q7test::RunCommand(
      "python3 -c " + q7test::ShellQuote("import socket,sys\n"
                                         "s=socket.create_connection(('::1'," + std::to_string(Http().GetPort()) +
                                         "))\n"
                                         "s.sendall(b'GET /file/big.vrn HTTP/1.0\\r\\n\\r\\n')\n"
                                         "d=b''\n"
                                         "while b'\\r\\n\\r\\n' not in d:\n"
                                         "  c=s.recv(65536)\n"
                                         "  if not c: break\n"
                                         "  d+=c\n"
                                         "h=d.split(b'\\r\\n\\r\\n')[0].decode()\n"
                                         "print([l for l in h.split('\\r\\n') if l.lower().startswith('content-length')])\n"
                                         "s.close()\n"));
  EXPECT_EQ(head, "['Content-Length: 4831838208']");
  Http().RemoveRoute(0, "/file/(.*)");
  EXPECT_TRUE(Http().WaitForHandlers());
}


TEST_F(OutputRoutes, TheImageRouteServesWhatAFileTransmitRecordedAndNothingForAPlainTx) {
  q7::testing::CRecorderMakerScope recorders;
  CServer server;
  auto item = CItem::Create();
  item->SetName(L"Car 3");
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  server.GetItems().Add(item);
  auto add = [&](const std::wstring& name) {
    auto output = item->CreateOutput();
    output->Bind(item.get(), name);
    item->GetOutputs().Add(output);
    return output;
  };
  auto backup = add(L"Backup");
  auto* tx = new CPacketTxFile(backup->GetActions());
  tx->SetOutputStream(backup.get());
  auto plain = add(L"Plain");
  (new CPacketTxMC(plain->GetActions()))->SetOutputStream(plain.get());
  backup->RegisterRoutes();
  plain->RegisterRoutes();
  auto imagePath = [](const std::shared_ptr<COutputStream>& output) {
    return "/control/" + http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName())) + "/image/5/7";
  };

  EXPECT_EQ(Code(imagePath(backup)), "404");  // not started: nothing recorded
  tx->Start();
  auto recorder = recorders.Last();
  ASSERT_TRUE(recorder);
  EXPECT_EQ(Code(imagePath(backup)), "404");  // an empty file is no image
  std::string expected;
  for (std::uint8_t n = 0; n < 3; ++n) {
    auto data = q7::testing::MakeData(1, 2, n, std::vector<std::uint8_t>(200, n));
    tx->OnData(AsData(*data));
  }
  ASSERT_EQ(recorder->Packets().size(), 3u);
  for (const auto& packet : recorder->Packets()) expected.append(packet.begin(), packet.end());
  const std::filesystem::path copy = fixture.home / "served";
  EXPECT_EQ(Get(imagePath(backup), "-o " + q7test::ShellQuote(copy.string()) + " -w '%{http_code} %{content_type}'"),
            "200 application/octet-stream");
  std::ifstream served(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(served), {}), expected);
  // The route closed the segment before it served the file.
  EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{"Start", "StartNewSegment", "StartNewSegment"}));
  EXPECT_EQ(Code(imagePath(plain)), "404");

  tx->Stop();  // the recording goes with the run
  EXPECT_EQ(Code(imagePath(backup)), "404");
  backup->UnregisterRoutes();
  plain->UnregisterRoutes();
  EXPECT_TRUE(Http().WaitForHandlers());
  server.GetItems().Clear();
}

}  // namespace
