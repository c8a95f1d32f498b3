#include "tests/log_capture/log_capture.h"

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace q7test {

struct LogCapture::Sink : com::CComObjectRootEx<com::SingleThreadModel>, CLogger {
  Sink() : CLogger(L"capture") {}
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ILogger>(), &com::CastTo<Sink, ILogger>}, {nullptr, nullptr}};
    return e;
  }
  void Write(const LogRecord* r) override { lines.push_back({r->level, r->text}); }
  std::vector<LogLine> lines;
};

LogCapture::LogCapture() {
  CreateLogMgr(&m_mgr);
  m_sink = com::CComObject<Sink>::CreateInstance();
  m_sink->AddRef();
  m_mgr->AddLogger(m_sink);
  GetAppContext()->SetLogMgr(m_mgr);
}

LogCapture::~LogCapture() {
  GetAppContext()->SetLogMgr(nullptr);
  m_mgr->RemoveLogger(m_sink);
  m_sink->Release();
  m_mgr->Release();
}

const std::vector<LogLine>& LogCapture::Lines() const { return m_sink->lines; }

void LogCapture::Clear() { m_sink->lines.clear(); }

}  // namespace q7test
