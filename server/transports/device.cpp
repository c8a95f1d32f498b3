/*
 * Connects one transport to the device's status record, packet handler and protocol, and carries
 * their settings to and from configuration elements. Load makes a transport through the factory
 * and passes it to SetTransport, which detaches the old one before attaching the new; Start and
 * Stop then drive whichever is attached. The transport and protocol are owned, while the handler
 * is only a borrowed pointer that is given the status record.
 */
#include "server/transports/device.h"

#include <string>

#include "common/storage/chunk.h"
#include "server/runtime/item_visitor.h"
#include "server/transports/transport_factory.h"

namespace q7 {

bool CProtocol::Load(IChunkReader* reader) {
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild()) {
    if (!child->IsName("Settings")) continue;
    bool stim = false;
    if (child->ReadBool("stim", &stim)) m_stim = stim;
  }
  return true;
}

void CProtocol::Save(IChunkWriter* writer) {
  writer->WriteString("id", kName);
  if (IChunkWriter* settings = writer->AddChild("Settings")) settings->WriteBool("stim", m_stim);
}

CDevice::CDevice() : m_protocol(std::make_unique<CProtocol>()), m_status(std::make_unique<CDeviceStatus>()) {}

CDevice::~CDevice() {
  // Withdraws the device pointer given by Attach(this) while the status record still exists.
  if (m_transport) m_transport->Attach(nullptr);
  m_status.reset();
  m_protocol.reset();
  m_transport.reset();
}

void CDevice::SetTransport(std::unique_ptr<CTransport> transport) {
  // Two unique_ptrs should never own the same object, so in practice this matches only when both
  // are null.
  if (transport == m_transport) return;
  if (m_transport) m_transport->Attach(nullptr);
  m_transport = std::move(transport);
  if (m_transport) m_transport->Attach(this);
}

void CDevice::SetPacketTransport(std::unique_ptr<IPacketTransport> transport) {
  // When the cast fails, the parameter still owns the object and destroys it, and the null passed
  // on removes the current transport too. When it succeeds, release prevents a double delete.
  std::unique_ptr<CTransport> owned(dynamic_cast<CTransport*>(transport.get()));
  if (owned) transport.release();
  SetTransport(std::move(owned));
}

void CDevice::SetPacketHandler(IPacketHandler* handler) {
  if (handler == m_handler) return;
  if (m_handler != nullptr) m_handler->SetStatus(nullptr);
  m_handler = handler;
  if (m_handler != nullptr) m_handler->SetStatus(m_status.get());
}

void CDevice::SetProtocol(std::unique_ptr<CProtocol> protocol) {
  if (protocol != m_protocol) m_protocol = std::move(protocol);
}

bool CDevice::Start() {
  // A failed Open skips Start, and a transport that is already open is not started again.
  if (m_transport && !m_transport->IsOpen() && m_transport->Open()) m_transport->Start();
  return IsOpen();
}

void CDevice::Stop() {
  if (m_transport) {
    m_transport->Stop();
    m_transport->Close();
  }
  // Read after Stop and Close, so bytes counted during the shutdown are included.
  m_status->RxBytesAtStop.store(m_status->RxBytes.GetTotal(), std::memory_order_relaxed);
}

bool CDevice::Load(IChunkReader* element) {
  for (IChunkReader* child = element->FirstChild(); child != nullptr; child = element->NextChild()) {
    if (child->IsName("Transport")) {
      std::string id;
      child->ReadString("id", &id);
      std::unique_ptr<CTransport> transport = CTransportFactory::Instance().Create(id);
      // An element whose transport cannot be created or loaded leaves the current one in place.
      if (transport && transport->Load(child)) SetTransport(std::move(transport));
    } else if (child->IsName("Protocol")) {
      // Starts from a fresh protocol, so an element without "stim" resets the flag to false.
      auto protocol = std::make_unique<CProtocol>();
      protocol->Load(child);
      SetProtocol(std::move(protocol));
    }
  }
  return true;
}

void CDevice::Save(IChunkWriter* element) {
  if (m_protocol) {
    if (IChunkWriter* child = element->AddChild("Protocol")) m_protocol->Save(child);
  }
  if (m_transport) {
    if (IChunkWriter* child = element->AddChild("Transport")) m_transport->Save(child);
  }
}

void CDevice::Accept(IItemVisitor& visitor) {
  if (visitor.VisitDevice(this) && m_transport) m_transport->Accept(visitor);
  visitor.EndVisit();
}

}  // namespace q7
