#include "server/pipeline/tx_file_action.h"

#include <utility>

#include "server/pipeline/host.h"

namespace q7 {

// Every run's file is temporary from the first Start on: a Start that finds a run going ends it, and that
// file goes as well.
CPacketTxFile::CPacketTxFile(IPacketAction* parent) : CPacketTxMC(parent), m_record(new CPacketFile(nullptr)) {
  m_record->SetParent(this);
  m_record->SetDeleteOnStop(true);
}

// A tree released while running leaves no temporary file behind either. The output forgets this action
// first, so that its image route no longer finds it once the record action goes.
CPacketTxFile::~CPacketTxFile() {
  if (m_outputStream != nullptr) m_outputStream->ClearMulticastAction(this);
  m_record->SetDeleteOnStop(true);
  m_record->Release();
}

void CPacketTxFile::OnPacket(const CPacket& packet) {
  m_record->OnPacket(packet);
  CPacketTxMC::OnPacket(packet);
}

void CPacketTxFile::OnStreamInfo(const CStreamInfoPacket& packet) {
  m_record->OnStreamInfo(packet);
  CPacketTxMC::OnStreamInfo(packet);
}

void CPacketTxFile::OnData(const CDataPacket& packet) {
  m_record->OnData(packet);
  CPacketTxMC::OnData(packet);
}

void CPacketTxFile::Accept(IPacketActionVisitor& visitor) { visitor.VisitTxFile(this); }

void CPacketTxFile::SetOutputStream(IOutputStream* stream) {
  m_record->SetOutputStream(stream);
  CPacketTxMC::SetOutputStream(stream);
}

int CPacketTxFile::GetState() {
  if (CPacketTxMC::GetState() != kActionOk) return kActionError;
  return m_record->GetState() == kActionOk ? kActionOk : kActionWarning;
}

void CPacketTxFile::Start() {
  CPacketTxMC::Start();
  m_record->Start();
}

void CPacketTxFile::Stop() {
  m_record->SetDeleteOnStop(true);
  m_record->Stop();
  CPacketTxMC::Stop();
}

void CPacketTxFile::NewSegment(std::function<void()> written) { m_record->NewSegment(std::move(written)); }

std::wstring CPacketTxFile::GetRecordingPath() { return m_record->GetRecordingPath(); }

int CPacketTxFile::GetRecordState() { return m_record->GetState(); }

}  // namespace q7
