#include "common/app/language.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/app/conversion.h"
#include "platform/base/locale.h"
#include "platform/registry/registry.h"
#include "res/ProgramResources.h"

namespace {

// Texts longer than this do not fit the value buffer (260 bytes of UTF-16 with the terminator).
constexpr std::size_t kMaxLanguageValue = 129;
// An ISO 639 name longer than this does not fit the locale query's buffer (8 characters with the terminator).
constexpr std::size_t kMaxLocaleLanguage = 7;

class CDefaultLanguageHost final : public ILanguageHost {
 public:
  // "Language" under the current user's Software\Voren\<product key>.
  std::optional<std::wstring> ReadLanguageValue(const std::wstring& productKey) override {
    plat::RegKey key;
    if (key.Open(plat::RegHive::CurrentUser, L"Software\\Voren\\" + productKey) != ERROR_SUCCESS) return std::nullopt;
    std::wstring value;
    if (key.QueryString(L"Language", value, kMaxLanguageValue + 1) != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  std::string UserLocaleLanguage() override { return plat::UserLanguage(); }
  std::filesystem::path ProgramPath() override { return plat::res::ProgramPath(); }
};

std::mutex g_hostMutex;
std::shared_ptr<ILanguageHost> g_host;
std::atomic<std::shared_ptr<const plat::res::IResourceModule>> g_language;

std::shared_ptr<ILanguageHost> Host() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  if (!g_host) g_host = std::make_shared<CDefaultLanguageHost>();
  return g_host;
}

}  // namespace

void SetLanguageHost(std::shared_ptr<ILanguageHost> host) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_host = std::move(host);
}

namespace {

// The program's tables, searched in the order they were added; lookups may come from any thread.
class CProgramModule final : public plat::res::IResourceModule {
 public:
  CProgramModule() { m_modules.push_back(std::make_unique<plat::res::EmbeddedModule>(q7res::ProgramResources())); }
  void Add(const plat::res::ModuleData& data) {
    std::lock_guard lock(m_mutex);
    m_modules.push_back(std::make_unique<plat::res::EmbeddedModule>(data));
  }
  std::wstring_view FindString(UINT id) const override {
    std::lock_guard lock(m_mutex);
    for (const auto& module : m_modules)
      if (std::wstring_view text = module->FindString(id); !text.empty()) return text;
    return {};
  }
  std::span<const unsigned char> FindData(std::string_view type, const plat::res::ResourceName& name) const override {
    std::lock_guard lock(m_mutex);
    for (const auto& module : m_modules)
      if (std::span<const unsigned char> bytes = module->FindData(type, name); !bytes.empty()) return bytes;
    return {};
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<plat::res::EmbeddedModule>> m_modules;
};

CProgramModule& ProgramModule() {
  static CProgramModule module;
  return module;
}

}  // namespace

const plat::res::IResourceModule& GetResourceModule() { return ProgramModule(); }

void AddProgramResources(const plat::res::ModuleData& data) { ProgramModule().Add(data); }

std::shared_ptr<const plat::res::IResourceModule> GetLanguageModule() { return g_language.load(); }

bool TryLoadLanguageLibrary(const std::wstring& code) {
  // The code comes from a user-writable value: it may only name a pack beside the program.
  if (code.empty() || code.find_first_of(L"\\/:") != std::wstring::npos || code.find(L'\0') != std::wstring::npos)
    return false;
  std::filesystem::path program = Host()->ProgramPath();
  if (program.empty()) return false;
  std::filesystem::path pack =
      program.parent_path() / (program.stem().string() + ".lang-" + WideToUtf8(code) + kLanguagePackExtension);
  // A missing or broken pack falls back silently: the program runs complete on its own texts.
  std::string error;
  std::shared_ptr<const plat::res::IResourceModule> module = plat::res::LoadLanguagePack(pack, error);
  if (!module) return false;
  g_language.store(std::move(module));
  return true;
}

void LoadLanguageLibrary(const std::wstring& productKey) {
  std::shared_ptr<ILanguageHost> host = Host();
  if (std::optional<std::wstring> value = host->ReadLanguageValue(productKey)) {
    std::wstring code = value->substr(0, value->find(L'\0'));  // the value is read as a terminated text
    if (!code.empty() && code.size() <= kMaxLanguageValue && TryLoadLanguageLibrary(code)) return;
  }
  std::string language = host->UserLocaleLanguage();
  if (!language.empty() && language.size() <= kMaxLocaleLanguage) TryLoadLanguageLibrary(Utf8ToWide(language));
}

namespace vrn::language_detail {
void UnloadLanguageModule() { g_language.store(nullptr); }
}  // namespace vrn::language_detail
