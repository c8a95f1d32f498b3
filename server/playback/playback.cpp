#include <memory>

#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"

namespace q7 {

void InitialisePlayback() {
  stream::RegisterImageFileItems();
  SetImageRecorderMaker([](const std::wstring& path) { return std::make_shared<CImageRecorder>(path); });
}

}  // namespace q7
