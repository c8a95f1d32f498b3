/*
 * Puts a scripted backend under the discovery service: calls are noted in lists, resolves and
 * bitrates are answered from what the test set, and found entries are kept by the base class.
 * CFakeDiscovery installs a maker that gives out the same backend each time, and removes the maker
 * at its end. One mutex guards the lists and the scripted answers, and it is not held across calls
 * into the base class. A script has to be set before the call it is meant to answer.
 */
#include "tests/discovery/fake_discovery.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/base/unicode.h"
#include "platform/discovery/announcer.h"

namespace q7test {

using Lock = std::lock_guard<std::mutex>;

class CFakeAnnouncer : public com::CComObjectRootEx<com::MultiThreadModel>, public IVrnAnnouncer {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IVrnAnnouncer>(), &com::CastTo<CFakeAnnouncer, IVrnAnnouncer>},
                                            {nullptr, nullptr}};
    return e;
  }
  // Shared ownership: the backend lives at least as long as an announcer that writes to its list.
  std::shared_ptr<CFakeBackend> backend;
  HRESULT Announce(const wchar_t* name, const wchar_t* type, std::uint16_t port, std::int32_t index, std::int32_t,
                   IUnknown** registration) override {
    // A null pointer is refused before anything is noted.
    if (!registration) return E_POINTER;
    Lock lock(backend->m_lock);
    backend->m_announced.push_back(plat::WideToUtf8String(name) + "|" + plat::WideToUtf8String(type) + "|" +
                                   std::to_string(port) + "|" + std::to_string(index));
    // The announcer doubles as the registration, so each announcement hands the caller one more
    // reference to release.
    AddRef();
    *registration = static_cast<IVrnAnnouncer*>(this);
    return S_OK;
  }
  HRESULT Revoke(IUnknown*) override {
    Lock lock(backend->m_lock);
    backend->m_announced.push_back("-");
    return S_OK;
  }
};

HRESULT CFakeBackend::StartBrowsing(const std::string& type) {
  Lock lock(m_lock);
  m_browsing.push_back(type);
  return S_OK;
}

HRESULT CFakeBackend::StopBrowsing(const std::string& type) {
  Lock lock(m_lock);
  // Erases all equal entries: one stop undoes two starts of the same type.
  std::erase(m_browsing, type);
  return S_OK;
}

HRESULT CFakeBackend::Resolve(const std::string& type, const std::string& name, const std::string& key) {
  std::optional<std::pair<VrnEndpoint, std::string>> answer;
  {
    // The block ends the lock before the base class is called below. The mutex is not recursive,
    // so a way back into this object from there would deadlock.
    Lock lock(m_lock);
    m_resolved.push_back(type + "|" + name + "|" + key);
    // The search runs to the end, so a key scripted twice gets the later answer. Type and name
    // play no part in the match.
    for (const auto& [k, a] : m_resolves)
      if (k == key) answer = a;
  }
  plat::discovery::CServiceData service;
  plat::discovery::CEntryData entry;
  // Without a script, a known service or a known entry nothing changes, yet the request stays
  // noted and succeeds.
  if (!answer || !FindService(type, name, service) || !FindEntry(type, name, key, entry)) return S_OK;
  entry.valid = true;
  entry.endpoint = answer->first;
  entry.txt = answer->second;
  PutEntry(type, name, service.domain, entry);
  return S_OK;
}

HRESULT CFakeBackend::ApplyCanBitrate(std::uint8_t index) {
  std::optional<std::uint8_t> refused;
  {
    Lock lock(m_lock);
    refused = m_refused;
  }
  if (!refused) return CBackend::ApplyCanBitrate(index);
  // The refusing value is stored although the call fails, whatever index was asked for.
  StoreCanBitrate(*refused);
  return E_FAIL;
}

HRESULT CFakeBackend::MakeAnnouncer(IUnknown** announcer) {
  auto* object = com::CComObject<CFakeAnnouncer>::CreateInstance();
  // shared_from_this needs a shared pointer to own the backend, as CFakeDiscovery arranges; a
  // backend on the stack would throw here.
  object->backend = std::static_pointer_cast<CFakeBackend>(shared_from_this());
  object->AddRef();
  *announcer = static_cast<IVrnAnnouncer*>(object);
  return S_OK;
}

void CFakeBackend::RefuseBitrate(std::uint8_t reported) {
  Lock lock(m_lock);
  m_refused = reported;
}

void CFakeBackend::ScriptResolve(const std::string& key, const VrnEndpoint& endpoint, const std::string& txt) {
  Lock lock(m_lock);
  m_resolves.push_back({key, {endpoint, txt}});
}

std::vector<std::string> CFakeBackend::Browsing() const {
  Lock lock(m_lock);
  return m_browsing;
}

std::vector<std::string> CFakeBackend::Resolved() const {
  Lock lock(m_lock);
  return m_resolved;
}

std::vector<std::string> CFakeBackend::Announced() const {
  Lock lock(m_lock);
  return m_announced;
}

CFakeDiscovery::CFakeDiscovery() : m_backend(std::make_shared<CFakeBackend>()) {
  std::shared_ptr<CFakeBackend> backend = m_backend;
  // The maker holds a reference of its own to the backend, beside the one in m_backend.
  plat::discovery::SetBackendMaker([backend] { return backend; });
}

CFakeDiscovery::~CFakeDiscovery() { plat::discovery::SetBackendMaker(nullptr); }

CEventChurn::CEventChurn(CFakeBackend& backend, std::string type)
    : m_thread([this, &backend, type] {
        // The names cycle from S0 to S7, so pass 8 uses S0 again. The backend is held by reference
        // and must outlive this object.
        for (int i = 0; !m_stop; ++i) {
          const std::string name = "S" + std::to_string(i % 8);
          backend.PutEntry(type, name, "local", FakeEntry("10/6"));
          backend.RemoveEntry(type, name, "10/6");
        }
      }) {}

CEventChurn::~CEventChurn() {
  // The flag comes first: join waits for a loop that ends only when it sees it.
  m_stop = true;
  m_thread.join();
}

VrnEndpoint FakeEndpoint(std::uint16_t family, const std::string& address, std::uint16_t port, std::uint32_t scope) {
  VrnEndpoint endpoint{};
  endpoint.family = family;
  endpoint.port = port;
  endpoint.scopeId = scope;
  // The family is compared with 23, not with AF_INET6, which is 10 on Linux. For a family other
  // than 23 and 2 the address stays zero.
  if (family == 23) inet_pton(AF_INET6, address.c_str(), endpoint.address);
  if (family == 2) inet_pton(AF_INET, address.c_str(), endpoint.address);
  return endpoint;
}

plat::discovery::CEntryData FakeEntry(const std::string& key, std::uint16_t family, const std::string& address,
                                      std::uint16_t port, const std::string& txt) {
  plat::discovery::CEntryData entry;
  entry.key = key;
  // A given family wins; otherwise the key decides: "10/6" gives 23 and "10/4" gives 2.
  entry.family = family ? family : key.ends_with("/6") ? 23 : 2;
  entry.adapterName = L"v0";
  entry.adapterType = L"Ethernet";
  // Tests the argument, not entry.family, which is set by now: a family taken from the key leaves
  // the entry without an endpoint.
  if (family != 0) {
    entry.valid = true;
    entry.endpoint = FakeEndpoint(family, address, port, 10);
    entry.txt = txt;
  }
  return entry;
}

}  // namespace q7test
