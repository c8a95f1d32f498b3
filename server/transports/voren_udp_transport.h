// "Voren.UDP": the input of an item that follows an output another server of this system multicasts, one
// packet per datagram. Only the followed output's name is configured; where to listen comes from the
// item input's control protocol, and silence makes that protocol look the sender up again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "server/transports/control_protocol_interface.h"
#include "server/transports/udp_socket.h"
#include "server/transports/udp_transport.h"

namespace q7 {

class CTransport;

// Finds the control protocol of a transport's item input. server/core installs the finder at start-up
// (item, then its input, then its protocol); without one, no transport has a protocol.
using ControlProtocolFinder = IControlProtocol* (*)(CTransport& transport);
// Replaces the finder and returns the previous one; null removes it.
ControlProtocolFinder SetControlProtocolFinder(ControlProtocolFinder finder);
IControlProtocol* FindControlProtocol(CTransport& transport);

class CVorenUDPTransport : public CUDPTransportMixin<CTransport> {
 public:
  static constexpr const char* kTypeName = "Voren.UDP";

  // followPort: the local port becomes the group's port before opening, so that the group is joined. A
  // sending variant clears it.
  explicit CVorenUDPTransport(bool followPort = true);
  ~CVorenUDPTransport() override;

  std::wstring GetKind() override;
  std::wstring GetDescription() override;
  void Refresh() override;
  bool Open() override;
  void Close() override;
  bool Load(IChunkReader* reader) override;
  void Save(IChunkWriter* writer) override;
  void OnStateChanged(std::uint32_t oldState, std::uint32_t newState) override;
  // One datagram is one packet: a valid one is delivered whole, anything else is counted as dropped.
  void OnReceived(const std::uint8_t* bytes, std::size_t count) override;

  void SetAddressName(const std::string& name);
  std::string GetAddressName() const;
  udp::Endpoint GetLocalEndpoint() const;
  udp::CLocalEndpoint GetGroupEndpoint() const;
  // The local endpoint's address.
  std::string GetLocalAddressText() override;

 protected:
  // A sending variant sets both itself before Open; they keep their values across Close.
  void SetLocalEndpoint(const udp::CLocalEndpoint& local);
  void SetGroupEndpoint(const udp::CLocalEndpoint& group);

 private:
  // Clears the group and fills both endpoints from the protocol; asks it to look again when its answer
  // cannot be used.
  void ResolveFromProtocol(IControlProtocol& protocol);

  const bool m_followPort;
  std::mutex m_lock;               // the connection while it is opened, closed or refreshed
  mutable std::mutex m_fieldLock;  // the name and the endpoints
  std::string m_addressName;
  udp::CLocalEndpoint m_local;
  udp::CLocalEndpoint m_group;
};

}  // namespace q7
