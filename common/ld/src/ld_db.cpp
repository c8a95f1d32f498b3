/*
 * Keeps an SQLite catalogue of the logged-data files in the watched folders and of selected
 * details from each. A monitor per folder reports changed files, removed files and due rescans;
 * the work runs in one transaction under m_scanLock, with the files handled in parallel, and a
 * stored change is then announced through Changed. Scans and the folder list use State to mark and
 * sweep: rows are set to 1, those still wanted go back to 0, and the rest are deleted. Locks are
 * taken in the order m_scanLock, then the folder or keyword lock, then m_openLock. Work that
 * cannot be stored is reported as failed, so that it can be tried again.
 */
#include "common/ld/src/ld_db.h"

#include <exception>
#include <map>

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/notifier.h"
#include "common/app/parallel_for_each.h"
#include "common/app/path_utils.h"
#include "common/app/pref.h"
#include "common/app/prefs_mgr.h"
#include "common/app/vrn_string.h"
#include "common/sql/retry_later.h"
#include "common/sql/sql_database.h"

namespace ld {

namespace {

// The schema in its order. The texts are stored in the file as written, so they stay byte for byte.
constexpr const char* kCreateVersion = "CREATE TABLE IF NOT EXISTS Version (\tMajor\tINTEGER,\tMinor\tINTEGER);";
constexpr const char* kInsertVersion = "INSERT OR ROLLBACK INTO Version (Major, Minor) VALUES (?, ?);";
// The order matters, as the triggers and indexes need their tables. The triggers delete dependent
// rows themselves, because SQLite acts on ON DELETE CASCADE only where foreign keys are switched
// on for the connection. Files.Name is not unique, since two folders may hold the same name;
// StoreFile looks for a row before it inserts one.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS Folders (\tId\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\tTEXT UNIQUE,\tState\t\t"
    "INTEGER);",
    "CREATE TABLE IF NOT EXISTS Files (\tId\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\tTEXT,\tHash\t\tTEXT,\t"
    "FolderId\tINTEGER,\tState\t\tINTEGER,\tCONSTRAINT folderid_fk FOREIGN KEY(FolderId) REFERENCES Folders(Id) ON "
    "DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS Keywords (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\t\tTEXT NOT NULL "
    "UNIQUE);",
    "CREATE TABLE IF NOT EXISTS FileDetails (\tFileId\t\t\tINTEGER,\tKeywordId\t\tINTEGER,\tValue\t\t\tTEXT COLLATE "
    "NOCASE,\tCONSTRAINT fileid_fk FOREIGN KEY(FileId) REFERENCES Files(Id) ON DELETE CASCADE,\tCONSTRAINT keyid_fk "
    "FOREIGN KEY(KeywordId) REFERENCES Keywords(Id) ON DELETE CASCADE);",
    "CREATE TRIGGER folders_delete_id BEFORE DELETE ON Folders FOR EACH ROW BEGIN \tDELETE FROM Files WHERE "
    "Files.FolderId = OLD.Id;END;",
    "CREATE TRIGGER file_delete_id BEFORE DELETE ON Files FOR EACH ROW BEGIN \tDELETE FROM FileDetails WHERE "
    "FileDetails.FileId = OLD.Id;END;",
    "CREATE TRIGGER keywords_delete_id BEFORE DELETE ON Keywords FOR EACH ROW BEGIN\tDELETE FROM FileDetails WHERE "
    "FileDetails.KeywordId = OLD.Id;END;",
    "CREATE INDEX files_keywords_index ON Files (\tName, FolderId );",
    "CREATE INDEX filedetails_keywords_index ON FileDetails (\tFileId, KeywordId );",
};
const q7::CCatalogueSchema kCatalogueSchema{kCreateVersion, kInsertVersion, CLoggedDataDB::kMajorVersion,
                                           CLoggedDataDB::kMinorVersion, {std::begin(kSchema), std::end(kSchema)}};

// DropAll hands this list to the reset, so a table added to kSchema belongs here too.
const std::vector<const char*> kTables = {"Version", "Folders", "Files", "Keywords", "FileDetails"};

// Name has SQLite's default collation, so the match is case-sensitive and a folder must be given
// in the form in which it was stored.
constexpr const char* kSelectFolderId = "SELECT Id FROM Folders WHERE Name = (?);";
constexpr const char* kSelectKeywordId = "SELECT Id FROM Keywords WHERE Name = ?;";
constexpr const char* kSelectFileId = "SELECT Id FROM Files WHERE Name = (?) AND FolderId = (?);";

constexpr const char* kFolderPref = "Voren.Directories.LDDataBaseFolder";
constexpr const char* kFoldersPref = "Voren.Directories.LDDataBaseFolders";

// Column 0 of the first row as an integer; 0 when no row comes back.
int FirstInt(CSQLStatement& statement) { return statement.Step() ? statement.ColumnInt(0) : 0; }

// Steps the statement to its end; true when it got there.
bool RunToEnd(CSQLStatement& statement) {
  // Step returns false at the end and on a failure alike; IsDone tells the two apart.
  while (statement.Step()) {
  }
  return statement.IsDone();
}

// Without a preferences manager or a value the result is empty. The text is copied before Destroy,
// as it belongs to the value.
std::wstring ReadPref(const char* key) {
  std::wstring text;
  if (IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr()) {
    if (IVrnString* value = prefs->GetString(key, std::wstring())) {
      if (value->GetText()) text = value->GetText();
      value->Destroy();
    }
  }
  return text;
}

// {"/a", "/b"} gives "/a;/b", the form in which SetFolders and the preference take the list.
std::wstring JoinFolders(const std::vector<std::wstring>& folders) {
  std::wstring text;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) text += L";";
    text += folders[i];
  }
  return text;
}

