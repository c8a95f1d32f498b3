// The server controller on real servers and real files in a temporary home; the frame and the dialogs
// are fakes that record what they are asked and answer as each test says.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/prefs_mgr.h"
#include "common/app/async_execute.h"
#include "platform/ui/window.h"
#include "server/app/app_services.h"
#include "server/app/config_hosts.h"
#include "server/app/server_controller.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
#include "server/core/server.h"
#include "tests/command.h"
#include "tests/core/core_fixtures.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using q7::CClient;
using q7::CConfig;
using q7::CItem;
using q7::CItemsDialogStart;
using q7::CServer;

// Records what the controller asks of its frame; posted work waits until the test drains it.
struct FakeHost final : q7::IConfigHost {
  HWND GetOwnerWindow() override { return nullptr; }
  void PostAsync(std::function<void()> work) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(work));
  }
  void PostItemDataArrived(const std::wstring& item, const std::wstring& output) override {
    std::lock_guard lock(mutex);
    itemData.emplace_back(item, output);
  }
  void PostConfigChanged() override { ++started; }
  void PostClusterState(bool, CClient::ClusterStateE) override { ++clusterStates; }
  void SelectItemInDetails(const std::wstring& name) override { selected.push_back(name); }
  void RefreshServerViews() override {
    ++refreshes;
    if (std::this_thread::get_id() == ui && config) refreshSaw.push_back(config->GetServer());
  }
  // Runs what was posted, and what that posts, on this thread.
  void Drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        if (posted.empty()) return;
        work = std::move(posted.front());
        posted.pop_front();
      }
      work();
    }
  }
  std::size_t Posted() {
    std::lock_guard lock(mutex);
    return posted.size();
  }

  const std::thread::id ui = std::this_thread::get_id();
  CConfig* config = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::vector<std::pair<std::wstring, std::wstring>> itemData;
  std::atomic<int> started{0};
  std::atomic<int> clusterStates{0};
  std::atomic<int> refreshes{0};
  std::vector<CServer*> refreshSaw;
  std::vector<std::wstring> selected;
};

// Each dialog answers through the function a test sets (Cancel without one); every password prompt takes
// the next queued answer (none: Cancel).
struct FakeDialogs final : q7::IConfigDialogs {
  int Credentials(HWND, CServer& server, int options, bool& changed) override {
    opened.push_back("credentials " + std::to_string(options));
    return credentials ? credentials(server, changed) : IDCANCEL;
  }
  int Filters(HWND, CServer& server, int options) override {
    opened.push_back("filters " + std::to_string(options));
    return filters ? filters(server) : IDCANCEL;
  }
  int Cluster(HWND, CServer& server) override {
    opened.push_back("cluster");
    return cluster ? cluster(server) : IDCANCEL;
  }
  int Items(HWND, CServer& copy, const CItemsDialogStart& start) override {
    opened.push_back("items");
    starts.push_back(start);
    return items ? items(copy, start) : IDCANCEL;
  }
  int NewItem(HWND, CServer& copy, CItem& item) override {
    opened.push_back("new item");
    return newItem ? newItem(copy, item) : IDCANCEL;
  }
  bool MasterPassword(HWND, const std::wstring& store, bool saving, std::string& password) override {
    prompts.emplace_back(store, saving);
    if (passwords.empty() || !passwords.front()) {
      if (!passwords.empty()) passwords.pop_front();
      return false;
    }
    password = *passwords.front();
    passwords.pop_front();
    return true;
  }

  std::function<int(CServer&, bool&)> credentials;
  std::function<int(CServer&)> filters;
  std::function<int(CServer&)> cluster;
  std::function<int(CServer&, const CItemsDialogStart&)> items;
  std::function<int(CServer&, CItem&)> newItem;
  std::deque<std::optional<std::string>> passwords;
  std::vector<std::string> opened;
  std::vector<CItemsDialogStart> starts;
  std::vector<std::pair<std::wstring, bool>> prompts;
};

