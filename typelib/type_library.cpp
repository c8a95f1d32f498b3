/*
 * Reads type libraries out of module files and keeps the registry entries that lead to them.
 * Loading by identifier first finds a file name under the version key, then takes the same path as
 * loading by file. Registering and unregistering collect their writes in one batch that is
 * committed only if every step succeeded. Unregistering also loads the other registered libraries,
 * to decide whether a shared interface key is deleted or handed over.
 */
#include "typelib/type_library.h"

#include <cstring>
#include <fmt/format.h>

#include "platform/base/unicode.h"
#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "typelib/gen/binary.h"

namespace q7::typelib {

namespace {

// Copies the bytes unchanged, so the array must already hold the in-memory layout of GUID, not the
// order in which its text form is printed.
GUID ToGuid(const std::array<std::uint8_t, 16>& b) {
  GUID g;
  std::memcpy(&g, b.data(), sizeof g);
  return g;
}

// Both parts are lower-case hexadecimal without padding: version 1.10 becomes "1.a". Key names and
// the Version value both use this form.
std::wstring VersionText(int major, int minor) { return plat::Utf8ToWideString(fmt::format("{:x}.{:x}", major, minor)); }

std::wstring TypeLibKey(const GUID& libid, int major, int minor) {
  return L"TypeLib\\" + com::GuidText(libid) + L"\\" + VersionText(major, minor);
}

// A missing key, a missing value and a failed read all give an empty string, so callers cannot
// tell them apart. The empty value name selects the key's default value.
std::wstring ReadDefault(const std::wstring& path, const wchar_t* value = L"") {
  plat::RegKey key;
  std::wstring text;
  if (key.Open(plat::RegHive::ClassesRoot, path) != ERROR_SUCCESS) return {};
  if (key.QueryString(value, text, 4096) != ERROR_SUCCESS) return {};
  return text;
}

bool Check(DWORD rc) { return rc == ERROR_SUCCESS; }

// The locale subkey of a version key: the library's locale in hexadecimal ("0" neutral, "409" for 1033).
std::wstring LocaleKey(std::uint32_t lcid) { return plat::Utf8ToWideString(fmt::format("{:x}", lcid)); }

// Eight digits are the most a 32-bit locale can need. FLAGS and HELPDIR, the siblings of the
// locale key, fail the test because they contain letters beyond F.
bool IsLocaleKey(const std::wstring& name) {
  return !name.empty() && name.size() <= 8 && name.find_first_not_of(L"0123456789abcdefABCDEF") == std::wstring::npos;
}

// Returns a finished list, so callers can change the keys while looping over it. A key that cannot
// be opened counts as having no subkeys.
std::vector<std::wstring> SubKeys(const std::wstring& path) {
  std::vector<std::wstring> out;
  plat::RegKey key;
  if (key.Open(plat::RegHive::ClassesRoot, path) != ERROR_SUCCESS) return out;
  std::wstring name;
  for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i) out.push_back(name);
  return out;
}

// The file registered under a version key: a library registers itself under its own locale, the
// one subkey of the version named by a hexadecimal number.
std::wstring LibraryFile(const std::wstring& versionKey) {
  for (const std::wstring& sub : SubKeys(versionKey)) {
    if (!IsLocaleKey(sub)) continue;
    std::wstring file = ReadDefault(versionKey + L"\\" + sub + L"\\linux");
    // A locale key without a file name does not end the search; the next one may have it.
    if (!file.empty()) return file;
  }
  return {};
}

// Another registered library (not libid/version) that declares iid: its identifier and version.
bool OtherDeclarer(const GUID& iid, const GUID& libid, const std::wstring& version, std::wstring& otherLib,
                   std::wstring& otherVersion) {
  for (const std::wstring& lib : SubKeys(L"TypeLib")) {
    for (const std::wstring& ver : SubKeys(L"TypeLib\\" + lib)) {
      GUID g;
      // Only the exact pair of identifier and version is skipped. Another version of the same
      // library counts as another declarer.
      if (com::ParseGuidText(lib, g) && g == libid && ver == version) continue;
      std::wstring file = LibraryFile(L"TypeLib\\" + lib + L"\\" + ver);
      Library other;
      // A registered library whose file is gone or unreadable cannot vouch for the interface, so
      // it is passed over and does not stop the search.
      if (file.empty() || FAILED(LoadTypeLib(file, other))) continue;
      for (const Interface& i : other.interfaces)
        if (ToGuid(i.iid) == iid) {
          otherLib = lib;
          otherVersion = ver;
          return true;
        }
    }
  }
  return false;
}

}  // namespace

HRESULT LoadTypeLib(const std::filesystem::path& file, Library& lib, std::string* error) {
  std::vector<std::uint8_t> payload;
  std::string why;
  if (!ReadModuleRecord(file, kRecordTypeLib, 1, payload, why)) {
    if (error) *error = why;
    return TYPE_E_CANTLOADLIBRARY;
  }
  // The reader's result decides the code: a newer format is reported apart from corrupt data, so a
  // caller can tell an outdated reader from a damaged file.
  switch (ReadBinary(payload, lib, why)) {
    case ReadResult::kOk: return S_OK;
    case ReadResult::kNewerFormat:
      if (error) *error = why;
      return TYPE_E_UNSUPFORMAT;
    default:
      if (error) *error = why;
      return TYPE_E_INVDATAREAD;
  }
}

HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, Library& lib) {
  std::wstring file = LibraryFile(TypeLibKey(libid, major, minor));
  if (file.empty()) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLib(file, lib);
}

std::wstring RegisteredTypeLibFile(const Library& lib) {
  return LibraryFile(TypeLibKey(ToGuid(lib.libid), WORD(lib.major), WORD(lib.minor)));
}

