// The frames a server controller can have: one that carries every report of another thread to the UI
// thread, and the program's own without a window, which writes what happens to the log.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/app/server_controller.h"

namespace q7 {

// Every report that may come from another thread becomes one work item on the UI thread, in order, where
// the Notify members run; a host that is gone runs none of its work still queued.
class CPostingConfigHost : public IConfigHost {
 public:
  // Hands the work to the UI thread; false when it could not.
  using Poster = std::function<bool(std::function<void()>)>;
  // Through the UI thread's window for work objects (made beforehand).
  CPostingConfigHost();
  explicit CPostingConfigHost(Poster poster);
  ~CPostingConfigHost() override;

  void PostAsync(std::function<void()> work) override;
  void PostItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) override;
  void PostConfigChanged() override;
  void PostClusterState(bool hasManager, CClient::ClusterStateE state) override;
  void RefreshServerViews() override;

 protected:
  // On the UI thread.
  virtual void NotifyItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) = 0;
  virtual void NotifyServerStarted() = 0;
  virtual void NotifyClusterState(bool hasManager, CClient::ClusterStateE state) = 0;
  virtual void NotifyRefresh() = 0;

 private:
  // Runs fn on the UI thread while this host lives.
  void PostToSelf(std::function<void(CPostingConfigHost&)> fn);

  Poster m_poster;
  std::shared_ptr<CPostingConfigHost*> m_self;
};

// Without a window: the console hears that the server started, the first publication of each output and the
// changes of the cluster role; nobody is there to select or refresh anything.
class CHeadlessConfigHost : public CPostingConfigHost {
 public:
  using CPostingConfigHost::CPostingConfigHost;
  // The controller whose server the lines describe.
  void Attach(CConfig* config) { m_config = config; }

  HWND GetOwnerWindow() override { return nullptr; }
  void SelectItemInDetails(const std::wstring&) override {}
  void PostConfigChanged() override;

 protected:
  void NotifyItemDataArrived(const std::wstring& itemName, const std::wstring& outputName) override;
  void NotifyServerStarted() override;
  void NotifyClusterState(bool hasManager, CClient::ClusterStateE state) override;
  void NotifyRefresh() override {}

 private:
  CConfig* m_config = nullptr;
  std::map<std::wstring, std::set<std::wstring>> m_published;  // outputs told of, by item
  std::atomic<int> m_startsQueued{0};
  int m_lastClusterState = -1;  // hasManager * 2 + state
};

// Without a window no dialog can open: each is cancelled, and no password can be asked for.
class CHeadlessConfigDialogs final : public IConfigDialogs {
 public:
  int Credentials(HWND, CServer&, int, bool&) override;
  int Filters(HWND, CServer&, int) override;
  int Cluster(HWND, CServer&) override;
  int Items(HWND, CServer&, const CItemsDialogStart&) override;
  int NewItem(HWND, CServer&, CItem&) override;
  bool MasterPassword(HWND, const std::wstring&, bool, std::string&) override { return false; }
};

}  // namespace q7
