// The class the product doubles' server offers, and how its tests tell the server what to be.
#pragma once

#include "platform/base/types.h"

namespace productdouble {

// Not q7's own class: q7's registration in the same hive must not reach the doubles.
inline constexpr CLSID kClsid{0x5B1E0C7A, 0x3D2F, 0x4C61, {0x9E, 0x4A, 0x71, 0x0B, 0x8C, 0x2D, 0x5F, 0x13}};
inline constexpr const wchar_t* kProgId = L"Q7Test.Q7Application";

// Environment of the server (a started server gets its client's): the names of output "Live" of
// item "Simulator" ("Q7DOUBLE_MUTEX", "Q7DOUBLE_METADATA", "Q7DOUBLE_VALUES"); started with
// -Embedding it appends its pid to the file "Q7TEST_STARTS" names and ends once idle for
// "Q7TEST_IDLE_MS" (else 5000 ms).

}  // namespace productdouble
