/*
 * Keeps the table of discovered services and serves it to callers through COM objects. Requests go
 * from a CServiceObject to the shared CBackend, whose derived class does the network work; results
 * come back through PutEntry and RemoveEntry, which change the table and then raise events to the
 * CSinkList of each connection. Objects handed out hold copies, so later changes do not show in
 * them. The data lock is released before events are raised or browsing is started or stopped,
 * because those steps can lead back into this code or wait for other locks.
 */
#include "platform/discovery/backend.h"

#include <cstdio>

#include "platform/base/unicode.h"

namespace plat::discovery {
namespace {

using Lock = std::lock_guard<std::mutex>;

// The table's keys are UTF-8, so text from callers is converted before a lookup.
std::string Narrow(BSTR text) { return WideToUtf8String(BstrView(text)); }

// Hands out a new BSTR that the caller frees. Empty text still gives an allocated string, so a
// null result means that memory ran out.
HRESULT GiveText(const std::string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(Utf8ToWideString(text).c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Adds the caller's reference and stores the object. A null object stands for a failed creation,
// so callers can pass the result of CreateInstance on unchecked. T has to be one interface: a
// class with two of them has two IUnknown bases, and the cast would be ambiguous.
template <class T>
HRESULT GiveObject(T* object, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  *out = static_cast<IUnknown*>(object);
  return S_OK;
}

// Guards g_maker and g_network.
std::mutex g_makerLock;
std::function<std::shared_ptr<CBackend>()> g_maker;
std::shared_ptr<CBackend> g_network;  // kept: its poll thread must never be the one that frees it
// Guards g_log apart from the maker's lock, since a backend may log while CreateService is still
// creating it.
std::mutex g_logLock;
std::function<void(const std::string&)> g_log;

// ---- The objects the service hands out: snapshots of what it knew at the time -------------------

class CProperty : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnProperty {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IVrnProperty>(), &com::CastTo<CProperty, IVrnProperty>},
                                            {nullptr, nullptr}};
    return e;
  }
  void Set(const CComVariant& value) { m_value = value; }
  HRESULT NotUsed1() override { return E_NOTIMPL; }
  HRESULT NotUsed2() override { return E_NOTIMPL; }
  HRESULT GetValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    // VariantCopy clears its destination first. The caller's memory may be uninitialised, and
    // without this line its garbage could be freed as a string or an object.
    VariantInit(value);
    return VariantCopy(value, &m_value);
  }

 private:
  CComVariant m_value;
};

// The properties of one interface entry. Holder and set are two interfaces of the same object, so
// GetPropertySet returns this object with one more reference.
class CPropertySet : public com::CComObjectRootEx<com::MultiThreadModel>,
                     public IVrnPropertySet,
                     public IVrnPropertyHolder {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnPropertySet>(), &com::CastTo<CPropertySet, IVrnPropertySet>},
        {&uuidof<IVrnPropertyHolder>(), &com::CastTo<CPropertySet, IVrnPropertyHolder>},
        {nullptr, nullptr}};
    return e;
  }
  void Set(const CEntryData& entry) { m_entry = entry; }
  HRESULT NotUsed1() override { return E_NOTIMPL; }
  HRESULT NotUsed2() override { return E_NOTIMPL; }
  HRESULT NotUsed3() override { return E_NOTIMPL; }
  HRESULT GetPropertySet(IUnknown** set) override { return GiveObject(static_cast<IVrnPropertySet*>(this), set); }
  // Looks the value up by name and wraps it in a new CProperty. Names and types are strings,
  // "metric" and "family" are LONG, and "loc" is the entry's key, such as "3/6". An unknown name
  // gives E_INVALIDARG and a null property.
  HRESULT GetProperty(BSTR key, IUnknown** property) override {
    if (!property) return E_POINTER;
    *property = nullptr;
    const std::string name = Narrow(key);
    CComVariant value;
    if (name == "name")
      value = CComVariant(std::wstring_view(m_entry.adapterName));
    else if (name == "type")
      value = CComVariant(std::wstring_view(m_entry.adapterType));
    else if (name == "metric")
      value = CComVariant(static_cast<LONG>(m_entry.metric));
    else if (name == "loc")
      value = CComVariant(std::wstring_view(Utf8ToWideString(m_entry.key)));
    else if (name == "family")
      value = CComVariant(static_cast<LONG>(m_entry.family));
    else
      return E_INVALIDARG;
    auto* object = com::CComObject<CProperty>::CreateInstance();
    if (object) object->Set(value);
    return GiveObject(static_cast<IVrnProperty*>(object), property);
  }

 private:
  CEntryData m_entry;
};

