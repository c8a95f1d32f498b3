/*
 * Holds the one recorder factory behind a mutex and calls it on request.
 */
#include "server/core/image_recorder.h"

#include <mutex>

namespace q7 {
namespace {

std::mutex g_mutex;
ImageRecorderMaker g_maker;

}  // namespace

void SetImageRecorderMaker(ImageRecorderMaker maker) {
  std::lock_guard lock(g_mutex);
  g_maker = std::move(maker);
}

std::unique_ptr<IImageRecorder> MakeImageRecorder(const GUID& exportId, const GUID& runId, bool temporary) {
  ImageRecorderMaker maker;
  {
    std::lock_guard lock(g_mutex);
    // The copy lets the maker run unlocked, so it may itself call SetImageRecorderMaker.
    maker = g_maker;
  }
  return maker ? maker(exportId, runId, temporary) : nullptr;
}

}  // namespace q7
