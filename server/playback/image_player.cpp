#include "server/playback/image_player.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <stdexcept>

#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/stream/src/byte_order.h"
#include "platform/base/thread.h"
#include "server/core/memory_map_chunked_stream.h"
#include "server/pipeline/packet.h"
#include "server/playback/image_items.h"
#include "server/playback/playback_log.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"

namespace q7 {

namespace {

constexpr double kSpeedFactors[10] = {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 1000.0, 0.5, 0.2, 0.1};
constexpr std::uint64_t kFileTimePerMs = 10000;
// Recorded time between progress reports during playback: 100 ms.
constexpr std::uint64_t kProgressStep = 1000000;

CIOService& PoolOf(const CImagePlayerOptions& options) {
  if (options.io != nullptr) return *options.io;
  IServerContext* context = GetServerContext();
  if (context == nullptr) throw std::runtime_error("image player: no I/O pool to run its control operations on");
  return context->GetIOService();
}

// A counted image root that releases itself.
struct CRootRef {
  stream::CImageItem* root = new stream::CImageItem();
  CRootRef() { root->AddRef(); }
  ~CRootRef() { root->Release(); }
  CRootRef(const CRootRef&) = delete;
  CRootRef& operator=(const CRootRef&) = delete;
};

std::uint64_t PropertyTime(vrn::stream::CPropertiesItem& properties, const char* name) {
  SYSTEMTIME st{};
  if (!properties.GetValue(name, st)) return 0;
  CSystemTime time;
  time.Assign(st);
  return time.ToFileTime();
}

}  // namespace

double CImagePlayer::SpeedFactor(int index) { return index >= 0 && index < 10 ? kSpeedFactors[index] : 1.0; }

CImagePlayer::CImagePlayer(const std::wstring& path, CImagePlayerOptions options)
    : m_clock(100, options.clock), m_strand(std::make_shared<boost::asio::io_context::strand>(PoolOf(options))) {
  OpenFile(path);
}

CImagePlayer::~CImagePlayer() {
  if (!m_thread.joinable()) return;
  // As Stop does, without telling a state callback whose owner is going away; the state change
  // also ends a paused wait.
  m_state.store(eStopping);
  m_stateEvent.Set();
  m_abort = true;
  Wake();
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();  // the last owner let go inside a callback of the thread: it ends on its own
  else
    m_thread.join();
}

// ---- media control ----

void CImagePlayer::SetSpeed(int index) {
  plat::CriticalSectionLock lock(m_pacingLock);
  m_speed = index;
  m_basePosition = 0;
  m_baseClock = 0;
}

int CImagePlayer::GetSpeed() {
  plat::CriticalSectionLock lock(m_pacingLock);
  return m_speed;
}

void CImagePlayer::SetRepeat(bool repeat) {
  plat::CriticalSectionLock lock(m_pacingLock);
  m_repeat = repeat;
}

bool CImagePlayer::GetRepeat() {
  plat::CriticalSectionLock lock(m_pacingLock);
  return m_repeat;
}

void CImagePlayer::ReportProgress(std::uint64_t position) {
  const std::uint64_t begin = m_begin.load(), end = m_end.load();
  if (end <= begin || position < begin) return;
  m_progress(static_cast<float>(static_cast<double>(position - begin) * 100.0 / static_cast<double>(end - begin)));
}

void CImagePlayer::NotifyStatus() {
  ReportProgress(m_position.load());
  const EPlaybackState state = m_state.load();
  m_stateChanged(state, state);
}

void CImagePlayer::SetRange(std::uint64_t begin, std::uint64_t duration) {
  if (m_state.load() != eStopped) return;
  std::uint64_t end = m_end.load();
  if (duration != 0) end = begin + duration;
  if (begin >= end) begin = end = 0;
  m_begin = begin;
  m_end = end;
}

std::pair<std::uint64_t, std::uint64_t> CImagePlayer::GetRange() {
  const std::uint64_t begin = m_begin.load();
  return {m_end.load() - begin, begin};
}

template <class Operation>
void CImagePlayer::Post(Operation operation) {
  if (!m_open) return;
  boost::asio::post(*m_strand, [self = shared_from_this(), operation] { operation(*self); });
}

void CImagePlayer::Play() {
  Post([](CImagePlayer& self) { self.DoPlay(); });
}

void CImagePlayer::Pause() {
  Post([](CImagePlayer& self) { self.DoPause(); });
}

void CImagePlayer::Stop() {
  Post([](CImagePlayer& self) { self.DoStop(); });
}

void CImagePlayer::Seek(std::uint64_t position) {
  if (!m_open) return;
  Clamp64(position, m_begin.load(), m_end.load());
  Post([position](CImagePlayer& self) { self.DoSeek(position); });
}

// ---- the file ----

bool CImagePlayer::Open(const std::wstring& path) {
  std::wstring canonical;
  SetCanonicalPath(canonical, path);
  {
    std::lock_guard lock(m_pathLock);
    m_path = canonical;
  }
  return OpenFile(canonical);
}

std::wstring CImagePlayer::GetFileName() {
  std::lock_guard lock(m_pathLock);
  return m_path;
}

void CImagePlayer::SetDataCallback(DataCallback callback) {
  plat::CriticalSectionLock lock(m_callbackLock);
  m_data = std::move(callback);
}

bool CImagePlayer::OpenFile(const std::wstring& path) {
  if (path.empty() || !PathExists(path)) return false;
  const std::string name = WideToUtf8(path);
  CMemoryMapChunkedStream file;
  // A FIFO or device is refused without blocking; a folder does not open either.
  if (IsDirectory(path) || !file.Open(path)) {
    LogPlayback(kLogError, fmt::format("Image file '{}' cannot be played: {}", name, UnplayableFileReason(path)));
    return false;
  }
  CRootRef ref;
  ref.root->SetSkipData(true);
  ref.root->metaDataCallback = [](const vrn::stream::Bytes& document) {
    IServerContext* context = GetServerContext();
    if (context == nullptr || document.empty()) return;
    const GUID digest = Md5OfBuffer(document.data(), document.size());
    context->StoreMetaData(GuidBytes(digest), document.data(), document.size());
  };
  ref.root->CheckHeader(&file);
  file.Close();
  if (!ref.root->WasLoaded()) {
    LogPlayback(kLogError, fmt::format("Image file '{}' cannot be played: it holds no recording (its header is "
                                       "not one this program writes, or it is cut short)",
                                       name));
    return false;
  }
  if (ref.root->WasCutShort())
    LogPlayback(kLogWarning, fmt::format("Image file '{}' is cut short: it plays to its last whole segment", name));
  vrn::stream::CPropertiesItem* properties = ref.root->GetProperties();
  std::int32_t version = 0;
  if (properties == nullptr || !properties->GetValue("version", version) || version > 2) return true;
  const std::uint64_t fileBegin = PropertyTime(*properties, "begin_time");
  const std::uint64_t fileEnd = PropertyTime(*properties, "end_time");
  std::uint64_t begin = m_begin.load(), end = m_end.load();
  if (begin < fileBegin) begin = fileBegin;
  if (fileEnd < end)
    end = fileEnd;
  else if (end == 0)
    end = fileEnd;
  if (begin >= end) begin = end = 0;
  m_begin = begin;
  m_end = end;
  return true;
}

// ---- control operations, on the strand ----

void CImagePlayer::Wake() {
  m_wake.Set();
  m_clock.Clock().Interrupt();
}

void CImagePlayer::JoinThread() {
  m_abort = true;
  Wake();
  if (m_thread.joinable()) m_thread.join();
  m_abort = false;
}

void CImagePlayer::StartThread() {
  // Playing before the thread runs: a short file may end its pass (and set stopped) before this
  // handler would get to it afterwards.
  SetState(ePlaying);
  m_thread = std::thread(&CImagePlayer::ReadThread, this, ePlaying);
}

void CImagePlayer::DoPlay() {
  if (m_begin.load() > m_end.load()) {
    SetState(eStopped);
    return;
  }
  if (!m_thread.joinable() || m_state.load() == eStopped) {
    if (m_thread.joinable()) {
      // Between two passes a repeating thread would play on: it is ended as Stop ends it, abort
      // set before the state changes so that no further pass begins.
      m_abort = true;
      SetState(eStopping);
      JoinThread();
    }
    StartThread();
    return;
  }
  SetState(ePlaying);  // resumes a paused thread
}

void CImagePlayer::DoPause() {
  EPlaybackState playing = ePlaying;
  // Only a playing state: the thread may just have ended its pass.
  if (m_state.compare_exchange_strong(playing, ePaused)) {
    m_stateEvent.Set();
    m_stateChanged(ePlaying, ePaused);
  }
}

void CImagePlayer::DoStop() {
  SetState(eStopping);
  JoinThread();
  m_seekPosition = 0;
  m_position = m_begin.load();
  m_lastProgress = 0;
  SetState(eStopped);
}

void CImagePlayer::DoSeek(std::uint64_t position) {
  const EPlaybackState before = m_state.load();
  if (m_thread.joinable()) {
    SetState(eStopping);
    m_closingPacket = false;
    JoinThread();
    m_closingPacket = true;
    SetState(eStopped);
  }
  m_seekPosition = position;
  m_position = position;
  m_lastProgress = 0;
  NotifyStatus();
  if (before == ePlaying) StartThread();
}

void CImagePlayer::SetState(EPlaybackState state) {
  const EPlaybackState old = m_state.exchange(state);
  if (old == state) return;
  m_stateEvent.Set();
  m_stateChanged(old, state);
}

// ---- the playback thread ----

void CImagePlayer::SendControlPacket(std::uint8_t type, std::uint16_t payloadLength) {
  plat::CriticalSectionLock lock(m_callbackLock);
  if (!m_data) return;
  CPacket* packet = AllocPacket();
  std::uint8_t* bytes = packet->Bytes();
  bytes[0] = 'q';
  bytes[1] = '7';
  bytes[2] = type;
  vrn::stream::StoreBe16(bytes + 3, payloadLength);
  bytes[5] = bytes[6] = 0;
  for (std::uint16_t i = 0; i < payloadLength; ++i) bytes[kPacketHeaderSize + i] = 0;
  try {
    m_data(bytes, kPacketHeaderSize + payloadLength);
  } catch (...) {
    ReleasePacket(packet);
    throw;
  }
  ReleasePacket(packet);
}

bool CImagePlayer::Accepts(std::uint64_t time) const {
  const std::uint64_t seek = m_seekPosition.load(), begin = m_begin.load(), end = m_end.load();
  if (seek == 0 && begin == 0 && end == 0) return true;
  return time >= begin && (end == 0 || time <= end) && time >= seek;
}

bool CImagePlayer::Overlaps(std::uint64_t first, std::uint64_t last) const {
  const std::uint64_t seek = m_seekPosition.load(), begin = m_begin.load(), end = m_end.load();
  if (seek == 0 && begin == 0 && end == 0) return true;
  if (last == 0) return true;  // no end time: its records decide
  return last >= std::max(begin, seek) && (end == 0 || first <= end);
}

void CImagePlayer::ClearBase() {
  plat::CriticalSectionLock lock(m_pacingLock);
  m_basePosition = 0;
  m_baseClock = 0;
}

void CImagePlayer::ReadThread(EPlaybackState state) {
  plat::SetCurrentThreadName("Q7 image playback", "Q7 image play");
  std::wstring path;
  {
    std::lock_guard lock(m_pathLock);
    path = m_path;
  }
  {
    CMemoryMapChunkedStream file;
    CRootRef ref;
    m_wake.Reset();
    ref.root->packetCallback = [this](const CSystemTime& time, const std::uint8_t* bytes, std::size_t count) {
      Pace(time, bytes, count);
    };
    ref.root->stopPredicate = [this] { return m_abort.load(); };
    ref.root->timeFilter = [this](const CSystemTime& time) { return Accepts(time.ToFileTime()); };
    // A segment is opened when it overlaps what is played, though neither of its times lies in it.
    ref.root->segmentFilter = [this](const CSystemTime& first, const CSystemTime& last) {
      return Overlaps(first.ToFileTime(), last.ToFileTime());
    };
    if (file.Open(path)) {
      SendControlPacket(3, 4);
      for (bool first = true; !m_abort && (first || GetRepeat()); first = false) {
        m_position = m_begin.load();
        ClearBase();
        m_lastProgress = 0;
        SetState(state);
        ref.root->CheckHeader(&file);
        SetState(eStopped);
        m_seekPosition = 0;
        file.Seek(0, true);
      }
    }
  }
  // Its one payload byte is written too: a pool buffer holds what its last user left there.
  if (m_closingPacket) SendControlPacket(4, 1);
}

void CImagePlayer::Pace(const CSystemTime& time, const std::uint8_t* bytes, std::size_t count) {
  const std::uint64_t position = time.ToFileTime();
  EPlaybackState state = m_state.load();
  if (state == ePaused) {
    ReportProgress(position);
    // The event is still set by the change to paused: reset it, then look at the state, and only
    // then wait, so that the record is held until the state changes again.
    for (;;) {
      m_stateEvent.Reset();
      state = m_state.load();
      if (state != ePaused) break;
      m_stateEvent.Wait();
    }
    ClearBase();
    m_lastProgress = 0;
  }
  if (state != ePlaying) return;

  std::uint64_t delay = 0;
  {
    plat::CriticalSectionLock lock(m_pacingLock);
    m_position = position;
    const std::uint32_t now = m_clock.Now();
    if (m_baseClock != 0 && m_basePosition != 0) {
      // A record at or before the base is due at once; the base stays, so the error of the records
      // after it does not grow with every group of records of one time.
      if (position > m_basePosition) {
        const double factor = SpeedFactor(m_speed);
        const std::uint64_t recorded = (position - m_basePosition) / kFileTimePerMs;
        const auto played = static_cast<std::uint64_t>(static_cast<double>(now - m_baseClock) * factor);
        if (recorded > played) delay = static_cast<std::uint64_t>(static_cast<double>(recorded - played) / factor);
      }
    } else {
      m_baseClock = now;
      m_basePosition = position;
    }
  }
  const std::uint64_t limit = m_skipBlanks.load();
  if (limit != 0 && delay > limit) {
    // The gap is not waited out: pacing starts afresh at this record, so the records after it keep
    // their recorded pace from here.
    delay = 0;
    plat::CriticalSectionLock lock(m_pacingLock);
    m_basePosition = position;
    m_baseClock = m_clock.Now();
    m_lastProgress = 0;
  }
  const std::uint32_t wait =
      delay < kShortestWaitMs ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, plat::kInfinite - 1));
  if (!m_clock.Clock().Wait(m_wake, wait)) {
    plat::CriticalSectionLock lock(m_callbackLock);
    if (m_data) m_data(bytes, count);
  }
  const std::uint64_t begin = m_begin.load(), end = m_end.load();
  if (end > begin && position - m_lastProgress > kProgressStep) {
    ReportProgress(position);
    m_lastProgress = position;
  }
}

}  // namespace q7