// What the test servers share with the test: faults to force and what they saw.
struct ServerLog {
  bool failSave = false;
  bool failLoad = false;
  std::vector<std::string> savePasswords;  // answers to the password requests of every save into memory
  std::vector<CServer*> deleted;
};

// A real server whose saves into memory and loads from memory can be made to fail, and which tells the
// test the passwords its store was given while saving and when it goes.
class TestServer final : public CServer {
 public:
  explicit TestServer(ServerLog& log) : m_log(log) {}
  ~TestServer() override { m_log.deleted.push_back(this); }
  bool Save(Bytes& bytes) override {
    auto inner = OnPasswordGet;
    OnPasswordGet = [this, inner](q7::CCredentials::CPasswordGetArgs& args) {
      const bool answered = inner && inner(args);
      if (answered) m_log.savePasswords.push_back(args.Password);
      return answered;
    };
    const bool saved = CServer::Save(bytes);
    OnPasswordGet = inner;
    return saved && !m_log.failSave;
  }
  bool Load(const Bytes& bytes) override { return CServer::Load(bytes) && !m_log.failLoad; }

 private:
  ServerLog& m_log;
};

class ServerController : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitAppServices());
    q7::CContext::Instance();
    vrn::msgbox::TakeCalls();
  }
  void TearDown() override {
    config.reset();
    dialogs.starts.clear();  // its items hold timers of the context's I/O service
    q7::CContext::Release();
    ShutdownAppServices();
  }
  CConfig& Make() {
    config = std::make_unique<CConfig>(host, dialogs, [this] { return std::make_unique<TestServer>(log); });
    host.config = config.get();
    return *config;
  }
  std::wstring Path(const std::string& name) { return (home / name).wstring(); }
  // A configuration file with the items (each with its outputs), written by a server of the landed code.
  std::wstring WriteConfig(const std::string& name,
                           const std::vector<std::pair<std::wstring, std::vector<std::wstring>>>& items) {
    CServer server;
    for (const auto& [itemName, outputs] : items) {
      auto item = CItem::Create();
      item->SetName(itemName);
      for (const std::wstring& outputName : outputs) {
        auto output = item->CreateOutput();
        output->Bind(item.get(), outputName);
        item->GetOutputs().Add(output);
      }
      server.GetItems().Add(item);
    }
    const std::wstring path = Path(name);
    EXPECT_TRUE(server.SaveFile(path));
    return path;
  }

  q7test::TempHome home;
  FakeHost host;
  FakeDialogs dialogs;
  ServerLog log;
  std::unique_ptr<CConfig> config;
};

