// Voren.Common: no classes of its own, only the Common type library that its
// file carries, registered and unregistered by the two entry points.
#include "platform/com/dll_module.h"
#include "typelib/type_library.h"

namespace {

com::CAtlDllModule g_module({}, {}, &q7::typelib::RegisterModuleTypeLib);

}  // namespace

Q7_DLL_ENTRY_POINTS(g_module)
