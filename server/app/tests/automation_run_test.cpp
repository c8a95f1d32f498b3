// q7 as the local server of its automation class: clients in other processes (a Python client written
// from the wire description) activate it over the class's socket, call it and hear its events.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/dispatch.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "server/app/tests/automation_fixture.h"
#include "platform/ui/window.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "tests/wait.h"
#include "typelib/q7.h"
#include "typelib/type_library.h"

namespace {

namespace fs = std::filesystem;

using q7test::AutomationRun;
using q7test::Lines;

TEST_F(AutomationRun, PythonClientsHearTheEventsOfTheRunningServerAndExitEndsIt) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const std::string sim2 = ExampleCopy("sim2.q7cfg", "Sim2");
  ASSERT_TRUE(fs::exists(socket)) << child.text;

  q7test::ScopedChild a;
  StartClient(a, {"pid", "name", "advise", "events:3", "load:" + sim2, "serve"});
  ASSERT_TRUE(ReadUntil(a, "item Live Sim2\n")) << a.text << q7test::ReadOutputFor(child.process.fd, child.text, 0);
  const std::vector<std::string> lines = Lines(a.text);
  ASSERT_GE(lines.size(), 7u) << a.text;
  EXPECT_EQ(lines[0], "pid " + std::to_string(child.process.pid)) << "the socket is q7's";
  EXPECT_EQ(lines[1], "name Q7 Telemetry Server");
  EXPECT_EQ(lines[2], "advise 00000000 1");
  // Events of the first configuration, its end, exactly one change, then the new item's.
  std::size_t i = 3;
  while (i < lines.size() && lines[i] == "item Live Simulator") ++i;
  EXPECT_GE(i, 6u) << a.text;
  ASSERT_LT(i + 2, lines.size()) << a.text;
  EXPECT_EQ(lines[i], "load 00000000") << a.text;
  // The load's reply and the change event may come in either order: the event is posted, the reply sent.
  // Events the old configuration raised before the change are delivered ahead of it, even after the reply.
  std::size_t configs = 0, j = i;
  for (; j < lines.size() && lines[j] != "item Live Sim2"; ++j) {
    configs += lines[j] == "config";
    if (configs != 0) {
      EXPECT_NE(lines[j], "item Live Simulator") << "an event of the old configuration after the change\n" << a.text;
    }
  }
  EXPECT_EQ(configs, 1u) << a.text;
  EXPECT_NE(q7test::RunCommand("curl -sS --max-time 5 " + Url("127.0.0.1", "/ui/Items")).find("Sim2"),
            std::string::npos);

  // A sink that fails is unadvised after that event; the other client's events go on.
  q7test::ScopedChild b;
  StartClient(b, {"advise", "fail", "events:1", "sleep:300", "unadvise"});
  ASSERT_TRUE(ReadUntil(b, "unadvise")) << b.text;
  ASSERT_TRUE(ReadUntil(b, "\n")) << b.text;
  EXPECT_NE(b.text.find("unadvise 80040200"), std::string::npos) << b.text;
  a.text.clear();
  ASSERT_TRUE(ReadUntil(a, "item Live Sim2\n")) << a.text;

  // Exit: answered, then q7 ends 0 with its shared objects and its socket gone.
  const std::set<std::string> mapped = q7test::MappedObjects(child.process.pid);
  EXPECT_FALSE(mapped.empty());
  q7test::ScopedChild c;
  StartClient(c, {"exit"});
  ASSERT_TRUE(ReadUntil(c, "exit ")) << c.text;
  ASSERT_TRUE(ReadUntil(c, "\n")) << c.text;
  EXPECT_NE(c.text.find("exit 00000000"), std::string::npos) << c.text;
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.text;
  EXPECT_FALSE(q7test::AnyExists(mapped));
  EXPECT_FALSE(fs::exists(socket));
  ASSERT_TRUE(ReadUntil(a, "closed")) << a.text;
}

// A C++ client's sink, the generated one: it counts the data events of one item's output.
class CDataSink : public com::CComObjectRootEx<com::SingleThreadModel>,
                  public com::IDispatchImpl<CVrnQ7ApplicationEventsSink> {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<_IVrnQ7ApplicationEvents>(), &com::CastTo<CDataSink, CVrnQ7ApplicationEventsSink>},
        {&uuidof<IDispatch>(), &com::CastTo<CDataSink, CVrnQ7ApplicationEventsSink>},
        {nullptr, nullptr}};
    return e;
  }
  HRESULT OnConfigChanged() override { return S_OK; }
  HRESULT OnItemDataArrived(BSTR item, BSTR output) override {
    if (BstrView(item) == L"Simulator" && BstrView(output) == L"Live") ++data;
    return S_OK;
  }
  int data = 0;
};

