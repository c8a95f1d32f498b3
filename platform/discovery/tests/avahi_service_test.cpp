// The discovery service over a real Avahi daemon: none answers without a bus; in the two-namespace network
// (tests/discovery/discovery_network.sh) it finds and resolves what the other side publishes, announces to
// it, logs a name that is taken, and answers "unavailable" for good once its daemon is gone.
#include <signal.h>
#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "platform/discovery/announcer.h"
#include "platform/discovery/service.h"
#include "tests/wait.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

namespace {

// Runs a discovery connection against live daemons and judges it by two records, the event lines
// kept by the sink and the lines passed to the log handler. Both are filled by callbacks, so each
// has its own mutex, and the test polls them with WaitUntil. The long test goes from publishing on
// the other side, through browsing and reading the resolved entry, to announcing and revoking.
// Stopping the daemon comes last because the connection answers nothing useful afterwards.
constexpr const wchar_t* kType = L"_voren-q7._tcp";

TEST(AvahiService, NoConnectionWithoutABus) {
  q7test::TempHome home;  // its bus address leads nowhere
  // Starts as a junk non-null pointer, so the null check proves that CreateService cleared the
  // output on failure.
  IVrnDiscoveryService* service = reinterpret_cast<IVrnDiscoveryService*>(1);
  EXPECT_TRUE(FAILED(plat::discovery::CreateService(&service)));
  EXPECT_EQ(service, nullptr);
}

// Flattens each callback into one text line, for example "+entry Peer.Sim.Live 3/6", so a test can
// compare whole strings. The service type is dropped from the line.
struct Events : IVrnDiscoveryServiceEvents2 {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != uuidof<IVrnDiscoveryServiceEvents2>() && riid != uuidof<IUnknown>()) return E_NOINTERFACE;
    *ppv = static_cast<IVrnDiscoveryServiceEvents2*>(this);
    return S_OK;
  }
  // The sink is a local variable of the test, so the counts are constants and no Release deletes
  // it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnServiceAdded(BSTR, BSTR n) override { return Note("+service", n, nullptr); }
  HRESULT OnServiceRemoved(BSTR, BSTR n) override { return Note("-service", n, nullptr); }
  HRESULT OnInterfaceAdded(BSTR, BSTR n, BSTR k) override { return Note("+entry", n, k); }
  HRESULT OnInterfaceChanged(BSTR, BSTR n, BSTR k) override { return Note("~entry", n, k); }
  HRESULT OnInterfaceRemoved(BSTR, BSTR n, BSTR k) override { return Note("-entry", n, k); }
  // Service events pass a null key, which leaves out the last part of the line together with its
  // space.
  HRESULT Note(const char* what, BSTR name, BSTR key) {
    std::lock_guard lock(m_lock);
    seen.push_back(std::string(what) + " " + plat::WideToUtf8String(BstrView(name)) +
                   (key ? " " + plat::WideToUtf8String(BstrView(key)) : ""));
    return S_OK;
  }
  // Matches the whole line. Lines are not removed, so an event that arrived before the call still
  // counts.
  bool Saw(const std::string& line) {
    std::lock_guard lock(m_lock);
    for (const auto& s : seen)
      if (s == line) return true;
    return false;
  }
  std::mutex m_lock;
  std::vector<std::string> seen;
};

