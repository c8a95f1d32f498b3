/*
 * Runs one input: a device that holds the transport, a control protocol chosen to match that
 * transport, and an optional recorder fed by an observer on the received bytes. The setters
 * configure a transport and pass it to SetTransport, while Load leaves that to the device; both
 * end in InstallTransportHooks, which creates the protocol and connects state reports to the
 * owner. Start attaches the recorder before the device runs, and Stop detaches it before the
 * device stops. Metadata requests take the stream identifier from the owner and hand it to the
 * protocol, so they need both.
 */
#include "server/core/input_stream.h"

#include <atomic>
#include <cstring>
#include <random>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/guid_text.h"
#include "common/storage/chunk.h"
#include "server/core/core_context.h"
#include "server/core/paths.h"
#include "server/runtime/item_visitor.h"
#include "server/metadata/metadata.h"
#include "server/transports/file_transports.h"
#include "server/transports/network_tcp_transport.h"
#include "server/transports/serial_transport.h"
#include "server/transports/udp_transport.h"
#include "server/transports/v1_server_transport.h"
#include "server/transports/voren_udp_transport.h"

namespace q7 {
namespace {

// The start is a random value below 32768 and each call adds one: a seed of 70000 gives 4464, then
// 4465. The atomic keeps the values distinct between threads.
std::uint64_t NextUrlCounter() {
  static std::atomic<std::uint64_t> counter{std::random_device{}() % 32768};
  return counter.fetch_add(1);
}

}  // namespace

// Without an item the producer is ignored and the device gets no packet handler here. Both
// identifiers start fresh; Load may replace the export one, while the run one is neither loaded
// nor saved.
CInputStream::CInputStream(CItem* item, IPacketHandler* producer)
    : m_device(std::make_unique<CDevice>()), m_exportId(CreateGuid()), m_runId(CreateGuid()) {
  Bind(item, L"");
  if (item) m_device->SetPacketHandler(producer);
}

CInputStream::~CInputStream() {
  m_device->SetPacketHandler(nullptr);
  // Let go while it still ran (its item's stop step never came): the recording closes as at a stop, so
  // its last segment reaches the file whole, and no packet reaches the recorder once it is gone.
  StopRecording();
  m_metaData.reset();
  m_recorder.reset();
  m_device.reset();
  m_protocol.reset();
}

std::wstring CInputStream::GetKind() {
  CTransport* transport = m_device->GetTransport();
  return transport ? transport->GetKind() : std::wstring();
}

std::wstring CInputStream::GetDescription() {
  CTransport* transport = m_device->GetTransport();
  return transport ? transport->GetDescription() : std::wstring();
}

void CInputStream::ResetStatistics(bool full) {
  if (CDeviceStatus* status = m_device->GetStatus()) status->Reset(full);
}

void CInputStream::Accept(IItemVisitor& visitor) {
  if (visitor.VisitInputStream(this)) m_device->Accept(visitor);
  visitor.EndVisit();
}

// Does nothing without a transport. It has to run again after a change of transport, since the
// callbacks are set on the transport and the protocol depends on its type.
void CInputStream::InstallTransportHooks() {
  CTransport* transport = m_device->GetTransport();
  if (!transport) return;
  transport->SetItem(m_item);
  // An input that follows another server's output by name asks the server discovery finds for it; a
  // unicast input asks the server its stream's type-5 packets name; every other kind knows only this
  // server's metadata.
  if (auto* followed = dynamic_cast<CVorenUDPTransport*>(transport))
    m_protocol = std::make_unique<CControlProtocolDiscovery>(*followed);
  else if (dynamic_cast<CNetworkUDPUnicastTransport*>(transport))
    m_protocol = std::make_unique<CControlProtocolTcp>();
  else
    m_protocol = std::make_unique<CControlProtocol>();
  // The owner is captured by value: one set after this point is not seen by the callbacks until
  // the hooks are installed again, and this one must outlive them.
  IStreamOwner* owner = m_owner;
  transport->SetStateCallback([owner](std::uint32_t oldState, std::uint32_t newState) {
    if (owner) owner->OnInputState(oldState, newState);
  });
  transport->SetWaitingCallback([owner] {
    if (owner) owner->OnInputWaiting();
  });
}

void CInputStream::SetTransport(std::unique_ptr<CTransport> transport) {
  if (transport) transport->SetItem(m_item);
  m_device->SetTransport(std::move(transport));
  InstallTransportHooks();
}

void CInputStream::SetImageFileTransport(const std::wstring& path, std::int64_t begin, std::int64_t duration) {
  auto transport = std::make_unique<CImageFileTransport>();
  transport->OpenFile(path);
  transport->SetRange(begin, duration);
  SetTransport(std::move(transport));
}

void CInputStream::SetLDFileTransport(const std::wstring& path) {
  auto transport = std::make_unique<CLDFileTransport>();
  transport->OpenFile(path);
  SetTransport(std::move(transport));
}

void CInputStream::SetTCPTransport(const std::string& host, std::uint16_t port) {
  auto transport = std::make_unique<CNetworkTCPTransport>();
  transport->SetAddress(host, port);
  SetTransport(std::move(transport));
}

void CInputStream::SetVorenUDPTransport(const std::string& addressName) {
  auto transport = std::make_unique<CVorenUDPTransport>();
  transport->SetAddressName(addressName);
  SetTransport(std::move(transport));
}

void CInputStream::SetSerialTransport(const std::string& portName) {
  auto transport = std::make_unique<CSerialIOTransport>();
  transport->SetPortName(portName);
  SetTransport(std::move(transport));
}

void CInputStream::SetV1ServerTransport(const std::string& delimiter, double timeScale) {
  auto transport = std::make_unique<CV1ServerTransport>();
  transport->LoadChannelList(delimiter, timeScale);
  SetTransport(std::move(transport));
}

void CInputStream::SetUDPMulticastTransport(const std::string& group, std::uint16_t port) {
  auto transport = std::make_unique<CNetworkUDPMulticastTransport>();
  transport->SetAddress(group, port);
  SetTransport(std::move(transport));
}

void CInputStream::SetUDPUnicastTransport(const std::string& adapterName, std::uint16_t port) {
  auto transport = std::make_unique<CNetworkUDPUnicastTransport>();
  transport->SetAddress(adapterName, port, udp::Endpoint(boost::asio::ip::address_v4::any(), 0));
  SetTransport(std::move(transport));
}

bool CInputStream::Start() {
  CTransport* transport = m_device->GetTransport();
  if (m_recording && transport) {
    if (!m_recorder) m_recorder = MakeImageRecorder(MakeRecordingPath(m_exportId, m_runId, false));
    // The check on m_observerId keeps a repeated Start from attaching a second observer, which
    // would write the same bytes twice.
    if (m_recorder && m_observerId < 0) {
      // The observer keeps this raw pointer, so it must be disconnected before m_recorder is
      // released.
      IImageRecorder* recorder = m_recorder.get();
      m_observerId = transport->ConnectRxObserver(
          [recorder](const std::uint8_t* bytes, std::size_t count) { recorder->Write(bytes, count); });
    }
  }
  // Started after the observer is in place, so the first bytes received are offered to the
  // recorder too.
  const bool started = m_device->Start();
  if (started && m_recorder) {
    m_recorder->Start();
  } else if (m_observerId >= 0 && transport) {
    transport->DisconnectRxObserver(m_observerId);
    m_observerId = -1;
  }
  return started;
}

// May run twice, from Stop and again from the destructor: the observer is disconnected once, as
// its id falls back to -1, but the recorder's Stop is called each time and has to bear it.
void CInputStream::StopRecording() {
  if (CTransport* transport = m_device->GetTransport(); m_observerId >= 0 && transport) {
    transport->DisconnectRxObserver(m_observerId);
    m_observerId = -1;
  }
  if (m_recorder) m_recorder->Stop();
}

void CInputStream::Stop() {
  StopRecording();
  m_device->Stop();
}

void CInputStream::StopForSilence() {
  if (CTransport* transport = m_device->GetTransport()) transport->KeepOnNextClose();
  Stop();
}

bool CInputStream::SendToSource(const CPacket& packet) {
  CTransport* transport = m_device->GetTransport();
  return transport && transport->SendToSource(packet);
}

bool CInputStream::SetControlPeer(std::uint32_t ipv4, std::uint16_t port) {
  if (!m_protocol) return false;
  m_protocol->SetServerAddress(ipv4, port);
  return true;
}

bool CInputStream::RequestImage(std::int64_t begin, std::int64_t end, const std::wstring& destination,
                                const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                const std::function<bool()>& cancel) {
  return m_protocol && m_protocol->GetImage(begin, end, destination, progress, cancel);
}

bool CInputStream::GetStreamId(std::uint8_t* streamId16) { return m_owner && m_owner->GetStreamId(streamId16); }

bool CInputStream::GetPlainStreamId(std::uint8_t* streamId16) {
  return m_owner && m_owner->GetStreamIdIfPlain(streamId16);
}

bool CInputStream::GetMetaDataBytes(std::vector<std::uint8_t>& document) {
  std::uint8_t id[16];
  // The order matters: id is uninitialised until GetStreamId returns true, and only then is it
  // passed on.
  return m_protocol && GetStreamId(id) && m_protocol->GetMetaData(id, document);
}

// The stream keeps the owning reference, so a caller must lock the result and expect it to be
// empty, or to expire once a later call replaces or drops the metadata.
std::weak_ptr<CMetaData> CInputStream::GetCurrentMetaData() {
  plat::CriticalSectionLock lock(m_lock);
  if (!IsStarted()) {
    m_identity = GUID{};
    m_metaData.reset();
    return {};
  }
  GUID id{};
  GetStreamId(GuidBytes(id));
  if (std::memcmp(&id, &m_identity, sizeof id) != 0) {
    auto metaData = std::make_shared<CMetaData>();
    std::vector<std::uint8_t> bytes;
    if (GetMetaDataBytes(bytes) && metaData->LoadFromBuffer(bytes)) {
      // Keyed by the MD5 of the document, not by id: the next call skips the fetch only when the
      // stream's identifier equals that digest.
      m_identity = Md5OfBuffer(bytes.data(), bytes.size());
      m_metaData = std::move(metaData);
    } else {
      m_identity = GUID{};
      m_metaData.reset();
    }
  }
  return m_metaData;
}

void CInputStream::RecordStreamInfo(const std::uint8_t* streamId16) {
  IImageRecorder* recorder = m_recorder.get();
  if (!recorder) return;
  if (recorder->HasMetaData(streamId16)) {
    std::uint8_t current[16];
    recorder->GetCurrentStreamId(current);
    if (std::memcmp(current, streamId16, 16) != 0) recorder->OnMetaData(streamId16);
  } else {
    std::vector<std::uint8_t> bytes;
    if (GetMetaDataBytes(bytes)) recorder->OnStreamInfo(streamId16, bytes);
  }
  recorder->SetCurrentStreamId(streamId16);
}

bool CInputStream::GetRemoteItemUrl(std::wstring& url) {
  // Only an input that follows another server's output, by that output's service name, has such a page.
  const auto* follower = dynamic_cast<const CVorenUDPTransport*>(m_device->GetTransport());
  if (follower == nullptr) return false;
  const std::string name = follower->GetAddressName();
  return !name.empty() && MakeRemoteItemUrl(name, url);
}

bool CInputStream::MakeRemoteItemUrl(const std::string& serviceName, std::wstring& url) {
  ICoreContext* context = GetCoreContext();
  if (!context) return false;
  std::vector<vrn::CIPEndpoint> endpoints;
  // The interface scope is requested because a link-local address cannot be reached without it.
  context->ResolveServer(serviceName, endpoints, true);
  if (endpoints.empty()) return false;
  vrn::CIPEndpoint address = endpoints.front();
  // Cleared in the copy so that the text holds the host alone; the port is appended from the
  // untouched endpoint after the closing bracket.
  address.port = 0;
  std::wstring host;
  if (!address.ToString(host) || host.empty()) return false;
  // URL syntax requires the brackets around an IPv6 address. The counter makes successive URLs
  // differ, so a cache keyed by URL does not answer with an old page.
  url = L"http://[" + host + L"]:" + std::to_wstring(endpoints.front().port) +
        Utf8ToWide(MakeItemPagePath(serviceName)) + L"?_=" + std::to_wstring(NextUrlCounter());
  return true;
}

bool CInputStream::Load(IChunkReader* reader) {
  reader->ReadBool("Recording", &m_recording);
  std::wstring text;
  GUID id;
  // A missing or malformed identifier leaves the one made by the constructor.
  if (reader->ReadWString("ExportId", &text, true) && GuidFromString(text, id)) m_exportId = id;
  const bool loaded = m_device->Load(reader);
  // The device loaded its transport itself, bypassing SetTransport, so the hooks are added here.
  if (loaded && m_device->GetTransport()) InstallTransportHooks();
  return loaded;
}

// Recording is written only when on, whereas the export identifier always is, so a reloaded input
// keeps it.
void CInputStream::Save(IChunkWriter* writer) {
  if (m_recording) writer->WriteBool("Recording", true);
  writer->WriteWString("ExportId", GuidToString(m_exportId));
  m_device->Save(writer);
}

}  // namespace q7
