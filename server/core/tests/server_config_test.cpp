// Loading, saving and running a server configuration: the document round trip against a real .q7cfg,
// versions, the restart pass, stopping, the upgrade of file outputs, atomic saves and the cluster settings.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/discovery/adapter_info.h"
#include "server/core/client.h"
#include "server/core/server.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/action_log.h"
#include "server/pipeline/crypt_actions.h"
#include "server/pipeline/packet_action.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/input_stream.h"
#include "server/transports/serial_transport.h"
#include "server/transports/transport_factory.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/net/fake_adapter_source.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using q7::CClient;
using q7::CItem;
using q7::CServer;
using q7test::WaitUntil;

namespace {

// Short enough that tests waiting for a restart pass see several of them within their wait.
constexpr std::uint32_t kFastPeriodMs = 50;
constexpr std::uint32_t kNoTickMs = 3600 * 1000;  // tests that drive OnTimer themselves

// The source folder is compiled in, so the data is found from any working directory.
std::filesystem::path DataFolder() { return std::filesystem::path(Q7_TEST_SOURCE_DIR) / "server/core/tests/data"; }

// Copies the characters alone, without a terminating null.
CClient::Bytes Bytes(const std::string& text) { return CClient::Bytes(text.begin(), text.end()); }

std::string Text(const CClient::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Document(const std::string& telemetry) {
  return "<?xml version=\"1.0\"?>\n" + telemetry + "\n";
}

// A decrypt action that notes every store it is handed, and that the store before a null one still lives.
class CStoreProbe final : public q7::CPacketDecrypt {
 public:
  explicit CStoreProbe(IPacketAction* parent) : CPacketDecrypt(parent) {}
  void OnCredentialsChanged(q7::CCredentials* store) override {
    if (!store && !seen.empty() && seen.back()) seen.back()->GetCount();  // ASan: a deleted store is caught here
    // Noted before the base class acts, so the list keeps the exact order of calls, null included.
    seen.push_back(store);
    CPacketDecrypt::OnCredentialsChanged(store);
  }
  // Plain pointers that keep no store alive: once the server is gone, entries may be compared but
  // not followed.
  std::vector<q7::CCredentials*> seen;
};

// Refuses to open the given number of times, then opens.
class CFlakyTransport final : public q7::testing::CRecordingTransport {
 public:
  explicit CFlakyTransport(int refusals) : m_refusals(refusals) {}
  // fetch_sub gives the value before the subtraction. With 3 refusals the calls see 3, 2 and 1 and
  // fail, and the fourth sees 0 and opens. The count then goes on below zero, so later opens
  // succeed as well.
  bool Open() override {
    opens.fetch_add(1);
    if (m_refusals.fetch_sub(1) > 0) return false;
    return CRecordingTransport::Open();
  }
  // Atomic because restart passes open the transport on the pool's threads while the test reads
  // the count from its own.
  std::atomic<int> opens{0};

 private:
  std::atomic<int> m_refusals;
};

// Counts adapter changes in a counter shared with the test. The server destroys its manager on
// Stop, so a count kept inside the manager could not be read afterwards.
class CCountingManager final : public q7::IClusterManager {
 public:
  explicit CCountingManager(std::shared_ptr<std::atomic<int>> changes) : m_changes(std::move(changes)) {}
  void OnAdaptersChanged() override { m_changes->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<int>> m_changes;
};

class ServerConfig : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the factory gets this name a single time.
  static void SetUpTestSuite() {
    q7::CTransportFactory::Instance().Register(
        "Test.Recording", [] { return std::make_unique<q7::testing::CRecordingTransport>(); });
  }
  // A new error manager for each test keeps errors queued by one test from showing up in the next.
  void SetUp() override { GetAppContext()->SetErrorMgr(new CErrMgr()); }
  void TearDown() override { GetAppContext()->SetErrorMgr(nullptr); }

  // Empties the queue while reading it, taking the error that GetLast offers each time, so a
  // second call returns only what was queued since. The text is copied before RemoveLast, because
  // the error may not outlive its removal. Each error must have severity 2.
  std::vector<std::wstring> QueuedErrors() {
    std::vector<std::wstring> texts;
    IErrorMgr* errors = GetAppContext()->GetErrorMgr();
    while (IError* error = errors->GetLast()) {
      EXPECT_EQ(error->GetSeverity(), 2);
      texts.push_back(error->GetText());
      errors->RemoveLast();
    }
    return texts;
  }

  // Only builds a path below the test's home folder; nothing is created there.
  std::wstring Temp(const std::string& name) { return (fixture.home / name).wstring(); }

  // As a member it exists before SetUp and goes after TearDown, so the context is there for the
  // whole test.
  q7::testing::CContextFixture fixture;
};

// An item named so, with one output named so whose tree is the given action, on a recording transport.
std::shared_ptr<CItem> MakeItem(const std::wstring& name, std::unique_ptr<q7::CTransport> transport = nullptr) {
  auto item = CItem::Create();
  item->SetName(name);
  // A null transport selects one that records, so callers pass their own only when opening has to
  // behave in a special way.
  item->GetInputStream()->SetTransport(transport ? std::move(transport)
                                                 : std::make_unique<q7::testing::CRecordingTransport>());
  return item;
}

}  // namespace

TEST_F(ServerConfig, AFileWithEveryElementLoadsAndSavesToTheSameDocument) {
  const std::wstring source = (DataFolder() / "full.q7cfg").wstring();
  CServer server;
  bool sawModified = false;
  // Looks at the flag on every notification, which also catches a mark that is set during the load
  // and cleared before it ends. A single check afterwards would miss that.
  server.OnChanged = [&](CClient& client) { sawModified = sawModified || client.HasFlags(CClient::Modified); };
  ASSERT_TRUE(server.LoadFile(source));
  EXPECT_FALSE(sawModified);
  EXPECT_EQ(server.GetItems().Size(), 2u);
  EXPECT_TRUE(fixture.Context().UseAliases());
  EXPECT_EQ(server.GetCredentialsName(), L"full");
  std::wstring prefix;
  ASSERT_TRUE(server.GetClusterStreamPrefix(prefix));
  EXPECT_EQ(prefix, L"North.3");
  EXPECT_EQ(server.GetFilters()->GetCount(), 1u);

  const std::wstring saved = Temp("saved.q7cfg");
  ASSERT_TRUE(server.SaveFile(saved));
  // The script compares the two documents as XML and prints nothing when they agree, so empty
  // output is the pass condition.
  EXPECT_EQ(q7test::RunCommand("python3 " + q7test::ShellQuote((DataFolder() / "compare_xml.py").string()) + " " +
                               q7test::ShellQuote(std::filesystem::path(source).string()) + " " +
                               q7test::ShellQuote(std::filesystem::path(saved).string())),
            "");
  // Loading switched this on in the context, which the server does not own, so it is switched off
  // again here.
  fixture.Context().SetUseAliases(false);
}

TEST_F(ServerConfig, ItemsNodeOnlyWithItemsAndASecondItemOfANameReplacesTheFirst) {
  CServer server;
  CClient::Bytes bytes;
  ASSERT_TRUE(server.Save(bytes));
  // An empty server still writes its Cluster node but leaves the Items node out.
  EXPECT_EQ(Text(bytes).find("<Items"), std::string::npos) << Text(bytes);
  EXPECT_NE(Text(bytes).find("<Cluster"), std::string::npos) << Text(bytes);

  // Items are keyed by name, so the second "A" takes the place of the first and the load still
  // succeeds.
  ASSERT_TRUE(server.Load(Bytes(Document(
      "<Telemetry Version=\"1\"><Items>"
      "<Item Name=\"A\" Team=\"first\"><Input/></Item><Item Name=\"A\" Team=\"second\"><Input/></Item>"
      "</Items></Telemetry>"))));
  ASSERT_EQ(server.GetItems().Size(), 1u);
  EXPECT_EQ(server.GetItems().Find(L"A")->GetTeam(), L"second");
}

// Any version up to 1 loads, even -3, and 2 is turned away as newer. A missing or non-numeric
// version queues the "not supported" error, while a document with another root fails without
// queuing one.
TEST_F(ServerConfig, VersionsAndDocumentsWithoutTelemetry) {
  const std::wstring notSupported = L"The configuration is not supported. Please create a new configuration.";
  const std::wstring newer = L"The configuration is from a newer version of Q7 Server.";
  struct Case {
    const char* document;
    bool ok;
    std::vector<std::wstring> errors;
  } cases[] = {
      {"<Telemetry Version=\"0\"/>", true, {}},
      {"<Telemetry Version=\"1\"/>", true, {}},
      {"<Telemetry Version=\"-3\"/>", true, {}},
      {"<Telemetry Version=\"2\"/>", false, {newer}},
      {"<Telemetry/>", false, {notSupported}},
      {"<Telemetry Version=\"x\"/>", false, {notSupported}},
      {"<Other Version=\"1\"/>", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    CServer server;
    EXPECT_EQ(server.Load(Bytes(Document(c.document))), c.ok);
    // Reading also drains the queue, so each case sees its own errors and none of an earlier case.
    EXPECT_EQ(QueuedErrors(), c.errors);
    EXPECT_FALSE(server.HasFlags(CClient::Loading | CClient::Modified));
  }
  CServer server;
  EXPECT_FALSE(server.Load(Bytes("not a document")));
  EXPECT_TRUE(QueuedErrors().empty());
  EXPECT_FALSE(server.LoadFile(Temp("missing.q7cfg")));
}

TEST_F(ServerConfig, AFailedItemStillLetsFiltersAndClusterLoadSoASaveKeepsThem) {
  CServer server;
  // False here means that some part failed, not that nothing was loaded: the item without a name
  // is left out, while B, the filter and the cluster name are all taken in.
  EXPECT_FALSE(server.Load(Bytes(Document(
      "<Telemetry Version=\"1\"><Items><Item Team=\"no name\"/><Item Name=\"B\"><Input/></Item></Items>"
      "<Filters><Filter Name=\"F\"><Group Id=\"1\"/></Filter></Filters><Cluster Name=\"South\"/></Telemetry>"))));
  EXPECT_EQ(server.GetItems().Size(), 1u);
  EXPECT_EQ(server.GetFilters()->GetCount(), 1u);
  std::wstring name;
  EXPECT_TRUE(server.GetClusterName(name));
  EXPECT_EQ(name, L"South");
  CClient::Bytes bytes;
  ASSERT_TRUE(server.Save(bytes));
  EXPECT_NE(Text(bytes).find("<Filter Name=\"F\""), std::string::npos) << Text(bytes);
  EXPECT_NE(Text(bytes).find("Name=\"South\""), std::string::npos) << Text(bytes);
}

// Two items renamed to the same name collide when the server rekeys. The later one, b, keeps the
// place; a leaves the server and has to be stopped, since no later pass or Stop would reach it.
TEST_F(ServerConfig, AnItemThatARekeyDropsIsStoppedAndNeverRestarted) {
  CServer server(kFastPeriodMs);
  auto a = MakeItem(L"A");
  auto b = MakeItem(L"B");
  server.GetItems().Add(a);
  server.GetItems().Add(b);
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return a->GetState() == CItem::kRunning && b->GetState() == CItem::kRunning; }));
  a->SetName(L"C");
  b->SetName(L"C");
  // Renaming alone does not move an item in the list; the collision is settled here.
  server.RekeyItems();
  EXPECT_EQ(server.GetItems().Size(), 1u);
  EXPECT_EQ(server.GetItems().Find(L"C"), b);
  // The dropped item stops in the background, so its state is waited for and not checked at once.
  ASSERT_TRUE(WaitUntil([&] { return a->GetState() == CItem::kStopped; }));
  EXPECT_EQ(a->GetClient(), nullptr);
  // Restart passes come and go: the dropped item stays down, the kept one runs under its new name.
  auto late = MakeItem(L"A");
  server.GetItems().Add(late);
  // Once late is running, a restart pass has run after the drop. Only then does a still being
  // stopped prove that passes leave it alone.
  ASSERT_TRUE(WaitUntil([&] { return late->GetState() == CItem::kRunning; }));
  EXPECT_EQ(a->GetState(), CItem::kStopped);
  EXPECT_EQ(b->GetState(), CItem::kRunning);
  server.Stop();
  // No wait is needed: Stop returns only when the items are down.
  EXPECT_EQ(b->GetState(), CItem::kStopped);
  EXPECT_EQ(late->GetState(), CItem::kStopped);
}

