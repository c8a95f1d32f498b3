// The natural order of names everywhere (collations, folder listings): digit runs by numeric value
// ("a2" before "a10"), letters without regard to case, whatever locale the process runs in.
#pragma once

#include <string_view>

namespace plat::base {

// -1, 0 or 1.
int CompareLogical(std::u16string_view a, std::u16string_view b);

}  // namespace plat::base
