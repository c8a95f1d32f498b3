// Whether a type library is registered: its version key below
// HKEY_CLASSES_ROOT\TypeLib in our registry. Registering is the library
// installer's job; late-bound calls look every time, so an uninstall is seen
// at once.
#include "typelib/registration.h"

#include "platform/registry/registry.h"

namespace q7::typelib {

HRESULT CheckRegistered(const wchar_t* key) {
  plat::RegKey k;
  return k.Open(plat::RegHive::ClassesRoot, key) == ERROR_SUCCESS ? S_OK : TYPE_E_LIBNOTREGISTERED;
}

}  // namespace q7::typelib
