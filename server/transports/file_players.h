// What the file inputs need of the playback library's players, and where they get them. The players
// live above the transports; the playback library installs a creator for each kind at start-up. A
// build or a test without one runs the inputs without playback: they keep their settings but do not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace q7 {

class CPacket;

// The media control of a player, as far as an input uses it.
class IMediaControl {
 public:
  virtual ~IMediaControl() = default;

  // Whether starting the input starts playing (off until set).
  virtual void SetPlayOnStart(bool on) = 0;
  virtual bool GetPlayOnStart() = 0;
  // Applied only while stopped; a range whose end is not after its begin means the whole file (0, 0).
  virtual void SetRange(std::int64_t begin, std::int64_t duration) = 0;
  // (begin, end - begin) of the range in force.
  virtual void GetRange(std::int64_t& begin, std::int64_t& duration) = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // 2 while playing.
  virtual std::uint32_t GetPlaybackState() = 0;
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
