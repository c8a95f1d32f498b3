/*
 * Keeps the log records written while a LogCapture exists, so that a test can look at them. The
 * log manager calls Write on the sink, which passes level and text to its owner's Add; the query
 * methods read the same list under the same mutex.
 */
#include "tests/app/log_capture.h"

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace q7test {
namespace {

class CCaptureSink : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
 public:
  CCaptureSink() : CLogger(L"capture") {}
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ILogger>(), &com::CastTo<CCaptureSink, ILogger>},
                                            {nullptr, nullptr}};
    return e;
  }
  void Write(const LogRecord* r) override {
    if (owner) owner->Add(r->level, r->text);
  }
  LogCapture* owner = nullptr;
};

}  // namespace

LogCapture::LogCapture() {
  CreateLogMgr(&m_mgr);
  auto* sink = com::CComObject<CCaptureSink>::CreateInstance();
  sink->AddRef();
  // The owner is set before the sink joins the manager, since Write drops records while it is
  // null.
  sink->owner = this;
  m_sink = sink;
  m_mgr->AddLogger(sink);
  GetAppContext()->SetLogMgr(m_mgr);
}

LogCapture::~LogCapture() {
  // Taken apart from the outside in: the context drops the manager first, then the manager drops
  // the sink, and last come the references held here.
  GetAppContext()->SetLogMgr(nullptr);
  auto* sink = static_cast<com::CComObject<CCaptureSink>*>(m_sink);
  m_mgr->RemoveLogger(sink);
  sink->Release();
  m_mgr->Release();
}

void LogCapture::Add(std::int32_t level, const wchar_t* text) {
  std::lock_guard lock(m_mutex);
  m_lines.push_back({level, text ? text : L""});
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
  // Returns a copy, so the caller can walk it without the lock while logging goes on.
  std::lock_guard lock(m_mutex);
  return m_lines;
}

int LogCapture::Count(std::int32_t level, const std::wstring& text) const {
  std::lock_guard lock(m_mutex);
  int n = 0;
  for (const auto& line : m_lines)
    if (line.level == level && line.text == text) ++n;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(m_mutex);
  m_lines.clear();
}

}  // namespace q7test
