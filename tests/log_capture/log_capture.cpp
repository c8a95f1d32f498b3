/*
 * Puts a log manager with a single sink into the application context and stores each record the
 * sink receives. Lines copies the store under the sink's mutex, and Text and CountLogLines work on
 * such copies. Errors and Warnings ask the manager instead, so Clear, which empties only the
 * store, does not touch what they read.
 */
#include "tests/log_capture/log_capture.h"

#include <mutex>
#include <stdexcept>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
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
    // LogLine holds its own string, so the stored line does not depend on the record once Write
    // returns.
    lines.push_back({r->level, r->text});
  }
  mutable std::mutex mutex;
  std::vector<LogLine> lines;
};

CLogCapture::CLogCapture() {
  if (!CreateLogMgr(&m_mgr)) throw std::runtime_error("no log manager");
  auto* sink = com::CComObject<CSink>::CreateInstance();
  // The capture's own reference, given back in the destructor; it keeps m_sink readable for Lines
  // and Clear.
  sink->AddRef();
  m_sink = sink;
  m_mgr->AddLogger(sink);
  GetAppContext()->SetLogMgr(m_mgr);
}

CLogCapture::~CLogCapture() {
  // Detached first, so the context no longer points at the manager when it is released.
  GetAppContext()->SetLogMgr(nullptr);
  m_mgr->RemoveLogger(m_sink);
  static_cast<com::CComObject<CSink>*>(m_sink)->Release();
  m_mgr->Release();
}

std::vector<LogLine> CLogCapture::Lines() const {
  std::lock_guard<std::mutex> hold(m_sink->mutex);
  return m_sink->lines;
}

void CLogCapture::Clear() {
  std::lock_guard<std::mutex> hold(m_sink->mutex);
  m_sink->lines.clear();
}

std::string CLogCapture::Text() const {
  std::string text;
  for (const LogLine& line : Lines()) {
    text += WideToUtf8(line.text);
    // "a" followed by "b\n" gives "a\nb\n": a line that brings its own line feed gets no second
    // one.
    if (text.empty() || text.back() != '\n') text += '\n';
  }
  return text;
}

std::uint64_t CLogCapture::Errors() const {
  std::uint64_t errors = 0, warnings = 0, others = 0;
  m_mgr->GetCounts(errors, warnings, others);
  return errors;
}

std::uint64_t CLogCapture::Warnings() const {
  std::uint64_t errors = 0, warnings = 0, others = 0;
  m_mgr->GetCounts(errors, warnings, others);
  return warnings;
}

std::size_t CountLogLines(const CLogCapture& log, const std::string& utf8Part) {
  const std::wstring part = Utf8ToWide(utf8Part);
  std::size_t n = 0;
  for (const LogLine& line : log.Lines())
    if (line.text.find(part) != std::wstring::npos) ++n;
  return n;
}

}  // namespace q7::testing
