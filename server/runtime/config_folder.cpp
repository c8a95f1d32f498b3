#include "server/runtime/config_folder.h"

#include <memory>
#include <mutex>
#include <utility>

#include "common/app/path_utils.h"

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

std::wstring ResolveConfigRelativePath(const std::wstring& path) {
  if (path.empty() || !IsRelativePath(path)) return path;
  std::wstring folder = GetConfigFolder();
  if (folder.empty()) return path;
  // Too long to join: left uncanonical so that opening fails, rather than finding a file elsewhere.
  if (folder.size() + 1 + path.size() > kMaxPathChars) return folder + L"/" + path;
  return AppendPath(folder, path);
}

}  // namespace q7
