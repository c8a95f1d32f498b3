// The network's discovery service: DNS-SD through the Avahi daemon. Every Avahi call runs under the threaded
// poll's lock (or on its thread, inside a callback, where the lock is already held); events are raised on
// the poll's thread.
#include <net/if.h>

#include <cstring>
#include <list>
#include <thread>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "platform/base/unicode.h"
#include "platform/discovery/announcer.h"
#include "platform/discovery/backend.h"
#include "platform/discovery/sanitizer_limits.h"

namespace plat::discovery {
namespace {

// True while this thread runs one of our Avahi callbacks: the poll's lock is held already.
thread_local bool t_onPollThread = false;
// True while this thread holds the poll's lock through a PollLock: a nested one (a failing Publish
// that unpublishes its group) must not take it again, or the thread waits on itself for good.
thread_local bool t_holdsPollLock = false;

// Marks the current thread as running an Avahi callback while the object lives. It puts back the
// earlier value instead of false, so a callback that runs inside another one does not clear the
// flag for the outer one.
struct CallbackScope {
  CallbackScope() : was(t_onPollThread) { t_onPollThread = true; }
  ~CallbackScope() { t_onPollThread = was; }
  bool was;
};

// Holds the poll's lock for a scope. On the poll thread, or under an outer PollLock of the same
// thread, m_poll stays null and the constructor and destructor do nothing, so the outermost holder
// is the one that unlocks.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : m_poll(t_onPollThread || t_holdsPollLock ? nullptr : poll) {
    if (!m_poll) return;
    avahi_threaded_poll_lock(m_poll);
    t_holdsPollLock = true;
  }
  ~PollLock() {
    if (!m_poll) return;
    t_holdsPollLock = false;
    avahi_threaded_poll_unlock(m_poll);
  }
  // A copy would unlock the poll a second time.
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* m_poll;
};

// Reads the adapter's kind from sysfs. A file that cannot be opened or does not hold a number
// leaves type at -1 and gives an empty string; a number such as 512 gives "Other".
std::wstring AdapterType(const char* ifname) {
  // The kernel's hardware type of the interface (ARPHRD_*): 1 Ethernet, 772 loopback.
  std::string path = std::string("/sys/class/net/") + ifname + "/type";
  FILE* f = std::fopen(path.c_str(), "re");
  int type = -1;
  if (f) {
    if (std::fscanf(f, "%d", &type) != 1) type = -1;
    std::fclose(f);
  }
  if (type == 1) return L"Ethernet";
  if (type == 772) return L"Loopback";
  return type < 0 ? std::wstring() : L"Other";
}

// Builds an entry from what a browse event tells: interface 3 with IPv6 gets the key "3/6" and
// family 23, with IPv4 "3/4" and 2. Linux's own AF_INET6 is 10, so the family must not be passed
// to socket calls here.
CEntryData MakeEntry(AvahiIfIndex interface, AvahiProtocol protocol) {
  CEntryData entry;
  const bool ipv6 = protocol == AVAHI_PROTO_INET6;
  entry.key = EntryKey(interface, ipv6);
  entry.family = ipv6 ? 23 : 2;
  char name[IF_NAMESIZE + 1] = {};
  // The lookup fails when the interface no longer exists. The adapter's name and type are then
  // left unset, but the key is complete, and the key is what RemoveEntry goes by.
  if (if_indextoname(static_cast<unsigned>(interface), name)) {
    entry.adapterName = Utf8ToWideString(name);
    entry.adapterType = AdapterType(name);
  }
  return entry;
}

// The reverse of EntryKey: "3/6" gives interface 3 and IPv6. "/4" has no index, "3/5" no known
// family and "0/4" no positive index, so they are refused. The outputs are written only on
// success.
bool ParseKey(const std::string& key, AvahiIfIndex& interface, AvahiProtocol& protocol) {
  const auto slash = key.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string family = key.substr(slash + 1);
  if (family != "4" && family != "6") return false;
  char* end = nullptr;
  const long index = std::strtol(key.c_str(), &end, 10);
  // strtol has to stop exactly at the slash; in "3x/4" it stops at the x, and the key is refused.
  if (end != key.c_str() + slash || index <= 0) return false;
  interface = static_cast<AvahiIfIndex>(index);
  protocol = family == "6" ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
  return true;
}

class CAvahiBackend;

// One lookup in progress. Avahi gets the job's address as its userdata, so a job must not move
// while its resolver exists; this is why m_jobs is a std::list and not a vector.
struct ResolveJob {
  CAvahiBackend* backend;
  std::string type, name, domain, key;
  AvahiServiceResolver* resolver = nullptr;
};

// One announced service: its entry group until it is revoked.
struct IVrnRegistration : IUnknown {
  Q7_INTERFACE_ID(0xa2e1035a, 0xa94c, 0x4db0, 0xa2, 0xe9, 0xde, 0x44, 0x28, 0xe5, 0x36, 0x4d);
  virtual void Withdraw() = 0;
};

