/*
 * Checks CContext from construction to release: metadata searches and cache, discovered servers,
 * configuration folder, image catalogues, control port, colours and the threads it leaves behind.
 * A fixture puts a manual clock and a set of preferences in place before each test body and takes
 * them away after it, so a context made in the body lives wholly between the two. Fakes handed in
 * through the context's services write down each call in a vector that the test declares ahead of
 * the context, because the destructor still calls them. Work that runs on the pool is checked
 * after the context is gone or its I/O service stopped.
 */
#include <algorithm>
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/qm_prefs_mgr.h"
#include "platform/discovery/announcer.h"
#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "server/core/context.h"
#include "server/core/discovery_announce.h"
#include "server/runtime/config_folder.h"
#include "server/net/http_server.h"
#include "tests/log_capture/log_capture.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

using q7::CContext;
using vrn::discovery::CServiceInfo;

namespace {

constexpr const char* kSearchPath = "Voren.QM.Directories.MetaDataSearchPath";
constexpr const char* kMetaFolder = "Voren.QM.Directories.MetaDataFolder";

// Linux lists each thread of the process as one numbered entry in this folder, so counting the
// names without a leading dot gives the number of threads and skips "." and "..". The result is 0
// if the folder cannot be opened.
int TasksListed() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// The warm-up sits in the initialiser of a static, so it runs on the first call alone; later calls
// just count. Tests take one count before they make a context and wait for the same number after
// its release.
int ThreadCount() {
  // ThreadSanitizer starts a thread of its own when the program makes its first; one made and joined
  // before the first count keeps it out of the difference. A joined thread stays listed until the kernel
  // has reaped it, a moment after the join: the first count waits for that.
  static const bool warmed = [] {
    const int alone = TasksListed();
    std::thread([] {}).join();
    q7test::WaitUntil([alone] { return TasksListed() <= alone; });
    return true;
  }();
  (void)warmed;
  return TasksListed();
}

// Makes the missing parent folders first, so a test can name a file in a folder that does not
// exist yet.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  q7test::WriteFile(path, text);
}

// A manager that records what the context asks of it.
class CFakeManager final : public vrn::discovery::IManager {
 public:
  // The vector is borrowed and must outlive the manager, which still records Stop, RemoveType and
  // SetClient while the context is being destroyed.
  explicit CFakeManager(std::vector<std::string>* calls) : m_calls(calls) {}
  // A null client is written down differently, so a test can tell the client being set at the
  // start from its being taken away at the end.
  void SetClient(vrn::discovery::IBaseClient* c) override { m_calls->push_back(c ? "SetClient" : "SetClient(none)"); }
  void Start() override { m_calls->push_back("Start"); }
  void Stop() override { m_calls->push_back("Stop"); }
  void Refresh() override { m_calls->push_back("Refresh"); }
  void AddType(const char* type, bool option) override {
    m_calls->push_back(std::string("AddType ") + type + (option ? " 1" : " 0"));
  }
  void RemoveType(const char* type) override { m_calls->push_back(std::string("RemoveType ") + type); }
  // Methods with nothing to record leave the vector alone, so the exact comparisons in the tests
  // do not depend on whether the context calls them.
  void SetEnabled(bool) override {}
  void RaiseClientEvent(std::uintptr_t) override {}
  void RaiseClientSignal() override {}
  void Resolve(const CServiceInfo& record) override { m_calls->push_back("Resolve " + record.loc); }
  std::uint8_t GetCanBitrate() override { return 0; }
  void SetCanBitrate(std::uint8_t) override {}
  bool ApplyCanBitrate() override { return false; }

 private:
  std::vector<std::string>* m_calls;
};

// Builds an IPv6 link-local record. A server may have several records under one name; loc tells
// them apart, and so does the last address byte: last = 9 gives fe80::9, read back in the tests as
// address[15]. The scope matters because a link-local address is only unique on its own interface.
CServiceInfo Record(const std::string& name, const std::string& loc, std::uint8_t last = 1, std::uint32_t scope = 7) {
  CServiceInfo r;
  r.name = name;
  r.loc = loc;
  r.type = "_voren-q7._tcp";
  r.endpoint.family = vrn::CIPEndpoint::kFamilyIPv6;
  r.endpoint.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
  r.endpoint.port = 8888;
  r.endpoint.scopeId = scope;
  return r;
}