// A copy of one service entry, taken when the object is made. A later lookup does not update it;
// the caller has to fetch the entry again.
class CEntry : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnInterfaceEntry {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IVrnInterfaceEntry>(), &com::CastTo<CEntry, IVrnInterfaceEntry>},
                                            {nullptr, nullptr}};
    return e;
  }
  void Set(const CEntryData& entry) { m_entry = entry; }
  // Valid turns 1 once a lookup has filled in the entry; until then the endpoint and text carry no
  // result.
  HRESULT GetValid(std::int32_t* valid) override {
    if (!valid) return E_POINTER;
    *valid = m_entry.valid ? 1 : 0;
    return S_OK;
  }
  HRESULT GetEndpoint(VrnEndpoint* endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = m_entry.endpoint;
    return S_OK;
  }
  HRESULT GetPropertyHolder(IUnknown** holder) override {
    auto* object = com::CComObject<CPropertySet>::CreateInstance();
    if (object) object->Set(m_entry);
    return GiveObject(static_cast<IVrnPropertyHolder*>(object), holder);
  }
  HRESULT GetTxt(BSTR* txt) override { return GiveText(m_entry.txt, txt); }

 private:
  CEntryData m_entry;
};

// Returns an object that has no reference yet, or null when creation failed. Both are meant for
// GiveObject, which adds the reference or reports the failure.
IVrnInterfaceEntry* MakeEntry(const CEntryData& data) {
  auto* object = com::CComObject<CEntry>::CreateInstance();
  if (object) object->Set(data);
  return object;
}

// The entries of one service as they were when the collection was made, so count and indexes stay
// fixed while a caller walks through them.
class CEntryCollection : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnInterfaceCollection {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnInterfaceCollection>(), &com::CastTo<CEntryCollection, IVrnInterfaceCollection>},
        {nullptr, nullptr}};
    return e;
  }
  void Set(const std::vector<CEntryData>& entries) { m_entries = entries; }
  HRESULT GetCount(std::int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(m_entries.size());
    return S_OK;
  }
  HRESULT NotUsed2() override { return E_NOTIMPL; }
  // Searches by the "index/family" key, comparing the whole text: "3/4" does not match "3/6",
  // which is the same interface with the other protocol.
  HRESULT GetEntryByKey(BSTR key, IUnknown** entry) override {
    if (!entry) return E_POINTER;
    *entry = nullptr;
    const std::string wanted = Narrow(key);
    for (const auto& e : m_entries)
      if (e.key == wanted) return GiveObject(MakeEntry(e), entry);
    return E_INVALIDARG;
  }
  HRESULT GetEntry(std::int32_t index, IUnknown** entry) override {
    if (!entry) return E_POINTER;
    *entry = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return E_INVALIDARG;
    // Each call makes a new object, so two calls with the same index return different pointers
    // with equal contents.
    return GiveObject(MakeEntry(m_entries[static_cast<std::size_t>(index)]), entry);
  }

 private:
  std::vector<CEntryData> m_entries;
};

