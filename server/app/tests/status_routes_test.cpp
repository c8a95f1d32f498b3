// q7 -f CFG -p PORT serves the status documents on the control port; curl and Python read them on
// loopback as the web interface does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"

namespace {

class StatusRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    port = q7test::FreeTcpPort(true);
    ASSERT_GT(port, 0);
  }
  // Starts q7 on the configuration and waits until its server runs.
  void Run(const std::string& config) {
    const std::filesystem::path path = home / "run.q7cfg";
    std::ofstream(path) << config;
    child.process = q7test::StartWithOutput(program, {"-f", path.string(), "-p", std::to_string(port)});
    ASSERT_GT(child.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, "Server started")) << child.text;
  }
  // Stops q7 with SIGTERM and waits for its end.
  void Terminate() {
    kill(child.process.pid, SIGTERM);
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.text;
  }
  std::string Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port) + path;
  }
  // What the Python snippet prints about the JSON document at the URL (bound to "d").
  std::string Json(const std::string& url, const std::string& expression) const {
    return q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(url) +
                              " | python3 -c " +
                              q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(" + expression + ")"));
  }

  std::string program;
  int port = -1;
  q7test::TempHome home;
  q7test::ScopedChild child;  // declared after home: q7 is killed before its folder goes
};

TEST_F(StatusRoutes, AServerWithoutItemsAnswersBothDocumentsUntilItStops) {
  Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n");
  const std::string items = Url("[::1]", "/ui/Items");
  EXPECT_EQ(Json(items, "d['local'], repr(d['Items']), list(d)"), "true '' ['local', 'Items']");
  const std::string server = Url("[::1]", "/ui/Server");
  EXPECT_EQ(Json(server, "list(d)"), "['local', 'address', 'details', 'cluster', 'version', 'state']");
  EXPECT_EQ(Json(server, "d['details'], d['cluster'], d['state']"),
            "true {'state': 'master', 'id': ''} {'items': '0', 'ok': '0', 'warning': '0', 'error': '0'}");
  // Strings only, and the content type the web interface asks for.
  EXPECT_EQ(q7test::RunCommand("curl -sS -o /dev/null -w '%{http_code} %{content_type}' " +
                               q7test::ShellQuote(server)),
            "200 application/json; charset=UTF-8");
  EXPECT_EQ(q7test::RunCommand("curl -sS " + q7test::ShellQuote(server) + " | tail -c 1 | od -An -c | tr -d ' '"),
            "\\n");
  Terminate();
  EXPECT_NE(child.text.find("Server stopped"), std::string::npos) << child.text;
}

TEST_F(StatusRoutes, ItemsComeInGarageOrderWithNoGarageLast) {
  Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
      "<Item Name=\"A\" Garage=\"3\"><Input/></Item><Item Name=\"B\"><Input/></Item>"
      "<Item Name=\"C\" Garage=\"1\"><Input/></Item><Item Name=\"D\" Garage=\"3\"><Input/></Item>"
      "</Items></Telemetry>\n");
  EXPECT_EQ(Json(Url("[::1]", "/ui/Items"), "','.join(v['name'] for v in d['Items'].values())"), "C,A,D,B");
  // Inputs without a transport are closed: every item is in error with code 1.
  EXPECT_EQ(Json(Url("[::1]", "/ui/Items"), "set((v['state'], v['status_code']) for v in d['Items'].values())"),
            "{('error', '1')}");
  EXPECT_EQ(Json(Url("[::1]", "/ui/Server"), "d['state']"),
            "{'items': '4', 'ok': '0', 'warning': '0', 'error': '4'}");
  Terminate();
}

TEST_F(StatusRoutes, LoopbackPeersAreLocalOverIPv4AndIPv6) {
  Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n");
  EXPECT_EQ(Json(Url("127.0.0.1", "/ui/Server"), "d['local']"), "true");
  EXPECT_EQ(Json(Url("127.0.0.1", "/ui/Items"), "d['local']"), "true");
  EXPECT_EQ(Json(Url("[::1]", "/ui/Server"), "d['local']"), "true");
  EXPECT_EQ(Json(Url("[::1]", "/ui/Items"), "d['local']"), "true");
  Terminate();
}

}  // namespace