TEST_F(AutomationRun, ACppClientsGeneratedSinkHearsTheDataAndItsKillLeavesTheOthersEventsGoing) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  q7test::ScopedChild a;
  StartClient(a, {"advise", "serve"});
  ASSERT_TRUE(ReadUntil(a, "item Live Simulator\n")) << a.text;
  // The C++ client hears three events, then stops serving its calls until it is killed.
  const pid_t cpp = q7test::StartHoldingChild([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CComPtr<IUnknown> app;
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    if (com::CreateObjectByName(L"Voren.Q7Application", CLSCTX_LOCAL_SERVER, uuidof<IUnknown>(),
                                reinterpret_cast<void**>(&app)) != S_OK ||
        app->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(&container)) != S_OK ||
        container->FindConnectionPoint(_IVrnQ7ApplicationEvents::kIID, &point) != S_OK)
      return false;
    CComPtr<com::CComObject<CDataSink>> sink(com::CComObject<CDataSink>::CreateInstance());
    DWORD cookie = 0;
    if (point->Advise(static_cast<CVrnQ7ApplicationEventsSink*>(sink.Get()), &cookie) != S_OK) return false;
    return q7test::WaitUntil([&] {
      plat::ui::WaitForInput(100);
      plat::ui::PumpMessages();
      return sink->data >= 3;
    });
  });
  ASSERT_GT(cpp, 0) << "the C++ client heard no three events";
  q7test::KillChild(cpp);
  a.text.clear();
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(ReadUntil(a, "item Live Simulator\n")) << a.text;
  Terminate();
}

TEST_F(AutomationRun, AnotherQ7ServingTheClassEndsTheSecondCleanlyWithOne) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  q7test::ScopedChild second;
  second.process = q7test::StartWithOutput(program, {"-f", ExampleCopy("sim2.q7cfg", "Sim2"), "-p", "0"});
  const int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.text;
  // The one-q7-per-user guard stops it before it serves or starts anything.
  EXPECT_NE(second.text.find("Multiple Instances: A Q7 Server is already running"), std::string::npos) << second.text;
  EXPECT_EQ(second.text.find("Server started"), std::string::npos) << second.text;
  EXPECT_NE(second.text.find("Q7 stopped"), std::string::npos) << second.text;
  // The first one still serves.
  q7test::ScopedChild a;
  StartClient(a, {"pid"});
  ASSERT_TRUE(ReadUntil(a, "\n")) << a.text;
  EXPECT_EQ(a.text, "pid " + std::to_string(child.process.pid) + "\n");
  Terminate();
}

TEST_F(AutomationRun, ASocketFolderOfWrongRightsOnlyTurnsAutomationOff) {
  // Another user could reach a folder that all may write: neither side uses it.
  const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "voren";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  // The single-instance lock then lives in the temporary folder's voren-<uid>: this test's own.
  fs::create_directories(home / "tmp");
  q7test::ScopedEnv tmp("TMPDIR", (home / "tmp").string());
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  EXPECT_NE(child.text.find("Automation is off: registering the class object failed (0x"), std::string::npos)
      << child.text;
  EXPECT_FALSE(fs::exists(socket));
  Terminate();
}

