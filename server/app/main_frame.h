// The main frame as the automation objects see it, and q7's frame until it has a window: the open
// configuration, the recent list, the application objects that hear the server's events, and the
// virtual folders that automation clients serve on the control port.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app/recent_file_list.h"
#include "common/app/version_info.h"
#include "platform/com/unknown.h"
#include "server/app/config_hosts.h"
#include "server/app/server_controller.h"

struct IVrnProperties;
struct IVrnProperty;
struct IVrnQ7VirtualFolderHandler;
class CComQ7Application;

namespace q7 {

class CItem;
namespace http {
class CServer;
}

// What the application object asks of the frame; all on the UI thread.
class IMainFrame {
 public:
  virtual ~IMainFrame() = default;

  virtual bool IsVisible() = 0;
  virtual void Show(bool show) = 0;
  // The frame closes once the caller has returned.
  virtual void Close() = 0;
  virtual void ShowHelpTopics() = 0;
  virtual void SendFeedback() = 0;
  virtual void OnAbout() = 0;
  virtual void OnOptions() = 0;
  virtual void OnCheckForUpdates() = 0;
  // Asks about unsaved changes first; false when cancelled.
  virtual bool OnNew() = 0;
  virtual bool OnOpen() = 0;
  // Does not ask; the path is canonical. True when the configuration loaded.
  virtual bool OpenConfig(const std::wstring& path) = 0;
  virtual CRecentFileList& GetRecentConfigs() = 0;
  // Adds "Startup.OpenMRU" to the collection (none: nothing).
  virtual void GetStartupProperties(IVrnProperties* properties) = 0;
  // Stores "Startup.OpenMRU"; other names change nothing. A value that does not convert to a boolean
  // is the conversion's error.
  virtual HRESULT SetStartupProperty(IVrnProperty* property) = 0;
  virtual std::wstring GetConfigPath() = 0;
  // The installer-version preference; false, text untouched, when it has none.
  virtual bool GetInstallerVersion(std::wstring& text) = 0;
  // The current server's item names in order; false without a server.
  virtual bool GetItems(std::vector<std::wstring>& names) = 0;
  virtual CItem* FindItem(const std::wstring& name) = 0;
  virtual void RegisterApplicationObject(CComQ7Application* object) = 0;
  virtual void UnregisterApplicationObject(CComQ7Application* object) = 0;
  virtual void AddVirtualFolder(const std::wstring& path, IVrnQ7VirtualFolderHandler* handler) = 0;
  virtual void RemoveVirtualFolder(const std::wstring& path) = 0;
  virtual const ModuleVersionInfo& GetVersionInfo() = 0;
  // The dialogs a member would show; while the frame does not show one, that member answers E_NOTIMPL.
  enum class Dialog { kAbout, kOptions, kOpenFile, kUpdateCheck };
  virtual bool CanShow(Dialog) { return false; }
};

// The registered application objects, plain pointers under a recursive lock (a sink called while an
// event is fired may make or release one on the same thread).
class CApplicationObjectList {
 public:
  void Add(CComQ7Application* object);
  // Every occurrence.
  void Remove(CComQ7Application* object);
  // Each object registered when the walk starts, in order, held by a reference while the walk lasts.
  void FireConfigChanged();
  void FireItemDataArrived(const std::wstring& itemName, const std::wstring& outputName);
  std::size_t Size();

 private:
  void ForEach(const std::function<void(CComQ7Application&)>& fn);

  std::recursive_mutex m_lock;
  std::vector<CComQ7Application*> m_objects;
};

// The server's events on their way from the I/O threads to the application objects. A slow sink
// must neither let the queue grow without bound nor nest firings on the UI thread's stack: item-data
// events beyond kMaxItemData push the oldest one out (counted); configuration changes always stay, and
// one that comes in an overload takes the item-data events before it out (counted), so that it is not
// held back behind them.
class CAutomationEventQueue {
 public:
  static constexpr std::size_t kMaxItemData = 10000;

  struct Event {
    bool configChanged = false;
    std::wstring item, output;
  };

  // Any thread. True when the caller must hand a drain to the UI thread (none is pending).
  bool Push(Event event);
  // UI thread: the next event, false when none is left. *dropped receives the events dropped since
  // the queue last ran empty, once, when it runs empty now (0 otherwise).
  bool Pop(Event& event, std::uint64_t* dropped);
  std::size_t Size();
  std::uint64_t DroppedTotal() const { return m_droppedTotal.load(); }

