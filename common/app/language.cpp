#include "common/app/language.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "platform/base/locale.h"
#include "platform/registry/registry.h"
#include "res/ProgramResources.h"

namespace {

// Texts longer than this do not fit the value buffer (260 bytes of UTF-16 with the terminator).
constexpr std::size_t kMaxLanguageValue = 129;

class CDefaultLanguageHost final : public ILanguageHost {
 public:
  // The user registry arrives with its own layer; until then no value is configured.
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

const plat::res::IResourceModule& GetResourceModule() {
  static const plat::res::EmbeddedModule module(q7res::ProgramResources());
  return module;
}

std::shared_ptr<const plat::res::IResourceModule> GetLanguageModule() { return g_language.load(); }

bool TryLoadLanguageLibrary(const std::wstring& code) {
  // The code comes from a user-writable value: it may only name a pack beside the program.
  if (code.empty() || code.find_first_of(L"\\/:") != std::wstring::npos || code.find(L'\0') != std::wstring::npos)
    return false;
  std::filesystem::path program = Host()->ProgramPath();
  if (program.empty()) return false;
  std::filesystem::path pack =
      program.parent_path() / (program.stem().string() + ".lang-" + WideToUtf8(code) + kLanguagePackExtension);
  std::string error;
  std::shared_ptr<const plat::res::IResourceModule> module = plat::res::LoadLanguagePack(pack, error);
  if (!module) {
    // A missing pack is the ordinary case; a broken one is worth a line for whoever wrote it.
    if (!error.empty())
      if (ILogMgr* log = GetAppContext()->GetLogMgr())
        log->Log(kLogWarning, fmt::format("{}({}): TryLoadLanguageLibrary - {}",
                                          std::filesystem::path(__FILE__).filename().string(), __LINE__, error));
    return false;
  }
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
  if (!language.empty()) TryLoadLanguageLibrary(Utf8ToWide(language));
}

namespace vrn::language_detail {
void UnloadLanguageModule() { g_language.store(nullptr); }
}  // namespace vrn::language_detail
