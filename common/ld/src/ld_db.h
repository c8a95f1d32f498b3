// The logged-data catalogue "LD.db": every ".ld" file of the watched folders with the details of its
// header, kept current by one folder monitor per folder. It is a cache: a file that is no catalogue of
// this version is deleted and built again, and every row can be derived again from the files.
// Failures are false, zero or empty results; only unreadable files are logged.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ld/src/ld_details.h"
#include "common/ld/src/ld_dir_monitor.h"

class CSQLDatabase;
class CSQLStatement;

namespace q7 {
class CRetryLater;
}

namespace ld {

class CLoggedDataDB : public std::enable_shared_from_this<CLoggedDataDB>, public IDirMonitorEvents {
 public:
  static constexpr const wchar_t* kFileName = L"LD.db";
  static constexpr int kMajorVersion = 3;
  static constexpr int kMinorVersion = 0;

  // Nothing is opened until first used. periods: those of the folder monitors.
  explicit CLoggedDataDB(const std::wstring& databaseFolder, CLogFileDirMonitor::Periods periods = {});
  ~CLoggedDataDB();
  CLoggedDataDB(const CLoggedDataDB&) = delete;
  CLoggedDataDB& operator=(const CLoggedDataDB&) = delete;

  // Fired on the UI thread after a monitor-driven update changed the catalogue.
  vrn::CEvent<CLoggedDataDB> Changed;

  const std::wstring& GetPath() const { return m_path; }

  // How long the connections opened from now on wait for another connection's lock.
  void SetBusyWait(int milliseconds) { m_busyWaitMs = milliseconds; }
  bool EnsureOpen();
  // Creates the tables on a fresh connection; leaves the connection closed.
  bool CreateSchema();
  // One statement compiled on the connection (no EnsureOpen), owned by the caller; null on failure.
  CSQLStatement* Query(const std::string& sql);
  bool IsBusy() const { return m_busy.load() > 0; }

  std::wstring GetFolders() const;
  void SetFolders(const std::wstring& folders);
  void StartMonitors();
  void StopMonitors();
  void RescanAll();
  // Empties the catalogue in one transaction; the monitors then fill it again. False, logged, when it
  // could not be emptied (the file held by another connection past the busy wait): it is as it was.
  bool DropAll();

  // True when the scan changed the catalogue.
  bool ScanFolder(const std::wstring& folder);
  bool ScanAllFolders();
  bool UpdateFile(int folderId, const std::wstring& folder, const std::wstring& name);
  bool StoreFile(int folderId, const std::wstring& path, const std::wstring& name, const CFileDetails& details);
  bool RewriteDetails(int folderId, const std::string& hash, const std::wstring& name, const CFileDetails& details);
  bool RemoveFile(const std::wstring& folder, const std::wstring& name);

  int GetFolderId(const std::wstring& folder);
  int GetOrAddFolderId(const std::wstring& folder);
  int GetKeywordId(const std::string& keyword);
  int GetOrAddKeywordId(const std::string& keyword);

  bool GetFileDetails(const std::wstring& folder, const std::wstring& name, std::map<std::wstring, std::wstring>& out);
  bool GetFileDetail(const std::wstring& folder, const std::wstring& name, const std::string& keyword,
                     std::wstring& value);

  bool OnFilesChanged(const std::wstring& folder, const std::vector<std::wstring>& names) override;
  bool OnFilesRemoved(const std::wstring& folder, const std::vector<std::wstring>& names) override;
  bool OnFolderRescan(const std::wstring& folder) override;

  // UI thread: fires Changed.
  void NotifyChanged();

 private:
  using Binder = std::function<void(CSQLStatement&)>;
  enum class ScanResult { kUnchanged, kChanged, kFailed };

  // kFailed, logged, when the scan could not be stored (the catalogue did not open, the commit met a
  // lock past the busy wait, the work ran out of threads); a stop rolls it back unchanged.
  ScanResult Scan(const std::wstring& folder);

  // The connection when EnsureOpen succeeds, else null.
  CSQLDatabase* Database();
  // Column 0 of the first row of the statement with its parameters bound; 0 when none.
  int SelectId(const char* sql, const Binder& bind);
  // The same, inserting the row first under the lock when there is none.
  int SelectOrInsertId(std::mutex& lock, const char* select, const char* insert, const Binder& bind);
  int GetFileId(CSQLDatabase* db, int folderId, const std::wstring& name);
  // A monitor's batch: prepare, then work on every name in parallel, all under the scan lock and in one
  // transaction; posts the change notification when any work returned true. False, logged with what
  // (the batch's first name and their count) and SQLite's answer, when the batch could not be stored:
  // nothing of it landed, and the monitor's next full scan of the folder brings it in.
  bool RunBatch(const std::wstring& folder, const std::vector<std::wstring>& names, const char* what,
                const std::function<void()>& prepare, const std::function<bool(const std::wstring&)>& work);
  // Drops the Folders rows (and with them their files) that the folder list no longer holds.
  void StoreFolderList(CSQLDatabase* db);
  // The folder list in its own transaction when it is due; false, with SQLite's answer, when it did not land.
  bool StoreDueFolderList(std::string& error);
  // Tries the folder list again after the monitors' scan-retry period, doubling while it does not land.
  void RetryFolderList();
  void PostChanged();

  std::vector<std::wstring> m_folders;
  std::vector<std::unique_ptr<CLogFileDirMonitor>> m_monitors;
  const CLogFileDirMonitor::Periods m_periods;
  std::wstring m_path;
  std::unique_ptr<CSQLDatabase> m_db;
  std::atomic<int> m_busy{0};
  std::atomic<int> m_busyWaitMs;  // for connections opened from now on
  std::atomic<bool> m_stop{false};
  // The folder list did not reach the catalogue: the next scan that lands stores it.
  std::atomic<bool> m_folderListDue{false};
  std::unique_ptr<q7::CRetryLater> m_folderRetry;
  std::mutex m_folderLock;
  std::mutex m_keywordLock;
  std::recursive_mutex m_scanLock;
  // Opening, checking and replacing the connection, so one thread alone replaces it.
  std::recursive_mutex m_openLock;
};

// The process-wide catalogue, made on first use on the folder preferences (its monitors started).
std::shared_ptr<CLoggedDataDB> GetLoggedDataDB();
// Stops the monitors and lets the process-wide catalogue go.
void ReleaseLoggedDataDB();
// The watched-folder preference split at ";"; false (list untouched) when it is empty.
bool GetLoggedDataFolders(std::vector<std::wstring>& folders);
// Joins the list with ";" into the preference and saves it for the current user.
bool SetLoggedDataFolders(const std::vector<std::wstring>& folders);

}  // namespace ld
