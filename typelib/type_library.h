// Type libraries as modules carry them: read from a module's file without
// loading it (any module, the program too), found through the registry, and
// registered there. They give the description's own model, not type-info
// objects.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "typelib/gen/description.h"

inline constexpr HRESULT TYPE_E_INVDATAREAD = HRESULT(0x80028018u);   // a corrupt library
inline constexpr HRESULT TYPE_E_UNSUPFORMAT = HRESULT(0x80028019u);   // a format newer than ours
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HRESULT(0x80029C4Au);  // no file, or no library in it
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = HRESULT(0x8002801Cu);

namespace q7::typelib {

// The library (record TYPELIB 1) in the module's file; error says why not.
HRESULT LoadTypeLib(const std::filesystem::path& file, Library& lib, std::string* error = nullptr);

// The library registered by identifier and version (the exact version key);
// TYPE_E_LIBNOTREGISTERED when there is none.
HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, Library& lib);
// The file that registration names for the library's identifier and version; empty when it is not
// registered.
std::wstring RegisteredTypeLibFile(const Library& lib);

// Writes, as one change of the classes hive:
//   TypeLib\{LIBID}\<major>.<minor>       = help text, with "<lcid>\linux" = file (the library's locale
//                                         in hexadecimal: "0" neutral, "409"), "FLAGS" = "0", "HELPDIR" = its folder
//   Interface\{IID}                       = name, with "TypeLib" = {LIBID} and its "Version"
// for every interface the library carries, copies of other libraries' included.
HRESULT RegisterTypeLib(const Library& lib, const std::filesystem::path& file);

// Removes the version key and every Interface key that points at this library,
// except those another registered library declares too: they are kept and
// pointed at that library.
HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor);

// DllRegisterServer's half for a module's own library: loads it from the
// module's file and registers or unregisters it.
HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, bool registering);

// The texts of the version block (record 2, id 1) in the module's file; false when there is none.
bool ReadVersionTexts(const std::filesystem::path& file, std::map<std::string, std::string>& texts);

}  // namespace q7::typelib
