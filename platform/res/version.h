// Version blocks of program files. The running program's block is generated
// by the build from the project's version (cmake/templates/q7_version.h.in).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace plat::res {

class VersionResource {
 public:
  explicit VersionResource(std::map<std::wstring, std::wstring> strings) : m_strings(std::move(strings)) {}
  // A text of the block by its path, e.g. "\StringFileInfo\040904B0\CompanyName" (no case); null when absent.
  // Only the U.S. English, Unicode string table "040904B0" exists.
  const std::wstring* Query(std::wstring_view subBlock) const;

 private:
  std::map<std::wstring, std::wstring> m_strings;  // key in lower case -> text
};

// The version block of a file: the program's own for the running program's
// file, else the block that a module's file carries (module_records.h), read
// from the file without loading it; null when it carries none.
const VersionResource* FindVersionResource(const std::filesystem::path& file);

}  // namespace plat::res
