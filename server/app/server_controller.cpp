/*
 * Runs the live CServer behind a controller that loads, saves, edits and replaces it, and offers
 * logging helpers for running without a window. Item edits work on a copy made by saving the live
 * server to memory and loading it back; on OK the copy is rekeyed and takes the live server's
 * place. Credentials, filters and cluster are edited on the live server itself. A busy count
 * covers loads, saves and dialogs: operations asked for meanwhile are queued and handed to the
 * host once the count is back at zero. Change reports reach the controller through an atomic
 * pointer, which its destructor clears first.
 */
#include "server/app/server_controller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/string_res.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/app/path_utils.h"
#include "common/app/conversion.h"
#include "common/app/file_digest.h"
#include "common/storage/chunk.h"
#include "common/stream/src/keys.h"
#include "platform/fs/file_system.h"
#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/core/item.h"
#include "server/core/output_stream.h"
#include "server/core/paths.h"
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
    // Severity 0 is logged as a warning, any other value as an error.
    if (error) LogLine(error->GetSeverity() == 0 ? kLogWarning : kLogError, error->GetText());
  }
  bool End() override { return true; }
  void SetQuiet(bool) override {}
};

// What the file holds that no configuration loads from: the system's reason it cannot be read, the
// parser's message with its line and column, or what the document lacks.
thread_local std::wstring t_parseError;