TEST_F(ServerController, StartsEmptyAndKeepsTheModifiedFlagAsChangesLoadsSavesAndDialogsLeaveIt) {
  CConfig& c = Make();
  CServer* server = c.GetServer();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->HasFlags(CClient::Started));
  EXPECT_EQ(server->GetItems().Size(), 0u);
  EXPECT_TRUE(c.GetPath().empty());
  EXPECT_FALSE(c.IsModified());
  EXPECT_EQ(host.started.load(), 1);

  // A change while loading is no modification and asks for no refresh.
  server->BeginLoad();
  const int refreshes = host.refreshes;
  server->SetFlags(CClient::Modified);
  EXPECT_EQ(host.refreshes.load(), refreshes);
  EXPECT_FALSE(c.IsModified());
  server->ClearFlags(CClient::Modified);
  server->EndLoad(true);
  EXPECT_FALSE(c.IsModified());
  // The same change afterwards is.
  server->SetModified(true);
  EXPECT_TRUE(c.IsModified());
  EXPECT_GT(host.refreshes.load(), refreshes);

  c.GetPath() = Path("saved.q7cfg");
  ASSERT_TRUE(c.Save());
  EXPECT_FALSE(c.IsModified());
  EXPECT_NE(q7test::ReadFile(home / "saved.q7cfg").find("<Telemetry"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> set;  // the fake dialogs' answers
    std::function<void()> run;
    bool modified;
  } cases[] = {
      {"credentials closed untouched", [] {}, [&] { c.EditCredentials(); }, false},
      {"filters leaving the changed bit", [&] { dialogs.filters = [](CServer& s) { s.SetModified(true); return IDOK; }; },
       [&] { c.EditFilters(); }, true},
      {"cluster leaving the changed bit",
       [&] { dialogs.cluster = [](CServer& s) { s.SetClusterName(L"North"); return IDOK; }; }, [&] { c.EditCluster(); },
       true},
      {"credentials added then exported",
       [&] {
         dialogs.passwords.push_back(std::string("export"));
         dialogs.credentials = [&](CServer& s, bool& changed) {
           s.GetCredentials()->AddPassword("Alpha", "one");
           EXPECT_TRUE(s.SaveCredentials(Path("exported.q7pwd"), false));
           // Exported, the store counts as unchanged: only the dialog knows better.
           EXPECT_EQ(s.GetCredentials()->GetFlags() & q7::CCredentials::kModified, 0u);
           changed = true;
           return IDCANCEL;
         };
       },
       [&] { c.EditCredentials(); }, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(c.Save());
    ASSERT_FALSE(c.IsModified());
    k.set();
    k.run();
    EXPECT_EQ(c.IsModified(), k.modified);
    EXPECT_EQ(c.GetServer(), server);  // the live server is edited in place
  }
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"credentials 3", "filters 0", "cluster", "credentials 3"}));
  EXPECT_NE(q7test::ReadFile(home / "exported.q7pwd").find("Credentials"), std::string::npos);
}

// Run inside a user and mount namespace by the next test: Q7_SAVE_TARGET names a file holding "OLD" on a
// read-only file system.
TEST_F(ServerController, SaveOntoAReadOnlyFileSystemInChild) {
  const char* target = std::getenv("Q7_SAVE_TARGET");
  if (!target) GTEST_SKIP() << "run by SaveOntoAReadOnlyFileSystemFailsAndKeepsTheMark";
  CConfig& c = Make();
  c.MarkModified();
  c.GetPath() = std::filesystem::path(target).wstring();
  EXPECT_FALSE(c.Save());
  EXPECT_TRUE(c.IsModified());
  EXPECT_EQ(q7test::ReadFile(target), "OLD");
}

TEST_F(ServerController, ASaveWhoseMasterPasswordIsRefusedWritesNothing) {
  CConfig& c = Make();
  c.GetServer()->GetCredentials()->AddPassword("Alpha", "one");
  ASSERT_TRUE(c.IsModified());
  q7test::WriteFile(home / "kept.q7cfg", "OLD");
  c.GetPath() = Path("kept.q7cfg");
  dialogs.passwords = {std::nullopt};
  EXPECT_FALSE(c.Save());
  EXPECT_EQ(dialogs.prompts.size(), 1u);
  EXPECT_TRUE(c.IsModified());
  EXPECT_EQ(q7test::ReadFile(home / "kept.q7cfg"), "OLD");
  EXPECT_TRUE(c.GetServer()->HasFlags(CClient::Modified));
}

TEST_F(ServerController, SaveOntoAReadOnlyFileSystemFailsAndKeepsTheMark) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string ro = (home / "ro").string();
  std::filesystem::create_directories(ro);
  const std::string probe = q7test::RunCommand("unshare -rm sh -c " + q7test::ShellQuote("mount -t tmpfs tmpfs " + ro));
  if (!probe.empty()) GTEST_SKIP() << "a tmpfs cannot be mounted in a user and mount namespace here: " << probe;
  const std::string script = "set -e; mount -t tmpfs -o size=1m tmpfs " + ro + "; printf OLD > " + ro +
                             "/cfg.q7cfg; mount -o remount,ro " + ro + "; Q7_SAVE_TARGET=" + ro +
                             "/cfg.q7cfg exec " + self +
                             " --gtest_filter=ServerController.SaveOntoAReadOnlyFileSystemInChild";
  const std::string output = q7test::RunCommand("unshare -rm sh -c " + q7test::ShellQuote(script));
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// The credentials of a store in the clear, as one text.
std::string CredentialsText(CServer& server) {
  return q7::testing::PrintXml("Root", [&](IChunkWriter* w) { server.GetCredentials()->SaveEntries(w); });
}

