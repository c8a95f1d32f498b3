// The server context a benchmark installs for its lifetime: a started I/O pool and nothing else.
#pragma once

#include <cstdint>

#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"

namespace q7bench {

class CBenchContext final : public q7::IServerContext {
 public:
  explicit CBenchContext(std::uint8_t threads = 4, unsigned short controlPort = 0)
      : m_pool(threads), m_controlPort(controlPort) {
    m_pool.Start();
    q7::SetServerContext(this);
  }
  ~CBenchContext() override {
    m_pool.Stop();
    q7::SetServerContext(nullptr);
  }
  bool UseAliases() const override { return false; }
  void StoreMetaData(const unsigned char*, const unsigned char*, std::size_t) override {}
  unsigned short GetControlPort() const override { return m_controlPort; }
  q7::CIOService& GetIOService() override { return m_pool; }

 private:
  q7::CIOService m_pool;
  unsigned short m_controlPort;
};

}  // namespace q7bench
