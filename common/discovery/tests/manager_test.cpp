// The discovery manager over discovery objects of the fake service: what reaches its client from Refresh
// and from events, subscriptions across Start and Stop, the CAN bus bitrate, resolve requests through a
// window, and clients replaced while events run.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/async_execute.h"
#include "common/discovery/discovery_manager.h"
#include "common/discovery/discovery_object.h"
#include "common/discovery/service_types.h"
#include "discovery/discovery_proxy.h"
#include "tests/discovery/fake_discovery.h"

namespace {

using q7test::CFakeDiscovery;
using q7test::FakeEntry;
using vrn::discovery::CDiscoveryLibrary;
using vrn::discovery::CManager;
using vrn::discovery::CServiceInfo;
using vrn::discovery::kClusterServiceType;
using vrn::discovery::kServerServiceType;

// The real proxy functions, so the tests go through the proxy to the fake service behind it.
const CDiscoveryLibrary kFakeLibrary{&vrn::proxy::CreateProxy, &vrn::proxy::DestroyProxy};

// A library that makes no object: the result is 0 and the pointer stays as it was.
int NoObject(IDiscovery**) { return 0; }
// There is nothing to free, as NoObject made nothing; the pointer is cleared and 1 returned.
int NoDestroy(IDiscovery** object) {
  *object = nullptr;
  return 1;
}

// Writes each callback down as a line of text, so that a test can compare a whole sequence, order
// included. Events may arrive on other threads, so the lines are added and taken under a lock.
class Client : public vrn::discovery::IBaseClient {
 public:
  void OnServiceAdded(const CServiceInfo& r) override { Note("+service " + r.GetName()); }
  void OnServiceRemoved(const char* t, const char* n) override { Note(std::string("-service ") + t + " " + n); }
  void OnInterfaceAdded(const CServiceInfo& r) override {
    Note("+entry " + r.GetName() + " " + r.GetLoc() + (r.IsValid() ? " valid" : ""));
    // Taken only after Note has returned: Note locks the same mutex, which cannot be locked twice
    // by one thread.
    std::lock_guard lock(m_lock);
    records.push_back(r);
  }
  void OnInterfaceRemoved(const char* t, const char* n, const char* k) override {
    Note(std::string("-entry ") + t + " " + n + " " + k);
  }
  void OnInterfaceChanged(const CServiceInfo& r) override {
    Note("~entry " + r.GetName() + " " + r.GetLoc() + (r.IsValid() ? " valid" : ""));
  }
  void OnClientEvent(std::uintptr_t v) override { Note("event " + std::to_string(v)); }
  void OnClientSignal() override { Note("signal"); }
  // Messages are kept apart from the lines, for the bitrate test.
  void ShowError(const std::wstring& text) override { errors.push_back(text); }
  void Detach() override { Note("detach"); }
  void Resolve(IDiscovery2* discovery, const CServiceInfo& record) override {
    // The line tells whether the manager had an object to pass; the base class then does the real
    // request, without which the fake would have nothing to show as resolved.
    Note(std::string("resolve ") + (discovery ? "object " : "null ") + record.GetName());
    IBaseClient::Resolve(discovery, record);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_lock);
    // Taking empties the list, so each comparison covers only what happened since the last Take.
    return std::exchange(seen, {});
  }
  std::vector<std::wstring> errors;
  std::vector<CServiceInfo> records;

 private:
  void Note(const std::string& what) {
    std::lock_guard lock(m_lock);
    seen.push_back(what);
  }
  std::mutex m_lock;
  std::vector<std::string> seen;
};

// Members are destroyed in reverse order: the client first, then the manager, then the fake. The
// manager must therefore let go of the client in TearDown, while both still exist.
class Manager : public ::testing::Test {
 protected:
  void StartServerContextWay() {
    // Types and client come before Start, so Start subscribes to both types and Refresh has
    // someone to report to.
    manager.AddType(kClusterServiceType, false);
    manager.AddType(kServerServiceType, true);
    manager.SetClient(&client);
    manager.Start();
    manager.Refresh();
  }
  void TearDown() override {
    // Stop ends the events before the client is taken away.
    manager.Stop();
    manager.SetClient(nullptr);
  }
  CFakeDiscovery fake;
  CManager manager{kFakeLibrary};
  Client client;
};