TEST_F(ServerController, CopiesAnEncryptedStoreWithoutAskingEachWithItsOwnPasswordAndAFailedCopyOpensNothing) {
  CConfig& c = Make();
  CServer* live = c.GetServer();
  live->GetCredentials()->AddPassword("Alpha", "one");
  live->GetCredentials()->AddPassword("Beta", "two");
  const std::string original = CredentialsText(*live);
  ASSERT_NE(original.find("Beta"), std::string::npos);
  c.GetPath() = Path("secure.q7cfg");
  dialogs.passwords.push_back(std::string("master"));
  ASSERT_TRUE(c.Save());
  ASSERT_EQ(dialogs.prompts.size(), 1u);
  EXPECT_EQ(dialogs.prompts[0], (std::pair<std::wstring, bool>(L"secure", true)));
  // The file holds them encrypted.
  const std::string file = q7test::ReadFile(home / "secure.q7cfg");
  EXPECT_NE(file.find("Digest"), std::string::npos);
  EXPECT_EQ(file.find("Beta"), std::string::npos);

  log.savePasswords.clear();
  std::vector<std::string> copies;
  dialogs.items = [&](CServer& copy, const CItemsDialogStart& start) {
    EXPECT_EQ(start.item, nullptr);
    EXPECT_NE(&copy, live);
    EXPECT_FALSE(copy.HasFlags(CClient::Started));
    copies.push_back(CredentialsText(copy));
    return IDCANCEL;
  };
  c.EditItems();
  c.EditItems();
  EXPECT_EQ(dialogs.prompts.size(), 1u);  // nobody was asked
  EXPECT_EQ(copies, (std::vector<std::string>{original, original}));
  ASSERT_EQ(log.savePasswords.size(), 2u);
  EXPECT_NE(log.savePasswords[0], log.savePasswords[1]);
  for (const std::string& password : log.savePasswords) {
    EXPECT_EQ(password.size(), 32u);
    for (char ch : password) EXPECT_TRUE(ch > ' ' && ch <= '~') << password;
  }
  EXPECT_EQ(c.GetServer(), live);
  EXPECT_TRUE(live->OnPasswordGet && live->OnPasswordFailed);  // given back

  // A copy that could not be written or read back opens no dialog; the live server runs on.
  for (bool* fault : {&log.failSave, &log.failLoad}) {
    *fault = true;
    dialogs.opened.clear();
    c.EditItems();
    c.AddItem();
    c.EditItemsAt(L"Nothing", L"", false);
    EXPECT_TRUE(dialogs.opened.empty());
    EXPECT_EQ(c.GetServer(), live);
    EXPECT_TRUE(live->HasFlags(CClient::Started));
    *fault = false;
  }
}

