/*
 * Turns the raw event stream of one inotify descriptor into sets of changed entries. Add places
 * kernel watches through WatchTreeLocked; Drain later reads the events and has HandleEventLocked
 * pass each one to the entries using that watch. Entry::wds and Watch::users point at each other
 * and must change together, or a kernel watch leaks or is dropped too early. Both maps are guarded
 * by m_mutex, which the methods ending in Locked expect their caller to hold.
 */
#include "platform/fs/dir_watch.h"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace plat {

namespace {

// Every entry hears of its root going away, whatever its filter.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kNewFolderEvents = IN_CREATE | IN_MOVED_TO;

}  // namespace

std::uint32_t InotifyMaskForFilter(DWORD filter) {
  std::uint32_t mask = 0;
  if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
  if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
  // A filter of only FILE_NOTIFY_CHANGE_LAST_ACCESS yields 0; such an entry hears just of its root
  // going away or of an overflow.
  return mask;
}

DirWatch::DirWatch() {
  // Without IN_NONBLOCK the read loops in Drain and Discard would hang, holding the mutex, once
  // the queue is empty.
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

// Closing the descriptor makes the kernel drop its watches, so they need no separate removal.
DirWatch::~DirWatch() { ::close(m_fd); }

std::string DirWatch::RelativeName(const Entry& entry, const std::string& folder, const std::string& name) {
  std::string root = entry.root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Root "/a/b" and folder "/a/b/sub" turn "x.ld" into "sub/x.ld". The slash test keeps "/a/bc"
  // from passing as a folder below "/a/b".
  if (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 && folder[root.size()] == '/')
    return folder.substr(root.size() + 1) + "/" + name;
  return name;
}

bool DirWatch::WatchTreeLocked(int id, Entry& entry, const std::string& path, bool isRoot, Changes* announce) {
  // Adding a folder twice returns the same descriptor. IN_MASK_ADD then widens its event set,
  // where a plain add would replace it and cut off other entries sharing the watch.
  std::uint32_t kernelMask = entry.mask | kSelfEvents | IN_ONLYDIR | IN_MASK_ADD;
  if (entry.subtree) kernelMask |= kNewFolderEvents;
  int wd = ::inotify_add_watch(m_fd, path.c_str(), kernelMask);
  if (wd < 0) return false;
  Watch& watch = m_watches[wd];
  if (watch.path.empty()) watch.path = path;
  watch.users[id] = watch.users.count(id) ? watch.users[id] || isRoot : isRoot;
  entry.wds.insert(wd);
  if (!entry.subtree) return true;
  // The watch is in place before the listing, so a folder made meanwhile is
  // either listed or announced by IN_CREATE.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return true;
  while (dirent* d = ::readdir(dir)) {
    if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
    std::string child = path + "/" + d->d_name;
    bool isDir = d->d_type == DT_DIR;
    // Some file systems report no type. lstat does not follow links, so a link to a parent folder
    // cannot make the walk endless.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir)
      WatchTreeLocked(id, entry, child, false, announce);
    else if (announce && entry.records)
      announce->records.push_back({id, kAdded, RelativeName(entry, path, d->d_name)});
  }
  ::closedir(dir);
  return true;
}

int DirWatch::Add(const std::string& folder, DWORD filter, bool subtree, bool records) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int id = m_nextId++;
  Entry entry{folder, InotifyMaskForFilter(filter), subtree, records, {}};
  if (!WatchTreeLocked(id, entry, folder, true)) {
    int err = errno;
    for (int wd : entry.wds) ReleaseWdLocked(id, wd);
    errno = err;
    return -1;
  }
  m_entries.emplace(id, std::move(entry));
  return id;
}

// The kernel watch goes only with its last user. Entry::wds is left to the caller, which lets
// DropEntryLocked call this while looping over that set.
void DirWatch::ReleaseWdLocked(int id, int wd) {
  auto it = m_watches.find(wd);
  if (it == m_watches.end()) return;
  it->second.users.erase(id);
  if (it->second.users.empty()) {
    ::inotify_rm_watch(m_fd, wd);
    m_watches.erase(it);
  }
}

