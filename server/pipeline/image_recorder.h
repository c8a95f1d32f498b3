// The image recorder as its owners (the record action, an item's input stream) drive it. The recorder
// itself lives in the recording layer above the pipeline; that layer registers a maker at start-up, and
// until it has, owners make no recorder at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace q7 {

// GetState values of a recorder.
inline constexpr int kRecorderStopped = 0;  // no file open (not yet opened, opening failed, or closed)
inline constexpr int kRecorderIdle = 1;     // open, but no packet for 10 seconds
inline constexpr int kRecorderWriting = 2;

// One image file. Start, Stop, StartNewSegment and Write may come from different threads; the stream
// operations and the current stream identifier belong to the owner's packet thread; GetState is free
// for any thread.
class IImageRecorder {
 public:
  virtual ~IImageRecorder() = default;

  // Begins collecting packets and opens (or appends to) the file off the caller's thread.
  virtual void Start() = 0;
  // Writes what was collected and closes the file off the caller's thread; Start may follow again.
  virtual void Stop() = 0;
  // Closes the current data segment and begins a new one.
  virtual void StartNewSegment() = 0;
  // One whole packet (header and payload, at most 65535 bytes); false when no segment takes it.
  virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Whether the file already holds the complete metadata of the stream.
  virtual bool HasMetaData(const std::uint8_t* streamId16) = 0;
  // Puts the stream's complete metadata into the file.
  virtual void OnStreamInfo(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& metaData) = 0;
  // Puts a reference to metadata the file already holds.
  virtual void OnMetaData(const std::uint8_t* streamId16) = 0;
  virtual void GetCurrentStreamId(std::uint8_t* streamId16) = 0;
  virtual void SetCurrentStreamId(const std::uint8_t* streamId16) = 0;
  virtual int GetState() = 0;
  // Runs `done` once every file operation queued so far (an append, the close of Stop) has run, on the
  // thread that runs them; the caller must not wait for it there.
  virtual void WhenWritten(std::function<void()> done) = 0;
};

// Path of the file to record → a recorder on it (not started), or null.
using ImageRecorderMaker = std::function<std::shared_ptr<IImageRecorder>(const std::wstring& path)>;

// Replaces the process's maker; an empty one removes it.
void SetImageRecorderMaker(ImageRecorderMaker maker);
// A recorder from the registered maker; null when none is registered.
std::shared_ptr<IImageRecorder> MakeImageRecorder(const std::wstring& path);

// The path of a recording: the folder preference ("Voren.QM.Directories.TelemetryTempFolder" when
// temporary, else "Voren.QM.Directories.TelemetryImageFolder"), its variables expanded and the result
// canonicalised, then the first identifier's text as a folder, the second's as the file name, and
// ".q7img". An unset or empty folder gives a path relative to the current folder.
std::wstring MakeRecordingPath(const GUID& folderId, const GUID& fileId, bool temporary);

}  // namespace q7
