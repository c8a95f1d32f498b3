#include "server/pipeline/file_action.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/app/guid_text.h"
#include "common/app/path_utils.h"
#include "common/storage/chunk.h"

namespace q7 {

namespace {
// Outside Start and Stop there is no recorder; refused packets count here as well.
constexpr int kRecordErrorKind = 1;
}  // namespace

CPacketFile::CPacketFile(IPacketAction* parent) : CPacketAction(parent), m_fileId(CreateGuid()) {}

// A tree released while running still finishes its file: a recorder dropped without Stop loses the
// segment it was filling.
CPacketFile::~CPacketFile() {
  std::lock_guard order(m_startStop);
  EndRun();
}

std::shared_ptr<CPacketFile::CRun> CPacketFile::CurrentRun() {
  std::lock_guard lock(m_mutex);
  return m_run;
}

void CPacketFile::WritePacket(const CPacket& packet, const std::shared_ptr<CRun>& run) {
  const std::uint32_t length = packet.GetLength();
  if (!run || length > kPacketSize) {
    m_statistics.AddError(kRecordErrorKind);
    return;
  }
  // The recorded copy is numbered in recording order; the packet passed on stays as it came.
  std::unique_ptr<CPacket, PacketDeleter> copy(ClonePacket(packet));
  copy->SetSequence(m_sequence++);
  if (run->recorder->Write(copy->Bytes(), length)) {
    m_statistics.AddPacket(length);
  } else {
    m_statistics.AddError(kRecordErrorKind);
  }
}

void CPacketFile::OnPacket(const CPacket& packet) {
  WritePacket(packet, CurrentRun());
  CPacketAction::OnPacket(packet);
}

void CPacketFile::OnData(const CDataPacket& packet) {
  WritePacket(packet, CurrentRun());
  CPacketAction::OnData(packet);
}

void CPacketFile::OnStreamInfo(const CStreamInfoPacket& packet) {
  const std::shared_ptr<CRun> run = CurrentRun();
  if (run) {
    StreamId id;
    std::memcpy(id.data(), packet.GetStreamId(), id.size());
    // Each stream's metadata goes into a file once; a return to a known stream costs a reference.
    if (id != run->lastStreamId) {
      if (run->recorder->HasMetaData(id.data())) {
        run->lastStreamId = id;
        run->recorder->OnMetaData(id.data());
      } else {
        std::vector<std::uint8_t> document;
        if (m_parent != nullptr && m_parent->GetMetaData(document) && !document.empty()) {
          run->lastStreamId = id;
          run->recorder->OnStreamInfo(id.data(), document);
        }
        // Without metadata nothing changes, so the next stream information tries again.
      }
    }
  }
  WritePacket(packet, run);
  CPacketAction::OnStreamInfo(packet);
}

void CPacketFile::Accept(IPacketActionVisitor& visitor) { visitor.VisitFile(this); }

int CPacketFile::GetState() {
  const std::shared_ptr<CRun> run = CurrentRun();
  if (!run) return kActionError;
  switch (run->recorder->GetState()) {
    case kRecorderWriting: return kActionOk;
    case kRecorderIdle: return kActionWarning;
    default: return kActionError;
  }
}

void CPacketFile::Start() {
  CPacketAction::Start();
  std::lock_guard order(m_startStop);
  // A second Start finishes the running file first rather than dropping its open segment.
  EndRun();
  const GUID runId = CreateGuid();
  GUID fileId;
  {
    std::lock_guard lock(m_mutex);
    m_runId = runId;
    fileId = m_fileId;
  }
  auto run = std::make_shared<CRun>();
  run->recorder = MakeImageRecorder(MakeRecordingPath(fileId, runId, true));
  if (!run->recorder) return;  // no recording layer: error state, packets count as errors
  run->recorder->Start();
  std::lock_guard lock(m_mutex);
  m_run = std::move(run);
}

void CPacketFile::Stop() {
  {
    std::lock_guard order(m_startStop);
    EndRun();
  }
  CPacketAction::Stop();
}

void CPacketFile::EndRun() {
  std::shared_ptr<CRun> run;
  bool remove = false;
  GUID fileId;
  GUID runId;
  {
    std::lock_guard lock(m_mutex);
    run = std::move(m_run);
    m_run.reset();
    remove = m_deleteOnStop;
    fileId = m_fileId;
    runId = m_runId;
    m_runId = GUID_NULL;
  }
  // Packet and image-route threads may still hold the recorder; it lives until the last of them lets go.
  if (run) run->recorder->Stop();
  if (!remove) return;
  const std::wstring path = MakeRecordingPath(fileId, runId, true);
  auto removeFile = [path] {
    DeleteFileIfExists(path);
    DeleteFolder(GetParentDir(path), false);  // only an empty folder goes; anything else stays silently
  };
  // The recorder opens and closes the file off this thread: it goes once the queued close has run,
  // else an open still queued would make it again.
  if (run)
    run->recorder->WhenWritten(std::move(removeFile));
  else
    removeFile();
}

void CPacketFile::SetDeleteOnStop(bool on) {
  std::lock_guard lock(m_mutex);
  m_deleteOnStop = on;
}

void CPacketFile::NewSegment(std::function<void()> written) {
  if (const std::shared_ptr<CRun> run = CurrentRun()) {
    run->recorder->StartNewSegment();
    run->recorder->WhenWritten(std::move(written));
  } else if (written) {
    written();
  }
}

std::wstring CPacketFile::GetRecordingPath() {
  GUID fileId;
  GUID runId;
  {
    std::lock_guard lock(m_mutex);
    fileId = m_fileId;
    runId = m_runId;
  }
  return MakeRecordingPath(fileId, runId, true);
}

bool CPacketFile::LoadSettings(IChunkReader* reader) {
  const bool ok = CPacketAction::LoadSettings(reader);
  std::wstring text;
  if (reader != nullptr && reader->ReadWString("FileId", &text)) {
    GUID id;
    if (!GuidFromString(text, id)) id = CreateGuid();
    std::lock_guard lock(m_mutex);
    m_fileId = id;
  }
  return ok;
}

void CPacketFile::SaveSettings(IChunkWriter* writer) {
  CPacketAction::SaveSettings(writer);
  GUID fileId;
  {
    std::lock_guard lock(m_mutex);
    fileId = m_fileId;
  }
  writer->WriteWString("FileId", GuidToString(fileId));
}

}  // namespace q7