void LogError(const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, text);
}

// Guards the pointer below, not the catalogue's own state, which has its own locks.
std::mutex g_instanceLock;
std::shared_ptr<CLoggedDataDB> g_instance;

}  // namespace

// ---------------------------------------------------------------------------------------------- lifecycle

CLoggedDataDB::CLoggedDataDB(const std::wstring& databaseFolder, CLogFileDirMonitor::Periods periods)
    : m_periods(periods), m_db(std::make_unique<CSQLDatabase>()), m_busyWaitMs(q7::kCatalogueBusyWaitMs),
      m_folderRetry(std::make_unique<q7::CRetryLater>("Q7 LD retry")) {
  // The constructor settles the path but does not open the file; the first call of Database() does
  // that.
  m_folderRetry->SetPeriods(periods.scanRetry, periods.scanRetryMax);
  SetCanonicalPath(m_path, databaseFolder);
  AppendPath(m_path, kFileName);
}

CLoggedDataDB::~CLoggedDataDB() {
  // Whatever can still call into this object goes first: the retry, the monitors, then the
  // notifications already posted. The database goes last because the retry and the monitors use
  // it.
  m_folderRetry.reset();
  StopMonitors();
  vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<CLoggedDataDB>(this));
  std::lock_guard lock(m_openLock);
  m_db.reset();
}

// ---------------------------------------------------------------------------------------------- the file

bool CLoggedDataDB::EnsureOpen() {
  // Runs on each call of Database(), so one failure to open is not final: the next use tries
  // again.
  std::lock_guard lock(m_openLock);
  return q7::OpenCatalogue(m_db, m_path, kCatalogueSchema, m_busyWaitMs.load());
}

bool CLoggedDataDB::CreateSchema() {
  std::lock_guard lock(m_openLock);
  return q7::CreateCatalogueSchema(*m_db, m_path, kCatalogueSchema);
}

// m_openLock covers the opening, not the use of the pointer afterwards. Null means that the
// catalogue does not open, and callers have to allow for it.
CSQLDatabase* CLoggedDataDB::Database() { return EnsureOpen() ? m_db.get() : nullptr; }

// Unlike Database(), this does not open the file. The result stays null unless Prepare sets it.
CSQLStatement* CLoggedDataDB::Query(const std::string& sql) {
  std::lock_guard lock(m_openLock);
  CSQLStatement* statement = nullptr;
  m_db->Prepare(sql, &statement);
  return statement;
}

