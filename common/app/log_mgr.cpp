/*
 * Fans log lines out to a list of sinks. Both Log overloads, and the section calls when given a
 * text, take the manager's lock and end in Dispatch, which counts the line, fills in time and
 * depth, keeps a copy while start-up lines are still wanted, and passes the record to the enabled
 * sinks. A sink built on CLogger may put a time stamp in front before its own Write turns the line
 * into UTF-8 bytes for a descriptor. Sinks are added and removed only on the thread that created
 * the manager; logging itself has no such limit.
 */
#include "common/app/log_mgr.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

#include "common/app/conversion.h"
#include "platform/base/clock.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
  // One write call per line; a short write on a pipe or a full disk is not retried (sink failures are ignored).
  if (fd >= 0 && !bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), bytes.size());
    (void)r;
  }
}

}  // namespace

// ---- CLogMgr -----------------------------------------------------------------

CLogMgr::CLogMgr() : m_creatingThread(plat::CurrentThreadId()) {}

CLogMgr::~CLogMgr() = default;

const com::InterfaceEntry* CLogMgr::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<ILogMgr>(), &com::CastTo<CLogMgr, ILogMgr>},
      {nullptr, nullptr},
  };
  return entries;
}

void CLogMgr::FinalRelease() {
  // Sinks are COM objects of the creating thread; elsewhere they are left alone.
  if (!OnCreatingThread()) return;
  plat::CriticalSectionLock lock(m_lock);
  for (ILogger* sink : m_sinks) sink->Release();
  m_sinks.clear();
}

// The manager holds its own reference on the sink, given back in RemoveLogger or FinalRelease. A
// null logger, or a call from another thread, is ignored without notice.
void CLogMgr::AddLogger(ILogger* logger) {
  if (!logger || !OnCreatingThread()) return;
  logger->AddRef();
  plat::CriticalSectionLock lock(m_lock);
  // Replay happens once: the first sink that takes start-up lines gets them, then the store is
  // emptied and keeping stops for good. It runs under the lock and before push_back, so no new
  // line can reach this sink ahead of the old ones.
  if (m_keepStartup && logger->TakesStartupLines()) {
    // The start-up lines go first, in their order, before any line logged from now on.
    for (const KeptLine& k : m_startup) {
      LogRecord record{k.level, k.time, k.depth, k.text.c_str(), k.text.c_str(), nullptr};
      if (logger->IsEnabled()) logger->Log(&record);
    }
    m_startup.clear();
    m_startup.shrink_to_fit();
    m_keepStartup = false;
  }
  m_sinks.push_back(logger);
}

// Drops one entry and its reference; a sink added twice stays in the list once more.
void CLogMgr::RemoveLogger(ILogger* logger) {
  if (!logger || !OnCreatingThread()) return;
  ILogger* removed = nullptr;
  {
    plat::CriticalSectionLock lock(m_lock);
    auto it = std::find(m_sinks.begin(), m_sinks.end(), logger);
    if (it == m_sinks.end()) return;
    removed = *it;
    m_sinks.erase(it);
  }
  // Released after the lock is given up, because the last reference may run the sink's destructor,
  // which should not happen while logging threads are held off.
  removed->Release();
}

// Sinks are called in the order they were added, with the lock held, so a slow sink delays every
// thread that logs. The record lives on this stack frame: a sink that wants to keep it must copy
// it.
void CLogMgr::Dispatch(std::int32_t level, const wchar_t* text, std::int64_t time) {
  if (level == kLogError)
    ++m_errors;
  else if (level == kLogWarning)
    ++m_warnings;
  else
    ++m_others;
  // A time of 0 means now.
  LogRecord record{level, time != 0 ? time : plat::UnixTimeNow(), m_depth, text, text, nullptr};
  // Once the store is full, later lines are still dispatched but not kept, so a replay shows the
  // earliest lines.
  if (m_keepStartup && m_startup.size() < kStartupLines)
    m_startup.push_back(KeptLine{record.level, record.time, record.depth, text ? std::wstring(text) : std::wstring()});
  for (ILogger* sink : m_sinks)
    if (sink->IsEnabled()) sink->Log(&record);
}

void CLogMgr::BeginSection(const wchar_t* text, std::int32_t level, std::int64_t time) {
  plat::CriticalSectionLock lock(m_lock);
  if (text) Dispatch(level, text, time);
  ++m_depth;
}

void CLogMgr::BeginSection(const std::wstring& text, std::int32_t level, std::int64_t time) {
  BeginSection(text.c_str(), level, time);
}

void CLogMgr::EndSection(const wchar_t* text, std::int64_t time) {
  plat::CriticalSectionLock lock(m_lock);
  // An EndSection without a matching begin leaves the depth at 0, never negative.
  if (m_depth > 0) --m_depth;
  if (text) Dispatch(kLogInfo, text, time);
}

