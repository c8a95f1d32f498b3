#include "platform/com/remote/local_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/unicode.h"

#include "platform/base/thread.h"
#include "platform/com/class_factory.h"
#include "platform/com/guid_text.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/socket_dir.h"
#include "platform/registry/registry.h"
#include "platform/ui/input.h"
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
  DWORD cookie = 0;
  int rest = -1;  // a timerfd: the listener's rest when descriptors ran out
  bool resting = false;  // in a run of rests (logged once)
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

// Connections one server thread keeps at once, and of those the ones still to say hello: past the
// first bound a new client is refused; past the second the oldest silent one makes room, so clients
// that never speak cannot keep one that does out.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxUngreeted = 32;
// How long the listener rests when the process has no descriptor left for a new connection.
constexpr long kAcceptRestMs = 200;

// Accept failures that leave the peer queued: trying again at once would spin.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

void StartWatching(Registration& r);

// Descriptors a new connection needs (its socket and its event), and those that must stay free besides:
// serving a call opens files too (the registry, the type library), and silent connections must not take
// the last of them.
constexpr int kConnectionDescriptors = 2;
constexpr int kSpareDescriptors = 3;

// 0 when the descriptors can be had now, else the error that says why not.
int RoomForConnection() {
  int fds[kConnectionDescriptors + kSpareDescriptors];
  int made = 0, error = 0;
  for (; made < kConnectionDescriptors + kSpareDescriptors; ++made) {
    fds[made] = ::eventfd(0, EFD_CLOEXEC);
    if (fds[made] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < made; ++i) ::close(fds[i]);
  return error;
}

void Accept(DWORD cookie) {
  int listener;
  std::string path;
  IUnknown* classObject;
  int rest;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registrations.find(cookie);
    if (it == g_registrations.end()) return;
    listener = it->second.fd;
    path = it->second.path;
    classObject = it->second.classObject.Get();  // kept by the registration while the watch exists
    rest = it->second.rest;
  }
  for (;;) {
    // Without room for a connection and the work it brings, the client is left waiting in the listener's
    // queue rather than accepted and lost.
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) return;  // nobody is waiting
    int error = RoomForConnection();
    const int fd = error ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (!error && fd < 0) error = errno;
    if (fd >= 0) {
      if (!com::remote::PeerIsSameUser(fd, path.c_str())) {
        ::close(fd);
        continue;
      }
      std::size_t ungreeted = 0;
      if (com::remote::ThreadServerConnections(&ungreeted) >= kMaxConnections) {
        com::remote::LogNote("a client is refused: " + std::to_string(kMaxConnections) + " connections are open");
        ::close(fd);
        continue;
      }
      if (ungreeted >= kMaxUngreeted) com::remote::CloseOldestUngreeted();
      CComPtr<IUnknown> keep(classObject);
      if (const auto c = Connection::Open(fd, Connection::Side::kServer, [keep](REFIID iid, void** ppv) {
            CComPtr<IClassFactory> factory;
            HRESULT hr = keep.QueryInterface(&factory);
            if (FAILED(hr)) return hr;
            return factory->CreateInstance(nullptr, iid, ppv);
          })) {
        // A client says hello as it connects: what it sent is read now, so that under pressure for
        // descriptors only a connection that has said nothing is closed to make room.
        c->OnReadable();
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_registrations.find(cookie);
        if (it != g_registrations.end()) it->second.resting = false;
        continue;
      }
      // Accepted, but nothing left to keep it with (another thread took the room): that client is gone.
      com::remote::LogNote("a client's connection is closed: no descriptor left for it");
      error = EMFILE;
    }
    {
      if (error == EINTR || error == ECONNABORTED) continue;
      if (!OutOfDescriptors(error)) return;  // nothing more waiting (the listener does not block)
      // A silent connection gives its descriptor to the one waiting; without one the listener rests,
      // else its watch would fire again at once for as long as the limit holds.
      if (com::remote::CloseOldestUngreeted()) continue;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_registrations.find(cookie);
        // Said once until a client is accepted again.
        if (it != g_registrations.end() && !std::exchange(it->second.resting, true))
          com::remote::LogNote("no descriptor left to accept a client (" + std::string(std::strerror(error)) +
                               "); accepting rests " + std::to_string(kAcceptRestMs) + " ms at a time");
      }
      plat::ui::UnwatchFd(listener);
      itimerspec spec{};
      spec.it_value.tv_nsec = kAcceptRestMs * 1000000L;
      ::timerfd_settime(rest, 0, &spec, nullptr);
      return;
    }
  }
}

void StartWatching(Registration& r) {
  const DWORD cookie = r.cookie;
  plat::ui::WatchFd(r.fd, [cookie] { Accept(cookie); });
}