bool CLoggedDataDB::DropAll() {
  ++m_busy;
  // This also raises m_stop, so a running scan gives up and rolls back instead of holding
  // m_scanLock until its folder is done.
  StopMonitors();
  bool emptied = false;
  std::string error = "the catalogue does not open";
  {
    // The scan lock first, as a scan takes it before it opens the file.
    std::lock_guard scan(m_scanLock);
    // EnsureOpen below locks m_openLock again on this thread, so it has to be a recursive mutex.
    std::lock_guard lock(m_openLock);
    // A view's statement still reading would make every DROP fail as locked: closing finalizes them all
    // (their views see them gone) and takes the temporary views with it.
    m_db->Close();
    // The reset runs only if the file opened again; otherwise error keeps its first text for the
    // log.
    emptied = EnsureOpen() && q7::ResetCatalogue(*m_db, kCatalogueSchema, kTables, error);
    // The folder list went with the tables; the monitors' scans bring the folders back.
    if (emptied) m_folderListDue = false;
  }
  if (!emptied)
    LogError(fmt::format("The logged-data catalogue \"{}\" could not be emptied ({}); it is kept as it was",
                         WideToUtf8(m_path), error));
  // The monitors come back whether or not the emptying worked, so the folders stay watched either
  // way.
  StartMonitors();  // each begins with a full scan of its folder, which fills the catalogue again
  --m_busy;
  return emptied;
}

// ---------------------------------------------------------------------------------------------- folders

std::wstring CLoggedDataDB::GetFolders() const { return JoinFolders(m_folders); }

void CLoggedDataDB::SetFolders(const std::wstring& folders) {
  // The current list holds canonical paths, so the same folders spelled differently still go
  // through the whole change. An empty text for a new catalogue returns here and starts no
  // monitor.
  if (folders == GetFolders()) return;
  StopMonitors();
  std::vector<std::wstring> pieces;
  SplitText(folders, L";", pieces);
  {
    std::lock_guard scan(m_scanLock);  // a retry reads the list on its own thread
    m_folders.clear();
    for (std::wstring& piece : pieces) m_folders.push_back(CanonicalizePath(piece));
    // Stays set until a commit has stored the list. The call below, a retry or a scan may be the
    // one to do it.
    m_folderListDue = true;
  }
  std::string error;
  if (!StoreDueFolderList(error)) {
    LogError(fmt::format("The watched folders \"{}\" could not be stored in the logged-data catalogue ({}); they are "
                         "stored later",
                         WideToUtf8(GetFolders()), error));
    // The next scan that lands stores them too, but with no folder watched no scan comes.
    RetryFolderList();
  }
  StartMonitors();
}

bool CLoggedDataDB::StoreDueFolderList(std::string& error) {
  CSQLDatabase* db = Database();
  if (db == nullptr) {
    error = "the catalogue does not open";
    return false;
  }
  std::lock_guard scan(m_scanLock);
  // Read under the lock, because a scan may have stored the list while this thread waited.
  if (!m_folderListDue.load()) return true;
  CSQLTransaction transaction(db);
  StoreFolderList(db);
  // A failed commit leaves m_folderListDue set, so the next attempt writes the whole list again.
  if (!transaction.CommitWrites(error)) return false;
  m_folderListDue = false;
  m_folderRetry->Landed();
  return true;
}

void CLoggedDataDB::RetryFolderList() {
  // The weak pointer keeps a waiting retry from holding the catalogue alive; once locked, self
  // keeps it alive for the length of the attempt. If a scan has stored the list meanwhile, there
  // is nothing left to do.
  m_folderRetry->Arm([weak = weak_from_this()] {
    const std::shared_ptr<CLoggedDataDB> self = weak.lock();
    if (!self || !self->m_folderListDue.load()) return;
    std::string error;
    if (!self->StoreDueFolderList(error)) {
      self->RetryFolderList();
    } else {
      self->PostChanged();  // files of folders no longer listed left with them
    }
  });
}

// Runs inside the caller's transaction, so the marks are stored together with the deletion or not
// at all. With "/a" and "/b" stored and "/b" and "/c" listed, both rows are marked, "/b" is
// cleared and "/a" is deleted, its files going with it by trigger. "/c" matches no row here; its
// own scan adds it.
void CLoggedDataDB::StoreFolderList(CSQLDatabase* db) {
  db->Exec("UPDATE Folders\t\tSET\t\t\t\t\tState = 1\t\t;\t\t\t\t\t");
  for (const std::wstring& folder : m_folders) {
    std::unique_ptr<CSQLStatement> keep;
    if (!db->Prepare("UPDATE Folders\t\t \tSET\t\t\t\t\t\tState = 0\t\t\tWHERE\t\t\t\t\t\tName = (?)\t\t\t;\t\t\t\t\t\t",
                     keep))
      continue;
    keep->BindText16(1, folder.c_str());
    RunToEnd(*keep);
  }
  db->Exec("DELETE FROM Folders\tWHERE\t\t\t\t\t\tState = 1\t\t\t;\t\t\t\t\t\t");
}

