// The discovery object over the fake service: forwarding, subscriptions and their filter, counts, the
// "unavailable" rule, and sinks that are cleared while events run on another thread.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/discovery_proxy.h"
#include "tests/discovery/fake_discovery.h"

namespace {

using q7test::CFakeDiscovery;
using q7test::FakeEntry;

constexpr const char* kServers = "_voren-q7._tcp";
constexpr const char* kClusters = "_voren-q7-clstr._tcp";

// Writes every event of both sink interfaces into one list of texts, such as "+entry
// _voren-q7._tcp A 10/6", so a test can compare a whole sequence, order included. The list is
// locked because events may arrive on another thread than the one that reads it.
class Sink : public IDiscoveryEvents, public IDiscoveryEvents2 {
 public:
  void OnChanged() override { Note("changed"); }
  void OnServiceNotify(const char* t, const char* n) override { Note(std::string("notify ") + t + " " + n); }
  void OnServiceAdded(const char* t, const char* n) override { Note(std::string("+service ") + t + " " + n); }
  void OnServiceRemoved(const char* t, const char* n) override { Note(std::string("-service ") + t + " " + n); }
  void OnInterfaceAdded(const char* t, const char* n, const char* k) override {
    Note(std::string("+entry ") + t + " " + n + " " + k);
  }
  void OnInterfaceChanged(const char* t, const char* n, const char* k) override {
    Note(std::string("~entry ") + t + " " + n + " " + k);
  }
  void OnInterfaceRemoved(const char* t, const char* n, const char* k) override {
    Note(std::string("-entry ") + t + " " + n + " " + k);
  }
  // Empties the list in the same locked step that hands it out, so no event is lost or seen twice
  // and each expectation covers only what came since the previous call.
  std::vector<std::string> Take() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_seen, {});
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(m_lock);
    m_seen.push_back(std::move(what));
  }
  std::mutex m_lock;
  std::vector<std::string> m_seen;
};

// An object made by the library's create function, given back by its destroy function.
struct Proxy {
  Proxy() {
    EXPECT_EQ(vrn::proxy::CreateProxy(&object), 1);
    // The query adds a reference of its own, separate from the one in object. If it fails, three
    // stays null, which the first test checks before using it.
    object->QueryInterface(uuidof<IDiscovery3>(), reinterpret_cast<void**>(&three));
  }
  ~Proxy() {
    // The queried reference goes first, then DestroyProxy clears the sinks and gives back the one
    // from creation.
    if (three) three->Release();
    vrn::proxy::DestroyProxy(&object);
  }
  IDiscovery3* operator->() { return three; }
  IDiscovery* object = nullptr;
  IDiscovery3* three = nullptr;
};

// Takes over the references stored in items: each service is released once its type is read, so
// the pointers must not be used after the call, though the array may be filled again.
std::vector<std::string> Types(IUnknown** items, std::size_t n) {
  std::vector<std::string> types;
  for (std::size_t i = 0; i < n; ++i) {
    CComPtr<IVrnFoundService> service;
    // The temporary pointer takes and drops a reference of its own; the one the array holds is
    // still there for the Release below.
    CComPtr<IUnknown>(items[i]).QueryInterface(&service);
    CComBSTR type;
    service->GetType(&type);
    // Each wide character is cut to one byte, which is enough for the ASCII type names used here.
    types.push_back(std::string(type.View().begin(), type.View().end()));
    items[i]->Release();
  }
  return types;
}

