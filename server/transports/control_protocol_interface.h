// The control protocol of an item input as its transports see it: the Voren UDP transport asks it where the
// followed output is multicast. Declared here because server/core, which makes the protocols, sits above
// the transports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace q7 {

// Another server's answer about one output stream.
struct CInfo {
  std::array<std::uint8_t, 16> identifier{};
  std::string multicastAddress;  // UTF-8
  std::int32_t multicastPort = 0;
  std::int32_t scope = 0;  // the interface index the sender was reached through; 0 for IPv4
};

class IControlProtocol {
 public:
  IControlProtocol() = default;
  IControlProtocol(const IControlProtocol&) = delete;
  IControlProtocol& operator=(const IControlProtocol&) = delete;

  // The sending server's control endpoint (IPv4, host order), as a type-5 packet names it.
  virtual void SetServerAddress(std::uint32_t ipv4, std::uint16_t port) = 0;
  // True with the information when it is known.
  virtual bool GetInfo(CInfo& info) = 0;
  // Forgets what was learnt and finds the sender again.
  virtual void Rediscover() = 0;
  // True with the document when it is at hand; false after making sure it is being looked for.
  virtual bool GetMetaData(const std::uint8_t* streamId16, std::vector<std::uint8_t>& document) = 0;
  // Downloads a recorded time range of the sender into a file.
  virtual bool GetImage(std::int64_t begin, std::int64_t end, const std::wstring& destination,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                        const std::function<bool()>& cancel) = 0;
  virtual ~IControlProtocol() = default;
};

}  // namespace q7
