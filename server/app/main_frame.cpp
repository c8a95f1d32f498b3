#include "server/app/main_frame.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <string_view>
#include <map>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "platform/base/unicode.h"
#include "platform/com/com_error.h"
#include "platform/com/remote/connection.h"
#include "platform/com/safearray.h"
#include "platform/ui/window.h"
#include "server/app/application_object.h"
#include "server/core/item.h"
#include "server/core/server.h"
#include "server/net/http_server.h"

namespace q7 {
namespace {

constexpr const char* kLoadPrevConfig = "Voren.QM.Preferences.LoadPrevConfig";
constexpr const wchar_t* kOpenMruName = L"Startup.OpenMRU";

IPrefsMgr* Prefs() {
  IAppContext* app = GetAppContext();
  return app ? app->GetPrefsMgr() : nullptr;
}

void Log(std::int32_t level, const std::wstring& text) {
  IAppContext* app = GetAppContext();
  if (ILogMgr* log = app ? app->GetLogMgr() : nullptr) log->Log(level, text);
}

// Keeps COM objects from being used off the UI thread: the handler's references only ever move there.
using HandlerPtr = CComPtr<IVrnQ7VirtualFolderHandler>;

}  // namespace

std::wstring GetRecentConfigsKey() {
  wchar_t buffer[256] = {};
  if (IPrefsMgr* prefs = Prefs()) prefs->GetRegistryPath("Voren.QM.RecentConfigs", buffer, 256);
  return buffer;
}

// ---- application objects

void CApplicationObjectList::Add(CComQ7Application* object) {
  std::lock_guard lock(m_lock);
  m_objects.push_back(object);
}

void CApplicationObjectList::Remove(CComQ7Application* object) {
  std::lock_guard lock(m_lock);
  std::erase(m_objects, object);
}

std::size_t CApplicationObjectList::Size() {
  std::lock_guard lock(m_lock);
  return m_objects.size();
}

void CApplicationObjectList::ForEach(const std::function<void(CComQ7Application&)>& fn) {
  std::lock_guard lock(m_lock);
  // A sink may register or release objects meanwhile: the walk is over those there were, each kept
  // alive until it has been called.
  std::vector<std::pair<CComQ7Application*, CComPtr<IUnknown>>> objects;
  objects.reserve(m_objects.size());
  for (CComQ7Application* object : m_objects) objects.emplace_back(object, CComPtr<IUnknown>(object->Identity()));
  for (auto& [object, keep] : objects) fn(*object);
}

void CApplicationObjectList::FireConfigChanged() {
  ForEach([](CComQ7Application& object) { object.FireOnConfigChanged(); });
}

void CApplicationObjectList::FireItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  ForEach([&](CComQ7Application& object) { object.FireOnItemDataArrived(itemName, outputName); });
}

// ---- the event queue

bool CAutomationEventQueue::Push(Event event) {
  std::lock_guard lock(m_lock);
  if (event.configChanged && m_dropped != 0) {
    // In an overload the client is already behind: the old configuration's data waiting ahead of the
    // change would hold it back by as many sink calls (minutes with a slow sink), so they go.
    std::erase_if(m_events, [](const Event& e) { return !e.configChanged; });
    m_dropped += m_itemData;
    m_droppedTotal += m_itemData;
    m_itemData = 0;
  } else if (!event.configChanged) {
    if (m_itemData == kMaxItemData) {
      // The oldest item-data event goes; configuration changes before it stay where they are.
      auto oldest = std::find_if(m_events.begin(), m_events.end(), [](const Event& e) { return !e.configChanged; });
      m_events.erase(oldest);
      --m_itemData;
      ++m_dropped;
      ++m_droppedTotal;
    }
    ++m_itemData;
  }
  m_events.push_back(std::move(event));
  return !std::exchange(m_drainPending, true);
}

bool CAutomationEventQueue::Pop(Event& event, std::uint64_t* dropped) {
  std::lock_guard lock(m_lock);
  if (dropped) *dropped = 0;
  if (m_events.empty()) {
    m_drainPending = false;
    if (dropped) *dropped = std::exchange(m_dropped, 0);
    return false;
  }
  event = std::move(m_events.front());
  m_events.pop_front();
  if (!event.configChanged) --m_itemData;
  return true;
}