TEST_F(ServerController, ItemDialogsEditACopyThatOkInstallsAndCancelDrops) {
  CConfig& c = Make();
  ASSERT_TRUE(c.Load(WriteConfig("items.q7cfg", {{L"Car 1", {L"Live", L"Export"}}, {L"Car 2", {}}})));
  EXPECT_FALSE(c.IsModified());
  CServer* live = c.GetServer();
  EXPECT_TRUE(live->HasFlags(CClient::Started));
  EXPECT_EQ(live->GetItems().Size(), 2u);
  EXPECT_EQ(c.GetPath(), Path("items.q7cfg"));

  // Cancel: the same server runs on, the flag as it was.
  c.EditItems();
  c.EditItemsAt(L"Car 1", L"", false);
  EXPECT_EQ(c.GetServer(), live);
  EXPECT_TRUE(live->HasFlags(CClient::Started));
  EXPECT_FALSE(c.IsModified());
  EXPECT_TRUE(log.deleted.size() >= 2);  // the two copies went

  // OK without a change: the copy replaces the server, which is stopped and deleted before the refresh.
  dialogs.items = [](CServer&, const CItemsDialogStart&) { return IDOK; };
  host.refreshSaw.clear();
  log.deleted.clear();
  c.EditItems();
  CServer* copy = c.GetServer();
  EXPECT_NE(copy, live);
  EXPECT_TRUE(copy->HasFlags(CClient::Started));
  EXPECT_EQ(copy->GetItems().Size(), 2u);
  EXPECT_TRUE(c.IsModified());
  ASSERT_FALSE(host.refreshSaw.empty());
  EXPECT_EQ(host.refreshSaw.back(), copy);
  EXPECT_EQ(log.deleted, (std::vector<CServer*>{live}));
  EXPECT_TRUE(copy->OnChanged && copy->OnPasswordGet && copy->OnPasswordFailed && copy->GetVersionText &&
              copy->OnItemDataArrived && copy->OnStarted && copy->OnClusterStateChanged);

  // Items and outputs by their web identifiers.
  dialogs.items = nullptr;
  dialogs.starts.clear();
  const std::string car1 = q7::MakeWebId("Car 1");
  c.EditItem(car1);
  c.EditItemInput(car1);
  c.EditItemOutput(car1, q7::MakeWebId("Export"));
  c.EditItemOutput(car1, q7::MakeWebId("Nothing"));
  c.EditItemOutput(q7::MakeWebId("Nothing"), q7::MakeWebId("Export"));
  c.EditItem(q7::MakeWebId("car 1"));
  ASSERT_EQ(dialogs.starts.size(), 4u);
  struct Want {
    int page;
    std::wstring output;
  } wants[] = {{0, L""}, {1, L""}, {0, L"Export"}, {1, L""}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(dialogs.starts[i].item, nullptr);
    EXPECT_EQ(dialogs.starts[i].item->GetName(), L"Car 1");
    if (wants[i].output.empty()) {
      EXPECT_EQ(dialogs.starts[i].page, wants[i].page);
    }
    EXPECT_EQ(dialogs.starts[i].output, wants[i].output);
  }
  c.SelectItem(q7::MakeWebId("Car 2"));
  c.SelectItem(q7::MakeWebId("Car 3"));
  EXPECT_EQ(host.selected, (std::vector<std::wstring>{L"Car 2", L""}));

  // Renamed in the dialog: each is found under its new name once the copy is installed.
  dialogs.items = [](CServer&, const CItemsDialogStart& start) {
    start.item->SetName(L"Car 9");
    auto output = start.item->GetOutputs().Find(L"Live");
    output->Bind(start.item.get(), L"Replay");
    return IDOK;
  };
  c.EditItemsAt(L"Car 1", L"Live", false);
  CServer* renamed = c.GetServer();
  ASSERT_NE(renamed->GetItems().Find(L"Car 9"), nullptr);
  EXPECT_EQ(renamed->GetItems().Find(L"Car 1"), nullptr);
  EXPECT_NE(renamed->GetItems().Find(L"Car 9")->GetOutputs().Find(L"Replay"), nullptr);
  EXPECT_EQ(renamed->GetItems().Find(L"Car 9")->GetOutputs().Find(L"Live"), nullptr);

  // A new item and its outputs are filed under the names the dialog gave them.
  dialogs.newItem = [](CServer&, CItem& item) {
    item.SetName(L"Car 5");
    auto output = item.CreateOutput();
    item.GetOutputs().Add(output);  // added under its first, empty name
    output->Bind(&item, L"Pit");
    return IDOK;
  };
  c.AddItem();
  auto added = c.GetServer()->GetItems().Find(L"Car 5");
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added->GetOutputs().Find(L"Pit"), nullptr);
  EXPECT_EQ(added->GetOutputs().Size(), 1u);
  // Cancelled, it goes with its copy.
  dialogs.newItem = [](CServer&, CItem& item) {
    item.SetName(L"Car 6");
    return IDCANCEL;
  };
  CServer* before = c.GetServer();
  c.AddItem();
  EXPECT_EQ(c.GetServer(), before);
  EXPECT_EQ(before->GetItems().Find(L"Car 6"), nullptr);
}

