#include "server/transports/transmit_transports.h"

#include <memory>

#include "server/pipeline/transmit_transport.h"
#include "server/transports/device.h"
#include "server/transports/udp_socket.h"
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

}  // namespace

void RegisterTransmitTransports() {
  SetPacketDeviceMaker([] { return std::make_unique<CDevice>(); });
  SetAdapterAddressFinder(&FindAddress);
  RegisterTransmitTransport(kMulticastTransmitTransport, &MakeMulticastTransmit);
}

}  // namespace q7