// Copies the locs out inside the callback, so no reference into the server map is kept after
// WithServers returns. The order is that of the records, which RotateServer changes. An unknown
// name gives an empty list.
std::vector<std::string> Locs(CContext& context, const std::string& name) {
  return context.GetDiscoveryClient().WithServers([&](auto& servers) {
    std::vector<std::string> locs;
    if (auto it = servers.find(name); it != servers.end())
      for (const auto& r : it->second) locs.push_back(r.loc);
    return locs;
  });
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetClock(clock);
    prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
    // This is the fixture's own reference, given back by Release in TearDown.
    prefs->AddRef();
    prefs->RegisterDefaults();
    prefs->SetRootName("Voren.QM");
    prefs->LoadAll();
    GetAppContext()->SetPrefsMgr(prefs);
    // Set after LoadAll, so that a loaded value cannot replace it. It keeps the documents the
    // tests store inside the temporary home.
    prefs->SetString(kMetaFolder, (home / "meta").wstring());
  }
  // The application context lets go of the preferences before the fixture drops its reference, so
  // no pointer to a released object stays behind there.
  void TearDown() override {
    GetAppContext()->SetPrefsMgr(nullptr);
    prefs->Release();
    plat::SetClock(nullptr);
  }
  // Both prefixes are matched at position 0 only. The heading "Meta Data Search Path(s) :" and its
  // bullet lines fit neither, so reloading the path adds nothing here. Because the result is
  // sorted, an expected list must be sorted too.
  std::vector<std::wstring> SearchLines() {
    std::vector<std::wstring> lines;
    for (const auto& line : log.Lines())
      if (line.text.rfind(L"Meta Data Search for", 0) == 0 || line.text.rfind(L"Meta Data Search Found", 0) == 0)
        lines.push_back(line.text);
    std::sort(lines.begin(), lines.end());  // searches run side by side on the pool
    return lines;
  }

  q7test::TempHome home;
  q7::testing::CLogCapture log;
  // Time moves only when a test calls Advance or Set, so the search interval can be hit to the
  // millisecond without sleeping.
  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(100000);
  CQMPrefsMgr* prefs = nullptr;
};

// The name below is these sixteen bytes as lower-case hex, two digits each, so 11 ends it as "0b".
// Change both together: the tests write files under the name and search by the bytes.
const std::uint8_t kId[16] = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::wstring kIdName = L"deadbeef000102030405060708090a0b";

}  // namespace

TEST_F(ContextTest, SearchPathSplitsAtEverySeparatorAndLogsTheFolders) {
  // An empty piece before or between separators counts as a folder, but nothing follows a final
  // separator: ";a" gives "" and "a", while "a;" gives just "a".
  struct Case {
    const wchar_t* path;
    std::vector<std::wstring> folders;
  } cases[] = {
      {L"", {}},
      {L";a", {L"", L"a"}},
      {L"a;", {L"a"}},
      {L"a;;b", {L"a", L"", L"b"}},
  };
  // One context serves all the cases, so each reload must replace the folders of the case before
  // it, not add to them.
  CContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    prefs->SetString(kSearchPath, c.path);
    log.Clear();
    context.ReloadMetaDataSearchPath();
    EXPECT_EQ(context.GetSearchFolders(), c.folders);
    std::vector<q7::testing::LogLine> expected;
    // Without folders even the heading is left out of the log.
    if (!c.folders.empty()) {
      expected.push_back({kLogInfo, L"Meta Data Search Path(s) :"});
      for (const auto& f : c.folders) expected.push_back({kLogInfo, L"\u2022 " + f});
    }
    const auto lines = log.Lines();
    // The loop below indexes both lists by the same count, so a difference in length has to end
    // the test here.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].level, expected[i].level);
      EXPECT_EQ(lines[i].text, expected[i].text);
    }
  }
  // An empty path: no search at all.
  prefs->SetString(kSearchPath, L"");
  context.ReloadMetaDataSearchPath();
  context.SearchMetaDataFile(kId);
  context.GetIOService().Stop();
  EXPECT_TRUE(SearchLines().empty());
}