TEST_F(ServerController, WhatWouldReplaceTheServerDuringADialogRunsAfterIt) {
  CConfig& c = Make();
  const std::wstring path = WriteConfig("later.q7cfg", {{L"Later", {}}});
  CServer* live = c.GetServer();
  int nested = 0;
  dialogs.filters = [&](CServer&) {
    EXPECT_TRUE(c.IsBusy());
    // A posted task or an automation call served by the dialog's loop.
    EXPECT_FALSE(c.Load(path));
    c.EditItems();
    c.AddItem();
    c.SetServer(nullptr, false);
    ++nested;
    return IDOK;
  };
  c.EditFilters();
  EXPECT_EQ(nested, 1);
  EXPECT_FALSE(c.IsBusy());
  EXPECT_EQ(c.GetServer(), live);
  EXPECT_EQ(live->GetItems().Size(), 0u);
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"filters 0"}));
  EXPECT_EQ(host.Posted(), 4u);

  dialogs.filters = nullptr;
  host.Drain();
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"filters 0", "items", "new item"}));
  EXPECT_EQ(c.GetServer(), nullptr);  // the last one asked for no server
  // Work still queued for a controller that is gone does nothing.
  c.SetServer(std::make_unique<CServer>(), false);
  dialogs.items = [&](CServer&, const CItemsDialogStart&) {
    c.EditItems();
    return IDCANCEL;
  };
  c.EditItems();
  EXPECT_EQ(host.Posted(), 1u);
  config.reset();
  host.Drain();
}

TEST_F(ServerController, TheMasterPasswordComesFromTheCacheUntilItIsWrong) {
  // Two files of one store name under different master passwords, each written by a controller of its own.
  for (const auto& [folder, password] : {std::pair<std::string, std::string>{"a", "first"}, {"b", "second"}}) {
    FakeDialogs writing;
    writing.passwords = {password};
    CConfig writer(host, writing);
    writer.GetServer()->GetCredentials()->AddPassword("Alpha", "one");
    std::filesystem::create_directories(home / folder);
    writer.GetPath() = Path(folder + "/store.q7cfg");
    ASSERT_TRUE(writer.Save());
    EXPECT_EQ(writing.prompts, (std::vector<std::pair<std::wstring, bool>>{{L"store", true}}));
  }
  const auto box = [] {
    const std::vector<vrn::msgbox::Call> calls = vrn::msgbox::TakeCalls();
    for (const auto& call : calls) {
      EXPECT_EQ(call.text, L"The Credentials File could not be loaded as the password is incorrect.");
      EXPECT_EQ(call.caption, L"Incorrect Password?");
      EXPECT_EQ(call.style, MB_OK | MB_ICONWARNING);
    }
    return calls.size();
  };
  const auto opened = [this] { return CredentialsText(*config->GetServer()).find("Alpha") != std::string::npos; };

  CConfig& c = Make();
  dialogs.passwords = {std::string("first")};
  ASSERT_TRUE(c.Load(Path("a/store.q7cfg")));
  EXPECT_TRUE(opened());
  EXPECT_EQ(dialogs.prompts, (std::vector<std::pair<std::wstring, bool>>{{L"store", false}}));
  // Opened again: the cache answers.
  ASSERT_TRUE(c.Load(Path("a/store.q7cfg")));
  EXPECT_TRUE(opened());
  EXPECT_EQ(dialogs.prompts.size(), 1u);
  EXPECT_EQ(box(), 0u);
  // The other file of that name: the cached password is wrong, the box says so, and the retry asks.
  dialogs.passwords = {std::string("second")};
  vrn::msgbox::QueueAnswer(IDOK);
  ASSERT_TRUE(c.Load(Path("b/store.q7cfg")));
  EXPECT_TRUE(opened());
  EXPECT_EQ(box(), 1u);
  EXPECT_EQ(dialogs.prompts.size(), 2u);

  // A fresh cache: two wrong typed passwords give two boxes and leave the store unopened.
  Make();
  dialogs.prompts.clear();
  dialogs.passwords = {std::string("bad"), std::string("worse")};
  ASSERT_TRUE(config->Load(Path("a/store.q7cfg")));
  EXPECT_FALSE(opened());
  EXPECT_EQ(box(), 2u);
  EXPECT_EQ(dialogs.prompts.size(), 2u);
  // A wrong one, then the right one.
  dialogs.passwords = {std::string("bad"), std::string("first")};
  ASSERT_TRUE(config->Load(Path("a/store.q7cfg")));
  EXPECT_TRUE(opened());
  EXPECT_EQ(box(), 1u);
  // Cancelled: no box, nothing opened.
  Make();
  dialogs.passwords = {std::nullopt};
  ASSERT_TRUE(config->Load(Path("a/store.q7cfg")));
  EXPECT_FALSE(opened());
  EXPECT_EQ(box(), 0u);
}