HRESULT RegisterTypeLib(const Library& lib, const std::filesystem::path& file) {
  const GUID libid = ToGuid(lib.libid);
  const std::wstring libText = com::GuidText(libid);
  const std::wstring version = VersionText(lib.major, lib.minor);
  const std::wstring key = TypeLibKey(libid, lib.major, lib.minor);
  // Must exist before the first key is created, so that the writes below belong to it and can be
  // dropped together.
  plat::RegBatch batch;
  plat::RegKey k;
  // From here on ok short-circuits: after the first failure no later write is attempted, and the
  // batch is discarded at the end.
  bool ok = Check(k.Create(plat::RegHive::ClassesRoot, key)) && Check(k.SetString(L"", plat::Utf8ToWideString(lib.help)));
  plat::RegKey sub;
  ok = ok && Check(sub.Create(k, LocaleKey(lib.lcid) + L"\\linux")) && Check(sub.SetString(L"", file.wstring()));
  ok = ok && Check(sub.Create(k, L"FLAGS")) && Check(sub.SetString(L"", L"0"));
  ok = ok && Check(sub.Create(k, L"HELPDIR")) && Check(sub.SetString(L"", file.parent_path().wstring()));
  for (const Interface& i : lib.interfaces) {
    plat::RegKey ik, tk;
    // An interface key has one owner. If another library already registered the same interface,
    // these writes point it at this library instead, which is why unregistering looks for other
    // declarers.
    ok = ok && Check(ik.Create(plat::RegHive::ClassesRoot, L"Interface\\" + com::GuidText(ToGuid(i.iid)))) &&
         Check(ik.SetString(L"", plat::Utf8ToWideString(i.name))) && Check(tk.Create(ik, L"TypeLib")) &&
         Check(tk.SetString(L"", libText)) && Check(tk.SetString(L"Version", version));
  }
  if (!ok) {
    batch.Discard();
    return TYPE_E_REGISTRYACCESS;
  }
  return batch.Commit() == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor) {
  const std::wstring libText = com::GuidText(libid);
  const std::wstring version = VersionText(major, minor);
  const std::wstring key = TypeLibKey(libid, major, minor);
  {
    // The probe key lives only in this block. An unknown version returns here, before any batch is
    // started.
    plat::RegKey k;
    if (k.Open(plat::RegHive::ClassesRoot, key) != ERROR_SUCCESS) return TYPE_E_LIBNOTREGISTERED;
  }
  // Read before the batch starts: reads during it see the hive as it was.
  const std::vector<std::wstring> versions = SubKeys(L"TypeLib\\" + libText);
  plat::RegBatch batch;
  bool ok = true;
  plat::RegKey interfaces;
  if (interfaces.Open(plat::RegHive::ClassesRoot, L"Interface", plat::RegAccess::ReadWrite) == ERROR_SUCCESS) {
    for (const std::wstring& name : SubKeys(L"Interface")) {
      std::wstring owner = ReadDefault(L"Interface\\" + name + L"\\TypeLib");
      GUID g, iid;
      // Ownership is matched by library identifier alone; the Version value is not compared. Keys
      // whose name or owner does not parse as a GUID are left untouched.
      if (!com::ParseGuidText(owner, g) || g != libid || !com::ParseGuidText(name, iid)) continue;
      std::wstring otherLib, otherVersion;
      // With 2.0 and 2.1 of a library registered, removing 2.1 keeps an interface that 2.0
      // declares too and sets its Version to "2.0". Each call may load every other registered
      // library, so the cost grows with interfaces times libraries.
      if (OtherDeclarer(iid, libid, version, otherLib, otherVersion)) {
        plat::RegKey tk;
        ok = ok && Check(tk.Create(plat::RegHive::ClassesRoot, L"Interface\\" + name + L"\\TypeLib")) &&
             Check(tk.SetString(L"", otherLib)) && Check(tk.SetString(L"Version", otherVersion));
      } else {
        ok = ok && Check(interfaces.DeleteTree(name));
      }
    }
  }
  // The list still includes the version being removed, so a size of one means it is the last.
  if (versions.size() > 1) {
    plat::RegKey lib;
    ok = ok && Check(lib.Open(plat::RegHive::ClassesRoot, L"TypeLib\\" + libText, plat::RegAccess::ReadWrite)) &&
         Check(lib.DeleteTree(version));
  } else {  // the last version takes the library's key with it
    plat::RegKey all;
    ok = ok && Check(all.Open(plat::RegHive::ClassesRoot, L"TypeLib", plat::RegAccess::ReadWrite)) &&
         Check(all.DeleteTree(libText));
  }
  if (!ok) {
    batch.Discard();
    return TYPE_E_REGISTRYACCESS;
  }
  return batch.Commit() == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Both directions read the module's file first, because the identifier and version to remove come
// from the library inside it. If that load fails, unregistering fails too and the registry stays
// unchanged.
HRESULT RegisterModuleTypeLib(const std::wstring& modulePath, bool registering) {
  Library lib;
  HRESULT hr = LoadTypeLib(modulePath, lib);
  if (FAILED(hr)) return hr;
  if (registering) return RegisterTypeLib(lib, modulePath);
  hr = UnRegisterTypeLib(ToGuid(lib.libid), WORD(lib.major), WORD(lib.minor));
  return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;  // nothing to remove
}

bool ReadVersionTexts(const std::filesystem::path& file, std::map<std::string, std::string>& texts) {
  std::vector<std::uint8_t> payload;
  std::string why;
  return ReadModuleRecord(file, kRecordVersion, 1, payload, why) && ReadVersionBlock(payload, texts);
}

}  // namespace q7::typelib
