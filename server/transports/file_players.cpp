/*
 * Holds one process-wide creator for each kind of player, both guarded by a single mutex, and
 * makes players from them on request.
 */
#include "server/transports/file_players.h"

#include <mutex>
#include <utility>

#include "common/app/path_utils.h"
#include "server/runtime/config_folder.h"

namespace q7 {

namespace {

std::mutex g_creatorMutex;
ImagePlayerCreator g_imageCreator;
LogFilePlayerCreator g_logFileCreator;

template <class Creator>
auto Make(const Creator& installed) {
  Creator creator;
  {
    // Only the copy is made under the lock. The creator runs after it is released, so it may
    // install a creator itself without deadlocking on this non-recursive mutex.
    std::lock_guard lock(g_creatorMutex);
    creator = installed;
  }
  return creator ? creator() : nullptr;
}

}  // namespace

void SetImagePlayerCreator(ImagePlayerCreator creator) {
  std::lock_guard lock(g_creatorMutex);
  g_imageCreator = std::move(creator);
}

void SetLogFilePlayerCreator(LogFilePlayerCreator creator) {
  std::lock_guard lock(g_creatorMutex);
  g_logFileCreator = std::move(creator);
}

std::shared_ptr<IImagePlayer> CreateImagePlayer() { return Make(g_imageCreator); }

std::shared_ptr<ILogFilePlayer> CreateLogFilePlayer() { return Make(g_logFileCreator); }

std::wstring ResolveLogFilePath(const std::wstring& path) { return ResolveConfigRelativePath(path); }

}  // namespace q7