// A copy of one service with its entries. Text and endpoint are those of the first valid entry,
// while GetInterfaces gives the entries one by one.
class CFoundService : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnFoundService {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnFoundService>(), &com::CastTo<CFoundService, IVrnFoundService>}, {nullptr, nullptr}};
    return e;
  }
  void Set(const CServiceData& data) { m_data = data; }
  HRESULT GetName(BSTR* name) override { return GiveText(m_data.name, name); }
  HRESULT GetType(BSTR* type) override { return GiveText(m_data.type, type); }
  HRESULT GetDomain(BSTR* domain) override { return GiveText(m_data.domain, domain); }
  HRESULT GetTxt(BSTR* txt) override { return GiveText(m_data.Txt(), txt); }
  HRESULT GetEndpoint(VrnEndpoint* endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = m_data.Endpoint();
    return S_OK;
  }
  HRESULT GetInterfaces(IUnknown** entries) override {
    auto* object = com::CComObject<CEntryCollection>::CreateInstance();
    if (object) object->Set(m_data.entries);
    return GiveObject(static_cast<IVrnInterfaceCollection*>(object), entries);
  }

 private:
  CServiceData m_data;
};

IVrnFoundService* MakeFoundService(const CServiceData& data) {
  auto* object = com::CComObject<CFoundService>::CreateInstance();
  if (object) object->Set(data);
  return object;
}

// The table at the time of GetServices. An index stays meaningful within this collection but not
// across two of them.
class CServiceCollection : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnServiceCollection {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnServiceCollection>(), &com::CastTo<CServiceCollection, IVrnServiceCollection>},
        {nullptr, nullptr}};
    return e;
  }
  void Set(std::vector<CServiceData> services) { m_services = std::move(services); }
  HRESULT GetCount(std::int32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<std::int32_t>(m_services.size());
    return S_OK;
  }
  HRESULT NotUsed2() override { return E_NOTIMPL; }
  HRESULT GetItem(std::int32_t index, IUnknown** service) override {
    if (!service) return E_POINTER;
    *service = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= m_services.size()) return E_INVALIDARG;
    return GiveObject(MakeFoundService(m_services[static_cast<std::size_t>(index)]), service);
  }

 private:
  std::vector<CServiceData> m_services;
};

}  // namespace

// ---- Sinks ---------------------------------------------------------------------------------------

class CSinkList {
 public:
  // Stores the sink under a new cookie, or returns 0 when it lacks the interface asked for.
  // Cookies start at 1, which leaves 0 free to mean failure; a failed attempt still uses up its
  // number.
  DWORD Add(IUnknown* sink, bool second) {
    Lock lock(m_lock);
    const DWORD cookie = ++m_next;
    if (second) {
      CComPtr<IVrnDiscoveryServiceEvents2> events;
      if (FAILED(CComPtr<IUnknown>(sink).QueryInterface(&events))) return 0;
      m_second.emplace(cookie, events);
    } else {
      CComPtr<IVrnDiscoveryServiceEvents> events;
      if (FAILED(CComPtr<IUnknown>(sink).QueryInterface(&events))) return 0;
      m_first.emplace(cookie, events);
    }
    return cookie;
  }
  bool Remove(DWORD cookie) {
    Lock lock(m_lock);
    // Both maps draw from one counter, so a cookie is in one of them at most and the sum is 0 or
    // 1.
    return m_first.erase(cookie) + m_second.erase(cookie) > 0;
  }
  // Swaps the sinks into local maps and lets go of them after the lock is released. A last release
  // can run the sink's own code, which may call back into this list.
  void Clear() {
    std::map<DWORD, CComPtr<IVrnDiscoveryServiceEvents>> first;
    std::map<DWORD, CComPtr<IVrnDiscoveryServiceEvents2>> second;
    {
      Lock lock(m_lock);
      first.swap(m_first);
      second.swap(m_second);
    }
  }
  // Calls each sink outside the lock: a sink may call the service back.
  template <class F1, class F2>
  void Fire(F1&& first, F2&& second) {
    // The copies hold references, so a sink that is removed during the round stays alive. It can
    // still get this one call after its removal.
    std::vector<CComPtr<IVrnDiscoveryServiceEvents>> ones;
    std::vector<CComPtr<IVrnDiscoveryServiceEvents2>> twos;
    {
      Lock lock(m_lock);
      for (auto& [c, s] : m_first) ones.push_back(s);
      for (auto& [c, s] : m_second) twos.push_back(s);
    }
    for (auto& s : ones) first(s.Get());
    for (auto& s : twos) second(s.Get());
  }

