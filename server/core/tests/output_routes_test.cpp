// An output's routes on a real HTTP server on loopback, and the file response that streams recordings,
// read with curl and Python.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "platform/res/resource.h"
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
#include "server/pipeline/file_action.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/recorder/recorder_double.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using namespace q7;

namespace {

// Runs the context's HTTP server for the length of one test. The context is a member, so it exists
// before SetUp starts the server and is destroyed only after TearDown has stopped it.
class OutputRoutes : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which is why URLs are built from GetPort once the
  // server has started.
  void SetUp() override { ASSERT_TRUE(Http().Start("::1", 0)); }
  void TearDown() override { Http().Stop(); }

  http::CServer& Http() { return fixture.Context().GetHttpServer(); }
  std::string Url(const std::string& path) { return "http://[::1]:" + std::to_string(Http().GetPort()) + path; }
  // The URL is quoted for the shell but `options` goes in as it is, so callers quote their own
  // values, as Code does. The time limit turns an answer that never ends into a failed comparison.
  std::string Get(const std::string& path, const std::string& options = "") {
    return q7test::RunCommand("curl -sS --max-time 10 " + options + " " + q7test::ShellQuote(Url(path)));
  }
  // The body is thrown away, so the result is just the three digits of the status.
  std::string Code(const std::string& path) { return Get(path, "-o /dev/null -w '%{http_code}'"); }

  q7::testing::CContextFixture fixture;
};

// The item page as the web files would carry it.
class CPageModule final : public plat::res::IResourceModule {
 public:
  explicit CPageModule(std::string page) : m_page(std::move(page)) {}
  std::wstring_view FindString(UINT) const override { return {}; }
  // Only the item page's type and name get data; anything else gets an empty span. The span points
  // into m_page, so it is valid only as long as this module lives.
  std::span<const unsigned char> FindData(std::string_view type, const plat::res::ResourceName& name) const override {
    if (type != COutputStream::kPageType || name.name != COutputStream::kPageName) return {};
    return {reinterpret_cast<const unsigned char*>(m_page.data()), m_page.size()};
  }

 private:
  std::string m_page;
};

// A plain socket that reads an answer at its own pace; its small receive buffer keeps a long answer in
// flight on the server's side.
class CSlowReader {
 public:
  CSlowReader(std::uint16_t port, const std::string& path) {
    m_fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Set before connecting, because the receive window is agreed on from the handshake onwards.
    int small = 4096;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      // An HTTP/1.0 request without keep-alive makes the server close the connection after the
      // answer, and Rest relies on that to see the end.
      const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
      // Stays false when connecting fails or the request is not sent in full, so a test checks it
      // before reading.
      connected = ::send(m_fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
    }
  }
  ~CSlowReader() { ::close(m_fd); }
  // Reads until the head is complete; gives the head.
  std::string Head() {
    // A read may bring the start of the body along with the head. Those bytes stay in m_data,
    // where Rest counts them.
    while (m_data.find("\r\n\r\n") == std::string::npos && Read()) {
    }
    const std::size_t end = m_data.find("\r\n\r\n");
    return end == std::string::npos ? m_data : m_data.substr(0, end);
  }
  // Reads to the end of the stream; gives the body's size.
  std::size_t Rest() {
    while (Read()) {
    }
    // The 4 is the blank line's "\r\n\r\n", which belongs to neither the head nor the body.
    const std::size_t end = m_data.find("\r\n\r\n");
    return end == std::string::npos ? 0 : m_data.size() - end - 4;
  }
  bool connected = false;