TEST_F(ServerConfig, TheRestartPassRetriesAnInputUntilItOpensAndStartsItemsAddedWhileRunning) {
  CServer server(kFastPeriodMs);
  int started = 0;
  int stopped = 0;
  server.OnStarted = [&] { ++started; };
  server.OnStopped = [&] { ++stopped; };
  auto owned = std::make_unique<CFlakyTransport>(3);
  // Taken before ownership moves into the item. It stays valid as long as the item keeps its
  // transport.
  CFlakyTransport* flaky = owned.get();
  server.GetItems().Add(MakeItem(L"Flaky", std::move(owned)));
  server.Start();
  server.Start();  // a second start posts no second pass and arms no second timer
  EXPECT_EQ(started, 1);
  auto flakyItem = server.GetItems().Find(L"Flaky");
  ASSERT_TRUE(WaitUntil([&] { return flakyItem->GetState() == CItem::kRunning; }));
  // Three refusals and one success, with a pass every 50 ms. A fifth open would mean that a pass
  // touches an input that is already running.
  EXPECT_EQ(flaky->opens.load(), 4);

  auto late = MakeItem(L"Late");
  // Added after Start, so only a later pass can start it. Adding it also marks the configuration
  // modified.
  server.GetItems().Add(late);
  ASSERT_TRUE(WaitUntil([&] { return late->GetState() == CItem::kRunning; }));
  EXPECT_TRUE(server.HasFlags(CClient::Started | CClient::Modified));

  server.Stop();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(flakyItem->GetState(), CItem::kStopped);
  EXPECT_EQ(late->GetState(), CItem::kStopped);
  EXPECT_FALSE(server.HasFlags(CClient::Started));
  // Stopping a stopped server does nothing, so OnStopped does not fire again.
  server.Stop();
  EXPECT_EQ(stopped, 1);
}

