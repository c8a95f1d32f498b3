/*
 * Runs the built library and the registration and dump tools from the outside, comparing their
 * printed text and the registry's state with fixed expectations. One test loads the module
 * directly and calls its exports. The other follows a single cycle of register, dump, compare and
 * unregister, in which each step relies on the state left by the one before.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/command.h"
#include "tests/temp_home.h"
#include "typelib/common.h"
#include "typelib/registration.h"
#include "typelib/type_library.h"

namespace {

const std::string kLibrary = Q7_VOREN_COMMON;

// Only the tool path is quoted here. The argument string reaches the shell as it stands, so
// callers quote its parts themselves. The timeout turns a hung tool into a failed comparison.
std::string RunTool(const std::string& tool, const std::string& args) {
  return q7test::RunCommand("timeout 30 " + q7test::ShellQuote(tool) + " " + args);
}

TEST(VorenCommon, ExportsTheFourEntryPointsAndServesNoClass) {
  EXPECT_EQ(q7test::RunCommand("nm -D --defined-only " + q7test::ShellQuote(kLibrary) + " | awk '{print $3}' | sort"),
            "DllCanUnloadNow\nDllGetClassObject\nDllRegisterServer\nDllUnregisterServer");
  void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  // The memory-map reader's class, and one nobody uses.
  const CLSID reader{0x4C1149DF, 0x6CC0, 0x420E, {0x93, 0xD0, 0x95, 0x45, 0x07, 0xDE, 0x06, 0x4C}};
  // A non-null start value makes the null check below meaningful: it passes only if the refused
  // call cleared the output.
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(reader, uuidof<IUnknown>(), &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(get(CLSID{}, uuidof<IUnknown>(), &factory), CLASS_E_CLASSNOTAVAILABLE);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
  EXPECT_EQ(canUnload(), S_OK);
  ::dlclose(handle);
}

TEST(VorenCommon, RegistersTheCommonLibraryWithEveryIdByTheRuleAndUnregistersIt) {
  q7test::TempHome home;
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RunTool(Q7_REGSVR, q7test::ShellQuote(kLibrary)), kLibrary + ": DllRegisterServer succeeded");
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), S_OK);
  // The registered library, dumped, with every id recomputed by a script of its own.
  const std::string dump = RunTool(Q7_TLBDUMP, "'{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}'");
  // An argument starting with a brace is looked up in the registry and any other is opened as a
  // file, so equal dumps show that registration leads back to the same library.
  EXPECT_EQ(dump, RunTool(Q7_TLBDUMP, q7test::ShellQuote(kLibrary)));
  q7test::WriteFile(home / "dump.txt", dump + "\n");
  const std::string counts = q7test::RunCommand(
      "timeout 30 python3 " + q7test::ShellQuote(Q7_TEST_SOURCE_DIR "/typelib/tests/peers/check_ids.py") + " < " +
      q7test::ShellQuote((home / "dump.txt").string()));
  EXPECT_EQ(counts,
            "IVrnCollection 2\nIVrnProperty 4\nIVrnProperties 4\nIVrnApplication 9\nIVrnRecentFiles 1\n"
            "IVrnRecentFile 6\nIVrnUnit 6\nIVrnQty 3\nIVrnUnits 2\nIVrnQtys 2\nIVrnDataArray 14\nIVrnDataArray2 1\n"
            "IVrnDataLayer 4\nIVrnChannels 3\nIVrnChannel 10\nIVrnChannelDescriptor 14\nIVrnMarkerGroups 3\n"
            "IVrnMarkerList 3\nIVrnMarkerGroup 5\nIVrnMarker 6\nIVrnRangeGroups 2\nIVrnRangeGroup 9\nIVrnRange 10\n"
            "IVrnDataLayers 2\nIVrnDataSource 10\nIVrnChannelDescriptors 4\nIVrnDetails 5\nIVrnDetail 5\n"
            "IVrnSetupSheet 2\nIVrnChannel2 14\nIVrnChannels2 1\nIVrnScriptGlobals 3\nIVrnScriptId 2\n"
            "IVrnMarkerGroup2 2");
  EXPECT_NE(dump.find("get DataArray() -> IVrnDataArray** ppDataArray \"Retrieve exsiting data for a channel\""),
            std::string::npos);
  // The texts come out of a std::map, hence sorted by name and not in the order of the version
  // block.
  EXPECT_EQ(RunTool(Q7_TLBDUMP, "--version " + q7test::ShellQuote(kLibrary)),
            "FileDescription = Voren Common\nFileVersion = 2.2.0.101\nInternalName = Voren.Common");
  // IVrnChannel2's virtual table starts with IVrnChannel's ten.
  static_assert(std::is_base_of_v<IVrnChannel, IVrnChannel2>);
  const com::DispTable& channel2 = IVrnChannel2::DispatchTable();
  // Ten inherited members plus the fourteen counted for IVrnChannel2 above make 24.
  ASSERT_EQ(channel2.count, 24u);
  EXPECT_EQ(channel2.members[0].id, 0x60020000);
  // Ids restart at each inheritance level: index 9 is the last inherited member, 0x60020009, and
  // index 10 is the first own one, 0x60030000.
  EXPECT_EQ(channel2.members[9].id, 0x60020009);
  EXPECT_EQ(channel2.members[10].id, 0x60030000);

  ASSERT_EQ(RunTool(Q7_REGSVR, "-u " + q7test::ShellQuote(kLibrary)), kLibrary + ": DllUnregisterServer succeeded");
  EXPECT_EQ(q7::typelib::CheckRegistered(kCommonTypeLibKey), TYPE_E_LIBNOTREGISTERED);
  plat::RegKey key;
  EXPECT_NE(key.Open(plat::RegHive::ClassesRoot, L"Interface\\{0C58F54C-F82A-485A-BC6C-B7106352150B}"), ERROR_SUCCESS);
  // The whole library key goes, not just its version key, because no other version was registered.
  EXPECT_NE(key.Open(plat::RegHive::ClassesRoot, L"TypeLib\\{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}"), ERROR_SUCCESS);
}

}  // namespace
