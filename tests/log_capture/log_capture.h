// Points the application context at a new log manager whose one sink keeps
// every line, for as long as the object lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ILogMgr;

namespace q7test {

struct LogLine {
  std::int32_t level;
  std::wstring text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& Lines() const;
  void Clear();

 private:
  struct Sink;
  ILogMgr* m_mgr = nullptr;
  Sink* m_sink = nullptr;
};

}  // namespace q7test
