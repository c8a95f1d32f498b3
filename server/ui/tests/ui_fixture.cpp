/*
 * Starts the services, the server context, the work window and an HTTP server on a free port
 * before each test, and takes them down after it. The services come up first and go last. The one
 * route added here answers with kPage and raises requests, by which tests count page loads.
 */
#include "server/ui/tests/ui_fixture.h"

#include "common/app/async_execute.h"
#include "common/ui/core/register_controls.h"
#include "server/app/app_services.h"
#include "server/core/context.h"
#include "server/net/http_connection.h"
#include "server/net/http_message.h"
#include "server/net/http_server.h"
#include "server/ui/resources.h"

namespace uitest {

void ShellTest::SetUp() {
  ASSERT_TRUE(InitAppServices());
  q7::CContext::Instance();
  CreateAsyncExecuteWindow();
  RegisterFrameworkControls();
  q7::ui::AddServerUiResources();
  plat::SetClock(clock);
  port = static_cast<std::uint16_t>(q7test::FreeTcpPort());
  auto& server = q7::CContext::Instance().GetHttpServer();
  http = &server;
  server.AddRoute(q7::http::eGet, "/q7_server\\.htm", [this](q7::http::CConnection& c) {
    ++requests;
    q7::http::MakeResponse(c.GetResponse(), 200, q7::http::ContentTypeHtml, kPage);
    c.SendResponse();
  });
  ASSERT_TRUE(server.Start("::", port));
}

void ShellTest::TearDown() {
  // Stopped first, because the route's handler captures this fixture.
  q7::CContext::Instance().GetHttpServer().Stop();
  plat::ui::test::Pump();
  plat::SetClock(nullptr);
  DestroyAsyncExecuteWindow();
  q7::CContext::Release();
  ShutdownAppServices();
}

}  // namespace uitest