TEST_F(ContextTest, SearchesAreThrottledPerNameAndTheFirstFolderHoldingTheFileWins) {
  // The first folder exists but lacks the file, so the search has to go on past it. The other two
  // hold it with different text, which shows later which copy was taken.
  Write(home / "s1" / "other", "x");
  Write(home / "s2" / std::filesystem::path(kIdName), "second");
  Write(home / "s3" / std::filesystem::path(kIdName), "third");
  prefs->SetString(kSearchPath, (home / "s1").wstring() + L";" + (home / "s2").wstring() + L";" +
                                    (home / "s3").wstring());
  {
    CContext context;
    context.ReloadMetaDataSearchPath();
    context.SearchMetaDataFile(kId);
    // The first search ran at 100000, so this one comes at 104999 and is refused. The next, at
    // 105000, must run, which also shows that a refused call does not start the interval anew.
    clock->Advance(4999);
    context.SearchMetaDataFile(kId);  // too soon: nothing
    clock->Advance(1);
    context.SearchMetaDataFile(kId);  // 5000 ms after the first: searches again, though it was found
    // The other fifteen bytes are zero, which gives the name "01" followed by thirty zeros. No
    // folder holds it, so it logs its "for" line without a "Found" line.
    const std::uint8_t other[16] = {1};
    context.SearchMetaDataFile(other);  // another name has a time of its own
  }  // the release lets the searches run to their end
  const std::wstring found = L"Meta Data Search Found '" + (home / "s2" / std::filesystem::path(kIdName)).wstring() + L"'";
  std::vector<std::wstring> expected{L"Meta Data Search for '" + kIdName + L"' ...", found,
                                     L"Meta Data Search for '" + kIdName + L"' ...", found,
                                     L"Meta Data Search for '01000000000000000000000000000000' ..."};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SearchLines(), expected);
  // A found file is copied to the metadata folder under the same name; its text shows that it came
  // from s2 and not s3.
  EXPECT_EQ(q7test::ReadFile(home / "meta" / std::filesystem::path(kIdName)), "second");
}

TEST_F(ContextTest, TheFirstSearchOfANameRunsAlsoRightAfterTheClockStarted) {
  Write(home / "s1" / std::filesystem::path(kIdName), "first");
  prefs->SetString(kSearchPath, (home / "s1").wstring());
  // At 10 ms a name never searched must not pass for one searched at time 0: 10 - 0 is less than
  // 5000, and the first search would be refused.
  clock->Set(10);  // a monotonic clock that started moments ago
  {
    CContext context;
    context.ReloadMetaDataSearchPath();
    context.SearchMetaDataFile(kId);
  }
  EXPECT_EQ(SearchLines().size(), 2u);  // "for" and "Found"
  EXPECT_EQ(q7test::ReadFile(home / "meta" / std::filesystem::path(kIdName)), "first");
}

