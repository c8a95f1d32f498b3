/*
 * Moves single preference values between memory and the registry. Each call picks one hive from
 * the flags, opens or creates the key, and transfers one value with a type check on reading. Reads
 * and deletions open existing keys only, whereas writes create the key. Failures are reported as
 * false, and a failed read leaves the caller's output unchanged, which lets the preference nodes
 * keep their current value.
 */
#include "common/app/pref_storage.h"

#include <optional>

#include "common/app/pref.h"
#include "platform/base/unicode.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kShortTextChars = 260;
constexpr DWORD kMaxBinaryBytes = 65536;

// One hive is used per call: with both flags set (3) the machine's hive wins and the user's is not
// tried as a fallback. Without either flag every operation here fails.
std::optional<plat::RegHive> HiveOf(std::uint32_t hives) {
  if (hives & kPrefHiveMachine) return plat::RegHive::LocalMachine;
  if (hives & kPrefHiveUser) return plat::RegHive::CurrentUser;
  return std::nullopt;
}

bool OpenKey(std::uint32_t hives, const std::wstring& keyPath, plat::RegAccess access, plat::RegKey& key) {
  auto hive = HiveOf(hives);
  return hive && key.Open(*hive, keyPath, access) == ERROR_SUCCESS;
}

bool CreateKey(std::uint32_t hives, const std::wstring& keyPath, plat::RegKey& key) {
  auto hive = HiveOf(hives);
  return hive && key.Create(*hive, keyPath) == ERROR_SUCCESS;
}

}  // namespace

bool PrefRegReadString(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                       std::wstring& out) {
  plat::RegKey key;
  if (!OpenKey(hives, keyPath, plat::RegAccess::Read, key)) return false;
  // Sizes are in bytes and a UTF-16 unit takes two, so this holds 260 units in 520 bytes.
  char buffer[kShortTextChars * 2] = {};
  DWORD type = REG_NONE, size = sizeof buffer;
  DWORD rc = key.QueryValue(valueName, &type, buffer, &size);
  if (rc == ERROR_SUCCESS) {
    // Only texts: the bytes of a number or a blob are no text of this preference.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::wstring text = plat::Utf16LeToWide(buffer, size);
    // Stored texts may include their terminator, so the result ends at the first zero character,
    // or at the full length when there is none.
    out = text.substr(0, text.find(L'\0'));
    return true;
  }
  if (rc != ERROR_MORE_DATA) return false;
  std::wstring text;
  // After ERROR_MORE_DATA size holds the bytes needed; halved it gives units, plus one for a
  // terminator: 600 bytes ask for 301.
  if (key.QueryString(valueName, text, size / 2 + 1) != ERROR_SUCCESS) return false;
  out = std::move(text);
  return true;
}

bool PrefRegReadInt(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                    std::int32_t& out) {
  plat::RegKey key;
  if (!OpenKey(hives, keyPath, plat::RegAccess::Read, key)) return false;
  unsigned char b[4];
  DWORD type = REG_NONE, size = sizeof b;
  if (key.QueryValue(valueName, &type, b, &size) != ERROR_SUCCESS || type != REG_DWORD || size != 4) return false;
  // The bytes are combined lowest first, so 78 56 34 12 gives 0x12345678. The top byte is widened
  // to unsigned before the shift, since 0x80 or more would not fit a signed int; FF FF FF FF gives
  // -1.
  out = static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24));
  return true;
}

bool PrefRegReadBinary(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                       std::vector<std::uint8_t>& out) {
  plat::RegKey key;
  if (!OpenKey(hives, keyPath, plat::RegAccess::Read, key)) return false;
  // Reads into a buffer of the largest accepted size and trims it afterwards; a longer value
  // counts as unreadable.
  std::vector<std::uint8_t> buffer(kMaxBinaryBytes);
  DWORD type = REG_NONE, size = kMaxBinaryBytes;
  if (key.QueryValue(valueName, &type, buffer.data(), &size) != ERROR_SUCCESS || type != REG_BINARY) return false;
  buffer.resize(size);
  out = std::move(buffer);
  return true;
}

bool PrefRegWriteString(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                        const std::wstring& value) {
  plat::RegKey key;
  // The type written is REG_SZ even when the value was read as REG_EXPAND_SZ.
  return CreateKey(hives, keyPath, key) && key.SetString(valueName, value, REG_SZ) == ERROR_SUCCESS;
}

bool PrefRegWriteInt(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                     std::int32_t value) {
  plat::RegKey key;
  // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and PrefRegReadInt returns it as
  // -1.
  return CreateKey(hives, keyPath, key) && key.SetDword(valueName, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

bool PrefRegWriteBinary(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName,
                        const std::vector<std::uint8_t>& value) {
  plat::RegKey key;
  return CreateKey(hives, keyPath, key) &&
         key.SetValue(valueName, REG_BINARY, value.data(), value.size()) == ERROR_SUCCESS;
}

bool PrefRegDeleteValue(std::uint32_t hives, const std::wstring& keyPath, const std::wstring& valueName) {
  plat::RegKey key;
  // Opens rather than creates, so deleting from a missing key gives false and leaves no empty key
  // behind.
  return OpenKey(hives, keyPath, plat::RegAccess::ReadWrite, key) && key.DeleteValue(valueName) == ERROR_SUCCESS;
}
