#include "server/playback/image_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/app/conversion.h"
#include "common/app/path_utils.h"
#include "common/stream/src/stream.h"
#include "server/runtime/deadline_timer.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/pipeline/action_log.h"
#include "server/playback/image_items.h"

namespace q7 {

using stream::CImageDataSegmentItem;
using stream::CImageItem;
using stream::CImageMetaDataSegmentItem;

// The file and root of one run (Start to Stop). Only the strand touches them; `failed` is also read
// by the packet thread, which then refuses packets that could no longer reach the file.
struct CImageRecorder::CRun {
  explicit CRun(std::wstring p) : path(std::move(p)) {}
  ~CRun() {
    if (image != nullptr) image->Release();
  }

  const std::wstring path;
  std::unique_ptr<vrn::stream::CFileStream> file;
  CImageItem* image = nullptr;  // counted
  bool opened = false;          // the open has run (strand)
  std::atomic<bool> failed{false};
};

namespace {

CIOService& PoolOf(const CImageRecorderOptions& options) {
  return options.io != nullptr ? *options.io : GetServerContext()->GetIOService();
}

void SetState(const std::shared_ptr<CImageRecorder::CState>& state, int value) { state->value.exchange(value); }

// Reports the first failure of a run, once, and takes the file out of use.
void FailRun(CImageRecorder::CRun& run, const std::shared_ptr<CImageRecorder::CState>& state, int error) {
  if (run.failed.exchange(true)) return;
  SetState(state, kRecorderStopped);
  LogActionMessage(0, "Can't write file {}", "\"" + WideToUtf8(run.path) + "\": " + std::strerror(error ? error : EIO));
}

int WriteError(vrn::stream::CFileStream& file) {
  const int error = file.TakeError();
  return error != 0 ? error : EIO;
}

void OpenRun(CImageRecorder::CRun& run, const std::shared_ptr<CImageRecorder::CState>& state) {
  run.opened = true;
  CreateParentDirectory(run.path);  // a failure shows in the open
  auto file = std::make_unique<vrn::stream::CFileStream>();
  bool ok = file->Open(run.path, vrn::stream::kGenericRead | vrn::stream::kGenericWrite, vrn::stream::kOpenAlways,
                       vrn::stream::kFileAttributeNormal, true,
                       vrn::stream::kFileShareRead | vrn::stream::kFileShareWrite | vrn::stream::kFileShareDelete);
  auto* image = new CImageItem();
  image->AddRef();
  if (ok) {
    struct stat st {};
    const bool empty = ::fstat(file->GetHandle(), &st) == 0 && st.st_size == 0;
    if (empty) {
      ok = image->Write(file.get()) && file->SetEndOfFile();  // an empty file, new or left so, starts afresh
    } else {
      // Properties and metadata load, data segments are skipped; what follows the root (a tail that a
      // killed writer left) is cut off, so appends continue right after the last whole segment.
      image->SetSkipData(true);
      image->CheckHeader(file.get());
      image->SetSkipData(false);
      ok = image->WasLoaded() && image->GetProperties() != nullptr;
      if (ok) {
        file->Seek(image->GetAppendPosition(), true);
        ok = file->SetEndOfFile();
      }
    }
  }
  if (!ok) {
    image->Release();
    run.failed = true;
    SetState(state, kRecorderStopped);
    LogActionMessage(0, "Can't open file \"{}\" for recording\n", WideToUtf8(run.path));
    return;
  }
  run.file = std::move(file);
  run.image = image;
  SetState(state, kRecorderWriting);
}

void AppendToRun(CImageRecorder::CRun& run, const std::shared_ptr<CImageRecorder::CState>& state,
                 vrn::stream::CItem* segment) {
  if (!run.failed && run.file && run.image) {
    vrn::stream::CFileStream& file = *run.file;
    int syncError = 0;
    // The segment's bytes reach the disk before the root's length covers them.
    const bool ok = run.image->AppendSegment(&file, segment, [&] {
      if (::fdatasync(file.GetHandle()) == 0) return true;
      syncError = errno;
      return false;
    });
    if (!ok) FailRun(run, state, syncError != 0 ? syncError : WriteError(file));
  }
  segment->Release();
}

void CloseRun(CImageRecorder::CRun& run, const std::weak_ptr<CImageRecorder::CState>& weakState) {
  const std::shared_ptr<CImageRecorder::CState> state = weakState.lock();
  if (run.file) {
    if (!run.failed && ::fdatasync(run.file->GetHandle()) != 0 && state) FailRun(run, state, errno);
    if (!run.file->Close() && !run.failed && state) FailRun(run, state, errno);
    run.file.reset();
  }
  if (run.image != nullptr) {
    run.image->Release();
    run.image = nullptr;
  }
  if (state) SetState(state, kRecorderStopped);
}

}  // namespace

CImageRecorder::CImageRecorder(std::wstring path, CImageRecorderOptions options)
    : m_path(std::move(path)), m_options(std::move(options)),
      m_strand(std::make_shared<Strand>(PoolOf(m_options))) {}

CImageRecorder::~CImageRecorder() {
  CancelIdleCheck();
  std::lock_guard lock(m_mutex);
  if (m_segment != nullptr) m_segment->Release();
  m_segment = nullptr;
}

std::wstring CImageRecorder::MakeFilePath(const GUID& first, const GUID& second, bool temporary) {
  return MakeRecordingPath(first, second, temporary);
}

void CImageRecorder::Start() {
  std::lock_guard order(m_startStop);
  bool running;
  {
    std::lock_guard lock(m_mutex);
    running = m_run != nullptr;
  }
  if (running) {  // a second Start finishes the running file first
    CancelIdleCheck();
    std::shared_ptr<CRun> old;
    {
      std::lock_guard lock(m_mutex);
      CloseSegment();
      old = std::move(m_run);
      m_run.reset();
    }
    boost::asio::post(*m_strand, [old, state = std::weak_ptr<CState>(m_state)] { CloseRun(*old, state); });
  }
  auto run = std::make_shared<CRun>(m_path);
  {
    std::lock_guard lock(m_mutex);
    m_run = run;
    NewDataSegment();
  }
  boost::asio::post(*m_strand, [run, state = m_state] { OpenRun(*run, state); });
  m_lastPacketMs = (m_options.tickClock ? *m_options.tickClock : *plat::Clock()).NowMs();
  std::lock_guard timerLock(m_timerMutex);
  m_started = true;
  ArmIdleCheck();
}

void CImageRecorder::ArmIdleCheck() {
  m_idleTimer = std::make_shared<CDeadlineTimer>(m_strand);
  m_idleTimer->Start(m_options.idleCheckMs, [this] { OnIdleCheck(); });
  m_checking = true;
}

void CImageRecorder::CancelIdleCheck() {
  std::shared_ptr<CDeadlineTimer> timer;
  {
    std::lock_guard timerLock(m_timerMutex);
    m_started = false;
    m_checking = false;
    timer = std::move(m_idleTimer);
    m_idleTimer.reset();
  }
  if (timer) timer->Cancel();  // waits for a check running on the strand, which may take this lock
}

void CImageRecorder::Stop() {
  std::lock_guard order(m_startStop);
  CancelIdleCheck();
  std::shared_ptr<CRun> run;
  {
    std::lock_guard lock(m_mutex);
    CloseSegment();
    run = std::move(m_run);
    m_run.reset();
  }
  if (run) boost::asio::post(*m_strand, [run, state = std::weak_ptr<CState>(m_state)] { CloseRun(*run, state); });
}

void CImageRecorder::WhenWritten(std::function<void()> done) {
  if (done) boost::asio::post(*m_strand, std::move(done));
}

void CImageRecorder::StartNewSegment() {
  std::lock_guard lock(m_mutex);
  if (!m_run) return;
  CloseSegment();
  NewDataSegment();
}

bool CImageRecorder::Write(const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr || count > 0xFFFF) return false;
  const plat::IClock& ticks = m_options.tickClock ? *m_options.tickClock : *plat::Clock();
  const CSystemTime now = m_options.wallClock ? m_options.wallClock() : CSystemTime::Now();
  std::lock_guard lock(m_mutex);
  if (m_segment == nullptr || !m_run || m_run->failed) return false;
  m_lastPacketMs = ticks.NowMs();
  ++m_packetCount;
  // The check ends while the recorder is idle (so a pool that stops never waits on it); the first
  // packet after that starts it again, no later one touches it.
  if (!m_checking.load(std::memory_order_relaxed)) {
    std::lock_guard timerLock(m_timerMutex);
    if (m_started && !m_checking) ArmIdleCheck();
  }
  std::uint64_t elapsed = CSystemTime::DiffMilliseconds(now, m_segment->GetSegmentTime()->GetBegin());
  if (elapsed > 10000) {  // also a clock set back, whose difference wraps to a huge value
    CloseSegment();
    NewDataSegment();
    elapsed = 0;
  }
  m_segment->GetPackets()->AddPacket(static_cast<std::uint16_t>(elapsed), bytes, count);
  return true;
}

