// The discovery object: forwards its caller's requests to the discovery service, converting UTF-8 to and from
// BSTRs, and hands the service's events to the caller's sinks, only those of subscribed types.
#pragma once

#include <map>
#include <string>

#include "discovery/discovery.h"
#include "platform/base/call_gate.h"
#include "platform/discovery/service.h"

namespace vrn::proxy {

// Makes an object connected to the service (or without one when none answers); 1 with it in *object.
int CreateProxy(IDiscovery** object);
// Clears its sinks, disconnects it and releases the caller's reference; always 1.
int DestroyProxy(IDiscovery** object);

}  // namespace vrn::proxy
