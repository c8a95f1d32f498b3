/*
 * Reads a fixed set of texts from a program file's version resource into an array that the getters
 * index. Both constructors go through Read; a missing block or key leaves the texts concerned
 * empty.
 */
#include "common/app/version_info.h"

#include "common/app/conversion.h"
#include "platform/res/resource.h"
#include "platform/res/version.h"

ModuleVersionInfo::ModuleVersionInfo() {
  std::filesystem::path self = plat::res::ProgramPath();
  if (self.empty()) return;
  m_path = Utf8ToWide(self.string());
  Read(m_path);
}

ModuleVersionInfo::ModuleVersionInfo(const std::wstring& filePath) {
  if (!filePath.empty()) Read(filePath);
}

void ModuleVersionInfo::Read(const std::wstring& filePath) {
  // The order is tied to the getters' indexes into m_texts: FileVersion is third here and
  // GetFileVersion returns m_texts[2]. Change both together.
  static const wchar_t* const kKeys[] = {L"CompanyName",     L"ProductDescription", L"FileVersion",
                                         L"FileDescription", L"ProductName",        L"LegalCopyright",
                                         L"InternalName",    L"OriginalFileName"};
  const plat::res::VersionResource* block = plat::res::FindVersionResource(WideToUtf8(filePath));
  if (!block) return;
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (const std::wstring* text = block->Query(std::wstring(L"\\StringFileInfo\\040904B0\\") + kKeys[i]))
      m_texts[i] = text->substr(0, text->find(L'\0'));
}
