#include "platform/com/remote/local_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/thread.h"
#include "platform/com/class_factory.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/registry/registry.h"
#include "platform/ui/window.h"

namespace {

using com::remote::Connection;

struct Registration {
  CLSID clsid;
  CComPtr<IUnknown> classObject;
  int fd = -1;
  std::string path;
  ino_t inode = 0;
  plat::ThreadId thread = 0;
  bool suspended = false;
};

std::mutex g_mutex;
std::map<DWORD, Registration> g_registrations;
DWORD g_nextCookie = 1;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to the socket at path: the descriptor, or -1 with errno set.
int ConnectTo(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void Accept(int listener, const std::string& path, IUnknown* classObject) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing more waiting (the listener does not block)
    if (!com::remote::PeerIsSameUser(fd, path.c_str())) {
      ::close(fd);
      continue;
    }
    CComPtr<IUnknown> keep(classObject);
    Connection::Open(fd, Connection::Side::kServer, [keep](REFIID iid, void** ppv) {
      CComPtr<IClassFactory> factory;
      HRESULT hr = keep.QueryInterface(&factory);
      if (FAILED(hr)) return hr;
      return factory->CreateInstance(nullptr, iid, ppv);
    });
  }
}

void StartAccepting(Registration& r) {
  r.suspended = false;
  const int fd = r.fd;
  const std::string path = r.path;
  IUnknown* object = r.classObject.Get();  // kept by the registration while the watch exists
  plat::ui::WatchFd(fd, [fd, path, object] { Accept(fd, path, object); });
}

HRESULT CreateLocal(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  plat::RegKey key;
  if (key.Open(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(clsid) + L"\\LocalServer32") != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = com::remote::ClassSocketPath(clsid, path);
  if (FAILED(hr)) return hr;
  const int fd = ConnectTo(path);
  if (fd < 0) return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : CO_E_SERVER_EXEC_FAILURE;
  if (!com::remote::PeerIsSameUser(fd, path.c_str())) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  auto connection = Connection::Open(fd, Connection::Side::kClient, nullptr);
  return connection->Create(riid, ppv);
}

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
  com::SetLocalServerActivator(&CreateLocal);
  return S_OK;
}

void CoUninitialize() {
  while (com::remote::ThreadConnectionCount() > 0) com::remote::CloseThreadConnection();
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie) {
  if (!classObject || !cookie) return E_POINTER;
  *cookie = 0;
  if (!(context & CLSCTX_LOCAL_SERVER)) return E_INVALIDARG;
  com::SetLocalServerActivator(&CreateLocal);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [c, r] : g_registrations)
      if (r.clsid == clsid) return CO_E_OBJISREG;
  }
  Registration r;
  r.clsid = clsid;
  r.classObject = classObject;
  r.thread = plat::CurrentThreadId();
  HRESULT hr = com::remote::ClassSocketPath(clsid, r.path);
  if (FAILED(hr)) return hr;
  sockaddr_un address;
  if (!MakeAddress(r.path, address)) return E_INVALIDARG;
  r.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (r.fd < 0) return E_FAIL;
  if (::bind(r.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE) {
      ::close(r.fd);
      return E_ACCESSDENIED;
    }
    // Someone answering there is a live server; a socket nobody answers was left by one that died.
    const int probe = ConnectTo(r.path);
    if (probe >= 0) {
      ::close(probe);
      ::close(r.fd);
      return CO_E_OBJISREG;
    }
    ::unlink(r.path.c_str());
    if (::bind(r.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(r.fd);
      return CO_E_OBJISREG;
    }
  }
  ::chmod(r.path.c_str(), 0600);
  struct stat st{};
  if (::lstat(r.path.c_str(), &st) == 0) r.inode = st.st_ino;
  if (::listen(r.fd, 64) != 0) {
    ::close(r.fd);
    ::unlink(r.path.c_str());
    return E_FAIL;
  }
  r.suspended = true;
  std::lock_guard<std::mutex> lock(g_mutex);
  const DWORD id = g_nextCookie++;
  Registration& stored = g_registrations.emplace(id, std::move(r)).first->second;
  if (!(flags & REGCLS_SUSPENDED)) StartAccepting(stored);
  *cookie = id;
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& [id, r] : g_registrations)
    if (r.suspended && r.thread == plat::CurrentThreadId()) StartAccepting(r);
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  Registration r;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registrations.find(cookie);
    if (it == g_registrations.end() || it->second.thread != plat::CurrentThreadId()) return E_INVALIDARG;
    r = std::move(it->second);
    g_registrations.erase(it);
  }
  plat::ui::UnwatchFd(r.fd);
  ::close(r.fd);
  // Only our own socket goes: a server started since may have replaced it.
  struct stat st{};
  if (::lstat(r.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == r.inode) ::unlink(r.path.c_str());
  return S_OK;
}

namespace com {

HRESULT CreateObjectByName(const wchar_t* progIdOrClsid, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!progIdOrClsid) return E_INVALIDARG;
  CLSID clsid{};
  if (FAILED(CLSIDFromString(progIdOrClsid, &clsid)) && FAILED(CLSIDFromProgID(progIdOrClsid, &clsid)))
    return REGDB_E_CLASSNOTREG;
  return CoCreateInstance(clsid, nullptr, context, riid, ppv);
}

}  // namespace com