class CAvahiBackend final : public CBackend {
 public:
  static std::shared_ptr<CAvahiBackend> Make() {
    auto backend = std::shared_ptr<CAvahiBackend>(new CAvahiBackend);
    // When Open fails, the last reference goes here and the destructor releases whatever Open had
    // already made.
    return backend->Open() ? backend : nullptr;
  }
  ~CAvahiBackend() override {
    if (!m_poll) return;
    // Its own thread, or one holding its lock, cannot stop it (the stop waits for that thread): left to the
    // end of the process.
    if (t_onPollThread || t_holdsPollLock) return;
    // The stop comes first, so that no callback can run while the objects are freed. Resolvers and
    // browsers belong to the client and go before it, and the client uses the poll, which goes
    // last.
    avahi_threaded_poll_stop(m_poll);
    for (auto& job : m_jobs) avahi_service_resolver_free(job.resolver);
    for (auto& [t, b] : m_browsers) avahi_service_browser_free(b);
    if (m_client) avahi_client_free(m_client);
    avahi_threaded_poll_free(m_poll);
  }

  // The lock is held until the browser is in m_browsers. OnBrowse therefore cannot run earlier,
  // and its StartResolve finds the type registered.
  HRESULT StartBrowsing(const std::string& type) override {
    PollLock lock(m_poll);
    if (m_browsers.count(type)) return S_OK;
    AvahiServiceBrowser* browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             type.c_str(), nullptr, AvahiLookupFlags(0), &OnBrowse, this);
    if (!browser) return Failure();
    m_browsers.emplace(type, browser);
    return S_OK;
  }

  // Ends the browser and the type's running lookups together, so that no late OnResolve arrives
  // for a type that is no longer browsed. The entries already found are removed by RemoveBrowser
  // afterwards.
  HRESULT StopBrowsing(const std::string& type) override {
    PollLock lock(m_poll);
    auto it = m_browsers.find(type);
    if (it == m_browsers.end()) return S_FALSE;
    avahi_service_browser_free(it->second);
    m_browsers.erase(it);
    for (auto job = m_jobs.begin(); job != m_jobs.end();) {
      if (job->type == type) {
        avahi_service_resolver_free(job->resolver);
        job = m_jobs.erase(job);
      } else {
        ++job;
      }
    }
    return S_OK;
  }

  // Accepts only a service already in the table, because the lookup needs its domain. FindService
  // has released the data lock again before the poll's lock is taken: callbacks take the data lock
  // while the poll's lock is held, so nesting the two the other way round could deadlock.
  HRESULT Resolve(const std::string& type, const std::string& name, const std::string& key) override {
    AvahiIfIndex interface = 0;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    if (!ParseKey(key, interface, protocol)) return E_INVALIDARG;
    CServiceData service;
    if (!FindService(type, name, service)) return E_INVALIDARG;
    PollLock lock(m_poll);
    return StartResolve(type, name, service.domain, key, interface, protocol);
  }

  HRESULT MakeAnnouncer(IUnknown** announcer) override;

  // For the announcer: under the poll's lock.
  AvahiEntryGroup* Publish(const std::string& name, const std::string& type, std::uint16_t port,
                           std::int32_t interfaceIndex) {
    PollLock lock(m_poll);
    if (IsUnavailable()) return nullptr;
    // OnGroup gets this string as userdata and may read it as long as the group exists, so it
    // lives on the heap and is deleted after the group.
    auto* context = new std::string(name + " (" + type + ")");
    AvahiEntryGroup* group = avahi_entry_group_new(m_client, &OnGroup, context);
    if (!group) {
      delete context;
      return nullptr;
    }
    // Recorded before the service is added, because Unpublish on the failure path below ignores a
    // group it does not find here.
    m_groupNames.emplace(group, context);
    // A negative index such as -1 announces on all interfaces.
    const AvahiIfIndex interface = interfaceIndex < 0 ? AVAHI_IF_UNSPEC : interfaceIndex;
    if (avahi_entry_group_add_service(group, interface, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                                      type.c_str(), nullptr, nullptr, port, nullptr) < 0 ||
        avahi_entry_group_commit(group) < 0) {
      // The message is built before Unpublish, which deletes context.
      LogLine("cannot announce " + *context + ": " + avahi_strerror(avahi_client_errno(m_client)));
      Unpublish(group);
      return nullptr;
    }
    return group;
  }

  // Frees the group first and its name after it, since OnGroup reads the name. A group that is not
  // in the map is ignored.
  void Unpublish(AvahiEntryGroup* group) {
    PollLock lock(m_poll);
    auto it = m_groupNames.find(group);
    if (it == m_groupNames.end()) return;
    avahi_entry_group_free(group);
    delete it->second;
    m_groupNames.erase(it);
  }

 private:
  CAvahiBackend() = default;

  // The client is made before the poll's thread starts, so no lock is needed yet. With no client
  // flags set, avahi_client_new fails when the daemon is not running, and no backend comes about.
  bool Open() {
    m_poll = avahi_threaded_poll_new();
    if (!m_poll) return false;
    int error = 0;
    // OnClient can already run inside this call, before m_client is assigned; it therefore uses
    // the client it is given.
    m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AvahiClientFlags(0), &OnClient, this, &error);
    if (!m_client) return false;
    return avahi_threaded_poll_start(m_poll) == 0;
  }

  // Turns the client's last error into a result, so it has to be called under the same lock as the
  // call that failed. A lost daemon is told apart from other failures.
  HRESULT Failure() {
    return avahi_client_errno(m_client) == AVAHI_ERR_DISCONNECTED ? RPC_S_SERVER_UNAVAILABLE_HR : E_FAIL;
  }

  // Starts one lookup; the caller holds the poll's lock or runs on its thread. The type must be
  // browsed, since StopBrowsing is what cancels its lookups. A lookup already running for the same
  // entry gives S_FALSE, which FAILED does not count as an error.
  HRESULT StartResolve(const std::string& type, const std::string& name, const std::string& domain,
                       const std::string& key, AvahiIfIndex interface, AvahiProtocol protocol) {
    if (!m_browsers.count(type)) return E_INVALIDARG;
    for (const auto& job : m_jobs)
      if (job.type == type && job.name == name && job.key == key) return S_FALSE;  // on its way
    m_jobs.push_back(ResolveJob{this, type, name, domain, key});
    ResolveJob& job = m_jobs.back();
    // The job is in the list before the resolver is made, because the resolver is given its final
    // address.
    job.resolver = avahi_service_resolver_new(m_client, interface, protocol, name.c_str(), type.c_str(), domain.c_str(),
                                              protocol, AvahiLookupFlags(0), &OnResolve, &job);
    if (!job.resolver) {
      m_jobs.pop_back();
      return Failure();
    }
    return S_OK;
  }

  // Reacts to the loss of the daemon alone, and just once: the unavailable mark it sets stops a
  // second log line. From then on Raise drops events and the service object refuses most calls.
  static void OnClient(AvahiClient* client, AvahiClientState state, void* userdata) {
    CallbackScope scope;
    auto* self = static_cast<CAvahiBackend*>(userdata);
    if (state != AVAHI_CLIENT_FAILURE || self->IsUnavailable()) return;
    self->SetUnavailable();
    LogLine(std::string("the discovery daemon went away (") + avahi_strerror(avahi_client_errno(client)) +
            "); servers are no longer found or announced");
  }

  static void OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    CallbackScope scope;
    auto* self = static_cast<CAvahiBackend*>(userdata);
    // Events about the browse itself, such as the end of the cached results, carry no name and
    // change no entry.
    if (!name || !type) return;
    const CEntryData entry = MakeEntry(interface, protocol);
    if (event == AVAHI_BROWSER_NEW) {
      self->PutEntry(type, name, domain ? domain : "", entry);
      // With the type's option on, a new entry is resolved at once; otherwise it waits for Query
      // or ResolveEntry.
      if (self->GetTypeOption(type))
        self->StartResolve(type, name, domain ? domain : "", entry.key, interface, protocol);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      self->RemoveEntry(type, name, entry.key);
    }
  }

  // Ends a lookup, found or failed: stores the address and text, frees the resolver and drops the
  // job. One answer is enough, so the resolver does not stay to follow later changes.
  static void OnResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* userdata) {
    CallbackScope scope;
    auto* job = static_cast<ResolveJob*>(userdata);
    CAvahiBackend* self = job->backend;
    CEntryData entry;
    // The service may have been removed while the lookup ran; its result is then dropped instead
    // of bringing the entry back.
    const bool known = self->FindEntry(job->type, job->name, job->key, entry);
    if (known && event == AVAHI_RESOLVER_FOUND && address) {
      entry = MakeEntry(interface, protocol);
      entry.valid = true;
      entry.endpoint.port = port;
      entry.endpoint.scopeId = static_cast<std::uint32_t>(interface);
      if (address->proto == AVAHI_PROTO_INET6) {
        entry.endpoint.family = 23;
        std::memcpy(entry.endpoint.address, address->data.ipv6.address, 16);
      } else {
        entry.endpoint.family = 2;
        std::memcpy(entry.endpoint.address, &address->data.ipv4.address, 4);
      }
      // Avahi joins the TXT strings into one text, each in quotes with spaces between them. The
      // buffer is Avahi's and must go back through avahi_free.
      if (char* text = avahi_string_list_to_string(txt)) {
        entry.txt = text;
        avahi_free(text);
      }
    }
    // Copied because the job is destroyed two steps further on.
    const std::string type = job->type, name = job->name, domain = job->domain;
    avahi_service_resolver_free(job->resolver);
    self->m_jobs.remove_if([job](const ResolveJob& j) { return &j == job; });
    // Comes last because PutEntry raises events: a sink may ask for the same entry again, and a
    // job still listed would turn that into S_FALSE.
    if (known && entry.valid) self->PutEntry(type, name, domain, entry);
  }

  static void OnGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
    CallbackScope scope;
    if (state == AVAHI_ENTRY_GROUP_COLLISION)
      LogLine("the name of " + *static_cast<std::string*>(userdata) + " is taken on the network; not announced");
  }

  AvahiThreadedPoll* m_poll = nullptr;
  AvahiClient* m_client = nullptr;
  // This map, m_jobs and m_groupNames are guarded by the poll's lock, not by the base class's data
  // lock.
  std::map<std::string, AvahiServiceBrowser*> m_browsers;
  std::list<ResolveJob> m_jobs;
  std::map<AvahiEntryGroup*, std::string*> m_groupNames;
};