// What keeps the file from being read as a configuration, with the matching failure; empty when nothing.
std::wstring ConfigFileProblem(const std::wstring& path, HRESULT* hr) {
  // Turns an errno value into both results at once: the text is returned, the code goes to *hr. A
  // missing file or a path through a non-directory gives 0x80070002, a refused one E_ACCESSDENIED,
  // anything else, such as EISDIR, E_FAIL.
  const auto failed = [hr](int error) {
    *hr = error == ENOENT || error == ENOTDIR ? HRESULT(0x80070002u) : error == EACCES ? E_ACCESSDENIED : E_FAIL;
    return Utf8ToWide(std::strerror(error));
  };
  *hr = E_FAIL;
  if (path.empty()) {
    *hr = E_INVALIDARG;
    return L"no file name";
  }
  // Without O_NONBLOCK, opening a FIFO for reading would wait until some process opens it for
  // writing; this way the call returns and the type check below turns the FIFO down.
  plat::UniqueFd fd(::open(plat::WideToNativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return failed(errno);
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the file that is checked is the
  // file that is read.
  if (::fstat(fd.Get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return L"not a regular file";
  ByteBuffer bytes;
  // A failed read may leave errno at 0, which would be reported as success; EIO stands in then.
  if (!ReadHandleContents(bytes, fd.Get())) return failed(errno != 0 ? errno : EIO);
  if (bytes.empty()) return L"the file is empty";
  t_parseError.clear();
  // The parse error handler is shared by all users of Storage, so the previous one is kept and put
  // back right after the parse, before any return below. The lambda captures nothing and leaves
  // its message in t_parseError, which is cleared first so that an earlier file's message is not
  // taken for this one's.
  const Storage::ParseErrorHandler previous = Storage::GetParseErrorHandler();
  Storage::SetParseErrorHandler([](IChunkReader*, const std::wstring& message) { t_parseError = message; });
  IChunkReader* root = nullptr;
  const bool read = Storage::CreateXMLMemoryReader(bytes.data(), bytes.size(), &root) && root;
  Storage::SetParseErrorHandler(previous);
  // What the server's load takes: a "Telemetry" element with its version (a channel file has the element
  // too, without one).
  bool telemetry = false, versioned = false;
  if (read)
    for (IChunkReader* node = root->FirstChild(); node; node = root->NextChild()) {
      if (!node->IsName("Telemetry")) continue;
      telemetry = true;
      std::int32_t version = 0;
      // One versioned element is enough: once it is found, later "Telemetry" elements no longer
      // change the answer.
      versioned = versioned || node->ReadInt("Version", &version, 10);
    }
  if (root) root->Destroy();
  // The parser's own message goes first because it is the most exact; it counts as a problem even
  // when a root was returned. The checks after it go from the general to the particular, and *hr
  // is still E_FAIL for each of them.
  if (!t_parseError.empty()) return t_parseError;
  if (!read) return L"not an XML document";
  if (!telemetry) return L"no \"Telemetry\" element: not a configuration";
  if (!versioned) return L"its \"Telemetry\" element has no version: not a configuration";
  *hr = S_OK;
  return {};
}

// Examines the file again after a failed load. An empty problem means the file is readable and
// looks like a configuration, so the cause lies in the queued errors, which LoadAndLog writes to
// the log right after this text.
std::wstring WhyNotLoaded(const std::wstring& path) {
  HRESULT hr = S_OK;
  const std::wstring problem = ConfigFileProblem(path, &hr);
  return problem.empty() ? L"see the reasons below" : problem;
}

}  // namespace

std::string InstallerVersionText() {
  static std::mutex mutex;
  static std::string kept;
  std::lock_guard lock(mutex);
  // Only a non-empty text is kept. A call made before the preferences exist, or before they hold
  // the value, returns an empty string and the next call looks again.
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

// The queue is cleared after the report, so a second call does not log the same errors again.
void ReportQueuedErrors() {
  IAppContext* app = GetAppContext();
  IErrorMgr* errors = app ? app->GetErrorMgr() : nullptr;
  if (!errors || !errors->HasErrors()) return;
  errors->Report();
  errors->Clear();
}

// ---- master password

CMasterPasswordCache::~CMasterPasswordCache() { vrn::stream::WipeBytes(password); }

// Fills password from the cache or from the dialog. The cache serves only when the mode allows it,
// it holds a non-empty password and that password was given for the same store name. Cancelling
// returns false with cancelled set and leaves the cache as it was.
bool PromptMasterPassword(CMasterPasswordCache& cache, IConfigDialogs& dialogs, HWND owner,
                          const std::wstring& storeName, UINT mode, bool& cancelled, std::string& password) {
  if ((mode & kPromptMayUseCache) && !cache.password.empty() && cache.key == storeName) {
    password = cache.password;
    return true;
  }
  std::string typed;
  vrn::stream::WipeOnExit<std::string> wipe{typed};
  if (!dialogs.MasterPassword(owner, storeName, (mode & kPromptSaving) != 0, typed)) {
    cancelled = true;
    return false;
  }
  cache.key = storeName;
  // The old password's bytes are overwritten before the assignment, which could otherwise free its
  // buffer with the text still in it.
  vrn::stream::WipeBytes(cache.password);
  cache.password = typed;
  password = typed;
  return true;
}

// The key stays: an empty password is enough to make PromptMasterPassword ask again.
void ClearMasterPassword(CMasterPasswordCache& cache) {
  vrn::stream::WipeBytes(cache.password);
  cache.password.clear();
}

std::string MakeCopyPassword() {
  constexpr std::size_t kLength = 32;
  // 94 characters. 256 / 94 is 2, so bytes 0 to 187 are used and 188 to 255 are dropped; keeping
  // those would give the first 68 characters three chances in 256 and the others two. Byte 100,
  // for example, leaves 6 and becomes 0x27.
  constexpr unsigned kPrintable = 0x7E - 0x21 + 1;  // '!' to '~'
  std::string password;
  password.reserve(kLength);
  unsigned char bytes[64];
  while (password.size() < kLength) {
    const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got <= 0) {
      // A signal that interrupts the call is no failure, so it is tried again; any other result
      // without bytes throws rather than yield a shorter or predictable password.
      if (got < 0 && errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a copy password");
    }
    // Only bytes below a whole multiple of the range, so that every character is as likely.
    for (ssize_t i = 0; i < got && password.size() < kLength; ++i)
      if (bytes[i] < (256 / kPrintable) * kPrintable) password.push_back(static_cast<char>(0x21 + bytes[i] % kPrintable));
  }
  vrn::stream::WipeBytes(bytes, sizeof bytes);
  return password;
}

// ---- the controller

class CConfig::CBusy {
 public:
  // Scopes nest, and only the outermost one releases the queue. A save that asks for the password
  // counts 1 in Save, 2 in AnswerPasswordGet, then 1 again, where nothing is released, and 0 when
  // Save returns.
  explicit CBusy(CConfig& config) : m_config(config) { ++m_config.m_busy; }
  ~CBusy() {
    if (--m_config.m_busy == 0) m_config.RunDeferred();
  }
  CBusy(const CBusy&) = delete;
  CBusy& operator=(const CBusy&) = delete;

 private:
  CConfig& m_config;
};

CConfig::CConfig(IConfigHost& host, IConfigDialogs& dialogs, ServerFactory factory)
    : m_host(host),
      m_dialogs(dialogs),
      m_factory(factory ? std::move(factory) : [] { return std::make_unique<CServer>(); }),
      m_self(std::make_shared<CConfig*>(this)),
      m_target(std::make_shared<std::atomic<CConfig*>>(this)) {
  // Comes after the members are set up, because binding the new server's callbacks copies
  // m_target. The first server is started here, empty and unmodified.
  SetServer(m_factory(), false);
}

CConfig::~CConfig() {
  // Nothing the going server reports reaches the controller any more: an I/O thread may be calling its
  // change callback right now, so the callback stays and finds no target.
  m_target->store(nullptr);
  if (m_server) m_server->Stop();
  m_server.reset();
  // Operations already posted to the host hold a weak pointer to m_self; once it is gone they find
  // nothing to lock and do nothing.
  m_self.reset();
  m_deferred.clear();
  // A host's work still waiting goes to the host now: the controller it waited for is gone.
  for (auto& work : std::exchange(m_deferredForHost, {})) m_host.PostAsync(std::move(work));
}

// True means the operation was queued and the caller must return at once; false means the caller
// goes on itself. The queued operation is the same method called anew, so it checks again when it
// runs.
bool CConfig::Defer(std::function<void()> operation) {
  if (!IsBusy()) return false;
  m_deferred.push_back(std::move(operation));
  return true;
}

bool CConfig::WhenNotBusy(std::function<void()> work) {
  if (!IsBusy()) return false;
  m_deferredForHost.push_back(std::move(work));
  return true;
}

void CConfig::RunDeferred() {
  // In the order they were asked for; the host's work runs whatever became of this controller meanwhile.
  std::deque<std::function<void()>> operations, hostWork;
  // Both queues are emptied before anything is posted, so work queued during the posting goes into
  // fresh queues and waits for the next release.
  operations.swap(m_deferred);
  hostWork.swap(m_deferredForHost);
  const std::weak_ptr<CConfig*> self = m_self;
  for (auto& operation : operations)
    m_host.PostAsync([self, operation = std::move(operation)] {
      if (self.lock()) operation();
    });
  for (auto& work : hostWork) m_host.PostAsync(std::move(work));
}

void CConfig::MarkModified() {
  m_modified = true;
  RequestRefresh();
}

void CConfig::RequestRefresh() { m_host.RefreshServerViews(); }

void CConfig::OnServerChanged(CClient& server) {
  // A load changes the server as it fills it; those reports must not mark the configuration as
  // modified.
  if (server.HasFlags(CClient::Loading)) return;
  if (server.HasFlags(CClient::Modified)) m_modified = true;
  RequestRefresh();
}

void CConfig::BindCallbacks(CServer& server) {
  // The callback owns a share of the target, so the atomic pointer it reads outlives the
  // controller. The callbacks for data, start and cluster state hold only the host, which
  // therefore has to outlive the server.
  const std::shared_ptr<std::atomic<CConfig*>> target = m_target;
  server.OnChanged = [target](CClient& client) {
    if (CConfig* config = target->load()) config->OnServerChanged(client);
  };
  server.OnPasswordGet = [this](CCredentials::CPasswordGetArgs& args) { return AnswerPasswordGet(args); };
  server.OnPasswordFailed = [this](CCredentials::CPasswordFailedArgs& args) { return AnswerPasswordFailed(args); };
  server.GetVersionText = [] { return InstallerVersionText(); };
  IConfigHost& host = m_host;
  server.OnItemDataArrived = [&host](const std::wstring& item, const std::wstring& output) {
    host.PostItemDataArrived(item, output);
  };
  server.OnStarted = [&host] { host.PostConfigChanged(); };
  server.OnClusterStateChanged = [&host](bool hasManager, CClient::ClusterStateE state) {
    host.PostClusterState(hasManager, state);
  };
}

void CConfig::SetServer(std::unique_ptr<CServer> server, bool modified) {
  if (IsBusy()) {
    // std::function needs a target that can be copied and a unique_ptr cannot be, so the waiting
    // server travels in a shared holder. Replacing the server now would destroy it under the load,
    // save or dialog that is using it.
    auto held = std::make_shared<std::unique_ptr<CServer>>(std::move(server));
    m_deferred.push_back([this, held, modified] { SetServer(std::move(*held), modified); });
    return;
  }
  if (m_server) m_server->Stop();
  m_server = std::move(server);
  m_modified = modified;
  if (!m_server) return;
  // Callbacks are bound before the start, so that whatever the server reports while starting is
  // heard.
  BindCallbacks(*m_server);
  m_server->Start();
}

bool CConfig::Load(const std::wstring& path) {
  // False also means that the load was put off until the controller is free; the result of that
  // later call goes to nobody.
  if (Defer([this, path] { Load(path); })) return false;
  if (!m_server) return false;
  CBusy busy(*this);
  CServer& server = *m_server;
  server.Stop();
  // The items go as part of the load, which is no change of the configuration.
  server.BeginLoad();
  server.GetItems().Clear();
  // Relative file names in the configuration (channel files, logged data) are taken from its folder.
  CContext::Instance().SetConfigFolder(GetParentDir(path));
  const bool loaded = server.LoadFile(path);
  if (server.HasFlags(CClient::Loading)) server.EndLoad(false);  // the file was never read
  if (loaded)
    SetCanonicalPath(m_path, path);
  else
    CContext::Instance().SetConfigFolder(m_path.empty() ? std::wstring() : GetParentDir(m_path));
  // The server runs again whether or not the load succeeded. After a failure the former items are
  // gone, and what was read of the new file is what runs.
  server.Start();
  return loaded;
}

bool CConfig::Save() {
  if (!m_server) return false;
  // Saving may ask for the master password, and commands arriving while that dialog is open have
  // to wait.
  CBusy busy(*this);
  if (!m_server->SaveFile(m_path)) return false;
  m_modified = false;
  RequestRefresh();
  return true;
}

std::unique_ptr<CServer> CConfig::CloneServer() {
  if (!m_server) return nullptr;
  CBusy busy(*this);
  std::unique_ptr<CServer> copy = m_factory();
  // The copy travels through memory encrypted with a one-time password, so the user is not asked
  // for the master password just to open a dialog. It exists before the live callbacks are
  // exchanged, so a throw here leaves them untouched.
  std::string password = MakeCopyPassword();
  vrn::stream::WipeOnExit<std::string> wipePassword{password};
  const auto answer = [&password](CCredentials::CPasswordGetArgs& args) {
    args.Password = password;
    return true;
  };
  CServer& live = *m_server;
  const auto keptGet = live.OnPasswordGet;
  const auto keptFailed = live.OnPasswordFailed;
  live.OnPasswordFailed = nullptr;
  live.OnPasswordGet = answer;
  CClient::Bytes bytes;
  const bool saved = live.Save(bytes);
  // The live server gets its own callbacks back before the result is looked at; the temporary one
  // refers to a local password that ends with this call. The copy's is cleared for the same
  // reason, and SetServer binds the real ones if the copy is installed.
  live.OnPasswordGet = keptGet;
  live.OnPasswordFailed = keptFailed;
  bool loaded = false;
  if (saved) {
    copy->OnPasswordGet = answer;
    loaded = copy->Load(bytes);
    copy->OnPasswordGet = nullptr;
  }
  vrn::stream::WipeBytes(bytes.data(), bytes.size());
  if (saved && loaded) return copy;
  // Editing a part of the configuration would install that part over the whole of it on OK.
  LogLine(kLogError, std::wstring(saved ? L"The configuration could not be read back for editing"
                                        : L"The configuration could not be written for editing"));
  ReportQueuedErrors();
  return nullptr;
}

namespace {

// Every item under its current name, and every item's outputs.
void RekeyAll(CServer& server) {
  server.RekeyItems();
  server.GetItems().ForEach([](const std::shared_ptr<CItem>& item) { item->GetOutputs().Rekey(); });
}

}  // namespace

void CConfig::Install(std::unique_ptr<CServer> copy, int endCode) {
  if (!copy || endCode != IDOK) return;  // the copy goes, the live server stays as it was
  // Items and outputs may have been renamed in the dialog while still filed under their old names;
  // lookups by name on the live server need the current ones.
  RekeyAll(*copy);
  SetServer(std::move(copy), true);
  RequestRefresh();
}

void CConfig::EditCredentials() {
  if (Defer([this] { EditCredentials(); })) return;
  if (!m_server) return;
  bool changed = false;
  {
    CBusy busy(*this);
    m_dialogs.Credentials(m_host.GetOwnerWindow(), *m_server, 3, changed);
  }
  // Written to a file meanwhile, the store clears its mark: what the dialog saw counts too.
  if (changed || (m_server->GetCredentials()->GetFlags() & CCredentials::kModified)) MarkModified();
}

void CConfig::EditFilters() {
  if (Defer([this] { EditFilters(); })) return;
  if (!m_server) return;
  {
    CBusy busy(*this);
    m_dialogs.Filters(m_host.GetOwnerWindow(), *m_server, 0);
  }
  // The dialog worked on the live server, so there is nothing to install; the server's own flag
  // tells whether something changed.
  if (m_server->HasFlags(CClient::Modified)) MarkModified();
}

void CConfig::EditCluster() {
  if (Defer([this] { EditCluster(); })) return;
  if (!m_server) return;
  {
    CBusy busy(*this);
    m_dialogs.Cluster(m_host.GetOwnerWindow(), *m_server);
  }
  if (m_server->HasFlags(CClient::Modified)) MarkModified();
}

void CConfig::EditItems() {
  if (Defer([this] { EditItems(); })) return;
  if (!m_server) return;
  std::unique_ptr<CServer> copy;
  int end = IDCANCEL;
  {
    // Held from the copying to the end of the dialog, so the live server is not replaced in
    // between. The scope closes before Install, since SetServer would otherwise queue the copy
    // instead of installing it.
    CBusy busy(*this);
    copy = CloneServer();
    if (!copy) return;
    end = m_dialogs.Items(m_host.GetOwnerWindow(), *copy, CItemsDialogStart{});
  }
  Install(std::move(copy), end);
}

void CConfig::AddItem() {
  if (Defer([this] { AddItem(); })) return;
  if (!m_server) return;
  std::unique_ptr<CServer> copy;
  int end = IDCANCEL;
  {
    CBusy busy(*this);
    copy = CloneServer();
    if (!copy) return;
    // The item stays outside the copy while the dialog is open and joins it only on OK; on cancel
    // both are dropped.
    const std::shared_ptr<CItem> item = CItem::Create();
    end = m_dialogs.NewItem(m_host.GetOwnerWindow(), *copy, *item);
    if (end == IDOK) {
      // Outputs renamed in the dialog are filed under their new names before the item is.
      item->GetOutputs().Rekey();
      copy->GetItems().Add(item);
    }
  }
  Install(std::move(copy), end);
}

void CConfig::EditItemsAt(const std::wstring& itemName, const std::wstring& outputName, bool inputPage) {
  if (Defer([this, itemName, outputName, inputPage] { EditItemsAt(itemName, outputName, inputPage); })) return;
  if (!m_server) return;
  std::unique_ptr<CServer> copy;
  int end = IDCANCEL;
  {
    CBusy busy(*this);
    copy = CloneServer();
    if (!copy) return;
    CItemsDialogStart start;
    // The item is looked up by name in the copy, because the dialog must get the copy's object and
    // not the live server's. If the name is not there, no dialog opens.
    copy->GetItems().ForEach([&](const std::shared_ptr<CItem>& item) {
      if (item->GetName() == itemName) start.item = item;
    });
    if (!start.item) return;
    // A named output takes precedence over the page: with no output, inputPage true opens page 1
    // and false page 0; with one, inputPage is ignored.
    if (outputName.empty())
      start.page = inputPage ? 1 : 0;
    else
      start.output = outputName;
    end = m_dialogs.Items(m_host.GetOwnerWindow(), *copy, start);
  }
  Install(std::move(copy), end);
}

namespace {

// Identifiers are computed from the current name at each comparison, so a renamed item or output
// answers to a new identifier.
bool SameWebId(const std::wstring& name, const std::string& id) { return MakeWebId(WideToUtf8(name)) == id; }

// The last item (in name order) whose identifier is the one asked for.
std::shared_ptr<CItem> FindItemByWebId(CServer& server, const std::string& id) {
  std::shared_ptr<CItem> found;
  server.GetItems().ForEach([&](const std::shared_ptr<CItem>& item) {
    if (SameWebId(item->GetName(), id)) found = item;
  });
  return found;
}

}  // namespace

std::wstring CConfig::FindItemName(const std::string& itemId) {
  // Needs a server: the callers check m_server first. An unknown identifier gives an empty name,
  // which SelectItem passes on to the host and the edit methods take as nothing to do.
  const std::shared_ptr<CItem> item = FindItemByWebId(*m_server, itemId);
  return item ? item->GetName() : std::wstring();
}

void CConfig::SelectItem(const std::string& itemId) {
  if (!m_server) return;
  m_host.SelectItemInDetails(FindItemName(itemId));
}

void CConfig::EditItem(const std::string& itemId) {
  if (!m_server) return;
  const std::wstring name = FindItemName(itemId);
  if (!name.empty()) EditItemsAt(name, std::wstring(), false);
}

void CConfig::EditItemInput(const std::string& itemId) {
  if (!m_server) return;
  const std::wstring name = FindItemName(itemId);
  if (!name.empty()) EditItemsAt(name, std::wstring(), true);
}

void CConfig::EditItemOutput(const std::string& itemId, const std::string& outputId) {
  if (!m_server) return;
  const std::shared_ptr<CItem> item = FindItemByWebId(*m_server, itemId);
  if (!item || item->GetName().empty()) return;
  std::wstring outputName;
  item->GetOutputs().ForEach([&](const std::shared_ptr<COutputStream>& output) {
    if (SameWebId(output->GetName(), outputId)) outputName = output->GetName();
  });
  // When no output matches, outputName is still empty and the dialog opens on the item's input
  // page instead.
  EditItemsAt(item->GetName(), outputName, true);
}

bool CConfig::AnswerPasswordGet(CCredentials::CPasswordGetArgs& args) {
  CBusy busy(*this);
  // The cache may answer only the first attempt; a repeated one means the password was wrong, so
  // the user must be asked. A first attempt at loading gives kPromptMayUseCache alone, a second
  // attempt at saving kPromptSaving alone.
  const UINT mode = (args.FirstAttempt ? kPromptMayUseCache : 0) | (args.ForLoad == 0 ? kPromptSaving : 0);
  return PromptMasterPassword(m_passwords, m_dialogs, m_host.GetOwnerWindow(), args.FileName, mode, args.Cancelled,
                              args.Password);
}

bool CConfig::AnswerPasswordFailed(CCredentials::CPasswordFailedArgs& args) {
  CBusy busy(*this);
  // Cleared before the message, so that a retry asks the user instead of taking the refused
  // password from the cache.
  ClearMasterPassword(m_passwords);
  const int answer = VrnMessageBox(m_host.GetOwnerWindow(), LoadStringResource(12219), LoadStringResource(12220),
                                   MB_OK | MB_ICONWARNING);
  args.Retry = answer == IDOK;
  return true;
}

// ---- without a window

HRESULT CheckConfigFile(const std::wstring& path, std::wstring* why) {
  // Examines the file without touching any server. S_OK comes with an empty reason; the reason may
  // be left out by passing null.
  HRESULT hr = S_OK;
  std::wstring problem = ConfigFileProblem(path, &hr);
  if (why) *why = std::move(problem);
  return hr;
}

bool LoadAndLog(CConfig& config, const std::wstring& path) {
  // The controller must have a server. Load refills that same object, so the reference is still
  // good for counting the items afterwards.
  CServer& server = *config.GetServer();
  if (config.Load(path)) {
    LogLine(kLogInfo, fmt::format(L"Configuration '{}' loaded: {} item(s)", path, server.GetItems().Size()));
    return true;
  }
  LogLine(kLogError, fmt::format(L"Configuration '{}' could not be loaded: {}", path, WhyNotLoaded(path)));
  ReportQueuedErrors();
  // What did load runs; nothing loaded, nothing to run.
  return server.GetItems().Size() != 0;
}

void StopAndLog(CConfig& config) {
  CServer* server = config.GetServer();
  if (!server) return;
  // The states below are read after the stop, so an item not in kStopped by then is logged as not
  // having stopped in time.
  server->Stop();
  LogLine(kLogInfo, std::wstring(L"Server stopped"));
  server->GetItems().ForEach([](const std::shared_ptr<CItem>& item) {
    LogLine(kLogInfo, fmt::format(L"Item '{}' {}", item->GetName(),
                                  item->GetState() == CItem::kStopped ? L"stopped" : L"did not stop in time"));
  });
}

}  // namespace q7
