// Counts the heap allocations made through the global operator new, on any thread, while counting is on.
// A test binary that calls these gets this helper's operator new in place of the library's.
#pragma once

#include <cstddef>

namespace q7test {

void StartCountingAllocations();
// The allocations since the start.
std::size_t StopCountingAllocations();

}  // namespace q7test
