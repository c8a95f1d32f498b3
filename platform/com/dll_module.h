// An in-process server: a shared library whose object map lists its creatable classes, behind the
// four entry points that every such module exports and nothing else (exports.map in each module).
//
//   const com::ObjectMapEntry kObjects[] = {{&CLSID_Reader, &com::CreateObject<CReader, ...>}};
//   com::CAtlDllModule g_module(kObjects, registration script);
//   Q7_DLL_ENTRY_POINTS(g_module)
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/class_factory.h"

namespace com {

struct ObjectMapEntry {
  const CLSID* clsid;
  CComClassFactory::Creator create;
};

class CAtlDllModule {
 public:
  // Registers or unregisters the type library that the module's file carries.
  using TypeLibRegistration = HRESULT (*)(const std::wstring& modulePath, bool registering);

  // script: the registration script (registrar.h); empty for none. typeLib: null for a module
  // without a type library.
  CAtlDllModule(std::span<const ObjectMapEntry> objects, std::string_view script,
                TypeLibRegistration typeLib = nullptr)
      : m_objects(objects), m_script(script), m_typeLib(typeLib) {}

  // The class object of a class in the map; CLASS_E_CLASSNOTAVAILABLE for any other.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  // S_OK while no object and no server lock of the module lives, else S_FALSE.
  HRESULT CanUnloadNow();
  // Runs the script (%MODULE%: this library's path) and registers the type library, or undoes
  // both: one change of the registry, all or nothing.
  HRESULT RegisterServer(bool registering);

 private:
  std::span<const ObjectMapEntry> m_objects;
  std::string_view m_script;
  TypeLibRegistration m_typeLib;
};

// The file of the module holding this code (dladdr of a function of it).
std::wstring ThisModulePath();

// Runs f, turning anything it throws into an HRESULT: no exception leaves a module.
template <class F>
HRESULT NoThrow(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace com

#define Q7_DLL_ENTRY_POINTS(module)                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, \
                                                                              void** ppv) noexcept {     \
    return com::NoThrow([&] { return (module).GetClassObject(clsid, riid, ppv); });                        \
  }                                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() noexcept {                 \
    return com::NoThrow([&] { return (module).CanUnloadNow(); });                                        \
  }                                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() noexcept {               \
    return com::NoThrow([&] { return (module).RegisterServer(true); });                                  \
  }                                                                                                      \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() noexcept {             \
    return com::NoThrow([&] { return (module).RegisterServer(false); });                                 \
  }
