#include "common/app/minidump.h"

#include <fcntl.h>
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

CVrnMiniDump::CVrnMiniDump() {
  if (::sem_init(&m_signal, 0, 0) != 0) throw std::system_error(errno, std::generic_category(), "sem_init");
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
  if (plat::CurrentThreadId() == m_workerThread.load()) return;
  int idle = kIdle;
  if (!m_state.compare_exchange_strong(idle, kRequested)) {
    // A dump is being written: wait for it, so this crash does not cut it short.
    if (idle == kRequested) WaitDone(kDumpWaitMs);
    return;
  }
  if (info) g_crash = *info;
  m_info = info ? &g_crash : nullptr;
  m_faultingThread.store(faultingThread);
  m_request.store(1);
  ::sem_post(&m_signal);
  WaitDone(kDumpWaitMs);
}

void CVrnMiniDump::CrashDumpFilter(const plat::crash::CrashInfo& info) {
  if (CVrnMiniDump* self = g_dump.load()) self->RequestDump(&info, static_cast<plat::ThreadId>(info.thread));
}

bool CVrnMiniDump::IsDumpEnabled() const {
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
  if (!GetFileName(m_dumpFilePath).empty()) return m_dumpFilePath;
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
  return m_dumpFilePath;
}

void CVrnMiniDump::WriteDump() {
  if (!IsDumpEnabled()) return;
  std::wstring path = GetDumpFilePath();
  std::string file = WideToUtf8(path);
  // Replaced, never written through: a link or a file of wider mode left there is removed first.
  ::unlink(file.c_str());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a missing folder, for one: no dump and no message
  plat::crash::WriteTextDump(fd, m_info);
  ::fsync(fd);
  ::close(fd);
  std::wstring text = L"An unexpected error has occurred. An error report has been created at: \n\n" + path +
                      L"\n\nPlease restart the application and use the 'Help|Send Error Report...' menu item to "
                      L"send the error report to Voren.";
  std::string line = WideToUtf8(text) + "\n";
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  VrnMessageBox(nullptr, text, L"Application Error", MB_OK | MB_ICONERROR);
}

void CVrnMiniDump::ThreadProc(CVrnMiniDump* self) {
  plat::SetCurrentThreadName(std::string("CVrnMiniDump::ThreadProc"));
  self->m_workerThread.store(plat::CurrentThreadId());
  while (::sem_wait(&self->m_signal) != 0 && errno == EINTR) {
  }
  if (self->m_request.load() == 1) {
    self->WriteDump();
    self->m_state.store(kDone);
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
