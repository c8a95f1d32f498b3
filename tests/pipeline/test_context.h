// The server context of tests: it installs itself for its lifetime.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "server/metadata/metadata_cache.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"

namespace q7::testing {

class CTestServerContext final : public IServerContext {
 public:
  // An I/O pool of four threads, started unless told otherwise; metadata is counted, not kept.
  explicit CTestServerContext(bool startPool = true);
  // A real metadata cache in a folder of the test's choosing and an I/O pool made on first use.
  explicit CTestServerContext(const std::wstring& metaDataFolder);
  ~CTestServerContext() override;

  bool UseAliases() const override { return useAliases; }
  void StoreMetaData(const unsigned char* streamId16, const unsigned char* document, std::size_t size) override;
  unsigned short GetControlPort() const override { return controlPort; }
  CIOService& GetIOService() override;
  // True once every thread of the pool serves handlers (bounded): what a thread allocates as it starts
  // is then behind a test that counts allocations.
  bool WaitUntilPoolServes();

  std::optional<CMetaDataCache> cache;  // with a folder only
  bool useAliases = false;
  unsigned short controlPort = 0;  // set before anything reads it
  std::atomic<int> stores{0};      // StoreMetaData calls

 private:
  std::unique_ptr<CIOService> m_io;
};

}  // namespace q7::testing
