// What the file inputs need of the playback library's players, and where they get them. The players
// live above the transports; the playback library installs a creator for each kind at start-up. A
// build or a test without one runs the inputs without playback: they keep their settings but do not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace q7 {

class CPacket;

// Raises value in place to low, then lowers it to high: high wins when low > high.
inline void Clamp64(std::uint64_t& value, std::uint64_t low, std::uint64_t high) {
  if (value < low) value = low;
  if (value > high) value = high;
}

// A callable that one thread replaces while another calls it, without a lock on the calling side.
// Slot 0 does nothing; the current callable is slot 1 + index. Set writes the slot that is not
// current and flips the index; a call never finds an empty callable. Set also waits until no call
// still runs in the slot it is about to overwrite, so two quick replacements never write a callable
// that a late call is running.
template <class Signature>
class CCallbackHolder;

template <class R, class... Args>
class CCallbackHolder<R(Args...)> {
 public:
  using Callable = std::function<R(Args...)>;

  CCallbackHolder() {
    m_slots[0] = [](Args...) { return R(); };
    m_slots[1] = m_slots[0];
    m_slots[2] = m_slots[0];
  }
  CCallbackHolder(const CCallbackHolder&) = delete;
  CCallbackHolder& operator=(const CCallbackHolder&) = delete;

  // An empty callable installs the do-nothing one.
  void Set(Callable callable) {
    std::lock_guard lock(m_setMutex);
    const int next = 1 - m_index.load(std::memory_order_acquire);
    while (m_calls[next].load(std::memory_order_acquire) != 0) std::this_thread::yield();
    m_slots[1 + next] = callable ? std::move(callable) : m_slots[0];
    m_index.store(next, std::memory_order_release);
  }

  R operator()(Args... args) {
    for (;;) {
      const int index = m_index.load(std::memory_order_acquire);
      m_calls[index].fetch_add(1, std::memory_order_acq_rel);
      if (m_index.load(std::memory_order_acquire) != index) {  // flipped meanwhile: its slot may be rewritten
        m_calls[index].fetch_sub(1, std::memory_order_acq_rel);
        continue;
      }
      struct Leave {
        std::atomic<int>& calls;
        ~Leave() { calls.fetch_sub(1, std::memory_order_acq_rel); }
      } leave{m_calls[index]};
      return m_slots[1 + index](args...);
    }
  }

 private:
  Callable m_slots[3];
  std::atomic<int> m_index{0};
  std::atomic<int> m_calls[2] = {0, 0};
  std::mutex m_setMutex;  // between setters only
};

// The playback control of both players, in its slot order. Times are 64-bit file times of the player.
class IMediaControl {
 public:
  enum EPlaybackState : std::uint32_t {
    eStopping = 0,  // a control operation is stopping the playback thread
    eStopped = 1,   // no playback; initial
    ePlaying = 2,
    ePaused = 3,  // the playback thread waits inside a packet until the state changes
  };
  using ProgressCallback = std::function<void(float percent)>;
  using StateCallback = std::function<void(EPlaybackState before, EPlaybackState after)>;

  virtual ~IMediaControl() = default;

  // Speed index into the factor table; outside 0-9 plays at 1.0.
  virtual void SetSpeed(int index) = 0;
  virtual int GetSpeed() = 0;
  virtual EPlaybackState GetState() = 0;
  virtual void SetRepeat(bool repeat) = 0;
  virtual bool GetRepeat() = 0;
  // Whether starting the input starts playing (off until set).
  virtual void SetAutoPlay(bool on) = 0;
  virtual bool GetAutoPlay() = 0;
  // The longest gap that is waited out, in ms; 0 waits out every gap.
  virtual void SetSkipBlanks(std::uint64_t ms) = 0;
  // Reports the current progress and state to the callbacks.
  virtual void NotifyStatus() = 0;
  // Applied only while stopped; a duration of 0 keeps the end; a begin not before the end means the
  // whole file (0, 0).
  virtual void SetRange(std::uint64_t begin, std::uint64_t duration) = 0;
  // {end - begin, begin}: the duration first.
  virtual std::pair<std::uint64_t, std::uint64_t> GetRange() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void Seek(std::uint64_t position) = 0;
  virtual void SetProgressCallback(ProgressCallback callback) = 0;
  virtual void SetStateCallback(StateCallback callback) = 0;
};

// The open mark that only the input sets and clears, and the file the player was given.
class IFilePlayer : public IMediaControl {
 public:
  // Stores the path and opens the file; the input does not rely on the answer.
  virtual bool Open(const std::wstring& path) = 0;
  // The stored path, as given.
  virtual std::wstring GetFileName() = 0;
  virtual void MarkOpen() = 0;
  virtual void MarkClosed() = 0;
  virtual bool IsOpen() = 0;
};

class IImagePlayer : public IFilePlayer {
 public:
  // A run of the image file's bytes as played.
  using DataCallback = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  // Installed under the player's lock, which every delivery holds: once this returns, the previous
  // callback is not running and is never called again. Empty stops deliveries.
  virtual void SetDataCallback(DataCallback callback) = 0;
  // True while a Stop, a Seek, a restarting Play or the player's end cuts the playback short: a
  // delivery that waits for its receiver to take the bytes gives up.
  virtual bool IsStopping() = 0;
};

class ILogFilePlayer : public IFilePlayer {
 public:
  // A packet built from the logged channels; the callback owns it and answers true.
  using PacketCallback = std::function<bool(CPacket* packet)>;
  // The stored path resolved as ResolveLogFilePath does.
  virtual std::wstring GetDisplayName() = 0;
  // Installed as SetDataCallback is.
  virtual void SetPacketCallback(PacketCallback callback) = 0;
};

using ImagePlayerCreator = std::function<std::shared_ptr<IImagePlayer>()>;
using LogFilePlayerCreator = std::function<std::shared_ptr<ILogFilePlayer>()>;

// Process-wide; an empty creator removes it. Inputs made before the change keep what they have.
void SetImagePlayerCreator(ImagePlayerCreator creator);
void SetLogFilePlayerCreator(LogFilePlayerCreator creator);
// A new player with an empty path, or null when no creator is installed (or it made none).
std::shared_ptr<IImagePlayer> CreateImagePlayer();
std::shared_ptr<ILogFilePlayer> CreateLogFilePlayer();

// A logged-data file name as the player opens it: an absolute path unchanged, a relative one joined to
// the configuration folder and made canonical (relative still when no configuration folder is set).
std::wstring ResolveLogFilePath(const std::wstring& path);

}  // namespace q7
