/*
 * Finds the user's locale name in the environment and maps between POSIX names and Windows
 * identifiers through one table. Lookups compare only the language_TERRITORY part.
 */
#include "platform/base/locale.h"

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// Order matters: the first entry of a language serves its unlisted territories, so en_US must stay
// ahead of en_GB.
struct LocaleEntry {
  const char* name;  // language_TERRITORY
  LCID lcid;
};

// The locales the program's texts and documents meet; extend as needed.
constexpr LocaleEntry kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"de_DE", 0x0407},
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"it_IT", 0x0410}, {"es_ES", 0x0C0A}, {"pt_PT", 0x0816}, {"pt_BR", 0x0416}, {"nl_NL", 0x0413},
    {"sv_SE", 0x041D}, {"da_DK", 0x0406}, {"fi_FI", 0x040B}, {"nb_NO", 0x0414}, {"pl_PL", 0x0415},
    {"cs_CZ", 0x0405}, {"hu_HU", 0x040E}, {"ru_RU", 0x0419}, {"tr_TR", 0x041F}, {"ja_JP", 0x0411},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"ko_KR", 0x0412},
};

std::string BaseName(const std::string& posixName) {
  // "de_DE.UTF-8" and "de_DE@euro" both give "de_DE"; a name with neither mark is kept whole.
  std::string n = posixName.substr(0, posixName.find_first_of(".@"));
  return n;
}

}  // namespace

std::string UserLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable set to an empty string is passed over like an unset one.
    if (v && *v) return v;
  }
  return "C";
}

std::string UserLanguage() {
  std::string base = BaseName(UserLocaleName());
  if (base.empty() || base == "C" || base == "POSIX") return "en";
  return base.substr(0, base.find('_'));
}

LCID LcidFromLocaleName(const std::string& posixName) {
  std::string base = BaseName(posixName);
  for (const auto& e : kLocales)
    if (base == e.name) return e.lcid;
  // No exact match, so the language decides: "de_LU" gives "de" and takes de_DE, 0x0407. The
  // underscore test keeps a shorter prefix from matching.
  std::string lang = base.substr(0, base.find('_'));
  for (const auto& e : kLocales)
    if (std::strncmp(e.name, lang.c_str(), lang.size()) == 0 && e.name[lang.size()] == '_') return e.lcid;
  return 0x0409;
}

std::string LocaleNameFromLcid(LCID lcid) {
  for (const auto& e : kLocales)
    if (e.lcid == lcid) return e.name;
  return {};
}

LCID UserDefaultLcid() { return LcidFromLocaleName(UserLocaleName()); }

}  // namespace plat
