// The input of an item: the device with its transport, the control protocol that fits the transport, the
// recording of the raw input, and the decoded metadata of the current stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "server/core/control_protocol.h"
#include "server/pipeline/image_recorder.h"
#include "server/core/stream.h"
#include "server/pipeline/host.h"
#include "server/transports/device.h"

struct IChunkReader;
struct IChunkWriter;

namespace q7 {

class CMetaData;

class CInputStream : public CStream, public IItemInput {
 public:
  // The item's producer becomes the device's packet handler.
  explicit CInputStream(CItem* item, IPacketHandler* producer);
  ~CInputStream() override;
  CInputStream(const CInputStream&) = delete;
  CInputStream& operator=(const CInputStream&) = delete;

  // CStream
  bool Start() override;
  void Stop() override;
  // Stop for a silence of the input, which the item starts again: the transport may keep its socket.
  void StopForSilence();
  bool IsStarted() override { return m_device->IsOpen(); }
  void Accept(IItemVisitor& visitor) override;
  virtual std::uint32_t GetTransportState() { return m_device->GetTransportState(); }
  virtual std::wstring GetKind();

  // IItemInput
  bool SendToPeer(const CPacket& packet) override { return SendToSource(packet); }
  void SetStreamId(const std::uint8_t* streamId16) override { RecordStreamInfo(streamId16); }
  bool GetMetaData(std::vector<std::uint8_t>& document) override { return GetMetaDataBytes(document); }

  std::wstring GetDescription();
  CDeviceStatus* GetStatus() { return m_device->GetStatus(); }
  void ResetStatistics(bool full);
  bool IsRecording() const { return m_recording; }
  void SetRecording(bool on) { m_recording = on; }
  IControlProtocol* GetControlProtocol() { return m_protocol.get(); }
  // Transports that learn about their stream from its sender install the protocol that asks it.
  void SetControlProtocol(std::unique_ptr<IControlProtocol> protocol) { m_protocol = std::move(protocol); }
  CDevice& GetDevice() { return *m_device; }
  IImageRecorder* GetRecorder() { return m_recorder.get(); }

  // Installs the transport (the previous one is destroyed) with the control protocol for its kind.
  void SetTransport(std::unique_ptr<CTransport> transport);
  // A recorded image file played over the range (begin and duration, 0 and 0 for the whole file).
  void SetImageFileTransport(const std::wstring& path, std::int64_t begin, std::int64_t duration);
  // A logged-data file played back.
  void SetLDFileTransport(const std::wstring& path);
  // A new TCP input for a source at a numeric IPv4 or IPv6 address.
  void SetTCPTransport(const std::string& host, std::uint16_t port);
  // A follower of another server's output, by the output's service name.
  void SetVorenUDPTransport(const std::string& addressName);
  // A serial port (with its modem settings at their defaults).
  void SetSerialTransport(const std::string& portName);
  // The legacy server protocol: its delimiter text and time scale, the channel list loaded.
  void SetV1ServerTransport(const std::string& delimiter, double timeScale);
  // A multicast group and port.
  void SetUDPMulticastTransport(const std::string& group, std::uint16_t port);
  // A unicast port on the adapter of that display name (empty: every adapter), from any sender.
  void SetUDPUnicastTransport(const std::string& adapterName, std::uint16_t port);
  bool SendToSource(const CPacket& packet);
  // False without a control protocol.
  bool SetControlPeer(std::uint32_t ipv4, std::uint16_t port);
  bool RequestImage(std::int64_t begin, std::int64_t end, const std::wstring& destination,
                    const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                    const std::function<bool()>& cancel);
  bool GetStreamId(std::uint8_t* streamId16);
  bool GetPlainStreamId(std::uint8_t* streamId16);
  bool GetMetaDataBytes(std::vector<std::uint8_t>& document);
  // The decoded metadata of the current stream; empty while stopped or when it cannot be had.
  std::weak_ptr<CMetaData> GetCurrentMetaData();
  // For every stream-information packet, after the root stored the identifier: a recording gets the
  // stream's metadata once and a reference to it at every later change back to it.
  void RecordStreamInfo(const std::uint8_t* streamId16);
  // The web page of the item that sends a received output; false for inputs of any other kind.
  bool GetRemoteItemUrl(std::wstring& url);
  // "http://[{address}]:{port}/ui/{name}/q7_item.htm?_={n}" for the first endpoint discovery resolved for
  // the service name; n counts up from a random start below 32768 for the whole process.
  static bool MakeRemoteItemUrl(const std::string& serviceName, std::wstring& url);

  bool Load(IChunkReader* reader);
  void Save(IChunkWriter* writer);

  const GUID& GetExportId() const { return m_exportId; }
  const GUID& GetRunId() const { return m_runId; }

 private:
  void InstallTransportHooks();
  // Takes the recorder off the transport and closes its file (the first half of Stop).
  void StopRecording();

  std::unique_ptr<IControlProtocol> m_protocol;
  std::unique_ptr<CDevice> m_device;
  std::shared_ptr<IImageRecorder> m_recorder;
  std::shared_ptr<CMetaData> m_metaData;
  GUID m_identity{};
  plat::CriticalSection m_lock;
  bool m_recording = false;
  std::int32_t m_observerId = -1;
  GUID m_exportId;
  GUID m_runId;
};

}  // namespace q7
