#include "server/app/units_startup.h"

#include <algorithm>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/units/units_file.h"

namespace {

// The locale whose table the program ships (the preference's default).
constexpr const wchar_t* kShippedLocale = L"en";
// Longer than any locale name.
constexpr std::size_t kMaxLocaleName = 85;

std::wstring ReadPref(IPrefsMgr* prefs, const char* key) {
  IVrnString* text = prefs ? prefs->GetString(key, L"") : nullptr;
  if (!text) return {};
  std::wstring value = text->GetText();
  text->Destroy();
  return value;
}

std::wstring UnitsFolder() {
  std::wstring folder;
  SetCanonicalPath(folder, ReadPref(GetAppContext()->GetPrefsMgr(), "Voren.Directories.UnitsFolder"));
  return folder;
}

// A locale names one subfolder of the units folder: a plain name, never a path out of it.
bool IsPlainLocale(const std::wstring& locale) {
  if (locale.empty() || locale.size() > kMaxLocaleName || locale == L"." || locale == L"..") return false;
  return std::none_of(locale.begin(), locale.end(), [](wchar_t c) { return c == L'/' || c == L'\\' || c < 0x20; });
}

// The table of the locale's subfolder, or null.
IQuantityMgr* ImportLocale(std::wstring folder, const std::wstring& locale) {
  std::wstring path = AppendPath(folder, locale);
  CanonicalizePath(path);
  AppendPath(path, L"units.xml");
  CUnitsFileFormats* formats = GetUnitsFileFormats();
  return formats ? formats->Import(path) : nullptr;
}

// The locale as the log shows it: a damaged preference may be long.
std::wstring Shown(const std::wstring& locale) {
  constexpr std::size_t kShown = 40;
  return locale.size() <= kShown ? locale : locale.substr(0, kShown) + L"...";
}

}  // namespace

std::wstring GetUnitsFilePath() {
  std::wstring folder = UnitsFolder();
  return AppendPath(folder, ReadPref(GetAppContext()->GetPrefsMgr(), "Voren.Locale"));
}

bool LoadUnits() {
  CAppContext* context = GetAppContext();
  const std::wstring folder = UnitsFolder();
  const std::wstring locale = ReadPref(context->GetPrefsMgr(), "Voren.Locale");
  IQuantityMgr* units = IsPlainLocale(locale) ? ImportLocale(folder, locale) : nullptr;
  if (!units && locale != kShippedLocale) {
    // A locale without a table of its own (or no locale name at all) starts with the shipped one.
    units = ImportLocale(folder, kShippedLocale);
    if (units)
      if (ILogMgr* log = context->GetLogMgr())
        log->Log(kLogWarning, L"No units table could be read for the locale \"" + Shown(locale) +
                                  L"\"; the shipped table of \"" + kShippedLocale + L"\" is used");
  }
  context->SetUnits(units);
  if (context->GetUnits()) return true;
  // The desktop is the owner: no window of the program exists yet.
  VrnMessageBox(nullptr,
                L"The units file is missing or corrupt.\n\nPlease contact Voren Support for further information.",
                L"Failed to load units.", MB_ICONERROR);
  return false;
}
