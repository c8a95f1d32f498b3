/*
 * Plays a log file at the pace of the playback clock: control operations posted to a strand start,
 * pause, move or end one playback thread, which fetches one slot's packets per tick and offers
 * them to a callback. The state tells the thread whether to play, wait or end; the abort flag and
 * two events get it out of its waits. PlayThread does not lock the control mutex itself, so an
 * operation can hold that mutex while it joins the thread and then replace the file or position.
 */
#include "server/playback/log_file_player.h"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <cstring>

#include "common/app/conversion.h"
#include "common/app/log_mgr.h"

#include "common/app/path_utils.h"
#include "platform/base/thread.h"
#include "server/pipeline/packet.h"
#include "server/playback/playback_log.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"

namespace q7 {

std::uint64_t LogSlotAdvance(std::uint64_t slotDuration) {
  if (slotDuration == 0) return 0;
  return 1000 % slotDuration == 0 ? slotDuration : slotDuration + 1000 % slotDuration;
}

CLogFilePlayer::CLogFilePlayer(const std::wstring& path) : m_path(path) {
  if (IServerContext* context = GetServerContext()) m_strand = std::make_shared<Strand>(context->GetIOService());
  OpenFile();
}

CLogFilePlayer::~CLogFilePlayer() {
  std::lock_guard lock(m_controlMutex);
  if (m_thread.joinable()) {
    SetState(eStopping);
    JoinThread(true);
    SetState(eStopped);
  }
}

// ---- the file ----

bool CLogFilePlayer::Open(const std::wstring& path) {
  {
    std::lock_guard lock(m_pathMutex);
    m_path = path;
    CanonicalizePath(m_path);
  }
  // The path lock must be released by now: OpenFile reads the path back through GetFileName, which
  // takes the same non-recursive mutex.
  return OpenFile();
}

std::wstring CLogFilePlayer::GetFileName() {
  std::lock_guard lock(m_pathMutex);
  return m_path;
}

std::wstring CLogFilePlayer::GetDisplayName() { return ResolveLogFilePath(GetFileName()); }

bool CLogFilePlayer::OpenFile() {
  const std::wstring path = GetDisplayName();
  if (path.empty() || !PathExists(path)) return false;
  if (IsDirectory(path)) {
    LogPlayback(kLogError, fmt::format("File '{}' cannot be played: it is a folder", WideToUtf8(path)));
    return false;
  }
  auto file = std::make_unique<CLogFile>(path);
  if (IServerContext* context = GetServerContext(); context != nullptr && !file->GetMetaData().empty())
    context->StoreMetaData(file->GetStreamId().data(), file->GetMetaData().data(), file->GetMetaData().size());
  std::lock_guard lock(m_controlMutex);
  // A new file never meets a thread still playing the old one.
  if (m_thread.joinable()) {
    SetState(eStopping);
    JoinThread(true);
    SetState(eStopped);
  }
  m_file = std::move(file);
  const std::uint64_t rate = std::uint64_t(std::max(0, m_file->GetHeaderRate()));
  // A header rate, slot count or logger clock of 0 has no time: such a file plays as empty.
  const bool timed = rate != 0 && m_file->GetSlotsPerSecond() > 0 && m_file->GetClock() > 0;
  m_begin = 0;
  // 500 samples at a header rate of 20 end at 25000 ms.
  m_end = timed ? std::uint64_t(m_file->GetSampleCount()) * 1000 / rate : 0;
  m_position = 0;
  // Kept at 1 or more because DoSeek divides by it: a rate of 2000 would otherwise give 0.
  m_slotStep = rate != 0 ? std::max<std::uint64_t>(1, 1000 / rate) : 1;
  return true;
}

// ---- media control ----

std::pair<std::uint64_t, std::uint64_t> CLogFilePlayer::GetRange() {
  const std::uint64_t begin = m_begin, end = m_end;
  return {end - begin, begin};
}

void CLogFilePlayer::NotifyStatus() {
  const std::uint64_t begin = m_begin, end = m_end, position = m_position;
  if (begin < end && position >= begin) m_progress(float(position - begin) * 100.0f / float(end - begin));
  const EPlaybackState state = m_state.load();
  m_stateCallback(state, state);
}

void CLogFilePlayer::SetState(EPlaybackState state) {
  const EPlaybackState old = m_state.exchange(state);
  if (old == state) return;
  m_stateEvent.Set();
  m_stateCallback(old, state);
}

void CLogFilePlayer::Progress() {
  const std::uint64_t begin = m_begin, end = m_end, position = m_position;
  if (begin < end) m_progress(float(position - begin) * 100.0f / float(end - begin));
}

template <class Operation>
void CLogFilePlayer::Post(Operation operation) {
  // A request made while the player is not marked open is dropped, not queued. The posted handler
  // holds a shared pointer, so the player outlives it; this needs a player owned by a shared_ptr,
  // or shared_from_this throws.
  if (!m_open || !m_strand) return;
  boost::asio::post(*m_strand, [self = shared_from_this(), operation] { operation(*self); });
}

void CLogFilePlayer::Play() { Post([](CLogFilePlayer& p) { p.DoPlay(); }); }
void CLogFilePlayer::Pause() { Post([](CLogFilePlayer& p) { p.DoPause(); }); }
void CLogFilePlayer::Stop() { Post([](CLogFilePlayer& p) { p.DoStop(); }); }
void CLogFilePlayer::Seek(std::uint64_t position) { Post([position](CLogFilePlayer& p) { p.DoSeek(position); }); }

void CLogFilePlayer::SetPacketCallback(PacketCallback callback) {
  std::lock_guard lock(m_callbackMutex);
  m_packetCallback = std::move(callback);
}

// ---- control operations (strand) ----

void CLogFilePlayer::DoPlay() {
  std::lock_guard lock(m_controlMutex);
  m_lastProgress = 0;
  if (m_begin >= m_end) {
    SetState(eStopped);
    return;
  }
  // A thread that ran to its end is still joinable, with the state eStopped. It is joined first,
  // because assigning to a joinable std::thread terminates the process. A paused thread is kept,
  // and SetState(ePlaying) below wakes it through m_stateEvent.
  if (!m_thread.joinable() || m_state.load() == eStopped) {
    if (m_thread.joinable()) {
      SetState(eStopping);
      JoinThread(true);
    }
    StartThread();
  }
  SetState(ePlaying);
}

void CLogFilePlayer::DoPause() {
  EPlaybackState playing = ePlaying;
  // One atomic step, because the playback thread may set eStopped at the same moment; a separate
  // test and store could overwrite that.
  if (m_state.compare_exchange_strong(playing, ePaused)) {
    m_stateEvent.Set();
    m_stateCallback(ePlaying, ePaused);
  }
}

void CLogFilePlayer::DoStop() {
  std::lock_guard lock(m_controlMutex);
  SetState(eStopping);
  JoinThread(true);
  // Written after the join, because the playback thread stores its own position after each slot.
  m_position = m_begin.load();
  m_lastProgress = 0;
  SetState(eStopped);
}

void CLogFilePlayer::DoSeek(std::uint64_t position) {
  std::lock_guard lock(m_controlMutex);
  const EPlaybackState before = m_state.load();
  if (m_thread.joinable()) {
    SetState(eStopping);
    // No end packet goes out, since a playing player goes on from the new position. A paused one
    // ends up stopped there and needs Play.
    JoinThread(false);
    SetState(eStopped);
  }
  // With a step of 100, position 12345 becomes 12300 and then 12000.
  std::uint64_t p = position / m_slotStep * m_slotStep;
  p -= p % 1000;
  m_position = p;
  m_lastProgress = 0;
  NotifyStatus();
  if (before == ePlaying) StartThread();
}

// Callers set eStopping first: the pause loop resets m_stateEvent and then checks only the state
// before waiting, so a wake sent just before that reset would be lost if the state still read
// ePaused. Both events are set because the thread may be in either wait.
void CLogFilePlayer::JoinThread(bool closingPacket) {
  if (!m_thread.joinable()) return;
  m_closingPacket = closingPacket;
  m_abort = true;
  m_wake.Set();
  m_stateEvent.Set();
  m_clock->Interrupt();
  m_thread.join();
  m_abort = false;
  m_wake.Reset();
  m_closingPacket = true;
}

void CLogFilePlayer::StartThread() {
  m_abort = false;
  m_wake.Reset();
  m_thread = std::thread([this] { PlayThread(ePlaying); });
}

// ---- the playback thread ----

void CLogFilePlayer::OfferControlPacket(std::uint8_t type, std::uint16_t payloadLength) {
  std::lock_guard lock(m_callbackMutex);
  if (!m_packetCallback) return;
  CPacket* packet = AllocPacket();
  packet->SetType(type);
  packet->SetPayloadLength(payloadLength);
  std::memset(packet->Payload(), 0, payloadLength);  // pool buffers keep earlier bytes
  if (!m_packetCallback(packet)) ReleasePacket(packet);
}

void CLogFilePlayer::Deliver(std::vector<CPacket*>& packets) {
  for (CPacket* packet : packets)
    if (!m_packetCallback || !m_packetCallback(packet)) ReleasePacket(packet);
  packets.clear();
}

void CLogFilePlayer::PlayThread(EPlaybackState state) {
  plat::SetCurrentThreadName("Q7 LD playback", "Q7 ld play");
  SetState(state);
  m_lastProgress = 0;
  CLogFile& file = *m_file;  // the control mutex keeps it while this thread runs
  file.Reset(0);
  const std::uint32_t slots = std::uint32_t(std::max(0, file.GetSlotsPerSecond()));
  const std::uint32_t interval = m_tick.GetInterval();
  if ((interval == 0 ? 0 : 1000 / interval) != slots) m_tick = CStopwatch(slots, m_clock);
  m_tick.Restart();
  OfferControlPacket(kPacketSilence, 4);

  const std::uint64_t begin = m_begin, end = m_end;
  bool lost = false;  // the file no longer holds what it held when opened
  if (begin < end) {
    std::uint64_t offset = 0;
    const std::uint64_t advance = LogSlotAdvance(file.GetSlotDuration());
    for (;;) {
      while (!m_abort && m_position < end) {
        EPlaybackState now = m_state.load();
        if (now == ePaused) {
          Progress();
          // The event may still be set by the change to paused: reset, look again, then wait.
          while (!m_abort) {
            m_stateEvent.Reset();
            if (m_state.load() != ePaused) break;
            m_stateEvent.Wait();
          }
          m_lastProgress = 0;
          now = m_state.load();
        }
        if (now != ePlaying) {
          // Stopping: the control operation sets abort next; wait for it without spinning.
          if (!m_abort) m_clock->Wait(m_wake, 1);
          continue;
        }
        if (m_tick.Tick()) {
          // Held over both reading and delivery, so once SetPacketCallback returns, the old
          // callback gets no further packet.
          std::lock_guard lock(m_callbackMutex);
          const std::uint64_t position = m_position;
          // The first time keeps rising over repeated passes; the second is the place in the file.
          if (!file.GetPackets(m_slotPackets, position + offset, position)) {
            lost = true;
            break;
          }
          Deliver(m_slotPackets);
          m_position = position + advance;
        } else {
          const std::uint32_t remaining = m_tick.GetRemaining();
          // Ends 5 short of the tick, then goes on in steps of 1, so that a long wait does not
          // overrun it: 80 remaining waits 75.
          m_clock->Wait(m_wake, remaining > 5 ? remaining - 5 : 1);
        }
        const std::uint64_t position = m_position;
        // From 0 with slots of 100 ms, reports come at 200, 400 and so on, as the gap must exceed
        // 100. A position behind the last report means a new pass; testing that first keeps the
        // unsigned difference from wrapping.
        if (position < m_lastProgress || position - m_lastProgress > 100) {
          Progress();
          m_lastProgress = position;
        }
      }
      if (lost || m_abort || !m_repeat || m_state.load() != ePlaying) break;
      // The next pass continues the log time from the next whole second after this one.
      m_position = begin;
      offset += end - begin;
      // A pass of 12340 ms raises the offset to 12340 and then to 13000; an offset already on a
      // whole second stays.
      offset += (1000 - offset % 1000) % 1000;
      file.Reset(std::uint32_t(offset));
    }
  }
  if (lost)
    LogPlayback(kLogError, fmt::format("File '{}' was cut short or replaced while it played (it no longer holds "
                                       "what it held when opened); its playback ends",
                                       WideToUtf8(file.GetPath())));
  SetState(eStopped);
  if (m_closingPacket) OfferControlPacket(kPacketEndOfPlayback, 1);
  NotifyStatus();
}

}  // namespace q7
