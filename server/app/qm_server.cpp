#include "server/app/qm_server.h"

#include <strings.h>

#include <filesystem>
#include <istream>
#include <map>
#include <string_view>
#include <tclap/CmdLine.h>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "platform/com/guid_text.h"
#include "platform/com/registrar.h"
#include "platform/registry/registry.h"
#include "q7_version.h"
#include "typelib/q7.h"
#include "typelib/type_library.h"

namespace {

// The control port as the option gives it. Plain unsigned extraction would read
// "-1" as 65535, so a sign of minus is refused before the number is read.
struct PortValue {
  std::uint16_t value = 0;
};

std::istream& operator>>(std::istream& is, PortValue& port) {
  unsigned long v = 0;
  if ((is >> std::ws).peek() == '-' || !(is >> v) || v > 0xFFFF)
    is.setstate(std::ios::failbit);
  else
    port.value = static_cast<std::uint16_t>(v);
  return is;
}

// The application identifier of the program's class.
constexpr GUID kAppId{0xB53A215B, 0x832B, 0x4A62, {0x9B, 0xB3, 0x22, 0x50, 0x3D, 0x1F, 0xAB, 0x7E}};

// What registering the program writes below HKEY_CLASSES_ROOT (and unregistering removes).
constexpr std::string_view kRegistrationScript = R"(HKCR
{
	NoRemove AppID
	{
		%APPID% = s 'Voren Q7'
		q7
		{
			val AppID = s '%APPID%'
		}
	}
	NoRemove CLSID
	{
		ForceRemove %CLSID% = s 'Q7 Application Class'
		{
			val AppID = s '%APPID%'
			LocalServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			TypeLib = s '%LIBID%'
		}
	}
	Voren.Q7Application.1 = s 'Q7 Application Class'
	{
		CLSID = s '%CLSID%'
	}
	Voren.Q7Application = s 'Q7 Application Class'
	{
		CLSID = s '%CLSID%'
		CurVer = s 'Voren.Q7Application.1'
	}
}
)";

}  // namespace

namespace {

// The common type library, which q7's recent-file and property objects answer late-bound calls from, comes
// in the Voren.Common file delivered beside the program.
std::filesystem::path CommonLibraryFile(const std::filesystem::path& program) {
  return program.parent_path() / "libvoren-common.so";
}

// Registers the common library from the file beside the program unless a registration of its version
// names a file that is there (another program's copy, which stays as it is): *added tells whether this
// call registered it.
HRESULT RegisterCommonLibrary(const std::filesystem::path& program, bool* added) {
  *added = false;
  const std::filesystem::path file = CommonLibraryFile(program);
  q7::typelib::Library lib;
  HRESULT hr = q7::typelib::LoadTypeLib(file, lib);
  if (FAILED(hr)) return hr;
  const std::wstring registered = q7::typelib::RegisteredTypeLibFile(lib);
  std::error_code error;
  if (!registered.empty() && std::filesystem::exists(std::filesystem::path(registered), error)) return S_OK;
  hr = q7::typelib::RegisterTypeLib(lib, file);
  *added = SUCCEEDED(hr);
  return hr;
}

// Removes the common library's registration when it names the file beside the program (what
// RegisterCommonLibrary made); one that names another copy stays.
HRESULT UnregisterCommonLibrary(const std::filesystem::path& program) {
  const std::filesystem::path file = CommonLibraryFile(program);
  q7::typelib::Library lib;
  if (FAILED(q7::typelib::LoadTypeLib(file, lib))) return S_OK;  // no copy of ours: nothing of ours registered
  const std::wstring registered = q7::typelib::RegisteredTypeLibFile(lib);
  std::error_code error;
  if (registered.empty() || !std::filesystem::equivalent(std::filesystem::path(registered), file, error)) return S_OK;
  return q7::typelib::RegisterModuleTypeLib(file.wstring(), false);
}

}  // namespace

