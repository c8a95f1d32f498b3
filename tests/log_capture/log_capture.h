// Points the application context at a new log manager whose one sink keeps every line, for as
// long as the capture lives; afterwards the context has no log manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ILogMgr;

namespace q7::testing {

struct LogLine {
  std::int32_t level;
  std::wstring text;  // the message as logged, without time stamp
  bool operator==(const LogLine&) const = default;
};

class CLogCapture {
 public:
  CLogCapture();
  ~CLogCapture();
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  // A copy: lines may arrive from other threads meanwhile.
  std::vector<LogLine> Lines() const;
  void Clear();
  // Every line in UTF-8, each ended by a line feed.
  std::string Text() const;
  // The manager's counts of error and warning lines.
  std::uint64_t Errors() const;
  std::uint64_t Warnings() const;

  class CSink;  // the COM sink, defined beside the constructor

 private:
  ILogMgr* m_mgr = nullptr;
  CSink* m_sink = nullptr;
};

// How many captured lines hold the text, given in UTF-8.
std::size_t CountLogLines(const CLogCapture& log, const std::string& utf8Part);

}  // namespace q7::testing
