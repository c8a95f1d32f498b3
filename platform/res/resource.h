// Resources built into the program (string tables, binary files by type and
// id or name) and language packs read from data files beside it. Both are
// looked up through one interface so callers try the language pack first and
// the program's own module second.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace plat::res {

// Tables as the resource embedder generates them (cmake/Q7Resources.cmake).
struct StringEntry {
  UINT id;
  const wchar_t* text;
  std::size_t length;
};

// A binary resource named by an id (non-zero) or, when the id is 0, by a name.
struct DataEntry {
  const char* type;
  UINT id;
  const char* name;
  const unsigned char* bytes;  // followed by one zero byte that size does not count
  std::size_t size;
};

struct ModuleData {
  const StringEntry* strings;
  std::size_t stringCount;
  const DataEntry* data;
  std::size_t dataCount;
};

// The name of a binary resource: an id, or a text name when the id is 0.
struct ResourceName {
  UINT id = 0;
  std::string name;
  ResourceName(UINT i) : id(i) {}  // NOLINT: ids convert implicitly, as MAKEINTRESOURCE does
  ResourceName(std::string n) : name(std::move(n)) {}
  ResourceName(const char* n) : name(n) {}
};

class IResourceModule {
 public:
  virtual ~IResourceModule() = default;
  // The text of a string-table number; empty when the module lacks it.
  virtual std::wstring_view FindString(UINT id) const = 0;
  // The bytes of a binary resource; empty when absent. Type and name compare without case.
  virtual std::span<const unsigned char> FindData(std::string_view type, const ResourceName& name) const = 0;
};

// A module over generated tables; the tables must outlive it.
class EmbeddedModule final : public IResourceModule {
 public:
  explicit EmbeddedModule(const ModuleData& data);
  std::wstring_view FindString(UINT id) const override;
  std::span<const unsigned char> FindData(std::string_view type, const ResourceName& name) const override;

 private:
  std::vector<const StringEntry*> m_strings;  // sorted by id
  const ModuleData& m_data;
};

// One parsed string-table entry.
struct StringDef {
  UINT id;
  std::wstring text;
};

// Parses the string-table text format shared by the build's tables and the
// language packs (UTF-8, optional byte-order mark):
//   # comment
//   12286 "Error"
// Numbers run from 1 to 65535 and appear once; texts take the escapes \\ \" \n
// \r \t and \uXXXX. On failure gives false with a message naming the line.
bool ParseStringTable(std::string_view utf8, std::vector<StringDef>& out, std::string& error);

// A pack file larger than this is not read.
inline constexpr std::size_t kMaxPackFile = 1024 * 1024;

// Reads a language pack: a string table in a data file, never loaded code.
// Null with a message in error when the file cannot be read or does not parse;
// error stays empty when the file does not exist. Its binary resources are
// files in a folder beside it, named like it without ".txt": <TYPE>/<NAME>, or
// <TYPE>/<id> in decimal, names without case; only regular files of at most
// kMaxPackFile bytes count, read on first use.
std::unique_ptr<IResourceModule> LoadLanguagePack(const std::filesystem::path& path, std::string& error);

// Full path of the running program's file.
std::filesystem::path ProgramPath();

}  // namespace plat::res
