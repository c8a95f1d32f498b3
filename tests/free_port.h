// A TCP port of the loopback address that nobody listens on now: the kernel's pick for a socket that is
// then closed. A test that needs a closed port, or a port to hand a program, takes it from here.
#pragma once

namespace q7test {

// 0 when no socket could be bound. With ipv6, the port is picked on ::1.
int FreeTcpPort(bool ipv6 = false);

}  // namespace q7test
