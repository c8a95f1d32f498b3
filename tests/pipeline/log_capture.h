// Installs an application log manager whose one sink keeps every line, for the capture's lifetime.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ILogMgr;

namespace q7::testing {

struct LogLine {
  std::int32_t level;
  std::wstring text;  // the message without time stamp or indentation
  bool operator==(const LogLine&) const = default;
};

class CLogCapture {
 public:
  CLogCapture();
  ~CLogCapture();
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  void Clear();

  class CSink;  // the COM sink, defined beside the constructor

 private:
  ILogMgr* m_mgr = nullptr;
  CSink* m_sink = nullptr;
};

}  // namespace q7::testing
