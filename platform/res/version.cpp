#include "platform/res/version.h"

#include <cwctype>

#include "platform/res/resource.h"
#include "q7_version.h"

namespace plat::res {

namespace {

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

const VersionResource& ProgramVersion() {
  static const VersionResource block([] {
    std::map<std::wstring, std::wstring> m;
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

const std::wstring* VersionResource::Query(std::wstring_view subBlock) const {
  static const std::wstring kPrefix = L"\\stringfileinfo\\040904b0\\";
  std::wstring path = Lower(subBlock);
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) return nullptr;
  auto it = m_strings.find(path.substr(kPrefix.size()));
  return it == m_strings.end() ? nullptr : &it->second;
}

const VersionResource* FindVersionResource(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path self = ProgramPath();
  if (!self.empty() && std::filesystem::equivalent(file, self, ec) && !ec) return &ProgramVersion();
  return nullptr;
}

}  // namespace plat::res