 private:
  bool Read() {
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    // An error ends the reading just as a closed connection does, so a broken answer shows up as a
    // body that is too short.
    if (n <= 0) return false;
    m_data.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int m_fd;
  std::string m_data;
};

TEST(OutputRoutePatterns, TheKeyIsPercentEncodedAndNothingElse) {
  EXPECT_EQ(COutputStream::MakeRoutePatterns("PITS.Car 1.Out"),
            (std::vector<std::string>{"/control/PITS.Car%201.Out/info", "/control/PITS.Car%201.Out/metadata",
                                      "/control/PITS.Car%201.Out/image/([0-9]+)/([0-9]+)",
                                      "/ui/PITS.Car%201.Out/q7_item.htm", "/ui/Item/PITS.Car%201.Out"}));
  // The encoding works on UTF-8 bytes: "ë" is the two bytes C3 AB and becomes %C3%AB, while "/"
  // and "~" stay as they are.
  EXPECT_EQ(COutputStream::MakeRoutePatterns("N.1.Zoë/x~y")[0], "/control/N.1.Zo%C3%AB/x~y/info");
}

TEST_F(OutputRoutes, TheFiveRoutesAnswerWhileRegistered) {
  CServer server;
  auto item = CItem::Create();
  item->SetName(L"Car 1");
  item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  auto output = item->CreateOutput();
  // Bind ties the output to its item and gives it the name "Out". Its instance name is then the
  // computer, item and output names joined by dots, as the key check below confirms.
  output->Bind(item.get(), L"Out");
  item->GetOutputs().Add(output);
  server.GetItems().Add(item);

  const std::string key = http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName()));
  ASSERT_EQ(key, http::UrlEncode(plat::WideToUtf8String(CContext::GetComputerName())) + ".Car%201.Out");
  const std::string paths[] = {"/control/" + key + "/info", "/control/" + key + "/metadata",
                               "/control/" + key + "/image/5/7", "/ui/" + key + "/q7_item.htm", "/ui/Item/" + key};
  // Nothing answers before registration, so the later answers can come only from RegisterRoutes.
  for (const std::string& path : paths) EXPECT_EQ(Code(path), "404") << path;

  output->RegisterRoutes();
  EXPECT_EQ(Get(paths[0]), "{ \"status\": \"error\"}");
  EXPECT_EQ(Get(paths[0], "-o /dev/null -w '%{http_code} %{content_type}'"), "200 application/json; charset=UTF-8");
  EXPECT_EQ(Code(paths[1]), "404");  // no stream yet
  EXPECT_EQ(Code(paths[2]), "404");  // nothing records an image
  EXPECT_EQ(Code(paths[3]), "404");  // no page
  const std::string tree = Get(paths[4]) + "\n";
  // The tree is keyed by web ids made from the names, first the item's and then the output's,
  // while the readable name is a field inside.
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
  // This output is not added to the item's outputs, so the test's own pointer and the registered
  // routes are what keep it alive.
  auto output = item->CreateOutput();
  output->Bind(item.get(), L"Out");
  const std::string key = http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName()));
  output->RegisterRoutes();
  // If the second call added another set of routes, the single UnregisterRoutes below could leave
  // copies behind and the output would not expire.
  output->RegisterRoutes();  // once only
  std::weak_ptr<COutputStream> watch = output;
  // The plain pointer is good only while the routes hold the output; it must not be used after
  // UnregisterRoutes.
  COutputStream* raw = output.get();
  output.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(Code("/ui/Item/" + key), "200");
  raw->UnregisterRoutes();
  // A handler that is still running may hold the output as well, so expiry is checked only after
  // the handlers have finished.
  EXPECT_TRUE(Http().WaitForHandlers());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Code("/ui/Item/" + key), "404");

  COutputStream unbound;  // no item, no name: nothing to register under, and no shared owner
  unbound.RegisterRoutes();
  // This is the path that an empty instance name would produce.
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
    // The largest product, 199999 * 7919, is about 1.58 billion and fits an int. The low byte runs
    // through all 256 values, so zero bytes and line ends are sent too.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  std::ofstream(folder / "empty.vrn").close();
  std::filesystem::path sent;
  Http().AddRoute(0, "/file/(.*)", [&](http::CConnection& c) {
    // Cuts off the 6 characters of "/file/", leaving the file's name.
    CHttpFileResponse::Send(c, (folder / c.GetRequest().GetPath().substr(6)).wstring());
  });
  const std::string copy = (fixture.home / "copy").string();
  EXPECT_EQ(Get("/file/image.vrn", "-o " + copy + " -w '%{http_code} %{size_download} %{content_type}'"),
            "200 200000 application/octet-stream");
  // cmp prints nothing when the files are equal, so an empty result is the success.
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(copy) + " " + q7test::ShellQuote(file.string())), "");
  EXPECT_EQ(Code("/file/empty.vrn"), "404");
  EXPECT_EQ(Code("/file/missing.vrn"), "404");
  // A FIFO nobody writes is refused at once rather than holding the connection's thread.
  ASSERT_EQ(::mkfifo((folder / "fifo.vrn").c_str(), 0600), 0);
  EXPECT_EQ(Code("/file/fifo.vrn"), "404");

  // 4.5 GiB, sparse: the head announces all of it; the reader leaves after the head.
  const std::filesystem::path big = folder / "big.vrn";
  // 4831838208 is above 2^32, so a length kept in 32 bits would wrap to 536870912 and show in the
  // head.
  ASSERT_EQ(q7test::RunCommand("truncate -s 4831838208 " + q7test::ShellQuote(big.string())), "");
  // A small socket client reads up to the blank line and closes, so the 4.5 GiB body is not
  // fetched.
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
  // The handler refers to the local `folder`, so the route has to be gone and its running handlers
  // finished before this function returns.
  Http().RemoveRoute(0, "/file/(.*)");
  EXPECT_TRUE(Http().WaitForHandlers());
}

