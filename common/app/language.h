// The language of the user interface: at start-up at most one language pack
// beside the program is chosen; texts are then looked up in it first and in
// the program's own resources second. A pack is a data file (a string table
// named "<program>.lang-<code>.txt"), never loaded code.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/res/resource.h"

// What the language choice asks of its surroundings; tests supply their own.
class ILanguageHost {
 public:
  virtual ~ILanguageHost() = default;
  // The "Language" value under the current user's Software\Voren\<productKey>; nullopt when the key or the
  // value is missing or unreadable.
  virtual std::optional<std::wstring> ReadLanguageValue(const std::wstring& productKey) = 0;
  // ISO 639 language of the user's locale ("de"); empty when unknown.
  virtual std::string UserLocaleLanguage() = 0;
  // Full path of the program file the packs lie beside.
  virtual std::filesystem::path ProgramPath() = 0;
};

// Installs the host (null restores the default one: the user registry, the user locale, the running program).
void SetLanguageHost(std::shared_ptr<ILanguageHost> host);

inline constexpr const char* kLanguagePackExtension = ".txt";

// The program's own resources: the string table of this library, then every table added since, in order.
const plat::res::IResourceModule& GetResourceModule();
// Adds a generated table (q7_embed_resources, q7_ui_resources) to the program's own resources; called at
// start-up by the library or program that embeds it. The table lives as long as the process.
void AddProgramResources(const plat::res::ModuleData& data);
// The loaded language pack, or null.
std::shared_ptr<const plat::res::IResourceModule> GetLanguageModule();

// Chooses and loads the language pack; called once at start-up with "q7", before any window is made.
void LoadLanguageLibrary(const std::wstring& productKey);
// Loads "<program>.lang-<code>.txt" beside the program; true when it became the language module.
bool TryLoadLanguageLibrary(const std::wstring& code);

namespace vrn::language_detail {
void UnloadLanguageModule();  // for tests
}
