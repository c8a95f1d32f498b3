/*
 * Tests a preferences manager that keeps a tree of typed values under dotted keys and moves them
 * to and from registry hive files. Registering builds the tree with its defaults, loading lays
 * machine values and then user values over them, setters change memory, and a save writes one key
 * back. The fixture gives its tests a temporary home and holds the manager's reference. Stored
 * values written before Server() are picked up by its load, while later ones need another load.
 * The remaining tests drive tree nodes, variable expansion and the published folders without the
 * fixture. The environment belongs to the whole process, so changes to it sit in scoped guards or
 * are undone by hand.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/app/env_vars.h"
#include "common/app/prefs_folders.h"
#include "common/app/prefs_mgr.h"
#include "common/app/qm_prefs_mgr.h"
#include "platform/registry/registry.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using plat::RegHive;
using plat::RegKey;

namespace {

// The dotted key and the registry path below lead to the same value by different names: one walks
// the tree, the other the hive.
constexpr const char* kControlPort = "Voren.QM.Preferences.ControlPort";
constexpr const wchar_t* kPreferencesKey = L"SOFTWARE\\Voren\\Q7\\1.1\\Preferences";

// Copies the text before Destroy, so the caller must not use the pointer afterwards. A null
// pointer becomes "<null>", which keeps it apart from an empty string in a failed comparison.
std::wstring Take(IVrnString* s) {
  std::wstring text = s ? s->GetText() : L"<null>";
  if (s) s->Destroy();
  return text;
}

// A temporary home (which clears the folders that the managers publish and restores them afterwards),
// and the test's own variable cleared too.
class PrefsFixture : public ::testing::Test {
 protected:
  PrefsFixture() { m_env.push_back(std::make_unique<q7test::ScopedEnv>("Q7TestVar", std::nullopt)); }
  // The body runs before the members are destroyed, so the manager is released while the temporary
  // home and the cleared variable are still in place.
  ~PrefsFixture() override {
    if (m_mgr) m_mgr->Release();
  }

  // The server's manager, made in the start-up's order.
  CPrefsMgr& Server() {
    // Defaults are registered before LoadAll because loading fills nodes that must already exist.
    // The AddRef is paired with the Release in the destructor. Call this once per test: m_mgr
    // holds a single reference, and a second call would overwrite it.
    auto* mgr = com::CComObject<CQMPrefsMgr>::CreateInstance();
    mgr->AddRef();
    mgr->RegisterDefaults();
    mgr->SetRootName("Voren.QM");
    mgr->LoadAll();
    m_mgr = mgr;
    return *mgr;
  }

  // The ASSERT macros need a function returning void, and they leave only this helper: after a
  // failure here the calling test still goes on.
  static void PutDword(RegHive hive, const wchar_t* path, const wchar_t* name, DWORD v) {
    RegKey key;
    ASSERT_EQ(key.Create(hive, path), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(name, v), ERROR_SUCCESS);
  }

  // Members are destroyed in reverse order, so the guards in m_env put their variables back before
  // the home goes.
  q7test::TempHome m_home;
  std::vector<std::unique_ptr<q7test::ScopedEnv>> m_env;
  // Owns one reference. A test that makes its own manager stores it here so that the destructor
  // releases it.
  CPrefsMgr* m_mgr = nullptr;
};

// A manager with a tree of its own, for value kinds the server's table lacks.
class CTestPrefsMgr : public CPrefsMgr {
 public:
  // The group's registry name is "Test", so its values are stored under SOFTWARE\Test although
  // their keys start with "T". Nodes are handed over to the tree by AddChild and are not deleted
  // here.
  void RegisterDefaults() override {
    auto* group = new CPref("T", L"Test");
    Root().AddChild(group);
    group->AddChild(new CBinaryPref("Blob", L"Blob"));
    group->AddChild(new CStringPref("Text", L"Text", L"%Q7TestVar%/x"));
    group->AddChild(new CIntegerPref("Int", L"Sub\\Int", 5));
    CPrefsMgr::RegisterDefaults();
  }
};

}  // namespace

TEST_F(PrefsFixture, DefaultsHoldOnAnEmptyStoreAndOnlySavedKeysReachTheUserHive) {
  CPrefsMgr& mgr = Server();
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 8888);
  EXPECT_EQ(mgr.GetInt("Voren.QM.Preferences.ClusterManagerControlPort", 0), 54123);
  EXPECT_EQ(mgr.GetInt("Voren.QM.Preferences.PingWaitTimeOut", 0), 1500);
  EXPECT_EQ(mgr.GetInt("Voren.QM.Layout.MainFrameShowCmd", 0), 1);
  EXPECT_EQ(Take(mgr.GetString("Voren.Locale", L"x")), L"en");
  // No address is built in: an update check stays off until an operator names a server.
  for (const char* key : {"Voren.QM.SoftwareURL", "Voren.QM.VorenURL"}) {
    IVrnString* def = nullptr;
    EXPECT_TRUE(mgr.TryGetDefaultString(key, &def)) << key;
    EXPECT_EQ(Take(def), L"") << key;
  }

  // The hive file is read directly, so the checks see what was really written and not the
  // manager's own memory.
  const auto userHive = plat::RegHiveFile(RegHive::CurrentUser);
  mgr.SetInt(kControlPort, 9000);
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 9000);
  EXPECT_EQ(q7test::ReadFile(userHive), "");
  // Flags of 0 name no hive, so nothing is written and Save reports failure.
  EXPECT_FALSE(mgr.Save(kControlPort, 0));
  EXPECT_EQ(q7test::ReadFile(userHive), "");

  ASSERT_TRUE(mgr.Save(kControlPort, kPrefHiveUser));
  // This value still equals its default of 1; Save writes it all the same, so storing does not
  // depend on a change.
  ASSERT_TRUE(mgr.Save("Voren.QM.Layout.MainFrameShowCmd", kPrefHiveUser));
  const std::string text = q7test::ReadFile(userHive);
  // 9000 is 0x2328, written as eight hex digits. Matching the section header and the entry as one
  // string also proves that the value landed under the right key.
  EXPECT_NE(text.find("[SOFTWARE\\Voren\\Q7\\1.1\\Preferences]\n\"ControlPort\"=dword:00002328\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[SOFTWARE\\Voren\\Q7\\1.1\\Layouts\\MainFrame]\n\"ShowCmd\"=dword:00000001\n"),
            std::string::npos)
      << text;
  // PingWaitTimeOut shares a group with ControlPort, so its absence shows that a save writes the
  // one key and not its neighbours.
  EXPECT_EQ(text.find("PingWaitTimeOut"), std::string::npos);
  EXPECT_FALSE(mgr.Save("Voren.QM.Preferences", kPrefHiveUser));  // a group
  EXPECT_FALSE(mgr.Save("Voren.QM.Nothing", kPrefHiveUser));
}

TEST_F(PrefsFixture, UserValuesOverrideMachineValuesAndWrongTypesAreIgnored) {
  // These go into the store before Server() is called, because its LoadAll is what reads them.
  PutDword(RegHive::LocalMachine, kPreferencesKey, L"ControlPort", 7000);
  PutDword(RegHive::CurrentUser, kPreferencesKey, L"ControlPort", 9001);
  PutDword(RegHive::LocalMachine, kPreferencesKey, L"PingWaitTimeOut", 2000);
  RegKey user;
  ASSERT_EQ(user.Create(RegHive::CurrentUser, kPreferencesKey), ERROR_SUCCESS);
  // The user's text hides nothing: it is neither parsed to 3000 nor allowed to block the machine's
  // 2000. ColorTheme has no machine value, so it stays at its default of 0.
  ASSERT_EQ(user.SetString(L"PingWaitTimeOut", L"3000"), ERROR_SUCCESS);  // a text, not a number
  ASSERT_EQ(user.SetString(L"ColorTheme", L"2"), ERROR_SUCCESS);

  CPrefsMgr& mgr = Server();
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 9001);
  EXPECT_EQ(mgr.GetInt("Voren.QM.Preferences.PingWaitTimeOut", 0), 2000);
  EXPECT_EQ(mgr.GetInt("Voren.QM.Preferences.ColorTheme", -1), 0);

  ASSERT_TRUE(mgr.Delete(kControlPort, kPrefHiveUser));
  EXPECT_FALSE(mgr.Delete(kControlPort, kPrefHiveUser));  // already gone
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 9001);            // memory is untouched
  // Loading from the machine hive alone replaces the 9001 still in memory with 7000.
  mgr.Load(kControlPort, kPrefHiveMachine);
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 7000);
}

TEST_F(PrefsFixture, NamesOfStoredKeysAndValuesMatchWithoutRegardToCase) {
  PutDword(RegHive::CurrentUser, L"software\\voren\\q7\\1.1\\preferences", L"controlport", 1234);
  CPrefsMgr& mgr = Server();
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 1234);
  mgr.SetInt(kControlPort, 4321);
  // The save must update the entry under the spelling already stored, not add a second one beside
  // it. 4321 is 0x10e1.
  ASSERT_TRUE(mgr.Save(kControlPort, kPrefHiveUser));
  const std::string text = q7test::ReadFile(plat::RegHiveFile(RegHive::CurrentUser));
  EXPECT_NE(text.find("[software\\voren\\q7\\1.1\\preferences]\n\"controlport\"=dword:000010e1\n"), std::string::npos)
      << text;
}

TEST_F(PrefsFixture, StoredTextsBytesAndKindsLoadAsTheStoreHoldsThem) {
  // SetRootName and LoadAll are left out: the test uses full keys and calls Load after each change
  // to the store.
  auto* mgr = com::CComObject<CTestPrefsMgr>::CreateInstance();
  mgr->AddRef();
  m_mgr = mgr;
  mgr->RegisterDefaults();
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Test"), ERROR_SUCCESS);
  struct Case {
    std::wstring stored;
    DWORD type;
  } texts[] = {{std::wstring(259, L'a'), REG_SZ},
               {std::wstring(260, L'b'), REG_SZ},
               {std::wstring(300, L'c') + L"é", REG_SZ},
               {L"%Q7TestVar%\\kept", REG_EXPAND_SZ}};
  // Lengths of 259, 260 and 301 characters must come back whole, the last one ending in a
  // non-ASCII letter. The REG_EXPAND_SZ text comes back with its reference as written.
  for (const Case& c : texts) {
    ASSERT_EQ(key.SetString(L"Text", c.stored, c.type), ERROR_SUCCESS);
    mgr->Load("T.Text", kPrefHiveUser);
    EXPECT_EQ(Take(mgr->GetString("T.Text", L"")), c.stored) << c.stored.size();
  }
  ASSERT_EQ(key.SetDword(L"Text", 77), ERROR_SUCCESS);  // not a text: the value stays
  mgr->Load("T.Text", kPrefHiveUser);
  EXPECT_EQ(Take(mgr->GetString("T.Text", L"")), L"%Q7TestVar%\\kept");

  // 65536 bytes is the largest value that loads. The buffer of 70000 is bigger than both blobs, so
  // the returned count is the size of the value and not a limit set by the caller.
  std::string blob(65536, '\x5a');
  ASSERT_EQ(key.SetValue(L"Blob", REG_BINARY, blob.data(), blob.size()), ERROR_SUCCESS);
  mgr->Load("T.Blob", kPrefHiveUser);
  std::vector<char> out(70000);
  EXPECT_EQ(mgr->GetBinary("T.Blob", out.data(), out.size()), 65536u);
  // One byte more is refused and the earlier value stays. The different fill byte tells the two
  // apart.
  blob.assign(65537, '\x11');
  ASSERT_EQ(key.SetValue(L"Blob", REG_BINARY, blob.data(), blob.size()), ERROR_SUCCESS);
  mgr->Load("T.Blob", kPrefHiveUser);
  // With a smaller buffer the getter copies what fits and returns that count, not the full size.
  EXPECT_EQ(mgr->GetBinary("T.Blob", out.data(), 3), 3u);
  EXPECT_EQ(out[0], '\x5a');  // the larger value was not loaded

  const char bytes[] = {1, 2, 3};
  mgr->SetBinary("T.Blob", bytes, 3);
  ASSERT_TRUE(mgr->Save("T.Blob", kPrefHiveUser));
  // Memory is emptied first, so the three bytes read afterwards can only have come from the store.
  mgr->SetBinary("T.Blob", nullptr, 0);
  mgr->Load("T.Blob", kPrefHiveUser);
  EXPECT_EQ(mgr->GetBinary("T.Blob", out.data(), out.size()), 3u);
  mgr->SetInt("T.Blob", 5);  // a number empties a byte preference
  EXPECT_EQ(mgr->GetBinary("T.Blob", out.data(), out.size()), 0u);

  // A registry name with a backslash adds a key level; the value name is its last part.
  mgr->SetInt("T.Int", -2);
  ASSERT_TRUE(mgr->Save("T.Int", kPrefHiveUser));
  RegKey sub;
  ASSERT_EQ(sub.Open(RegHive::CurrentUser, L"SOFTWARE\\Test\\Sub"), ERROR_SUCCESS);
  // size goes in as the room available in v, four bytes for a DWORD.
  DWORD type = 0, v = 0, size = 4;
  ASSERT_EQ(sub.QueryValue(L"Int", &type, &v, &size), ERROR_SUCCESS);
  // -2 is stored as its 32-bit two's complement pattern.
  EXPECT_EQ(v, 0xFFFFFFFEu);
}

TEST_F(PrefsFixture, FolderDefaultsExpandUnderThePublishedFolders) {
  const std::string docs = (m_home / "D").string();
  // Set before Server(), because the folders are worked out while the defaults are registered.
  q7test::ScopedEnv documents("XDG_DOCUMENTS_DIR", docs);
  CPrefsMgr& mgr = Server();
  // Widens character by character, which holds only while the path is plain ASCII.
  const std::wstring d(docs.begin(), docs.end());
  const std::wstring data = vrn::prefs_detail::KnownFolder(L"LocalAppData").value();
  const std::wstring exe = vrn::prefs_detail::ExecutableFolder();
  // Two levels above the program's folder: a program in /a/b/c gives /a.
  const std::wstring install = std::filesystem::path(exe).parent_path().parent_path().wstring();
  struct Case {
    const char* key;
    std::wstring expected;
  } cases[] = {
      {"Voren.QM.Directories.ServerConfigFolder", d + L"/Voren/Q7/Server/Config"},
      {"Voren.Directories.MyDocuments", d},
      {"Voren.Directories.LoggedDataFolder", data + L"/voren/Logged Data"},
      {"Voren.Directories.LDDataBaseFolder", L"/var/lib/Voren"},
      {"Voren.Directories.MiniDumpFolder", (m_home / ".config").wstring() + L"/Voren"},
      {"Voren.QM.Directories.InstallFolder", exe},
      {"Voren.Directories.UnitsFolder", install + L"/Common/1.0/Units"},
  };
  for (const Case& c : cases) EXPECT_EQ(Take(mgr.GetString(c.key, L"")), c.expected) << c.key;
  // The expected paths above were built from KnownFolder itself, so this check ties its answer to
  // a real place under the home.
  EXPECT_EQ(data, (m_home / ".local/share").wstring());
  EXPECT_EQ(Take(mgr.GetDefaultString("Voren.QM.Directories.FiltersFolder")), d + L"/Voren/Q7/Server/Filters");

  // A stored value is never expanded and replaces the default.
  RegKey key;
  ASSERT_EQ(key.Create(RegHive::CurrentUser, L"SOFTWARE\\Voren\\Q7\\1.1\\Directories"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString(L"ServerFolder", L"%MYDOCUMENTS%/mine"), ERROR_SUCCESS);
  mgr.LoadAll();
  EXPECT_EQ(Take(mgr.GetString("Voren.QM.Directories.ServerFolder", L"")), L"%MYDOCUMENTS%/mine");
}

TEST_F(PrefsFixture, AFolderThatCannotBeToldLeavesItsReference) {
  // Both variables have to go, since either could lead to the documents folder. The guards are
  // local, so HOME is back before the fixture removes its home.
  q7test::ScopedEnv home("HOME", std::nullopt);
  q7test::ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
  CPrefsMgr& mgr = Server();
  EXPECT_EQ(Take(mgr.GetString("Voren.QM.Directories.ServerFolder", L"")), L"%MYDOCUMENTS%/Voren/Q7/Server");
}

TEST_F(PrefsFixture, ParseRulesOfSettersAndGetters) {
  CPrefsMgr& mgr = Server();
  // An integer preference needs the whole text to be a number. Hex digits count even without a
  // prefix, so "12abc" is 0x12ABC, while "12xyz" and the trailing blank in "42 " give 0. Leading
  // blanks are allowed. Values out of range are clamped, so "FFFFFFFF" is INT_MAX and not -1.
  struct Case {
    const wchar_t* text;
    std::int32_t expected;
  } cases[] = {
      {L"0x1F", 31},   {L"1F", 31},          {L"12abc", 0x12ABC},      {L"12xyz", 0},
      {L"", 0},        {L"  -42", -42},      {L"-0x10", -16},          {L"42 ", 0},
      {L"0X1f", 31},   {L"99999999999", INT_MAX}, {L"-99999999999", INT_MIN}, {L"FFFFFFFF", INT_MAX},
  };
  for (const Case& c : cases) {
    mgr.SetString(kControlPort, c.text);
    EXPECT_EQ(mgr.GetInt(kControlPort, -1), c.expected) << c.text;
  }
  mgr.SetInt(kControlPort, 9000);
  EXPECT_EQ(Take(mgr.GetString(kControlPort, L"")), L"9000");

  // A string preference keeps its text and converts it on reading, by a looser rule: the leading
  // number counts and the rest is dropped, so "-12.5" gives -12. TryGetInt returns true even for
  // "word", because success means that the key exists.
  const char* text = "Voren.QM.InstallerName";
  mgr.SetInt(text, 42);
  EXPECT_EQ(Take(mgr.GetString(text, L"x")), L"42");
  for (auto [stored, expected] : std::initializer_list<std::pair<const wchar_t*, std::int32_t>>{
           {L" 7word", 7}, {L"word", 0}, {L"-12.5", -12}, {L"3000000000", INT_MAX}}) {
    mgr.SetString(text, stored);
    std::int32_t out = -1;
    EXPECT_TRUE(mgr.TryGetInt(text, out));
    EXPECT_EQ(out, expected) << stored;
  }
  std::int32_t untouched = 99;
  EXPECT_FALSE(mgr.TryGetInt("Voren.Nothing", untouched));
  EXPECT_EQ(untouched, 99);
  // The caller's fallback is for unknown keys only. InstallerVersion exists with an empty value,
  // so the empty text is returned instead.
  EXPECT_EQ(Take(mgr.GetString("Voren.Nothing", L"caller's")), L"caller's");
  EXPECT_EQ(Take(mgr.GetString("Voren.QM.InstallerVersion", L"caller's")), L"");
}

TEST_F(PrefsFixture, RectanglesAndPoints) {
  CPrefsMgr& mgr = Server();
  const char* pos = "Voren.QM.Layout.MainFrameWindowPos";
  const RECT passed{1, 2, 3, 4};
  // All four numbers must be there or the caller's rectangle is left alone. Each may carry a sign
  // or a base prefix, so 0x10 is 16 and 010 is octal 8. Text after the fourth is ignored, but a
  // blank before a comma ends the match.
  struct Case {
    const wchar_t* stored;
    RECT expected;
  } cases[] = {
      {L"10,20,810,620", {10, 20, 810, 620}},
      {L"", passed},
      {L"10,20", passed},
      {L"0x10, 010,-3,+4 trailing", {16, 8, -3, 4}},
      {L"1 ,2,3,4", passed},
  };
  for (const Case& c : cases) {
    mgr.SetString(pos, c.stored);
    RECT r = passed;
    mgr.GetRect(pos, r);
    EXPECT_EQ(r, c.expected) << c.stored;
  }
  mgr.SetRect(pos, RECT{-5, 6, 700, 800});
  EXPECT_EQ(Take(mgr.GetString(pos, L"")), L"-5,6,700,800");
  RECT r{};
  // The assignment yields r itself, so GetRect works on r after it has been set to 9,8,7,6.
  mgr.GetRect("Voren.Nothing", r = RECT{9, 8, 7, 6});
  EXPECT_EQ(r, (RECT{9, 8, 7, 6}));

  const char* pt = "Voren.QM.Layout.MainFrameMinPoint";
  mgr.SetPoint(pt, POINT{-1, 2});
  POINT p{0, 0};
  mgr.GetPoint(pt, p);
  EXPECT_EQ(p, (POINT{-1, 2}));
  // One coordinate is not enough for a point, so p keeps the values read before.
  mgr.SetString(pt, L"5");
  mgr.GetPoint(pt, p);
  EXPECT_EQ(p, (POINT{-1, 2}));
}

TEST_F(PrefsFixture, KeysPathsAndGroups) {
  CPrefsMgr& mgr = Server();
  // MakeKey puts the root name set in Server() in front; JoinKey only joins its two parts.
  EXPECT_EQ(mgr.MakeKey("LoggedDataOpen.Nav"), "Voren.QM.LoggedDataOpen.Nav");
  EXPECT_EQ(mgr.JoinKey("a", "b"), "a.b");
  std::int32_t v = 0;
  EXPECT_TRUE(mgr.TryGetInt(mgr.MakeKey("LoggedDataOpen.NavShow").c_str(), v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(mgr.TryGetInt("Voren.QM.Preferences.ControlPort.", v));  // a trailing dot
  EXPECT_FALSE(mgr.TryGetInt("Voren..QM", v));
  EXPECT_FALSE(mgr.TryGetInt("", v));
  EXPECT_FALSE(mgr.TryGetInt("voren.qm.preferences.controlport", v));  // keys are case-sensitive

  wchar_t buf[64];
  // The trailing backslash belongs to this group's path; the next group has none. Code that
  // appends a name must cope with both.
  mgr.GetRegistryPath("Voren.QM.Layout", buf, 64);
  EXPECT_STREQ(buf, L"SOFTWARE\\Voren\\Q7\\1.1\\Layouts\\");
  mgr.GetRegistryPath("Voren.QM.RecentConfigs", buf, 64);
  EXPECT_STREQ(buf, L"SOFTWARE\\Voren\\Q7\\1.1\\RecentConfigurations");
  mgr.GetRegistryPath("Voren.QM.Layout.MainFrameMaxPoint", buf, 64);
  EXPECT_STREQ(buf, L"SOFTWARE\\Voren\\Q7\\1.1\\Layouts\\MainFrame\\MaxPt");
  // The marker characters show any write past the given size. A size of 8 leaves room for seven
  // characters and the terminator, so buf[8] must still be '#'.
  std::fill(std::begin(buf), std::end(buf), L'#');
  mgr.GetRegistryPath("Voren.QM.RecentConfigs", buf, 8);
  EXPECT_STREQ(buf, L"SOFTWAR");
  EXPECT_EQ(buf[8], L'#');
  mgr.GetRegistryPath("Voren.Nothing", buf, 8);
  EXPECT_STREQ(buf, L"");

  // A group: setters set every value below it, getters report the last one visited in name order.
  mgr.SetInt("Voren.QM.LoggedDataOpen", 3);
  EXPECT_EQ(mgr.GetInt("Voren.QM.LoggedDataOpen.Nav", 0), 3);
  EXPECT_EQ(Take(mgr.GetString("Voren.QM.LoggedDataOpen.LastFilterValue", L"")), L"3");
  mgr.SetInt("Voren.QM.LoggedDataOpen.SummaryShow", 8);
  // Nav and LastFilterValue still hold 3, so reading 8 shows that SummaryShow is visited after
  // them.
  EXPECT_EQ(mgr.GetInt("Voren.QM.LoggedDataOpen", 0), 8);

  std::int32_t def = -1;
  EXPECT_TRUE(mgr.TryGetDefaultInt(kControlPort, def));
  EXPECT_EQ(def, 8888);
  // Asking for a default of the other kind still succeeds for a known key: the text "en" gives 0,
  // and further down the integer's default gives an empty string.
  EXPECT_TRUE(mgr.TryGetDefaultInt("Voren.Locale", def));
  EXPECT_EQ(def, 0);
  IVrnString* s = nullptr;
  EXPECT_TRUE(mgr.TryGetDefaultString("Voren.Locale", &s));
  EXPECT_EQ(Take(s), L"en");
  EXPECT_FALSE(mgr.TryGetDefaultString("Voren.Nothing", &s));
  EXPECT_EQ(Take(mgr.GetDefaultString(kControlPort)), L"");
}

TEST_F(PrefsFixture, StringOrDefaultReplacesFoldersUnderTheProgramFolder) {
  CPrefsMgr& mgr = Server();
  // Set after Server(), so the cases depend on the variable being read at the time of the call.
  q7test::ScopedEnv programs("ProgramFiles", "/opt/Programs (x86)/");
  const char* key = "Voren.QM.Directories.ServerFolder";
  const std::wstring def = Take(mgr.GetDefaultString(key));
  // With the flag set, a stored path under the program folder gives way to the default. The
  // comparison ignores case, the trailing slash and the " (x86)" ending, so "/OPT/programs/Voren"
  // matches too. An empty stored text gives the default whatever the flag.
  struct Case {
    const wchar_t* stored;
    bool flag;
    std::wstring expected;
  } cases[] = {
      {L"/OPT/programs/Voren", true, def},        {L"/opt/Programs/Voren", false, L"/opt/Programs/Voren"},
      {L"/opt/Programs (x86)/x", true, def},      {L"/opt/Other", true, L"/opt/Other"},
      {L"", true, def},                           {L"", false, def},
  };
  for (const Case& c : cases) {
    mgr.SetString(key, c.stored);
    EXPECT_EQ(Take(mgr.GetStringOrDefault(key, c.flag)), c.expected) << c.stored << " " << c.flag;
  }
  EXPECT_EQ(Take(mgr.GetStringOrDefault("Voren.Nothing", true)), L"");
}

TEST_F(PrefsFixture, WholeTreeOperationsStayOnTheCreatingThread) {
  CPrefsMgr& mgr = Server();
  // Written after Server() has loaded, so 5555 can reach memory only through a later load.
  PutDword(RegHive::CurrentUser, kPreferencesKey, L"ControlPort", 5555);
  // join ends the thread before the checks below read the manager, so they do not race with it.
  std::thread([&] {
    mgr.LoadAll();
    mgr.SetRootName("Other");
    mgr.SetInt(kControlPort, 1);  // keyed operations work from any thread
  }).join();
  EXPECT_EQ(mgr.GetRootName(), "Voren.QM");
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 1);
  mgr.LoadAll();
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 5555);

  IUnknown* unk = nullptr;
  ASSERT_EQ(mgr.QueryInterface(uuidof<IPrefsMgr>(), reinterpret_cast<void**>(&unk)), S_OK);
  // QueryInterface wrote an IPrefsMgr pointer into unk. Going through void* takes it back without
  // adjusting the address, so the comparison is exact.
  EXPECT_EQ(static_cast<IPrefsMgr*>(static_cast<void*>(unk)), static_cast<IPrefsMgr*>(&mgr));
  unk->Release();
}

TEST(PrefTree, ChildrenAndRegistryPaths) {
  CPref root("", nullptr);
  auto* group = new CPref("G", L"A\\B");
  EXPECT_TRUE(root.AddChild(group));
  EXPECT_FALSE(root.AddChild(group));  // already has a parent
  EXPECT_FALSE(root.AddChild(nullptr));
  // AddChild takes ownership only when it returns true. The unique_ptr keeps the refused node, and
  // would delete it twice if the tree took it as well.
  auto twin = std::make_unique<CPref>("G", L"X");
  EXPECT_FALSE(root.AddChild(twin.get()));  // the name is taken; the caller keeps it
  EXPECT_EQ(twin->GetParent(), nullptr);
  auto* value = new CIntegerPref("V", L"Deep\\Name", 0);
  group->AddChild(value);
  EXPECT_EQ(root.GetRegistryKeyPath(), L"SOFTWARE");
  EXPECT_EQ(group->GetRegistryKeyPath(), L"SOFTWARE\\A\\B");
  EXPECT_EQ(group->GetRegistryValueName(), L"");
  // The last backslash splits the registry name: "Deep" extends the key path and "Name" becomes
  // the value name.
  EXPECT_EQ(value->GetRegistryKeyPath(), L"SOFTWARE\\A\\B\\Deep");
  EXPECT_EQ(value->GetRegistryValueName(), L"Name");
  EXPECT_EQ(root.Find("G.V"), value);
  // Removing a child hands it back to the caller, hence the delete at the end.
  EXPECT_TRUE(group->RemoveChild(value));
  EXPECT_EQ(root.Find("G.V"), nullptr);
  EXPECT_EQ(value->GetParent(), nullptr);
  delete value;
}

TEST(EnvVars, ExpansionMatchesNamesWithoutRegardToCase) {
  q7test::ScopedEnv a("Q7TestAlpha", "/a");
  q7test::ScopedEnv unset("Q7TestUnset", std::nullopt);
  // Unknown references stay as written. Percent signs pair from the left, so in "a%b%Q7TestAlpha%"
  // the pair is %b%, and the known name after it has no opening sign left. Shell syntax passes
  // through untouched.
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"%Q7TestAlpha%/x", L"/a/x"},  {L"%Q7TESTALPHA%", L"/a"},       {L"%q7testalpha%%Q7TestAlpha%", L"/a/a"},
      {L"%Q7TestUnset%/x", L"%Q7TestUnset%/x"}, {L"100%", L"100%"}, {L"%%", L"%%"},
      {L"a%b%Q7TestAlpha%", L"a%b%Q7TestAlpha%"}, {L"$(echo hi) `x` ~", L"$(echo hi) `x` ~"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    EXPECT_TRUE(vrn::ExpandEnvVariables(c.text, out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
  std::wstring out = L"kept";
  // 4095 characters is the longest text accepted; at 4096 the call fails and leaves out as it was.
  EXPECT_FALSE(vrn::ExpandEnvVariables(std::wstring(4096, L'x'), out));
  EXPECT_EQ(out, L"kept");
  EXPECT_TRUE(vrn::ExpandEnvVariables(std::wstring(4095, L'x'), out));

  // Setting the name in another case replaces the earlier spelling, which getenv then no longer
  // finds. The guard above covers only its own spelling, so this one is unset by hand at the end.
  vrn::SetEnvVariable(L"Q7TESTALPHA", L"/b");  // one variable whatever the case
  EXPECT_EQ(std::getenv("Q7TestAlpha"), nullptr);
  EXPECT_EQ(vrn::GetEnvVariable(L"q7testalpha"), L"/b");
  ::unsetenv("Q7TESTALPHA");
}

TEST(PrefValues, ADefaultThatDoesNotExpandKeepsTheValueOrFallsBack) {
  // The reference is short but expands to 5000 characters, so the limit of 4095 applies to the
  // result. Reset then keeps the current value, while the visitor that asks for the default gets
  // the unexpanded text.
  q7test::ScopedEnv big("Q7TestBig", std::string(5000, 'z'));
  CStringPref pref("P", L"P", L"%Q7TestBig%");
  pref.SetValue(L"before");
  pref.Reset();
  EXPECT_EQ(pref.GetValue(), L"before");
  CGetDefaultValueAction get;
  pref.Accept(get);
  EXPECT_EQ(get.text, L"%Q7TestBig%");
}

TEST_F(PrefsFixture, ASecondRegistrationKeepsTheTreeAndItsValues) {
  CPrefsMgr& mgr = Server();
  mgr.SetInt(kControlPort, 4242);
  mgr.RegisterDefaults();  // the nodes made again are dropped, not leaked
  EXPECT_EQ(mgr.GetInt(kControlPort, 0), 4242);
  EXPECT_EQ(mgr.GetInt("Voren.QM.LoggedDataOpen.SortColumn", 0), 1);
}

// The folders a manager publishes go into the process's environment, which every later test and
// every program they start inherits: they belong to the home they were told under and go with it.
TEST(TempHomes, FoldersPublishedUnderOneHomeGoWithItAndTheNextHomeTellsItsOwn) {
  const char* published[] = {"MyDocuments", "CommonAppData", "LocalAppData", "VorenData", "Voren",
                             "APPDATA",     "ProgramFiles",  "VorenQ7Install", "VorenInstall"};
  // An unset variable reads as "<unset>", so it cannot pass for one that is set but empty.
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string("<unset>");
  };
  // Declared outside the block because the path is still needed for comparison after the first
  // home has gone.
  std::filesystem::path first;
  {
    q7test::TempHome home;
    first = home.path();
    auto* mgr = com::CComObject<CQMPrefsMgr>::CreateInstance();
    mgr->AddRef();
    // Registering alone publishes the folders; no load is needed. The checks follow the Release,
    // so the variables outlast the manager and end only with the home.
    mgr->RegisterDefaults();
    mgr->Release();
    EXPECT_EQ(env("LocalAppData"), (first / ".local/share").string());
    EXPECT_EQ(env("APPDATA"), (first / ".config").string());
  }
  q7test::TempHome second;
  for (const char* name : published) EXPECT_EQ(env(name), "<unset>") << name << " outlived its home";
  EXPECT_EQ(vrn::prefs_detail::KnownFolder(L"LocalAppData").value(), (second / ".local/share").wstring());
  EXPECT_EQ(vrn::prefs_detail::KnownFolder(L"APPDATA").value(), (second / ".config").wstring());
  // A child process inherits the real environment, so this looks past any state kept inside the
  // program. printenv fails when a name is unset, and the closing true keeps the command's exit
  // status at zero.
  const std::string seen = q7test::RunCommand("printenv LocalAppData APPDATA MyDocuments; true");
  EXPECT_EQ(seen.find(first.string()), std::string::npos) << "a program started now is told the old home: " << seen;
}
