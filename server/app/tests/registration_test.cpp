// q7's registration switches, and q7 started by an automation client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/remote/local_server.h"
#include "platform/com/remote/socket_dir.h"
#include "server/app/tests/q7_run_fixture.h"
#include "tests/command.h"
#include "tests/wait.h"
#include "typelib/q7.h"
#include "typelib/type_library.h"

namespace {

const std::string kClass = "CLSID\\{3CB68E93-7DFD-413A-BFCB-7595C04205B5}";
const std::string kAppId = "{B53A215B-832B-4A62-9BB3-22503D1FAB7E}";
const std::string kLibrary = "{010DEF81-5D68-4523-B3C4-7163B98E4FAE}";
const std::string kCommon = "{6E375A0F-C601-4D60-ACC1-04CFDEE2401B}";

class Q7Registration : public q7test::Q7RunFixture {
 protected:
  // q7 run with the arguments to its end: its exit status (-1 when it did not exit).
  int RunQ7(const std::vector<std::string>& args) {
    child.text.clear();
    child.process = q7test::StartWithOutput(program, args);
    const int status = child.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The classes hive as a Python reader of its file sees it: one line per key, sorted.
  std::string Keys(const std::string& filter = "") const {
    return q7test::RunCommand("timeout 30 python3 " + q7test::ShellQuote(std::string(Q7_TEST_SOURCE_DIR) + "/tests/hive_keys.py") +
                              " " + q7test::ShellQuote(std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg") +
                              filter + " | LC_ALL=C sort");
  }
};

TEST_F(Q7Registration, RegServerWritesTheClassAndItsLibrariesAndUnregServerTakesThemAway) {
  const std::string real = std::filesystem::canonical(program).string();
  const std::string folder = std::filesystem::path(real).parent_path().string();
  const std::string lib = "TypeLib\\" + kLibrary;
  const std::string expected =
      "AppID\n"
      "AppID\\q7 \"AppID\"=\"" + kAppId + "\"\n"
      "AppID\\" + kAppId + " @=\"Voren Q7\"\n"
      "CLSID\n" +
      kClass + " @=\"Q7 Application Class\" \"AppID\"=\"" + kAppId + "\"\n" +
      kClass + "\\LocalServer32 @=\"" + real + "\" \"ThreadingModel\"=\"Apartment\"\n" +
      kClass + "\\TypeLib @=\"" + kLibrary + "\"\n" +
      lib + "\n" + lib + "\\1.0 @=\"Voren Q7 1.0 Type Library\"\n" + lib + "\\1.0\\409\n" + lib + "\\1.0\\409\\linux @=\"" +
      real + "\"\n" + lib + "\\1.0\\FLAGS @=\"0\"\n" + lib + "\\1.0\\HELPDIR @=\"" + folder + "\"\n"
      "Voren.Q7Application @=\"Q7 Application Class\"\n"
      "Voren.Q7Application.1 @=\"Q7 Application Class\"\n"
      "Voren.Q7Application.1\\CLSID @=\"{3CB68E93-7DFD-413A-BFCB-7595C04205B5}\"\n"
      "Voren.Q7Application\\CLSID @=\"{3CB68E93-7DFD-413A-BFCB-7595C04205B5}\"\n"
      "Voren.Q7Application\\CurVer @=\"Voren.Q7Application.1\"";
  const std::string notCommon = " | grep -v '^Interface' | grep -v '^TypeLib\\\\" + kCommon + "' | grep -v '^TypeLib$'";
  const std::string ours = " | grep -c '^Interface.*\\\\TypeLib @=\"" + kLibrary + "\" \"Version\"=\"1.0\"$'";
  const std::string commons = " | grep -c '^Interface.*\\\\TypeLib @=\"" + kCommon + "\"'";
  const std::string commonFile = " | grep '^TypeLib\\\\" + kCommon + "\\\\1.0\\\\0\\\\linux '";
  for (const char* sw : {"-RegServer", "/regserver", "-RegServerPerUser"}) {
    ASSERT_EQ(0, RunQ7({sw})) << sw << ": " << child.text;
    EXPECT_EQ(expected, Keys(notCommon)) << sw;
    // Every interface the library carries (26, the events too), the six of Common's it repeats included.
    EXPECT_EQ("26", Keys(ours)) << sw;
    // The common library too, from the file beside the program: its 34 interfaces less the six.
    EXPECT_EQ("TypeLib\\" + kCommon + "\\1.0\\0\\linux @=\"" + folder + "/libvoren-common.so\"", Keys(commonFile)) << sw;
    EXPECT_EQ("28", Keys(commons)) << sw;
  }

  ASSERT_EQ(0, RunQ7({"-UnregServer"})) << child.text;
  // None of q7's keys stay: the parents alone.
  EXPECT_EQ("AppID\nCLSID\nInterface\nTypeLib", Keys());
  ASSERT_EQ(0, RunQ7({"/UnregServerPerUser"})) << child.text;
  EXPECT_EQ("AppID\nCLSID\nInterface\nTypeLib", Keys());
}

// The common library registered from another copy (another program's) stays as it stands: q7's
// registration neither points it elsewhere nor takes it away.
TEST_F(Q7Registration, ACommonLibraryRegisteredFromAnotherCopyIsLeftAsItStands) {
  const std::filesystem::path copy = home / "other" / "libvoren-common.so";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(std::filesystem::path(program).parent_path() / "libvoren-common.so", copy);
  ASSERT_EQ(S_OK, q7::typelib::RegisterModuleTypeLib(copy.wstring(), true));
  const std::string commonFile = " | grep '^TypeLib\\\\" + kCommon + "\\\\1.0\\\\0\\\\linux '";
  const std::string named = "TypeLib\\" + kCommon + "\\1.0\\0\\linux @=\"" + copy.string() + "\"";
  ASSERT_EQ(named, Keys(commonFile));
  ASSERT_EQ(0, RunQ7({"-RegServer"})) << child.text;
  EXPECT_EQ(named, Keys(commonFile));
  ASSERT_EQ(0, RunQ7({"-UnregServer"})) << child.text;
  EXPECT_EQ(named, Keys(commonFile));
  // What Common declares stays, pointed at Common: its 34 interfaces.
  EXPECT_EQ("34", Keys(" | grep -c '^Interface.*\\\\TypeLib @=\"" + kCommon + "\"'"));
  EXPECT_EQ("0", Keys(" | grep -c '" + kLibrary + "'"));
}

// --help and --version print and end: no start-up line, nothing read or written under the home (the
// preferences, the registry, the single-instance lock, the log), status 0.
TEST_F(Q7Registration, HelpAndVersionPrintAndEndLeavingTheHomeAsItWas) {
  const auto entries = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
      found.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    return found;
  };
  const std::set<std::string> before = entries();
  const struct {
    const char* arg;
    const char* printed;
  } cases[] = {{"--version", "version: "}, {"--help", "--file <config file>"}, {"-h", "--port <control port>"}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, RunQ7({c.arg})) << c.arg << ": " << child.text;
    EXPECT_NE(child.text.find(c.printed), std::string::npos) << c.arg << ": " << child.text;
    EXPECT_EQ(child.text.find("starting"), std::string::npos) << c.arg << ": " << child.text;
    EXPECT_EQ(entries(), before) << c.arg;
  }
}

// A classes hive that cannot be written (a folder stands where its file goes): each switch ends in
// failure and the log names it with its status code, whose low byte alone an exit status could carry.
TEST_F(Q7Registration, ASwitchThatCannotWriteTheHiveFailsAndSaysSo) {
  const std::filesystem::path hive = std::filesystem::path(std::getenv("VOREN_REGISTRY_DIR")) / "classes.reg";
  ASSERT_FALSE(std::filesystem::exists(hive));
  ASSERT_TRUE(std::filesystem::create_directories(hive));
  for (const char* sw : {"-RegServer", "/UnregServer"}) {
    EXPECT_EQ(1, RunQ7({sw})) << sw << ": " << child.text;
    EXPECT_NE(child.text.find(std::string(sw) + " failed (0x8"), std::string::npos) << child.text;
  }
  std::filesystem::remove(hive);
  EXPECT_EQ(0, RunQ7({"-RegServer"})) << child.text;
  EXPECT_EQ(child.text.find(" failed (0x"), std::string::npos) << child.text;
}

TEST_F(Q7Registration, AClientsActivationStartsItAndExitEndsIt) {
  // Started by COM, q7 takes no options and serves the class; Exit ends it, its socket gone.
  ASSERT_EQ(0, RunQ7({"-RegServer"})) << child.text;
  ASSERT_EQ(S_OK, q7::typelib::RegisterModuleTypeLib(std::filesystem::path(Q7_VOREN_COMMON).wstring(), true));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<IDispatch> application;
  ASSERT_EQ(S_OK, com::CreateObjectByName(L"Voren.Q7Application", CLSCTX_LOCAL_SERVER, uuidof<IDispatch>(),
                                          reinterpret_cast<void**>(&application)));
  const auto call = [&](const wchar_t* name, WORD flags, CComVariant* result) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = application->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return application->Invoke(id, GUID_NULL, 0, flags, &none, result, nullptr, nullptr);
  };
  CComVariant name;
  EXPECT_EQ(S_OK, call(L"Name", DISPATCH_PROPERTYGET, &name));
  EXPECT_EQ(name.vt, VT_BSTR);
  if (name.vt == VT_BSTR) {
    EXPECT_EQ(std::wstring(BstrView(name.bstrVal)), L"Q7 Telemetry Server");
  }
  EXPECT_EQ(S_OK, call(L"Exit", DISPATCH_METHOD, nullptr));
  application = nullptr;
  std::string socket;
  ASSERT_EQ(S_OK, com::remote::ClassSocketPath(CLSID_Q7, socket));
  EXPECT_TRUE(q7test::WaitUntil([&] { return !std::filesystem::exists(socket); })) << socket << " stays";
  CoUninitialize();
}

}  // namespace
