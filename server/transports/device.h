// An item's input device: it owns one transport (or none yet), the status record its transport and
// packet handler count in, and the protocol element; it reads and writes its part of the server
// configuration and opens, starts, stops and closes the transport in a fixed order.
#pragma once

#include <memory>

#include "server/transports/stat_counter.h"
#include "server/transports/transport.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class IItemVisitor;

// The "Protocol" element of a device; nothing but Load and Save uses it.
class CProtocol {
 public:
  static constexpr const char* kName = "Voren.Q7";

  virtual ~CProtocol() = default;

  // Every "Settings" child's "stim", when present, replaces the flag; "id" is not read.
  bool Load(IChunkReader* reader);
  void Save(IChunkWriter* writer);

  bool GetStim() const { return m_stim; }
  void SetStim(bool stim) { m_stim = stim; }

 private:
  bool m_stim = false;
};

class CDevice : public IPacketDevice {
 public:
  CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;
  // Detaches the transport, then destroys the status record, the protocol and the transport.
  ~CDevice() override;

  CTransport* GetTransport() const { return m_transport.get(); }
  CDeviceStatus* GetStatus() const { return m_status.get(); }
  IPacketHandler* GetPacketHandler() const { return m_handler; }
  CProtocol* GetProtocol() const { return m_protocol.get(); }

  // Detaches and destroys the old transport, then attaches the new one. Call while stopped.
  void SetTransport(std::unique_ptr<CTransport> transport);
  // The transport reads the handler only when it is attached: set the handler first.
  void SetPacketHandler(IPacketHandler* handler) override;
  void SetProtocol(std::unique_ptr<CProtocol> protocol);
  // IPacketDevice: every transport of this system is a CTransport; anything else is dropped.
  void SetPacketTransport(std::unique_ptr<IPacketTransport> transport) override;
  CTransport* GetPacketTransport() const override { return m_transport.get(); }

  bool IsOpen() const { return m_transport && m_transport->IsOpen(); }
  std::uint32_t GetTransportState() const { return m_transport ? m_transport->GetState() : kTransportClosed; }

  // Opens and starts a transport that is not open yet; true when the device is open afterwards.
  bool Start() override;
  // Stops and closes the transport, then notes the received bytes at the stop.
  void Stop() override;
  // Reads the "Protocol" and "Transport" children in document order; always true.
  bool Load(IChunkReader* element);
  // Writes "Protocol", then "Transport".
  void Save(IChunkWriter* element);
  void Accept(IItemVisitor& visitor);

 private:
  std::unique_ptr<CTransport> m_transport;
  std::unique_ptr<CProtocol> m_protocol;
  std::unique_ptr<CDeviceStatus> m_status;
  IPacketHandler* m_handler = nullptr;
};

}  // namespace q7
