/*
 * Keeps a most-recently-used list in memory and mirrors it to the registry. Load fills m_entries
 * from the numbered subkeys, and Save deletes all subkeys and writes them again, so the vector
 * order becomes the stored order. Add puts an entry first and then truncates, saves and raises
 * Changed, either at once or, between BeginUpdate and EndUpdate, at the outermost EndUpdate. The
 * entries are shared pointers, so one handed out by ShareEntry outlives its removal from the list.
 */
#include "common/app/recent_file_list.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/path_utils.h"
#include "platform/base/clock.h"
#include "platform/base/unicode.h"

namespace {

using plat::RegAccess;
using plat::RegHive;
using plat::RegKey;

constexpr std::size_t kMaxStringChars = 501;  // 500 characters and the terminator
constexpr std::size_t kMaxSubkeyName = 255;
// A property with a longer name is skipped, whereas a subkey name over its limit is cut.
constexpr std::size_t kMaxPropertyName = 512;
constexpr DWORD kPropertyDataBytes = 2048;

// A subkey name's number: all of it decimal, else all of it hexadecimal.
bool ParseSubkeyNumber(const std::wstring& name, long* number) {
  // An empty name must be refused here: wcstol would stop at its start, which is also its end, and
  // the name would count as number 0.
  if (name.empty()) return false;
  for (int base : {10, 16}) {
    wchar_t* end = nullptr;
    long n = std::wcstol(name.c_str(), &end, base);
    // The base fits only if wcstol consumed the whole name. "10" is taken as decimal 10 and never
    // reaches base 16; "1f" stops at the f in base 10 and then gives 31.
    if (end == name.c_str() + name.size()) {
      *number = n;
      return true;
    }
  }
  return false;
}

// Collects the names before the caller acts on them, because Save deletes these subkeys and
// deleting during the enumeration would shift the indexes.
std::vector<std::wstring> SubkeyNames(const RegKey& key) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i) {
    if (name.size() > kMaxSubkeyName) name.resize(kMaxSubkeyName);
    names.push_back(name);
  }
  return names;
}