TEST_F(Manager, RefreshReportsEachServiceThenEachOfItsEntries) {
  StartServerContextWay();
  EXPECT_EQ(client.Take(), std::vector<std::string>{});  // nothing found yet
  manager.Stop();  // no events while the fake fills in
  // A service without entries, which must give one line and no entry line.
  fake->PutService(kServerServiceType, "Lonely", "local");
  fake->PutEntry(kServerServiceType, "PITS.Sim.Live", "local", FakeEntry("10/6", 23, "fe80::1", 8888));
  // This entry has no endpoint, and its line is expected without "valid".
  fake->PutEntry(kServerServiceType, "PITS.Sim.Live", "local", FakeEntry("11/4"));
  // The manager was never given this type, so nothing of it may show up in the lines.
  fake->PutEntry("_other._tcp", "X", "local", FakeEntry("10/6"));
  manager.Start();
  manager.Refresh();
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"+service Lonely", "+service PITS.Sim.Live",
                                                     "+entry PITS.Sim.Live 10/6 valid", "+entry PITS.Sim.Live 11/4"}));
  // Without a client nothing is reported.
  manager.SetClient(nullptr);
  manager.Refresh();
  // The one line comes from SetClient itself; the Refresh after it adds none.
  EXPECT_EQ(client.Take(), std::vector<std::string>{"detach"});
}

TEST_F(Manager, EventsBecomeRecordsForTheClient) {
  StartServerContextWay();
  // The answer is laid down before the request. The entry is put without an endpoint, so it is
  // first reported as not valid, and turns valid with the change that Resolve brings.
  fake->ScriptResolve("10/6", q7test::FakeEndpoint(23, "fe80::2", 8889, 10), "\"comver=2\"");
  fake->PutEntry(kServerServiceType, "B.Sim.Live", "local", FakeEntry("10/6"));
  fake->Resolve(kServerServiceType, "B.Sim.Live", "10/6");
  // This was the only entry of the service, so its removal takes the service along: the entry's
  // line comes first, then the service's.
  fake->RemoveEntry(kServerServiceType, "B.Sim.Live", "10/6");
  fake->PutEntry(kClusterServiceType, "Cl", "local", FakeEntry("10/4"));
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"+service B.Sim.Live", "+entry B.Sim.Live 10/6",
                                                     "~entry B.Sim.Live 10/6 valid",
                                                     "-entry _voren-q7._tcp B.Sim.Live 10/6",
                                                     "-service _voren-q7._tcp B.Sim.Live", "+service Cl",
                                                     "+entry Cl 10/4"}));
  // A key the service does not know still reaches the client, with the service's own TXT and endpoint.
  fake->PutEntry(kServerServiceType, "C", "local", FakeEntry("10/6", 23, "fe80::3", 1, "\"comver=3\""));
  client.Take();
  client.records.clear();
  // Called directly, as the fake has no entry 99/6 to raise an event for. The record is then built
  // from the service alone: loc stays empty because only an entry's properties fill it, and comver
  // is 3 from the service's TXT.
  manager.OnInterfaceAdded(kServerServiceType, "C", "99/6");
  ASSERT_EQ(client.records.size(), 1u);
  EXPECT_EQ(client.records[0].GetLoc(), "");
  EXPECT_EQ(client.records[0].comver, 3);
  EXPECT_TRUE(client.records[0].IsValid());  // from the endpoint's family
  // A service that is gone is not reported.
  manager.OnInterfaceAdded(kServerServiceType, "Gone", "10/6");
  manager.OnServiceAdded(kServerServiceType, "Gone");
  // The two blanks stand around the empty loc. The calls for the missing service add no line.
  EXPECT_EQ(client.Take(), std::vector<std::string>{"+entry C  valid"});
}

TEST_F(Manager, SubscriptionsFollowStartAndStop) {
  manager.Stop();  // without a Start: nothing unsubscribed, the service not switched off
  // Switched on by hand, so that a Stop which wrongly switched it off would show.
  fake->SetEnabled(true);
  manager.Stop();
  EXPECT_TRUE(fake->IsEnabled());
  // Off again, so that finding it on after Start proves that the manager did it.
  fake->SetEnabled(false);

  manager.SetEnabled(true);
  StartServerContextWay();
  EXPECT_EQ(fake->Browsing(), (std::vector<std::string>{kClusterServiceType, kServerServiceType}));
  EXPECT_TRUE(fake->GetTypeOption(kServerServiceType));
  EXPECT_FALSE(fake->GetTypeOption(kClusterServiceType));
  EXPECT_TRUE(fake->IsEnabled());
  // Added or removed while subscribed: effective at the next Start or Stop.
  manager.AddType("_new._tcp", true);
  manager.RemoveType(kClusterServiceType);
  EXPECT_EQ(fake->Browsing(), (std::vector<std::string>{kClusterServiceType, kServerServiceType}));
  manager.Stop();
  EXPECT_TRUE(fake->Browsing().empty());
  EXPECT_FALSE(fake->IsEnabled());
  manager.Start();
  // The new type was added after the server type but is listed first, so the list does not follow
  // the order of adding. The cluster type, removed while subscribed, is gone only now.
  EXPECT_EQ(fake->Browsing(), (std::vector<std::string>{"_new._tcp", kServerServiceType}));
  // Events flow only between Start and Stop.
  manager.Stop();
  // Put while stopped: neither the service nor its entry may reach the client.
  fake->PutEntry(kServerServiceType, "A", "local", FakeEntry("10/6"));
  EXPECT_EQ(client.Take(), std::vector<std::string>{});
}