 private:
  std::mutex m_lock;
  // The last cookie given out, shared by both kinds of sink.
  DWORD m_next = 0;
  std::map<DWORD, CComPtr<IVrnDiscoveryServiceEvents>> m_first;
  std::map<DWORD, CComPtr<IVrnDiscoveryServiceEvents2>> m_second;
};

// ---- The data ------------------------------------------------------------------------------------

std::string CServiceData::Txt() const {
  // The first valid entry in the order of arrival wins. Endpoint chooses the same way, so text and
  // address belong to the same interface; with no valid entry the text is empty.
  for (const auto& e : entries)
    if (e.valid) return e.txt;
  return {};
}

VrnEndpoint CServiceData::Endpoint() const {
  for (const auto& e : entries)
    if (e.valid) return e.endpoint;
  return VrnEndpoint{};
}

// The name of an entry within its service: interface 3 gives "3/4" for IPv4 and "3/6" for IPv6, so
// one adapter can have two entries.
std::string EntryKey(std::int32_t interfaceIndex, bool ipv6) {
  return std::to_string(interfaceIndex) + (ipv6 ? "/6" : "/4");
}

CBackend::CBackend() = default;
CBackend::~CBackend() = default;

// Accepts 0 to 5; 6 gives E_INVALIDARG and leaves the stored index as it was. StoreCanBitrate does
// not check the range itself.
HRESULT CBackend::ApplyCanBitrate(std::uint8_t index) {
  if (index > 5) return E_INVALIDARG;
  StoreCanBitrate(index);
  return S_OK;
}

void CBackend::StoreCanBitrate(std::uint8_t index) {
  Lock lock(m_lock);
  m_bitrate = index;
}

// While the mark is set, Raise sends nothing and CreateService replaces the network backend on the
// next connection.
void CBackend::SetUnavailable(bool unavailable) {
  Lock lock(m_lock);
  m_unavailable = unavailable;
}

bool CBackend::IsUnavailable() const {
  Lock lock(m_lock);
  return m_unavailable;
}

// Adds or replaces one entry, creating the service when needed. The first entry "3/4" raises
// service added and then interface added; the same key again raises interface changed; "3/6"
// raises interface added alone.
void CBackend::PutEntry(const std::string& type, const std::string& name, const std::string& domain,
                        const CEntryData& entry) {
  bool newService = false;
  bool newEntry = true;
  {
    Lock lock(m_lock);
    auto [it, inserted] = m_services.try_emplace({type, name});
    newService = inserted;
    CServiceData& service = it->second;
    service.type = type;
    service.name = name;
    service.domain = domain;
    // Keys are unique within a service, because an entry is appended only when this loop found
    // none with its key.
    for (auto& e : service.entries)
      if (e.key == entry.key) {
        e = entry;
        newEntry = false;
      }
    if (newEntry) service.entries.push_back(entry);
  }
  // Raised after the lock is released: a sink may read the table, and a std::mutex cannot be
  // locked twice by one thread. The service comes first, so that listeners know it before its
  // interface.
  if (newService) Raise(EventKind::kServiceAdded, type, name, {});
  Raise(newEntry ? EventKind::kInterfaceAdded : EventKind::kInterfaceChanged, type, name, entry.key);
}