TEST_F(ServerController, DestructionStopsTheServerWithoutHearingOfIt) {
  Make();
  CServer* server = config->GetServer();
  const int refreshes = host.refreshes;
  config.reset();
  EXPECT_EQ(host.refreshes.load(), refreshes);  // the stop reported nothing to the controller
  EXPECT_EQ(log.deleted, (std::vector<CServer*>{server}));
}

// A simulator whose output exports, under a name of this process's own.
std::string SimulatorConfig(const std::string& name) {
  return "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"" + name +
         "\"><Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol><Transport id=\"Voren.Simulator\">"
         "<Settings chandesc=\"" Q7_EXAMPLES_DIR "/simulator-channels.xml\"/></Transport></Input><Outputs>"
         "<Output Name=\"Live\"><DAQ><Actions><Export Name=\"" + name +
         "\"/></Actions></DAQ></Output></Outputs></Item></Items></Telemetry>\n";
}

TEST_F(ServerController, ItemDataFromTheIOThreadsWhileTheServerIsReplaced) {
  ASSERT_TRUE(q7::InitialisePipelineComponents());
  const std::string name = "ControllerSim" + std::to_string(getpid());
  q7test::WriteFile(home / "sim.q7cfg", SimulatorConfig(name));
  CConfig& c = Make();
  ASSERT_TRUE(c.Load(Path("sim.q7cfg")));
  const auto arrived = [&] {
    std::lock_guard lock(host.mutex);
    return host.itemData.size();
  };
  dialogs.items = [](CServer&, const CItemsDialogStart&) { return IDOK; };
  for (int round = 0; round < 4; ++round) {
    const std::size_t before = arrived();
    ASSERT_TRUE(q7test::WaitUntil([&] { return arrived() > before; })) << round;
    CServer* old = c.GetServer();
    c.EditItems();
    ASSERT_NE(c.GetServer(), old);
    host.Drain();
  }
  config.reset();
  std::lock_guard lock(host.mutex);
  for (const auto& [item, output] : host.itemData) {
    EXPECT_EQ(item, std::wstring(name.begin(), name.end()));
    EXPECT_EQ(output, L"Live");
  }
}

// A posting host that notes what reached the UI thread.
class NotingHost final : public q7::CPostingConfigHost {
 public:
  HWND GetOwnerWindow() override { return nullptr; }
  void SelectItemInDetails(const std::wstring&) override {}
  std::vector<std::wstring> seen;

 protected:
  void NotifyItemDataArrived(const std::wstring& item, const std::wstring& output) override {
    Note(item + L"/" + output);
  }
  void NotifyServerStarted() override { Note(L"started"); }
  void NotifyClusterState(bool hasManager, CClient::ClusterStateE state) override {
    Note(L"cluster " + std::to_wstring(hasManager) + std::to_wstring(state));
  }
  void NotifyRefresh() override { Note(L"refresh"); }