TEST_F(ServerConfig, AStopRightAfterStartLeavesEveryItemStopped) {
  CServer server(kNoTickMs);
  std::vector<std::shared_ptr<CItem>> items;
  for (int i = 0; i < 256; ++i) {  // many, so that their start and stop steps outlast a stop that ends early
    items.push_back(MakeItem(L"Car " + std::to_wstring(i)));
    server.GetItems().Add(items.back());
  }
  std::vector<CItem::State> atStopped;
  // Takes the states at the moment the callback fires. Checking after Stop returns would hide a
  // callback that comes before the last item is down.
  server.OnStopped = [&] {
    for (const auto& item : items) atStopped.push_back(item->GetState());
  };
  // With the pool held, the start's restart pass is still queued on the client's strand when the stop
  // begins: the items are stopped then, and are started only once the pool runs again.
  fixture.Context().GetIOService().Stop();
  server.Start();
  // Stop waits for work that only the pool can do, and the pool is held. Called on this thread, it
  // would never reach the line that starts the pool again.
  std::thread stopper([&] { server.Stop(); });
  // The flag is cleared early in Stop, so this shows that the stop has begun while the start's
  // pass is still waiting.
  ASSERT_TRUE(WaitUntil([&] { return !server.HasFlags(CClient::Started); }));
  fixture.Context().GetIOService().Start();
  stopper.join();
  // The sizes must match as well: 256 entries mean that the callback ran exactly once.
  EXPECT_EQ(atStopped, std::vector<CItem::State>(items.size(), CItem::kStopped));
}

