// The watcher of one folder of the logged-data catalogue: a thread of its own at idle priority follows
// the folder's tree through inotify, gathers the names of changed and removed ".ld" files and hands
// them over once the folder has been quiet for a while; it asks for a full rescan at its start, after a
// lost folder comes back, and whenever the kernel lost changes or a record makes no sense.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd_event.h"
#include "platform/fs/dir_watch.h"

namespace ld {

// Called on the monitor's thread, each returning once the work is done; names are relative to the
// folder, with "/" between parts ("sub/x.ld"), sorted without regard to case and free of duplicates.
class IDirMonitorEvents {
 public:
  // Each false when its work did not land (the catalogue held by another connection past its wait):
  // the monitor then scans the folder again after its retry period, which doubles with each further
  // failure; the full scan stands for the changes and removals that were lost.
  virtual bool OnFilesChanged(const std::wstring& folder, const std::vector<std::wstring>& names) = 0;
  virtual bool OnFilesRemoved(const std::wstring& folder, const std::vector<std::wstring>& names) = 0;
  virtual bool OnFolderRescan(const std::wstring& folder) = 0;

 protected:
  ~IDirMonitorEvents() = default;
};

}  // namespace ld

class CLogFileDirMonitor {
 public:
  // Milliseconds: the quiet period before a batch is delivered, the retry period of a folder lost
  // while watched, and that of a folder missing at the start. The thread runs at idle priority unless
  // `idle` is off (tests on a machine busy with other tests, where an idle thread may wait seconds).
  // A rescan that did not land is tried again after scanRetry, then after twice as long each time, up
  // to scanRetryMax.
  struct Periods {
    int quiet = 500;
    int lostRetry = 2000;
    int missingRetry = 5000;
    bool idle = true;
    int scanRetry = 5000;
    int scanRetryMax = 80000;
  };

  // The sink is not owned and must outlive the monitor. Throws std::system_error when the events or
  // the inotify descriptor cannot be made.
  CLogFileDirMonitor(ld::IDirMonitorEvents* sink, const std::wstring& folder, Periods periods);
  CLogFileDirMonitor(ld::IDirMonitorEvents* sink, const std::wstring& folder)
      : CLogFileDirMonitor(sink, folder, Periods{}) {}
  // Stops the thread and waits for it, also while it is inside a callback.
  ~CLogFileDirMonitor();
  CLogFileDirMonitor(const CLogFileDirMonitor&) = delete;
  CLogFileDirMonitor& operator=(const CLogFileDirMonitor&) = delete;

  void RequestRescan() { m_rescan.Set(); }
  const std::wstring& GetFolder() const { return m_folder; }

  // Case-insensitive sort, dropping names equal (so compared) to their predecessor.
  static void SortUnique(std::vector<std::wstring>& names);

 private:
  bool OpenDirectory();
  // A rescan that did not land sets the time of the next one.
  void Rescan();
  // The next rescan after the retry period, doubled from the last one while they keep failing.
  void RetryLater();
  void TakeRecords(const plat::DirWatch::Changes& changes, bool& rescan);
  void ThreadProc();

  ld::IDirMonitorEvents* m_sink;
  std::wstring m_folder;
  const Periods m_periods;
  plat::DirWatch m_watch;
  int m_watchId = -1;  // -1 while the folder is lost
  plat::FdEvent m_stop{true};
  plat::FdEvent m_rescan{true};
  std::vector<std::wstring> m_changed;
  std::vector<std::wstring> m_removed;
  int m_scanRetry = 0;  // the wait before the next retry; 0 while the last rescan landed
  std::chrono::steady_clock::time_point m_scanDue;
  std::thread m_thread;
};
