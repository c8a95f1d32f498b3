// A TCP port to hand a program, or to find closed: free now on every address of both families, outside
// the range the kernel picks ports from by itself (a bind to port 0, every connect), and claimed for this
// test process, so that no other test process, nor any socket the kernel gives a port, takes it between
// the pick and the program's bind.
#pragma once

namespace q7test {

// 0 when no port is left.
int FreeTcpPort();

}  // namespace q7test