void CLoggedDataDB::StartMonitors() {
  // Must come before the monitors exist, or their first scans would see the flag and give up.
  m_stop = false;
  for (const std::wstring& folder : m_folders) {
    try {
      m_monitors.push_back(std::make_unique<CLogFileDirMonitor>(this, folder, m_periods));
    } catch (const std::exception&) {
      // No inotify instance or event left for it (the user's limit): that folder goes unwatched.
    }
  }
}

void CLoggedDataDB::StopMonitors() {
  // Raised before the monitors are destroyed, so that a scan in progress ends early instead of
  // working through its folder.
  m_stop = true;
  m_monitors.clear();
}

// Reaches the folders that have a monitor; one that StartMonitors had to leave out is not
// rescanned.
void CLoggedDataDB::RescanAll() {
  for (auto& monitor : m_monitors) monitor->RequestRescan();
}

// Returns 0 for no row, a failed statement and a catalogue that does not open alike. SQLite's
// automatic ids start at 1, so 0 is free for this.
int CLoggedDataDB::SelectId(const char* sql, const Binder& bind) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> select;
  if (db == nullptr || !db->Prepare(sql, select)) return 0;
  bind(*select);
  return FirstInt(*select);
}

// The lock makes looking up and inserting one step. Without it two workers meeting the same new
// keyword could both find nothing and both insert; the second would break the UNIQUE rule, and
// INSERT OR ROLLBACK would then undo the whole transaction around it, not just that row.
int CLoggedDataDB::SelectOrInsertId(std::mutex& lock, const char* select, const char* insert, const Binder& bind) {
  std::lock_guard guard(lock);
  if (const int id = SelectId(select, bind); id != 0) return id;
  if (CSQLDatabase* db = Database()) {
    std::unique_ptr<CSQLStatement> statement;
    if (db->Prepare(insert, statement)) {
      bind(*statement);
      statement->Step();
    }
  }
  // Looks the id up again instead of trusting the insert, so a failed insert gives 0. The same
  // bind serves both statements, as each takes the one name.
  return SelectId(select, bind);
}

int CLoggedDataDB::GetFolderId(const std::wstring& folder) {
  return SelectId(kSelectFolderId, [&](CSQLStatement& s) { s.BindText16(1, folder.c_str()); });
}

int CLoggedDataDB::GetOrAddFolderId(const std::wstring& folder) {
  return SelectOrInsertId(m_folderLock, kSelectFolderId, "INSERT OR ROLLBACK INTO Folders (NAME) VALUES (?);",
                          [&](CSQLStatement& s) { s.BindText16(1, folder.c_str()); });
}

int CLoggedDataDB::GetKeywordId(const std::string& keyword) {
  return SelectId(kSelectKeywordId, [&](CSQLStatement& s) { s.BindText(1, keyword.c_str()); });
}

int CLoggedDataDB::GetOrAddKeywordId(const std::string& keyword) {
  return SelectOrInsertId(m_keywordLock, kSelectKeywordId, "INSERT OR ROLLBACK INTO Keywords (Name) VALUES (?);",
                          [&](CSQLStatement& s) { s.BindText(1, keyword.c_str()); });
}

// Accepts a null db and returns 0 for it, so callers can pass on the result of Database()
// unchecked.
int CLoggedDataDB::GetFileId(CSQLDatabase* db, int folderId, const std::wstring& name) {
  std::unique_ptr<CSQLStatement> select;
  if (db == nullptr || !db->Prepare(kSelectFileId, select)) return 0;
  select->BindText16(1, name.c_str());
  select->BindInt(2, folderId);
  return FirstInt(*select);
}

// ---------------------------------------------------------------------------------------------- files

bool CLoggedDataDB::ScanFolder(const std::wstring& folder) { return Scan(folder) == ScanResult::kChanged; }