TEST_F(Manager, ClientCallsAndResolveRequests) {
  StartServerContextWay();
  manager.RaiseClientEvent(42);
  manager.RaiseClientSignal();
  manager.SetClient(&client);  // the same client again: it detaches
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"event 42", "signal", "detach"}));
  CServiceInfo record;
  // Name, type and loc are enough for a request; they come back as the three parts of the line in
  // Resolved.
  record.name = "A";
  record.type = kServerServiceType;
  record.loc = "10/6";
  fake->PutEntry(kServerServiceType, "A", "local", FakeEntry("10/6"));
  // Drops the lines for the new service and its entry, so that only the request is compared next.
  client.Take();
  manager.Resolve(record);
  EXPECT_EQ(client.Take(), std::vector<std::string>{"resolve object A"});
  EXPECT_EQ(fake->Resolved(), std::vector<std::string>{"_voren-q7._tcp|A|10/6"});  // at once, on this thread

  // A manager whose library gives no object still accepts every call: the client gets a null
  // object to resolve with, Start and Refresh report nothing, and the bitrate cannot be applied.
  CManager without{CDiscoveryLibrary{&NoObject, &NoDestroy}};
  without.SetClient(&client);
  without.Resolve(record);
  without.Start();
  without.Refresh();
  EXPECT_FALSE(without.ApplyCanBitrate());
  without.SetClient(nullptr);
  EXPECT_EQ(client.Take(), (std::vector<std::string>{"resolve null A", "detach"}));
}

// Each case stores a bitrate code, applies it and checks the result, the message and the code kept
// afterwards. In the second, code 0 is refused while the service reports 2: the message names both
// rates and the manager takes over 2. In the third both codes are 4, so the message names one rate
// and nothing changes.
TEST_F(Manager, ApplyingTheCanBitrate) {
  StartServerContextWay();
  struct Case {
    const char* what;
    std::optional<std::uint8_t> refusedReporting;
    std::uint8_t stored;
    bool result;
    std::wstring message;
    std::uint8_t storedAfter;
  };
  const Case cases[] = {
      {"accepted", std::nullopt, 3, true, L"", 3},
      {"refused, the service on another", 2, 0, false,
       L"Unable to set the CAN Bus bitrate to 1 Mbps as it is already set to 250 Kbps.", 2},
      {"refused, the service on the same", 4, 4, false, L"Failed to set the CAN Bus bitrate to 66 Kbps.", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted case comes first, before a refusal has been set up in the fake.
    if (c.refusedReporting) fake->RefuseBitrate(*c.refusedReporting);
    client.errors.clear();
    // Switched off before each case, or the check at the end could pass without the manager doing
    // anything.
    fake->SetEnabled(false);
    manager.SetCanBitrate(c.stored);
    EXPECT_EQ(manager.ApplyCanBitrate(), c.result);
    EXPECT_EQ(client.errors, c.message.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.message});
    EXPECT_EQ(manager.GetCanBitrate(), c.storedAfter);
    EXPECT_TRUE(fake->IsEnabled());  // switched on again, whatever it was
  }
  // A code that none of the cases uses.
  EXPECT_EQ(vrn::discovery::CanBitrateText(5), L"33 Kbps");
}

