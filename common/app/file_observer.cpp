/*
 * Watches folders and files on background threads and tells a sink about changes. One observer
 * sleeps on a command event and a directory watch, the other on a command event and a timeout
 * after which it hashes its files again; both call a file changed when its MD5 text differs from
 * the stored one. Requests to a worker are bits in an atomic word, followed by setting the event.
 * The sink is called on the worker with m_lock held.
 */
#include "common/app/file_observer.h"

#include <errno.h>

#include <algorithm>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/path_utils.h"
#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "platform/crash/crash_handler.h"

namespace {

std::atomic<vrn::file_observer_testing::PollFn> g_pollHook{nullptr};

// A hook has to behave like poll, down to errno, because the loops check it for EINTR after a
// negative result.
int WaitFds(pollfd* fds, nfds_t count, int timeoutMs) {
  if (auto hook = g_pollHook.load()) return hook(fds, count, timeoutMs);
  return ::poll(fds, count, timeoutMs);
}

// A replaced clock moves without waking anyone, so a wait for a due poll
// reads the clock again at least this often.
constexpr std::uint64_t kClockRecheckMs = 50;

}  // namespace

namespace vrn::file_observer_testing {
void SetPollHook(PollFn fn) { g_pollHook.store(fn); }
}  // namespace vrn::file_observer_testing

// ---- CVrnFileObserver ------------------------------------------------------------

std::string CVrnFileObserver::DigestText(const std::wstring& path) {
  std::wstring canonical = path;
  CanonicalizePath(canonical);
  GUID digest{};
  Md5OfFile(canonical, FILE_SHARE_READ | FILE_SHARE_WRITE, digest);  // unreadable: the null digest
  return GuidToHexText(digest);
}

// Stores the new text at once, so a change is reported once, and rewriting a file with the same
// bytes is no change. A file that becomes unreadable changes to the all-zero text, and changes
// again when it can be read.
bool CVrnFileObserver::CheckChanged(WatchedFile& file) {
  std::string text = DigestText(file.path);
  if (text == file.digest) return false;
  file.digest = std::move(text);
  return true;
}

CVrnFileObserver::CVrnFileObserver(IEvents* sink, const std::string& threadName)
    : m_threadName(threadName), m_sink(sink) {
  m_worker = std::thread([this] { ThreadProc(); });
}

CVrnFileObserver::~CVrnFileObserver() {
  // The destructor must not run on the worker, which cannot join itself. The sink is released
  // after the join, when no callback can be under way.
  Post(kStop);
  m_worker.join();
  m_watch.RemoveAll();
  plat::CriticalSectionLock lock(m_lock);
  if (m_sink) m_sink->Release();
  m_sink = nullptr;
  m_folders.clear();
}

void CVrnFileObserver::Post(std::uint32_t command) {
  // Bits first, then the event: the other way round the worker could wake, find no bits and sleep
  // again with the request still pending.
  m_commands.fetch_or(command);
  m_command.Set();
}

int CVrnFileObserver::FindFolderLocked(const std::wstring& path) const {
  for (std::size_t i = 0; i < m_folders.size(); ++i)
    if (m_folders[i].path == path) return static_cast<int>(i);
  return -1;
}

int CVrnFileObserver::FindFolder(const std::wstring& path) {
  plat::CriticalSectionLock lock(m_lock);
  return FindFolderLocked(path);
}

int CVrnFileObserver::AddFolderLocked(const std::wstring& path, std::uintptr_t context, DWORD filter,
                                      bool subtree) {
  int index = FindFolderLocked(path);
  // A folder already listed keeps its context, filter and subtree setting; the new ones are not
  // applied.
  if (index >= 0) return index;
  int watch = m_watch.Add(WideToUtf8(path), filter, subtree);
  if (watch < 0) return -1;
  m_folders.push_back(WatchedFolder{path, watch, context, {}});
  return static_cast<int>(m_folders.size() - 1);
}

bool CVrnFileObserver::AddFolder(const std::wstring& path, std::uintptr_t context, DWORD filter, bool subtree) {
  plat::CriticalSectionLock lock(m_lock);
  bool known = FindFolderLocked(path) >= 0;
  if (AddFolderLocked(path, context, filter, subtree) < 0) return false;
  if (!known) Post(kRebuild);
  return true;
}

