/*
 * Answers queries for version texts, either from the constants built into the program or from a
 * record carried by another module's file. FindVersionResource picks the source, and both end up
 * as a VersionResource whose keys are in lower case. Blocks are kept for the life of the process,
 * because callers receive bare pointers to them.
 */
#include "platform/res/version.h"

#include <cwctype>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/base/unicode.h"
#include "platform/res/module_records.h"
#include "platform/res/resource.h"
#include "q7_version.h"

namespace plat::res {

namespace {

// Applied both to stored keys and to queries, so the two always compare in the same form.
std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// Built on the first call; the language makes that initialization safe between threads. The
// reference stays good until the program ends.
const VersionResource& ProgramVersion() {
  static const VersionResource block([] {
    std::map<std::wstring, std::wstring> m;
    // The first entry alone spells out std::pair; the braces after it take their type from there.
    for (auto [key, value] : {std::pair{L"CompanyName", Q7_COMPANY_NAME}, {L"FileDescription", Q7_FILE_DESCRIPTION},
                              {L"FileVersion", Q7_FILE_VERSION}, {L"InternalName", Q7_INTERNAL_NAME},
                              {L"LegalCopyright", Q7_COPYRIGHT}, {L"OriginalFilename", Q7_ORIGINAL_FILENAME},
                              {L"ProductName", Q7_PRODUCT_NAME}, {L"ProductVersion", Q7_PRODUCT_VERSION}})
      m.emplace(Lower(key), value);
    return m;
  }());
  return block;
}

}  // namespace

// "\StringFileInfo\040904B0\CompanyName" is lowered, loses the prefix and is looked up as
// "companyname". The result points into the map and lives as long as this object.
const std::wstring* VersionResource::Query(std::wstring_view subBlock) const {
  static const std::wstring kPrefix = L"\\stringfileinfo\\040904b0\\";
  std::wstring path = Lower(subBlock);
  // compare stops at the end of a shorter path and finds it unequal, so the substr below never
  // starts past the end.
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
  auto it = m_strings.find(path.substr(kPrefix.size()));
  return it == m_strings.end() ? nullptr : &it->second;
}

const VersionResource* FindVersionResource(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path self = ProgramPath();
  // equivalent compares the files themselves, so a link or another spelling of the program's path
  // also counts. With ec, a missing file gives an error instead of an exception.
  if (!self.empty() && std::filesystem::equivalent(file, self, ec) && !ec) return &ProgramVersion();
  // Another module: the block its file carries, read once per file as it stands (size and time).
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return nullptr;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return nullptr;
  std::vector<std::uint8_t> payload;
  std::string error;
  std::map<std::string, std::string> texts;
  static std::mutex lock;
  static std::map<std::tuple<std::filesystem::path, std::uintmax_t, std::filesystem::file_time_type>,
                  std::unique_ptr<VersionResource>>
      blocks;  // kept until the program ends: callers hold the pointers
  // Held while the file is read too, so two threads asking for the same file do not both read it
  // and replace each other's block.
  std::lock_guard<std::mutex> guard(lock);
  // A changed size or time makes a new key: the file is read again while the older block stays for
  // those who hold it.
  auto key = std::make_tuple(std::filesystem::absolute(file, ec), size, time);
  if (auto it = blocks.find(key); it != blocks.end()) return it->second.get();
  std::unique_ptr<VersionResource> block;
  if (ReadModuleRecord(file, kRecordVersion, 1, payload, error) && ReadVersionBlock(payload, texts)) {
    std::map<std::wstring, std::wstring> m;
    for (const auto& [name, text] : texts) m.emplace(Lower(plat::Utf8ToWideString(name)), plat::Utf8ToWideString(text));
    block = std::make_unique<VersionResource>(std::move(m));
  }
  // A null block is stored as well, so a file without a readable record is not read again until
  // its size or time changes.
  return (blocks[key] = std::move(block)).get();
}

}  // namespace plat::res
