/*
 * Puts a recording sink behind the application's log manager and takes both away again. Messages
 * reach CSink::Write through the manager, and Lines and Clear work on the same vector under the
 * sink's mutex, so a test may read while other threads log.
 */
#include "tests/pipeline/log_capture.h"

#include <stdexcept>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace q7::testing {

class CLogCapture::CSink : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
 public:
  CSink() : CLogger(L"capture") {}
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ILogger>(), &com::CastTo<CSink, ILogger>}, {nullptr, nullptr}};
    return e;
  }
  // The manager calls sinks under its own lock; the test thread reads under this one.
  void Write(const LogRecord* r) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back({r->level, r->text});
  }
  mutable std::mutex mutex;
  std::vector<LogLine> lines;
};

CLogCapture::CLogCapture() {
  if (!CreateLogMgr(&m_mgr)) throw std::runtime_error("no log manager");
  auto* sink = com::CComObject<CSink>::CreateInstance();
  sink->AddRef();
  m_sink = sink;
  // The sink is attached before the manager is installed, so no line logged through it is missed.
  m_mgr->AddLogger(sink);
  GetAppContext()->SetLogMgr(m_mgr);
}

CLogCapture::~CLogCapture() {
  // Teardown reverses the setup: the application loses the manager before the sink and the manager
  // are released.
  GetAppContext()->SetLogMgr(nullptr);
  m_mgr->RemoveLogger(m_sink);
  static_cast<com::CComObject<CSink>*>(m_sink)->Release();
  m_mgr->Release();
}

std::vector<LogLine> CLogCapture::Lines() const {
  // The lock covers the copying, so the caller gets a snapshot that later lines do not alter.
  std::lock_guard<std::mutex> hold(m_sink->mutex);
  return m_sink->lines;
}

void CLogCapture::Clear() {
  std::lock_guard<std::mutex> hold(m_sink->mutex);
  m_sink->lines.clear();
}

}  // namespace q7::testing