TEST_F(ContextTest, MetaDataStoredIsLoadedBack) {
  CContext context;
  EXPECT_EQ(context.GetMetaDataFolder(), (home / "meta").wstring());
  std::vector<std::uint8_t> document;
  EXPECT_FALSE(context.LoadMetaData(kId, document));
  // The shell's printf adds no newline, so the digest covers exactly the bytes given to
  // StoreMetaData. The text stands between single quotes in that command and so must not contain
  // one.
  const std::string text = "<MetaData/>";
  std::uint8_t id[16];
  // The cache keeps a document only under its own digest.
  ASSERT_EQ(std::system(("printf '%s' '" + text + "' | md5sum > " + (home / "md5").string()).c_str()), 0);
  // md5sum prints 32 hex digits and then a file name; only the digits are kept, and the loop turns
  // each pair into one byte.
  const std::string hex = q7test::ReadFile(home / "md5").substr(0, 32);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  context.StoreMetaData(id, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  ASSERT_TRUE(context.LoadMetaData(id, document));
  EXPECT_EQ(std::string(document.begin(), document.end()), text);
}

TEST_F(ContextTest, DiscoveredServersFollowTheEvents) {
  std::vector<std::string> calls;
  CContext::Services services;
  services.makeManager = [&] { return std::make_unique<CFakeManager>(&calls); };
  {
    CContext context(services);
    // Construction alone makes these five calls. The types and the client are in place before
    // Start, so there is a receiver for whatever the manager finds.
    EXPECT_EQ(calls, (std::vector<std::string>{"AddType _voren-q7-clstr._tcp 0", "AddType _voren-q7._tcp 1",
                                               "SetClient", "Start", "Refresh"}));
    auto& client = context.GetDiscoveryClient();
    client.OnInterfaceAdded(Record("srv", "A", 1));
    client.OnInterfaceAdded(Record("srv", "B", 2));
    client.OnInterfaceAdded(Record("srv", "C", 3));
    client.OnInterfaceAdded(Record("one", "X"));
    // The first record moves to the end: A, B, C becomes B, C, A. The checks that follow build on
    // this order.
    context.RotateServer("srv");
    EXPECT_EQ(Locs(context, "srv"), (std::vector<std::string>{"B", "C", "A"}));
    // A single record stays as it is, and a name without records is accepted.
    context.RotateServer("one");
    context.RotateServer("none");
    EXPECT_EQ(Locs(context, "one"), (std::vector<std::string>{"X"}));

    calls.clear();
    context.DiscoverServer("srv");
    context.DiscoverServer("none");
    // Each record of the server is resolved in its present order, and the unknown name adds no
    // call.
    EXPECT_EQ(calls, (std::vector<std::string>{"Resolve B", "Resolve C", "Resolve A"}));

    // Same name and loc as an existing record, with a new address and scope. It replaces that
    // record where it stands, so in B, C, A the new values appear at index 1.
    auto changed = Record("srv", "C", 9, 5);
    client.OnInterfaceChanged(changed);
    std::vector<vrn::CIPEndpoint> endpoints;
    context.ResolveServer("srv", endpoints, true);
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(endpoints[1].address[15], 9);
    EXPECT_EQ(endpoints[1].scopeId, 5u);
    EXPECT_EQ(endpoints[0].port, 8888);
    endpoints.clear();
    // With false as the last argument the same endpoint comes back with scope 0 instead of 5.
    context.ResolveServer("srv", endpoints, false);
    EXPECT_EQ(endpoints[1].scopeId, 0u);

    // Given scope 4 on purpose, so that the 0 expected below cannot simply be the record's own
    // value.
    auto loopback = Record("lo", "L", 0, 4);
    loopback.endpoint.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    client.OnInterfaceAdded(loopback);
    endpoints.clear();
    context.ResolveServer("lo", endpoints, true);
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].scopeId, 0u);  // ::1 never carries a scope

    client.OnInterfaceRemoved("_voren-q7._tcp", "one", "X");  // its last record: the name goes
    endpoints.clear();
    context.ResolveServer("one", endpoints, true);
    EXPECT_TRUE(endpoints.empty());
    EXPECT_TRUE(Locs(context, "one").empty());
    // Taking one record out keeps the order of the others: B, C, A becomes C, A.
    client.OnInterfaceRemoved("_voren-q7._tcp", "srv", "B");
    EXPECT_EQ(Locs(context, "srv"), (std::vector<std::string>{"C", "A"}));
    // Removes the server with both remaining records in one event, where OnInterfaceRemoved takes
    // out one at a time.
    client.OnServiceRemoved("_voren-q7._tcp", "srv");
    EXPECT_TRUE(Locs(context, "srv").empty());
    // Leaves only the calls made by the destructor for the comparison after the block.
    calls.clear();
  }
  // The release stops the manager first, then removes the types in the reverse of the order they
  // were added, and takes the client away last.
  EXPECT_EQ(calls, (std::vector<std::string>{"Stop", "RemoveType _voren-q7._tcp", "RemoveType _voren-q7-clstr._tcp",
                                             "SetClient(none)"}));
}

TEST_F(ContextTest, MadeAndReleasedTwiceLeavesNoThread) {
  const int before = ThreadCount();
  // The second round shows that Instance can build a new context after Release, and that the
  // pointer the server layer sees follows it both times.
  for (int i = 0; i < 2; ++i) {
    CContext::Instance();
    EXPECT_EQ(q7::GetServerContext(), &CContext::Instance());
    // A lower bound, so the context may run more threads than four without breaking the test.
    EXPECT_GE(ThreadCount(), before + 4);
    CContext::Release();
    EXPECT_EQ(q7::GetServerContext(), nullptr);
    // The pool's joined threads stay listed a moment after their join, until the kernel has reaped them.
    EXPECT_TRUE(q7test::WaitUntil([before] { return ThreadCount() == before; })) << ThreadCount() << " for " << before;
  }
}

TEST_F(ContextTest, TheConfigurationFolderIsCanonicalAndReachesTheLayersBelow) {
  {
    CContext context;
    context.SetConfigFolder(L"/data/x/../configs");
    EXPECT_EQ(context.GetConfigFolder(), L"/data/configs");
    EXPECT_EQ(q7::GetConfigFolder(), L"/data/configs");
  }
  // The lower layer's copy is emptied when the context goes, so no folder carries over to the next
  // one.
  EXPECT_EQ(q7::GetConfigFolder(), L"");
}