TEST_F(ServerConfig, UpgradeRemovesFileOutputsAndSwitchesRecordingOnForExactlyThoseInputs) {
  // In A the File action sits inside a Debug action of "Disk", so the search has to go down the
  // action tree. "Live" and the whole of B have no File and must stay as they are.
  const std::string withFile = Document(
      "<Telemetry Version=\"1\"><Items>"
      "<Item Name=\"A\"><Input/><Outputs>"
      "<Output Name=\"Disk\"><DAQ><Actions><Debug><File/></Debug></Actions></DAQ></Output>"
      "<Output Name=\"Live\"><DAQ><Actions><Debug/></Actions></DAQ></Output>"
      "</Outputs></Item>"
      "<Item Name=\"B\"><Input/><Outputs><Output Name=\"Live\"><DAQ><Actions><Debug/></Actions></DAQ></Output>"
      "</Outputs></Item></Items></Telemetry>");
  // Capturing has to begin before the load, as the upgrade logs its line during it.
  q7::testing::CLogCapture log;
  CServer server;
  ASSERT_TRUE(server.Load(Bytes(withFile)));
  auto a = server.GetItems().Find(L"A");
  auto b = server.GetItems().Find(L"B");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetOutputs().Size(), 1u);
  EXPECT_TRUE(a->GetOutputs().Find(L"Live"));
  EXPECT_TRUE(a->GetInputStream()->IsRecording());
  EXPECT_EQ(b->GetOutputs().Size(), 1u);
  EXPECT_FALSE(b->GetInputStream()->IsRecording());
  // A plain load leaves this flag clear. After an upgrade it is set, because the configuration in
  // memory no longer matches the document.
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
  int logged = 0;
  for (const auto& line : log.Lines())
    if (line.text == L"Config has been upgraded. All \"Q7 File\" outputs have been removed and recording has been "
                     L"enabled on inputs") {
      ++logged;
      EXPECT_EQ(line.level, 2);
    }
  EXPECT_EQ(logged, 1);

  // The counterpart: with no file output in the document, the load must not raise the modified
  // mark even for a moment.
  CServer plain;
  bool sawModified = false;
  plain.OnChanged = [&](CClient& client) { sawModified = sawModified || client.HasFlags(CClient::Modified); };
  ASSERT_TRUE(plain.Load(Bytes(Document(
      "<Telemetry Version=\"1\"><Items><Item Name=\"B\"><Input/><Outputs><Output Name=\"Live\"><DAQ><Actions>"
      "<Debug/></Actions></DAQ></Output></Outputs></Item></Items></Telemetry>"))));
  EXPECT_FALSE(sawModified);
}

