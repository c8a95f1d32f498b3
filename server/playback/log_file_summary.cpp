/*
 * Collects a log file's details as text and hands out a fixed selection of them. The constructor
 * runs the details reader over the file's blocks, and the reader reports back through the Add
 * methods, which fill one map. GetSummary works from that map alone, so a file that did not open
 * gives no rows.
 */
#include "server/playback/log_file_summary.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/app/conversion.h"
#include "platform/base/unicode.h"
#include "server/playback/log_file_blocks.h"

namespace q7 {

CLogFileSummary::CLogFileSummary(const std::wstring& path) : m_path(path) {
  CGuardedLogFileBytes file;
  if (!file.Open(path)) return;
  ReadBlockDetails(m_reader, LocateBlocks(file));
}

void CLogFileSummary::GetSummary(std::vector<std::pair<std::wstring, std::wstring>>& rows) const {
  static constexpr std::array<std::string_view, 6> kShown = {"Device Serial", "Driver", "Event",
                                                             "Session",       "Vehicle Id", "Venue"};
  rows.clear();
  // A key the file did not supply gets no row, so callers cannot count on six.
  for (const auto& [key, value] : m_details)
    if (std::find(kShown.begin(), kShown.end(), key) != kShown.end()) rows.emplace_back(Utf8ToWide(key), value);
}

void CLogFileSummary::AddDateTime(const char* key, const SYSTEMTIME& value) {
  m_details[key] = FormatDetailDateTime(value);
}

void CLogFileSummary::AddNumeric(const char* key, double value, const char*, int decimals) {
  m_details[key] = FormatDetailNumber(value, decimals);
}

void CLogFileSummary::AddText(const char* key, const std::wstring& value) { m_details[key] = value; }

}  // namespace q7