CLoggedDataDB::ScanResult CLoggedDataDB::Scan(const std::wstring& folder) {
  CSQLDatabase* db = Database();
  if (db == nullptr) {
    LogError(fmt::format("The logged-data catalogue \"{}\" does not open; "
                         "\"{}\" is scanned again later",
                         WideToUtf8(m_path), WideToUtf8(folder)));
    return ScanResult::kFailed;
  }
  // Added before this scan's transaction begins, so a rollback of the scan does not take the
  // folder's row back.
  const int folderId = GetOrAddFolderId(folder);
  if (folderId <= 0) {
    LogError(fmt::format("The folder \"{}\" could not be added to the logged-data catalogue ({}); it is scanned "
                         "again later",
                         WideToUtf8(folder), db->LastWriteFailure()));
    return ScanResult::kFailed;
  }
  std::vector<std::wstring> names;
  FindFilesFiltered(folder, L"*.ld", names, true, [this] { return m_stop.load(); }, {}, std::wstring());
  // A stopped search may have left names incomplete, and the purge below would delete the files it
  // missed.
  if (m_stop.load()) return ScanResult::kUnchanged;

  // Held until the scan is committed or undone. The workers must not take it themselves, since
  // this thread waits for them while holding it.
  std::lock_guard scan(m_scanLock);
  CSQLTransaction transaction(db);
  // Remembered here and cleared after the commit, because the list counts as stored only then.
  const bool folderListDue = m_folderListDue.load();
  if (folderListDue) StoreFolderList(db);
  {
    std::unique_ptr<CSQLStatement> mark;
    // With a.ld and b.ld stored and b.ld and c.ld found, both rows are marked, b.ld goes back to
    // 0, c.ld is inserted and the purge deletes a.ld. A file that is found but cannot be read
    // keeps its mark and leaves as well.
    if (db->Prepare("UPDATE Files\t\tSET\t\t\t\t\tState = 1\t\tWHERE\t\t\t\t\tFolderId = (?)\t;\t\t\t\t\t", mark)) {
      mark->BindInt(1, folderId);
      RunToEnd(*mark);
    }
  }
  // Atomic, because several workers may set it at once.
  std::atomic<bool> changed{false};
  bool failed = false;
  try {
    ParallelForEach(
        names, [&](const std::wstring& name) {
          if (UpdateFile(folderId, folder, name)) changed = true;
        },
        kDefaultParallelWorkers, "Q7 LD scan");
  } catch (const std::exception&) {
    // Files not handled would leave with the purge: the scan is undone instead, and the next one tries again.
    failed = true;
  }
  {
    std::unique_ptr<CSQLStatement> purge;
    if (db->Prepare("DELETE FROM Files\tWHERE\t\t\t\t\tState = 1\t\t AND\t\t\t\t\tFolderId = (?)\t;\t\t\t\t\t", purge)) {
      purge->BindInt(1, folderId);
      RunToEnd(*purge);
    }
  }
  // Once m_stop is up the workers skip their files, whose rows are then still marked and have just
  // been purged; the rollback brings them back. Being stopped is not a failure, so it asks for no
  // further attempt.
  if (m_stop.load() || failed) {
    transaction.Rollback();
    if (failed) LogError(fmt::format("The scan of \"{}\" ran out of resources; it is tried again later", WideToUtf8(folder)));
    return failed ? ScanResult::kFailed : ScanResult::kUnchanged;
  }
  // A write or a commit that fails (the file locked beyond the busy wait) leaves nothing changed: the
  // transaction is rolled back, and reporting a change would have the views look for rows that are not there.
  std::string error;
  if (!transaction.CommitWrites(error)) {
    LogError(fmt::format("The scan of \"{}\" could not be stored in the logged-data catalogue ({}); it is tried again "
                         "later",
                         WideToUtf8(folder), error));
    return ScanResult::kFailed;
  }
  if (folderListDue) {
    m_folderListDue = false;
    changed = true;  // files of folders no longer listed left with them
  }
  return changed.load() ? ScanResult::kChanged : ScanResult::kUnchanged;
}

bool CLoggedDataDB::ScanAllFolders() {
  bool changed = false;
  // Works on a copy, so the loop does not depend on m_folders staying the same while the scans
  // run.
  const std::vector<std::wstring> folders = m_folders;
  // The folders are scanned one after another on the calling thread. A scan that fails counts as
  // no change here.
  for (const std::wstring& folder : folders)
    if (ScanFolder(folder)) changed = true;
  return changed;
}

bool CLoggedDataDB::UpdateFile(int folderId, const std::wstring& folder, const std::wstring& name) {
  if (m_stop.load()) return false;
  std::wstring path;
  SetCanonicalPath(path, folder);
  AppendPath(path, name);
  CFileDetails details;
  // The existing row is left alone: a scan then purges it, while a batch of changed files keeps it
  // as it was.
  if (!details.Read(path)) return false;
  // These two are offered like the details read from the file; RewriteDetails stores them if they
  // are among the kept keywords.
  details.AddText("Folder", folder);
  details.AddText("File", name);
  return StoreFile(folderId, path, name, details);
}

