#include "common/ld/src/ld_dir_monitor.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cwchar>
#include <system_error>

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "platform/base/thread.h"

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr int kForever = -1;

// The line with its source location in front; the log takes it without the line break.
void LogAt(std::int32_t level, int line, const char* text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) {
    std::string message = fmt::format("{}({}): {}\n", __FILE__, line, text);
    message.pop_back();
    log->Log(level, message);
  }
}

}  // namespace

CLogFileDirMonitor::CLogFileDirMonitor(ld::IDirMonitorEvents* sink, const std::wstring& folder, Periods periods)
    : m_sink(sink), m_folder(folder), m_periods(periods) {
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    // Without a thread the monitor reports nothing; the catalogue still answers from what it holds.
  }
}

CLogFileDirMonitor::~CLogFileDirMonitor() {
  m_stop.Set();
  if (m_thread.joinable()) {
    // A sink that lets the last reference to its owner go inside a callback destroys the monitor on its
    // own thread: that thread ends as soon as the callback returns.
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
}

void CLogFileDirMonitor::SortUnique(std::vector<std::wstring>& names) {
  auto less = [](const std::wstring& a, const std::wstring& b) { return ::wcscasecmp(a.c_str(), b.c_str()) < 0; };
  std::stable_sort(names.begin(), names.end(), less);
  names.erase(std::unique(names.begin(), names.end(),
                          [](const std::wstring& a, const std::wstring& b) {
                            return ::wcscasecmp(a.c_str(), b.c_str()) == 0;
                          }),
              names.end());
}

bool CLogFileDirMonitor::OpenDirectory() {
  if (m_watchId >= 0) m_watch.Remove(m_watchId);
  m_watchId = IsDirectory(m_folder) ? m_watch.Add(WideToUtf8(m_folder), kFilter, true, true) : -1;
  return m_watchId >= 0;
}

void CLogFileDirMonitor::Rescan() {
  m_changed.clear();
  m_removed.clear();
  if (m_sink->OnFolderRescan(m_folder)) {
    m_scanRetry = 0;
    return;
  }
  RetryLater();
}

void CLogFileDirMonitor::RetryLater() {
  m_scanRetry = m_scanRetry == 0 ? m_periods.scanRetry : std::min(m_scanRetry * 2, m_periods.scanRetryMax);
  m_scanDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_scanRetry);
}

void CLogFileDirMonitor::TakeRecords(const plat::DirWatch::Changes& changes, bool& rescan) {
  for (const plat::DirWatch::Record& record : changes.records) {
    if (record.id != m_watchId) continue;
    std::wstring name = Utf8ToWide(record.name);
    CanonicalizePath(name);
    switch (record.action) {
      case plat::DirWatch::kAdded:
      case plat::DirWatch::kRemoved:
      case plat::DirWatch::kModified: {
        const std::wstring extension = GetExtension(name);
        if (extension == L".ld") {
          (record.action == plat::DirWatch::kRemoved ? m_removed : m_changed).push_back(name);
        } else if (extension == L".ldx") {
          // The companion is part of its file's details: the file changed, whatever happened to it.
          name.replace(name.size() - extension.size(), extension.size(), L".ld");
          m_changed.push_back(name);
        }
        break;
      }
      case plat::DirWatch::kRenamedOld:
        m_removed.push_back(name);
        break;
      case plat::DirWatch::kRenamedNew:
        break;
      default:
        rescan = true;
    }
  }
}

void CLogFileDirMonitor::ThreadProc() {
  plat::SetCurrentThreadName("CLogFileDirMonitor::ThreadProc", "Q7 LD monitor");
  if (m_periods.idle) plat::SetCurrentThreadIdlePriority();
  bool lost = false;
  int timeout = kForever;
  if (OpenDirectory()) {
    m_rescan.Set();
  } else {
    lost = true;
    timeout = m_periods.missingRetry;
  }
  for (;;) {
    pollfd fds[3] = {{m_stop.Fd(), POLLIN, 0}, {m_rescan.Fd(), POLLIN, 0}, {m_watch.Fd(), POLLIN, 0}};
    // A lost folder is scanned when it comes back, not before.
    const bool retryDue = m_scanRetry != 0 && !lost;
    int wait = timeout;
    if (retryDue) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_scanDue - std::chrono::steady_clock::now());
      const int due = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      wait = wait == kForever ? due : std::min(wait, due);
    }
    const int n = ::poll(fds, 3, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    if (n == 0 && retryDue && std::chrono::steady_clock::now() >= m_scanDue) {
      // The scan stands for every change gathered meanwhile; a quiet or lost period starts again.
      Rescan();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      m_rescan.Reset();
      Rescan();
      continue;
    }
    if (fds[2].revents & POLLIN) {
      const plat::DirWatch::Changes changes = m_watch.Drain();
      bool rescan = changes.overflow;  // the kernel lost changes: only a full scan knows them now
      TakeRecords(changes, rescan);
      if (m_watchId >= 0 && changes.gone.count(m_watchId)) {
        m_watchId = -1;
        if (!OpenDirectory()) {
          LogAt(kLogError, __LINE__, "Failed to reset lost directory handle");
          lost = true;
          timeout = m_periods.lostRetry;
          continue;
        }
      }
      if (rescan) {
        Rescan();
        timeout = kForever;
      } else if (!lost) {
        timeout = m_periods.quiet;
      }
      continue;
    }
    if (n != 0) continue;
    if (lost) {
      LogAt(kLogInfo, __LINE__, "Trying to reset lost directory handle");
      if (OpenDirectory()) {
        LogAt(kLogInfo, __LINE__, "Lost directory handle re-acquired");
        lost = false;
        Rescan();
        timeout = kForever;
      }
      continue;
    }
    bool landed = true;
    if (!m_removed.empty()) {
      SortUnique(m_removed);
      std::vector<std::wstring> removed;
      removed.swap(m_removed);
      landed = m_sink->OnFilesRemoved(m_folder, removed);
    }
    if (!m_changed.empty()) {
      SortUnique(m_changed);
      std::vector<std::wstring> changed;
      changed.swap(m_changed);
      landed = m_sink->OnFilesChanged(m_folder, changed) && landed;
    }
    // A batch that did not land is brought in by a full scan; one already due keeps its time.
    if (!landed && m_scanRetry == 0) RetryLater();
    timeout = kForever;
  }
}
