// What the transmit actions need of devices and transports. server/transports sits above the pipeline:
// its device and transport base implement these interfaces, and at start-up it installs the makers that
// the actions call, so the pipeline never includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace q7 {

class CPacket;
class CDeviceStatus;

// Receives a transport's framed packets (the item's packet producer, the race-control return of a
// transmit action).
class IPacketHandler {
 public:
  virtual void SetStatus(CDeviceStatus* status) = 0;
  // True when the handler takes the packet over; false leaves it with the caller.
  virtual bool HandlePacket(CPacket* packet) = 0;

 protected:
  ~IPacketHandler() = default;
};

// The transport of a transmit action's device.
class IPacketTransport {
 public:
  virtual ~IPacketTransport() = default;

  virtual bool IsOpen() = 0;
  // The whole packet as one datagram to the remote endpoint; the caller keeps the packet.
  virtual bool Send(const CPacket& packet) = 0;
  // To the endpoint the transport last received from; the caller keeps the packet.
  virtual bool SendToPeer(const CPacket& packet) = 0;
  // Has the transport look at the machine's adapters again (an all-adapters socket rebuilds its set).
  virtual void RenewAdapters() = 0;
  // The address the transport sends from, in the address printer's text form; empty when it has none.
  virtual std::string GetLocalAddressText() = 0;
};

// The device that owns a transmit action's transport and hands it the action as packet handler.
class IPacketDevice {
 public:
  virtual ~IPacketDevice() = default;

  // The transport reads the handler when it is attached: set it before the first transport.
  virtual void SetPacketHandler(IPacketHandler* handler) = 0;
  // Detaches and destroys the old transport, then attaches the new one (null: none). Call while stopped.
  virtual void SetPacketTransport(std::unique_ptr<IPacketTransport> transport) = 0;
  virtual IPacketTransport* GetPacketTransport() const = 0;
  // Opens and starts a transport that is not open yet; true when it is open afterwards.
  virtual bool Start() = 0;
  // Stops and closes the transport.
  virtual void Stop() = 0;
};

// Where a transmit transport sends from and to.
struct CTransmitTarget {
  std::wstring interfaceName;  // adapter display name; empty: all adapters
  std::string address;         // destination address text
  std::uint16_t port = 0;      // destination port
};

// The multicast transmit transport: bound to the interface's address with an ephemeral port, sending to
// the group, never counting silence.
inline constexpr const char* kMulticastTransmitTransport = "multicast";

using TransmitTransportMaker = std::function<std::unique_ptr<IPacketTransport>(const CTransmitTarget& target)>;
using PacketDeviceMaker = std::function<std::unique_ptr<IPacketDevice>()>;
// True, with the address text, when the adapter list knows the adapter ("::" for an empty name).
using AdapterAddressFinder = std::function<bool(const std::wstring& interfaceName, std::string& address)>;
// The adapter list's generation: it changes whenever the list is read anew (having first taken an address
// change the kernel reported), so a finder's answer holds for as long as the generation stays. Never 0.
using AdapterGenerationReader = std::function<std::uint64_t()>;

// Replaces the maker of that kind; a null maker removes it.
void RegisterTransmitTransport(const std::string& kind, TransmitTransportMaker maker);
// Null when no maker of that kind is installed or the maker refuses the target.
std::unique_ptr<IPacketTransport> MakeTransmitTransport(const std::string& kind, const CTransmitTarget& target);

void SetPacketDeviceMaker(PacketDeviceMaker maker);
// Null when no maker is installed.
std::unique_ptr<IPacketDevice> MakePacketDevice();

// Without a generation reader no answer of the finder is kept.
void SetAdapterAddressFinder(AdapterAddressFinder finder, AdapterGenerationReader generation = nullptr);
// False when no finder is installed or the adapter list knows no adapter of that name.
bool FindAdapterAddress(const std::wstring& interfaceName, std::string& address);
// 0 when no generation reader is installed: answers of the finder may then change at any time.
std::uint64_t ReadAdapterGeneration();

}  // namespace q7
