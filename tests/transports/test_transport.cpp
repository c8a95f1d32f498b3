/*
 * Test doubles for both ends of a transport. The recording transport appends its calls to a log
 * that several objects can share, which shows their relative order, and its outcomes are set
 * through public flags. The collecting handler stores packets under a mutex and signals a
 * condition variable, so a test thread can wait for what another thread delivers.
 */
#include "tests/transports/test_transport.h"

#include <chrono>

#include "common/storage/chunk.h"

namespace q7::testing {

std::string CCallLog::Joined() const {
  std::string text;
  for (const std::string& call : calls) {
    if (!text.empty()) text += ' ';
    text += call;
  }
  return text;
}

bool CRecordingTransport::Open() {
  m_log->calls.push_back("Open");
  m_open = openSucceeds;
  if (m_open) SetState(kTransportConnected);
  return m_open;
}

void CRecordingTransport::Close() {
  m_log->calls.push_back("Close");
  m_open = false;
  SetState(kTransportClosed);
}

void CRecordingTransport::Start() {
  m_log->calls.push_back("Start");
  StartWatchdog();
}

void CRecordingTransport::Stop() {
  m_log->calls.push_back("Stop");
  StopWatchdog();
}

bool CRecordingTransport::Load(IChunkReader* reader) {
  m_log->calls.push_back("Load");
  // Every "Test" child is read into the same field, and the result returned doesn't depend on what
  // was found.
  for (IChunkReader* child = reader->FirstChild(); child != nullptr; child = reader->NextChild())
    if (child->IsName("Test")) child->ReadString("value", &value);
  return loadSucceeds;
}

// Unlike the other overrides here, saving leaves no entry in the log.
void CRecordingTransport::Save(IChunkWriter* writer) {
  writer->WriteString("id", typeName);
  if (IChunkWriter* settings = writer->AddChild("Test")) settings->WriteString("value", value);
}

CCollectingHandler::~CCollectingHandler() {
  // Taken without the lock, so deliveries must have ended by now.
  for (CPacket* packet : m_packets) ReleasePacket(packet);
}

bool CCollectingHandler::HandlePacket(CPacket* packet) {
  // A refused packet is not released here; once true is returned, the handler owns it.
  if (!accept) return false;
  if (!keepSilence && packet->GetType() == kPacketSilence) {
    ReleasePacket(packet);
    return true;
  }
  {
    std::lock_guard lock(m_mutex);
    m_packets.push_back(packet);
  }
  m_cv.notify_all();
  return true;
}

bool CCollectingHandler::WaitFor(std::size_t count) {
  std::unique_lock lock(m_mutex);
  // The predicate is tested before sleeping, so packets that came earlier count too.
  return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_packets.size() >= count; });
}

std::vector<std::vector<std::uint8_t>> CCollectingHandler::Packets() {
  std::lock_guard lock(m_mutex);
  std::vector<std::vector<std::uint8_t>> out;
  for (const CPacket* p : m_packets) out.emplace_back(p->Bytes(), p->Bytes() + p->GetLength());
  return out;
}

}  // namespace q7::testing