bool CLoggedDataDB::StoreFile(int folderId, const std::wstring& path, const std::wstring& name,
                              const CFileDetails& details) {
  // The hash decides whether the details are written again. Equal hashes mean that the stored ones
  // still fit.
  const std::string hash = ComputeFileHash(path);
  CSQLDatabase* db = Database();
  if (db == nullptr) return false;
  bool found = false;
  std::string stored;
  {
    std::unique_ptr<CSQLStatement> lookup;
    if (db->Prepare("SELECT \t \t\t\tHash \t\t\tFROM Files\t\t\tWHERE\t\t\t\t\tName = (?)\t\t AND\t\t\t\t\tFolderId = "
                    "(?);\t",
                    lookup)) {
      lookup->BindText16(1, name.c_str());
      lookup->BindInt(2, folderId);
      // Any row counts, a NULL or empty hash too: a file whose hash cannot be taken keeps its one row.
      found = lookup->Step();
      if (found) stored = lookup->ColumnText(0);
    }
  }
  // The new row has no hash, so stored stays empty and a non-empty hash goes on to RewriteDetails.
  if (!found) {
    std::unique_ptr<CSQLStatement> insert;
    if (db->Prepare("INSERT INTO Files (\t\tName, FolderId\t\t) VALUES (?, ?);\t\t", insert)) {
      insert->BindText16(1, name.c_str());
      insert->BindInt(2, folderId);
      RunToEnd(*insert);
    }
  }
  // Clears the mark, so that the purge spares the row, and reports no change. An empty hash for a
  // new file also ends here: its row is kept, without details.
  if (hash == stored) {
    std::unique_ptr<CSQLStatement> keep;
    if (db->Prepare("UPDATE Files\t\t \tSET\t\t\t\t\t\tState = 0\t\t\tWHERE\t\t\t\t\t\tName = (?)\t\t\t AND\t\t\t\t\t\t"
                    "FolderId = (?);\t\t",
                    keep)) {
      keep->BindText16(1, name.c_str());
      keep->BindInt(2, folderId);
      RunToEnd(*keep);
    }
    return false;
  }
  return RewriteDetails(folderId, hash, name, details);
}

bool CLoggedDataDB::RewriteDetails(int folderId, const std::string& hash, const std::wstring& name,
                                   const CFileDetails& details) {
  CSQLDatabase* db = Database();
  const int fileId = GetFileId(db, folderId, name);
  // Also covers a null db, for which GetFileId returns 0.
  if (fileId <= 0) return false;
  {
    std::unique_ptr<CSQLStatement> clear;
    // FileDetails has no unique key, so without this the old values would stay beside the new
    // ones, and keywords the file no longer has would linger.
    if (db->Prepare("DELETE FROM FileDetails\tWHERE\t\t\t\t\t\t\tFileId = (?);\t\t\t", clear)) {
      clear->BindInt(1, fileId);
      RunToEnd(*clear);
    }
  }
  const std::set<std::string>& kept = GetDetailKeywords();
  details.ForEach([&](const std::string& keyword, const std::wstring& value) {
    // Details outside the kept set are dropped before their keyword gets a row.
    if (kept.count(keyword) == 0) return;
    const int keywordId = GetOrAddKeywordId(keyword);
    if (keywordId <= 0) return;
    std::unique_ptr<CSQLStatement> insert;
    if (!db->Prepare("INSERT OR ROLLBACK INTO FileDetails (FileId, KeywordId, Value) VALUES (?, ?, ?);", insert)) return;
    insert->BindInt(1, fileId);
    insert->BindInt(2, keywordId);
    insert->BindText16(3, value.c_str());
    RunToEnd(*insert);
  });
  std::unique_ptr<CSQLStatement> update;
  // Hash and State change together: the hash lets the next scan skip the file, and State 0 saves
  // it from the current purge.
  if (db->Prepare("UPDATE Files\t\t \tSET\t\t\t\t\t\tHash = (?),\t\t\t\tState = 0\t\t\tWHERE\t\t\t\t\t\tId = (?);\t\t\t",
                  update)) {
    update->BindText(1, hash.c_str());
    update->BindInt(2, fileId);
    RunToEnd(*update);
  }
  // Failed statements are not reported here; the caller's CommitWrites settles whether the changes
  // are stored.
  return true;
}

