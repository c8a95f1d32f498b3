/*
 * These helpers let the catalogue tests look at files from outside the program: they run the
 * sqlite3 shell, md5sum and a Python image writer as commands and use what those print. The
 * segment builders return one JSON object apiece, which a test joins inside square brackets and
 * hands to WriteImage. MakeDocument pairs a metadata text with its MD5, as bytes and as hex, so
 * that a test can look for the recording made from it.
 */
#include "server/catalogue/tests/catalogue_test_util.h"

#include <ctime>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/app/file_digest.h"
#include "tests/core/core_fixtures.h"
#include "tests/command.h"

namespace q7::testing {

std::string Sqlite(const std::filesystem::path& file, const std::string& sql) {
  return q7test::RunCommand("timeout 20 sqlite3 " + q7test::ShellQuote(file.string()) + " " + q7test::ShellQuote(sql));
}

std::string Md5Sum(const std::filesystem::path& file) {
  const std::string line = q7test::RunCommand("md5sum " + q7test::ShellQuote(file.string()));
  return line.substr(0, line.find(' '));
}

void WriteImage(const std::filesystem::path& file, const std::string& segmentsJson) {
  const std::filesystem::path spec = file.string() + ".json";
  // The temporary stream closes at the end of this statement, so the JSON is on disk before the
  // script reads it.
  std::ofstream(spec) << segmentsJson;
  const std::string script = std::string(Q7_TEST_SOURCE_DIR) + "/tests/q7img.py";
  const std::string out = q7test::RunCommand("timeout 20 python3 " + q7test::ShellQuote(script) + " write " +
                                             q7test::ShellQuote(file.string()) + " < " +
                                             q7test::ShellQuote(spec.string()));
  std::filesystem::remove(spec);
  // Whatever the writer prints counts as a failure.
  if (!out.empty()) throw std::runtime_error("q7img.py write: " + out);
}

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string MetaSegment(const std::string& document) { return "{\"metadata\": " + JsonString(document) + "}"; }
std::string StreamIdSegment(const std::string& hex) { return "{\"stream_id\": \"" + hex + "\"}"; }
std::string DataSegment(const std::string& begin, const std::string& end) {
  return "{\"data\": [\"" + begin + "\", \"" + end + "\"]}";
}

CDocument MakeDocument(const std::vector<std::pair<std::string, std::wstring>>& details) {
  CDocument document;
  document.text = MetaDataDocument(details);
  const GUID digest = Md5OfBuffer(document.text);
  std::memcpy(document.id.data(), GuidBytes(digest), 16);
  document.hex = GuidToHexText(digest);
  return document;
}

std::uint64_t FileTimeOf(const std::string& utc) {
  std::tm time{};
  if (strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &time) == nullptr) throw std::runtime_error("bad time " + utc);
  const std::int64_t seconds = timegm(&time);
  // FILETIME counts 100 ns steps from 1601, which is 11644473600 s before 1970: "1970-01-01
  // 00:00:00" gives 116444736000000000.
  return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

}  // namespace q7::testing
