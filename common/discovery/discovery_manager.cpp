/*
 * Connects a discovery object to one client: events arrive with names only, are looked up, and
 * reach the client as complete records. Calls to the client go through the gate, so the client can
 * be replaced while events arrive on another thread. AddType, RemoveType, SetEnabled and
 * SetCanBitrate only record what is wanted; Start hands it to the discovery object, and
 * ApplyCanBitrate does so for the bitrate alone. Stop undoes what Start set up.
 */
#include "common/discovery/discovery_manager.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <vector>

#include "common/app/msgbox.h"
#include "common/app/string_res.h"
#include "platform/base/unicode.h"
#include "platform/discovery/sanitizer_limits.h"

namespace vrn::discovery {
namespace {

constexpr const wchar_t* kBitrateTexts[] = {L"1 Mbps", L"500 Kbps", L"250 Kbps", L"125 Kbps", L"66 Kbps", L"33 Kbps"};

// Owns the references that GetServices puts into the array and releases them on every way out of
// Refresh; slots left null are skipped.
struct ObjectArray {
  std::vector<IUnknown*> items;
  ~ObjectArray() {
    for (IUnknown* p : items)
      if (p) p->Release();
  }
};

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

std::wstring CanBitrateText(std::uint8_t index) {
  // Index 2 gives "250 Kbps"; 7 is past the table and gives "7".
  return index < std::size(kBitrateTexts) ? kBitrateTexts[index] : std::to_wstring(index);
}

void IBaseClient::Resolve(IDiscovery2* discovery, const CServiceInfo& record) {
  if (discovery) discovery->ResolveInterface(record.GetType().c_str(), record.GetName().c_str(), record.GetLoc().c_str());
}

// ---- Clients with a window ----------------------------------------------------------------------

void IClient::ShowError(const std::wstring& text) {
  VrnMessageBox(static_cast<HWND>(GetWindow()), text, LoadStringResource(kStrDeviceDiscovery), MB_ICONWARNING);
}

void IClient::Detach() { DropAsyncExecutes(static_cast<HWND>(GetWindow())); }

void IClient::Resolve(IDiscovery2* discovery, const CServiceInfo& record) {
  // The request holds its own strings and its own reference to the discovery object, because it
  // runs after this call has returned.
  PostAsyncExecute(static_cast<HWND>(GetWindow()),
                   new CResolve(discovery, record.GetType(), record.GetName(), record.GetLoc()));
}

CResolve::CResolve(IDiscovery* discovery, std::string type, std::string name, std::string key)
    : m_discovery(discovery), m_type(std::move(type)), m_name(std::move(name)), m_key(std::move(key)) {
  if (m_discovery) m_discovery->AddRef();
}

CResolve::~CResolve() {
  if (m_discovery) m_discovery->Release();
}

void CResolve::Execute() {
  IDiscovery2* discovery2 = nullptr;
  // Only the base interface is stored, so the one with ResolveInterface is queried here and
  // released again after the call.
  if (!m_discovery ||
      FAILED(m_discovery->QueryInterface(uuidof<IDiscovery2>(), reinterpret_cast<void**>(&discovery2))))
    return;
  discovery2->ResolveInterface(m_type.c_str(), m_name.c_str(), m_key.c_str());
  discovery2->Release();
}

// ---- The manager --------------------------------------------------------------------------------

CManager::CManager(CDiscoveryLibrary library) : m_library(library) {
  if (m_library.create && m_library.create(&m_discovery) == 1 && m_discovery) {
    if (FAILED(m_discovery->QueryInterface(uuidof<IDiscovery2>(), reinterpret_cast<void**>(&m_discovery2))))
      m_discovery2 = nullptr;
  }
  // Keeps both pointers set or both null. The other methods test just one of them and rely on
  // this.
  if (!m_discovery2 && m_discovery) {
    m_library.destroy(&m_discovery);
    m_discovery = nullptr;
  }
}

CManager::~CManager() {
  if (!m_discovery) return;
  // The queried interface is released before the library destroys the object behind it.
  m_discovery2->Release();
  m_discovery2 = nullptr;
  m_library.destroy(&m_discovery);
}

template <class F>
void CManager::WithClient(F&& fn) {
  auto lock = m_gate.Hold();
  // The pointer is copied while the lock is held, since m_client may change as soon as CallOut
  // lets go of it. Without a client the call is dropped.
  if (IBaseClient* client = m_client) m_gate.CallOut(lock, [&] { fn(client); });
}

void CManager::SetClient(IBaseClient* client) {
  auto lock = m_gate.Hold();
  // Detach runs while the old client is still the current one, and before the wait below, so it
  // has to cope with events arriving at the same time.
  if (IBaseClient* old = m_client) m_gate.CallOut(lock, [&] { old->Detach(); });
  m_client = client;
  // The old client may be deleted once this returns: no event still runs in it.
  m_gate.WaitForOthers(lock);
}

void CManager::Start() {
  if (!m_discovery2) return;
  // The bitrate is set before Enable, and the event sink last, so that no event comes in through
  // it before the subscriptions are made.
  m_discovery2->SetCanBitrate(m_bitrate);
  if (m_enableWanted) m_discovery2->Enable(1);
  for (const auto& [type, option] : m_wanted) {
    m_discovery2->Subscribe(type.c_str());
    m_discovery2->SetTypeOption(type.c_str(), option ? 1 : 0);
  }
  m_enabled = m_enableWanted;
  // Remembers what was really subscribed: AddType and RemoveType may change m_wanted before Stop,
  // which has to unsubscribe this set.
  m_active = m_wanted;
  m_discovery2->SetEventSink2(this);
}

void CManager::Stop() {
  if (!m_discovery2) return;
  // Taken away first, the reverse of Start, so that the teardown is not reported to the client.
  m_discovery2->SetEventSink2(nullptr);
  for (const auto& [type, option] : m_active) m_discovery2->Unsubscribe(type.c_str());
  m_active.clear();
  if (m_enabled) {
    m_discovery2->Enable(0);
    m_enabled = false;
  }
}

void CManager::Refresh() {
  if (!m_discovery2) return;
  WithClient([&](IBaseClient* client) {
    // The first call only asks for the number of services, the second fetches them. The number may
    // differ by then, so the loop below is bounded by both the new count and the array's size.
    std::size_t n = m_discovery2->GetServices(nullptr, 0);
    if (n == 0) return;
    ObjectArray array;
    array.items.assign(n, nullptr);
    n = m_discovery2->GetServices(array.items.data(), n);
    for (std::size_t i = 0; i < n && i < array.items.size(); ++i) {
      CComPtr<IVrnFoundService> service;
      CComPtr<IUnknown> entriesObject;
      CComPtr<IVrnInterfaceCollection> entries;
      if (!array.items[i] || FAILED(CComPtr<IUnknown>(array.items[i]).QueryInterface(&service)) ||
          FAILED(service->GetInterfaces(&entriesObject)) || !entriesObject ||
          FAILED(entriesObject.QueryInterface(&entries)))
        continue;
      // The service is reported before its interface entries, and also when the entries cannot be
      // counted afterwards.
      client->OnServiceAdded(CServiceInfo::Build(service, nullptr));
      std::int32_t count = 0;
      if (FAILED(entries->GetCount(&count))) continue;
      for (std::int32_t e = 0; e < count; ++e) {
        CComPtr<IUnknown> entry;
        if (FAILED(entries->GetEntry(e, &entry)) || !entry) continue;
        client->OnInterfaceAdded(CServiceInfo::Build(service, entry));
      }
    }
  });
}

// Takes effect at the next Start; a repeated type just gets the new option.
void CManager::AddType(const char* type, bool option) { m_wanted[Text(type)] = option; }

void CManager::RemoveType(const char* type) { m_wanted.erase(Text(type)); }

void CManager::RaiseClientEvent(std::uintptr_t value) {
  WithClient([&](IBaseClient* client) { client->OnClientEvent(value); });
}

void CManager::RaiseClientSignal() {
  WithClient([&](IBaseClient* client) { client->OnClientSignal(); });
}

void CManager::Resolve(const CServiceInfo& record) {
  // m_discovery2 may be null here; the Resolve versions of IBaseClient and IClient both allow for
  // it.
  WithClient([&](IBaseClient* client) { client->Resolve(m_discovery2, record); });
}

bool CManager::ApplyCanBitrate() {
  if (!m_discovery2) return false;
  // Discovery is switched off around the change and on again below, whether or not the bitrate was
  // accepted.
  m_discovery2->Enable(0);
  bool result = m_discovery2->SetCanBitrate(m_bitrate) == 1;
  if (!result) {
    std::wstring message = fmt::format(fmt::runtime(LoadStringResource(kStrBitrateFailed)), CanBitrateText(m_bitrate));
    std::uint8_t reported = 0;
    // When another bitrate is in force, the manager adopts it. If 1 was asked for and 3 is
    // reported, the message names 500 Kbps and 125 Kbps, GetCanBitrate gives 3 from then on, and
    // the result is still false.
    if (m_discovery2->GetCanBitrate(&reported) == 1 && reported != m_bitrate) {
      message = fmt::format(fmt::runtime(LoadStringResource(kStrBitrateAlreadySet)), CanBitrateText(m_bitrate),
                            CanBitrateText(reported));
      m_bitrate = reported;
    }
    WithClient([&](IBaseClient* client) { client->ShowError(message); });
  }
  m_discovery2->Enable(1);
  return result;
}

// False only when the service itself is not found. If the key has no entry, the record is built
// from the service with a null entry and the result is true.
bool CManager::FindInterface(const char* type, const char* name, const char* key, CServiceInfo& out) {
  if (!m_discovery2) return false;
  CComPtr<IUnknown> object;
  if (m_discovery2->GetService(type, name, &object) != 1 || !object) return false;
  CComPtr<IVrnFoundService> service;
  CComPtr<IUnknown> entry;
  if (SUCCEEDED(object.QueryInterface(&service))) {
    CComPtr<IUnknown> entriesObject;
    CComPtr<IVrnInterfaceCollection> entries;
    if (SUCCEEDED(service->GetInterfaces(&entriesObject)) && entriesObject &&
        SUCCEEDED(entriesObject.QueryInterface(&entries)) && FAILED(entries->GetEntryByKey(CComBSTR(plat::Utf8ToWideString(Text(key))), &entry)))
      entry.Release();
  }
  out = CServiceInfo::Build(object, entry);
  return true;
}

void CManager::OnServiceAdded(const char* type, const char* name) {
  WithClient([&](IBaseClient* client) {
    CComPtr<IUnknown> service;
    // The service may be gone by the time its event is handled; the client then hears nothing of
    // it.
    if (!m_discovery2 || m_discovery2->GetService(type, name, &service) != 1 || !service) return;
    client->OnServiceAdded(CServiceInfo::Build(service, nullptr));
  });
}

void CManager::OnServiceRemoved(const char* type, const char* name) {
  // Removals are passed on by name without a lookup, so they get through even when the service can
  // no longer be found. Null names become empty strings.
  WithClient([&](IBaseClient* client) { client->OnServiceRemoved(Text(type).c_str(), Text(name).c_str()); });
}

void CManager::OnInterfaceAdded(const char* type, const char* name, const char* key) {
  WithClient([&](IBaseClient* client) {
    CServiceInfo record;
    // The record is built at the time of the call, so it shows the entry's present state rather
    // than the one that raised the event.
    if (FindInterface(type, name, key, record)) client->OnInterfaceAdded(record);
  });
}

void CManager::OnInterfaceChanged(const char* type, const char* name, const char* key) {
  WithClient([&](IBaseClient* client) {
    CServiceInfo record;
    if (FindInterface(type, name, key, record)) client->OnInterfaceChanged(record);
  });
}

void CManager::OnInterfaceRemoved(const char* type, const char* name, const char* key) {
  WithClient([&](IBaseClient* client) {
    client->OnInterfaceRemoved(Text(type).c_str(), Text(name).c_str(), Text(key).c_str());
  });
}

}  // namespace vrn::discovery
