#include "common/app/prefs_folders.h"

#include "common/app/env_vars.h"
#include "common/app/path_utils.h"
#include "platform/base/unicode.h"
#include "platform/shell/known_folders.h"

namespace vrn::prefs_detail {

std::optional<std::wstring> KnownFolder(const std::wstring& name) {
  // The defaults' variables match names without regard to case, so a set one wins in any spelling.
  if (auto v = GetEnvVariable(name); v && !v->empty()) return v;
  auto folder = plat::shell::KnownFolderFromVariable(plat::WideToUtf8String(name));
  if (!folder) return std::nullopt;
  std::string path = plat::shell::GetKnownFolder(*folder);
  if (path.empty()) return std::nullopt;
  return plat::Utf8ToWideString(path);
}

std::wstring ExecutableFolder() {
  std::wstring folder = GetModuleFolder();
  return folder.empty() ? std::wstring(L"/") : folder;
}

}  // namespace vrn::prefs_detail
