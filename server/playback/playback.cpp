#include <memory>

#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"
#include "server/playback/log_file_player.h"

namespace q7 {

void InitialisePlayback() {
  stream::RegisterImageFileItems();
  SetImageRecorderMaker([](const std::wstring& path) { return std::make_shared<CImageRecorder>(path); });
  // q7 runs without playback views: nothing else would press Play, so its logged-data inputs play on start.
  SetLogFilePlayerCreator([] {
    auto player = std::make_shared<CLogFilePlayer>();
    player->SetAutoPlay(true);
    return player;
  });
}

}  // namespace q7