std::size_t CAutomationEventQueue::Size() {
  std::lock_guard lock(m_lock);
  return m_events.size();
}

// ---- virtual folders

// The table and the routes of the folders. Requests come in on I/O threads and are served on the UI
// thread, one at a time, in order; no lock is held while a client's handler runs.
class CWindowlessMainFrame::CFolders {
 public:
  CFolders(Poster poster, http::CServer* server)
      : m_poster(std::move(poster)), m_server(server), m_alive(std::make_shared<CFolders*>(this)) {}
  ~CFolders() {
    m_alive.reset();
    // Requests still waiting are answered as for a folder that is gone.
    for (Request& request : std::exchange(m_requests, {})) Answer(request, {});
    for (const auto& [path, handler] : m_table) RemoveRoutes(path);
  }

  void Add(const std::wstring& path, IVrnQ7VirtualFolderHandler* handler) {
    const std::string p = plat::WideToUtf8String(path);
    // A path registered twice keeps its first handler.
    if (handler) m_table.try_emplace(p, HandlerPtr(handler));
    if (!m_server) return;
    const std::string escaped = EscapeForPattern(p);
    struct File {
      const char* suffix;
      const char* contentType;
    };
    static constexpr File kFiles[] = {{"/(.*\\.js)", http::ContentTypeJavaScript},
                                      {"/(.*\\.css)", http::ContentTypeCss},
                                      {"/(.*\\.png)", http::ContentTypePng},
                                      {"/(.*\\.html)", http::ContentTypeHtml}};
    for (const File& file : kFiles) AddFileRoute(escaped + file.suffix, p, file.contentType, false);
    AddFileRoute(escaped + "/", p, http::ContentTypeHtml, true);
    m_server->AddRoute(http::eGet, escaped, [](http::CConnection& connection) { Redirect(connection); });
  }

  void Remove(const std::wstring& path) {
    const std::string p = plat::WideToUtf8String(path);
    m_table.erase(p);
    RemoveRoutes(p);
  }

  // The characters of the path match themselves only.
  static std::string EscapeForPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::string_view(".^$|()[]{}*+?\\-").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

