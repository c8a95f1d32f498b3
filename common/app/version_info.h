// The texts of a program file's version block.
#pragma once

#include <string>

class ModuleVersionInfo {
 public:
  // The running program's own file; also keeps its full path.
  ModuleVersionInfo();
  // Another file, without keeping its path.
  explicit ModuleVersionInfo(const std::wstring& filePath);

  const std::wstring& GetCompanyName() const { return m_texts[0]; }
  const std::wstring& GetProductDescription() const { return m_texts[1]; }
  const std::wstring& GetFileVersion() const { return m_texts[2]; }
  const std::wstring& GetFileDescription() const { return m_texts[3]; }
  const std::wstring& GetProductName() const { return m_texts[4]; }
  const std::wstring& GetLegalCopyright() const { return m_texts[5]; }
  const std::wstring& GetInternalName() const { return m_texts[6]; }
  const std::wstring& GetOriginalFileName() const { return m_texts[7]; }
  const std::wstring& GetFilePath() const { return m_path; }

 private:
  void Read(const std::wstring& filePath);

  std::wstring m_texts[8];
  std::wstring m_path;
};