// Makes a service known without an entry. For a service already in the table it updates the domain
// and raises nothing.
void CBackend::PutService(const std::string& type, const std::string& name, const std::string& domain) {
  bool added = false;
  {
    Lock lock(m_lock);
    auto [it, inserted] = m_services.try_emplace({type, name});
    added = inserted;
    it->second.type = type;
    it->second.name = name;
    it->second.domain = domain;
  }
  if (added) Raise(EventKind::kServiceAdded, type, name, {});
}

// Removes one entry and, when none is left, the service. With "3/4" and "3/6" present, removing
// "3/4" raises one event; removing "3/6" then raises interface removed followed by service
// removed.
void CBackend::RemoveEntry(const std::string& type, const std::string& name, const std::string& key) {
  bool removed = false;
  bool last = false;
  {
    Lock lock(m_lock);
    auto it = m_services.find({type, name});
    if (it == m_services.end()) return;
    removed = std::erase_if(it->second.entries, [&](const CEntryData& e) { return e.key == key; }) > 0;
    // Also true for a service that had no entries to begin with; it goes even though no interface
    // event is raised for it.
    if (it->second.entries.empty()) {
      m_services.erase(it);
      last = true;
    }
  }
  if (removed) Raise(EventKind::kInterfaceRemoved, type, name, key);
  if (last) Raise(EventKind::kServiceRemoved, type, name, {});
}

