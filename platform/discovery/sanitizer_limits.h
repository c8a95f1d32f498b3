// The discovery service's libraries under ThreadSanitizer, for every binary that
// links the Avahi backend or loads the discovery library. It reports a lock
// order inside libdbus (both locks taken in libdbus, on the caller's thread and
// on the Avahi client's poll thread) and the Avahi client's unlocks of D-Bus
// mutexes whose lock it never saw (taken through libdbus' own thread
// functions). Only these report kinds, with a frame in those libraries, are
// left out.
#pragma once

#include "platform/base/sanitizer_limits.h"

Q7_SANITIZER_LIMITS(discovery, "deadlock:libdbus-1.so\nmutex:libavahi-client.so\n", "")
