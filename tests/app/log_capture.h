// Installs a log manager with one capturing sink in the application context for the object's lifetime.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ILogMgr;

namespace q7test {

class LogCapture {
 public:
  struct Line {
    std::int32_t level;
    std::wstring text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const;
  // How many lines hold the text at the level.
  int Count(std::int32_t level, const std::wstring& text) const;
  void Clear();
  ILogMgr* Manager() const { return m_mgr; }

  // Called by the sink.
  void Add(std::int32_t level, const wchar_t* text);

 private:
  ILogMgr* m_mgr = nullptr;
  void* m_sink = nullptr;
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace q7test
