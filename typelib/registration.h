// The registration check behind the generated dispatch tables.
#pragma once

#include "platform/base/hresult.h"

namespace q7::typelib {

// S_OK while the key (below HKEY_CLASSES_ROOT, "TypeLib\{LIBID}\1.0") exists,
// else TYPE_E_LIBNOTREGISTERED.
HRESULT CheckRegistered(const wchar_t* key);

}  // namespace q7::typelib
