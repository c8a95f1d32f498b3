// The server's status routes on a real HTTP server on loopback, read with curl and Python.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "server/core/item.h"
#include "server/core/server.h"
#include "server/net/http_server.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/transports/test_transport.h"

using q7::CItem;
using q7::CServer;

namespace {

// Gives each test its own HTTP server on loopback and a manual clock that ages the documents. Both
// members are initialised before the constructor body runs, so the clock exists when it is
// installed.
class ServerStatus : public ::testing::Test {
 protected:
  ServerStatus() { plat::SetClock(clock); }
  ~ServerStatus() override {
    // The destructor body runs before the members are destroyed, so the server stops while the
    // context and the manual clock still exist.
    fixture.Context().GetHttpServer().Stop();
    plat::SetClock(nullptr);
  }
  // Port 0 lets the system choose a free port; Url() reads the chosen one back through GetPort().
  void SetUp() override { ASSERT_TRUE(fixture.Context().GetHttpServer().Start("::1", 0)); }

  std::string Url(const std::string& path) {
    return "http://[::1]:" + std::to_string(fixture.Context().GetHttpServer().GetPort()) + path;
  }
  std::string Code(const std::string& path) {
    return q7test::RunCommand("curl -sS -o /dev/null -w '%{http_code}' --max-time 5 " + q7test::ShellQuote(Url(path)));
  }
  // The expression is Python with the parsed document in d; two values separated by a comma are
  // printed with a space between them. Python keeps the members in document order, so list(d)
  // checks their order too.
  std::string Json(const std::string& path, const std::string& expression) {
    return q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(Url(path)) + " | python3 -c " +
                              q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(" + expression + ")"));
  }
  void AddItem(CServer& server, const std::wstring& name) {
    auto item = CItem::Create();
    item->SetName(name);
    item->GetInputStream()->SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
    server.GetItems().Add(item);
  }

  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(500000);
  q7::testing::CContextFixture fixture;
};

TEST_F(ServerStatus, RoutesLiveFromStartToStop) {
  CServer server;
  EXPECT_EQ(Code("/ui/Server"), "404");
  server.Start();
  EXPECT_EQ(Code("/ui/Server"), "200");
  EXPECT_EQ(Code("/ui/Items"), "200");
  server.Stop();
  EXPECT_EQ(Code("/ui/Server"), "404");
  EXPECT_EQ(Code("/ui/Items"), "404");
}

TEST_F(ServerStatus, VersionAndClusterMembers) {
  struct Case {
    const char* name;
    std::function<void(CServer&)> setUp;
    std::string expected;  // keys, cluster
  };
  // The version member depends on GetVersionText being set, not on its text: an empty string still
  // gives the member. Setting a cluster name turns the state to slave and the id to the name plus
  // ".1" for group 0.
  const Case cases[] = {
      {"no version source, no cluster", [](CServer&) {},
       "['local', 'address', 'details', 'cluster', 'state'] {'state': 'master', 'id': ''}"},
      {"an empty version text", [](CServer& s) { s.GetVersionText = [] { return std::string(); }; },
       "['local', 'address', 'details', 'cluster', 'version', 'state'] {'state': 'master', 'id': ''}"},
      {"cluster Pit, group 0, not yet master", [](CServer& s) { s.SetClusterName(L"Pit"); },
       "['local', 'address', 'details', 'cluster', 'state'] {'state': 'slave', 'id': 'Pit.1'}"},
      {"cluster Pit made master",
       [](CServer& s) {
         s.SetClusterName(L"Pit");
         s.SetClusterState(CServer::Master);
       },
       "['local', 'address', 'details', 'cluster', 'state'] {'state': 'master', 'id': 'Pit.1'}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CServer server;
    c.setUp(server);
    server.Start();
    EXPECT_EQ(Json("/ui/Server", "list(d), d['cluster']"), c.expected);
    server.Stop();
  }
}

TEST_F(ServerStatus, ADocumentAnswersForAQuarterSecondThenIsBuiltAgain) {
  CServer server;
  server.Start();
  EXPECT_EQ(Json("/ui/Server", "d['state']['items']"), "0");
  AddItem(server, L"Car 1");
  EXPECT_EQ(Json("/ui/Items", "len(d['Items'])"), "1");  // the other document is built apart
  // The first document was built at 500000, so at 500249 it is still reused and shows 0 items. One
  // millisecond more makes it 250 ms old, and it is built again with the added item.
  clock->Advance(249);
  EXPECT_EQ(Json("/ui/Server", "d['state']['items']"), "0");
  clock->Advance(1);
  EXPECT_EQ(Json("/ui/Server", "d['state']['items']"), "1");
  server.Stop();
}

// Building a document walks every item: it runs on the pool, and the control port's thread serves other
// requests meanwhile; the request that asked gets the document once built.
TEST_F(ServerStatus, ADocumentIsBuiltOnThePoolWhileTheControlPortServesOthers) {
  CServer server;
  std::promise<std::string> building;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.GetVersionText = [&building, released]() -> std::string {
    // A second set_value on this promise would throw, so the test asks for the Server document a
    // single time. The wait below is bounded, so a failed assertion cannot block the builder for
    // good.
    building.set_value(plat::CurrentThreadName());
    released.wait_for(std::chrono::seconds(30));
    return "v1";
  };
  server.Start();
  // Json() blocks until curl ends, so the request runs on its own thread while this one watches
  // the builder.
  auto asked = std::async(std::launch::async, [this] { return Json("/ui/Server", "d['version']"); });
  std::future<std::string> builder = building.get_future();
  ASSERT_EQ(builder.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(builder.get().rfind("Q7 io_service thread ", 0), 0u);
  EXPECT_EQ(Json("/ui/Items", "len(d['Items'])"), "0");  // served while the other document is built
  release.set_value();
  EXPECT_EQ(asked.get(), "v1");
  server.Stop();
}

}  // namespace