TEST(DiscoveryProxy, WithoutAServiceEveryOperationAnswersEmptyYetSubscribingStillNotifies) {
  // A maker that returns null stands for a service that does not answer. CreateProxy must still
  // succeed, with every forwarded call then giving 0.
  plat::discovery::SetBackendMaker([] { return std::shared_ptr<plat::discovery::CBackend>(); });
  {
    Proxy proxy;
    ASSERT_NE(proxy.three, nullptr);
    Sink sink;
    proxy->SetEventSink(&sink);
    // Setting the first sink notifies it at once, as do the failed Subscribe and Unsubscribe
    // below; clearing it at the end does not.
    EXPECT_EQ(sink.Take(), std::vector<std::string>{"changed"});
    EXPECT_EQ(proxy->Subscribe(kServers), 0);
    EXPECT_EQ(sink.Take(), std::vector<std::string>{"changed"});
    EXPECT_EQ(proxy->Unsubscribe(kServers), 0);
    EXPECT_EQ(sink.Take(), std::vector<std::string>{"changed"});
    IUnknown* out = nullptr;
    // The start values 9 and 7 are there to be found unchanged: a call that gives 0 must leave its
    // out parameter alone.
    std::uint8_t index = 9;
    int value = 7;
    EXPECT_EQ(proxy->GetServices(nullptr, 0), 0u);
    EXPECT_EQ(proxy->GetServicesOfType(kServers, nullptr, 0), 0u);
    EXPECT_EQ(proxy->GetService(kServers, "A", &out), 0);
    EXPECT_EQ(proxy->QueryService(kServers, "A"), 0);
    EXPECT_EQ(proxy->GetCanBitrate(&index), 0);
    EXPECT_EQ(index, 9);
    EXPECT_EQ(proxy->SetCanBitrate(1), 0);
    EXPECT_EQ(proxy->GetTypeOption(kServers, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(proxy->SetTypeOption(kServers, 1), 0);
    EXPECT_EQ(proxy->ResolveInterface(kServers, "A", "1/6"), 0);
    EXPECT_EQ(proxy->GetAnnouncer(&out), 0);
    EXPECT_EQ(out, nullptr);
    proxy->SetEventSink(nullptr);
    EXPECT_TRUE(sink.Take().empty());
  }
  // Taken back only after the inner scope has destroyed the object; left in place, the maker would
  // also serve the tests that run later.
  plat::discovery::SetBackendMaker(nullptr);
}

TEST(DiscoveryProxy, DestroyTakesNullAndNullPointers) {
  EXPECT_EQ(vrn::proxy::DestroyProxy(nullptr), 1);
  IDiscovery* none = nullptr;
  EXPECT_EQ(vrn::proxy::DestroyProxy(&none), 1);
  EXPECT_EQ(none, nullptr);
}

// Which events reach the second sink, by what was subscribed. Subscriptions compare exactly.
TEST(DiscoveryProxy, EventsPassOnlyForSubscribedTypes) {
  CFakeDiscovery fake;
  Proxy proxy;
  Sink sink;
  proxy->SetEventSink2(&sink);
  EXPECT_TRUE(sink.Take().empty());  // the second sink is only stored
  ASSERT_EQ(proxy->Subscribe(kServers), 1);
  // The first entry of A brings two events, the service and then the entry.
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6"));
  // The same name and key with other details, so this must arrive as a change of entry 10/6 and
  // not as a second addition.
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6", 23, "fe80::1", 8888));
  fake->PutEntry(kClusters, "C", "local", FakeEntry("10/6"));        // never subscribed
  fake->PutEntry("_VOREN-Q7._tcp", "B", "local", FakeEntry("10/6"));  // another type by case
  // This was the only entry of A, so the service goes with it: the entry's removal is told first,
  // then the service's.
  fake->RemoveEntry(kServers, "A", "10/6");
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "+service _voren-q7._tcp A", "+entry _voren-q7._tcp A 10/6",
                             "~entry _voren-q7._tcp A 10/6", "-entry _voren-q7._tcp A 10/6",
                             "-service _voren-q7._tcp A"}));
  ASSERT_EQ(proxy->Unsubscribe(kServers), 1);
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6"));
  EXPECT_TRUE(sink.Take().empty());
  // The first sink sees every change, without a filter.
  Sink first;
  proxy->SetEventSink(&first);
  fake->PutEntry(kClusters, "D", "local", FakeEntry("11/4"));
  // One "changed" comes from setting the sink, the other two from D as a new service and from its
  // entry, although kClusters was never subscribed.
  EXPECT_EQ(first.Take(), (std::vector<std::string>{"changed", "changed", "changed"}));
  // Both sinks were declared after proxy and are destroyed before it, so they must be cleared here
  // or the object would be left with pointers to dead sinks.
  proxy->SetEventSink(nullptr);
  proxy->SetEventSink2(nullptr);
}