// The item outlives the server, so the probe inside it sees what the server's destructor does. It
// must be handed null while the old store can still be used, or its action would be left holding a
// dead pointer.
TEST_F(ServerConfig, CryptActionsAreToldOfNoStoreBeforeTheStoreGoes) {
  auto item = MakeItem(L"Car");
  auto output = item->CreateOutput();
  output->Bind(item.get(), L"Out");
  // The output owns the action; the pointer stays good because item is held until the end of the
  // test.
  auto* probe = q7::testing::AddAction<CStoreProbe>(*output);
  item->GetOutputs().Add(output);
  q7::CCredentials* store = nullptr;
  {
    CServer server;
    server.GetItems().Add(item);
    store = server.GetCredentials();
    ASSERT_NE(store, nullptr);
    server.UpdateCredentials();
    ASSERT_EQ(probe->seen.size(), 1u);
    EXPECT_EQ(probe->seen.back(), store);
  }
  // Exactly one more call came from the destructor. During it the probe used the earlier store,
  // which AddressSanitizer would report had the store been deleted first.
  ASSERT_EQ(probe->seen.size(), 2u);
  EXPECT_EQ(probe->seen.back(), nullptr);
  EXPECT_EQ(item->GetClient(), nullptr);
}

TEST_F(ServerConfig, SaveFileReplacesTheFileAtomicallyAndASaveThatFailsKeepsModified) {
  CServer server;
  server.GetItems().Add(MakeItem(L"Car"));
  // Makes sure the mark is set beforehand, so that finding it clear below is the work of the save.
  ASSERT_TRUE(server.HasFlags(CClient::Modified));
  const std::wstring path = Temp("cfg.q7cfg");
  ASSERT_TRUE(server.SaveFile(path));
  EXPECT_FALSE(server.HasFlags(CClient::Modified));
  EXPECT_NE(q7test::ReadFile(path).find("Name=\"Car\""), std::string::npos);
  // A folder that does not exist: nothing written, the mark comes back.
  server.SetModified(true);
  EXPECT_FALSE(server.SaveFile(Temp("no/such/folder/cfg.q7cfg")));
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
}

