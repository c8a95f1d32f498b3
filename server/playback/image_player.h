// The image-file player: reads a recording on a playback thread of its own and hands every recorded
// packet to its owner at the pace it was recorded, scaled by a speed factor, optionally over and
// over. Play, Pause, Stop and Seek run one at a time on a strand of the I/O pool; one playback thread
// lives from a Play (or a Seek while playing) until its passes end or a control operation joins it.
// Times and positions are 64-bit file times (100 ns units since 1601, UTC).
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context_strand.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/sync.h"
#include "server/runtime/system_time.h"
#include "server/transports/file_players.h"
#include "common/app/stopwatch.h"

namespace q7 {

class CIOService;

// Where a player runs its control operations and reads its time; tests replace the clock so that
// pacing runs without real time passing.
struct CImagePlayerOptions {
  CIOService* io = nullptr;               // none: the server context's pool
  std::shared_ptr<IPlaybackClock> clock;  // none: the process's playback clock
};

class CImagePlayer final : public IImagePlayer, public std::enable_shared_from_this<CImagePlayer> {
 public:
  static constexpr std::uint64_t kDefaultSkipBlanksMs = 15000;
  // Pacing waits shorter than this are not waited at all.
  static constexpr std::uint32_t kShortestWaitMs = 10;

  // The factor of a speed index; any index outside the table plays at 1.0.
  static double SpeedFactor(int index);

  // Opens the path (an empty one opens nothing). Throws std::runtime_error when there is no I/O pool.
  explicit CImagePlayer(const std::wstring& path = {}, CImagePlayerOptions options = {});
  // Stops a playback thread that still runs (abort, wake, join) before anything else goes.
  ~CImagePlayer() override;
  CImagePlayer(const CImagePlayer&) = delete;
  CImagePlayer& operator=(const CImagePlayer&) = delete;

  // IMediaControl
  void SetSpeed(int index) override;
  int GetSpeed() override;
  EPlaybackState GetState() override { return m_state.load(); }
  void SetRepeat(bool repeat) override;
  bool GetRepeat() override;
  void SetAutoPlay(bool on) override { m_autoPlay = on; }
  bool GetAutoPlay() override { return m_autoPlay; }
  void SetSkipBlanks(std::uint64_t ms) override { m_skipBlanks = ms; }
  void NotifyStatus() override;
  void SetRange(std::uint64_t begin, std::uint64_t duration) override;
  std::pair<std::uint64_t, std::uint64_t> GetRange() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  // Clamped into the range first.
  void Seek(std::uint64_t position) override;
  void SetProgressCallback(ProgressCallback callback) override { m_progress.Set(std::move(callback)); }
  void SetStateCallback(StateCallback callback) override { m_stateChanged.Set(std::move(callback)); }

  // IFilePlayer
  // Stores the path made canonical and opens it (OpenFile).
  bool Open(const std::wstring& path) override;
  std::wstring GetFileName() override;
  void MarkOpen() override { m_open = true; }
  void MarkClosed() override { m_open = false; }
  bool IsOpen() override { return m_open; }

  // IImagePlayer
  void SetDataCallback(DataCallback callback) override;
  bool IsStopping() override { return m_abort.load(); }

  // Reads the file's header on the calling thread: its time range narrows the played range, and
  // each metadata document goes to the server context's metadata cache under its MD5 digest.
  // False (range unchanged) when no image file could be read there.
  bool OpenFile(const std::wstring& path);

  // The position of the record being paced (or where Stop and Seek left it).
  std::uint64_t GetPosition() const { return m_position.load(); }

 private:
  // Runs the operation on the strand with the player held, when the player is marked open.
  template <class Operation>
  void Post(Operation operation);
  void DoPlay();
  void DoPause();
  void DoStop();
  void DoSeek(std::uint64_t position);
  // Sets abort and the wake event, joins the playback thread; abort is clear again afterwards.
  void JoinThread();
  void StartThread();
  void Wake();

  void ReadThread(EPlaybackState state);
  void Pace(const CSystemTime& time, const std::uint8_t* bytes, std::size_t count);
  bool Accepts(std::uint64_t time) const;
  // Whether a data segment from first to last holds records that Accepts may take.
  bool Overlaps(std::uint64_t first, std::uint64_t last) const;
  void ClearBase();
  void ReportProgress(std::uint64_t position);
  // A pool packet of the type with a zero payload of the length, through the data callback.
  void SendControlPacket(std::uint8_t type, std::uint16_t payloadLength);
  void SetState(EPlaybackState state);

  mutable std::mutex m_pathLock;
  std::wstring m_path;
  int m_speed = 0;               // pacing lock
  bool m_repeat = false;         // pacing lock
  std::atomic<bool> m_abort{false};
  std::atomic<EPlaybackState> m_state{eStopped};
  std::atomic<std::uint64_t> m_seekPosition{0};
  std::atomic<std::uint64_t> m_position{0};
  std::uint64_t m_basePosition = 0;  // pacing lock; 0 = no base
  std::uint32_t m_baseClock = 0;     // pacing lock; 0 = no base
  std::uint64_t m_lastProgress = 0;  // the playback thread, or a control operation while there is none
  plat::Event m_stateEvent{true};
  std::atomic<bool> m_open{false};
  std::atomic<std::uint64_t> m_begin{0};
  std::atomic<std::uint64_t> m_end{0};
  std::atomic<bool> m_autoPlay{false};
  std::atomic<std::uint64_t> m_skipBlanks{kDefaultSkipBlanksMs};
  std::atomic<bool> m_closingPacket{true};
  DataCallback m_data;
  plat::CriticalSection m_callbackLock;
  CStopwatch m_clock;
  plat::CriticalSection m_pacingLock;
  std::thread m_thread;
  std::shared_ptr<boost::asio::io_context::strand> m_strand;
  plat::Event m_wake{true};
  CCallbackHolder<void(float)> m_progress;
  CCallbackHolder<void(EPlaybackState, EPlaybackState)> m_stateChanged;
};

}  // namespace q7
