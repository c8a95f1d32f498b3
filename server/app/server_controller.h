// The user interface's owner of the running server (CConfig): it makes, loads, saves and replaces the one
// server of the open configuration, answers every callback that the server makes towards the user
// interface, and opens the dialogs that edit it. The frame and the dialogs stand behind two interfaces, so
// the program without a window and the tests drive the same controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "server/core/client.h"

namespace q7 {

class CItem;
class CServer;

// What the controller asks of the frame that owns it.
class IConfigHost {
 public:
  virtual ~IConfigHost() = default;
  // The owner of every dialog and message box; may be null.
  virtual HWND GetOwnerWindow() = 0;
  // Any thread: runs the work later on the UI thread, in the order posted.
  virtual void PostAsync(std::function<void()> work) = 0;
  // Any thread (the server's I/O threads): an output of an item published data.
  virtual void PostItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) = 0;
  // Any thread: a server was started (the automation clients' configuration changed).
  virtual void PostConfigChanged() = 0;
  // Any thread: the server's cluster role.
  virtual void PostClusterState(bool hasManager, CClient::ClusterStateE state) = 0;
  // UI thread: the details view shows the item of that name; none for an empty name.
  virtual void SelectItemInDetails(const std::wstring& itemName) = 0;
  // Any thread: the views take the current server again and the commands their states.
  virtual void RefreshServerViews() = 0;
};

// Where the items dialog opens an item's own dialog at once; no item: the list only.
struct CItemsDialogStart {
  std::shared_ptr<CItem> item;
  int page = 0;             // 0 the general page, 1 the input page; used when output is empty
  std::wstring output;      // not empty: the output page with this output selected
};

// The dialogs that edit a configuration; each runs modally over the owner and answers its end code
// (IDOK, IDCANCEL ...).
class IConfigDialogs {
 public:
  virtual ~IConfigDialogs() = default;
  // The credential store of the live server. changed: set when the store was changed while the dialog ran,
  // even when it was written to a file since (which clears the store's own mark).
  virtual int Credentials(HWND owner, CServer& server, int options, bool& changed) = 0;
  virtual int Filters(HWND owner, CServer& server, int options) = 0;
  virtual int Cluster(HWND owner, CServer& server) = 0;
  // The items of a copy of the server.
  virtual int Items(HWND owner, CServer& copy, const CItemsDialogStart& start) = 0;
  // A new item of a copy, at its general page; it is not in the copy's items yet.
  virtual int NewItem(HWND owner, CServer& copy, CItem& item) = 0;
  // The master password of a credential store; saving asks for a confirmation too. True with the
  // password on OK.
  virtual bool MasterPassword(HWND owner, const std::wstring& storeName, bool saving, std::string& password) = 0;
};

// The master password the user gave last, and the store it was given for.
class CMasterPasswordCache {
 public:
  CMasterPasswordCache() = default;
  ~CMasterPasswordCache();
  CMasterPasswordCache(const CMasterPasswordCache&) = delete;
  CMasterPasswordCache& operator=(const CMasterPasswordCache&) = delete;

  std::wstring key;
  std::string password;
};

inline constexpr UINT kPromptMayUseCache = 0x1;
inline constexpr UINT kPromptSaving = 0x2;

// With kPromptMayUseCache and a cached password given for exactly this store, that password at once;
// otherwise the dialogs' prompt, whose OK puts the store's name and the password into the cache. Cancel
// sets cancelled and answers false.
bool PromptMasterPassword(CMasterPasswordCache& cache, IConfigDialogs& dialogs, HWND owner,
                          const std::wstring& storeName, UINT mode, bool& cancelled, std::string& password);
// Wipes the cached password; the key stays.
void ClearMasterPassword(CMasterPasswordCache& cache);

// A new random password of printable ASCII for one server copy.
std::string MakeCopyPassword();

class CConfig {
 public:
  using ServerFactory = std::function<std::unique_ptr<CServer>()>;

  // A new, empty, started server; the factory makes every server (the copies too).
  CConfig(IConfigHost& host, IConfigDialogs& dialogs, ServerFactory factory = nullptr);
  ~CConfig();
  CConfig(const CConfig&) = delete;
  CConfig& operator=(const CConfig&) = delete;

