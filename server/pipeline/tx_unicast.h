// "TxUDPUnicast": re-sends every packet of its pipeline but silence, one datagram each, to one address and
// port, leaving from a chosen adapter. As every transmit action it receives on the socket it sends from,
// so the far end's race-control packets go back towards the vehicle. With ControlInfo on, the far end also
// learns where this server's control port is: a control-information packet follows the 1st, 6th, 11th ...
// stream information.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/pipeline/packet.h"
#include "server/pipeline/race_control.h"

namespace q7 {

// The transmit transport this action asks for: bound to the named adapter's address (the any-address for
// an empty name) in the destination's family, on the destination's port, sending to the destination. The
// maker refuses an address that is no IP address.
inline constexpr const char* kUnicastTransmitTransport = "unicast";

// A control-information packet (type 5) from the pool: the sequence number, then the IPv4 address (given
// in host order) and the port of this server's control server, each most significant byte first.
CPacket* MakeControlInfoPacket(std::uint32_t ipv4, std::uint16_t sequence);

class CPacketTxRawUC : public CRaceControlPacketAction {
 public:
  static constexpr const char* kTypeName = "TxUDPUnicast";
  // Stream information packets per control-information packet.
  static constexpr std::uint64_t kControlInfoInterval = 5;

  using CRaceControlPacketAction::CRaceControlPacketAction;

  void OnPacket(const CPacket& packet) override;
  void OnStreamInfo(const CStreamInfoPacket& packet) override;
  void OnData(const CDataPacket& packet) override;
  void OnType4(const CPacket& packet) override;
  void OnType7(const CPacket& packet) override;
  // Visited alone: its children are not visited.
  void Accept(IPacketActionVisitor& visitor) override;
  // Registers the renewal callback, then opens the transport.
  void Start() override;
  // Closes the transport, then removes the renewal callback.
  void Stop() override;
  const char* GetTypeName() override { return kTypeName; }
  // "address", "port" and "interface" are taken only together; false, keeping the destination, when one
  // of them is missing.
  bool LoadSettings(IChunkReader* reader) override;
  void SaveSettings(IChunkWriter* writer) override;
  std::unique_ptr<IPacketTransport> CreateTransport() override;

  // The destination applies from the next transport made. The dialogs and the status report call these
  // on other threads than the packets'.
  std::wstring GetInterface() const;
  void SetInterface(const std::wstring& interfaceName);
  std::string GetAddress() const;
  void SetAddress(const std::string& address);
  std::uint16_t GetPort() const;
  void SetPort(std::uint16_t port);
  bool GetControlInfo() const { return m_controlInfo.load(std::memory_order_relaxed); }
  void SetControlInfo(bool on) { m_controlInfo.store(on, std::memory_order_relaxed); }

 private:
  // Numbers every packet, sent or not; while the output is active it sends a stamped copy, opening the
  // transport when there is none; no transport or a failed send counts error 1.
  void SendPacket(const CPacket& packet);
  // After a stream information: every fifth while ControlInfo is on, through the open transport only.
  void SendControlInfo();

  mutable std::mutex m_settingsLock;  // the three destination settings
  std::wstring m_interface;
  std::string m_address;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_controlInfo{false};
  // Touched by the packet operations only.
  std::uint16_t m_sequence = 0;
  std::uint64_t m_streamInfoCount = 0;
};

}  // namespace q7
