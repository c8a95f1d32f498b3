// Counts heap allocations while asked to, and looks for secrets in the blocks freed meanwhile.
// Linking this helper replaces the binary's global operator new and delete (every form, the nothrow
// ones too, so pool blocks pair with their release under ASan).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace q7test {

// Starts counting from zero.
void StartCountingAllocations();
// Stops counting and returns the allocations counted since the start.
std::size_t StopCountingAllocations();

// Until StopWatchingFreedBlocks, every block given back through operator delete is searched for
// each needle before it is freed. The needles are not copied: they must outlive the watch. At most
// four needles.
void StartWatchingFreedBlocks(std::initializer_list<std::string_view> needles);
// Stops watching and returns how many freed blocks held a needle.
std::size_t StopWatchingFreedBlocks();

}  // namespace q7test
