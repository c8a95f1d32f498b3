/*
 * Turns locale names in the Windows C-runtime form into POSIX locale objects, and Windows locale
 * ids into such names. Both directions search one table, whose row order decides the fallbacks. A
 * document's name goes through PosixLocaleFromCrtName to MakeLocale, which tries the spellings an
 * installed locale may have. LocaleHolder and ScopedDocumentLocale own the resulting object and
 * free it; the latter also makes it the calling thread's locale for its lifetime.
 */
#include "common/storage/locale_names.h"

#include <cstring>
#include <strings.h>

#include "common/app/conversion.h"
#include "common/app/helpers.h"
#include "common/storage/chunk.h"
#include "platform/base/locale.h"

namespace Storage {

namespace {

struct CrtLocale {
  LCID lcid;
  const char* posix;     // language_TERRITORY
  const char* language;  // English language name as the C runtime spells it
  const char* country;   // English country name
  const char* codePage;  // ANSI code page
};

// The one table between documents' C-runtime names and POSIX locales.
constexpr CrtLocale kCrtLocales[] = {
    {0x0409, "en_US", "English", "United States", "1252"},
    {0x0809, "en_GB", "English", "United Kingdom", "1252"},
    {0x0C09, "en_AU", "English", "Australia", "1252"},
    {0x1009, "en_CA", "English", "Canada", "1252"},
    {0x0407, "de_DE", "German", "Germany", "1252"},
    {0x0C07, "de_AT", "German", "Austria", "1252"},
    {0x0807, "de_CH", "German", "Switzerland", "1252"},
    {0x040C, "fr_FR", "French", "France", "1252"},
    {0x080C, "fr_BE", "French", "Belgium", "1252"},
    {0x0C0C, "fr_CA", "French", "Canada", "1252"},
    {0x0410, "it_IT", "Italian", "Italy", "1252"},
    {0x0C0A, "es_ES", "Spanish", "Spain", "1252"},
    {0x0816, "pt_PT", "Portuguese", "Portugal", "1252"},
    {0x0416, "pt_BR", "Portuguese", "Brazil", "1252"},
    {0x0413, "nl_NL", "Dutch", "Netherlands", "1252"},
    {0x041D, "sv_SE", "Swedish", "Sweden", "1252"},
    {0x0406, "da_DK", "Danish", "Denmark", "1252"},
    {0x040B, "fi_FI", "Finnish", "Finland", "1252"},
    {0x0414, "nb_NO", "Norwegian", "Norway", "1252"},
    {0x0415, "pl_PL", "Polish", "Poland", "1250"},
    {0x0405, "cs_CZ", "Czech", "Czech Republic", "1250"},
    {0x040E, "hu_HU", "Hungarian", "Hungary", "1250"},
    {0x0419, "ru_RU", "Russian", "Russia", "1251"},
    {0x041F, "tr_TR", "Turkish", "Turkey", "1254"},
    {0x0411, "ja_JP", "Japanese", "Japan", "932"},
    {0x0804, "zh_CN", "Chinese", "People's Republic of China", "936"},
    {0x0404, "zh_TW", "Chinese", "Taiwan", "950"},
    {0x0412, "ko_KR", "Korean", "Korea", "949"},
};

// Relies on en-US staying the first row. Row order also decides bare language names: "Portuguese"
// gives pt_PT because that row stands before pt_BR.
const CrtLocale& EnUs() { return kCrtLocales[0]; }

bool EqualNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// For "German_Germany.1252" this tries "de_DE.UTF-8", "de_DE.utf8", "de_DE" and then the name as
// given. The caller owns the result and must free it with freelocale.
locale_t MakeLocale(const std::string& name) {
  // To newlocale an empty name means the locale of the environment, not the absence of one.
  if (name.empty()) return nullptr;
  std::string posix = PosixLocaleFromCrtName(name);
  std::string candidates[] = {posix + ".UTF-8", posix + ".utf8", posix, name};
  for (const std::string& c : candidates) {
    // A name the table does not know gives an empty POSIX name, so the first three candidates are
    // ".UTF-8", ".utf8" and "", and just the name itself is tried.
    if (c.empty() || c[0] == '.') continue;
    if (locale_t loc = ::newlocale(LC_ALL_MASK, c.c_str(), nullptr)) return loc;
  }
  return nullptr;
}

}  // namespace

locale_t DefaultLocale() { return CLocale(); }
const char* DefaultLocaleName() { return CLocaleName(); }

std::wstring GetLocaleName(LCID lcid) {
  // The two default ids are placeholders without a row, so they are resolved to a real id before
  // the search.
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) lcid = plat::UserDefaultLcid();
  const CrtLocale* entry = &EnUs();
  for (const auto& e : kCrtLocales)
    if (e.lcid == lcid) entry = &e;
  std::string name = entry->language;
  if (*entry->country) name += std::string("_") + entry->country;
  if (*entry->codePage) name += std::string(".") + entry->codePage;
  return Utf8ToWide(name);
}

std::string PosixLocaleFromCrtName(const std::string& name) {
  if (name == "C" || name == "POSIX") return name;
  // Cuts off the code page or modifier: "de_DE.UTF-8" becomes "de_DE". Without either, the whole
  // name stays.
  std::string base = name.substr(0, name.find_first_of(".@"));
  for (const auto& e : kCrtLocales)
    if (base == e.posix) return e.posix;
  // Splits at the first underscore: "English_United Kingdom" gives "English" and "United Kingdom".
  std::size_t us = base.find('_');
  std::string language = base.substr(0, us);
  std::string country = us == std::string::npos ? std::string() : base.substr(us + 1);
  // An empty country matches the first row of the language; a country without a row, as in
  // "Spanish_Mexico", matches nothing and gives an empty result.
  for (const auto& e : kCrtLocales)
    if (EqualNoCase(language, e.language) && (country.empty() || EqualNoCase(country, e.country))) return e.posix;
  return {};
}

// MakeLocale reads m_name, not the moved-from parameter, which works because m_name is declared,
// and so initialised, first.
LocaleHolder::LocaleHolder(std::string name) : m_name(std::move(name)), m_locale(MakeLocale(m_name)) {}

LocaleHolder::~LocaleHolder() {
  if (m_locale) ::freelocale(m_locale);
}

ScopedDocumentLocale::ScopedDocumentLocale(IChunkReader& chunk) {
  std::string name;
  if (!chunk.ReadString("Locale", &name, true)) return;
  m_locale = MakeLocale(name);
  // uselocale returns a non-null handle even when the thread had no locale of its own, so
  // m_previous also records that the switch took place.
  if (m_locale) m_previous = ::uselocale(m_locale);
}

// The thread must leave the locale before it is freed. Because uselocale acts per thread, the
// guard has to be destroyed on the thread that made it.
ScopedDocumentLocale::~ScopedDocumentLocale() {
  if (m_previous) ::uselocale(m_previous);
  if (m_locale) ::freelocale(m_locale);
}

}  // namespace Storage
