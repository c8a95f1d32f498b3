// Installs, at start-up, the devices, transports and adapter lookup that the transmit actions of
// server/pipeline reach through server/pipeline/transmit_transport.h.
#pragma once

namespace q7 {

void RegisterTransmitTransports();

}  // namespace q7
