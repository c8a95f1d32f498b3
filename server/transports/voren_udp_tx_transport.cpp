/*
 * Sets the sender's endpoints, resolving each into a local first so that a failure stores nothing.
 */
#include "server/transports/voren_udp_tx_transport.h"

namespace q7 {

CVorenUDPTxMCTransport::~CVorenUDPTxMCTransport() {
  // Done here too, because in the base destructor this class's IsSilenceMonitored override no
  // longer applies.
  Stop();
  Close();
}

bool CVorenUDPTxMCTransport::SetInterface(const std::wstring& adapterName) {
  udp::CLocalEndpoint local;
  if (!udp::ResolveEndpoint(local, adapterName, 0, false)) return false;
  SetLocalEndpoint(local);
  return true;
}

bool CVorenUDPTxMCTransport::SetGroup(const std::string& address, std::uint16_t port) {
  udp::ErrorCode error;
  const udp::Address group = boost::asio::ip::make_address(address, error);
  if (error || !udp::IsMulticastAddress(group)) return false;
  SetGroupEndpoint(udp::CLocalEndpoint(udp::Endpoint(group, port)));
  return true;
}

}  // namespace q7
