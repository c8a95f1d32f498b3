// What an input (and a file action) asks of the recorder of raw packets into an image file. The recording
// layer sits above the server core and installs its maker at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace q7 {

class IImageRecorder {
 public:
  virtual ~IImageRecorder() = default;  // closes the file
  // Opens a new data segment.
  virtual void Start() = 0;
  // Ends the segment and closes the file.
  virtual void Stop() = 0;
  // Appends received bytes to the current data segment.
  virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
  // True when the identifier's metadata is in this recording already.
  virtual bool HasMetaData(const std::uint8_t* streamId16) = 0;
  // Closes the segment, remembers the identifier and writes a metadata segment holding the document.
  virtual void WriteMetaData(const std::uint8_t* streamId16, const std::vector<std::uint8_t>& document) = 0;
  // Closes the segment and writes a metadata segment that refers to an identifier written before.
  virtual void WriteMetaDataRef(const std::uint8_t* streamId16) = 0;
  virtual void SetCurrentStreamId(const std::uint8_t* streamId16) = 0;
  // False while there is none.
  virtual bool GetCurrentStreamId(std::uint8_t* streamId16) = 0;
  // Ends the current data segment, writing it into the file, and opens a new one.
  virtual void CloseSegment() = 0;
};

// A recorder for an image file named from the two identifiers, in the temporary telemetry folder or the
// telemetry image folder.
using ImageRecorderMaker =
    std::function<std::unique_ptr<IImageRecorder>(const GUID& exportId, const GUID& runId, bool temporary)>;

// Installed once at start-up (tests install fakes); none leaves recording inputs without a recorder.
void SetImageRecorderMaker(ImageRecorderMaker maker);
std::unique_ptr<IImageRecorder> MakeImageRecorder(const GUID& exportId, const GUID& runId, bool temporary);

}  // namespace q7