// Takes every service of the type out of the table in one step and raises the events from copies.
// By then the table no longer holds them, so a sink that looks one up will not find it.
void CBackend::RemoveType(const std::string& type) {
  std::vector<CServiceData> gone;
  {
    Lock lock(m_lock);
    for (auto it = m_services.begin(); it != m_services.end();) {
      if (it->first.first == type) {
        gone.push_back(it->second);
        it = m_services.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& s : gone) {
    for (const auto& e : s.entries) Raise(EventKind::kInterfaceRemoved, s.type, s.name, e.key);
    Raise(EventKind::kServiceRemoved, s.type, s.name, {});
  }
}

std::vector<CServiceData> CBackend::Services() const {
  Lock lock(m_lock);
  std::vector<CServiceData> out;
  for (const auto& [k, s] : m_services) out.push_back(s);
  return out;
}

// Copies the service, because a reference into the table could be changed or removed by another
// thread once the lock is released. On false, out is left alone.
bool CBackend::FindService(const std::string& type, const std::string& name, CServiceData& out) const {
  Lock lock(m_lock);
  auto it = m_services.find({type, name});
  if (it == m_services.end()) return false;
  out = it->second;
  return true;
}

// Finds one entry by type, name and key; on false, whether the service or the key is missing, out
// is left alone.
bool CBackend::FindEntry(const std::string& type, const std::string& name, const std::string& key,
                         CEntryData& out) const {
  Lock lock(m_lock);
  auto it = m_services.find({type, name});
  if (it == m_services.end()) return false;
  for (const auto& e : it->second.entries)
    if (e.key == key) {
      out = e;
      return true;
    }
  return false;
}

// A type that was never set counts as off. The lookup uses find, as operator[] would add an entry.
bool CBackend::GetTypeOption(const std::string& type) const {
  Lock lock(m_lock);
  auto it = m_options.find(type);
  return it != m_options.end() && it->second;
}

void CBackend::SetTypeOption(const std::string& type, bool on) {
  Lock lock(m_lock);
  m_options[type] = on;
}

std::uint8_t CBackend::GetCanBitrate() const {
  Lock lock(m_lock);
  return m_bitrate;
}

void CBackend::SetEnabled(bool on) {
  Lock lock(m_lock);
  m_enabled = on;
}

bool CBackend::IsEnabled() const {
  Lock lock(m_lock);
  return m_enabled;
}

// Counts the users of a type, and only the first starts the browser: with two connections browsing
// it, the second just raises the count to 2.
HRESULT CBackend::AddBrowser(const std::string& type) {
  {
    Lock lock(m_lock);
    if (m_browsers[type]++ > 0) return S_OK;
  }
  // Called without the data lock. The Avahi backend takes the poll's lock here, and its callbacks
  // take the data lock while holding that one.
  const HRESULT hr = StartBrowsing(type);
  if (FAILED(hr)) {
    Lock lock(m_lock);
    // Takes the failed use back, so that a later attempt finds no count and starts the browser
    // again.
    if (--m_browsers[type] == 0) m_browsers.erase(type);
  }
  return hr;
}

// The counterpart of AddBrowser: the last user stops the browser and empties the type. A type
// without users gives S_FALSE.
HRESULT CBackend::RemoveBrowser(const std::string& type) {
  {
    Lock lock(m_lock);
    auto it = m_browsers.find(type);
    if (it == m_browsers.end()) return S_FALSE;
    if (--it->second > 0) return S_OK;
    m_browsers.erase(it);
  }
  const HRESULT hr = StopBrowsing(type);
  // Comes after the stop, or the running browser could put entries back into the table just
  // emptied.
  RemoveType(type);
  return hr;
}

// Registers a connection's sinks for events. The backend shares ownership of the list, so each
// Join needs a Leave with the same pointer.
void CBackend::Join(const std::shared_ptr<CSinkList>& sinks) {
  Lock lock(m_lock);
  m_sinks.push_back(sinks);
}

void CBackend::Leave(const std::shared_ptr<CSinkList>& sinks) {
  Lock lock(m_lock);
  std::erase(m_sinks, sinks);
}

// Sends one event to the sinks of all connections, on the calling thread. Older sinks are told
// merely that something changed; newer ones get the kind with type, name and key. Nothing is sent
// once the backend is unavailable.
void CBackend::Raise(EventKind kind, const std::string& type, const std::string& name, const std::string& key) {
  std::vector<std::shared_ptr<CSinkList>> sinks;
  {
    Lock lock(m_lock);
    if (m_unavailable) return;
    // The copied pointers keep each list alive if its connection leaves during the round.
    sinks = m_sinks;
  }
  // Made once for all sinks and freed when this method returns, so a sink that wants to keep a
  // text has to copy it.
  CComBSTR t(Utf8ToWideString(type)), n(Utf8ToWideString(name)), k(Utf8ToWideString(key));
  for (auto& list : sinks)
    list->Fire([](IVrnDiscoveryServiceEvents* s) { s->OnChanged(); },
               [&](IVrnDiscoveryServiceEvents2* s) {
                 switch (kind) {
                   case EventKind::kServiceAdded: s->OnServiceAdded(t, n); break;
                   case EventKind::kServiceRemoved: s->OnServiceRemoved(t, n); break;
                   case EventKind::kInterfaceAdded: s->OnInterfaceAdded(t, n, k); break;
                   case EventKind::kInterfaceChanged: s->OnInterfaceChanged(t, n, k); break;
                   case EventKind::kInterfaceRemoved: s->OnInterfaceRemoved(t, n, k); break;
                 }
               });
}

// ---- The service object: one connection of a caller --------------------------------------------

namespace {

// One caller's connection to the shared backend. It remembers its own sinks and browsed types, so
// that its end undoes exactly what it added while other connections go on.
class CServiceObject : public com::CComObjectRootEx<com::MultiThreadModel>,
                       public IVrnDiscoveryService3,
                       public IVrnEventSource {
 public:
  static const com::InterfaceEntry* GetEntries() {
    // The three generations of the service interface lead to the same pointer, so a caller can ask
    // for any of them.
    static const com::InterfaceEntry e[] = {
        {&uuidof<IVrnDiscoveryService>(), &com::CastTo<CServiceObject, IVrnDiscoveryService3>},
        {&uuidof<IVrnDiscoveryService2>(), &com::CastTo<CServiceObject, IVrnDiscoveryService3>},
        {&uuidof<IVrnDiscoveryService3>(), &com::CastTo<CServiceObject, IVrnDiscoveryService3>},
        {&uuidof<IVrnEventSource>(), &com::CastTo<CServiceObject, IVrnEventSource>},
        {nullptr, nullptr}};
    return e;
  }
  // Has to run before any other use, because the methods and FinalRelease use m_backend without a
  // check.
  void Attach(std::shared_ptr<CBackend> backend) {
    m_backend = std::move(backend);
    m_backend->Join(m_sinks);
  }
  // Takes the connection off the backend. The sinks go first, so the removals caused below do not
  // reach this caller, and then each type still browsed gives back its one use.
  void FinalRelease() {
    m_sinks->Clear();
    m_backend->Leave(m_sinks);
    std::set<std::string> types;
    {
      Lock lock(m_lock);
      types.swap(m_browsed);
    }
    // A lost backend raises no more events and is replaced on the next connection, so its browsers
    // are not stopped one by one.
    if (!m_backend->IsUnavailable())
      for (const auto& t : types) m_backend->RemoveBrowser(t);
  }

  HRESULT GetServices(IUnknown** collection) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    auto* object = com::CComObject<CServiceCollection>::CreateInstance();
    if (object) object->Set(m_backend->Services());
    return GiveObject(static_cast<IVrnServiceCollection*>(object), collection);
  }
  HRESULT FindService(BSTR type, BSTR name, IUnknown** service) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    if (!service) return E_POINTER;
    *service = nullptr;
    CServiceData data;
    if (!m_backend->FindService(Narrow(type), Narrow(name), data)) return E_INVALIDARG;
    return GiveObject(MakeFoundService(data), service);
  }
  // A connection counts once per type, however often it asks: the second Browse gives S_FALSE and
  // needs no StopBrowse of its own.
  HRESULT Browse(BSTR type) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    const std::string t = Narrow(type);
    {
      Lock lock(m_lock);
      // Entered before AddBrowser is called, so of two threads asking at once only one adds a use.
      if (!m_browsed.insert(t).second) return S_FALSE;
    }
    const HRESULT hr = m_backend->AddBrowser(t);
    if (FAILED(hr)) {
      Lock lock(m_lock);
      m_browsed.erase(t);
    }
    return hr;
  }
  HRESULT StopBrowse(BSTR type) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    const std::string t = Narrow(type);
    {
      Lock lock(m_lock);
      // Only a type this connection browses is passed on; otherwise one caller could use up
      // another's count.
      if (m_browsed.erase(t) == 0) return S_FALSE;
    }
    return m_backend->RemoveBrowser(t);
  }
  // Starts a lookup for each entry of the service and returns without waiting; results arrive as
  // interface changed events. One failure does not stop the others, and the last failure is
  // returned. A lookup already running counts as success.
  HRESULT Query(BSTR type, BSTR name) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    CServiceData data;
    if (!m_backend->FindService(Narrow(type), Narrow(name), data)) return E_INVALIDARG;
    HRESULT result = S_OK;
    // Walks the copy in data, so entries that come or go meanwhile do not disturb the loop.
    for (const auto& e : data.entries) {
      const HRESULT hr = m_backend->Resolve(data.type, data.name, e.key);
      if (FAILED(hr)) result = hr;
    }
    return result;
  }
  HRESULT NotUsed6() override { return E_NOTIMPL; }
  HRESULT Enable(std::int32_t on) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    m_backend->SetEnabled(on != 0);
    return S_OK;
  }
  HRESULT GetCanBitrate(std::uint8_t* index) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    if (!index) return E_POINTER;
    *index = m_backend->GetCanBitrate();
    return S_OK;
  }
  HRESULT SetCanBitrate(std::uint8_t index) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    return m_backend->ApplyCanBitrate(index);
  }
  // VARIANT_TRUE is -1, not 1, so the bool has to be translated and cannot be cast.
  HRESULT GetTypeOption(BSTR type, VARIANT_BOOL* value) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    if (!value) return E_POINTER;
    *value = m_backend->GetTypeOption(Narrow(type)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetTypeOption(BSTR type, VARIANT_BOOL value) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    m_backend->SetTypeOption(Narrow(type), value != VARIANT_FALSE);
    return S_OK;
  }
  HRESULT ResolveEntry(BSTR type, BSTR name, BSTR key) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    return m_backend->Resolve(Narrow(type), Narrow(name), Narrow(key));
  }
  HRESULT GetAnnouncer(IUnknown** announcer) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    if (!announcer) return E_POINTER;
    *announcer = nullptr;
    return m_backend->MakeAnnouncer(announcer);
  }

  HRESULT Advise(REFIID events, IUnknown* sink, DWORD* cookie) override {
    if (m_backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
    if (!sink || !cookie) return E_POINTER;
    // The interface id must be exactly one of the two event interfaces; it decides which calls the
    // sink gets from Fire.
    const bool second = events == uuidof<IVrnDiscoveryServiceEvents2>();
    if (!second && events != uuidof<IVrnDiscoveryServiceEvents>()) return E_NOINTERFACE;
    *cookie = m_sinks->Add(sink, second);
    // A cookie of 0 says that the sink named an interface it does not implement.
    return *cookie ? S_OK : CONNECT_E_CANNOTCONNECT;
  }
  // Does not ask whether the backend is available, so a caller can still take its sink back after
  // the daemon is lost.
  HRESULT Unadvise(DWORD cookie) override {
    return m_sinks->Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
  }

 private:
  std::shared_ptr<CBackend> m_backend;
  std::shared_ptr<CSinkList> m_sinks = std::make_shared<CSinkList>();
  // Guards m_browsed; it is released before the backend is called.
  std::mutex m_lock;
  std::set<std::string> m_browsed;
};

}  // namespace

