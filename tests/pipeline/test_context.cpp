/*
 * Stands in as the global server context, with an I/O pool and, if a folder is given, a metadata
 * cache.
 */
#include "tests/pipeline/test_context.h"

#include <atomic>
#include <cstring>
#include <memory>

#include <boost/asio/post.hpp>

#include "common/app/file_digest.h"
#include "tests/wait.h"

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
  // A context installed since then stays in place.
  if (GetServerContext() == this) SetServerContext(nullptr);
}

void CTestServerContext::StoreMetaData(const unsigned char* streamId16, const unsigned char* document,
                                       std::size_t size) {
  ++stores;
  // The call is counted even when there is no cache to keep the document.
  if (!cache) return;
  GUID identity;
  std::memcpy(GuidBytes(identity), streamId16, sizeof identity);
  cache->Store(identity, ByteBuffer(document, document + size));
}

CIOService& CTestServerContext::GetIOService() {
  // A pool made here is not started; that is left to the caller.
  if (!m_io) m_io = std::make_unique<CIOService>();
  return *m_io;
}

bool CTestServerContext::WaitUntilPoolServes() {
  CIOService& io = GetIOService();
  const unsigned count = io.GetThreadCount();
  // Shared with the handlers, which may still run after the bounded wait has given up.
  auto arrived = std::make_shared<std::atomic<unsigned>>(0);
  // Each handler holds its thread, so with four threads the count reaches 4 only when all four
  // serve.
  for (unsigned i = 0; i < count; ++i)
    boost::asio::post(io, [arrived, count] {
      arrived->fetch_add(1);
      q7test::WaitUntil([&] { return arrived->load() >= count; });  // holds this thread until all came
    });
  return q7test::WaitUntil([&] { return arrived->load() >= count; });
}

}  // namespace q7::testing
