// Counts heap allocations while asked to. Linking this helper replaces the binary's global operator
// new (every form, the nothrow ones too, so pool blocks pair with their release under ASan).
#pragma once

#include <cstddef>

namespace q7test {

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and returns the allocations counted since the start.
std::size_t StopCountingAllocations();

}  // namespace q7test