bool CImageRecorder::HasMetaData(const std::uint8_t* streamId16) {
  return m_recordedStreams.count(std::vector<std::uint8_t>(streamId16, streamId16 + kStreamIdSize)) != 0;
}

void CImageRecorder::OnStreamInfo(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& metaData) {
  m_recordedStreams.insert(std::vector<std::uint8_t>(streamId16, streamId16 + kStreamIdSize));
  auto* segment = new CImageMetaDataSegmentItem();
  segment->AddRef();
  segment->SetMetaData(metaData);
  std::lock_guard lock(m_mutex);
  if (m_run) {
    CloseSegment();
    NewDataSegment();
  }
  WriteSegment(segment);
}

void CImageRecorder::OnMetaData(const std::uint8_t* streamId16) {
  auto* segment = new CImageMetaDataSegmentItem();
  segment->AddRef();
  segment->SetStreamId(streamId16);
  std::lock_guard lock(m_mutex);
  if (m_run) {
    CloseSegment();
    NewDataSegment();
  }
  WriteSegment(segment);
}

void CImageRecorder::GetCurrentStreamId(std::uint8_t* streamId16) {
  std::memcpy(streamId16, m_currentStreamId, sizeof m_currentStreamId);
}

void CImageRecorder::SetCurrentStreamId(const std::uint8_t* streamId16) {
  std::memcpy(m_currentStreamId, streamId16, sizeof m_currentStreamId);
}