void DirWatch::DropEntryLocked(int id) {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  for (int wd : it->second.wds) ReleaseWdLocked(id, wd);
  m_entries.erase(it);
}

void DirWatch::Remove(int id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  DropEntryLocked(id);
}

void DirWatch::RemoveAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  while (!m_entries.empty()) DropEntryLocked(m_entries.begin()->first);
}

void DirWatch::OverflowLocked(Changes& out) {
  out.overflow = true;
  // Known folders get their old descriptors back, so the re-scan adds only what is new. It lists
  // no records; the caller has to look for itself.
  for (auto& [id, entry] : m_entries) {
    out.changed.insert(id);
    // Folders made while events were lost still need their watches.
    if (entry.subtree) WatchTreeLocked(id, entry, entry.root, true);
  }
}

void DirWatch::HandleEventLocked(int wd, std::uint32_t mask, const char* name, Changes& out) {
  auto wit = m_watches.find(wd);
  if (wit == m_watches.end()) return;  // removed by us; its IN_IGNORED arrives late
  // Copies, because dropping an entry or releasing the descriptor below can erase this watch while
  // the loop still runs.
  const std::string path = wit->second.path;
  const std::map<int, bool> users = wit->second.users;
  for (const auto& [id, isRoot] : users) {
    auto eit = m_entries.find(id);
    if (eit == m_entries.end()) continue;
    Entry& entry = eit->second;
    if (isRoot && (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
      // The watched folder itself is gone: say so once, then watch nothing.
      out.changed.insert(id);
      out.gone.insert(id);
      DropEntryLocked(id);
      continue;
    }
    if (mask & (IN_IGNORED | IN_MOVE_SELF)) {
      // A subfolder went away; if it moved within the tree, IN_MOVED_TO brings it back.
      entry.wds.erase(wd);
      ReleaseWdLocked(id, wd);
      continue;
    }
    // The kernel's mask can be wider than this entry's: it also holds the self and new-folder
    // events and those of other users.
    if (mask & entry.mask) {
      out.changed.insert(id);
      if (entry.records && name && *name) {
        const DWORD action = (mask & IN_CREATE)       ? kAdded
                             : (mask & IN_DELETE)     ? kRemoved
                             : (mask & IN_MOVED_FROM) ? kRenamedOld
                             : (mask & IN_MOVED_TO)   ? kRenamedNew
                             : (mask & (IN_MODIFY | IN_CLOSE_WRITE)) ? DWORD{kModified}
                                                                     : DWORD{0};
        // IN_ATTRIB maps to 0, so an attribute change marks the entry but adds no record.
        if (action != 0) out.records.push_back({id, action, RelativeName(entry, path, name)});
      }
    }
    // Tested apart from entry.mask: an entry that filters on size alone must still follow new
    // folders to hear of writes inside them.
    if (entry.subtree && (mask & IN_ISDIR) && (mask & kNewFolderEvents) && name && *name)
      WatchTreeLocked(id, entry, path + "/" + name, false, &out);
  }
  if (mask & IN_IGNORED) m_watches.erase(wd);
}

DirWatch::Changes DirWatch::Drain() {
  Changes out;
  alignas(inotify_event) char buffer[16 * 1024];
  std::lock_guard<std::mutex> lock(m_mutex);
  for (;;) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // An overflow event carries descriptor -1, so it must be caught before the lookup by
      // descriptor.
      if (ev->mask & IN_Q_OVERFLOW)
        OverflowLocked(out);
      else
        HandleEventLocked(ev->wd, ev->mask, ev->len ? ev->name : nullptr, out);
      // len counts the padding after the name: "x.ld" is padded to 16 bytes, so with the 16-byte
      // header the offset moves by 32.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return out;
}

void DirWatch::Discard() {
  // Needs no alignas, unlike the buffer in Drain, as these bytes are not read as events.
  char buffer[16 * 1024];
  std::lock_guard<std::mutex> lock(m_mutex);
  for (;;) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

}  // namespace plat
