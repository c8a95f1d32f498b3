// Making objects of registered classes: the process's built-in classes first, then the class's
// InprocServer32 library under HKEY_CLASSES_ROOT\CLSID, loaded once per path (dlopen) and asked for its
// class object; libraries that say they may go are closed by CoFreeUnusedLibraries. Only in-process
// servers are found here.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/class_factory.h"

inline constexpr HRESULT CO_E_ERRORINDLL = HRESULT(0x800401F9u);

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// The class object of clsid: a built-in class's factory first. REGDB_E_CLASSNOTREG without an
// in-process server registered for it (or context without CLSCTX_INPROC_SERVER);
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when its library does not load; CO_E_ERRORINDLL when the
// library lacks the entry points; else what the library's DllGetClassObject answers.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
// The class object's CreateInstance, with the errors of CoGetClassObject. With CLSCTX_LOCAL_SERVER, a
// class without an in-process server (or a context without CLSCTX_INPROC_SERVER) goes to the local
// server activator.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
namespace com {
// A class served by code linked into the process, asked before the classes hive for any context with
// CLSCTX_INPROC_SERVER. A second registration of the class replaces the first. Any thread.
using BuiltinCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreator create);
// Makes an instance of a class served by another process; the library of calls between processes
// installs it. Without one, CLSCTX_LOCAL_SERVER finds nothing.
using LocalServerActivator = HRESULT (*)(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);
void SetLocalServerActivator(LocalServerActivator activator);
}  // namespace com

// HKEY_CLASSES_ROOT\<progId>\CLSID, or that of the ProgID its CurVer names; CO_E_CLASSSTRING when
// neither leads to an identifier.
HRESULT CLSIDFromProgID(const wchar_t* progId, CLSID* clsid);
// Closes every library loaded here whose DllCanUnloadNow answers S_OK; a later creation loads it again.
void CoFreeUnusedLibraries();

template <class I>
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, I** ppv) {
  return CoCreateInstance(clsid, outer, context, uuidof<I>(), reinterpret_cast<void**>(ppv));
}
