#include "server/app/units_startup.h"

#include "common/app/app_context.h"
#include "common/app/msgbox.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/units/units_file.h"

namespace {

std::wstring ReadPref(IPrefsMgr* prefs, const char* key) {
  IVrnString* text = prefs ? prefs->GetString(key, L"") : nullptr;
  if (!text) return {};
  std::wstring value = text->GetText();
  text->Destroy();
  return value;
}

}  // namespace

std::wstring GetUnitsFilePath() {
  IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
  std::wstring folder;
  SetCanonicalPath(folder, ReadPref(prefs, "Voren.Directories.UnitsFolder"));
  return AppendPath(folder, ReadPref(prefs, "Voren.Locale"));
}

bool LoadUnits() {
  std::wstring path = GetUnitsFilePath();
  CanonicalizePath(path);
  AppendPath(path, L"units.xml");
  CAppContext* context = GetAppContext();
  CUnitsFileFormats* formats = GetUnitsFileFormats();
  context->SetUnits(formats ? formats->Import(path) : nullptr);
  if (context->GetUnits()) return true;
  // The desktop is the owner: no window of the program exists yet.
  VrnMessageBox(nullptr,
                L"The units file is missing or corrupt.\n\nPlease contact Voren Support for further information.",
                L"Failed to load units.", MB_ICONERROR);
  return false;
}