bool CLoggedDataDB::RemoveFile(const std::wstring& folder, const std::wstring& name) {
  // Looks the folder up without adding it, as an unknown folder has no files to remove.
  const int folderId = GetFolderId(folder);
  if (folderId <= 0) return false;
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> remove;
  if (db == nullptr ||
      !db->Prepare("DELETE FROM Files\tWHERE\t\t\t\t\tName = (?)\t\tAND\t\t\t\t\tFolderId = (?);\t", remove))
    return false;
  remove->BindText16(1, name.c_str());
  remove->BindInt(2, folderId);
  // The details go with the row by trigger. True means that the statement ran to its end, which
  // includes a name that had no row.
  return RunToEnd(*remove);
}

// ---------------------------------------------------------------------------------------------- queries

bool CLoggedDataDB::GetFileDetails(const std::wstring& folder, const std::wstring& name,
                                   std::map<std::wstring, std::wstring>& out) {
  std::wstring canonical;
  // Folders are stored by canonical path, so the caller's spelling is brought to that form before
  // the lookup.
  SetCanonicalPath(canonical, folder);
  CSQLDatabase* db = Database();
  const int fileId = GetFileId(db, GetFolderId(canonical), name);
  if (fileId > 0) {
    std::unique_ptr<CSQLStatement> select;
    const std::string sql = "SELECT\t\tk.Name, fd.Value FROM\t\tKeywords AS k, FileDetails as fd WHERE\t\tfd.KeywordId = "
                            "k.Id AND fd.FileId = " + std::to_string(fileId) + ";";
    if (db->Prepare(sql, select))
      while (select->Step()) out[Utf8ToWide(select->ColumnText(0))] = select->ColumnText16(1);
  }
  // Rows are added to what out already holds, so it must be passed in empty for the result to say
  // whether details were found. A file known without details gives false.
  return !out.empty();
}

bool CLoggedDataDB::GetFileDetail(const std::wstring& folder, const std::wstring& name, const std::string& keyword,
                                  std::wstring& value) {
  std::wstring canonical;
  SetCanonicalPath(canonical, folder);
  CSQLDatabase* db = Database();
  const int fileId = GetFileId(db, GetFolderId(canonical), name);
  // Looks the keyword up without adding it, so asking for an unknown one leaves the catalogue
  // unchanged.
  const int keywordId = GetKeywordId(keyword);
  if (fileId > 0 && keywordId > 0) {
    std::unique_ptr<CSQLStatement> select;
    const std::string sql = "SELECT\t\tfd.Value FROM\t\tKeywords AS k, FileDetails as fd WHERE\t\tfd.KeywordId = " +
                            std::to_string(keywordId) + " AND fd.FileId = " + std::to_string(fileId) + ";";
    if (db->Prepare(sql, select) && select->Step()) value = select->ColumnText16(0);
  }
  // A stored empty value gives false, just like a missing one. The caller's value is left as it
  // was when nothing is found, so it should come in empty.
  return !value.empty();
}

// ---------------------------------------------------------------------------------------------- the monitors

bool CLoggedDataDB::RunBatch(const std::wstring& folder, const std::vector<std::wstring>& names, const char* what,
                             const std::function<void()>& prepare, const std::function<bool(const std::wstring&)>& work) {
  // Keeps the catalogue alive until the batch is over, even if its owner lets go meanwhile. It
  // needs an object held by a shared_ptr and throws otherwise.
  const std::shared_ptr<CLoggedDataDB> self = shared_from_this();
  ++m_busy;
  std::atomic<bool> changed{false};
  bool stored = false;
  // The reason logged if Database() returns null; a failed commit or an exception puts its own in
  // its place.
  std::string error = "the catalogue does not open";
  if (CSQLDatabase* db = Database()) {
    // One writer at a time: a scan's transaction would take these statements in, and its rollback undo them.
    std::lock_guard scan(m_scanLock);
    CSQLTransaction transaction(db);
    // Runs inside the transaction and before the workers start, so what it sets up, such as the
    // folder id in OnFilesChanged, is ready for them to read.
    prepare();
    std::vector<std::wstring> items = names;
    try {
      ParallelForEach(
          items, [&](const std::wstring& name) {
            if (work(name)) changed = true;
          },
          kDefaultParallelWorkers, "Q7 LD update");
      // Inside the try, so an exception from the workers skips the commit and stored stays false.
      stored = transaction.CommitWrites(error);
    } catch (const std::exception&) {
      error = "no thread or memory left";
    }
  }
  --m_busy;
  if (!stored) {
    // Three changed names starting with a.ld read as: The change of "a.ld" and 2 more.
    LogError(fmt::format("The {} of \"{}\"{} in \"{}\" could not be stored in the logged-data catalogue ({}); the "
                         "folder is scanned again later",
                         what, names.empty() ? std::string() : WideToUtf8(names.front()),
                         names.size() > 1 ? fmt::format(" and {} more", names.size() - 1) : std::string(),
                         WideToUtf8(folder), error));
    return false;
  }
  // Posted after the block above has released m_scanLock and the transaction, so a listener finds
  // the rows stored.
  if (changed.load()) PostChanged();
  return true;
}

