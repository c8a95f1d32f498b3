#include "tests/pipeline/log_capture.h"

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"

namespace q7::testing {

struct CLogCapture::Sink : public com::CComObjectRootEx<com::SingleThreadModel>, public CLogger {
  Sink() : CLogger(L"capture") {}
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<ILogger>(), &com::CastTo<Sink, ILogger>}, {nullptr, nullptr}};
    return e;
  }
  void Write(const LogRecord* r) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({r->level, WideToUtf8(r->text)});
  }
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

CLogCapture::CLogCapture() {
  if (!CreateLogMgr(&m_mgr)) return;
  m_sink = com::CComObject<Sink>::CreateInstance();
  m_sink->AddRef();
  m_mgr->AddLogger(m_sink);
  GetAppContext()->SetLogMgr(m_mgr);
}

CLogCapture::~CLogCapture() {
  if (m_mgr == nullptr) return;
  GetAppContext()->SetLogMgr(nullptr);
  m_mgr->RemoveLogger(m_sink);
  m_sink->Release();
  m_mgr->Release();
}

std::vector<CLogCapture::Line> CLogCapture::Lines() const {
  if (m_sink == nullptr) return {};
  std::lock_guard<std::mutex> lock(m_sink->mutex);
  return m_sink->lines;
}

std::size_t CLogCapture::Count(const std::string& text) const {
  std::size_t n = 0;
  for (const Line& line : Lines())
    if (line.text.find(text) != std::string::npos) ++n;
  return n;
}

void CLogCapture::Clear() {
  if (m_sink == nullptr) return;
  std::lock_guard<std::mutex> lock(m_sink->mutex);
  m_sink->lines.clear();
}

}  // namespace q7::testing
