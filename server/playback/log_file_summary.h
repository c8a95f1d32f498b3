// Six details of a logged-data file for the configuration dialogs, read once on construction.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ld/src/details_reader.h"

namespace q7 {

class CLogFileSummary : public vrn::LD::IDetailsClient {
 public:
  // Nothing is read when the file cannot be opened (a FIFO or device is refused at once); its blocks are
  // copied out through the fault guard, so a file cut meanwhile shows fewer details, never a fault.
  explicit CLogFileSummary(const std::wstring& path);

  // Rows (key, value) of "Device Serial", "Driver", "Event", "Session", "Vehicle Id" and "Venue", in key order.
  void GetSummary(std::vector<std::pair<std::wstring, std::wstring>>& rows) const;

  void AddDateTime(const char* key, const SYSTEMTIME& value) override;
  void AddNumeric(const char* key, double value, const char* unit, int decimals) override;
  void AddText(const char* key, const std::wstring& value) override;

 private:
  std::wstring m_path;
  vrn::LD::CDetailsReader m_reader{this};
  std::map<std::string, std::wstring> m_details;
};

}  // namespace q7
