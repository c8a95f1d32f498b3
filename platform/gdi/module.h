// Resource modules as the loading calls take them: an HINSTANCE stands for a
// plat::res::IResourceModule (the program's own resources, a language pack,
// a test's tables), as a module's handle stands for its image elsewhere.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/res/resource.h"

namespace plat::gdi {

// The handle of a module; the module must outlive every call that is given it.
inline HINSTANCE ModuleHandle(const plat::res::IResourceModule& module) {
  return reinterpret_cast<HINSTANCE>(const_cast<plat::res::IResourceModule*>(&module));
}
// The module behind a handle; null for the null handle (the system's pictures).
inline const plat::res::IResourceModule* ModuleOf(HINSTANCE handle) {
  return reinterpret_cast<const plat::res::IResourceModule*>(handle);
}

}  // namespace plat::gdi
