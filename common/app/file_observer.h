// Observers that tell an owner, on a worker thread of their own, that
// something changed on disk: CVrnFileObserver follows folders through change
// notifications and fingerprints chosen files inside them; CVrnPolledFileObserver
// fingerprints a list of files at a fixed period.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd_event.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "platform/fs/dir_watch.h"

class CVrnFileObserver {
 public:
  // Implemented by the owner; called on the worker thread with the observer's lock held.
  class IEvents {
   public:
    virtual void OnThreadStart() = 0;
    virtual void OnThreadStop() = 0;
    virtual void OnWatchListChanged() = 0;
    // path as the caller registered it.
    virtual void OnChanged(const std::wstring& path, std::uintptr_t context) = 0;
    // The observer gives the sink up; the sink frees itself.
    virtual void Release() = 0;

   protected:
    ~IEvents() = default;
  };

  struct WatchedFile {
    std::wstring path;
    std::uintptr_t context = 0;
    std::string digest;  // MD5 text of the contents; 32 zeros when unreadable
  };

  struct WatchedFolder {
    std::wstring path;
    int watch = -1;  // the DirWatch entry; -1 once the folder is gone
    std::uintptr_t context = 0;
    std::vector<WatchedFile> files;
  };

  // threadName empty names the worker "CVrnFileObserver::ThreadProc". The sink is owned (released at destruction).
  CVrnFileObserver(IEvents* sink, const std::string& threadName);
  ~CVrnFileObserver();
  CVrnFileObserver(const CVrnFileObserver&) = delete;
  CVrnFileObserver& operator=(const CVrnFileObserver&) = delete;

  // filter: FILE_NOTIFY_CHANGE_* bits. An already watched path keeps its filter
  // and context; a folder that cannot be watched is not added (false).
  bool AddFolder(const std::wstring& path, std::uintptr_t context, DWORD filter, bool subtree);
  // Watches the file's folder (with FILE_NOTIFY_CHANGE_FILE_NAME | extraFilter)
  // when it is not watched yet and fingerprints the file; false when the folder
  // cannot be watched.
  bool AddFile(const std::wstring& path, std::uintptr_t context, DWORD extraFilter);
  void RemoveAll();
  // Exact, case-sensitive; -1 when not found.
  int FindFolder(const std::wstring& path);

  // Fingerprints the file again; true (and the new text stored) when it differs.
  static bool CheckChanged(WatchedFile& file);
  static std::string DigestText(const std::wstring& path);

 private:
  enum : std::uint32_t { kStop = 1, kRebuild = 2, kDrop = 4 };
  void Post(std::uint32_t command);
  void ThreadProc();
  int FindFolderLocked(const std::wstring& path) const;
  int AddFolderLocked(const std::wstring& path, std::uintptr_t context, DWORD filter, bool subtree);

  std::string m_threadName;
  plat::CriticalSection m_lock;  // the sink's calls, the sink pointer and the folder list
  IEvents* m_sink;
  plat::DirWatch m_watch;
  plat::FdEvent m_command{true};
  // Commands are bits, so a later one never wipes out one the worker has not taken yet.
  std::atomic<std::uint32_t> m_commands{0};
  std::vector<WatchedFolder> m_folders;
  std::mutex m_stateMutex;
  std::condition_variable m_stateCv;
  bool m_acknowledged = true;
  bool m_workerEnded = false;
  std::thread m_worker;
};

class CVrnPolledFileObserver {
 public:
  // sink must not be null. The period runs on plat::Clock().
  CVrnPolledFileObserver(CVrnFileObserver::IEvents* sink, std::uint32_t periodMs);
  ~CVrnPolledFileObserver();
  CVrnPolledFileObserver(const CVrnPolledFileObserver&) = delete;
  CVrnPolledFileObserver& operator=(const CVrnPolledFileObserver&) = delete;

  void AddFile(const std::wstring& path, std::uintptr_t context);
  void RemoveAll();
  int FindFile(const std::wstring& path);

 private:
  enum : std::uint32_t { kStop = 1, kListChanged = 2 };
  void Post(std::uint32_t command);
  void ThreadProc();
  int FindFileLocked(const std::wstring& path) const;

  plat::CriticalSection m_lock;
  CVrnFileObserver::IEvents* m_sink;
  plat::FdEvent m_command{true};
  std::atomic<std::uint32_t> m_commands{0};
  std::mutex m_listMutex;
  std::vector<CVrnFileObserver::WatchedFile> m_files;
  const std::uint32_t m_period;
  std::thread m_worker;
};

namespace vrn::file_observer_testing {
// Replaces the poll() the observers' workers wait with (null restores it); a
// test makes a wait fail through it.
using PollFn = int (*)(pollfd* fds, nfds_t count, int timeoutMs);
void SetPollHook(PollFn fn);
}  // namespace vrn::file_observer_testing
