// The library's three exports; nothing else leaves it (exports.map).
#include <string>

#include "common/discovery/ipv6_check.h"
#include "discovery/discovery.h"
#include "discovery/discovery_proxy.h"
#include "platform/base/unicode.h"

extern "C" int VrnDiscoveryCreate(IDiscovery** object) { return vrn::proxy::CreateProxy(object); }

extern "C" int VrnDiscoveryDestroy(IDiscovery** object) { return vrn::proxy::DestroyProxy(object); }

extern "C" void VrnDiscoveryIPv6Check(const char16_t* applicationName) {
  const std::wstring name = applicationName ? plat::Utf16ToWide(applicationName) : std::wstring();
  (void)vrn::discovery::CheckIPv6(name);
}
