// Plays a logged-data file as a live packet source: a playback thread asks the file for one slot's
// packets per tick of the playback clock and hands them to the owning input. Play, Pause, Stop and Seek
// run on the player's strand of the I/O pool; the thread lives from Play (or a Seek while playing) until
// its passes end or a control operation joins it. Times are milliseconds of log time from the file's start.
#pragma once

#include <utility>  // before Asio (see io_service.h)

#include <boost/asio/io_context_strand.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sync.h"
#include "server/playback/log_file.h"
#include "server/transports/file_players.h"
#include "common/app/stopwatch.h"

namespace q7 {

class CLogFilePlayer final : public ILogFilePlayer, public std::enable_shared_from_this<CLogFilePlayer> {
 public:
  // Opens the file at path (the input passes an empty one). The strand is made on the server
  // context's pool; without a context the control operations do nothing.
  explicit CLogFilePlayer(const std::wstring& path = {});
  // Stops a running playback thread before anything else goes.
  ~CLogFilePlayer() override;
  CLogFilePlayer(const CLogFilePlayer&) = delete;
  CLogFilePlayer& operator=(const CLogFilePlayer&) = delete;

  // IMediaControl. No speed, range or blank skipping; the auto-play flag is kept only so that an input
  // of a program without playback views starts playing (it is clear unless set).
  void SetSpeed(int) override {}
  int GetSpeed() override { return 0; }
  EPlaybackState GetState() override { return m_state.load(); }
  void SetRepeat(bool repeat) override { m_repeat = repeat; }
  bool GetRepeat() override { return m_repeat; }
  void SetAutoPlay(bool on) override { m_autoPlay = on; }
  bool GetAutoPlay() override { return m_autoPlay; }
  void SetSkipBlanks(std::uint64_t) override {}
  void NotifyStatus() override;
  void SetRange(std::uint64_t, std::uint64_t) override {}
  std::pair<std::uint64_t, std::uint64_t> GetRange() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  // Posted unclamped; the position goes down to its slot and then to a whole second.
  void Seek(std::uint64_t position) override;
  void SetProgressCallback(ProgressCallback callback) override { m_progress.Set(std::move(callback)); }
  void SetStateCallback(StateCallback callback) override { m_stateCallback.Set(std::move(callback)); }

  // ILogFilePlayer.
  bool Open(const std::wstring& path) override;
  std::wstring GetFileName() override;
  // The stored path, a relative one against the configuration's folder.
  std::wstring GetDisplayName() override;
  void MarkOpen() override { m_open = true; }
  void MarkClosed() override { m_open = false; }
  bool IsOpen() override { return m_open; }
  void SetPacketCallback(PacketCallback callback) override;

  // Opens the file at the display name, when a file is there; else the previous file stays.
  bool OpenFile();
  // The log time of the next slot to play.
  std::uint64_t GetPosition() const { return m_position.load(); }

 private:
  using Strand = boost::asio::io_context::strand;

  template <class Operation>
  void Post(Operation operation);
  void DoPlay();
  void DoPause();
  void DoStop();
  void DoSeek(std::uint64_t position);
  // Ends the playback thread (control mutex held): abort, wake, join.
  void JoinThread(bool closingPacket);
  void StartThread();
  void PlayThread(EPlaybackState state);
  void SetState(EPlaybackState state);
  void Progress();
  // A type-3 or type-4 packet of a zero payload, offered under the callback mutex.
  void OfferControlPacket(std::uint8_t type, std::uint16_t payloadLength);
  // Offers each packet in order (callback mutex held); those not taken go back to the pool.
  void Deliver(std::vector<CPacket*>& packets);

  std::mutex m_pathMutex;
  std::wstring m_path;
  std::atomic<EPlaybackState> m_state{eStopped};
  plat::Event m_stateEvent{true};
  plat::Event m_wake{true};  // set with abort: cuts a pacing wait short
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_abort{false};
  std::atomic<bool> m_repeat{false};
  std::atomic<bool> m_autoPlay{false};
  std::atomic<std::uint64_t> m_begin{0};
  std::atomic<std::uint64_t> m_end{0};
  std::uint64_t m_slotStep = 1;
  std::atomic<std::uint64_t> m_position{0};
  std::atomic<std::uint64_t> m_lastProgress{0};
  std::mutex m_callbackMutex;  // the packet callback and the delivery of one slot
  PacketCallback m_packetCallback;
  std::shared_ptr<IPlaybackClock> m_clock = PlaybackClock();  // the stopwatch's, taken at construction
  CStopwatch m_tick{100, m_clock};
  std::shared_ptr<Strand> m_strand;
  std::mutex m_controlMutex;  // the thread and the file, between the strand, Open and the destructor
  std::thread m_thread;
  std::atomic<bool> m_closingPacket{true};
  CCallbackHolder<void(float)> m_progress;
  CCallbackHolder<void(EPlaybackState, EPlaybackState)> m_stateCallback;
  std::unique_ptr<CLogFile> m_file;
  std::vector<CPacket*> m_slotPackets;  // playback thread only
};

// How far a tick moves the position: the slot duration, raised by 1000 mod it when it does not divide a second.
std::uint64_t LogSlotAdvance(std::uint64_t slotDuration);

}  // namespace q7
