#include "server/transports/transmit_transports.h"

#include <memory>

#include "common/discovery/adapter_info.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/transmit_transport.h"
#include "server/transports/device.h"
#include "server/pipeline/tx_unicast.h"
#include "server/transports/udp_socket.h"
#include "server/transports/udp_transport.h"
#include "server/transports/voren_udp_tx_transport.h"

namespace q7 {

namespace {

std::unique_ptr<IPacketTransport> MakeMulticastTransmit(const CTransmitTarget& target) {
  auto transport = std::make_unique<CVorenUDPTxMCTransport>();
  if (!transport->SetInterface(target.interfaceName) || !transport->SetGroup(target.address, target.port))
    return nullptr;
  return transport;
}

// The address printer of the socket layer, so that it compares equal with a transport's local address.
bool FindAddress(const std::wstring& interfaceName, std::string& address) {
  udp::CLocalEndpoint record;
  if (!udp::ResolveEndpoint(record, interfaceName, 0, false)) return false;
  address = record.GetEndpoint().address().to_string();
  return true;
}

// Takes an address change the kernel reported first, so that a changed adapter shows at once.
std::uint64_t ReadGeneration() {
  CNetworkAdapters::Instance().CheckForChange();
  return vrn::CAdapterInfo::GetGeneration();
}

}  // namespace

void RegisterTransmitTransports() {
  SetPacketDeviceMaker([] { return std::make_unique<CDevice>(); });
  SetAdapterAddressFinder(&FindAddress, &ReadGeneration);
  RegisterTransmitTransport(kMulticastTransmitTransport, &MakeMulticastTransmit);
  RegisterTransmitTransport(kUnicastTransmitTransport, [](const CTransmitTarget& target) -> std::unique_ptr<IPacketTransport> {
    return CNetworkUDPUnicastTransport::MakeSender(target.interfaceName, target.address, target.port);
  });
}

}  // namespace q7
