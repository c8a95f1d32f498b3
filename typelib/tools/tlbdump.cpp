// q7_tlbdump [--version] MODULE|{LIBID}: the type library that a module's file
// carries, or the registered one (its highest version), as stable text; with
// --version the module's version block instead. Exit status 0, 1 when there
// is nothing to show, 2 for bad arguments.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/unicode.h"
#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "typelib/gen/binary.h"
#include "typelib/type_library.h"

namespace {

// The registered versions of a library, highest last ("major.minor" in hexadecimal).
bool HighestVersion(const std::wstring& libid, WORD& major, WORD& minor) {
  plat::RegKey key;
  if (key.Open(plat::RegHive::ClassesRoot, L"TypeLib\\" + libid) != ERROR_SUCCESS) return false;
  bool found = false;
  std::wstring name;
  for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i) {
    unsigned a = 0, b = 0;
    if (std::swscanf(name.c_str(), L"%x.%x", &a, &b) != 2 || a > 0xFFFF || b > 0xFFFF) continue;
    if (!found || a > major || (a == major && b > minor)) {
      major = WORD(a);
      minor = WORD(b);
      found = true;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  bool version = argc == 3 && std::strcmp(argv[1], "--version") == 0;
  if (argc != 2 && !version) {
    std::fprintf(stderr, "usage: q7_tlbdump [--version] MODULE|{LIBID}\n");
    return 2;
  }
  const std::string what = argv[argc - 1];
  if (version) {
    std::map<std::string, std::string> texts;
    if (!q7::typelib::ReadVersionTexts(what, texts)) {
      std::fprintf(stderr, "q7_tlbdump: %s carries no version block\n", what.c_str());
      return 1;
    }
    for (const auto& [name, text] : texts) std::printf("%s = %s\n", name.c_str(), text.c_str());
    return 0;
  }
  q7::typelib::Library lib;
  HRESULT hr;
  std::string error;
  if (!what.empty() && what[0] == '{') {
    const std::wstring text = plat::Utf8ToWideString(what);
    GUID libid;
    WORD major = 0, minor = 0;
    if (!com::ParseGuidText(text, libid)) {
      std::fprintf(stderr, "q7_tlbdump: %s is no library identifier\n", what.c_str());
      return 2;
    }
    hr = HighestVersion(com::GuidText(libid), major, minor) ? q7::typelib::LoadRegTypeLib(libid, major, minor, lib)
                                                             : TYPE_E_LIBNOTREGISTERED;
  } else {
    hr = q7::typelib::LoadTypeLib(what, lib, &error);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "q7_tlbdump: %s: no type library (0x%08X%s%s)\n", what.c_str(), unsigned(hr),
                 error.empty() ? "" : ": ", error.c_str());
    return 1;
  }
  std::fputs(q7::typelib::DumpLibrary(lib).c_str(), stdout);
  return 0;
}
