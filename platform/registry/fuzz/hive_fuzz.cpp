// libFuzzer target: the hive text parser over arbitrary bytes. What parses
// must write back to text that parses to the same tree (a hive the registry
// saves must read again), so a second write gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/hive_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plat::reg_detail;
  Key root;
  std::string error;
  if (!Parse(std::string_view(reinterpret_cast<const char*>(data), size), root, error)) return 0;
  const std::string once = Serialize(root);
  Key again;
  if (!Parse(once, again, error)) std::abort();  // a saved hive that no longer reads
  if (Serialize(again) != once) std::abort();   // a save that changes what it saved
  return 0;
}