TEST_F(ContextTest, WithoutADiscoveryServiceThereIsNoAnnouncer) {
  CContext context;
  EXPECT_EQ(context.GetAnnouncer(), nullptr);
  // The port reads 0 as long as the HTTP server has not been started.
  EXPECT_EQ(context.GetControlPort(), 0);
}

// The control port runs on a thread of its own, outside the pool; released while it listens, the context
// ends every thread it made.
TEST_F(ContextTest, TheHttpServerServesOnItsOwnThreadAndAReleaseWhileItListensEnds) {
  const int before = ThreadCount();
  {
    CContext context;
    // Port 0 lets the system pick a free port, so the test cannot clash with another listener;
    // GetControlPort then tells which one it got.
    ASSERT_TRUE(context.GetHttpServer().Start("127.0.0.1", 0));
    const unsigned short port = context.GetControlPort();
    ASSERT_NE(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(q7test::RunCommand("curl -s -o /dev/null -w '%{http_code}' " + url + "/control/none/info"), "404");
    // Added while the server is already listening, the route must work for the next request. Its
    // reply is the name of the thread that runs the handler.
    context.GetHttpServer().AddRoute(q7::http::eGet, "/thread", [](q7::http::CConnection& c) {
      q7::http::MakeResponse(c.GetResponse(), 200, q7::http::ContentTypeJson, plat::CurrentThreadName());
      c.SendResponse();
    });
    // Only the start of the name is compared; what follows the prefix is left open.
    EXPECT_EQ(q7test::RunCommand("curl -s " + url + "/thread").rfind("Q7 HTTP thread ", 0), 0u);
  }  // released while it still listens
  EXPECT_TRUE(q7test::WaitUntil([before] { return ThreadCount() == before; })) << ThreadCount() << " for " << before;
}

TEST_F(ContextTest, ImageCataloguesOpenOncePerFolderText) {
  struct Db : q7::IImageDB {
    std::wstring folder;
  };
  std::vector<std::wstring> opened;
  CContext::Services services;
  services.openImageDB = [&](const std::wstring& folder) {
    // Every opening is noted, so a request answered with a catalogue already open shows as no new
    // entry.
    opened.push_back(folder);
    auto db = std::make_shared<Db>();
    db->folder = folder;
    return db;
  };
  CContext context(services);
  auto a = context.GetImageDB(L"/data/x/../images");
  EXPECT_EQ(context.GetImageDB(L"/data/x/../images"), a);
  auto b = context.GetImageDB(L"/data/images");  // the same folder written otherwise: a catalogue of its own
  EXPECT_NE(a, b);
  // The opener receives the resolved path, while catalogues are kept by the text asked for. Three
  // requests with two spellings therefore give two openings, both of "/data/images".
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"/data/images", L"/data/images"}));
  // Without an opener in the services the answer is null.
  CContext none;
  EXPECT_EQ(none.GetImageDB(L"/x"), nullptr);
}