  // A host name, an IPv4 address or a bracketed IPv6 address, with an optional port; nothing else.
  static bool IsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    std::size_t i = 0;
    if (host[0] == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string::npos || close == 1) return false;
      for (std::size_t k = 1; k < close; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(host[k])) && host[k] != ':' && host[k] != '.') return false;
      i = close + 1;
    } else {
      while (i < host.size() && (std::isalnum(static_cast<unsigned char>(host[i])) || host[i] == '.' || host[i] == '-'))
        ++i;
      if (i == 0) return false;
    }
    if (i == host.size()) return true;
    if (host[i] != ':' || i + 1 == host.size() || host.size() - i - 1 > 5) return false;
    return std::all_of(host.begin() + static_cast<std::ptrdiff_t>(i) + 1, host.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  }

 private:
  struct Request {
    std::shared_ptr<http::CConnection> connection;
    std::string path, file;
    const char* contentType;
    bool isDefault;
  };

  static void Redirect(http::CConnection& connection) {
    const http::CServerRequest& request = connection.GetRequest();
    std::string host;
    for (const auto& [name, value] : request.GetHeaders())
      if (strcasecmp(name.c_str(), "Host") == 0) host = value;
    if (!IsPlainHost(host)) host = LocalAddress(connection);
    http::CServerResponse& response = connection.GetResponse();
    http::MakeResponse(response, 301, http::ContentTypeHtml, {});
    response.AddHeader("Location", fmt::format("http://{}{}/", host, request.GetPath()));
    connection.SendResponse();
  }

  // The address and port the request came in on.
  static std::string LocalAddress(http::CConnection& connection) {
    boost::system::error_code error;
    const auto endpoint = connection.GetSocket().local_endpoint(error);
    if (error) return "localhost";
    boost::asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    const std::string text = address.to_string();
    return address.is_v6() ? fmt::format("[{}]:{}", text, endpoint.port()) : fmt::format("{}:{}", text, endpoint.port());
  }

  void AddFileRoute(const std::string& pattern, const std::string& path, const char* contentType, bool isDefault) {
    std::weak_ptr<CFolders*> alive = m_alive;
    Poster poster = m_poster;
    m_server->AddRoute(http::eGet, pattern, [alive, poster, path, contentType, isDefault](http::CConnection& c) {
      const auto& groups = c.GetRequest().GetCaptures();
      Request request{c.shared_from_this(), path, isDefault || groups.empty() ? std::string() : groups.front(),
                      contentType, isDefault};
      // The handler is a COM object of the UI thread's apartment: the request goes there (also when the
      // frame has gone meanwhile: the posting outlives it, and the request is answered as not found).
      const bool posted = poster([alive, request]() mutable {
        if (const auto folders = alive.lock())
          (*folders)->Serve(std::move(request));
        else
          Answer(request, {});
      });
      if (!posted) Answer(request, {});
    });
  }

  void RemoveRoutes(const std::string& path) {
    if (!m_server) return;
    const std::string escaped = EscapeForPattern(path);
    for (const char* suffix : {"/(.*\\.js)", "/(.*\\.css)", "/(.*\\.png)", "/(.*\\.html)", "/"})
      m_server->RemoveRoute(http::eGet, escaped + suffix);
    m_server->RemoveRoute(http::eGet, escaped);
  }

  void Serve(Request request) {
    m_requests.push_back(std::move(request));
    // A client's call waits serving other calls and work: a request that comes meanwhile waits its turn.
    if (m_serving) return;
    m_serving = true;
    const std::weak_ptr<CFolders*> alive = m_alive;
    while (!m_requests.empty()) {
      Request next = std::move(m_requests.front());
      m_requests.pop_front();
      std::optional<std::string> bytes = Call(next);
      Answer(next, std::move(bytes));
      if (alive.expired()) return;  // the frame went while the client was called
    }
    m_serving = false;
  }

  // The handler's bytes; none for a folder without a handler, a failed call or no array.
  std::optional<std::string> Call(const Request& request) {
    const auto found = m_table.find(request.path);
    if (found == m_table.end()) return std::nullopt;
    HandlerPtr handler = found->second;  // kept while it is called: a Revoke may come meanwhile
    SAFEARRAY* array = nullptr;
    HRESULT hr = E_FAIL;
    if (request.isDefault) {
      hr = handler->GetDefault(&array);
    } else {
      CComBSTR file(plat::Utf8ToWideString(request.file).c_str());
      hr = handler->Get(file, &array);
    }
    if (FAILED(hr) || !array) {
      if (array) SafeArrayDestroy(array);
      return std::nullopt;
    }
    std::optional<std::string> bytes;
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) &&
        SUCCEEDED(SafeArrayGetUBound(array, 1, &upper)) && SUCCEEDED(SafeArrayAccessData(array, &data))) {
      const std::size_t n = upper >= lower ? static_cast<std::size_t>(upper - lower + 1) : 0;
      bytes.emplace(static_cast<const char*>(data), n * SafeArrayGetElemsize(array));
      SafeArrayUnaccessData(array);
    }
    SafeArrayDestroy(array);
    return bytes;
  }

  static void Answer(const Request& request, std::optional<std::string> bytes) {
    const char* contentType = request.contentType;
    request.connection->Post([bytes = std::move(bytes), contentType](http::CConnection& c) mutable {
      http::CServerResponse& response = c.GetResponse();
      if (!bytes) {
        http::MakeResponse(response, 404, http::ContentTypeHtml, {});
      } else {
        const std::size_t n = bytes->size();
        http::MakeResponse(response, 200, contentType, std::move(*bytes));
        if (n == 0) http::SetContentLength(response, 0);
      }
      c.SendResponse();
    });
  }

  Poster m_poster;
  http::CServer* m_server;
  std::map<std::string, HandlerPtr> m_table;
  std::deque<Request> m_requests;
  bool m_serving = false;
  std::shared_ptr<CFolders*> m_alive;
};

