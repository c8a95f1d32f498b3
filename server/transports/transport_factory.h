// The process-wide registry from a transport type name ("Network.TCP") to its creator. Names compare
// byte by byte, and the first registration of a name wins.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/transports/transport.h"

namespace q7 {

class CTransportFactory {
 public:
  // A new transport with its class's defaults, owned by the caller.
  using Creator = std::function<std::unique_ptr<CTransport>()>;

  static CTransportFactory& Instance();

  // False, changing nothing, when the name is registered already.
  bool Register(const std::string& typeName, Creator creator);
  // None when the name is not registered (other letter case included).
  std::unique_ptr<CTransport> Create(const std::string& typeName) const;
  bool IsRegistered(const std::string& typeName) const;

  // The built-in transport types, in their fixed order; a second call changes nothing.
  static void RegisterBuiltIns();

 private:
  CTransportFactory() = default;

  mutable std::mutex m_mutex;
  std::map<std::string, Creator> m_creators;
};

}  // namespace q7
