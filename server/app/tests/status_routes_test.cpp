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

#include "server/app/tests/q7_run_fixture.h"
#include "tests/command.h"
#include "tests/net_namespace.h"
#include "tests/wait.h"

namespace {

class StatusRoutes : public q7test::Q7RunFixture {
 protected:
  // What the Python snippet prints about the JSON document at the URL (bound to "d").
  std::string Json(const std::string& url, const std::string& expression) const {
    return q7test::RunCommand("curl -sS --max-time 5 " + q7test::ShellQuote(url) +
                              " | python3 -c " +
                              q7test::ShellQuote("import json,sys; d=json.load(sys.stdin); print(" + expression + ")"));
  }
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

TEST_F(StatusRoutes, TheVersionIsTheFirstInstallerVersionTheServerFound) {
  const auto setVersion = [](const wchar_t* text) {
    plat::RegKey key;
    return key.Create(plat::RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7\\1.1") == ERROR_SUCCESS &&
           key.SetString(L"Version", text) == ERROR_SUCCESS;
  };
  ASSERT_TRUE(setVersion(L"7.1"));
  Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n");
  const std::string server = Url("[::1]", "/ui/Server");
  EXPECT_EQ(Json(server, "d['version']"), "7.1");
  ASSERT_TRUE(setVersion(L"8.0"));
  EXPECT_EQ(Json(server, "d['version']"), "7.1");
  Terminate();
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

// While q7 is stopped the kernel drops what its input's receive buffer cannot hold, and no datagram
// read later reports those drops: the status and the log still give the kernel's own count.
TEST_F(StatusRoutes, AnInputsKernelDropsShowInItsStatusAndLogAsTheKernelCountsThem) {
  Q7_IN_TEST_NETWORK();
  constexpr unsigned kPort = 40150;
  constexpr long long kSent = 20000;
  Run("<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Car\"><Input>"
      "<Protocol id=\"Voren.Q7\"/><Transport id=\"Network.UDPServer\"><Address name=\"v0\" port=\"" +
      std::to_string(kPort) + "\"/></Transport></Input></Item></Items></Telemetry>\n");
  const std::string items = Url("127.0.0.1", "/ui/Items");
  const std::string input = "[v['Input'] for v in d['Items'].values()][0]";
  EXPECT_EQ(Json(items, input + ".get('kernel_dropped')"), "0");
  ASSERT_EQ(kill(child.process.pid, SIGSTOP), 0);
  const std::string peer = std::string(Q7_TEST_SOURCE_DIR) + "/server/transports/tests/peers/udp_peer.py";
  const std::string sent = q7test::RunCommand("timeout 60 python3 " + q7test::ShellQuote(peer) + " flood " +
                                              q7test::kTestNetworkV0IPv4 + " " + std::to_string(kPort) + " " +
                                              std::to_string(kSent) + " 1024");
  const long long kernel = q7test::KernelUdpDrops(kPort);
  ASSERT_EQ(kill(child.process.pid, SIGCONT), 0);
  EXPECT_EQ(sent, "SENT " + std::to_string(kSent));
  ASSERT_GT(kernel, 0);
  // Counted at the input's next watchdog tick at the latest; what was passed on and what the kernel
  // dropped make up what was sent.
  std::string seen;
  const std::string expected = std::to_string(kernel) + " " + std::to_string(kSent - kernel);
  ASSERT_TRUE(q7test::WaitUntil([&] { return (seen = Json(items, input + "['kernel_dropped'], " + input +
                                                                "['packets']")) == expected; },
                                std::chrono::seconds(20), std::chrono::milliseconds(100)))
      << seen << " against " << expected;
  EXPECT_EQ(q7test::KernelUdpDrops(kPort), kernel);  // nothing more came
  // The log says the same number.
  EXPECT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, "(" + std::to_string(kernel) + " in all)"))
      << child.text;
  Terminate();
}

}  // namespace
