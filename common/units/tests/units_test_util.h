// Test fixtures of the units tests: a log manager writing to a file in a
// temporary folder and installed in the application context.
#pragma once

#include <cstdint>
#include <string>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "tests/temp_home.h"

namespace unitstest {

class LogToFile {
 public:
  LogToFile() {
    ILogMgr* log = nullptr;
    CreateLogMgr(&log);
    CFileLogger* file = nullptr;
    CreateFileLogger(&file);
    file->Open(Utf8ToWide((m_dir / "log.txt").string()));
    log->AddLogger(file);
    file->Release();
    GetAppContext()->SetLogMgr(log);
    m_log = log;
    log->Release();
  }
  ~LogToFile() { DestroyAppContext(); }
  std::string Text() const { return q7test::ReadFile(m_dir / "log.txt"); }
  std::uint64_t Warnings() const {
    std::uint64_t e = 0, w = 0, o = 0;
    m_log->GetCounts(e, w, o);
    return w;
  }

 private:
  q7test::TempDir m_dir;
  ILogMgr* m_log = nullptr;
};

}  // namespace unitstest
