/*
 * Serves a module's class objects from its object map and writes or removes its registry entries.
 * The entry points exported by Q7_DLL_ENTRY_POINTS forward here and turn exceptions into HRESULTs,
 * so code such as the factory allocation may throw.
 */
#include "platform/com/dll_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/com/registrar.h"
#include "platform/registry/registry.h"

namespace com {

HRESULT CAtlDllModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ObjectMapEntry& entry : m_objects) {
    if (*entry.clsid != clsid) continue;
    auto* factory = new CComClassFactory(entry.create);
    // Holding a reference across QueryInterface keeps the factory alive; after the Release below,
    // only a reference handed out through ppv remains.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CAtlDllModule::CanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CAtlDllModule::RegisterServer(bool registering) {
  if (m_script.empty() && !m_typeLib) return S_OK;
  const std::wstring path = ThisModulePath();
  if (path.empty()) return E_UNEXPECTED;
  // The script and the type library share this batch, so if either fails, the changes of both are
  // discarded.
  plat::RegBatch batch;
  HRESULT hr = m_script.empty() ? S_OK : RunRegistrationScript(m_script, {{L"MODULE", path}}, registering);
  if (SUCCEEDED(hr) && m_typeLib) hr = m_typeLib(path, registering);
  if (FAILED(hr)) {
    batch.Discard();
    return hr;
  }
  return batch.Commit() == ERROR_SUCCESS ? hr : E_FAIL;
}

std::wstring ThisModulePath() {
  Dl_info info{};
  // The address of a function in this module makes dladdr report this library and not the host
  // program.
  if (::dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) == 0 || !info.dli_fname) return {};
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::filesystem::path(info.dli_fname).wstring() : path.wstring();
}

}  // namespace com
