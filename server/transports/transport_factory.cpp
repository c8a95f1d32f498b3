/*
 * Maps transport type names to functions that build them, in one table shared by the whole
 * process. RegisterBuiltIns fills the table, and Create looks a name up and runs its creator. A
 * mutex guards each access to the table, so registering and creating may happen on different
 * threads.
 */
#include "server/transports/transport_factory.h"

#include <utility>
#include <vector>

#include "server/transports/file_transports.h"
#include "server/transports/network_tcp_transport.h"
#include "server/transports/serial_transport.h"
#include "server/transports/simulator_transport.h"
#include "server/transports/udp_transport.h"
#include "server/transports/voren_udp_transport.h"
#include "server/transports/v1_server_transport.h"

namespace q7 {

CTransportFactory& CTransportFactory::Instance() {
  static CTransportFactory factory;
  return factory;
}

bool CTransportFactory::Register(const std::string& typeName, Creator creator) {
  std::lock_guard lock(m_mutex);
  return m_creators.try_emplace(typeName, std::move(creator)).second;
}

std::unique_ptr<CTransport> CTransportFactory::Create(const std::string& typeName) const {
  Creator creator;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_creators.find(typeName);
    // An empty creator gives null just as an unknown name does, since calling an empty
    // std::function would throw. IsRegistered still reports such a name as present.
    if (it == m_creators.end() || !it->second) return nullptr;
    creator = it->second;
  }
  // Runs on a copy, after the lock is released: the mutex is not recursive, so a creator that used
  // the factory itself would otherwise block on it, and a slow one would hold up other callers.
  return creator();
}

bool CTransportFactory::IsRegistered(const std::string& typeName) const {
  std::lock_guard lock(m_mutex);
  return m_creators.count(typeName) != 0;
}

void CTransportFactory::RegisterBuiltIns() {
  // The built-in types register in this order, each with its row once its transport class exists:
  //   "Voren.Serial", "Voren.UDP", "Voren.Simulator", "Voren.V1Server", "Voren.File", "Voren.LdFile",
  //   "Network.TCP", "Network.UDP", "Network.UDPServer".
  const std::vector<std::pair<const char*, Creator>> builtIns = {
      {CSerialIOTransport::kTypeName, [] { return std::make_unique<CSerialIOTransport>(); }},
      {CVorenUDPTransport::kTypeName, [] { return std::make_unique<CVorenUDPTransport>(); }},
      {CSimulatorTransport::kTypeName, [] { return std::make_unique<CSimulatorTransport>(); }},
      {CV1ServerTransport::kTypeName, [] { return std::make_unique<CV1ServerTransport>(); }},
      {"Voren.File", [] { return std::make_unique<CImageFileTransport>(); }},
      {"Voren.LdFile", [] { return std::make_unique<CLDFileTransport>(); }},
      {"Network.TCP", [] { return std::make_unique<CNetworkTCPTransport>(); }},
      {CNetworkUDPMulticastTransport::kTypeName, [] { return std::make_unique<CNetworkUDPMulticastTransport>(); }},
      {CNetworkUDPUnicastTransport::kTypeName, [] { return std::make_unique<CNetworkUDPUnicastTransport>(); }},
  };
  CTransportFactory& factory = Instance();
  // The result is ignored on purpose: if "Network.TCP" was registered earlier with another
  // creator, that one stays and the remaining rows are still added.
  for (const auto& [name, creator] : builtIns) factory.Register(name, creator);
}

}  // namespace q7