TEST(ContextParts, PaletteDetailKeysAndComputerName) {
  q7::CColorPalette palette;
  // Each row holds the expected light and dark colours beside those the palette returned for index
  // 0 and index 1. A COLORREF is laid out as 0x00BBGGRR, so 0x047EA6 means red A6, green 7E, blue
  // 04.
  struct Case {
    COLORREF light, dark, gotLight, gotDark;
  } cases[] = {
      {0xF0F0F0, 0x2D2D2D, palette.GetColor(0), palette.GetColor(1)},
      {0x000000, 0xE0E0E0, palette.GetTextColor(0), palette.GetTextColor(1)},
      {0xFFFFFF, 0x515151, palette.GetTransportViewColor(0), palette.GetTransportViewColor(1)},
      {0xC0C0C0, 0x484848, palette.GetTrackBarBorderColor(0), palette.GetTrackBarBorderColor(1)},
      {0xC8C8C8, 0x505050, palette.GetTrackBarColor1(0), palette.GetTrackBarColor1(1)},
      {0xFFFFFF, 0x7C7C7C, palette.GetTrackBarColor2(0), palette.GetTrackBarColor2(1)},
      {0x808080, 0xFFFFFF, palette.GetTrackBarThumbBorderColor(0), palette.GetTrackBarThumbBorderColor(1)},
      {0xA0A0A0, 0xFFFFFF, palette.GetTrackBarThumbColor1(0, false), palette.GetTrackBarThumbColor1(1, true)},
      {0x808080, 0xC0C0C0, palette.GetTrackBarThumbColor2(0, false), palette.GetTrackBarThumbColor2(1, false)},
      {0xFCCF9F, 0xFCCF9F, palette.GetTrackBarThumbColor2(0, true), palette.GetTrackBarThumbColor2(1, true)},
      {0x00A300, 0x00A300, palette.GetPlaybackOnColor(0), palette.GetPlaybackOnColor(1)},
      {0x047EA6, 0x047EA6, palette.GetPlaybackOffColor(0), palette.GetPlaybackOffColor(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.gotLight, c.light);
    EXPECT_EQ(c.gotDark, c.dark);
  }
  EXPECT_EQ(q7::GetMetaDetailKeys(),
            (std::set<std::string>{"Device Serial", "Driver", "Event", "Session", "Vehicle Id", "Venue"}));

  // The buffer is zeroed and gethostname is told one byte less, so the name ends in a null even if
  // it was cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // Keeps the part before the first dot, then at most 15 characters: "recorder-station-12.lan"
  // becomes "recorder-statio". Without a dot, find returns npos and the whole name goes on to the
  // second cut.
  std::string expected = std::string(host).substr(0, std::string(host).find('.')).substr(0, 15);
  EXPECT_EQ(CContext::GetComputerName(), std::wstring(expected.begin(), expected.end()));
  EXPECT_TRUE(q7::InitialisePipelineComponents());
}

// Only IPv6 records give endpoints: an IPv4 record's four address bytes are no IPv6 address.
TEST_F(ContextTest, AnIPv4RecordOfAServerGivesNoEndpoint) {
  CContext context;
  auto ipv4 = Record("srv", "10/4", 0, 10);
  ipv4.endpoint.family = vrn::CIPEndpoint::kFamilyIPv4;
  ipv4.endpoint.address = {10, 77, 0, 1};
  context.GetDiscoveryClient().OnInterfaceAdded(ipv4);
  std::vector<vrn::CIPEndpoint> endpoints;
  context.ResolveServer("srv", endpoints, true);
  EXPECT_TRUE(endpoints.empty());
  // Joins the IPv4 record under the same name. The single endpoint shows that the IPv4 record
  // ahead of it is skipped without ending the pass over the others.
  context.GetDiscoveryClient().OnInterfaceAdded(Record("srv", "10/6", 5, 10));
  context.ResolveServer("srv", endpoints, true);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].family, vrn::CIPEndpoint::kFamilyIPv6);
  EXPECT_EQ(endpoints[0].address[15], 5);
  EXPECT_EQ(endpoints[0].scopeId, 10u);
}

// The context's own discovery object lives as long as the context and goes after the announcer it gave,
// before the manager stops.
TEST_F(ContextTest, ItsOwnDiscoveryObjectIsKeptUntilTheAnnouncerIsGone) {
  std::vector<std::string> calls;
  // Lives on the test's stack, so Release deletes nothing and only notes when the count reaches
  // zero. The count starts at 1 for the reference that the context receives and has to give back.
  struct Announcer : IVrnAnnouncer {
    std::vector<std::string>* calls;
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      if (--refs == 0) calls->push_back("announcer released");
      return refs;
    }
    HRESULT Announce(const wchar_t*, const wchar_t*, std::uint16_t, std::int32_t, std::int32_t, IUnknown**) override {
      return E_FAIL;
    }
    HRESULT Revoke(IUnknown*) override { return E_FAIL; }
  } announcer;
  announcer.calls = &calls;
  CContext::Services services;
  services.makeManager = [&] { return std::make_unique<CFakeManager>(&calls); };
  services.openDiscovery = [&] {
    calls.push_back("own opened");
    // The pointer owns nothing; its deleter exists to record the moment the last holder lets go.
    std::shared_ptr<void> own(&calls, [](std::vector<std::string>* c) { c->push_back("own released"); });
    return CContext::Services::COwnDiscovery{own, &announcer};
  };
  {
    CContext context(services);
    EXPECT_NE(context.GetAnnouncer(), nullptr);
    EXPECT_EQ(calls.back(), "own opened");  // after the manager was started and refreshed
    calls.clear();
  }
  // The range below needs three entries. More calls may follow Stop, and this test leaves them
  // uncompared.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"announcer released", "own released", "Stop"}));
}
