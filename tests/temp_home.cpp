#include "tests/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace q7test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "q7test.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : m_name(name) {
  if (const char* old = std::getenv(name.c_str())) m_old = old;
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

TempHome::TempHome() {
  auto sub = [this](const char* name) {
    auto p = m_dir / name;
    std::filesystem::create_directories(p);
    return p.string();
  };
  std::map<std::string, std::string> vars = {
      {"HOME", m_dir.str()},
      {"XDG_CONFIG_HOME", sub(".config")},
      {"XDG_DATA_HOME", sub(".local/share")},
      {"XDG_CACHE_HOME", sub(".cache")},
      {"XDG_RUNTIME_DIR", sub("run")},
      {"XDG_DOCUMENTS_DIR", sub("Documents")},
      {"VOREN_REGISTRY_DIR", sub("registry")},
      // No system bus: what a test starts never reaches the machine's discovery daemon.
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + sub("run") + "/no-system-bus"},
  };
  std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
  for (auto& [k, v] : vars) m_env[k] = std::make_unique<ScopedEnv>(k, v);
  // The folders that the preferences publish into the process's environment, which later tests and the
  // programs they start inherit: cleared here, so they are told under this home, and restored afterwards.
  for (const char* name : {"MyDocuments", "CommonAppData", "LocalAppData", "VorenData", "Voren", "APPDATA",
                           "ProgramFiles", "VorenQ7Install", "VorenInstall"})
    m_env[name] = std::make_unique<ScopedEnv>(name, std::nullopt);
}

TempHome::~TempHome() = default;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // A fixture that was not written must stop the test, not let it pass on missing input.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace q7test
