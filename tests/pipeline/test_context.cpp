#include "tests/pipeline/test_context.h"

#include <cstring>

#include "common/app/file_digest.h"

namespace q7::testing {

CTestServerContext::CTestServerContext(bool startPool) : m_io(std::make_unique<CIOService>(4)) {
  if (startPool) m_io->Start();
  SetServerContext(this);
}

CTestServerContext::CTestServerContext(const std::wstring& metaDataFolder) {
  cache.emplace(metaDataFolder);
  SetServerContext(this);
}

CTestServerContext::~CTestServerContext() {
  if (m_io) m_io->Stop();
  if (GetServerContext() == this) SetServerContext(nullptr);
}

void CTestServerContext::StoreMetaData(const unsigned char* streamId16, const unsigned char* document,
                                       std::size_t size) {
  ++stores;
  if (!cache) return;
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  cache->Store(identity, ByteBuffer(document, document + size));
}

CIOService& CTestServerContext::GetIOService() {
  if (!m_io) m_io = std::make_unique<CIOService>();
  return *m_io;
}

}  // namespace q7::testing
