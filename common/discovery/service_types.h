// The DNS-SD service types of the system.
#pragma once

namespace vrn::discovery {

// Servers: browsed with the type option set (resolved at once), announced for each publishing output.
inline constexpr const char* kServerServiceType = "_voren-q7._tcp";
// Cluster managers: browsed with the type option cleared.
inline constexpr const char* kClusterServiceType = "_voren-q7-clstr._tcp";

}  // namespace vrn::discovery
