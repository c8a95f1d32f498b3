// Helpers of the catalogue tests: the sqlite3 shell as the file's peer, image files written by the
// Python writer, and metadata documents of chosen details.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "server/catalogue/image_db.h"

namespace q7::testing {

// What the sqlite3 shell prints for the SQL on the file (at most 20 s).
std::string Sqlite(const std::filesystem::path& file, const std::string& sql);
// The file's MD5 as md5sum prints it.
std::string Md5Sum(const std::filesystem::path& file);

// Writes an image file through tests/q7img.py: segments as its "write" command takes them (JSON).
void WriteImage(const std::filesystem::path& file, const std::string& segmentsJson);
// One JSON segment of each kind.
std::string MetaSegment(const std::string& document);
std::string StreamIdSegment(const std::string& hex);
std::string DataSegment(const std::string& begin, const std::string& end);

// A metadata document holding the details (name, value), with its digest.
struct CDocument {
  std::string text;
  CImageDB::Digest id{};
  std::string hex;
};
CDocument MakeDocument(const std::vector<std::pair<std::string, std::wstring>>& details);

// FILETIME count of a UTC time "YYYY-MM-DD HH:MM:SS".
std::uint64_t FileTimeOf(const std::string& utc);

}  // namespace q7::testing
