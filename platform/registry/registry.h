// The registry: three hives (current user, local machine, classes), each kept
// as one human-readable text file. Key and value names compare without regard
// to case and keep the case they were created with. Every change re-reads the
// hive under an exclusive flock, applies itself and replaces the file
// atomically, so writers in different processes never lose each other's work.
//
// Files: $VOREN_REGISTRY_DIR/{user,machine,classes}.reg when that is set;
// otherwise user and classes under the "APPDATA" known folder, voren/ below it
// ($XDG_CONFIG_HOME/voren/, ~/.config/voren/), and machine under /etc/voren/,
// which is read-only unless it can be written. Without a home the user and
// classes hives have no file: they read as empty and refuse every change.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/types.h"

// Value types with their Windows numbers, which the hive files record.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

namespace plat {

enum class RegHive { CurrentUser, LocalMachine, ClassesRoot };
enum class RegAccess { Read, ReadWrite };

// Limits: a key name component of 255 characters, 512 levels of keys below a
// hive's root, a value name of 16383 characters, value data of 1 MiB.
inline constexpr std::size_t kRegMaxKeyName = 255;
inline constexpr std::size_t kRegMaxKeyDepth = 512;
inline constexpr std::size_t kRegMaxValueName = 16383;
inline constexpr std::size_t kRegMaxValueBytes = 1024 * 1024;

// The file that holds a hive (it need not exist yet); empty for the user and
// classes hives when there is no home to hold them.
std::filesystem::path RegHiveFile(RegHive hive);

// An open key: a hive and a path of names below its root ("SOFTWARE\Voren").
// Every operation returns ERROR_SUCCESS or a Win32-style status; a key deleted
// after it was opened answers ERROR_KEY_DELETED.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&& other) noexcept = default;
  RegKey& operator=(RegKey&& other) noexcept = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() = default;

  // Opens an existing key (the empty path is the hive's root). ReadWrite fails
  // with ERROR_ACCESS_DENIED when the hive cannot be written.
  DWORD Open(RegHive hive, std::wstring_view path, RegAccess access = RegAccess::Read);
  DWORD Open(const RegKey& parent, std::wstring_view subPath, RegAccess access = RegAccess::Read);
  // Opens the key for reading and writing, creating every missing key on the path.
  DWORD Create(RegHive hive, std::wstring_view path);
  DWORD Create(const RegKey& parent, std::wstring_view subPath);
  void Close();
  bool IsOpen() const { return m_open; }

  // Size protocol: data null gives the size needed; a buffer that is too
  // small gives ERROR_MORE_DATA with *size set to the size needed.
  // type and size may be null (size must be given with data).
  DWORD QueryValue(std::wstring_view name, DWORD* type, void* data, DWORD* size) const;
  // A REG_SZ or REG_EXPAND_SZ value (else ERROR_UNSUPPORTED_TYPE) of an even
  // byte count ending in a zero character (else ERROR_INVALID_DATA) that fits in
  // maxChars characters including that zero (else ERROR_MORE_DATA). out gets the
  // text without its trailing zero characters.
  DWORD QueryString(std::wstring_view name, std::wstring& out, std::size_t maxChars, DWORD* type = nullptr) const;

  DWORD SetValue(std::wstring_view name, DWORD type, const void* data, std::size_t size);
  // Writes the text as UTF-16 with its terminating zero.
  DWORD SetString(std::wstring_view name, std::wstring_view text, DWORD type = REG_SZ);
  DWORD SetDword(std::wstring_view name, DWORD value);
  DWORD DeleteValue(std::wstring_view name);
  // Deletes the subkey with everything below it; an empty subPath empties this key.
  DWORD DeleteTree(std::wstring_view subPath);

  // Subkeys in order of their names (without regard to case); values in the order they were first set.
  DWORD EnumKey(DWORD index, std::wstring& name) const;
  DWORD EnumValue(DWORD index, std::wstring& name, DWORD* type, void* data, DWORD* size) const;

 private:
  RegHive m_hive = RegHive::CurrentUser;
  std::vector<std::wstring> m_path;
  bool m_open = false;
  bool m_writable = false;
};

// While one lives on a thread, the changes that thread makes to a hive go to one copy of it, held
// under the hive's lock, and the hive is written once, when the outermost batch ends: a save of many
// values rewrites and syncs each hive once. Reads meanwhile see the hive as it was.
class RegBatch {
 public:
  RegBatch();
  ~RegBatch();  // Commit
  RegBatch(const RegBatch&) = delete;
  RegBatch& operator=(const RegBatch&) = delete;
  // Writes what changed (outermost batch only) and releases the hives; the first failure, or
  // ERROR_SUCCESS. Later changes of the thread are written at once again. When an inner batch was
  // discarded the outermost writes nothing and gives ERROR_CANCELLED.
  DWORD Commit();
  // Drops every change of the batch (of the outermost one too, when this one is inner): nothing
  // is written, the hives stay as they were.
  void Discard();

 private:
  bool m_open = true;
};

namespace registry_testing {
// Called after a changed hive is written and synced to its temporary file,
// just before the rename (tests stop a process there).
void SetBeforeRenameHook(void (*hook)());
}  // namespace registry_testing

}  // namespace plat
