#include "server/app/server_controller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/app/path_utils.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "platform/fs/file_system.h"
#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/core/server.h"

namespace q7 {
namespace {

ILogMgr* Log() {
  IAppContext* app = GetAppContext();
  return app ? app->GetLogMgr() : nullptr;
}

void LogLine(std::int32_t level, const std::wstring& text) {
  if (ILogMgr* log = Log()) log->Log(level, text);
}

// Without a window the reasons go to the log, every one of them: nobody is there to see a box.
class CLogErrorHandler final : public IErrorHandler {
 public:
  void Begin() override {}
  void Add(const IError* error) override {
    if (error) LogLine(error->GetSeverity() == 0 ? kLogWarning : kLogError, error->GetText());
  }
  bool End() override { return true; }
  void SetQuiet(bool) override {}
};

std::wstring FlagsText(std::uint32_t flags) {
  std::wstring text;
  const std::pair<std::uint32_t, const wchar_t*> names[] = {
      {CClient::Started, L"started"}, {CClient::Loading, L"loading"},
      {CClient::Saving, L"saving"},   {CClient::Modified, L"modified"}};
  for (const auto& [bit, name] : names) {
    if (!(flags & bit)) continue;
    if (!text.empty()) text += L", ";
    text += name;
  }
  return text.empty() ? L"idle" : text;
}

// What the file holds that no configuration loads from: the system's reason it cannot be read, the
// parser's message with its line and column, or what the document lacks.
thread_local std::wstring t_parseError;

std::wstring WhyNotLoaded(const std::wstring& path) {
  plat::UniqueFd fd(::open(plat::WideToNativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return Utf8ToWide(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Utf8ToWide(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Utf8ToWide(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return L"not a regular file";
  ByteBuffer bytes;
  if (!ReadHandleContents(bytes, fd.Get())) return Utf8ToWide(std::strerror(errno != 0 ? errno : EIO));
  if (bytes.empty()) return L"the file is empty";
  t_parseError.clear();
  const Storage::ParseErrorHandler previous = Storage::GetParseErrorHandler();
  Storage::SetParseErrorHandler([](IChunkReader*, const std::wstring& message) { t_parseError = message; });
  IChunkReader* root = nullptr;
  const bool read = Storage::CreateXMLMemoryReader(bytes.data(), bytes.size(), &root) && root;
  Storage::SetParseErrorHandler(previous);
  bool telemetry = false;
  if (read)
    for (IChunkReader* node = root->FirstChild(); node && !telemetry; node = root->NextChild())
      telemetry = node->IsName("Telemetry");
  if (root) root->Destroy();
  if (!t_parseError.empty()) return t_parseError;
  if (!read) return L"not an XML document";
  if (!telemetry) return L"no \"Telemetry\" element";
  return L"see the reasons below";
}

}  // namespace

std::string InstallerVersionText() {
  static std::mutex mutex;
  static std::string kept;
  std::lock_guard lock(mutex);
  if (!kept.empty()) return kept;
  IAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  IVrnString* value = nullptr;
  if (prefs && prefs->TryGetString("Voren.QM.InstallerVersion", &value) && value) {
    kept = plat::WideToUtf8String(value->GetText());
    value->Destroy();
  }
  return kept;
}

void InstallLogErrorHandler() {
  IAppContext* app = GetAppContext();
  IErrorMgr* errors = app ? app->GetErrorMgr() : nullptr;
  if (!errors) return;
  IErrorHandler* handler = new CLogErrorHandler;
  errors->SetHandler(handler);
}

void ReportQueuedErrors() {
  IAppContext* app = GetAppContext();
  IErrorMgr* errors = app ? app->GetErrorMgr() : nullptr;
  if (!errors || !errors->HasErrors()) return;
  errors->Report();
  errors->Clear();
}

CServerController::CServerController() = default;

CServerController::~CServerController() { Close(); }

namespace {

// A server with the program's events bound.
std::unique_ptr<CServer> MakeServer() {
  auto made = std::make_unique<CServer>();
  CServer& server = *made;
  server.OnChanged = [](CClient& client) { LogLine(kLogInfo, L"Server state: " + FlagsText(client.GetFlags())); };
  // Nobody can answer a password request here: it counts as refused.
  server.OnPasswordGet = [](CCredentials::CPasswordGetArgs&) { return false; };
  server.OnPasswordFailed = [](CCredentials::CPasswordFailedArgs&) { return false; };
  // Data arrives with every exported packet: the console hears of the first publication of each output
  // only, and an output already told of is found without copying its names.
  struct Published {
    std::mutex mutex;
    std::map<std::wstring, std::set<std::wstring>> outputs;  // by item
  };
  server.OnItemDataArrived = [published = std::make_shared<Published>()](const std::wstring& item,
                                                                         const std::wstring& output) {
    {
      std::lock_guard lock(published->mutex);
      std::set<std::wstring>& told = published->outputs[item];
      if (told.find(output) != told.end()) return;
      told.insert(output);
    }
    LogLine(kLogInfo, fmt::format(L"Item '{}': output '{}' publishes data", item, output));
  };
  server.GetVersionText = [] { return InstallerVersionText(); };
  server.OnStarted = [&server] {
    LogLine(kLogInfo, fmt::format(L"Server started with {} item(s)", server.GetItems().Size()));
  };
  server.OnStopped = [] { LogLine(kLogInfo, std::wstring(L"Server stopped")); };
  // The manager reports its role after every heartbeat: the console hears of changes only.
  struct Reported {
    std::mutex mutex;
    int last = -1;  // hasManager * 2 + state
  };
  server.OnClusterStateChanged = [&server, reported = std::make_shared<Reported>()](bool hasManager,
                                                                                    CClient::ClusterStateE state) {
    std::wstring name;
    if (!server.GetClusterName(name)) return;  // without a cluster the server is its own master
    std::lock_guard lock(reported->mutex);  // held while logging, so the lines keep the order of the calls
    const int now = (hasManager ? 2 : 0) + static_cast<int>(state);
    if (std::exchange(reported->last, now) == now) return;
    LogLine(kLogInfo, fmt::format(L"Cluster '{}': {}{}", name, state == CClient::Master ? L"master" : L"slave",
                                  hasManager ? L"" : L" (no cluster manager)"));
  };
  return made;
}

}  // namespace

bool CServerController::Open(const std::wstring& path) {
  Close();
  m_server = MakeServer();
  // Relative file names in the configuration (channel files, logged data) are taken from its folder.
  CContext::Instance().SetConfigFolder(path.empty() ? std::wstring() : GetParentDir(path));
  bool loaded = true;
  if (!path.empty()) {
    loaded = m_server->LoadFile(path);
    if (loaded) {
      LogLine(kLogInfo, fmt::format(L"Configuration '{}' loaded: {} item(s)", path, m_server->GetItems().Size()));
    } else {
      // As after any open: what did load runs; nothing loaded, nothing runs.
      LogLine(kLogError, fmt::format(L"Configuration '{}' could not be loaded: {}", path, WhyNotLoaded(path)));
      ReportQueuedErrors();
      if (m_server->GetItems().Size() == 0) return false;
    }
  }
  m_server->Start();
  return loaded;
}

bool CServerController::IsRunning() const { return m_server && m_server->HasFlags(CClient::Started); }

void CServerController::Close() {
  if (!m_server) return;
  CServer& server = *m_server;
  server.OnChanged = nullptr;
  server.Stop();
  server.GetItems().ForEach([](const std::shared_ptr<CItem>& item) {
    LogLine(kLogInfo, fmt::format(L"Item '{}' {}", item->GetName(),
                                  item->GetState() == CItem::kStopped ? L"stopped" : L"did not stop in time"));
  });
  m_server.reset();
}

}  // namespace q7
