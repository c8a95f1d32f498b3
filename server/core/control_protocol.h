// How an item input learns about the stream it receives: the sender's multicast group and, above all, the
// metadata document that a stream identifier names. The plain protocol knows only this server's metadata
// (its cache and search folders); the variants that ask the sending server come with their transports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/transports/control_protocol_interface.h"

namespace q7 {

class CControlProtocol : public IControlProtocol {
 public:
  void SetServerAddress(std::uint32_t, std::uint16_t) override {}
  bool GetInfo(CInfo&) override { return false; }
  void Rediscover() override {}
  // The server context's metadata cache; else a search of its search folders is started.
  bool GetMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) override;
  bool GetImage(std::int64_t, std::int64_t, const std::wstring&, const std::function<void(std::uint64_t, std::uint64_t)>&,
                const std::function<bool()>&) override {
    return false;
  }
  // The endpoint of the sending server; the plain protocol knows none.
  virtual bool ResolveEndpoint(std::string& endpoint) {
    (void)endpoint;
    return false;
  }
  virtual std::string GetName() { return {}; }
};

}  // namespace q7
