// The library's module: the reader class in its object map, the registration script as resource
// REGISTRY 12000, the type library its file carries, and the four entry points.
#include "memmap/reader.h"
#include "platform/com/dll_module.h"
#include "platform/res/resource.h"
#include "res/MemMapResources.h"
#include "typelib/type_library.h"

namespace {

std::string_view RegistrationScript() {
  static const plat::res::EmbeddedModule resources(q7res::MemMapResources());
  const auto bytes = resources.FindData("REGISTRY", 12000);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const com::ObjectMapEntry kObjects[] = {
    {&CLSID_Reader, &com::CreateObject<q7::memmap::CComQ7MemMapReader, com::Aggregation::kAllowed>}};

com::CAtlDllModule g_module(kObjects, RegistrationScript(), &q7::typelib::RegisterModuleTypeLib);

}  // namespace

Q7_DLL_ENTRY_POINTS(g_module)