void LoadProperties(const RegKey& entryKey, RecentFileEntry& entry) {
  RegKey props;
  if (props.Open(entryKey, L"Properties", RegAccess::Read) != ERROR_SUCCESS) return;
  std::wstring name;
  std::vector<unsigned char> data(kPropertyDataBytes);
  for (DWORD i = 0;; ++i) {
    DWORD type = 0;
    // EnumValue takes the buffer size in and gives the data size back through the same variable,
    // so it is set again for each value.
    DWORD size = kPropertyDataBytes;
    DWORD rc = props.EnumValue(i, name, &type, data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A value that cannot be used is passed over and the enumeration goes on with the next index.
    if (rc != ERROR_SUCCESS || name.size() > kMaxPropertyName || type != REG_SZ) continue;
    // The mask drops an odd last byte, so only whole UTF-16 units are converted: 7 bytes become 6,
    // which is three units.
    std::wstring text = plat::Utf16LeToWide(data.data(), size & ~DWORD(1));
    if (std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    entry.properties[name] = std::move(text);
  }
}

}  // namespace

bool RecentFileEntry::GetProperty(const std::wstring& propName, std::wstring& text) const {
  auto it = properties.find(propName);
  if (it == properties.end()) return false;
  text = it->second;
  return true;
}

// Works on a local string, so text keeps its old content when the read fails.
bool ReadRegString(const RegKey& key, const std::wstring& name, std::wstring& text) {
  std::wstring value;
  if (key.QueryString(name, value, kMaxStringChars) != ERROR_SUCCESS) return false;
  if (std::size_t nul = value.find(L'\0'); nul != std::wstring::npos) value.resize(nul);
  text = std::move(value);
  return true;
}

bool ReadRegBinary(const RegKey& key, const std::wstring& name, std::size_t size, void* bytes) {
  DWORD type = 0;
  DWORD got = static_cast<DWORD>(size);
  // Comparing got with size refuses shorter values, which would leave part of the caller's buffer
  // unset.
  return key.QueryValue(name, &type, bytes, &got) == ERROR_SUCCESS && type == REG_BINARY && got == size;
}

bool IsSameTextNoCase(const std::wstring& a, const std::wstring& b) { return ::wcscasecmp(a.c_str(), b.c_str()) == 0; }

CRecentFileList::CRecentFileList(std::wstring keyPath, unsigned maxCount)
    : m_keyPath(std::move(keyPath)), m_maxCount(maxCount) {}

// The old entries go first, so a key that cannot be opened leaves an empty list, and Changed is
// raised even then.
std::size_t CRecentFileList::Load() {
  Clear();
  RegKey key;
  if (key.Open(RegHive::CurrentUser, m_keyPath, RegAccess::Read) == ERROR_SUCCESS) {
    // Numbered subkeys by number; any others after them in the order they were listed.
    struct Named {
      std::wstring name;
      bool numbered;
      long number;
    };
    std::vector<Named> names;
    for (std::wstring& n : SubkeyNames(key)) {
      long number = 0;
      // Must come before the move in the next statement, which takes the name's text away.
      bool numbered = ParseSubkeyNumber(n, &number);
      names.push_back(Named{std::move(n), numbered, number});
    }
    std::stable_sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
      if (a.numbered != b.numbered) return a.numbered;
      // Two unnumbered names compare as equal, so the stable sort keeps their listed order.
      return a.numbered && a.number < b.number;
    });
    for (const Named& n : names) {
      RegKey sub;
      if (sub.Open(key, n.name, RegAccess::Read) != ERROR_SUCCESS) continue;
      auto entry = std::make_shared<RecentFileEntry>();
      // The name is the one required value; without it the subkey is skipped, while a missing path
      // or time only leaves its flag unset.
      if (!ReadRegString(sub, L"Name", entry->name) || entry->name.empty()) continue;
      entry->flags = RecentFileEntry::kValid;
      std::wstring path;
      if (ReadRegString(sub, L"Path", path)) {
        SetCanonicalPath(entry->path, path);
        entry->flags |= RecentFileEntry::kHasPath;
      }
      unsigned char stamp[8];
      if (ReadRegBinary(sub, L"LastOpened", sizeof stamp, stamp)) {
        std::uint64_t v = 0;
        // Starts at the highest byte because the stamp is little-endian: bytes 01 02 followed by
        // zeros give 0x0201, which is 513.
        for (int i = 7; i >= 0; --i) v = (v << 8) | stamp[i];
        entry->lastOpened = static_cast<std::int64_t>(v);
        entry->flags |= RecentFileEntry::kHasTime;
      }
      // An entry stored without a path stays, since there is no file to check.
      if (entry->HasPath() && (entry->path.empty() || !PathExists(entry->path))) continue;
      LoadProperties(sub, *entry);
      m_entries.push_back(std::move(entry));
    }
  }
  Truncate();
  RaiseChanged();
  return m_entries.size();
}

void CRecentFileList::Save() {
  // One rewrite of the hive for the whole list, however many entries and values it has.
  plat::RegBatch batch;
  RegKey key;
  if (key.Create(RegHive::CurrentUser, m_keyPath) != ERROR_SUCCESS) return;
  // Only subkeys are deleted, so values of the key itself, such as ContentVersion, survive a save.
  for (const std::wstring& name : SubkeyNames(key)) key.DeleteTree(name);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const RecentFileEntry& e = *m_entries[i];
    RegKey sub;
    // If one subkey cannot be created the numbering has a gap, which Load accepts because it only
    // sorts by number.
    if (sub.Create(key, std::to_wstring(i)) != ERROR_SUCCESS) continue;
    sub.SetString(L"Name", e.name);
    if (e.HasPath()) sub.SetString(L"Path", e.path);
    if (e.HasTime()) {
      unsigned char stamp[8];
      std::uint64_t v = static_cast<std::uint64_t>(e.lastOpened);
      for (int b = 0; b < 8; ++b) stamp[b] = static_cast<unsigned char>(v >> (8 * b));
      sub.SetValue(L"LastOpened", REG_BINARY, stamp, sizeof stamp);
    }
    if (e.properties.empty()) continue;
    RegKey props;
    if (props.Create(sub, L"Properties") != ERROR_SUCCESS) continue;
    for (const auto& [name, text] : e.properties) props.SetString(name, text);
  }
}