// Makes a connection to the given backend and returns it with one reference. A null backend, as
// left by a failed start, gives E_FAIL, and the output is null on every failure after the pointer
// check.
HRESULT ConnectService(const std::shared_ptr<CBackend>& backend, IVrnDiscoveryService** service) {
  if (!service) return E_POINTER;
  *service = nullptr;
  if (!backend) return E_FAIL;
  if (backend->IsUnavailable()) return RPC_S_SERVER_UNAVAILABLE_HR;
  auto* object = com::CComObject<CServiceObject>::CreateInstance();
  if (!object) return E_OUTOFMEMORY;
  object->Attach(backend);
  object->AddRef();
  *service = static_cast<IVrnDiscoveryService3*>(object);
  return S_OK;
}

HRESULT CreateService(IVrnDiscoveryService** service) {
  std::shared_ptr<CBackend> backend;
  {
    // Held while the backend is made, so two callers cannot each start a network backend. A maker
    // must not call CreateService or SetBackendMaker itself, because it runs under this lock.
    std::lock_guard lock(g_makerLock);
    if (g_maker) {
      backend = g_maker();
    } else {
      // One network backend while any object uses it; a lost one is replaced on the next connection.
      if (!g_network || g_network->IsUnavailable()) g_network = MakeAvahiBackend();
      backend = g_network;
    }
  }
  return ConnectService(backend, service);
}

// Replaces the network backend for later connections; existing ones keep theirs. An empty function
// brings the network backend back.
void SetBackendMaker(std::function<std::shared_ptr<CBackend>()> maker) {
  std::lock_guard lock(g_makerLock);
  g_maker = std::move(maker);
}

void SetLogHandler(std::function<void(const std::string& line)> handler) {
  std::lock_guard lock(g_logLock);
  g_log = std::move(handler);
}

void LogLine(const std::string& line) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(g_logLock);
    // Copied so that the handler runs outside the lock and may itself log or set another handler.
    // One that was just replaced can still get a line already on its way.
    handler = g_log;
  }
  if (handler)
    handler(line);
  else
    std::fprintf(stderr, "discovery: %s\n", line.c_str());
}

}  // namespace plat::discovery