TEST(DiscoveryProxy, CountsAndCapacityOfTheFoundServices) {
  CFakeDiscovery fake;
  Proxy proxy;
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6"));
  fake->PutEntry(kServers, "B", "local", FakeEntry("10/6"));
  fake->PutEntry("_VOREN-Q7._TCP", "C", "local", FakeEntry("10/6"));
  fake->PutEntry(kClusters, "D", "local", FakeEntry("10/6"));
  // Without an array the call counts all found services; with one it stores, and counts, only
  // those of subscribed types.
  EXPECT_EQ(proxy->GetServices(nullptr, 0), 4u);  // subscribed or not
  IUnknown* items[4] = {};
  EXPECT_EQ(proxy->GetServices(items, 4), 0u);  // nothing subscribed
  proxy->Subscribe(kServers);
  struct Case {
    std::size_t capacity;
    std::size_t stored;
  };
  // A and B match the subscription; C differs by case and D by type. Capacity 1 therefore cuts the
  // result to 1, while capacity 4 still gives 2, and capacity 0 with a real array stores nothing
  // instead of counting.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{4, 2}}) {
    SCOPED_TRACE(c.capacity);
    const std::size_t n = proxy->GetServices(items, c.capacity);
    EXPECT_EQ(n, c.stored);
    for (const auto& type : Types(items, n)) EXPECT_EQ(type, kServers);
  }
  // By type, whatever the case of its letters; subscriptions play no part.
  EXPECT_EQ(proxy->GetServicesOfType(kServers, nullptr, 0), 3u);
  EXPECT_EQ(proxy->GetServicesOfType(kClusters, nullptr, 0), 1u);
  // A, B and C all match here, so it is the capacity of 2 that limits the result.
  EXPECT_EQ(proxy->GetServicesOfType(kServers, items, 2), 2u);
  // Called only to release the two stored services; the types it returns are not needed.
  Types(items, 2);
  EXPECT_EQ(proxy->GetServicesOfType("_other._tcp", items, 4), 0u);
}