TEST_F(OutputRoutes, TheItemPageCarriesBothWebIdsOrIs404) {
  q7::testing::CServedOutput car(L"Car 1");
  car.output->RegisterRoutes();
  const std::string page = "/ui/" + car.RouteKey() + "/q7_item.htm";
  EXPECT_EQ(Code(page), "404");  // the program carries no page yet

  // The two placeholders are filled in order, first with the item's web id and then with the
  // output's.
  COutputStream::SetPageResources(std::make_shared<CPageModule>(
      "<html><head><meta name=\"item\" content=\"{}\"><meta name=\"output\" content=\"{}\"></head></html>"));
  EXPECT_EQ(Get(page), "<html><head><meta name=\"item\" content=\"" + MakeWebId("Car 1") +
                           "\"><meta name=\"output\" content=\"" + MakeWebId("Out") + "\"></head></html>");
  EXPECT_EQ(Get(page, "-o /dev/null -w '%{http_code} %{content_type}'"), "200 text/html");

  // A page that does not fill is not sent half made.
  COutputStream::SetPageResources(std::make_shared<CPageModule>("<style>p { color: red }</style>{}{}"));
  // The braces of the style rule are not a placeholder that can be filled, so the whole page is
  // refused although two valid ones follow.
  EXPECT_EQ(Code(page), "404");
  // The page is set for the class, not for one output, so it would stay for later tests that
  // expect none.
  COutputStream::SetPageResources(nullptr);
}