TEST(AvahiService, FindsResolvesAnnouncesAndLosesItsDaemon) {
  // Without this variable the test only hands itself to the script and returns. The rest also
  // needs Q7_PEER_PID and Q7_WORK_DIR, and building a std::string from a null getenv result is
  // undefined.
  if (!std::getenv("Q7_DISCOVERY_NETWORK")) {
    q7test::TempDir work;
    q7test::RunCurrentTestThrough(std::string(Q7_TEST_SOURCE_DIR) + "/tests/discovery/discovery_network.sh",
                                  {work.str()});
    return;
  }
  std::mutex logLock;
  std::vector<std::string> logged;
  plat::discovery::SetLogHandler([&](const std::string& line) {
    std::lock_guard lock(logLock);
    logged.push_back(line);
  });
  // Counts lines, not occurrences: each comparison adds 0 or 1. A count lets the checks below
  // demand that a message came exactly once.
  auto loggedCount = [&](const std::string& part) {
    std::lock_guard lock(logLock);
    int n = 0;
    for (const auto& l : logged) n += l.find(part) != std::string::npos;
    return n;
  };
  // Enters the network, mount and host name namespaces of the peer process. The trailing space
  // matters because commands are appended directly.
  const std::string peer = "nsenter -t " + std::string(std::getenv("Q7_PEER_PID")) + " -n -m -u ";
  // B publishes a server with a TXT text, and a name that A will try as well.
  q7test::ScopedChild published, taken;
  // With exec the shell is replaced, so the child held here is not a shell wrapped around the
  // publisher.
  published.process = q7test::StartWithOutput(
      "/bin/sh", {"-c", "exec " + peer + "avahi-publish -s Peer.Sim.Live _voren-q7._tcp 4660 comver=2 gw_name=G"});
  taken.process = q7test::StartWithOutput("/bin/sh", {"-c", "exec " + peer + "avahi-publish -s Taken _voren-q7._tcp 1"});
  // Both names must be established on B first; otherwise "Taken" might not collide when A
  // announces it.
  ASSERT_TRUE(q7test::ReadOutputUntil(published.process.fd, published.text, "Established")) << published.text;
  ASSERT_TRUE(q7test::ReadOutputUntil(taken.process.fd, taken.text, "Established")) << taken.text;

  CComPtr<IVrnDiscoveryService> service;
  ASSERT_EQ(plat::discovery::CreateService(&service), S_OK);
  CComPtr<IVrnDiscoveryService3> service3;
  ASSERT_EQ(service.QueryInterface(&service3), S_OK);
  CComPtr<IVrnEventSource> source;
  ASSERT_EQ(service.QueryInterface(&source), S_OK);
  Events events;
  DWORD cookie = 0;
  // Joined before Browse, so the events of the first finds are not missed.
  ASSERT_EQ(source->Advise(uuidof<IVrnDiscoveryServiceEvents2>(), &events, &cookie), S_OK);
  ASSERT_EQ(service3->SetTypeOption(CComBSTR(kType), VARIANT_TRUE), S_OK);  // resolved at once
  ASSERT_EQ(service3->Browse(CComBSTR(kType)), S_OK);

  const std::string key = std::to_string(if_nametoindex("va")) + "/6";
  // The change event comes last of the three, so the two checks after it need no wait.
  EXPECT_TRUE(q7test::WaitUntil([&] { return events.Saw("~entry Peer.Sim.Live " + key); }));
  EXPECT_TRUE(events.Saw("+service Peer.Sim.Live"));
  EXPECT_TRUE(events.Saw("+entry Peer.Sim.Live " + key));
  CComPtr<IUnknown> object;
  ASSERT_EQ(service3->FindService(CComBSTR(kType), CComBSTR(L"Peer.Sim.Live"), &object), S_OK);
  CComPtr<IVrnFoundService> found;
  ASSERT_EQ(object.QueryInterface(&found), S_OK);
  CComPtr<IUnknown> entriesObject, entryObject;
  CComPtr<IVrnInterfaceCollection> entries;
  ASSERT_EQ(found->GetInterfaces(&entriesObject), S_OK);
  ASSERT_EQ(entriesObject.QueryInterface(&entries), S_OK);
  ASSERT_EQ(entries->GetEntryByKey(CComBSTR(plat::Utf8ToWideString(key)), &entryObject), S_OK);
  CComPtr<IVrnInterfaceEntry> entry;
  ASSERT_EQ(entryObject.QueryInterface(&entry), S_OK);
  std::int32_t valid = 0;
  VrnEndpoint endpoint{};
  CComBSTR txt;
  entry->GetValid(&valid);
  entry->GetEndpoint(&endpoint);
  entry->GetTxt(&txt);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(endpoint.family, 23);
  // 4660 is 0x1234, so a port left in the wrong byte order would show up as 13330.
  EXPECT_EQ(endpoint.port, 4660);
  // Link-local IPv6 addresses start with 0xfe; they are ambiguous without an interface, hence the
  // scope check.
  EXPECT_EQ(endpoint.address[0], 0xfe);
  EXPECT_EQ(endpoint.scopeId, if_nametoindex("va"));
  const std::wstring text(txt.View());
  EXPECT_NE(text.find(L"\"comver=2\""), std::wstring::npos) << plat::WideToUtf8String(text);
  EXPECT_NE(text.find(L"\"gw_name=G\""), std::wstring::npos) << plat::WideToUtf8String(text);

  // A announces; B's browser sees it. The name B holds already is logged as taken.
  CComPtr<IUnknown> announcerObject;
  ASSERT_EQ(service3->GetAnnouncer(&announcerObject), S_OK);
  CComPtr<IVrnAnnouncer> announcer;
  ASSERT_EQ(announcerObject.QueryInterface(&announcer), S_OK);
  CComPtr<IUnknown> mine, clash;
  ASSERT_EQ(announcer->Announce(L"q7-a.Simulator.Live", kType, 8888, -1, 1, &mine), S_OK);
  // The collision is not yet known when this returns, so S_OK is expected and the log line is
  // awaited below.
  ASSERT_EQ(announcer->Announce(L"Taken", kType, 2, -1, 1, &clash), S_OK);
  std::string browsed;
  EXPECT_TRUE(q7test::WaitUntil([&] {
    browsed = q7test::RunCommand(peer + "timeout 20 avahi-browse -pt _voren-q7._tcp");
    // The parsable output of avahi-browse escapes dots in names as "\.", so the search text needs
    // the backslashes. Unescaped, the later check for absence would pass at once.
    return browsed.find("q7-a\\.Simulator\\.Live") != std::string::npos;
  })) << browsed;
  EXPECT_TRUE(q7test::WaitUntil([&] { return loggedCount("is taken on the network") == 1; }));
  // Announcements the daemon refuses at once (an instance name past 63 bytes, a name this daemon holds
  // for another publisher already) fail, are logged, and leave the service usable.
  auto refused = std::async(std::launch::async, [&] {
    std::vector<HRESULT> results;
    for (const std::wstring& name : {std::wstring(64, L'n'), std::wstring(L"q7-a.Simulator.Live")}) {
      CComPtr<IUnknown> registration;
      results.push_back(announcer->Announce(name.c_str(), kType, 5, -1, 1, &registration));
    }
    return results;
  });
  if (refused.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a refused announcement did not return within 60 s";
    // The future's destructor would wait for the stuck thread, so a plain return would hang too;
    // _Exit runs no destructors.
    std::_Exit(1);  // the announcing thread is stuck inside the backend
  }
  EXPECT_EQ(refused.get(), (std::vector<HRESULT>{E_FAIL, E_FAIL}));
  EXPECT_EQ(loggedCount("cannot announce"), 2);
  EXPECT_EQ(service3->Browse(CComBSTR(L"_other._tcp")), S_OK);
  // The registration object is still held, so the name vanishes through Revoke and not through a
  // last Release.
  ASSERT_EQ(announcer->Revoke(mine), S_OK);
  EXPECT_TRUE(q7test::WaitUntil([&] {
    browsed = q7test::RunCommand(peer + "timeout 20 avahi-browse -pt _voren-q7._tcp");
    return browsed.find("q7-a\\.Simulator\\.Live") == std::string::npos;
  })) << browsed;

  // A's daemon goes: said once, and every later call answers "unavailable".
  std::ifstream pidFile(std::string(std::getenv("Q7_WORK_DIR")) + "/a/avahi.pid");
  pid_t daemon = 0;
  pidFile >> daemon;
  // A failed read leaves 0, and kill with 0 would signal the test's own process group.
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  // The loss is noticed asynchronously, so the calls below wait for its log line.
  EXPECT_TRUE(q7test::WaitUntil([&] { return loggedCount("went away") == 1; }));
  std::uint8_t index = 0;
  EXPECT_EQ(service3->GetCanBitrate(&index), RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(service3->Browse(CComBSTR(L"_other._tcp")), RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(service3->ResolveEntry(CComBSTR(kType), CComBSTR(L"Peer.Sim.Live"), CComBSTR(L"1/6")),
            RPC_S_SERVER_UNAVAILABLE_HR);
  CComPtr<IUnknown> none;
  EXPECT_EQ(announcer->Announce(L"Later", kType, 3, -1, 1, &none), RPC_S_SERVER_UNAVAILABLE_HR);
  // Still one after four refused calls: they do not log the loss again.
  EXPECT_EQ(loggedCount("went away"), 1);
  // The sink is declared after source and would be destroyed before it, so it is detached first.
  source->Unadvise(cookie);
  mine.Release();
  clash.Release();
  // The handler refers to logLock and logged, which end with this scope.
  plat::discovery::SetLogHandler(nullptr);
}

}  // namespace
