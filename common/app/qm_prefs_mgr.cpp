/*
 * Fills the preference tree with the server's nodes and their defaults, then publishes the
 * environment variables that those defaults name. The default texts go in with their %names%
 * intact, so the tree can be built before the variables are set. The base class publishes the
 * shared folders, and the install folders are derived here from where the executable lies.
 */
#include "common/app/qm_prefs_mgr.h"

#include <filesystem>
#include <memory>

#include "common/app/env_vars.h"
#include "common/app/prefs_folders.h"

namespace {

// A node whose name its group already holds (the tree built before) is dropped, and the first one kept.
struct Builder {
  // The group that receives the nodes; it is borrowed, not owned.
  CPref* group;
  CPref* Group(const char* name, const wchar_t* registryName) {
    Add(std::make_unique<CPref>(name, registryName));
    // Looks the group up instead of keeping the new pointer: if the name was already taken, the
    // new node has been destroyed and the earlier one must be used.
    return group->Find(name);
  }
  void Text(const char* name, const wchar_t* registryName, const wchar_t* defaultText) {
    Add(std::make_unique<CStringPref>(name, registryName, defaultText));
  }
  void Int(const char* name, const wchar_t* registryName, std::int32_t defaultValue) {
    Add(std::make_unique<CIntegerPref>(name, registryName, defaultValue));
  }
  void Add(std::unique_ptr<CPref> node) {
    // Ownership passes to the tree only when AddChild accepts the node; a refused one stays with
    // the unique_ptr and is freed.
    if (group->AddChild(node.get())) node.release();
  }
};

// The first name forms the dotted key and the second the registry name. They may differ, so
// renaming one does not rename the other, and a changed registry name no longer finds values
// stored under the old one.
void BuildServerTree(CPref& root) {
  Builder voren{Builder{&root}.Group("Voren", L"Voren")};
  voren.Text("Locale", L"Locale", L"en");
  Builder dirs{voren.Group("Directories", L"Directories")};
  // Variable names match in any case, so %VORENDATA% finds the VorenData that the base class
  // publishes.
  dirs.Text("LoggedDataFolder", L"Logged Data Files", L"%VORENDATA%/Logged Data");
  dirs.Text("LDDataBaseFolder", L"LDDataBaseFolder", L"%COMMONAPPDATA%/Voren");
  dirs.Text("LDDataBaseFolders", L"LDDataBaseFolders", L"%VORENDATA%/Logged Data");
  dirs.Text("MyDocuments", L"My Documents", L"%MYDOCUMENTS%");
  dirs.Text("MiniDumpFolder", L"MiniDumpFolder", L"%APPDATA%/Voren");
  dirs.Text("UnitsFolder", L"UnitsFolder", L"%VORENINSTALL%/Common/1.0/Units");

  // Callers write "Voren.QM", while the registry name spans two levels, Q7 and 1.1, in a single
  // node.
  Builder qm{voren.Group("QM", L"Q7\\1.1")};
  // Empty until an operator sets them: nothing is queried at an address this project does not own.
  qm.Text("SoftwareURL", L"SoftwareURL", L"");
  // The PEM file of the update service's release public key: installers that it does not sign never start.
  qm.Text("SoftwareKey", L"SoftwareKey", L"");
  qm.Text("VorenURL", L"VorenURL", L"");
  qm.Text("InstallerName", L"Package", L"");
  qm.Text("InstallerVersion", L"Version", L"");
  qm.Text("InstallerProduct", L"Product", L"");
  qm.Text("InstallerReleaseType", L"ReleaseType", L"");
  qm.Text("RecentConfigs", L"RecentConfigurations", L"");
  qm.Text("AutoUpdateNextTimeStamp", L"AutoUpdateNextTimeStamp", L"");

  Builder qmDirs{qm.Group("Directories", L"Directories")};
  qmDirs.Text("InstallFolder", L"InstallFolder", L"%VorenQ7Install%");
  qmDirs.Text("MetaDataFolder", L"MetaDataFolder", L"%COMMONAPPDATA%/Voren/Q7/MetaData");
  qmDirs.Text("MetaDataSearchPath", L"MetaDataSearchPath", L"");
  qmDirs.Text("TelemetryImageFolder", L"TelemetryImageFolder", L"%COMMONAPPDATA%/Voren/Q7/Image");
  qmDirs.Text("TelemetryImageSelectFolder", L"TelemetryImageSelectFolder", L"%COMMONAPPDATA%/Voren/Q7/Image");
  qmDirs.Text("TelemetryTempFolder", L"TelemetryTempFolder", L"%COMMONAPPDATA%/Voren/Q7/Temp");
  qmDirs.Text("ServerFolder", L"ServerFolder", L"%MYDOCUMENTS%/Voren/Q7/Server");
  qmDirs.Text("ServerConfigFolder", L"ServerConfigFolder", L"%MYDOCUMENTS%/Voren/Q7/Server/Config");
  qmDirs.Text("CredentialsFolder", L"CredentialsFolder", L"%MYDOCUMENTS%/Voren/Q7/Credentials");
  qmDirs.Text("FiltersFolder", L"FiltersFolder", L"%MYDOCUMENTS%/Voren/Q7/Server/Filters");

  Builder prefs{qm.Group("Preferences", L"Preferences")};
  prefs.Int("ControlPort", L"ControlPort", 8888);
  prefs.Text("MasterChannelFile", L"MasterChannelFile", L"%PROGRAMFILES%/Voren/Channels/master.chl");
  prefs.Int("LoadPrevConfig", L"LoadPrevConfig", 0);
  prefs.Int("ColorTheme", L"ColorTheme", 0);
  prefs.Int("DeleteMetaFiles", L"DeleteMetaFiles", 0);
  prefs.Int("PingWaitTimeOut", L"PingWaitTimeOut", 1500);
  prefs.Int("ClusterManagerControlPort", L"ClusterManagerControlPort", 54123);

  Builder layout{qm.Group("Layout", L"Layouts")};
  // The key stays flat, as in "Voren.QM.Layout.MainFrameShowCmd", though the registry name has a
  // MainFrame level.
  layout.Int("MainFrameShowCmd", L"MainFrame\\ShowCmd", 1);
  layout.Text("MainFrameWindowPos", L"MainFrame\\WindowPos", L"");
  layout.Text("MainFrameMinPoint", L"MainFrame\\MinPt", L"");
  layout.Text("MainFrameMaxPoint", L"MainFrame\\MaxPt", L"");

  Builder open{qm.Group("LoggedDataOpen", L"LoggedDataOpen")};
  open.Int("Nav", L"Nav", 0);
  open.Int("NavPos", L"NavPos", 0);
  open.Int("NavShow", L"NavShow", 1);
  open.Int("SummaryPos", L"SummaryPos", 0);
  open.Int("SummaryShow", L"SummaryShow", 1);
  open.Int("SelectedPos", L"SelectedPos", 0);
  open.Int("SelectedShow", L"SelectedShow", 1);
  open.Int("SortColumn", L"SortColumn", 1);
  open.Int("SortAscending", L"SortAscending", 1);
  open.Int("LastFilter", L"LastFilter", 0);
  open.Text("LastFilterValue", L"LastFilterValue", L"");
}

// The folder without its last component; the root stays the root.
std::wstring ParentFolder(const std::wstring& folder) {
  std::filesystem::path p(folder);
  // "/opt/Voren" gives "/opt", and "/" has no relative part and is returned as it is. A trailing
  // slash would count as an empty last component, so only the slash would be lost.
  return p.has_relative_path() ? p.parent_path().wstring() : p.wstring();
}

}  // namespace

void CQMPrefsMgr::RegisterDefaults() {
  // Checked here as well as in the base class, because the tree is filled before the base is
  // called.
  if (!OnCreatingThread()) return;
  BuildServerTree(Root());
  CPrefsMgr::RegisterDefaults();
  if (auto programFiles = vrn::prefs_detail::KnownFolder(L"ProgramFiles"))
    vrn::SetEnvVariable(L"ProgramFiles", *programFiles);
  const std::wstring exeFolder = vrn::prefs_detail::ExecutableFolder();
  // Both install variables are set whatever the environment held, so they follow the running
  // executable.
  vrn::SetEnvVariable(L"VorenQ7Install", exeFolder);
  // Goes up two levels: an executable in /opt/Voren/Q7/bin gives /opt/Voren, and the UnitsFolder
  // default then means /opt/Voren/Common/1.0/Units.
  vrn::SetEnvVariable(L"VorenInstall", ParentFolder(ParentFolder(exeFolder)));
}
