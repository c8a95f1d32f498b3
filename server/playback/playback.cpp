#include <memory>

#include "server/playback/image_items.h"
#include "server/playback/image_player.h"
#include "server/playback/image_recorder.h"
#include "server/playback/log_file_player.h"

namespace q7 {

void InitialisePlayback(bool playOnStart) {
  stream::RegisterImageFileItems();
  SetImageRecorderMaker([](const std::wstring& path) { return std::make_shared<CImageRecorder>(path); });
  SetImagePlayerCreator([playOnStart] {
    auto player = std::make_shared<CImagePlayer>();
    player->SetAutoPlay(playOnStart);
    return player;
  });
  // Without playback views (headless q7) nothing else would press Play: playOnStart plays inputs as they start.
  SetLogFilePlayerCreator([playOnStart] {
    auto player = std::make_shared<CLogFilePlayer>();
    player->SetAutoPlay(playOnStart);
    return player;
  });
}

}  // namespace q7