HRESULT CQMServer::RegisterServer(bool registering) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return E_UNEXPECTED;
  const std::map<std::wstring, std::wstring> replacements{{L"MODULE", program.wstring()},
                                                          {L"APPID", com::GuidText(kAppId)},
                                                          {L"CLSID", com::GuidText(CLSID_Q7)},
                                                          {L"LIBID", com::GuidText(LIBID_Q7)}};
  // Each type library's interfaces point at the libraries registered when it is (un)registered, so the
  // common library is a change of its own: registered before q7's (whose copies of its interfaces then
  // point at q7's) and removed after it (once q7's copies point back at it).
  bool addedCommon = false;
  if (registering) {
    const HRESULT hr = RegisterCommonLibrary(program, &addedCommon);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = S_OK;
  {
    // The keys and q7's library as one change of the hive: all of it, or on a failure none.
    plat::RegBatch batch;
    std::string why;
    hr = com::RunRegistrationScript(kRegistrationScript, replacements, registering, &why);
    if (SUCCEEDED(hr)) hr = q7::typelib::RegisterModuleTypeLib(program.wstring(), registering);
    if (FAILED(hr))
      batch.Discard();
    else if (batch.Commit() != ERROR_SUCCESS)
      hr = E_FAIL;
  }
  if (FAILED(hr)) {
    if (addedCommon) UnregisterCommonLibrary(program);  // nothing of a failed registration stays
    return hr;
  }
  if (!registering) {
    const HRESULT common = UnregisterCommonLibrary(program);
    if (FAILED(common)) return common;
  }
  return hr;
}

bool CQMServer::IsEmbedded(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].find("-Embedding") != std::string::npos) return true;
  return false;
}

CQMServer::CQMServer() = default;
CQMServer::~CQMServer() = default;

const char* CQMServer::Usage() {
  return "Usage: q7 [-f|--file <config file>] [-p|--port <control port 0-65535>] [-h|--help] [--version]\n";
}

bool CQMServer::ParseCommandLine(const std::vector<std::string>& args, HRESULT* result) {
  HRESULT hr = S_OK;
  m_parseError.clear();
  m_registrationError.clear();
  m_usageError = false;
  m_information = false;
  try {
    TCLAP::CmdLine cmd(WideToUtf8(Q7_FILE_DESCRIPTION), ' ', WideToUtf8(Q7_FILE_VERSION), true);
    cmd.setExceptionHandling(false);
    TCLAP::ValueArg<std::string> file("f", "file", "Q7 server configuration", false, "", "config file", cmd);
    TCLAP::ValueArg<PortValue> port("p", "port", "Control Server port", false, PortValue{}, "control port", cmd);
    // TCLAP's delimiter is a blank; "--name=value" is split first so the GNU spelling works too.
    std::vector<std::string> argv;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      std::size_t eq = a.find('=');
      if (i > 0 && a.rfind("--", 0) == 0 && eq != std::string::npos) {
        argv.push_back(a.substr(0, eq));
        argv.push_back(a.substr(eq + 1));
      } else {
        argv.push_back(a);
      }
    }
    if (argv.empty()) argv.push_back("q7");
    cmd.parse(argv);
    m_configPath = file.getValue();
    m_controlPort = port.getValue().value;
    if (result) *result = hr;
    return hr == S_OK;
  } catch (const TCLAP::ArgException& e) {
    m_parseError = e.argId().empty() ? e.error() : e.argId() + ": " + e.error();
  } catch (const TCLAP::ExitException&) {
    m_parseError = "help or version requested";
  } catch (const std::exception& e) {
    m_parseError = e.what();
  }
  return ParseRegistrationSwitches(args, result);
}

namespace {
bool HasFallbackSwitch(const std::vector<std::string>& args) {
  static const char* const kSwitches[] = {"UnregServer", "RegServer", "UnregServerPerUser", "RegServerPerUser",
                                          "Embedding", "Automation"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    for (const char* sw : kSwitches)
      if (strcasecmp(a.c_str() + 1, sw) == 0) return true;
  }
  return false;
}
}  // namespace

bool CQMServer::ParseRegistrationSwitches(const std::vector<std::string>& args, HRESULT* result) {
  // A mistyped option never runs the server as if none were given.
  if (!HasFallbackSwitch(args)) {
    m_information = m_parseError == "help or version requested";
    m_usageError = !m_information;
    if (result) *result = S_OK;
    return false;
  }
  // The per-user forms do the same: the classes hive is the user's here.
  static const struct {
    const char* name;
    bool registering;
  } kSwitches[] = {{"UnregServer", false}, {"RegServer", true}, {"UnregServerPerUser", false}, {"RegServerPerUser", true}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    for (const auto& sw : kSwitches) {
      if (strcasecmp(a.c_str() + 1, sw.name) == 0) {
        const HRESULT hr = RegisterServer(sw.registering);
        if (FAILED(hr)) m_registrationError = fmt::format("{} failed (0x{:08X})", a, static_cast<std::uint32_t>(hr));
        if (result) *result = hr;
        return false;
      }
    }
  }
  if (result) *result = S_OK;
  return true;
}