  CServer* GetServer() const { return m_server.get(); }
  std::wstring& GetPath() { return m_path; }
  bool IsModified() const { return m_modified.load(); }
  void MarkModified();

  // The file into the same server, which runs again afterwards, loaded or not. False when it did not load,
  // and when it was put off because another operation runs (it runs after that one).
  bool Load(const std::wstring& path);
  bool Save();

  void EditCredentials();
  void EditFilters();
  void EditCluster();
  void EditItems();
  void AddItem();
  void EditItemsAt(const std::wstring& itemName, const std::wstring& outputName, bool inputPage);
  // Items and outputs by their web identifiers (MakeWebId of the UTF-8 names).
  void SelectItem(const std::string& itemId);
  void EditItem(const std::string& itemId);
  void EditItemInput(const std::string& itemId);
  void EditItemOutput(const std::string& itemId, const std::string& outputId);

  // A stopped copy without callbacks, through the configuration text in memory; null when the copy could not
  // be written or read back (the queued reasons are reported then).
  std::unique_ptr<CServer> CloneServer();
  // Stops and deletes the current server, installs the new one (may be none) with its callbacks and starts it.
  void SetServer(std::unique_ptr<CServer> server, bool modified);
  void OnServerChanged(CClient& server);
  void RequestRefresh();

  // An operation runs (a dialog, a password prompt): the controller must not be destroyed meanwhile, and what
  // would replace its server waits until it is done.
  bool IsBusy() const { return m_busy > 0; }
  // While an operation runs: the work waits until it is done and then runs posted (true); false when none
  // runs (the caller goes on at once). Work for the frame that would delete this controller goes so.
  // The work runs also when this controller is gone by then (an earlier one of them replaced it).
  bool WhenNotBusy(std::function<void()> work);

 private:
  class CBusy;
  // While an operation runs: keeps this one for when it is done, and answers true.
  bool Defer(std::function<void()> operation);
  // The last running operation ended: what waited is posted to run after it.
  void RunDeferred();
  void BindCallbacks(CServer& server);
  bool AnswerPasswordGet(CCredentials::CPasswordGetArgs& args);
  bool AnswerPasswordFailed(CCredentials::CPasswordFailedArgs& args);
  // The copy's dialog ended: OK installs it.
  void Install(std::unique_ptr<CServer> copy, int endCode);
  std::wstring FindItemName(const std::string& itemId);

  IConfigHost& m_host;
  IConfigDialogs& m_dialogs;
  ServerFactory m_factory;
  std::unique_ptr<CServer> m_server;
  std::wstring m_path;
  std::atomic<bool> m_modified{false};
  CMasterPasswordCache m_passwords;
  int m_busy = 0;
  std::deque<std::function<void()>> m_deferred;
  std::deque<std::function<void()>> m_deferredForHost;  // WhenNotBusy's: they need no controller
  // Work posted for later holds this, so it finds no controller once it is gone.
  std::shared_ptr<CConfig*> m_self;
  // The servers' change callbacks reach the controller through this; null from its destruction on.
  std::shared_ptr<std::atomic<CConfig*>> m_target;
};

// The preference "Voren.QM.InstallerVersion" in UTF-8, the server status's version text: the first value that
// is not empty stays for the rest of the process; while it is empty every call reads it again.
std::string InstallerVersionText();

// Installs the error manager's handler that writes the reasons it is handed to the log.
void InstallLogErrorHandler();
// Hands the queued errors to the handler, which logs them, and empties the queue.
void ReportQueuedErrors();

// Whether the file can be read as a configuration (a readable XML document with a "Telemetry" element),
// before anything is replaced by it: S_OK, else the failure (0x80070002 for a file that is not there,
// E_ACCESSDENIED, E_FAIL) with *why saying what is wrong.
HRESULT CheckConfigFile(const std::wstring& path, std::wstring* why);

// Without a window: loads the file into the controller's server and logs the outcome (why a file did not
// load, and the reasons queued meanwhile). Returns whether there is something to run: the file loaded,
// or part of it did.
bool LoadAndLog(CConfig& config, const std::wstring& path);
// Stops the controller's server and logs it, item by item.
void StopAndLog(CConfig& config);

}  // namespace q7
