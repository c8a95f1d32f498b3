#include "server/core/runtime/config_folder.h"

#include <memory>
#include <mutex>
#include <utility>

namespace q7 {

namespace {

std::mutex g_mutex;
std::shared_ptr<const ConfigFolderSource> g_source;

}  // namespace

void SetConfigFolderSource(ConfigFolderSource source) {
  auto next = source ? std::make_shared<const ConfigFolderSource>(std::move(source)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_source = std::move(next);
}

std::wstring GetConfigFolder() {
  std::shared_ptr<const ConfigFolderSource> source;
  {
    std::lock_guard lock(g_mutex);
    source = g_source;
  }
  // Called outside the lock: the context's getter takes a lock of its own.
  return source ? (*source)() : std::wstring();
}

}  // namespace q7