TEST_F(OutputRoutes, AnAnswerInFlightOutlivesItsOutputAndItem) {
  q7::testing::CRecorderMakerScope recorders;
  auto car = std::make_unique<q7::testing::CServedOutput>(L"Car 3");
  auto* tx = q7::testing::AddAction<CPacketTxFile>(*car->output);
  tx->SetOutputStream(car->output.get());
  tx->Start();
  // Asked for after Start, since the recording belongs to the run that Start begins.
  const std::filesystem::path recording(tx->GetRecordingPath());
  // Far more than the reader's 4096-byte buffer setting can take in, so sending cannot finish
  // while the test has read only the head.
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  {
    std::ofstream out(recording, std::ios::binary);
    out << std::string(kSize, 'r');
  }
  car->output->RegisterRoutes();
  CSlowReader reader(Http().GetPort(), "/control/" + car->RouteKey() + "/image/0/0");
  ASSERT_TRUE(reader.connected);
  // Reading the head first proves that the answer has begun before the output is taken away.
  EXPECT_NE(reader.Head().find("Content-Length: " + std::to_string(kSize)), std::string::npos);

  // The output stops and goes, and its item with it, while most of the file is still to be sent.
  std::weak_ptr<COutputStream> watch = car->output;
  car->output->Stop();
  car->output->UnregisterRoutes();
  // Destroys the output and the item, so the rest of the answer has to come from what the response
  // itself holds.
  car.reset();
  // The test has not read on yet, so success here means that the handler has returned while the
  // body is still being sent. Removing an output need not wait for a slow client.
  EXPECT_TRUE(Http().WaitForHandlers());
  EXPECT_TRUE(q7test::WaitUntil([&] { return watch.expired(); }));  // the route's copy goes just after
  // The announced length must arrive in full; a send cut short by the output's end would give a
  // smaller count.
  EXPECT_EQ(reader.Rest(), kSize);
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
  auto* tx = q7::testing::AddAction<CPacketTxFile>(*backup);
  tx->SetOutputStream(backup.get());
  // This output has a multicast transmit instead of a file transmit, so its image route is
  // registered but has nothing to serve.
  auto plain = add(L"Plain");
  (q7::testing::AddAction<CPacketTxMC>(*plain))->SetOutputStream(plain.get());
  backup->RegisterRoutes();
  plain->RegisterRoutes();
  auto imagePath = [](const std::shared_ptr<COutputStream>& output) {
    return "/control/" + http::UrlEncode(plat::WideToUtf8String(output->GetInstanceName())) + "/image/5/7";
  };

  EXPECT_EQ(Code(imagePath(backup)), "404");  // not started: nothing recorded
  tx->Start();
  // The recorder is created during the transmit's Start, so it can be fetched only afterwards.
  auto recorder = recorders.Last();
  ASSERT_TRUE(recorder);
  EXPECT_EQ(Code(imagePath(backup)), "404");  // an empty file is no image
  std::string expected;
  // Three packets whose 200 payload bytes are all 0, 1 or 2, so that a missing or misplaced one
  // changes the served bytes.
  for (std::uint8_t n = 0; n < 3; ++n) {
    auto data = q7::testing::MakeData(1, 2, n, std::vector<std::uint8_t>(200, n));
    tx->OnData(AsData(*data));
  }
  ASSERT_EQ(recorder->Packets().size(), 3u);
  // The expected file is what the recorder was given, packet after packet, with nothing added
  // between them.
  for (const auto& packet : recorder->Packets()) expected.append(packet.begin(), packet.end());
  const std::filesystem::path copy = fixture.home / "served";
  EXPECT_EQ(Get(imagePath(backup), "-o " + q7test::ShellQuote(copy.string()) + " -w '%{http_code} %{content_type}'"),
            "200 application/octet-stream");
  std::ifstream served(copy, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(served), {}), expected);
  // The route closed the segment before it served the file.
  EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{"Start", "StartNewSegment", "StartNewSegment"}));
  EXPECT_EQ(Code(imagePath(plain)), "404");
  // Other numbers in the path, the same whole file.
  const std::string other = imagePath(backup).substr(0, imagePath(backup).size() - 3) + "0/0";
  const std::filesystem::path second = fixture.home / "served-0-0";
  // Written to a second file so that cmp can hold the two answers against each other byte by byte.
  EXPECT_EQ(Get(other, "-o " + q7test::ShellQuote(second.string()) + " -w '%{http_code}'"), "200");
  EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(copy.string()) + " " + q7test::ShellQuote(second.string())),
            "");

  tx->Stop();  // the recording goes with the run
  EXPECT_EQ(Code(imagePath(backup)), "404");
  backup->UnregisterRoutes();
  plain->UnregisterRoutes();
  // The routes are removed first so that no new handler can start; then the running ones are
  // waited for before the items are cleared.
  EXPECT_TRUE(Http().WaitForHandlers());
  server.GetItems().Clear();
}

}  // namespace
