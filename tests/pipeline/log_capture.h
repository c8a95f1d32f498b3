// Captures the application log for the lifetime of the object: a log manager with one sink that
// keeps every line, installed in the application context and removed again afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ILogMgr;

namespace q7::testing {

class CLogCapture {
 public:
  struct Line {
    std::int32_t level;
    std::string text;  // UTF-8
  };

  CLogCapture();
  ~CLogCapture();
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  std::vector<Line> Lines() const;
  // How many lines hold the text.
  std::size_t Count(const std::string& text) const;
  // Whether any line holds the text anywhere.
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  void Clear();

  struct Sink;

 private:
  ILogMgr* m_mgr = nullptr;
  Sink* m_sink = nullptr;
};

}  // namespace q7::testing