// A configuration of a UDP item on that port whose export fires one event per packet, and a simulator item
// that puts the channel file the feeder names into the metadata cache.
std::string FedItemConfig(const std::string& item, int udpPort) {
  return "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items>"
         "<Item Name=\"Channels\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
         "<Transport id=\"Voren.Simulator\"><Settings chandesc=\"simulator-channels.xml\"/></Transport></Input>"
         "<Outputs><Output Name=\"Live\"><DAQ><Actions/></DAQ></Output></Outputs></Item>"
         "<Item Name=\"" + item + "\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
         "<Transport id=\"Network.UDPServer\"><Address name=\"\" port=\"" + std::to_string(udpPort) +
         "\"/></Transport></Input><Outputs><Output Name=\"Live\"><DAQ><Actions><Export Name=\"" + item +
         "\"/></Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The short form of bench/com_slow_sink: a sink of 50 ms per event behind a UDP item fed 10,000 packets/s
// until the queue is past its bound. A ConfigLoad then is heard at once, not after the 10,000 waiting
// events of the old configuration (8 minutes of sink calls), and the overload gives one line with its count.
TEST_F(AutomationRun, ASlowSinksOverloadIsLoggedOnceAndAConfigChangeIsNotHeldBehindIt) {
  const std::string channels = (home / "simulator-channels.xml").string();
  fs::copy_file(fs::path(Q7_EXAMPLES_DIR) / "simulator-channels.xml", channels);
  const int udpPort = q7test::FreeTcpPort();  // claimed for this process: no other test takes the number
  ASSERT_GT(udpPort, 0);
  q7test::WriteFile(home / "car2.q7cfg", FedItemConfig("Car2", udpPort));
  Run(FedItemConfig("Car", udpPort));
  // "All interfaces" is an adapter's address: the one q7 reports for the input's socket.
  const std::string tail = ":" + std::to_string(udpPort) + ": receive buffer";
  ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, tail)) << child.text;
  const std::size_t at = child.text.find(tail);
  const std::size_t from = child.text.rfind("UDP socket ", at);
  ASSERT_NE(from, std::string::npos) << child.text;
  const std::string host = child.text.substr(from + 11, at - from - 11);

  q7test::ScopedChild slow;
  StartClient(slow, {"advise", "slow:50", "serve"});
  ASSERT_TRUE(ReadUntil(slow, "advise 00000000 1\n")) << slow.text;
  q7test::ScopedChild feeder;
  feeder.process = q7test::StartWithOutput(
      "/usr/bin/python3", {std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/peers/stream_peer.py", "udp", host,
                           std::to_string(udpPort), channels, "--rate", "10000", "--seconds", "50"});
  ASSERT_TRUE(q7test::ReadOutputUntil(feeder.process.fd, feeder.text, "FEEDING")) << feeder.text;
  // Past the bound: the export wrote 12,000 packets, of which the sink took a few dozen at most.
  const std::string exported =
      "curl -sS --max-time 5 " + Url("127.0.0.1", "/ui/Items") + " | python3 -c " +
      q7test::ShellQuote("import json, sys\n"
                         "for item in json.load(sys.stdin)['Items'].values():\n"
                         "  if item['name'] == 'Car':\n"
                         "    for o in item['Outputs'].values(): print(o['metrics'].split(' ')[0])");
  long written = 0;
  EXPECT_TRUE(q7test::WaitUntil(
      [&] {
        try {
          written = std::stol(q7test::RunCommand(exported));
        } catch (...) {
        }
        return written >= 12000;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100)))
      << "exported " << written << "\n" << child.text;
  kill(feeder.process.pid, SIGKILL);
  feeder.Wait();

  q7test::ScopedChild loader;
  StartClient(loader, {"load:" + (home / "car2.q7cfg").string()});
  loader.Wait();
  EXPECT_EQ(loader.text, "load 00000000\n");
  // Bounded in all, not per read: the sink prints a line every 50 ms meanwhile.
  EXPECT_TRUE(q7test::WaitUntil([&] {
    return q7test::ReadOutputFor(slow.process.fd, slow.text, 100).find("config\n") != std::string::npos;
  })) << "the change waits behind the old data";
  EXPECT_LT(Count(slow.text, "item Live Car\n"), 200u) << "the sink heard more than it could";
  // The sink's own queue took the overload: one line for the stall, naming the client, and the total of
  // what was dropped for it at the end.
  const std::string behind = "(pid " + std::to_string(slow.process.pid) + ") takes its events slower than they come";
  ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, behind)) << child.text;
  Terminate();
  EXPECT_EQ(Count(child.text, behind), 1u) << child.text;
  const std::size_t line = child.text.find(" item-data event(s) were dropped in all");
  ASSERT_NE(line, std::string::npos) << child.text;
  const std::size_t number = child.text.find_last_not_of("0123456789", line - 1);
  EXPECT_GT(std::stol(child.text.substr(number + 1, line - number - 1)), 10000 - 200) << child.text;
}