bool CLoggedDataDB::OnFilesChanged(const std::wstring& folder, const std::vector<std::wstring>& names) {
  // Filled by prepare and read by the workers, which share it by reference.
  int folderId = 0;
  return RunBatch(
      folder, names, "change", [&] { folderId = GetOrAddFolderId(folder); },
      [&](const std::wstring& name) { return UpdateFile(folderId, folder, name); });
}

bool CLoggedDataDB::OnFilesRemoved(const std::wstring& folder, const std::vector<std::wstring>& names) {
  return RunBatch(
      folder, names, "removal", [] {}, [&](const std::wstring& name) { return RemoveFile(folder, name); });
}

bool CLoggedDataDB::OnFolderRescan(const std::wstring& folder) {
  const std::shared_ptr<CLoggedDataDB> self = shared_from_this();
  ++m_busy;
  const ScanResult result = Scan(folder);
  --m_busy;
  if (result == ScanResult::kChanged) PostChanged();
  // A scan that found nothing new, or was stopped, counts as handled; only a failed one returns
  // false.
  return result != ScanResult::kFailed;
}

void CLoggedDataDB::PostChanged() {
  // Monitors and the retry call this from their own work, so Changed is not fired here but from a
  // posted handler. That holds a weak reference and so does not keep the catalogue alive.
  vrn::notifier::PostPendingHandler(
      new vrn::notifier::CWeakPendingHandlerT<CLoggedDataDB>(this, weak_from_this(), &CLoggedDataDB::NotifyChanged));
}

void CLoggedDataDB::NotifyChanged() { Changed.Fire(this); }

// ---------------------------------------------------------------------------------------------- process-wide

std::shared_ptr<CLoggedDataDB> GetLoggedDataDB() {
  // Held through SetFolders as well, so a second caller waits until the folders are set and does
  // not get a half-prepared catalogue.
  std::lock_guard lock(g_instanceLock);
  if (!g_instance) {
    g_instance = std::make_shared<CLoggedDataDB>(ReadPref(kFolderPref));
    // Called here and not from the constructor, because the retry and the monitors rely on
    // weak_from_this() and shared_from_this(), which need the shared_ptr to exist.
    g_instance->SetFolders(ReadPref(kFoldersPref));
  }
  return g_instance;
}

void ReleaseLoggedDataDB() {
  // Declared outside the locked block, so if this is the last reference, the destructor runs after
  // g_instanceLock is released.
  std::shared_ptr<CLoggedDataDB> released;
  {
    std::lock_guard lock(g_instanceLock);
    if (!g_instance) return;
    // Stops the watching at once, even if others still hold the catalogue and keep it alive.
    g_instance->StopMonitors();
    released.swap(g_instance);
  }
}

bool GetLoggedDataFolders(std::vector<std::wstring>& folders) {
  const std::wstring text = ReadPref(kFoldersPref);
  // Leaves folders untouched when nothing is configured.
  if (text.empty()) return false;
  folders.clear();
  SplitText(text, L";", folders);
  return true;
}

bool SetLoggedDataFolders(const std::vector<std::wstring>& folders) {
  IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
  if (prefs == nullptr) return false;
  // Changes the preference alone; a catalogue that is already running keeps its folders until
  // SetFolders is called on it.
  prefs->SetString(kFoldersPref, JoinFolders(folders));
  return prefs->Save(kFoldersPref, kPrefHiveUser);
}

}  // namespace ld
