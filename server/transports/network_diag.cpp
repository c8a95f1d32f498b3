/*
 * Moves the ping settings between the fields and their configuration element, loading through the
 * virtual setters so that an override sees the values.
 */
#include "server/transports/network_diag.h"

#include <cstdint>

#include "common/storage/chunk.h"

namespace q7 {

bool CNetworkDiag::Load(IChunkReader* element) {
  std::int32_t enabled = 0;
  std::string address;
  if (!element->ReadInt("PingEnabled", &enabled) || !element->ReadString("PingAddress", &address, true)) return false;
  SetPingEnabled(enabled > 0);
  SetPingAddress(address);
  return true;
}

void CNetworkDiag::Save(IChunkWriter* transport) const {
  // With ping off the address is not written either.
  if (!pingEnabled) return;
  if (IChunkWriter* child = transport->AddChild(kElement)) {
    child->WriteInt("PingEnabled", 1);
    child->WriteString("PingAddress", pingAddress);
  }
}

}  // namespace q7
