// The most-recently-used list of files of one kind (the server keeps one for
// its configurations), stored under a key of the current user's registry:
// one subkey per entry named by its index (0 the most recent) holding "Name",
// "Path", "LastOpened" (8 bytes, little-endian seconds since 1970 UTC) and a
// "Properties" subkey of texts. Used on the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "platform/base/unicode.h"
#include "platform/registry/registry.h"

using Utf16Less = plat::Utf16Less;

using RecentFileProperties = std::map<std::wstring, std::wstring, Utf16Less>;

struct RecentFileEntry {
  static constexpr std::uint32_t kValid = 1;
  static constexpr std::uint32_t kHasPath = 2;
  static constexpr std::uint32_t kHasTime = 4;

  std::uint32_t flags = 0;
  std::wstring name;        // display name; Add finds entries by it, ignoring case
  std::wstring path;        // canonical; meaningful with kHasPath
  std::int64_t lastOpened = 0;  // seconds since 1970 UTC; meaningful with kHasTime
  RecentFileProperties properties;

  bool HasPath() const { return (flags & kHasPath) != 0; }
  bool HasTime() const { return (flags & kHasTime) != 0; }
  // Copies the property's text when the entry has it.
  bool GetProperty(const std::wstring& name, std::wstring& text) const;
};

struct RecentFileInfo {
  std::wstring name;
  std::wstring path;
  RecentFileProperties properties;
};

class CRecentFileList;
// What Changed carries; handlers need nothing more than the list.
struct RecentFileListChange {
  CRecentFileList* list;
};

class CRecentFileList {
 public:
  // keyPath: below HKEY_CURRENT_USER. Nothing is read until Load.
  CRecentFileList(std::wstring keyPath, unsigned maxCount);
  CRecentFileList(const CRecentFileList&) = delete;
  CRecentFileList& operator=(const CRecentFileList&) = delete;

  // Replaces the entries with the stored ones, by subkey number, dropping
  // entries whose file is gone; raises Changed. Returns the count.
  std::size_t Load();
  // Replaces the stored entries with these.
  void Save();
  // Moves the file's entry (by name, ignoring case) to the front or makes
  // one, stamps it now and drops other entries of its path. Outside an
  // update it saves, raises Changed and returns null; inside one it returns
  // the entry and saves at the closing EndUpdate.
  RecentFileEntry* Add(const RecentFileInfo& info);
  RecentFileEntry* Add(const std::wstring& name, const std::wstring& path);
  // Drops every entry of the path (ignoring case); neither saves nor raises Changed.
  void RemovePath(const std::wstring& path);
  void BeginUpdate();
  void EndUpdate();
  void Clear();
  void Truncate();

  std::size_t GetCount() const { return m_entries.size(); }
  // index below GetCount().
  RecentFileEntry* GetEntry(std::size_t index) const { return m_entries[index].get(); }
  // The entry kept alive beyond the list's own changes (automation objects hold these).
  std::shared_ptr<RecentFileEntry> ShareEntry(std::size_t index) const { return m_entries[index]; }
  const std::wstring& GetKeyPath() const { return m_keyPath; }
  unsigned GetMaxCount() const { return m_maxCount; }

  // "ContentVersion" in the list's key, "MM.mm".
  bool ReadContentVersion(std::int32_t* major, std::int32_t* minor) const;
  void WriteContentVersion(std::int32_t major, std::int32_t minor);

  vrn::CEvent<RecentFileListChange> Changed;

 private:
  void RaiseChanged();

  std::vector<std::shared_ptr<RecentFileEntry>> m_entries;
  std::wstring m_keyPath;
  unsigned m_maxCount;
  std::int32_t m_updateDepth = 0;
  bool m_pending = false;
};

// Registry readers of the list.
// A REG_SZ or REG_EXPAND_SZ value (not expanded) of at most 500 characters,
// cut at its first null character.
bool ReadRegString(const plat::RegKey& key, const std::wstring& name, std::wstring& text);
// A REG_BINARY value of exactly size bytes.
bool ReadRegBinary(const plat::RegKey& key, const std::wstring& name, std::size_t size, void* bytes);
bool IsSameTextNoCase(const std::wstring& a, const std::wstring& b);
