// Folder change notifications on inotify: one descriptor per DirWatch, one
// kernel watch per folder (shared when two entries name the same folder), a
// subtree followed by watching its subfolders as they appear.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/types.h"

// Change-notification filter bits with their Windows values.
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x020;
inline constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x040;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

namespace plat {

// The inotify events that stand for a filter: names give IN_CREATE, IN_DELETE,
// IN_MOVED_FROM, IN_MOVED_TO, IN_DELETE_SELF and IN_MOVE_SELF; size and last
// write give IN_MODIFY and IN_CLOSE_WRITE; attributes and security give
// IN_ATTRIB. Last access and creation have no inotify event of their own.
std::uint32_t InotifyMaskForFilter(DWORD filter);

// Safe to use from several threads: callers add and remove entries while one
// thread waits on Fd() and calls Drain.
class DirWatch {
 public:
  DirWatch();  // throws std::system_error when inotify is refused
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Readable when events wait.
  int Fd() const { return m_fd; }

  // Watches a folder (and, with subtree, every folder below it); returns an
  // id >= 0, or -1 with errno set when the folder cannot be watched. With
  // records, Drain also lists each change by name (see Record).
  int Add(const std::string& folder, DWORD filter, bool subtree, bool records = false);
  void Remove(int id);
  void RemoveAll();

  // Action codes with the values of Windows' change records.
  enum Action : DWORD { kAdded = 1, kRemoved = 2, kModified = 3, kRenamedOld = 4, kRenamedNew = 5 };
  // One change of an entry that asked for records: IN_CREATE is added,
  // IN_DELETE removed, IN_MODIFY and IN_CLOSE_WRITE modified, IN_MOVED_FROM
  // and IN_MOVED_TO the old and the new name. The name is relative to the
  // entry's folder ("sub/x.ld"). Files already inside a subfolder when it
  // appears in the tree are listed as added, as they would otherwise go
  // unheard (they were made before its watch).
  struct Record {
    int id;
    DWORD action;
    std::string name;
  };
  struct Changes {
    std::set<int> changed;  // each affected entry once
    std::set<int> gone;     // entries whose folder was deleted or moved away; they watch nothing now
    std::vector<Record> records;  // in the order the kernel reported them
    bool overflow = false;        // the kernel lost events: records are incomplete
  };
  // Reads every event waiting, without blocking. An overflow of the kernel's
  // queue sets overflow and marks every entry changed (and re-scans the subtrees).
  Changes Drain();
  // Reads and forgets every event waiting.
  void Discard();

 private:
  struct Entry {
    std::string root;
    std::uint32_t mask;  // the events that count as a change
    bool subtree;
    bool records;
    std::set<int> wds;
  };
  struct Watch {
    std::string path;
    std::map<int, bool> users;  // entry id -> is its root
  };

  // announce: where to list the files found as added (null: list none).
  bool WatchTreeLocked(int id, Entry& entry, const std::string& path, bool isRoot, Changes* announce = nullptr);
  static std::string RelativeName(const Entry& entry, const std::string& folder, const std::string& name);
  void ReleaseWdLocked(int id, int wd);
  void DropEntryLocked(int id);
  void HandleEventLocked(int wd, std::uint32_t mask, const char* name, Changes& out);
  void OverflowLocked(Changes& out);

  int m_fd;
  std::mutex m_mutex;
  int m_nextId = 0;
  std::map<int, Entry> m_entries;
  std::map<int, Watch> m_watches;  // by watch descriptor
};

}  // namespace plat