// ---- the frame

CWindowlessMainFrame::Poster CWindowlessMainFrame::EffectivePoster(const Poster& poster) {
  if (poster) return poster;
  return [](std::function<void()> work) { return PostAsyncLambda(GetAsyncExecuteWindow(), std::move(work)); };
}

CWindowlessMainFrame::CWindowlessMainFrame(Options options, Poster poster)
    : CHeadlessConfigHost(EffectivePoster(poster)),
      m_options(std::move(options)),
      m_version(m_options.versionFile.empty() ? std::make_unique<ModuleVersionInfo>()
                                              : std::make_unique<ModuleVersionInfo>(m_options.versionFile)),
      m_recent(GetRecentConfigsKey(), 10),
      m_alive(std::make_shared<CWindowlessMainFrame*>(this)) {
  if (!m_options.quit) m_options.quit = [] { PostQuitMessage(0); };
  m_recent.Load();
  m_folders = std::make_unique<CFolders>(EffectivePoster(poster), m_options.httpServer);
  // The frame's own object, made before the frame is known to the objects, so it hears no events;
  // its module lock keeps q7 up while the frame lives.
  if (auto* own = com::CComObject<CComQ7Application>::CreateInstance()) {
    own->AddRef();
    m_own = own;
  }
  CComQ7Application::SetMainFrame(this);
}

CWindowlessMainFrame::CWindowlessMainFrame(Options options) : CWindowlessMainFrame(std::move(options), Poster()) {}

CWindowlessMainFrame::~CWindowlessMainFrame() {
  m_alive.reset();
  CComQ7Application::ClearMainFrame();
  m_folders.reset();
  if (const std::uint64_t dropped = m_events.DroppedTotal() + com::remote::DroppedCallsTotal())
    Log(kLogInfo, fmt::format(L"{} item-data event(s) were dropped in all for slow automation clients", dropped));
  if (m_own) static_cast<IVrnQ7Application*>(m_own)->Release();
  CloseController();
}

void CWindowlessMainFrame::CloseController() {
  if (!m_controller) return;
  StopAndLog(*m_controller);
  Attach(nullptr);
  m_controller.reset();
}

void CWindowlessMainFrame::ReplaceController() {
  // The old server stops before the new one exists.
  CloseController();
  m_controller = std::make_unique<CConfig>(*this, m_options.dialogs ? *m_options.dialogs : m_dialogs);
  Attach(m_controller.get());
}

void CWindowlessMainFrame::PostItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) {
  QueueEvent({false, itemName, outputName});
}

void CWindowlessMainFrame::PostConfigChanged() {
  CHeadlessConfigHost::PostConfigChanged();  // the console's line
  if (!m_quietStart) QueueEvent({true, {}, {}});
}

void CWindowlessMainFrame::QueueEvent(CAutomationEventQueue::Event event) {
  if (!m_events.Push(std::move(event))) return;
  std::weak_ptr<CWindowlessMainFrame*> alive = m_alive;
  PostAsync([alive] {
    if (const auto frame = alive.lock()) (*frame)->DrainEvents();
  });
}

void CWindowlessMainFrame::DrainEvents() {
  // A sink's call serves further work while it waits: the events that come meanwhile are fired by this
  // walk, after the current one, never inside it.
  if (m_draining) return;
  m_draining = true;
  const std::weak_ptr<CWindowlessMainFrame*> alive = m_alive;
  CAutomationEventQueue::Event event;
  std::uint64_t dropped = 0;
  while (m_events.Pop(event, &dropped)) {
    if (event.configChanged) {
      m_objects.FireConfigChanged();
    } else {
      NotifyItemDataArrived(event.item, event.output);
      m_objects.FireItemDataArrived(event.item, event.output);
    }
    if (alive.expired()) return;
  }
  if (dropped)
    Log(kLogWarning, fmt::format(L"Automation clients took events slower than they came: {} item-data event(s) dropped",
                                 dropped));
  m_draining = false;
}

