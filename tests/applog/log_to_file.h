// A log manager writing to a file in a temporary folder, installed in the application context for
// the object's lifetime (the context is destroyed afterwards).
#pragma once

#include <cstdint>
#include <string>

#include "tests/temp_home.h"

struct ILogMgr;

namespace q7test {

class LogToFile {
 public:
  LogToFile();
  ~LogToFile();
  LogToFile(const LogToFile&) = delete;
  LogToFile& operator=(const LogToFile&) = delete;

  std::string Text() const;
  std::uint64_t Errors() const;
  std::uint64_t Warnings() const;

 private:
  TempDir m_dir;
  ILogMgr* m_log = nullptr;
};

}  // namespace q7test