bool CVrnFileObserver::AddFile(const std::wstring& path, std::uintptr_t context, DWORD extraFilter) {
  std::wstring canonical = path;
  CanonicalizePath(canonical);
  std::wstring folder = GetParentDir(canonical);
  plat::CriticalSectionLock lock(m_lock);
  // The folder is watched before the file's digest is taken, so there is no gap between the two. A
  // folder first listed here gets context 0.
  int index = AddFolderLocked(folder, 0, FILE_NOTIFY_CHANGE_FILE_NAME | extraFilter, false);
  if (index < 0) return false;
  m_folders[index].files.push_back(WatchedFile{path, context, DigestText(path)});
  Post(kRebuild);
  return true;
}

void CVrnFileObserver::RemoveAll() {
  // The wait comes before m_lock is taken, because the worker may need that lock before it gets to
  // the command. On the worker itself the wait is skipped, as it would be waiting for its own
  // answer.
  if (std::this_thread::get_id() != m_worker.get_id()) {
    std::unique_lock<std::mutex> state(m_stateMutex);
    // Cleared before the post, so the answer waited for cannot be one left from an earlier call.
    m_acknowledged = false;
    Post(kDrop);
    // A worker that ended on a failed wait never acknowledges.
    m_stateCv.wait(state, [this] { return m_acknowledged || m_workerEnded; });
  }
  plat::CriticalSectionLock lock(m_lock);
  m_watch.RemoveAll();
  m_folders.clear();
}

void CVrnFileObserver::ThreadProc() {
  plat::SetCurrentThreadName(m_threadName.empty() ? std::string("CVrnFileObserver::ThreadProc") : m_threadName);
  plat::SetCurrentThreadIdlePriority();
  plat::crash::PrepareThreadForCrash();
  {
    plat::CriticalSectionLock lock(m_lock);
    if (m_sink) m_sink->OnThreadStart();
  }
  for (bool stopping = false; !stopping;) {
    pollfd fds[2] = {{m_command.Fd(), POLLIN, 0}, {m_watch.Fd(), POLLIN, 0}};
    int n = WaitFds(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))) break;
    if (fds[0].revents & POLLIN) {
      // Reset before taking the bits: a request posted in between leaves the event set and costs
      // an empty round instead of getting lost.
      m_command.Reset();
      std::uint32_t commands = m_commands.exchange(0);
      if (commands & kStop) stopping = true;
      if (commands & kRebuild) {
        plat::CriticalSectionLock lock(m_lock);
        if (m_sink) m_sink->OnWatchListChanged();
      }
      if (commands & kDrop) {
        m_watch.Discard();
        std::lock_guard<std::mutex> state(m_stateMutex);
        m_acknowledged = true;
        m_stateCv.notify_all();
      }
    }
    if (fds[1].revents & POLLIN) {
      plat::DirWatch::Changes changes = m_watch.Drain();
      plat::CriticalSectionLock lock(m_lock);
      for (WatchedFolder& folder : m_folders) {
        if (folder.watch < 0 || !changes.changed.count(folder.watch)) continue;
        // A watch that is gone gets this last report; at -1 the folder stays listed but matches no
        // later change.
        if (changes.gone.count(folder.watch)) folder.watch = -1;
        if (!m_sink) continue;
        m_sink->OnChanged(folder.path, folder.context);
        // The change is known only per folder, so its listed files are hashed to find which of
        // them differ.
        for (WatchedFile& file : folder.files)
          if (CheckChanged(file)) m_sink->OnChanged(file.path, file.context);
      }
    }
  }
  {
    plat::CriticalSectionLock lock(m_lock);
    if (m_sink) m_sink->OnThreadStop();
  }
  std::lock_guard<std::mutex> state(m_stateMutex);
  // Set under m_stateMutex so that a RemoveAll about to wait cannot miss it.
  m_workerEnded = true;
  m_stateCv.notify_all();
}

// ---- CVrnPolledFileObserver ------------------------------------------------------