bool CWindowlessMainFrame::OpenAtStartup(const std::wstring& path) {
  if (!path.empty()) {
    std::wstring canonical = path;
    return OpenConfig(CanonicalizePath(canonical));
  }
  LoadPreviousConfig();
  return true;
}

void CWindowlessMainFrame::LoadPreviousConfig() {
  IPrefsMgr* prefs = Prefs();
  if (!prefs || prefs->GetInt(kLoadPrevConfig, 0) == 0 || m_recent.GetCount() == 0) return;
  // Should this load kill q7, the next start does not try it again.
  prefs->SetInt(kLoadPrevConfig, 0);
  prefs->Save(kLoadPrevConfig, kPrefHiveUser);
  OpenConfig(m_recent.GetEntry(0)->path);
  prefs->SetInt(kLoadPrevConfig, 1);
  prefs->Save(kLoadPrevConfig, kPrefHiveUser);
}

bool CWindowlessMainFrame::QuerySaveChanges() {
  NoteUnsavedChanges();
  return true;
}

void CWindowlessMainFrame::NoteUnsavedChanges() {
  if (!m_controller || !m_controller->IsModified()) return;
  // No one to ask whether to save: the file stays as it is, and the log says what was not kept.
  if (!m_controller->GetPath().empty())
    Log(kLogWarning, fmt::format(L"The changes to configuration '{}' were not saved: there is no window to ask",
                                 m_controller->GetPath()));
  else
    Log(kLogWarning, std::wstring(L"Unsaved changes of a configuration without a file are discarded"));
}

bool CWindowlessMainFrame::OnNew() {
  if (DeferWhileBusy([this] { OnNew(); })) return false;
  if (!QuerySaveChanges()) return false;
  if (IAppContext* app = GetAppContext(); app && app->GetErrorMgr()) app->GetErrorMgr()->Clear();
  SetServerConfigFolder(L"");
  ReplaceController();
  Log(kLogInfo, std::wstring(L"New configuration"));
  return true;
}

bool CWindowlessMainFrame::OnOpen() {
  Log(kLogInfo, std::wstring(L"Opening a configuration needs the file dialog, which this build does not show"));
  return false;
}

bool CWindowlessMainFrame::OpenConfig(const std::wstring& path) {
  if (DeferWhileBusy([this, path] { OpenConfig(path); })) return false;
  m_quietStart = true;
  ReplaceController();
  m_quietStart = false;
  if (IAppContext* app = GetAppContext(); app && app->GetErrorMgr()) app->GetErrorMgr()->Clear();
  SetServerConfigFolder(GetParentDir(path));
  if (!LoadAndLog(*m_controller, path)) {
    // Nothing of it ran: no "Server stopped" for it, but what to do instead.
    if (CServer* server = m_controller->GetServer()) server->Stop();
    Attach(nullptr);
    m_controller.reset();
    Log(kLogWarning, fmt::format(L"No item runs: mend '{}' and open it again (File > Open, or start q7 with -f and "
                                 L"the file's path)",
                                 path));
    return false;
  }
  QueueRecentConfig();
  return true;
}

void CWindowlessMainFrame::QueueRecentConfig() {
  if (!m_controller || m_controller->GetPath().empty()) return;
  std::wstring path = m_controller->GetPath();
  CanonicalizePath(path);
  const std::wstring name = GetFileName(path, false);
  // After the open has finished, as the frame's idle work.
  std::weak_ptr<CWindowlessMainFrame*> alive = m_alive;
  PostAsync([alive, name, path] {
    const auto frame = alive.lock();
    if (!frame) return;
    (*frame)->m_recent.Add(name, path);
    if ((*frame)->m_own) (*frame)->m_own->ResetRecentConfigs();
  });
}

bool CWindowlessMainFrame::DeferWhileBusy(std::function<void()> operation) {
  if (!m_controller || !m_controller->IsBusy()) return false;
  // A request that comes in a nested loop of the controller's (a box of a load) would delete it under its
  // own stack: it runs once the controller is done, through the frame as it is then.
  std::weak_ptr<CWindowlessMainFrame*> alive = m_alive;
  return m_controller->WhenNotBusy([alive, operation = std::move(operation)] {
    if (alive.lock()) operation();
  });
}