// A client with a window: resolve requests wait in the window's queue, run on its thread, and a detach
// drops those still waiting.
TEST_F(Manager, AWindowClientRunsResolveRequestsOnItsThread) {
  // Unlike Client, this one has a window. Its callbacks are empty, since the test looks only at
  // what the fake has resolved.
  struct WindowClient : vrn::discovery::IClient {
    void OnServiceAdded(const CServiceInfo&) override {}
    void OnServiceRemoved(const char*, const char*) override {}
    void OnInterfaceAdded(const CServiceInfo&) override {}
    void OnInterfaceRemoved(const char*, const char*, const char*) override {}
    void OnInterfaceChanged(const CServiceInfo&) override {}
    void OnClientEvent(std::uintptr_t) override {}
    void OnClientSignal() override {}
    void* GetWindow() override { return GetAsyncExecuteWindow(); }
  } windowClient;
  // The window must exist before the first request, as GetWindow hands it out. It belongs to this
  // thread, so PumpMessages below runs its queue.
  ASSERT_NE(CreateAsyncExecuteWindow(), nullptr);
  fake->PutEntry(kServerServiceType, "A", "local", FakeEntry("10/6"));
  StartServerContextWay();
  // Takes the place of the client that StartServerContextWay set.
  manager.SetClient(&windowClient);
  CServiceInfo record;
  record.name = "A";
  record.type = kServerServiceType;
  record.loc = "10/6";
  manager.Resolve(record);
  EXPECT_TRUE(fake->Resolved().empty());  // posted, not run
  plat::ui::PumpMessages();
  EXPECT_EQ(fake->Resolved(), std::vector<std::string>{"_voren-q7._tcp|A|10/6"});
  manager.Resolve(record);
  manager.SetClient(&windowClient);  // detaches: the waiting request is dropped
  plat::ui::PumpMessages();
  // Still the one from before: the second request was dropped and did not run late.
  EXPECT_EQ(fake->Resolved().size(), 1u);
  manager.Resolve(record);
  {
    // A second manager with the same client and window: detaching there also drops the request
    // that the first manager left waiting.
    CManager other{kFakeLibrary};
    other.SetClient(&windowClient);
    other.Resolve(record);
    other.SetClient(nullptr);  // drops both waiting requests
  }
  manager.Resolve(record);
  manager.SetClient(nullptr);  // drops it
  plat::ui::PumpMessages();
  // Three more requests were posted since the last pump, and none of them ran.
  EXPECT_EQ(fake->Resolved().size(), 1u);
  // A request holds its discovery object: it runs after its manager is gone (and the object taken apart,
  // so it no longer reaches the service) without touching freed memory.
  {
    CManager other{kFakeLibrary};
    other.SetClient(&windowClient);
    // There is no SetClient(nullptr) in this block, as that would drop the request that is meant
    // to outlive the manager.
    other.Resolve(record);
  }
  // The 1 shows that the request did run; the unchanged count after it shows that it no longer
  // reached the service.
  EXPECT_EQ(plat::ui::PumpMessages(), 1);
  EXPECT_EQ(fake->Resolved().size(), 1u);
  // The manager let go of windowClient above, so TearDown does not touch this local object after
  // it is gone.
  DestroyAsyncExecuteWindow();
}

// Events race a client being replaced and deleted: once SetClient returns, the old client is never called.
TEST_F(Manager, ReplacingTheClientWaitsForEventsInFlight) {
  StartServerContextWay();
  // The fixture's client steps aside, so that events can reach only the short-lived ones of the
  // loop.
  manager.SetClient(nullptr);
  // Declared last, so it is destroyed before TearDown stops the manager.
  q7test::CEventChurn churn(*fake, kServerServiceType);
  for (int round = 0; round < 300; ++round) {
    // Each client is freed at the end of its round, right after SetClient(nullptr). A call still
    // under way or arriving later would use freed memory; there is no other check, so the test
    // fails by crashing or under a memory or thread checker.
    auto next = std::make_unique<Client>();
    manager.SetClient(next.get());
    // Gives the other threads a chance to call the client before it is taken away.
    std::this_thread::yield();
    manager.SetClient(nullptr);
  }
}

TEST(DiscoveryObject, HandsOutTheServicesAnnouncerOrNone) {
  {
    // Declared before the object, so the fake is still there when the object is destroyed; the
    // block ends both before the backend is replaced below.
    CFakeDiscovery fake;
    vrn::discovery::CDiscoveryObject object{kFakeLibrary};
    IVrnAnnouncer* announcer = object.GetAnnouncer();
    ASSERT_NE(announcer, nullptr);
    IUnknown* registration = nullptr;
    // The registration is a reference of its own: Revoke withdraws the announcement, which the
    // fake notes as "-", and the reference is still released separately, as is the announcer's.
    ASSERT_EQ(announcer->Announce(L"PITS.Sim.Live", L"_voren-q7._tcp", 8888, -1, 1, &registration), S_OK);
    announcer->Revoke(registration);
    registration->Release();
    announcer->Release();
    EXPECT_EQ(fake->Announced(), (std::vector<std::string>{"PITS.Sim.Live|_voren-q7._tcp|8888|-1", "-"}));
  }
  // With no backend the object has no service behind it, which must give a null announcer instead
  // of a failure.
  plat::discovery::SetBackendMaker([] { return std::shared_ptr<plat::discovery::CBackend>(); });
  vrn::discovery::CDiscoveryObject serviceless{kFakeLibrary};
  EXPECT_EQ(serviceless.GetAnnouncer(), nullptr);
  // The maker is shared by the whole process, so it is cleared for the tests that follow.
  plat::discovery::SetBackendMaker(nullptr);
}

}  // namespace
