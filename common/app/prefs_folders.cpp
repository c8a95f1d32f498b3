#include "common/app/prefs_folders.h"

#include <cstdlib>
#include <filesystem>

#include "common/app/env_vars.h"
#include "platform/base/unicode.h"

#ifndef Q7_INSTALL_PREFIX
#define Q7_INSTALL_PREFIX "/usr/local"
#endif

namespace vrn::prefs_detail {

namespace {
std::optional<std::wstring> FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return plat::Utf8ToWideString(v);
}

std::optional<std::wstring> UnderHome(const char* xdgName, const wchar_t* fallback) {
  if (auto v = FromEnv(xdgName)) return v;
  if (auto home = FromEnv("HOME")) return *home + L"/" + fallback;
  return std::nullopt;
}
}  // namespace

// Kept in one function so that the shell's known folders can take its place.
std::optional<std::wstring> KnownFolder(const std::wstring& name) {
  if (auto v = GetEnvVariable(name); v && !v->empty()) return v;
  auto is = [&](const wchar_t* n) { return name == n; };
  if (is(L"MyDocuments")) return UnderHome("XDG_DOCUMENTS_DIR", L"Documents");
  if (is(L"LocalAppData")) return UnderHome("XDG_DATA_HOME", L".local/share");
  if (is(L"APPDATA")) return UnderHome("XDG_CONFIG_HOME", L".config");
  if (is(L"CommonAppData")) return L"/var/lib";
  if (is(L"VorenData")) {
    if (auto local = KnownFolder(L"LocalAppData")) return *local + L"/voren";
    return std::nullopt;
  }
  if (is(L"Voren") || is(L"ProgramFiles")) return plat::Utf8ToWideString(Q7_INSTALL_PREFIX);
  return std::nullopt;
}

std::wstring ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return L"/";
  return plat::Utf8ToWideString(exe.parent_path().string());
}

}  // namespace vrn::prefs_detail