// Owns one announced group. It also holds the backend, so the client the group belongs to stays
// alive until the group is withdrawn.
class CRegistration : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnRegistration {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnRegistration>(), &com::CastTo<CRegistration, IVrnRegistration>}, {nullptr, nullptr}};
    return e;
  }
  void Set(std::shared_ptr<CAvahiBackend> backend, AvahiEntryGroup* group) {
    m_backend = std::move(backend);
    m_group = group;
  }
  // Can be called repeatedly: the exchange leaves m_group null, so the group is freed once. The
  // poll's lock is taken inside m_lock; the callbacks do not touch registrations, so the opposite
  // order does not arise.
  void Withdraw() override {
    std::lock_guard lock(m_lock);
    if (m_group) m_backend->Unpublish(std::exchange(m_group, nullptr));
  }
  // A registration released without Revoke still takes its service off the network.
  void FinalRelease() { Withdraw(); }

 private:
  std::mutex m_lock;
  std::shared_ptr<CAvahiBackend> m_backend;
  AvahiEntryGroup* m_group = nullptr;
};

class CAnnouncer : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnAnnouncer {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IVrnAnnouncer>(), &com::CastTo<CAnnouncer, IVrnAnnouncer>},
                                            {nullptr, nullptr}};
    return e;
  }
  void Set(std::shared_ptr<CAvahiBackend> backend) { m_backend = std::move(backend); }
  HRESULT Announce(const wchar_t* serviceName, const wchar_t* serviceType, std::uint16_t port,
                   std::int32_t interfaceIndex, std::int32_t, IUnknown** registration) override {
    if (!registration || !serviceName || !serviceType) return E_POINTER;
    *registration = nullptr;
    // Asked here as well as in Publish, whose null result cannot tell a lost daemon from another
    // failure.
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    AvahiEntryGroup* group =
        m_backend->Publish(WideToUtf8String(serviceName), WideToUtf8String(serviceType), port, interfaceIndex);
    if (!group) return E_FAIL;
    auto* object = com::CComObject<CRegistration>::CreateInstance();
    if (!object) {
      // Without a registration nobody could withdraw the service, so it must not stay announced.
      m_backend->Unpublish(group);
      return E_OUTOFMEMORY;
    }
    object->Set(m_backend, group);
    object->AddRef();
    *registration = static_cast<IVrnRegistration*>(object);
    return S_OK;
  }
  HRESULT Revoke(IUnknown* registration) override {
    CComPtr<IVrnRegistration> mine;
    // Only CRegistration implements this interface here, so the query turns away objects that did
    // not come from Announce. Revoking the same registration again gives S_OK and does nothing.
    if (!registration || FAILED(CComPtr<IUnknown>(registration).QueryInterface(&mine))) return E_INVALIDARG;
    mine->Withdraw();
    return S_OK;
  }

 private:
  std::shared_ptr<CAvahiBackend> m_backend;
};

// Needs a backend owned by a shared_ptr, as Make provides, and a pointer that is not null, which
// GetAnnouncer checks. The announcer shares ownership of the backend.
HRESULT CAvahiBackend::MakeAnnouncer(IUnknown** announcer) {
  auto* object = com::CComObject<CAnnouncer>::CreateInstance();
  if (!object) return E_OUTOFMEMORY;
  object->Set(std::static_pointer_cast<CAvahiBackend>(shared_from_this()));
  object->AddRef();
  *announcer = static_cast<IVrnAnnouncer*>(object);
  return S_OK;
}

}  // namespace

std::shared_ptr<CBackend> MakeAvahiBackend() { return CAvahiBackend::Make(); }

}  // namespace plat::discovery