class VirtualFolders : public AutomationRun {
 protected:
  // Status code, content type and body of a GET, as curl saw them.
  std::string Get(const std::string& path, const std::string& extra = "") const {
    return q7test::RunCommand("curl -sS --max-time 20 -w '\\n%{http_code} %{content_type} %{redirect_url}' " + extra +
                              " " + q7test::ShellQuote(Url("127.0.0.1", path)));
  }
  void Register(q7test::ScopedChild& client, const std::vector<std::string>& steps, const std::string& until) {
    StartClient(client, steps);
    ASSERT_TRUE(ReadUntil(client, until)) << client.text;
  }
};

TEST_F(VirtualFolders, AClientsHandlerServesItsFolderUntilRevokedOrGone) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  // One handler per client: the client's mode is its handler's.
  q7test::ScopedChild a, failing, empty;
  Register(a, {"folder:/f:ok", "folder:/x(:ok", "folder:/.*:ok", "serve"},
           "folder 00000000\nfolder 00000000\nfolder 00000000\n");
  Register(failing, {"folder:/g:fail", "serve"}, "folder 00000000\n");
  Register(empty, {"folder:/n:none", "serve"}, "folder 00000000\n");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    const char* path;
    std::string answer;
  } kCases[] = {
      {"/f", "\n301 text/html " + base + "/f/"},
      {"/f/", "default\n200 text/html "},
      {"/f/a/b.png", "file a/b.png\n200 image/png "},
      {"/f/s.css", "file s.css\n200 text/css "},
      {"/g/a.html", "\n404 text/html "},
      {"/n/", "\n404 text/html "},
      {"/x(/", "default\n200 text/html "},
  };
  for (const auto& c : kCases) {
    const std::string got = Get(c.path);
    // A 404's body is the server's standard page: only the status line matters there.
    if (c.answer.rfind("\n404", 0) == 0)
      EXPECT_NE(got.find(c.answer.substr(1)), std::string::npos) << c.path << ": " << got;
    else
      EXPECT_EQ(got, c.answer) << c.path;
  }
  // "/.*" is a folder of that name, not a pattern taking every request.
  EXPECT_NE(Get("/q7_server.htm").find("\n200 text/html"), std::string::npos);
  EXPECT_NE(Get("/zz/").find("\n404"), std::string::npos);
  // The redirect names the host the request named, when that is a plain host, else the local address.
  EXPECT_NE(Get("/f", "-H 'Host: example.org:81'").find(" http://example.org:81/f/"), std::string::npos);
  EXPECT_NE(Get("/f", "-H 'Host: a/b@c'").find(" " + base + "/f/"), std::string::npos);
  EXPECT_NE(Get("/f", "-H 'Host: a b'").find(" " + base + "/f/"), std::string::npos);

  // Registered twice, revoked once: gone.
  q7test::ScopedChild b;
  Register(b, {"folder:/f:ok", "revoke:/f"}, "revoke 00000000");
  EXPECT_NE(Get("/f/").find("\n404"), std::string::npos);
  EXPECT_NE(Get("/f").find("\n404"), std::string::npos);
  // A client killed outright: its folders answer 404 at once.
  kill(a.process.pid, SIGKILL);
  a.Wait();
  EXPECT_NE(Get("/x(/").find("\n404"), std::string::npos);
  Terminate();
}

TEST_F(VirtualFolders, AHandlerThatHoldsItsAnswerBlocksNothingElse) {
  RunFile(ExampleCopy("sim.q7cfg", "Simulator"));
  const std::string release = (home / "release").string();
  q7test::ScopedChild holder;
  Register(holder, {"folder:/h:hold=" + release, "serve"}, "folder 00000000\n");
  std::string held;
  std::thread request([&] { held = Get("/h/p.js"); });
  ASSERT_TRUE(ReadUntil(holder, "held p.js")) << holder.text;
  // Meanwhile the status documents, another client's calls and a revocation of the very folder answer.
  EXPECT_NE(q7test::RunCommand("curl -sS --max-time 5 " + Url("127.0.0.1", "/ui/Items")).find("Simulator"),
            std::string::npos);
  q7test::ScopedChild other;
  StartClient(other, {"name", "revoke:/h"});
  other.Wait();
  EXPECT_EQ(other.text, "name Q7 Telemetry Server\nrevoke 00000000\n");
  q7test::WriteFile(release, "");
  request.join();
  EXPECT_EQ(held, "file p.js\n200 text/javascript ");
  EXPECT_NE(Get("/h/p.js").find("\n404"), std::string::npos);
  Terminate();
}