TEST(DiscoveryProxy, ForwardsOptionsBitrateQueriesAndResolves) {
  CFakeDiscovery fake;
  Proxy proxy;
  int value = 5;
  EXPECT_EQ(proxy->GetTypeOption(kServers, &value), 1);
  // The 5 is overwritten: an option nobody has set reads as 0.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(proxy->SetTypeOption(kServers, 42), 1);
  EXPECT_EQ(proxy->GetTypeOption(kServers, &value), 1);
  EXPECT_EQ(value, 1);  // exactly 1, whatever non-zero value was set
  EXPECT_TRUE(fake->GetTypeOption(kServers));
  EXPECT_EQ(proxy->SetTypeOption(kServers, 0), 1);
  EXPECT_FALSE(fake->GetTypeOption(kServers));

  std::uint8_t index = 0;
  EXPECT_EQ(proxy->SetCanBitrate(3), 1);
  EXPECT_EQ(proxy->GetCanBitrate(&index), 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(proxy->SetCanBitrate(6), 0);  // no such bitrate
  fake->RefuseBitrate(2);
  EXPECT_EQ(proxy->SetCanBitrate(0), 0);
  EXPECT_EQ(proxy->GetCanBitrate(&index), 1);
  // Neither the refused 0 nor the 3 set earlier may come back: the index is asked of the service
  // each time, which now reports 2.
  EXPECT_EQ(index, 2);

  proxy->Enable(1);
  EXPECT_TRUE(fake->IsEnabled());
  proxy->Enable(0);
  EXPECT_FALSE(fake->IsEnabled());

  fake->PutEntry(kServers, "Ä.Sim", "local", FakeEntry("10/6"));
  fake->PutEntry(kServers, "Ä.Sim", "local", FakeEntry("10/4"));
  EXPECT_EQ(proxy->ResolveInterface(kServers, "Ä.Sim", "10/6"), 1);
  EXPECT_EQ(proxy->QueryService(kServers, "Ä.Sim"), 1);  // every entry of the service
  // The first text comes from ResolveInterface, the other two from QueryService, which resolves
  // 10/6 and 10/4 in the order they were put.
  EXPECT_EQ(fake->Resolved(), (std::vector<std::string>{"_voren-q7._tcp|Ä.Sim|10/6", "_voren-q7._tcp|Ä.Sim|10/6",
                                                        "_voren-q7._tcp|Ä.Sim|10/4"}));
  IUnknown* service = nullptr;
  ASSERT_EQ(proxy->GetService(kServers, "Ä.Sim", &service), 1);
  CComPtr<IVrnFoundService> found;
  CComPtr<IUnknown>(service).QueryInterface(&found);
  // found holds its own reference from the query, so the service outlives this release.
  service->Release();
  CComBSTR name;
  found->GetName(&name);
  EXPECT_EQ(name.View(), L"Ä.Sim");  // UTF-8 both ways
  EXPECT_EQ(proxy->GetService(kServers, "nobody", &service), 0);

  IUnknown* announcer = nullptr;
  ASSERT_EQ(proxy->GetAnnouncer(&announcer), 1);
  ASSERT_NE(announcer, nullptr);
  announcer->Release();
}

TEST(DiscoveryProxy, AServiceFoundUnavailableStaysGoneForTheObject) {
  CFakeDiscovery fake;
  Proxy proxy;
  Sink sink;
  proxy->SetEventSink2(&sink);
  ASSERT_EQ(proxy->Subscribe(kServers), 1);
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6"));
  // Drops the events of the entry just put, so that the check for silence further down sees only
  // later ones.
  sink.Take();
  fake->SetUnavailable(true);
  proxy->Enable(1);  // not under the rule: the service stays
  EXPECT_EQ(proxy->GetService(kServers, "A", nullptr), 0);
  int value = 0;
  EXPECT_EQ(proxy->GetTypeOption(kServers, &value), 0);  // 0x800706BA: the service is dropped
  fake->SetUnavailable(false);                            // runs again
  IUnknown* out = nullptr;
  std::uint8_t index = 0;
  // The fake answers again, but the object let go of its service at the failure above and does not
  // reconnect. Each call below must therefore give 0, even GetServices, although A is still in the
  // fake.
  EXPECT_EQ(proxy->GetTypeOption(kServers, &value), 0);
  EXPECT_EQ(proxy->GetCanBitrate(&index), 0);
  EXPECT_EQ(proxy->Subscribe(kClusters), 0);
  EXPECT_EQ(proxy->GetServices(nullptr, 0), 0u);
  EXPECT_EQ(proxy->GetService(kServers, "A", &out), 0);
  EXPECT_EQ(proxy->GetAnnouncer(&out), 0);
  // Events stop with the service.
  fake->PutEntry(kServers, "B", "local", FakeEntry("10/6"));
  EXPECT_TRUE(sink.Take().empty());
  proxy->SetEventSink2(nullptr);
  // A new object has a service again.
  Proxy fresh;
  // Only creating an object connects it, so a client has to make a new one after the service was
  // lost.
  EXPECT_EQ(fresh->GetTypeOption(kServers, &value), 1);
}

// A sink that calls the object back from inside an event, as the discovery manager does.
TEST(DiscoveryProxy, ASinkMayCallTheObjectBackDuringAnEvent) {
  CFakeDiscovery fake;
  Proxy proxy;
  struct Reader : Sink {
    IDiscovery2* discovery = nullptr;
    std::atomic<int> found{0};
    void OnInterfaceAdded(const char* t, const char* n, const char*) override {
      IUnknown* service = nullptr;
      // Must return while the event is still being delivered. An object that called its sinks
      // under a lock that GetService also needs would hang here.
      if (discovery->GetService(t, n, &service) == 1) {
        ++found;
        service->Release();
      }
      discovery->SetEventSink2(this);  // replacing itself on its own thread never waits for itself
    }
  } reader;
  reader.discovery = proxy.three;
  proxy->SetEventSink2(&reader);
  proxy->Subscribe(kServers);
  fake->PutEntry(kServers, "A", "local", FakeEntry("10/6"));
  // The test does not wait, so PutEntry has to deliver the event before it returns; the count also
  // shows that the service can already be looked up during its own event.
  EXPECT_EQ(reader.found.load(), 1);
  proxy->SetEventSink2(nullptr);
}

// Events race clearing the sink and destroying the object: once either returns, the sink is never called
// again, so it may be freed at once (the sanitizer builds catch a late call).
TEST(DiscoveryProxy, ClearingOrDestroyingWaitsForEventsInFlight) {
  CFakeDiscovery fake;
  // Keeps events coming from before the first object exists until the test ends, so a round may
  // meet one at any step.
  q7test::CEventChurn churn(*fake, kServers);
  for (int round = 0; round < 200; ++round) {
    // On the heap, so that a late call touches freed memory, which the sanitizers report.
    auto sink = std::make_unique<Sink>();
    IDiscovery* object = nullptr;
    ASSERT_EQ(vrn::proxy::CreateProxy(&object), 1);
    IDiscovery2* two = nullptr;
    object->QueryInterface(uuidof<IDiscovery2>(), reinterpret_cast<void**>(&two));
    two->Subscribe(kServers);
    two->SetEventSink2(sink.get());
    // Gives the event thread a chance to be inside the sink when it is cleared.
    std::this_thread::yield();
    // Even rounds clear the sink and free it while the object lives on; odd rounds leave it set,
    // so DestroyProxy alone has to wait for the event in flight. The 200 rounds give each way 100
    // tries.
    if (round % 2 == 0) {
      two->SetEventSink2(nullptr);
      sink.reset();
    }
    two->Release();
    vrn::proxy::DestroyProxy(&object);
    // Frees the sink in odd rounds; in even ones it is already gone and this does nothing.
    sink.reset();
  }
}

}  // namespace
