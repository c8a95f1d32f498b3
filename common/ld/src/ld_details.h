// The details of one logged-data file as keyword/value texts, the hash by which the catalogue tells a
// changed file, and the date texts with which stored dates are shown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/ld/src/details_reader.h"

namespace ld {

class CFileDetails : public vrn::LD::IDetailsClient {
 public:
  // Reads the header blocks and the companion, then derives "DateTime" and "FileSize". False when the
  // file is no regular file that opens (logged), or its leading 64 bytes cannot be read.
  bool Read(const std::wstring& path);

  void AddDateTime(const char* key, const SYSTEMTIME& value) override;
  void AddNumeric(const char* key, double value, const char* unit, int decimals) override;
  void AddText(const char* key, const std::wstring& value) override;

  // Ascending byte order of the keyword.
  void ForEach(const std::function<void(const std::string& keyword, const std::wstring& value)>& fn) const;
  const std::map<std::string, std::wstring>& Details() const { return m_details; }

 private:
  std::map<std::string, std::wstring> m_details;
};

// The 22 keywords the catalogue stores.
const std::set<std::string>& GetDetailKeywords();

// CRC-32 of the file's first 128 KiB followed by its whole ".ldx" companion (when there is one), as
// eight upper-case hexadecimal digits; empty when the file cannot be read.
std::string ComputeFileHash(const std::wstring& path);

// Kind 1 date, 2 time, other both: a file time in the user's locale; a stored text in the user's
// locale; a text in the user's locale back into the stored form.
bool FormatFileTime(int kind, std::uint64_t fileTime, std::wstring& text);
bool LocaliseDateTime(int kind, std::wstring& text);
bool CanonicalDateTime(int kind, std::wstring& text);

}  // namespace ld