// The processes of the built q7 that run in this test's home.
std::vector<pid_t> Q7sOfThisHome(const std::string& program) {
  const std::string mine = "VOREN_REGISTRY_DIR=" + std::string(std::getenv("VOREN_REGISTRY_DIR"));
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    if (fs::read_symlink(entry.path() / "exe", e) != fs::path(program)) continue;
    std::ifstream environ(entry.path() / "environ");
    std::string variable;
    while (std::getline(environ, variable, '\0'))
      if (variable == mine) pids.push_back(std::stoi(pid));
  }
  return pids;
}

TEST_F(AutomationRun, FourClientsAtOnceStartOneEmbeddedQ7ThatReopensItsLastConfigurationWhenAsked) {
  ASSERT_EQ(S_OK, q7::typelib::RegisterModuleTypeLib(fs::path(Q7_VOREN_COMMON).wstring(), true));
  ASSERT_TRUE(q7test::WriteControlPortPreference(static_cast<DWORD>(port)));
  std::vector<std::thread> clients;
  std::atomic<int> activated{0};
  for (int n = 0; n < 4; ++n)
    clients.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CComPtr<IDispatch> application;
      if (com::CreateObjectByName(L"Voren.Q7Application", CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                  reinterpret_cast<void**>(&application)) == S_OK)
        ++activated;
      application = nullptr;
      CoUninitialize();
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(activated.load(), 4);
  const std::vector<pid_t> started = Q7sOfThisHome(program);
  ASSERT_EQ(started.size(), 1u);
  // Unconfigured, and alive after its clients went.
  q7test::ScopedChild a;
  StartClient(a, {"pid", "recent", "load:" + ExampleCopy("sim.q7cfg", "Simulator"), "openmru:1", "exit"});
  a.Wait();
  EXPECT_EQ(a.text, "pid " + std::to_string(started[0]) + "\nrecent 0 \nload 00000000\nopenmru 00000000\nexit 00000000\n");
  ASSERT_TRUE(q7test::WaitUntil([&] { return Q7sOfThisHome(program).empty() && !fs::exists(socket); }));

  // The next start opens the last configuration, first in the recent list.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> application;
  ASSERT_EQ(com::CreateObjectByName(L"Voren.Q7Application", CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                    reinterpret_cast<void**>(&application)),
            S_OK);
  EXPECT_NE(q7test::RunCommand("curl -sS --max-time 5 " + Url("127.0.0.1", "/ui/Items")).find("Simulator"),
            std::string::npos);
  q7test::ScopedChild b;
  StartClient(b, {"recent", "exit"});
  b.Wait();
  EXPECT_EQ(b.text, "recent 1 " + (home / "sim.q7cfg").string() + "\nexit 00000000\n");
  application = nullptr;
  CoUninitialize();
  EXPECT_TRUE(q7test::WaitUntil([&] { return Q7sOfThisHome(program).empty(); }));
}

// After "q7 -RegServer" and nothing else, a client's late-bound calls on the recent list (answered from the
// common type library) are served; after "-UnregServer" the hive holds none of q7's keys.
TEST_F(AutomationRun, RegServerAloneServesTheRecentListAndUnregServerLeavesNothingOfQ7) {
  const std::string config = ExampleCopy("sim.q7cfg", "Simulator");
  RunFile(config);
  ASSERT_TRUE(fs::exists(socket)) << child.text;
  q7test::ScopedChild client;
  StartClient(client, {"recent", "exit"});
  client.Wait();
  // The configuration opened is the list's first once the frame's idle work has run, which may come later.
  EXPECT_TRUE(client.text == "recent 0 \nexit 00000000\n" || client.text == "recent 1 " + config + "\nexit 00000000\n")
      << client.text;
  const int ended = child.Wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << child.text;
  q7test::ScopedChild unreg;
  unreg.process = q7test::StartWithOutput(program, {"-UnregServer"});
  const int status = unreg.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unreg.text;
  EXPECT_EQ(q7test::RunCommand("timeout 30 python3 " +
                               q7test::ShellQuote(std::string(Q7_TEST_SOURCE_DIR) + "/tests/hive_keys.py") + " " +
                               q7test::ShellQuote(hive) + " | LC_ALL=C sort"),
            "AppID\nCLSID\nInterface\nTypeLib");
}

}  // namespace
