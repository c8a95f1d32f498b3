// The library's three exports; nothing else leaves it (exports.map).
#include <string>

#include "discovery/discovery.h"
#include "discovery/discovery_proxy.h"
#include "platform/base/unicode.h"

namespace vrn::discovery {
// The program's IPv6 check, its source compiled into this library as well (the build names it); the
// library stands below common/, so it declares what it calls.
bool CheckIPv6(const std::wstring& applicationName);
}  // namespace vrn::discovery

extern "C" int VrnDiscoveryCreate(IDiscovery** object) { return vrn::proxy::CreateProxy(object); }

extern "C" int VrnDiscoveryDestroy(IDiscovery** object) { return vrn::proxy::DestroyProxy(object); }

extern "C" void VrnDiscoveryIPv6Check(const char16_t* applicationName) {
  const std::wstring name = applicationName ? plat::Utf16ToWide(applicationName) : std::wstring();
  (void)vrn::discovery::CheckIPv6(name);
}