// Run inside a user and mount namespace by the next test: Q7_SAVE_TARGETS names files on a read-only and
// on a full tmpfs, each holding "OLD".
TEST_F(ServerConfig, SaveFileOntoUnwritableFileSystemsInChild) {
  const char* targets = std::getenv("Q7_SAVE_TARGETS");
  // In a normal run of the suite the variable is missing and the test steps aside; only the child
  // process started by the next test sets it.
  if (!targets) GTEST_SKIP() << "run by SaveFileOntoReadOnlyAndFullFileSystems";
  // The list is split at colons, so a target path must not contain one.
  std::stringstream list(targets);
  std::string target;
  int checked = 0;
  while (std::getline(list, target, ':')) {
    SCOPED_TRACE(target);
    CServer server;
    // The long name makes the document bigger, so that it cannot fit on the full file system.
    server.GetItems().Add(MakeItem(L"Car with a long enough name to need more than the space that is left"));
    server.SetModified(true);
    EXPECT_FALSE(server.SaveFile(std::filesystem::path(target).wstring()));
    // The old content must survive whole: a save that opened the target for writing first would
    // have cut it to nothing.
    EXPECT_EQ(q7test::ReadFile(target), "OLD");
    EXPECT_TRUE(server.HasFlags(CClient::Modified));
    ++checked;
  }
  // Without this an empty list would pass with nothing tested.
  EXPECT_EQ(checked, 2);
}