void StartAccepting(Registration& r) {
  r.suspended = false;
  StartWatching(r);
  const DWORD cookie = r.cookie;
  const int rest = r.rest;
  // The rest's end watches the listener again.
  plat::ui::WatchFd(rest, [cookie, rest] {
    std::uint64_t expirations = 0;
    while (::read(rest, &expirations, sizeof expirations) > 0) {
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registrations.find(cookie);
    if (it != g_registrations.end()) StartWatching(it->second);
  });
}

// How long a client waits for a server it started to offer its class.
constexpr std::uint64_t kStartWaitMs = 30000;

// The program of a LocalServer32 value: the whole value, or the part in quotes when it starts with one.
std::string ServerProgram(const std::wstring& value) {
  std::wstring program = value;
  if (!program.empty() && program[0] == L'"') {
    const std::size_t end = program.find(L'"', 1);
    program = program.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return plat::WideToUtf8String(program);
}

// Starts program with "-Embedding" in a session of its own, with this process's environment and
// only descriptors 0-2: the pid, or -1 with errno set.
pid_t SpawnServer(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string embedding = "-Embedding";
  char* argv[] = {const_cast<char*>(program.c_str()), embedding.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Holds the start lock of a class (a file beside its socket) while one client starts its server.
class StartLock {
 public:
  explicit StartLock(const std::string& socketPath)
      : m_fd(::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {}
  ~StartLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing lets go of the lock
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  // Waits for the lock until the clock reaches deadline.
  bool Take(std::uint64_t deadline) {
    if (m_fd < 0) return false;
    for (;;) {
      if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (plat::Clock().NowMs() >= deadline) return false;
      ::usleep(5000);
    }
  }

 private:
  const int m_fd;
};

// Connects to the class's socket, starting its LocalServer32 program when nobody answers there: one
// client starts it while the others wait on the start lock, then everybody connects. The descriptor,
// or -1 with hr set.
int ConnectOrStart(const std::string& path, const std::wstring& serverValue, HRESULT& hr) {
  int fd = ConnectTo(path);
  if (fd >= 0) return fd;
  if (errno == EACCES || errno == EPERM) {
    hr = E_ACCESSDENIED;
    return -1;
  }
  hr = CO_E_SERVER_EXEC_FAILURE;
  const std::string program = ServerProgram(serverValue);
  if (program.empty()) return -1;
  const std::uint64_t deadline = plat::Clock().NowMs() + kStartWaitMs;
  StartLock lock(path);
  if (!lock.Take(deadline)) return -1;
  fd = ConnectTo(path);  // started by the client that held the lock before us
  if (fd >= 0) return fd;
  const pid_t pid = SpawnServer(program);
  if (pid < 0) {
    std::fprintf(stderr, "com: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return -1;
  }
  for (;;) {
    fd = ConnectTo(path);
    if (fd >= 0) break;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {  // it ended before offering the class
      std::fprintf(stderr, "com: %s -Embedding ended (status %d) before offering its class\n", program.c_str(), status);
      return -1;
    }
    if (plat::Clock().NowMs() >= deadline) {
      std::fprintf(stderr, "com: %s -Embedding did not offer its class in time\n", program.c_str());
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(5000);
  }
  // The server outlives this call: its end is reaped here, not left to whoever waits for children.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return fd;
}

HRESULT CreateLocal(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  plat::RegKey key;
  if (key.Open(plat::RegHive::ClassesRoot, L"CLSID\\" + com::GuidText(clsid) + L"\\LocalServer32") != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  std::wstring serverValue;
  key.QueryString(L"", serverValue, 4096);
  std::string path;
  HRESULT hr = com::remote::ClassSocketPath(clsid, path);
  if (FAILED(hr)) return hr;
  const int fd = ConnectOrStart(path, serverValue, hr);
  if (fd < 0) return hr;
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
  if (!MakeAddress(r.path, address)) {
    com::remote::LogNote("the socket path " + r.path + " has " + std::to_string(r.path.size()) +
                         " bytes, more than a Unix socket's " + std::to_string(sizeof address.sun_path - 1) +
                         "; the class is not offered");
    return E_INVALIDARG;
  }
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
  r.rest = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (r.rest < 0) {
    ::close(r.fd);
    ::unlink(r.path.c_str());
    return E_FAIL;
  }
  r.suspended = true;
  std::lock_guard<std::mutex> lock(g_mutex);
  const DWORD id = g_nextCookie++;
  r.cookie = id;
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
  if (r.rest >= 0) {
    plat::ui::UnwatchFd(r.rest);
    ::close(r.rest);
  }
  // Only our own socket goes: a server started since may have replaced it.
  struct stat st{};
  if (::lstat(r.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == r.inode) ::unlink(r.path.c_str());
  return S_OK;
}

int RunLocalServerLoop(DWORD timeOutMs, DWORD pauseMs) {
  bool revoked = false;
  bool idle = false;
  std::uint64_t idleSince = 0;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const std::uint64_t now = plat::Clock().NowMs();
    if (com::ModuleLockCount() > 0 || com::remote::ThreadConnectionCount() > 0) {
      idle = false;
    } else if (!idle) {
      idle = true;
      idleSince = now;
    } else if (now - idleSince >= (revoked ? pauseMs : timeOutMs)) {
      if (revoked) return 0;
      // No new client from here on; one that connected meanwhile is served before the end.
      std::vector<DWORD> cookies;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& [cookie, r] : g_registrations)
          if (r.thread == plat::CurrentThreadId()) cookies.push_back(cookie);
      }
      for (const DWORD cookie : cookies) CoRevokeClassObject(cookie);
      revoked = true;
      idleSince = now;
      continue;
    }
    plat::ui::WaitForInput(20);
  }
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