 private:
  void Note(const std::wstring& what) {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    seen.push_back(what);
  }
  const std::thread::id ui = std::this_thread::get_id();
};

TEST(PostingConfigHost, EveryReportOfAnotherThreadRunsOnceOnTheUIThreadInOrder) {
  ASSERT_NE(CreateAsyncExecuteWindow(), nullptr);
  {
    NotingHost host;
    std::thread([&] {
      host.PostItemDataArrived(L"Car", L"Live");
      host.PostConfigChanged();
      host.PostItemDataArrived(L"Car", L"Live");
      host.PostClusterState(true, CClient::Slave);
      host.RefreshServerViews();
    }).join();
    EXPECT_TRUE(host.seen.empty());
    plat::ui::PumpMessages();
    EXPECT_EQ(host.seen, (std::vector<std::wstring>{L"Car/Live", L"started", L"Car/Live", L"cluster 11", L"refresh"}));
    host.PostItemDataArrived(L"Car", L"Late");
  }
  // The host went before its last report ran: nothing runs.
  plat::ui::PumpMessages();
  DestroyAsyncExecuteWindow();
}

TEST(MasterPassword, TheCacheAnswersOnlyAFirstAttemptForTheSameStore) {
  FakeDialogs dialogs;
  q7::CMasterPasswordCache cache;
  struct Case {
    UINT mode;
    const wchar_t* store;
    std::optional<std::string> typed;  // queued for the prompt
    bool result;
    bool prompted;
    std::string password;
  } cases[] = {
      {q7::kPromptMayUseCache, L"one", std::string("pw1"), true, true, "pw1"},   // nothing cached yet
      {q7::kPromptMayUseCache, L"one", std::nullopt, true, false, "pw1"},         // cached
      {q7::kPromptMayUseCache | q7::kPromptSaving, L"one", std::nullopt, true, false, "pw1"},
      {0, L"one", std::string("pw2"), true, true, "pw2"},                         // not a first attempt
      {q7::kPromptMayUseCache, L"One", std::nullopt, false, true, ""},            // names are exact; cancelled
      {q7::kPromptMayUseCache, L"one", std::nullopt, true, false, "pw2"},         // a cancel keeps the cache
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << " " << k.store);
    dialogs.passwords = {k.typed};
    dialogs.prompts.clear();
    bool cancelled = false;
    std::string password;
    EXPECT_EQ(q7::PromptMasterPassword(cache, dialogs, nullptr, k.store, k.mode, cancelled, password), k.result);
    EXPECT_EQ(cancelled, !k.result);
    EXPECT_EQ(dialogs.prompts.size(), k.prompted ? 1u : 0u);
    EXPECT_EQ(password, k.password);
  }
  q7::ClearMasterPassword(cache);
  EXPECT_TRUE(cache.password.empty());
  EXPECT_EQ(cache.key, L"one");
  dialogs.passwords = {std::nullopt};
  bool cancelled = false;
  std::string password;
  EXPECT_FALSE(q7::PromptMasterPassword(cache, dialogs, nullptr, L"one", q7::kPromptMayUseCache, cancelled, password));
}

TEST_F(ServerController, KeepsTheFirstInstallerVersionText) {
  Make();
  IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
  CServer* server = config->GetServer();
  ASSERT_TRUE(server->GetVersionText);
  prefs->SetString("Voren.QM.InstallerVersion", L"");
  EXPECT_EQ(server->GetVersionText(), "");
  prefs->SetString("Voren.QM.InstallerVersion", L"7.1 \u00e9");
  EXPECT_EQ(server->GetVersionText(), "7.1 \xc3\xa9");
  prefs->SetString("Voren.QM.InstallerVersion", L"8.0");
  EXPECT_EQ(server->GetVersionText(), "7.1 \xc3\xa9");
}

}  // namespace