 private:
  std::mutex m_lock;
  std::deque<Event> m_events;
  std::size_t m_itemData = 0;
  bool m_drainPending = false;
  std::uint64_t m_dropped = 0;  // in the current overload
  std::atomic<std::uint64_t> m_droppedTotal{0};
};

// q7's frame without a window: the controller (none until a configuration opens), the recent
// configurations, the application objects, the virtual folders, and an application object of its own
// (never registered) whose module lock keeps q7 up while the frame lives. Dialogs it cannot show yet
// are logged. The server's reports run on the UI thread through the poster.
class CWindowlessMainFrame : public CHeadlessConfigHost, public IMainFrame {
 public:
  struct Options {
    // The HTTP server the virtual folders add their routes to; none: folders serve nothing.
    http::CServer* httpServer = nullptr;
    // Ends the message loop (Close); by default a quit message on the calling thread.
    std::function<void()> quit;
    // The file whose version block Name and Version answer; empty: the running program's.
    std::wstring versionFile;
    // The dialogs the controller opens (outlive the frame); none: each is cancelled, as without a window.
    IConfigDialogs* dialogs = nullptr;
  };

  // Sets itself as the application objects' frame. Without a poster, work goes through the UI thread's
  // window for work objects.
  CWindowlessMainFrame(Options options, Poster poster);
  explicit CWindowlessMainFrame(Options options);
  ~CWindowlessMainFrame() override;

  // Start-up: the file, or else the previous configuration when the preference says so.
  bool OpenAtStartup(const std::wstring& path);
  // At start-up: "Voren.QM.Preferences.LoadPrevConfig" set and a recent entry: opens entry 0, the
  // preference 0 meanwhile.
  void LoadPreviousConfig();
  // True when the caller may go on. No question can be asked yet: unsaved changes are not saved (a
  // configuration's file keeps its bytes) and the log says so in one line (NoteUnsavedChanges).
  bool QuerySaveChanges();
  // Without asking: one log line when the configuration has changes that are not saved.
  void NoteUnsavedChanges();
  CConfig* GetController() { return m_controller.get(); }
  // Stops and deletes the controller.
  void CloseController();
  CComQ7Application* GetOwnApplicationObject() { return m_own; }
  // While the controller runs an operation (a dialog, a prompt): the operation waits until it is done,
  // posted, and true is answered; false when the caller may go on at once.
  bool DeferWhileBusy(std::function<void()> operation);
  CAutomationEventQueue& GetEventQueue() { return m_events; }
  CApplicationObjectList& GetApplicationObjects() { return m_objects; }

  bool GetLoadPrevConfig();
  void SetLoadPrevConfig(bool on);

  // IConfigHost, any thread: through the event queue.
  void PostItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) override;
  void PostConfigChanged() override;

  // IMainFrame
  bool IsVisible() override { return false; }
  void Show(bool) override {}
  void Close() override;
  void ShowHelpTopics() override {}
  void SendFeedback() override {}
  void OnAbout() override;
  void OnOptions() override;
  void OnCheckForUpdates() override;
  bool OnNew() override;
  bool OnOpen() override;
  bool OpenConfig(const std::wstring& path) override;
  CRecentFileList& GetRecentConfigs() override { return m_recent; }
  void GetStartupProperties(IVrnProperties* properties) override;
  HRESULT SetStartupProperty(IVrnProperty* property) override;
  std::wstring GetConfigPath() override;
  bool GetInstallerVersion(std::wstring& text) override;
  bool GetItems(std::vector<std::wstring>& names) override;
  CItem* FindItem(const std::wstring& name) override;
  void RegisterApplicationObject(CComQ7Application* object) override { m_objects.Add(object); }
  void UnregisterApplicationObject(CComQ7Application* object) override { m_objects.Remove(object); }
  void AddVirtualFolder(const std::wstring& path, IVrnQ7VirtualFolderHandler* handler) override;
  void RemoveVirtualFolder(const std::wstring& path) override;
  const ModuleVersionInfo& GetVersionInfo() override { return *m_version; }

 private:
  class CFolders;
  static Poster EffectivePoster(const Poster& poster);
  // UI thread: fires what the queue holds, never inside a firing of its own.
  void DrainEvents();
  void QueueEvent(CAutomationEventQueue::Event event);
  void QueueRecentConfig();
  void ReplaceController();

  Options m_options;
  std::unique_ptr<ModuleVersionInfo> m_version;
  CHeadlessConfigDialogs m_dialogs;
  std::unique_ptr<CConfig> m_controller;
  CRecentFileList m_recent;
  CApplicationObjectList m_objects;
  CAutomationEventQueue m_events;
  bool m_draining = false;
  // While OpenConfig makes the controller that the file then loads into: its empty server's start is
  // not a configuration the clients hear of.
  std::atomic<bool> m_quietStart{false};
  std::unique_ptr<CFolders> m_folders;
  CComQ7Application* m_own = nullptr;  // a reference
  std::shared_ptr<CWindowlessMainFrame*> m_alive;
};

// The folder the server context resolves a configuration's relative file names against. (Apart:
// the context's discovery names clash with the automation library's.)
void SetServerConfigFolder(const std::wstring& folder);

// The registry key path (below HKEY_CURRENT_USER) of the recent configurations.
std::wstring GetRecentConfigsKey();

}  // namespace q7
