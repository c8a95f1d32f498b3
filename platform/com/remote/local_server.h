// Local servers: class objects offered to other processes on the class's socket, and instances of
// classes that another process serves. Servers register on their UI thread, whose message loop then
// serves every incoming call; a client's proxies belong to the thread that made them.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/com/activation.h"
#include "platform/com/unknown.h"

inline constexpr HRESULT CO_E_OBJISREG = HRESULT(0x800401FBu);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = HRESULT(0x80080005u);

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_SUSPENDED = 4;

inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Makes CLSCTX_LOCAL_SERVER activation available to the process (CoCreateInstance reaches the
// class's socket). The calling thread's incoming calls are served while it waits or pumps messages.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Closes the calling thread's connections: the peers' calls on them fail, their proxies here too.
void CoUninitialize();

// Offers the class object (its IClassFactory) on the class's socket, from the calling thread.
// E_INVALIDARG without CLSCTX_LOCAL_SERVER; CO_E_OBJISREG while a live server (this process or
// another) answers on it; a socket left by a server that is gone is replaced; the errors of the
// socket folder. With REGCLS_SUSPENDED no client is accepted until CoResumeClassObjects.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
// Starts accepting on every suspended registration of the calling thread.
HRESULT CoResumeClassObjects();
// Stops offering it and removes its socket; connections already made go on. E_INVALIDARG for a
// cookie that names no registration (or one of another thread).
HRESULT CoRevokeClassObject(DWORD cookie);

// The message loop of a server started on demand ("-Embedding"): runs the calling thread's loop
// until WM_QUIT, or until no object, module lock or connection has been left for timeOutMs. Its class
// objects are then revoked, and it ends once it has stayed so for pauseMs more (a client that came
// in between is served first). The loop's exit code (0 for the idle end).
int RunLocalServerLoop(DWORD timeOutMs = 5000, DWORD pauseMs = 1000);

// Instances of a class served by a program not running yet start it: CoCreateInstance with
// CLSCTX_LOCAL_SERVER takes the class's start lock, starts LocalServer32 with "-Embedding" and
// waits (30 s at most) for the class object; the program ending first gives
// CO_E_SERVER_EXEC_FAILURE at once.

namespace com {

// An instance of the class a ProgID (or a braced CLSID) names, as a script's CreateObject: an
// unknown name is REGDB_E_CLASSNOTREG.
HRESULT CreateObjectByName(const wchar_t* progIdOrClsid, DWORD context, REFIID riid, void** ppv);

}  // namespace com
