// The HTTP server under load for bench/http/run.sh: a fixed 4096-byte JSON body on "/json" and a
// streamed reply on "/stream" (the head, then three 1 KiB pieces), among the routes 64 output
// streams add, served as the server context serves the control port: on threads of its own, beside a pool.
// Runs until SIGINT or SIGTERM.
//   q7_bench_http_server <port> <pool threads, 0 = one per processor> <folder to write the bodies to>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "server/runtime/io_service.h"
#include "server/net/http_server.h"

namespace {

std::string JsonBody() {
  std::string body = "{\"items\":[";
  for (int i = 0; body.size() < 4000; ++i) body += fmt::format("{}{{\"id\":{},\"name\":\"item {}\"}}", i ? "," : "", i, i);
  body += "],\"pad\":\"";
  body.append(4096 - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <port> <threads> <body folder>\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto threads = static_cast<std::uint8_t>(std::atoi(argv[2]));
  static const std::string json = JsonBody();
  static const std::string pieces[3] = {std::string(1024, 'a'), std::string(1024, 'b'), std::string(1024, 'c')};
  // The same bytes for the static-file server it is compared with.
  std::ofstream(std::string(argv[3]) + "/json", std::ios::binary) << json;
  std::ofstream(std::string(argv[3]) + "/stream", std::ios::binary) << pieces[0] + pieces[1] + pieces[2];

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the pool's threads inherit the mask

  q7::CIOService pool(threads);
  pool.Start();
  q7::CIOService control(q7::http::kControlPortThreads, "Q7 HTTP", "Q7 http");
  control.Start();
  auto server = std::make_shared<q7::http::CServer>(control, q7::http::ServerOptions{}, &pool);
  using q7::http::CConnection;
  for (int i = 0; i < 64; ++i) {
    const std::string name = q7::http::UrlEncode(fmt::format("output {}", i));
    for (const char* route : {"/control/{}/info", "/control/{}/metadata", "/control/{}/image/([0-9]+)/([0-9]+)",
                              "/control/{}/live", "/control/{}/state"})
      server->AddRoute(q7::http::eGet, fmt::format(fmt::runtime(route), name), [](CConnection& c) { c.Close(); });
  }
  server->AddRoute(q7::http::eGet, "/json", [](CConnection& c) {
    q7::http::MakeResponse(c.GetResponse(), 200, q7::http::ContentTypeJson, json);
    c.SendResponse();
  });
  server->AddRoute(q7::http::eGet, "/stream", [](CConnection& c) {
    q7::http::MakeResponse(c.GetResponse(), 200, q7::http::ContentTypeOctetStream, {});
    q7::http::SetContentLength(c.GetResponse(), 3 * 1024);
    c.SendResponse([](CConnection& c1) {
      c1.SendData(pieces[0].data(), pieces[0].size(), [](CConnection& c2) {
        c2.SendData(pieces[1].data(), pieces[1].size(),
                    [](CConnection& c3) { c3.SendData(pieces[2].data(), pieces[2].size()); });
      });
    });
  });
  if (!server->Start("::", port)) {
    std::fprintf(stderr, "cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("serving on port %u with %u threads and %u of the server's own\n", server->GetPort(),
              pool.GetThreadCount(), control.GetThreadCount());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  server->Stop();
  control.Stop();
  pool.Stop();
  return 0;
}