void CImageRecorder::NewDataSegment() {
  auto* segment = new CImageDataSegmentItem();
  segment->AddRef();
  segment->GetSegmentTime()->SetBegin(m_options.wallClock ? m_options.wallClock() : CSystemTime::Now());
  m_segment = segment;
}

void CImageRecorder::CloseSegment() {
  CImageDataSegmentItem* segment = m_segment;
  m_segment = nullptr;
  if (segment == nullptr) return;
  if (segment->GetPackets()->IsEmpty()) {
    segment->Release();  // an idle input costs no disk space
    return;
  }
  segment->GetSegmentTime()->SetEnd(m_options.wallClock ? m_options.wallClock() : CSystemTime::Now());
  WriteSegment(segment);
}

void CImageRecorder::WriteSegment(vrn::stream::CItem* segment) {
  const std::shared_ptr<CRun> run = m_run;
  if (!run || run->failed) {
    segment->Release();
    return;
  }
  SetState(m_state, kRecorderWriting);
  boost::asio::post(*m_strand, [run, state = m_state, segment] { AppendToRun(*run, state, segment); });
}

void CImageRecorder::OnIdleCheck() {
  const plat::IClock& ticks = m_options.tickClock ? *m_options.tickClock : *plat::Clock();
  const std::uint64_t count = m_packetCount.load();
  if (count == m_idleAtCount) return;  // idle already since the last packet
  if (ticks.NowMs() - m_lastPacketMs.load() < m_options.idleMs) return;
  m_idleAtCount = count;
  {
    std::lock_guard lock(m_mutex);
    if (!m_run || m_run->failed) return;
    // The segment with the last packets is written (an empty one is dropped) and a fresh one begins.
    CloseSegment();
    NewDataSegment();
  }
  SetState(m_state, kRecorderIdle);
  std::lock_guard timerLock(m_timerMutex);
  if (m_idleTimer) m_idleTimer->Cancel();  // from its own handler: no further call
  m_idleTimer.reset();
  m_checking = false;
}

}  // namespace q7