RecentFileEntry* CRecentFileList::Add(const RecentFileInfo& info) {
  std::shared_ptr<RecentFileEntry> entry;
  auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) {
    return (e->flags & RecentFileEntry::kValid) && ::wcscasecmp(e->name.c_str(), info.name.c_str()) == 0;
  });
  if (found != m_entries.end()) {
    // This copy of the pointer keeps the entry alive through the erase, so holders of a shared
    // entry see the same object updated.
    entry = *found;
    m_entries.erase(found);
  } else {
    entry = std::make_shared<RecentFileEntry>();
    entry->flags = RecentFileEntry::kValid;
    entry->name = info.name;
  }
  m_entries.insert(m_entries.begin(), entry);
  SetCanonicalPath(entry->path, info.path);
  entry->flags |= RecentFileEntry::kHasPath;
  entry->lastOpened = plat::UnixTimeNow();
  entry->flags |= RecentFileEntry::kHasTime;
  // Merges: properties the caller does not mention keep their earlier texts.
  for (const auto& [name, text] : info.properties) entry->properties[name] = text;
  // The search starts after the front entry, which would otherwise match its own path and be
  // removed.
  m_entries.erase(std::remove_if(m_entries.begin() + 1, m_entries.end(),
                                 [&](const auto& e) { return e->HasPath() && IsSameTextNoCase(e->path, entry->path); }),
                  m_entries.end());
  if (m_updateDepth <= 0) {
    // Truncating before saving keeps the surplus entries out of the registry.
    Truncate();
    Save();
    RaiseChanged();
    return nullptr;
  }
  m_pending = true;
  // The pointer is good only while the entry lives; the Truncate in EndUpdate may drop it from the
  // list.
  return entry.get();
}

RecentFileEntry* CRecentFileList::Add(const std::wstring& name, const std::wstring& path) {
  RecentFileInfo info;
  info.name = name;
  info.path = path;
  return Add(info);
}

// The path is compared as given with the stored canonical paths, so pass it in canonical form.
void CRecentFileList::RemovePath(const std::wstring& path) {
  std::erase_if(m_entries, [&](const auto& e) { return e->HasPath() && IsSameTextNoCase(e->path, path); });
}

void CRecentFileList::BeginUpdate() { ++m_updateDepth; }

void CRecentFileList::EndUpdate() {
  --m_updateDepth;
  // With nested updates only the outermost end acts, and only if an Add ran inside; RemovePath and
  // Clear do not set m_pending.
  if (m_updateDepth == 0 && m_pending) {
    m_pending = false;
    Truncate();
    Save();
    RaiseChanged();
  }
}

void CRecentFileList::Clear() { m_entries.clear(); }

void CRecentFileList::Truncate() {
  // Cuts from the back, where the least recently added entries are.
  if (m_entries.size() > m_maxCount) m_entries.resize(m_maxCount);
}

bool CRecentFileList::ReadContentVersion(std::int32_t* major, std::int32_t* minor) const {
  RegKey key;
  if (key.Open(RegHive::CurrentUser, m_keyPath, RegAccess::Read) != ERROR_SUCCESS) return false;
  std::wstring text;
  if (!ReadRegString(key, L"ContentVersion", text) || text.empty()) return false;
  int a = 0, b = 0;
  // Both numbers must be present, otherwise the outputs stay untouched. %d reads decimal despite
  // leading zeros, so "02.08" gives 2 and 8.
  if (std::swscanf(text.c_str(), L"%d.%d", &a, &b) != 2) return false;
  if (major) *major = a;
  if (minor) *minor = b;
  return true;
}

void CRecentFileList::WriteContentVersion(std::int32_t major, std::int32_t minor) {
  RegKey key;
  if (key.Create(RegHive::CurrentUser, m_keyPath) != ERROR_SUCCESS) return;
  key.SetString(L"ContentVersion", fmt::format(L"{:02d}.{:02d}", major, minor));
}

void CRecentFileList::RaiseChanged() {
  // The record lives only for this call, so handlers must not keep its address.
  RecentFileListChange change{this};
  Changed.Fire(&change);
}
