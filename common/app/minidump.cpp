#include "common/app/minidump.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/msgbox.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "platform/registry/registry.h"

namespace {

std::atomic<CVrnMiniDump*> g_dump{nullptr};
// The crash as the handler saw it; static, so handing it over needs no heap.
plat::crash::CrashInfo g_crash;

}  // namespace

constexpr wchar_t kMessageStart[] = L"An unexpected error has occurred. An error report has been created at: \n\n";
constexpr wchar_t kMessageEnd[] =
    L"\n\nPlease restart the application and use the 'Help|Send Error Report...' menu item to send the error "
    L"report to Voren.";

CVrnMiniDump::CVrnMiniDump() {
  if (::sem_init(&m_signal, 0, 0) != 0 || ::sem_init(&m_switchRead, 0, 0) != 0)
    throw std::system_error(errno, std::generic_category(), "sem_init");
  m_worker = std::thread(&CVrnMiniDump::ThreadProc, this);
}

CVrnMiniDump::~CVrnMiniDump() {
  CVrnMiniDump* self = this;
  g_dump.compare_exchange_strong(self, nullptr);
  int idle = kIdle;
  if (m_state.compare_exchange_strong(idle, kDone)) {
    m_request.store(0);
    ::sem_post(&m_signal);
  }
  if (m_worker.joinable()) m_worker.join();
  ::sem_destroy(&m_signal);
  ::sem_destroy(&m_switchRead);
}

void CVrnMiniDump::SetRegistryKeyPath(const wchar_t* keyPath) {
  m_keyPath.store(keyPath);
  if (m_state.load() != kIdle || m_workerEnded.load()) return;
  m_request.store(kReadSwitch);
  ::sem_post(&m_signal);
  while (::sem_wait(&m_switchRead) != 0 && errno == EINTR) {
  }
}

bool CVrnMiniDump::IsIdle() const { return m_state.load() == kIdle; }

bool CVrnMiniDump::WaitDone(int timeoutMs) const {
  std::uint64_t deadline = plat::crash::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
  while (m_state.load() != kDone && !m_workerEnded.load()) {
    if (plat::crash::MonotonicMs() >= deadline) return false;
    plat::crash::SleepMs(5);
  }
  return true;
}

void CVrnMiniDump::RequestDump(const plat::crash::CrashInfo* info, plat::ThreadId faultingThread) {
  // The worker crashing itself must not wait for itself.
  if (static_cast<plat::ThreadId>(::syscall(SYS_gettid)) == m_workerThread.load()) return;
  int idle = kIdle;
  if (!m_state.compare_exchange_strong(idle, kRequested)) {
    // A dump is being written: wait for it, so this crash does not cut it short.
    if (idle == kRequested) WaitDone(kDumpWaitMs);
    return;
  }
  if (info) g_crash = *info;
  m_info = info ? &g_crash : nullptr;
  m_faultingThread.store(faultingThread);
  m_request.store(kDump);
  ::sem_post(&m_signal);
  WaitDone(kDumpWaitMs);
}

void CVrnMiniDump::CrashDumpFilter(const plat::crash::CrashInfo& info) {
  if (CVrnMiniDump* self = g_dump.load()) self->RequestDump(&info, static_cast<plat::ThreadId>(info.thread));
}

bool CVrnMiniDump::ReadSwitch() const {
  const wchar_t* key = m_keyPath.load();
  if (!key) return true;
  plat::RegKey reg;
  if (reg.Open(plat::RegHive::LocalMachine, key) != ERROR_SUCCESS) return true;
  DWORD type = REG_NONE;
  DWORD value = 1;
  DWORD size = sizeof value;
  if (reg.QueryValue(L"EnableDump", &type, &value, &size) != ERROR_SUCCESS) return true;
  return !(type == REG_DWORD && size == sizeof value && value == 0);
}

std::wstring CVrnMiniDump::GetDumpFilePath() {
  std::lock_guard<std::mutex> lock(m_pathMutex);
  if (m_pathReady.load()) return m_dumpFilePath;
  std::wstring folder;
  if (IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr()) {
    if (IVrnString* text = prefs->GetString("Voren.Directories.MiniDumpFolder", std::wstring())) {
      if (text->GetText()) folder = text->GetText();
      text->Destroy();
    }
  }
  std::wstring name = GetFileName(GetModulePath(), true);
  CanonicalizePath(folder);
  AppendPath(folder, name);
  TakeCanonicalPath(m_dumpFilePath, folder);
  ReplaceExtension(m_dumpFilePath, L".dmp");
  m_dumpFile = WideToUtf8(m_dumpFilePath);
  m_message = WideToUtf8(kMessageStart + m_dumpFilePath + kMessageEnd) + "\n";
  m_pathReady.store(true);
  return m_dumpFilePath;
}

void CVrnMiniDump::WriteDump() {
  if (!m_enabled.load()) return;
  // Worked out already once the preferences are loaded; otherwise now, at the risk of the heap's lock.
  if (!m_pathReady.load()) GetDumpFilePath();
  const char* file = m_dumpFile.c_str();
  // Replaced, never written through: a link or a file of wider mode left there is removed first.
  ::unlink(file);
  int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a missing folder, for one: no dump and no message
  const bool whole = plat::crash::WriteTextDump(fd, m_info) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !whole) {
    ::unlink(file);  // a part of a report (a full disk) must not pass for one, nor be announced
    return;
  }
  for (std::size_t done = 0; done < m_message.size();) {
    ssize_t n = ::write(STDERR_FILENO, m_message.data() + done, m_message.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Without a window the box would only reach the log, whose lock (or the heap's) the crashed thread may
  // hold: the message is on the standard error already.
  if (vrn::msgbox::HasPresenter())
    VrnMessageBox(nullptr, kMessageStart + m_dumpFilePath + kMessageEnd, L"Application Error", MB_OK | MB_ICONERROR);
}

void CVrnMiniDump::ThreadProc(CVrnMiniDump* self) {
  plat::SetCurrentThreadName(std::string("CVrnMiniDump::ThreadProc"));
  self->m_workerThread.store(plat::CurrentThreadId());
  // A fatal signal sent to the process goes to a thread that waits for this one, never to this one.
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaddset(&fatal, sig);
  pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
  for (;;) {
    while (::sem_wait(&self->m_signal) != 0 && errno == EINTR) {
    }
    int request = self->m_request.load();
    if (request == kReadSwitch) {
      self->m_enabled.store(self->ReadSwitch());
      ::sem_post(&self->m_switchRead);
      continue;
    }
    if (request == kDump) {
      self->WriteDump();
      self->m_state.store(kDone);
    }
    break;
  }
  self->m_workerEnded.store(true);
}

CVrnMiniDump* GetMiniDump() {
  static std::once_flag once;
  static std::unique_ptr<CVrnMiniDump> holder;
  std::call_once(once, [] { holder = std::make_unique<CVrnMiniDump>(); });
  return holder.get();
}

plat::crash::CrashFilter InstallCrashDumpFilter(CVrnMiniDump* dump, const wchar_t* registryKeyPath) {
  dump->SetRegistryKeyPath(registryKeyPath);
  g_dump.store(dump);
  return plat::crash::InstallCrashHandlers(&CVrnMiniDump::CrashDumpFilter);
}
