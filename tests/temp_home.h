// Test fixture helpers: a temporary folder that is removed afterwards, and a
// temporary home with the XDG folders and the registry folder pointed inside it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace q7test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::string str() const { return m_path.string(); }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, XDG_DOCUMENTS_DIR and
// VOREN_REGISTRY_DIR all inside one temporary folder; the system bus a socket there that nobody serves.
// The folder variables that the preferences publish (LocalAppData, APPDATA ...) are cleared while it lives,
// so what an earlier test published under its home never points into this one's place.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return m_dir.path(); }
  std::filesystem::path operator/(const std::string& name) const { return m_dir / name; }

 private:
  TempDir m_dir;
  std::map<std::string, std::unique_ptr<ScopedEnv>> m_env;
};

// Reads a whole file (empty when absent).
std::string ReadFile(const std::filesystem::path& path);
// Creates or replaces a file; throws when it cannot be written.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace q7test
