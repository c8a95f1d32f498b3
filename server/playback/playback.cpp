#include <memory>

#include "server/playback/image_items.h"
#include "server/playback/image_player.h"
#include "server/playback/image_recorder.h"

namespace q7 {

void InitialisePlayback(bool playOnStart) {
  stream::RegisterImageFileItems();
  SetImageRecorderMaker([](const std::wstring& path) { return std::make_shared<CImageRecorder>(path); });
  SetImagePlayerCreator([playOnStart] {
    auto player = std::make_shared<CImagePlayer>();
    player->SetAutoPlay(playOnStart);
    return player;
  });
}

}  // namespace q7
