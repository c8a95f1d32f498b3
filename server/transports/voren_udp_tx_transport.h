// The send side of "Voren.UDP": a multicast transmit action's transport. It keeps the ephemeral local port
// it is opened on (the receive port does not follow the group), so each action's socket has a port of its
// own to which peers send their race-control packets back, and it never counts silence.
#pragma once

#include <cstdint>
#include <string>

#include "server/transports/voren_udp_transport.h"

namespace q7 {

class CVorenUDPTxMCTransport final : public CVorenUDPTransport {
 public:
  CVorenUDPTxMCTransport() : CVorenUDPTransport(false) {}
  ~CVorenUDPTxMCTransport() override;

  bool IsSilenceMonitored() override { return false; }

  // The local endpoint becomes the adapter's address with port 0 ("::" for an empty name); false, nothing
  // changed, when the adapter list knows no adapter of that name.
  bool SetInterface(const std::wstring& adapterName);
  // False, nothing changed, when the address is no multicast address.
  bool SetGroup(const std::string& address, std::uint16_t port);
};

}  // namespace q7