void CLogMgr::EndSection(const std::wstring& text, std::int64_t time) { EndSection(text.c_str(), time); }

void CLogMgr::Log(std::int32_t level, const std::wstring& text, std::int64_t time) {
  plat::CriticalSectionLock lock(m_lock);
  Dispatch(level, text.c_str(), time);
}

void CLogMgr::Log(std::int32_t level, const std::string& utf8Text, std::int64_t time) {
  Log(level, Utf8ToWide(utf8Text), time);
}

void CLogMgr::GetCounts(std::uint64_t& errors, std::uint64_t& warnings, std::uint64_t& others) {
  plat::CriticalSectionLock lock(m_lock);
  errors = m_errors;
  warnings = m_warnings;
  others = m_others;
}

void CLogMgr::ResetCounts() {
  if (!OnCreatingThread()) return;
  plat::CriticalSectionLock lock(m_lock);
  m_errors = m_warnings = m_others = 0;
}

// ---- CLogger -----------------------------------------------------------------

void CLogger::Log(const LogRecord* record) {
  if (!record) return;
  if (!m_timeStamp) {
    Write(record);
    return;
  }
  LogRecord copy = *record;
  wchar_t stamp[128];
  std::time_t t = static_cast<std::time_t>(record->time);
  std::tm local{};
  localtime_r(&t, &local);
  std::size_t n = std::wcsftime(stamp, 128, m_timeFormat.c_str(), &local);
  stamp[n] = L'\0';  // 0 when the text does not fit: an empty stamp
  std::wstring line(stamp, n);
  line += L":    ";
  // Only the offset is kept here, since the appends below may move the buffer; the pointers are
  // taken once the line is complete. With a stamp of 5 characters the message starts at 10, after
  // the colon and four spaces.
  std::size_t messageStart = line.size();
  line += record->line ? record->line : L"";
  if (line.empty() || line.back() != L'\n') line += L'\n';
  copy.line = line.c_str();
  copy.text = line.c_str() + messageStart;
  Write(&copy);
}

// ---- CFileLogger -------------------------------------------------------------

const com::InterfaceEntry* CFileLogger::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<ILogger>(), &com::CastTo<CFileLogger, ILogger>},
      {nullptr, nullptr},
  };
  return entries;
}

bool CFileLogger::Open(const std::wstring& path) {
  Close();
  // Append mode puts each write at the current end of the file, and the descriptor is not
  // inherited by programs the process starts.
  m_fd = ::open(WideToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return m_fd >= 0;
}

void CFileLogger::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void CFileLogger::Write(const LogRecord* record) {
  if (m_fd < 0 || !record->line) return;
  WriteAll(m_fd, WideToUtf8(record->line));
}

// ---- CConsoleLogger ----------------------------------------------------------

namespace {
// Gives -1 when the process was started with its standard output closed; Write then drops the
// lines.
int StandardOutput() { return ::fcntl(STDOUT_FILENO, F_GETFD) >= 0 ? STDOUT_FILENO : -1; }
}  // namespace

CConsoleLogger::CConsoleLogger() : CLogger(L"Voren.ConsoleLogger"), m_fd(StandardOutput()) {}

const com::InterfaceEntry* CConsoleLogger::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<ILogger>(), &com::CastTo<CConsoleLogger, ILogger>},
      {nullptr, nullptr},
  };
  return entries;
}

bool CConsoleLogger::Open() {
  // A Linux process has its terminal from its parent; there is no console to allocate.
  m_fd = StandardOutput();
  return m_fd >= 0;
}

bool CConsoleLogger::Close() { return !m_consoleAllocated; }

void CConsoleLogger::Write(const LogRecord* record) {
  if (m_fd < 0 || !record->line) return;
  WriteAll(m_fd, WideToUtf8(record->line));
  WriteAll(m_fd, "\n");
}

// ---- creators ----------------------------------------------------------------

bool CreateLogMgr(ILogMgr** out) {
  if (!out) return false;
  *out = nullptr;
  auto* mgr = com::CComObject<CLogMgr>::CreateInstance();
  if (!mgr) return false;
  // This reference keeps the object alive during QueryInterface. The Release below leaves the
  // caller as owner, or destroys the object if the interface was not found.
  mgr->AddRef();
  mgr->QueryInterface(uuidof<ILogMgr>(), reinterpret_cast<void**>(out));
  mgr->Release();
  return *out != nullptr;
}

// On success the caller owns the one reference; on failure *out is null.
bool CreateFileLogger(CFileLogger** out) {
  if (!out) return false;
  auto* p = com::CComObject<CFileLogger>::CreateInstance();
  if (p) p->AddRef();
  *out = p;
  return p != nullptr;
}

bool CreateConsoleLogger(CConsoleLogger** out) {
  if (!out) return false;
  auto* p = com::CComObject<CConsoleLogger>::CreateInstance();
  if (p) p->AddRef();
  *out = p;
  return p != nullptr;
}
