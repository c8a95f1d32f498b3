/*
 * Turns an adapter name or IPv6 interface index into address text and tells listeners when
 * addresses change. A lookup first asks the change watcher for news, then walks the adapter
 * snapshot and gathers its answer in locals, so the caller's outputs are written only on success.
 * An empty adapter name is answered without touching watcher or snapshot.
 */
#include "server/net/network_adapters.h"

#include <cstring>
#include <mutex>

#include "common/discovery/ip_endpoint.h"
#include "platform/base/unicode.h"

namespace q7 {
namespace {

bool Qualifies(const vrn::CAdapterInfo::Adapter& adapter) { return adapter.up && !adapter.loopback; }

const wchar_t* Unspecified(bool ipv4) { return ipv4 ? L"0.0.0.0" : L"::"; }

}  // namespace

CNetworkAdapters& CNetworkAdapters::Instance() {
  static CNetworkAdapters* instance = new CNetworkAdapters;  // left at exit: the watcher's socket closes with the process
  return *instance;
}

CNetworkAdapters::CNetworkAdapters() : m_watcher(plat::net::CurrentAdapterSource()->WatchChanges()) {}

bool CNetworkAdapters::FindAddress(const std::wstring& adapterName, std::wstring& address, bool ipv4) {
  std::int32_t index = 0;
  return Resolve(adapterName, address, index, ipv4);
}

bool CNetworkAdapters::Resolve(const std::wstring& adapterName, std::wstring& address, std::int32_t& interfaceIndex,
                               bool ipv4) {
  if (adapterName.empty()) {
    address = Unspecified(ipv4);
    interfaceIndex = -1;
    return true;
  }
  CheckForChange();
  const bool loopbackName = adapterName == kLoopbackInterface;
  const std::string name = plat::WideToUtf8String(adapterName);
  bool found = false;
  std::wstring foundAddress;
  std::uint32_t foundIndex = 0;
  vrn::CAdapterInfo::ForEach(vrn::CAdapterInfo::Get(), [&](const vrn::CAdapterInfo::Adapter& adapter) {
    if (!Qualifies(adapter)) return;
    if (loopbackName) {
      std::wstring text;
      // With adapters of index 12, then 5, the first is taken because nothing is found yet, and 5
      // < 12 then replaces it. The !found test is needed as foundIndex starts at 0 and no unsigned
      // index is below that. The address is asked for last, so an adapter without one of the
      // family cannot win on its index.
      if ((!found || adapter.ipv6Index < foundIndex) && GetFirstAddress(ipv4, adapter, text)) {
        found = true;
        foundAddress = text;
        foundIndex = adapter.ipv6Index;
      }
    } else if (!found && adapter.name == name && GetFirstAddress(ipv4, adapter, foundAddress)) {
      found = true;
      foundIndex = adapter.ipv6Index;
    }
  });
  if (found) {
    address = foundAddress;
    interfaceIndex = static_cast<std::int32_t>(foundIndex);
    return true;
  }
  // Only the loopback name falls back to the unspecified address; another name without a match
  // fails.
  if (!loopbackName) return false;
  address = Unspecified(ipv4);
  interfaceIndex = -1;
  return true;
}

bool CNetworkAdapters::FindIPv6AddressByIndex(std::uint32_t interfaceIndex, std::wstring& address) {
  CheckForChange();
  bool found = false;
  // Stays the answer when index 0 finds no adapter with an IPv6 address.
  std::wstring foundAddress = L"::";
  std::uint32_t foundIndex = 0;
  vrn::CAdapterInfo::ForEach(vrn::CAdapterInfo::Get(), [&](const vrn::CAdapterInfo::Adapter& adapter) {
    if (!Qualifies(adapter)) return;
    std::wstring text;
    if (interfaceIndex != 0) {
      if (!found && adapter.ipv6Index == interfaceIndex && GetFirstAddress(false, adapter, text)) {
        found = true;
        foundAddress = text;
      }
    } else if ((!found || adapter.ipv6Index < foundIndex) && GetFirstAddress(false, adapter, text)) {
      found = true;
      foundAddress = text;
      foundIndex = adapter.ipv6Index;
    }
  });
  if (interfaceIndex != 0 && !found) return false;
  address = foundAddress;
  return true;
}

bool CNetworkAdapters::GetFirstAddress(bool ipv4, const vrn::CAdapterInfo::Adapter& adapter, std::wstring& address) {
  const int family = ipv4 ? AF_INET : AF_INET6;
  for (const auto& unicast : adapter.unicast) {
    if (unicast.family != family) continue;
    vrn::CIPEndpoint endpoint;
    endpoint.family = ipv4 ? vrn::CIPEndpoint::kFamilyIPv4 : vrn::CIPEndpoint::kFamilyIPv6;
    endpoint.address = unicast.bytes;
    endpoint.scopeId = unicast.scopeId;
    // The first entry of the family decides: if its text cannot be made, later entries are not
    // tried.
    return endpoint.ToString(address);
  }
  return false;
}

bool CNetworkAdapters::CheckForChange() {
  if (!m_watcher || !m_watcher->TakeChange()) return false;
  // The snapshot goes before the listeners run, so none of them runs with the old one still kept.
  vrn::CAdapterInfo::Reset();
  m_listeners.Fire();
  return true;
}

std::int32_t CNetworkAdapters::AddListener(std::function<void()> listener) { return m_listeners.Add(std::move(listener)); }

void CNetworkAdapters::RemoveListener(std::int32_t listenerId) { m_listeners.Remove(listenerId); }

}  // namespace q7