TEST_F(ServerConfig, SaveFileOntoReadOnlyAndFullFileSystems) {
  // The path of the running test binary, which the script starts again inside the namespace.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string ro = (fixture.home / "ro").string();
  const std::string full = (fixture.home / "full").string();
  std::filesystem::create_directories(ro);
  std::filesystem::create_directories(full);
  // A trial mount. It disappears with its namespace when the command ends, and any output means
  // the system does not allow it, so the test is skipped and does not fail.
  const std::string probe = q7test::RunCommand("unshare -rm sh -c " + q7test::ShellQuote("mount -t tmpfs tmpfs " + ro));
  if (!probe.empty()) GTEST_SKIP() << "a tmpfs cannot be mounted in a user and mount namespace here: " << probe;
  // Order matters: "OLD" is written before the first tmpfs turns read-only and before dd fills the
  // second. dd stops with an error once the 32k are used up, and "|| true" keeps "set -e" from
  // ending the script there. The mounts are private to the namespace and need no cleaning up.
  const std::string script =
      "set -e; mount -t tmpfs -o size=1m tmpfs " + ro + "; printf OLD > " + ro + "/cfg.q7cfg; mount -o remount,ro " +
      ro + "; mount -t tmpfs -o size=32k tmpfs " + full + "; printf OLD > " + full + "/cfg.q7cfg; dd if=/dev/zero of=" +
      full + "/fill bs=1k 2>/dev/null || true; Q7_SAVE_TARGETS=" + ro + "/cfg.q7cfg:" + full +
      "/cfg.q7cfg exec " + self + " --gtest_filter=ServerConfig.SaveFileOntoUnwritableFileSystemsInChild";
  const std::string output = q7test::RunCommand("unshare -rm sh -c " + q7test::ShellQuote(script));
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // A child that skipped its test would prove nothing, so that counts as a failure too.
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

TEST_F(ServerConfig, ClusterNamePrefixStateAndModified) {
  CServer server;
  std::wstring prefix;
  // Without a cluster name there is no prefix, and the server counts as Master.
  EXPECT_FALSE(server.GetClusterStreamPrefix(prefix));
  EXPECT_EQ(server.GetClusterState(), CClient::Master);
  std::vector<std::pair<bool, CClient::ClusterStateE>> events;
  server.OnClusterStateChanged = [&](bool has, CClient::ClusterStateE state) { events.emplace_back(has, state); };

  server.SetClusterName(L"North");
  ASSERT_TRUE(server.GetClusterStreamPrefix(prefix));
  // The prefix is the name, a dot and the group plus one: group 0 gives "North.1" and group 4,
  // further down, "North.5".
  EXPECT_EQ(prefix, L"North.1");
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
  // No manager is installed: the server keeps its initial state.
  EXPECT_EQ(server.GetClusterState(), CClient::Slave);
  EXPECT_FALSE(server.HasClusterManager());

  server.SetModified(false);
  server.SetClusterName(L"North");
  EXPECT_FALSE(server.HasFlags(CClient::Modified));
  // 0 is already the group, so setting it changes nothing and must not mark the configuration.
  server.SetClusterGroup(0);
  EXPECT_FALSE(server.HasFlags(CClient::Modified));
  server.SetClusterGroup(4);
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
  ASSERT_TRUE(server.GetClusterStreamPrefix(prefix));
  EXPECT_EQ(prefix, L"North.5");

  // Drops whatever the name change reported, so the check below sees only the two calls that
  // follow.
  events.clear();
  server.SetClusterState(CClient::Master);
  server.SetClusterState(CClient::Master);
  // The second call sets the state it already has and reports nothing, which leaves one event.
  EXPECT_EQ(events, (std::vector<std::pair<bool, CClient::ClusterStateE>>{{false, CClient::Master}}));
  EXPECT_EQ(server.GetClusterState(), CClient::Master);
  server.SetClusterName(L"");
  EXPECT_FALSE(server.GetClusterStreamPrefix(prefix));
}

TEST_F(ServerConfig, TwoAdapterChangesBetweenTicksRestartEachItemsOutputsOnce) {
  auto source = std::make_shared<q7test::FakeAdapterSource>();
  // The fake source goes in first and the adapter information is reset after it, so that what is
  // read from here on comes from the fake.
  plat::net::SetAdapterSource(source);
  vrn::CAdapterInfo::Reset();
  source->SetAdapters({q7test::Adapter("eth0", 2, {"10.0.0.2"}), q7test::Adapter("eth1", 5, {"10.1.0.1"}),
                       q7test::Adapter("down0", 6, {"10.6.0.1"}, false)});
  auto adapters = std::make_unique<q7::CNetworkAdapters>();
  auto changes = std::make_shared<std::atomic<int>>(0);
  // Has to be set before the server gets its cluster name, since the manager exists as soon as the
  // name is given.
  CServer::SetClusterManagerCreator(
      [changes](CServer&) { return std::make_unique<CCountingManager>(changes); });
  {
    // The server only borrows the adapters, so this scope ends before they are destroyed.
    CServer server(kNoTickMs, adapters.get());
    std::vector<int> restarts;
    for (const wchar_t* name : {L"A", L"B"}) {
      auto item = MakeItem(name);
      auto output = item->CreateOutput();
      output->Bind(item.get(), L"Out");
      // The listener captures an index and not a reference to the element, because the next
      // push_back may move the vector's storage.
      const std::size_t slot = restarts.size();
      restarts.push_back(0);
      output->AddRestartListener([&restarts, slot] { ++restarts[slot]; });
      item->GetOutputs().Add(output);
      server.GetItems().Add(item);
    }
    server.SetClusterName(L"North");
    EXPECT_TRUE(server.HasClusterManager());
    server.Start();
    source->SignalChange();
    source->SignalChange();
    // The first tick handles both signals as one change; the second finds nothing left to do.
    // Hence one restart per item and one call to the manager.
    server.OnTimer();
    server.OnTimer();
    EXPECT_EQ(restarts, (std::vector<int>{1, 1}));
    EXPECT_EQ(changes->load(), 1);

    struct Case {
      const wchar_t* interfaceName;
      bool ok;
      std::int32_t index;
    } cases[] = {{L"", true, -1}, {L"eth1", true, 5}, {L"down0", false, -1}, {L"ETH1", false, -1}, {L"none", false, -1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << plat::WideToUtf8String(c.interfaceName));
      server.SetClusterInterface(c.interfaceName);
      // 7 is neither an adapter's index nor -1, so a call that left the value untouched would show
      // up.
      std::int32_t index = 7;
      EXPECT_EQ(server.FindClusterInterfaceIndex(index), c.ok);
      EXPECT_EQ(index, c.index);
    }
    server.Stop();
    EXPECT_FALSE(server.HasClusterManager());
    // Stopped: a change is no longer heard.
    source->SignalChange();
    server.OnTimer();
    EXPECT_EQ(restarts, (std::vector<int>{1, 1}));
  }
  // The creator, the adapter information and the source are shared by the whole process. They are
  // put back so that later tests do not meet the fakes, and the adapters go before the source they
  // were built on.
  CServer::SetClusterManagerCreator(nullptr);
  adapters.reset();
  vrn::CAdapterInfo::Reset();
  plat::net::SetAdapterSource(nullptr);
}

TEST_F(ServerConfig, FiltersMarkTheConfigurationModifiedExceptWhileLoading) {
  CServer server;
  auto filter = std::make_shared<q7::CFilter>();
  filter->SetName(L"F");
  server.GetFilters()->Add(filter);
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
  EXPECT_TRUE(server.IsServer());
  // The first server was marked by a direct Add. This one receives two filters through Load, which
  // must not count as a change by the user.
  CServer loaded;
  ASSERT_TRUE(loaded.Load(Bytes(Document(
      "<Telemetry Version=\"1\"><Filters><Filter Name=\"F\"/><Filter Name=\"G\"/></Filters></Telemetry>"))));
  EXPECT_EQ(loaded.GetFilters()->GetCount(), 2u);
  EXPECT_FALSE(loaded.HasFlags(CClient::Modified));
}

TEST_F(ServerConfig, ASerialSettingChangedOnAnItemsTransportMarksItsServerModified) {
  // Registers the built-in transports, without which the id in the document below could not be
  // turned into an object.
  ASSERT_TRUE(q7::InitialisePipelineComponents());
  CServer server;
  ASSERT_TRUE(server.Load(Bytes(Document(
      "<Telemetry Version=\"1\"><Items><Item Name=\"Car\"><Input>"
      "<Transport id=\"Voren.Serial\"/></Input></Item></Items></Telemetry>"))));
  // Starts from a clear flag, so the mark found at the end can only come from the baud rate.
  ASSERT_FALSE(server.HasFlags(CClient::Modified));
  auto item = server.GetItems().Find(L"Car");
  ASSERT_TRUE(item);
  // The cast gives null if the document produced another kind of transport, which the next check
  // catches.
  auto* serial = dynamic_cast<q7::CSerialIOTransport*>(item->GetInputStream()->GetDevice().GetTransport());
  ASSERT_NE(serial, nullptr);
  serial->SetBaudRate(9600);
  serial->SetBaudRate(9600);  // an unchanged value marks nothing new
  // The mark has to travel from the transport up to the server that holds its item.
  EXPECT_TRUE(server.HasFlags(CClient::Modified));
}
