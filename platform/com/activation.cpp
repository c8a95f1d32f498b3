/*
 * Finds the class object for a CLSID and makes instances through it. CoGetClassObject looks in the
 * table of built-in creators, then reads a library path from the registry and hands it to the
 * library cache. CoCreateInstance builds on that and turns to the installed local activator when
 * no in-process class is registered. The creator table and the library cache are process-wide
 * singletons, each under its own mutex, and the activator is an atomic pointer.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/unicode.h"
#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// An entry reaches the cache only with its handle and both entry points set, so users of the cache
// call them without a null check.
struct Library {
  void* handle = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
};

class Libraries {
 public:
  static Libraries& Instance() {
    static Libraries libraries;
    return libraries;
  }

  HRESULT GetClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    // The lock is held through the library's own DllGetClassObject, so FreeUnused cannot close the
    // library between lookup and call. The mutex is not recursive: code run by that call must not
    // come back here on the same thread.
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_loaded.find(path);
    if (it == m_loaded.end()) {
      Library lib;
      // RTLD_NOW makes unresolved functions fail here rather than at a later call. RTLD_LOCAL
      // keeps each library's symbols out of the lookup for others, which matters as they all
      // export the same two names.
      lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib.handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      lib.getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(lib.handle, "DllGetClassObject"));
      lib.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(::dlsym(lib.handle, "DllCanUnloadNow"));
      // A library that lacks an entry point is closed and not remembered, so the next request
      // tries the path again.
      if (!lib.getClassObject || !lib.canUnloadNow) {
        ::dlclose(lib.handle);
        return CO_E_ERRORINDLL;
      }
      it = m_loaded.emplace(path, lib).first;
    }
    return it->second.getClassObject(clsid, riid, ppv);
  }

  void FreeUnused() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_loaded.begin(); it != m_loaded.end();) {
      if (it->second.canUnloadNow() == S_OK) {
        ::dlclose(it->second.handle);
        it = m_loaded.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Library> m_loaded;
};

constexpr std::size_t kMaxText = 4096;

std::atomic<com::LocalServerActivator> g_localActivator{nullptr};

class BuiltinClasses {
 public:
  static BuiltinClasses& Instance() {
    static BuiltinClasses classes;
    return classes;
  }
  void Register(REFCLSID clsid, com::BuiltinCreator create) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_creators[clsid] = create;
  }
  com::BuiltinCreator Find(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_creators.find(clsid);
    // The creator is returned and runs after the lock is released, so it may itself register or
    // create built-in classes.
    return it == m_creators.end() ? nullptr : it->second;
  }

 private:
  std::mutex m_mutex;
  std::map<CLSID, com::BuiltinCreator> m_creators;
};

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (com::BuiltinCreator create = BuiltinClasses::Instance().Find(clsid)) {
    // The factory starts with a count of zero and lives by this pointer's reference.
    // QueryInterface adds the caller's own; if it refuses riid, the factory is destroyed on
    // return.
    CComPtr<IClassFactory> factory(new com::CComClassFactory(create));
    return factory->QueryInterface(riid, ppv);
  }
  plat::RegKey server;
  std::wstring path;
  if (server.Open(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(clsid) + L"\\InprocServer32") !=
          ERROR_SUCCESS ||
      server.QueryString(L"", path, kMaxText) != ERROR_SUCCESS || path.empty())
    return REGDB_E_CLASSNOTREG;
  return Libraries::Instance().GetClassObject(plat::WideToUtf8String(path), clsid, riid, ppv);
}

void com::RegisterBuiltinClass(REFCLSID clsid, BuiltinCreator create) { BuiltinClasses::Instance().Register(clsid, create); }

void com::SetLocalServerActivator(LocalServerActivator activator) { g_localActivator = activator; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, uuidof<IClassFactory>(), reinterpret_cast<void**>(&factory));
  // Read once, so the pointer tested is the pointer called even if another thread replaces the
  // activator meanwhile.
  const com::LocalServerActivator local = g_localActivator;
  // Only "not registered" leads to the local server. A library that is registered but does not
  // load keeps its own error.
  if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) && local) return local(clsid, outer, riid, ppv);
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

HRESULT CLSIDFromProgID(const wchar_t* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::wstring name = progId;
  // A version-independent ProgID may lead through CurVer; a few steps, never round a loop.
  for (int step = 0; step < 4 && !name.empty(); ++step) {
    plat::RegKey key;
    if (key.Open(plat::RegHive::ClassesRoot, name) != ERROR_SUCCESS) break;
    plat::RegKey id;
    std::wstring text;
    // A readable CLSID value settles the result, even if its text does not parse; CurVer is
    // followed only without one.
    if (id.Open(key, L"CLSID") == ERROR_SUCCESS && id.QueryString(L"", text, kMaxText) == ERROR_SUCCESS)
      return CLSIDFromString(text.c_str(), clsid);
    plat::RegKey current;
    text.clear();
    if (current.Open(key, L"CurVer") != ERROR_SUCCESS || current.QueryString(L"", text, kMaxText) != ERROR_SUCCESS)
      break;
    name = text;
  }
  return CO_E_CLASSSTRING;
}

void CoFreeUnusedLibraries() { Libraries::Instance().FreeUnused(); }
