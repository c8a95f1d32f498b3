/*
 * Turns a folder variable's name into a path, asking the environment first and then the shell's
 * known folders. CommonAppData is also tested for write access; when that fails, the user's folder
 * is returned and a note is left under a lock for FolderFallbackNote to hand to another caller.
 */
#include "common/app/prefs_folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <mutex>

#include "common/app/env_vars.h"
#include "common/app/path_utils.h"
#include "platform/base/unicode.h"
#include "platform/shell/known_folders.h"

namespace vrn::prefs_detail {

namespace {

std::mutex g_noteLock;
std::wstring g_note;

std::optional<std::wstring> Resolve(const std::wstring& name) {
  // The defaults' variables match names without regard to case, so a set one wins in any spelling.
  if (auto v = GetEnvVariable(name); v && !v->empty()) return v;
  auto folder = plat::shell::KnownFolderFromVariable(plat::WideToUtf8String(name));
  if (!folder) return std::nullopt;
  std::string path = plat::shell::GetKnownFolder(*folder);
  if (path.empty()) return std::nullopt;
  return plat::Utf8ToWideString(path);
}

// 0 when the folder can be written, or made in its nearest existing parent; else the reason.
int WriteError(const std::wstring& folder) {
  std::filesystem::path path(plat::WideToNativePath(folder));
  std::error_code error;
  // Climbs to the nearest existing ancestor: if only /var exists of /var/lib/Voren, /var is
  // tested. The root is its own parent, which ends the loop.
  while (!std::filesystem::exists(path, error) && path.has_parent_path() && path != path.parent_path())
    path = path.parent_path();
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::wstring> KnownFolder(const std::wstring& name) {
  std::optional<std::wstring> folder = Resolve(name);
  if (!folder || ::wcscasecmp(name.c_str(), L"CommonAppData") != 0) return folder;
  const int error = WriteError(*folder);
  if (error == 0) return folder;
  std::optional<std::wstring> user = Resolve(L"LocalAppData");
  // With no user folder to offer, the unwritable one is still returned and no note is made.
  if (!user) return folder;
  std::lock_guard lock(g_noteLock);
  // A later fallback overwrites the note, so it describes the latest one.
  g_note = L"The machine-wide data folder '" + *folder + L"' cannot be written (" +
           plat::Utf8ToWideString(std::strerror(error)) + L"); data goes under '" + *user + L"' instead";
  return user;
}

std::wstring FolderFallbackNote() {
  std::lock_guard lock(g_noteLock);
  return g_note;
}

std::wstring ExecutableFolder() {
  std::wstring folder = GetModuleFolder();
  return folder.empty() ? std::wstring(L"/") : folder;
}

}  // namespace vrn::prefs_detail
