/*
 * Sends the application's log to a file that tests can read back, along with the manager's own
 * counts of errors and warnings.
 */
#include "tests/applog/log_to_file.h"

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"

namespace q7test {

LogToFile::LogToFile() {
  ILogMgr* log = nullptr;
  CreateLogMgr(&log);
  CFileLogger* file = nullptr;
  CreateFileLogger(&file);
  file->Open(Utf8ToWide((m_dir / "log.txt").string()));
  log->AddLogger(file);
  file->Release();
  GetAppContext()->SetLogMgr(log);
  // m_log holds no reference of its own: it is usable as long as the context keeps this manager.
  m_log = log;
  log->Release();
}

// Runs before m_dir is destroyed, so the context goes before the folder does.
LogToFile::~LogToFile() { DestroyAppContext(); }

std::string LogToFile::Text() const { return ReadFile(m_dir / "log.txt"); }

std::uint64_t LogToFile::Errors() const {
  std::uint64_t e = 0, w = 0, o = 0;
  m_log->GetCounts(e, w, o);
  return e;
}

std::uint64_t LogToFile::Warnings() const {
  std::uint64_t e = 0, w = 0, o = 0;
  m_log->GetCounts(e, w, o);
  return w;
}

}  // namespace q7test
