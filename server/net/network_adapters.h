// The process-wide view of the PC's network adapters: settings name an interface by the name users see,
// and the network code asks here for its address or its IPv6 interface index. Nothing waits for address
// changes: each lookup, and the server's periodic tick, asks whether the kernel reported one, and then the
// adapter snapshot is dropped and the listeners run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/discovery/adapter_info.h"
#include "server/runtime/callback_list.h"

namespace q7 {

class CNetworkAdapters {
 public:
  // The name that stands for the qualifying adapter with the lowest IPv6 interface index.
  static constexpr const wchar_t* kLoopbackInterface = L"Loopback Interface";

  // Made on first use with the adapter source current then; lives until the process ends.
  static CNetworkAdapters& Instance();

  // Arms a change watcher of the current adapter source (tests make instances of their own).
  CNetworkAdapters();
  CNetworkAdapters(const CNetworkAdapters&) = delete;
  CNetworkAdapters& operator=(const CNetworkAdapters&) = delete;

  // Resolve without the index.
  bool FindAddress(const std::wstring& adapterName, std::wstring& address, bool ipv4);
  // An empty name gives the unspecified address of the family ("0.0.0.0", "::") and index -1. Otherwise the
  // first adapter that is up, is no loopback, is named exactly so and has an address of the family gives its
  // first such address and its IPv6 interface index; false, with both outputs untouched, when none does.
  bool Resolve(const std::wstring& adapterName, std::wstring& address, std::int32_t& interfaceIndex, bool ipv4);
  // Index 0: the first IPv6 address of the qualifying adapter with the lowest index, "::" when none (true).
  // Another index: that adapter's first IPv6 address; false, with the output untouched, when it has none.
  bool FindIPv6AddressByIndex(std::uint32_t interfaceIndex, std::wstring& address);
  // The text of the adapter's first unicast address of the family, link-local IPv6 with its scope.
  static bool GetFirstAddress(bool ipv4, const vrn::CAdapterInfo::Adapter& adapter, std::wstring& address);

  // True when the kernel reported an address change since the last check: the snapshot is dropped and the
  // listeners have run, in the order added, on this thread. Two threads may both see one change.
  bool CheckForChange();

  // Listeners run inside the list's lock: short, and never adding or removing listeners.
  std::int32_t AddListener(std::function<void()> listener);
  void RemoveListener(std::int32_t listenerId);

 private:
  std::unique_ptr<plat::net::IChangeWatcher> m_watcher;
  CCallbackList<void()> m_listeners;
};

}  // namespace q7