void CWindowlessMainFrame::Close() {
  Log(kLogInfo, std::wstring(L"Exit requested by an automation client"));
  std::weak_ptr<CWindowlessMainFrame*> alive = m_alive;
  // After the caller's answer has gone out.
  PostAsync([alive] {
    if (const auto frame = alive.lock()) (*frame)->m_options.quit();
  });
}

void CWindowlessMainFrame::OnAbout() { Log(kLogInfo, std::wstring(L"The about dialog is not available in this build")); }
void CWindowlessMainFrame::OnOptions() {
  Log(kLogInfo, std::wstring(L"The options dialog is not available in this build"));
  if (m_own) m_own->ResetOptions();
}
void CWindowlessMainFrame::OnCheckForUpdates() {
  Log(kLogInfo, std::wstring(L"The update check is not available in this build"));
}

bool CWindowlessMainFrame::GetLoadPrevConfig() {
  IPrefsMgr* prefs = Prefs();
  return prefs && prefs->GetInt(kLoadPrevConfig, 0) != 0;
}

void CWindowlessMainFrame::SetLoadPrevConfig(bool on) {
  IPrefsMgr* prefs = Prefs();
  if (!prefs) return;
  prefs->SetInt(kLoadPrevConfig, on ? 1 : 0);
  prefs->Save(kLoadPrevConfig, kPrefHiveUser);
}

void CWindowlessMainFrame::GetStartupProperties(IVrnProperties* properties) {
  if (!properties) return;
  CComVariant value(GetLoadPrevConfig());
  CComPtr<IVrnProperty> added;
  properties->Add(CComBSTR(kOpenMruName), value, &added);
}

HRESULT CWindowlessMainFrame::SetStartupProperty(IVrnProperty* property) {
  if (!property) return S_OK;
  CComBSTR name;
  CComVariant value;
  if (FAILED(property->get_Name(&name)) || FAILED(property->get_Value(&value)) || !name ||
      name.View() != kOpenMruName)
    return S_OK;
  if (value.vt != VT_BOOL) {
    const HRESULT hr = VariantChangeTypeInPlace(&value, VT_BOOL);
    if (FAILED(hr)) return hr;
  }
  SetLoadPrevConfig(value.boolVal != 0);
  return S_OK;
}

std::wstring CWindowlessMainFrame::GetConfigPath() { return m_controller ? m_controller->GetPath() : std::wstring(); }

bool CWindowlessMainFrame::GetInstallerVersion(std::wstring& text) {
  IPrefsMgr* prefs = Prefs();
  IVrnString* value = nullptr;
  if (!prefs || !prefs->TryGetString("Voren.QM.InstallerVersion", &value) || !value) return false;
  // The registered default is empty: no installer has set it.
  const std::wstring read = value->GetText();
  value->Destroy();
  if (read.empty()) return false;
  text = read;
  return true;
}

bool CWindowlessMainFrame::GetItems(std::vector<std::wstring>& names) {
  names.clear();
  CServer* server = m_controller ? m_controller->GetServer() : nullptr;
  if (!server) return false;
  for (const auto& [key, item] : server->GetItems().GetMap()) names.push_back(item->GetName());
  return true;
}

CItem* CWindowlessMainFrame::FindItem(const std::wstring& name) {
  CServer* server = m_controller ? m_controller->GetServer() : nullptr;
  if (!server) return nullptr;
  CItem* found = nullptr;
  for (const auto& [key, item] : server->GetItems().GetMap())
    if (item->GetName() == name) found = item.get();
  return found;
}

void CWindowlessMainFrame::AddVirtualFolder(const std::wstring& path, IVrnQ7VirtualFolderHandler* handler) {
  m_folders->Add(path, handler);
}

void CWindowlessMainFrame::RemoveVirtualFolder(const std::wstring& path) { m_folders->Remove(path); }

}  // namespace q7