CVrnPolledFileObserver::CVrnPolledFileObserver(CVrnFileObserver::IEvents* sink, std::uint32_t periodMs)
    : m_sink(sink), m_period(periodMs) {
  m_worker = std::thread([this] { ThreadProc(); });
}

CVrnPolledFileObserver::~CVrnPolledFileObserver() {
  Post(kStop);
  m_worker.join();
  {
    plat::CriticalSectionLock lock(m_lock);
    if (m_sink) m_sink->Release();
    m_sink = nullptr;
  }
  std::lock_guard<std::mutex> list(m_listMutex);
  m_files.clear();
}

void CVrnPolledFileObserver::Post(std::uint32_t command) {
  m_commands.fetch_or(command);
  m_command.Set();
}

int CVrnPolledFileObserver::FindFileLocked(const std::wstring& path) const {
  for (std::size_t i = 0; i < m_files.size(); ++i)
    if (m_files[i].path == path) return static_cast<int>(i);
  return -1;
}

int CVrnPolledFileObserver::FindFile(const std::wstring& path) {
  std::lock_guard<std::mutex> list(m_listMutex);
  return FindFileLocked(path);
}

void CVrnPolledFileObserver::AddFile(const std::wstring& path, std::uintptr_t context) {
  std::lock_guard<std::mutex> list(m_listMutex);
  if (FindFileLocked(path) >= 0) return;
  // The digest is taken under the list mutex, so no poll can compare the file before its starting
  // digest is stored.
  m_files.push_back(CVrnFileObserver::WatchedFile{path, context, CVrnFileObserver::DigestText(path)});
  Post(kListChanged);
}

void CVrnPolledFileObserver::RemoveAll() {
  std::lock_guard<std::mutex> list(m_listMutex);
  m_files.clear();
  Post(kListChanged);
}

void CVrnPolledFileObserver::ThreadProc() {
  plat::SetCurrentThreadName(std::string("CVrnPolledFileObserver::ThreadProc"));
  plat::SetCurrentThreadIdlePriority();
  plat::crash::PrepareThreadForCrash();
  // The first poll falls due one period after the start, even while the list is empty.
  bool polling = true;
  std::uint64_t due = plat::Clock().NowMs() + m_period;
  {
    plat::CriticalSectionLock lock(m_lock);
    if (m_sink) m_sink->OnThreadStart();
  }
  for (bool stopping = false; !stopping;) {
    int timeout = -1;
    if (polling) {
      std::uint64_t now = plat::Clock().NowMs();
      // With 1000 ms to go the wait is 50, with 30 to go it is 30, and once due it is 0. When
      // polling is off, -1 waits for a command.
      timeout = static_cast<int>(due > now ? std::min(due - now, kClockRecheckMs) : 0);
    }
    pollfd fds[1] = {{m_command.Fd(), POLLIN, 0}};
    int n = WaitFds(fds, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & (POLLERR | POLLNVAL))) break;
    if (n > 0) {
      m_command.Reset();
      std::uint32_t commands = m_commands.exchange(0);
      if (commands & kStop) stopping = true;
      if (commands & kListChanged) {
        std::lock_guard<std::mutex> list(m_listMutex);
        bool wasPolling = polling;
        polling = !m_files.empty();
        // A poll already due stays due; one starts a period from now when the list fills.
        if (polling && !wasPolling) due = plat::Clock().NowMs() + m_period;
      }
      continue;
    }
    std::uint64_t now = plat::Clock().NowMs();
    if (!polling || now < due) continue;
    // Counted from now, not from the old due time, so a late poll is not followed by a burst: due
    // at 1000 but run at 1300 with a period of 500, the next is at 1800.
    due = now + m_period;
    // Both locks are held through hashing and callbacks. As std::mutex is not recursive, OnChanged
    // must not call AddFile, FindFile or RemoveAll of this observer.
    std::lock_guard<std::mutex> list(m_listMutex);
    plat::CriticalSectionLock lock(m_lock);
    for (CVrnFileObserver::WatchedFile& file : m_files)
      if (CVrnFileObserver::CheckChanged(file) && m_sink) m_sink->OnChanged(file.path, file.context);
  }
  plat::CriticalSectionLock lock(m_lock);
  if (m_sink) m_sink->OnThreadStop();
}
