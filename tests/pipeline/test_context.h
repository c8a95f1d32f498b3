// A server context for action tests: a real metadata cache in a folder of the test's choosing and an
// I/O pool made on first use. It installs itself for its lifetime.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/metadata/metadata_cache.h"

namespace q7::testing {

class CTestServerContext final : public IServerContext {
 public:
  explicit CTestServerContext(const std::wstring& metaDataFolder);
  ~CTestServerContext() override;

  bool UseAliases() const override { return useAliases; }
  void StoreMetaData(const unsigned char* streamId16, const unsigned char* document, std::size_t size) override;
  unsigned short GetControlPort() const override { return controlPort; }
  CIOService& GetIOService() override;

  CMetaDataCache cache;
  bool useAliases = false;
  unsigned short controlPort = 0;
  std::atomic<int> stores{0};  // StoreMetaData calls

 private:
  std::unique_ptr<CIOService> m_io;
};

}  // namespace q7::testing
