/*
 * Keeps an SQLite catalogue of the recordings in a folder's image files and refreshes it by
 * scanning that folder. StartScan posts Scan to the server context's pool; StoreScan compares the
 * disk with the Files rows inside one transaction and passes the images to ScanFile on parallel
 * workers. ImportFile reads a new or changed image, and its callbacks turn metadata and stream
 * identities into Recordings rows with details. Such a row holds Begin 0 until its recording is
 * closed and the true start is known. A scan that could not be stored is tried again through
 * m_retry.
 */
#include "server/catalogue/image_db.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/date_text.h"
#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/app/notifier.h"
#include "common/app/number_format.h"
#include "common/app/parallel_for_each.h"
#include "common/app/path_utils.h"
#include "common/sql/retry_later.h"
#include "common/sql/sql_database.h"
#include "server/core/memory_map_chunked_stream.h"
#include "server/metadata/metadata.h"
#include "server/metadata/name_tables.h"
#include "server/playback/image_items.h"
#include "server/runtime/server_context.h"

namespace q7 {

namespace {

// The schema, run in this order. Readers of the file elsewhere compare these texts, so they stay as written.
constexpr const char* kCreateVersion = "CREATE TABLE IF NOT EXISTS Version (\tMajor\tINTEGER,\tMinor\tINTEGER);";
constexpr const char* kInsertVersion = "INSERT OR ROLLBACK INTO Version (Major, Minor) VALUES (?, ?);";
// The tables come before the triggers, as SQLite refuses a trigger on a table that does not exist.
// The triggers cascade on their own, whether or not the connection enforces foreign keys: deleting
// a Files row deletes its Recordings, and deleting those deletes their RecordingDetails. CREATE
// TRIGGER has no IF NOT EXISTS here, so it fails in a database that already holds the trigger.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS Files (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\t\tTEXT UNIQUE,\tHash\t\t\t"
    "TEXT);",
    "CREATE TABLE IF NOT EXISTS Keywords (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tKeyword\t\t\tTEXT NOT NULL "
    "UNIQUE);",
    "CREATE TABLE IF NOT EXISTS Recordings (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tMetaDataId\t\tTEXT,\tFileId\t"
    "\t\tINTEGER,\tBegin\t\t\tINTEGER,\tCONSTRAINT fileid_fk FOREIGN KEY(FileId) REFERENCES Files(Id) ON DELETE "
    "CASCADE\tCONSTRAINT unique_row UNIQUE(MetaDataId, FileId, Begin) ON CONFLICT REPLACE);",
    "CREATE TABLE IF NOT EXISTS RecordingDetails (\tRecordingId\t\tTEXT,\tKeywordId\t\tINTEGER,\tValue\t\t\tTEXT,\t"
    "CONSTRAINT recid_fk FOREIGN KEY(RecordingId) REFERENCES Recordings(Id) ON DELETE CASCADE,\tCONSTRAINT keyid_fk "
    "FOREIGN KEY(KeywordId) REFERENCES Keywords(Id) ON DELETE CASCADE,\tCONSTRAINT unique_row UNIQUE(RecordingId, "
    "KeywordId) ON CONFLICT REPLACE);",
    "CREATE TRIGGER file_delete_id BEFORE DELETE ON Files FOR EACH ROW BEGIN \tDELETE FROM Recordings WHERE "
    "Recordings.FileId = OLD.Id;END;",
    "CREATE TRIGGER keyword_delete_id BEFORE DELETE ON Keywords FOR EACH ROW BEGIN \tDELETE FROM RecordingDetails WHERE "
    "RecordingDetails.KeywordId = OLD.Id;END;",
    "CREATE TRIGGER keywords_delete BEFORE DELETE ON Recordings FOR EACH ROW BEGIN \tDELETE FROM RecordingDetails WHERE "
    "RecordingDetails.RecordingId = OLD.Id;END;",
};
// Opening, creating and emptying the catalogue all use this one description, so they agree on the
// texts and the version.
const CCatalogueSchema kCatalogueSchema{kCreateVersion, kInsertVersion, CImageDB::kMajorVersion,
                                       CImageDB::kMinorVersion, {std::begin(kSchema), std::end(kSchema)}};

// Names each table that kCreateVersion and kSchema create, for DropAll; a table added there
// belongs here too.
const std::vector<const char*> kTables = {"Version", "Files", "Recordings", "Keywords", "RecordingDetails"};

constexpr const char* kImagePattern = "*.q7img";

using Digest = CImageDB::Digest;

// An all-zero digest stands for "none": no recording open in CReadingState, or a stream identity
// that OnStreamId ignores.
bool IsZero(const Digest& digest) {
  return std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; });
}

// The spelling under which digests are stored in Files.Hash and Recordings.MetaDataId. These
// columns are compared as text, so inserts and lookups must both go through here. The copy relies
// on a digest being no larger than a GUID.
std::string HexOf(const Digest& digest) {
  GUID id;
  std::memcpy(GuidBytes(id), digest.data(), digest.size());
  return GuidToHexText(id);
}

// Copies the bytes in memory order, as HexOf does in the other direction, so a digest survives the
// round trip unchanged.
Digest DigestOf(const GUID& id) {
  Digest digest;
  std::memcpy(digest.data(), GuidBytes(id), digest.size());
  return digest;
}

// A name the catalogue stored for a file of its folder: "./" and components that never climb.
bool StaysInFolder(const std::wstring& name) {
  // An embedded null is refused because a path handed on as a C string would end there, short of
  // what was checked here.
  if (name.rfind(L"./", 0) != 0 || name.size() <= 2 || name.find(L'\0') != std::wstring::npos) return false;
  std::size_t start = 2;
  // "./a/../b" fails at its second part, "..", which starts at index 4. In "./rec.q7img", 11
  // characters long, the only part ends at 11, start becomes 12 and the loop ends. The test is <=
  // so that a name ending in a slash still has its empty last part looked at.
  while (start <= name.size()) {
    std::size_t end = name.find(L'/', start);
    if (end == std::wstring::npos) end = name.size();
    const std::wstring_view part(name.data() + start, end - start);
    if (part == L"..") return false;
    start = end + 1;
  }
  return true;
}

// Without a log manager the text is dropped; the application context itself must exist.
void LogError(const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, text);
}

}  // namespace

// What is known while one image is read. ImportFile keeps one on its stack for each file, so
// parallel workers share none of it.
struct CImageDB::CReadingState {
  std::wstring path;
  int fileId = 0;
  Digest current{};  // all zero: no recording open
  // Span of the open recording: the start of its first segment and the end of its latest one.
  // CloseRecording clears both for the next recording.
  CSystemTime begin, end;
};

// ---------------------------------------------------------------------------------------------- lifecycle

std::shared_ptr<CImageDB> CImageDB::Create(const std::wstring& folder, bool deleteOnClose) {
  std::shared_ptr<CImageDB> db(new CImageDB(folder, deleteOnClose), deleter());
  // Scans and retries get their reference to the catalogue from m_self; without it StartScan would
  // give up at once.
  db->m_self = db;
  return db;
}

CImageDB::CImageDB(const std::wstring& folder, bool deleteOnClose)
    : m_deleteOnClose(deleteOnClose ? 1 : 0), m_db(std::make_unique<CSQLDatabase>()),
      m_busyWaitMs(kCatalogueBusyWaitMs), m_retry(std::make_unique<CRetryLater>("Q7 scan retry")) {
  // The path is made canonical once here; GetFolder derives the scanned folder from it again, and
  // relative names are built against that.
  SetCanonicalPath(m_path, folder);
  AppendPath(m_path, kFileName);
}

CImageDB::~CImageDB() {
  // The retry goes first, so that no new scan is started from it while the rest is taken down;
  // pending change notices are cancelled next.
  m_retry.reset();
  vrn::notifier::CancelPendingHandlers(new vrn::notifier::CClosureT<CImageDB>(this));
  if (m_deleteOnClose != 0 && PathExists(m_path)) {
    // The connection is given up before its file is deleted.
    m_db.reset();
    DeleteFileIfExists(m_path);
  }
}

std::wstring CImageDB::GetFolder() const { return GetParentDir(m_path); }

// ---------------------------------------------------------------------------------------------- the file

bool CImageDB::CheckVersion() {
  std::lock_guard lock(m_openLock);
  return OpenCatalogue(m_db, m_path, kCatalogueSchema, m_busyWaitMs.load());
}

bool CImageDB::CreateSchema() {
  std::lock_guard lock(m_openLock);
  // Unlike most methods here it works on m_db directly, without going through CheckVersion.
  return CreateCatalogueSchema(*m_db, m_path, kCatalogueSchema);
}

bool CImageDB::DropAll() {
  // Refused while a scan runs, as closing the connection would pull it away from the workers.
  if (m_scanning.load()) return false;
  bool emptied = false;
  {
    // CheckVersion below takes m_openLock again on the same thread, so this lock has to be a
    // recursive one.
    std::lock_guard lock(m_openLock);
    // A statement still reading (a view's result) would make every DROP fail as locked: a fresh
    // connection invalidates them all first.
    m_db->Close();
    std::string error = "the catalogue does not open";
    emptied = CheckVersion() && ResetCatalogue(*m_db, kCatalogueSchema, kTables, error);
    if (!emptied)
      LogError(fmt::format("The recordings catalogue \"{}\" could not be emptied ({}); it is kept as it was",
                           WideToUtf8(m_path), error));
  }
  // The scan starts whether or not the emptying worked: it fills an emptied catalogue or brings
  // the kept one up to date.
  StartScan();
  return emptied;
}

// The way in for nearly all statements: the catalogue is opened and its version checked first.
// Null means it does not open, and callers then leave without a result.
CSQLDatabase* CImageDB::Database() { return CheckVersion() ? m_db.get() : nullptr; }

// Goes straight to m_db, so the catalogue must have been opened before, for instance by
// CheckVersion. The result stays null if Prepare sets no statement.
CSQLStatement* CImageDB::Query(const std::string& sql) {
  CSQLStatement* statement = nullptr;
  m_db->Prepare(sql, &statement);
  return statement;
}

// ---------------------------------------------------------------------------------------------- statements

bool CImageDB::RunWithTexts(const char* sql, const std::vector<std::string>& texts) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr || !db->Prepare(sql, statement)) return false;
  // SQLite numbers its parameters from 1, the vector from 0.
  for (std::size_t i = 0; i < texts.size(); ++i) statement->BindText(static_cast<int>(i + 1), texts[i].c_str());
  statement->Step();
  // For statements that return no rows. A constraint violation or a lock leaves the statement not
  // done, which gives false.
  return statement->IsDone();
}

// 0 can mean "not found" because AUTOINCREMENT ids start at 1.
int CImageDB::FirstInt(CSQLStatement* statement) { return statement->Step() ? statement->ColumnInt(0) : 0; }

int CImageDB::GetFileId(const std::wstring& relativeName) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr || !db->Prepare("SELECT Id FROM Files WHERE Name = ?;", statement)) return 0;
  const std::string name = WideToUtf8(relativeName);
  statement->BindText(1, name.c_str());
  return FirstInt(statement.get());
}

void CImageDB::AddFile(const std::wstring& relativeName, const Digest& digest) {
  // Name is UNIQUE, so adding a name twice fails and leaves the first row; ScanFile deletes the
  // old row of a changed file beforehand.
  RunWithTexts("INSERT OR ABORT INTO Files (Name, Hash) VALUES (?, ?);", {WideToUtf8(relativeName), HexOf(digest)});
}

// The three values together are the table's unique key. Begin 0 finds the row of a recording that
// is still being read.
int CImageDB::GetRecordingId(const Digest& identity, int fileId, std::int64_t begin) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr ||
      !db->Prepare("SELECT Id FROM Recordings WHERE MetaDataId = ? AND FileId = ? AND Begin = ?;", statement))
    return 0;
  const std::string hex = HexOf(identity);
  statement->BindText(1, hex.c_str());
  statement->BindInt(2, fileId);
  statement->BindInt64(3, begin);
  return FirstInt(statement.get());
}

void CImageDB::AddRecording(const Digest& identity, const CMetaData& metadata, int fileId) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> insert;
  if (db == nullptr ||
      !db->Prepare("INSERT OR ABORT INTO Recordings (MetaDataId, FileId, Begin) VALUES (?, ?, ?);", insert))
    return;
  const std::string hex = HexOf(identity);
  insert->BindText(1, hex.c_str());
  insert->BindInt(2, fileId);
  // 0 marks the recording as unfinished; FinishRecording looks for exactly this value and replaces
  // it with the real start.
  insert->BindInt64(3, 0);
  insert->Step();
  insert.reset();
  // The new id is read back by the row's key. If there is no row, the details are skipped, as they
  // would belong to nothing.
  const int recordingId = GetRecordingId(identity, fileId, 0);
  if (recordingId == 0) return;
  metadata.ForEachDetail([&](const CMetaDetail& detail) {
    AddRecordingDetail(recordingId, AddKeyword(detail.GetName()), detail.GetValue());
  });
}

void CImageDB::FinishRecording(const Digest& identity, const std::wstring& imagePath, int fileId, std::uint64_t begin,
                               std::uint64_t end) {
  // No row with Begin 0 means that the recording was never added, for instance because its
  // document was unknown, or is already finished; both are left alone. Because finishing changes
  // Begin, the same identity can occur again later in the same file and gets a second row.
  const int recordingId = GetRecordingId(identity, fileId, 0);
  if (recordingId == 0) return;
  {
    CSQLDatabase* db = Database();
    std::unique_ptr<CSQLStatement> update;
    if (db == nullptr ||
        !db->Prepare("UPDATE OR ABORT Recordings SET Begin = ? WHERE MetaDataId = ? AND FileId = ? AND Begin = ?;",
                     update))
      return;
    const std::string hex = HexOf(identity);
    update->BindInt64(1, static_cast<std::int64_t>(begin));
    update->BindText(2, hex.c_str());
    update->BindInt(3, fileId);
    update->BindInt64(4, 0);
    update->Step();
  }
  // The times are stored twice, as canonical date text and as the plain file time count. The
  // recording's name is the image's full path, while Files.Name holds the relative one.
  std::wstring beginText, endText, idText, beginCount, endCount;
  FileTimeToCanonicalText(kDateTextBoth, begin, beginText);
  FileTimeToCanonicalText(kDateTextBoth, end, endText);
  FormatNumber(static_cast<std::int32_t>(recordingId), idText, 0);
  FormatNumber(static_cast<std::int64_t>(begin), beginCount, 0);
  FormatNumber(static_cast<std::int64_t>(end), endCount, 0);
  const std::wstring duration =
      Utf8ToWide(RecordingDurationText(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end)));
  const std::pair<const std::string*, const std::wstring*> details[] = {
      {&RecordingKeywords.beginTime, &beginText},     {&RecordingKeywords.endTime, &endText},
      {&RecordingKeywords.duration, &duration},       {&RecordingKeywords.recordingId, &idText},
      {&RecordingKeywords.recordingName, &imagePath}, {&RecordingKeywords.recordingBegin, &beginCount},
      {&RecordingKeywords.recordingEnd, &endCount},
  };
  int keywordIds[std::size(details)];
  // The ids of all seven keywords are settled before the first value is written.
  for (std::size_t i = 0; i < std::size(details); ++i) keywordIds[i] = AddKeyword(*details[i].first);
  for (std::size_t i = 0; i < std::size(details); ++i) AddRecordingDetail(recordingId, keywordIds[i], *details[i].second);
}

int CImageDB::GetKeywordId(const std::string& keyword) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr || !db->Prepare("SELECT Id FROM Keywords WHERE Keyword = ?;", statement)) return 0;
  statement->BindText(1, keyword.c_str());
  return FirstInt(statement.get());
}

int CImageDB::AddKeyword(const std::string& keyword) {
  // Makes lookup and insert one step for the scan's parallel workers. Without it two of them could
  // both miss a new keyword and insert it, and the second insert would break the UNIQUE rule.
  std::lock_guard lock(m_keywordLock);
  if (const int id = GetKeywordId(keyword); id != 0) return id;
  RunWithTexts("INSERT OR ABORT INTO Keywords (Keyword) VALUES (?);", {keyword});
  return GetKeywordId(keyword);
}

// OR ABORT in the statement overrides the table's ON CONFLICT REPLACE: a second value for the same
// recording and keyword is refused and the first one stays.
void CImageDB::AddRecordingDetail(int recordingId, int keywordId, const std::wstring& value) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> insert;
  if (db == nullptr ||
      !db->Prepare("INSERT OR ABORT INTO RecordingDetails (RecordingId, KeywordId, Value) VALUES (?, ?, ?);", insert))
    return;
  const std::string text = WideToUtf8(value);
  insert->BindInt(1, recordingId);
  insert->BindInt(2, keywordId);
  insert->BindText(3, text.c_str());
  insert->Step();
}

// Adds to the rows already in the vector and does not clear it. False means that the catalogue
// does not open or that the recording has no details.
bool CImageDB::GetRecordingDetails(const std::wstring& recordingId, std::vector<DetailRow>& rows) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr || !db->Prepare("SELECT Keywords.Keyword, RecordingDetails.Value FROM RecordingDetails, Keywords "
                                    "WHERE RecordingDetails.RecordingId = ? AND RecordingDetails.KeywordId = Keywords.Id;",
                                    statement))
    return false;
  const std::string id = WideToUtf8(recordingId);
  statement->BindText(1, id.c_str());
  bool any = false;
  while (statement->Step()) {
    rows.push_back({statement->ColumnText(0), statement->ColumnText(1)});
    any = true;
  }
  return any;
}

bool CImageDB::GetRecordingFile(const std::wstring& recordingId, std::wstring& fileName, std::uint64_t& begin) {
  CSQLDatabase* db = Database();
  std::unique_ptr<CSQLStatement> statement;
  if (db == nullptr || !db->Prepare("SELECT Files.Name, Recordings.Begin FROM Recordings, Files "
                                    "WHERE Recordings.Id = ? AND Recordings.FileId = Files.Id;",
                                    statement))
    return false;
  const std::string id = WideToUtf8(recordingId);
  statement->BindText(1, id.c_str());
  // No row is a normal case: a changed image is deleted and imported again, which gives its
  // recordings new ids, so an id kept from before finds nothing.
  if (!statement->Step()) return false;
  std::wstring name = Utf8ToWide(statement->ColumnText(0));
  CanonicalizePath(name);
  // The caller appends the name to the folder: a name written into the file by anything else than the
  // scan must not lead it elsewhere.
  if (!StaysInFolder(name)) return false;
  // The outputs are written only after all checks, so on false the caller's values are untouched.
  fileName = name;
  begin = static_cast<std::uint64_t>(statement->ColumnInt64(1));
  return true;
}

// ---------------------------------------------------------------------------------------------- date texts

bool CImageDB::FormatFileTime(int kind, std::uint64_t fileTime, std::wstring& text) {
  return FormatFileTimeText(kind, fileTime, text);
}
bool CImageDB::LocaliseDateTime(int kind, std::wstring& text) { return LocaliseDateTimeText(kind, text); }
bool CImageDB::CanonicalDateTime(int kind, std::wstring& text) { return CanonicalDateTimeText(kind, text); }

// ---------------------------------------------------------------------------------------------- the scan

void CImageDB::StartScan() {
  bool idle = false;
  // The exchange lets one caller through; further calls during a scan do nothing, and no second
  // scan is queued for them.
  if (!m_scanning.compare_exchange_strong(idle, true)) return;
  // The server context's pool (the program's CContext; any context that runs a pool will do).
  IServerContext* context = GetServerContext();
  // The posted job holds this strong reference, so the catalogue outlives its scan even if the
  // owner lets go.
  std::shared_ptr<CImageDB> self = m_self.lock();
  if (context == nullptr || !self) {
    // Nothing was posted, so the flag is taken back here; otherwise each later StartScan would see
    // a scan running.
    m_cancel = false;
    m_scanning = false;
    return;
  }
  boost::asio::post(context->GetIOService(), [self] { self->Scan(); });
}

void CImageDB::CancelScan() {
  // Workers look at the flag before each file, so an import already begun is finished. StoreScan
  // still commits what was done, and the skipped files keep their old row or none, so the next
  // scan picks them up.
  if (m_scanning.load()) m_cancel = true;
}

std::string CImageDB::RelativeName(const std::wstring& path) const {
  // StoreScan's list of files on disk and the names ScanFile stores both come from here. If the
  // spellings differed, the removal step would delete rows of files that still exist.
  return WideToUtf8(GetRelativePath(GetFolder(), path));
}

void CImageDB::SetScanRetry(int first, int longest) { m_retry->SetPeriods(first, longest); }

void CImageDB::RetryScanLater() {
  // Its last reference may go inside the attempt, and the catalogue with it.
  m_retry->Arm([weak = m_self] {
    if (std::shared_ptr<CImageDB> self = weak.lock()) self->StartScan();
  });
}

void CImageDB::Scan() {
  bool landed = false;
  try {
    landed = StoreScan();
  } catch (const std::exception&) {
    LogError(fmt::format("The scan of \"{}\" ran out of resources; it is tried again later", WideToUtf8(GetFolder())));
  }
  // Cleared while m_scanning is still set. The other way round, a new scan could start in between
  // and have its own cancel request wiped out.
  m_cancel = false;
  m_scanning = false;  // before the retry is armed, so that it finds no scan running
  if (landed) {
    m_retry->Landed();
  } else {
    RetryScanLater();
  }
}

bool CImageDB::StoreScan() {
  if (!CheckVersion()) {
    LogError(fmt::format("The recordings catalogue \"{}\" does not open; the folder is scanned again later",
                         WideToUtf8(m_path)));
    return false;
  }
  const std::wstring folder = GetFolder();
  const std::wstring pattern = Utf8ToWide(kImagePattern);
  // Images are taken from the folder itself and from the subfolders found in it. The calls share
  // one vector, so FindFiles must add to it and not replace what is there.
  std::vector<std::wstring> files, subfolders;
  FindFiles(folder, pattern, files, false, false, false, false);
  FindFilesByAttributes(folder, L"*.*", subfolders, false, FILE_ATTRIBUTE_DIRECTORY,
                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY, false);
  for (const std::wstring& subfolder : subfolders) FindFiles(subfolder, pattern, files, false, false, false, false);

  CSQLDatabase* db = Database();
  if (db == nullptr) return false;
  // One transaction: a file's row, which carries its hash, never lands without its recordings, nor a
  // removal without the rest of the scan, so a scan cut short by a lock or a crash leaves the last one.
  CSQLTransaction transaction(db);
  // The names are copied out and the SELECT is ended with this block, before rows of the same
  // table are deleted.
  std::vector<std::string> catalogued;
  {
    std::unique_ptr<CSQLStatement> names;
    if (db->Prepare("SELECT Name FROM Files;", names))
      while (names->Step()) catalogued.push_back(names->ColumnText(0));
  }
  std::set<std::string> onDisk;
  for (const std::wstring& file : files) onDisk.insert(RelativeName(file));
  // A file that is gone loses its row, and the triggers remove its recordings and their details
  // with it.
  for (const std::string& name : catalogued)
    if (onDisk.count(name) == 0) RunWithTexts("DELETE FROM Files WHERE Name = ?;", {name});

  std::string error;
  bool stored = false;
  try {
    // The workers write through the one connection and therefore into this transaction; the commit
    // comes once the files have been handled. An exception skips the commit and leaves stored
    // false, which makes Scan arm the retry.
    ParallelForEach(files, [this](const std::wstring& file) { ScanFile(file); }, kDefaultParallelWorkers, "Q7 scan");
    stored = transaction.CommitWrites(error);
  } catch (const std::exception&) {
    error = "no thread or memory left";  // files not handled would be taken for done by the next scan
  }
  if (!stored) {
    LogError(fmt::format("The scan of \"{}\" could not be stored in the recordings catalogue ({}); it is tried "
                         "again later",
                         WideToUtf8(folder), error));
  }
  PostChanged();  // after a rollback too: the views saw the scan's rows on the connection
  return stored;
}

void CImageDB::ScanFile(const std::wstring& path) {
  // The file may have gone since the folder was listed.
  if (!PathExists(path) || m_cancel.load()) return;
  // All zero when the file cannot be read; the next scan hashes it again.
  const Digest digest = DigestOf(Md5OfFile(path));
  const std::string name = RelativeName(path);
  {
    CSQLDatabase* db = Database();
    std::unique_ptr<CSQLStatement> stored;
    if (db == nullptr || !db->Prepare("SELECT Hash FROM Files WHERE Name = ?;", stored)) return;
    stored->BindText(1, name.c_str());
    if (stored->Step()) {
      // An equal hash means unchanged content, and the image is not opened at all.
      if (stored->ColumnText(0) == HexOf(digest)) return;
      // The SELECT is ended before its row is deleted. The triggers clear the old recordings, so
      // ImportFile starts from nothing.
      stored.reset();
      RunWithTexts("DELETE FROM Files WHERE Name = ?;", {name});
    }
  }
  ImportFile(path, Utf8ToWide(name), digest);
  PostChanged();
}

void CImageDB::ImportFile(const std::wstring& path, const std::wstring& relativeName, const Digest& digest) {
  AddFile(relativeName, digest);
  CReadingState state;
  state.path = path;
  state.fileId = GetFileId(relativeName);
  // Without a file row the recordings would have nothing to refer to, so the image is not read.
  if (state.fileId == 0) return;

  CMemoryMapChunkedStream stream;
  auto* image = new stream::CImageItem();
  image->AddRef();
  // Only the metadata segments and the segment times: no packet record is ever read.
  image->timeFilter = [](const CSystemTime&) { return false; };
  // The callbacks refer to the state on this stack frame and must not be called after it is gone;
  // that is why they are cleared before the image is released.
  image->metaDataCallback = [this, &state](const stream::Bytes& bytes) { OnMetaData(state, bytes); };
  image->streamIdCallback = [this, &state](const stream::Bytes& bytes) { OnStreamId(state, bytes); };
  image->segmentCallback = [&state](const CSystemTime& begin, const CSystemTime& end) {
    // The first segment sets the start and each later one moves the end: segments 10:00 to 10:05
    // and 10:05 to 10:10 give 10:00 to 10:10.
    if (!state.begin.IsSet()) state.begin = begin;
    state.end = end;
  };
  if (stream.Open(path)) image->CheckHeader(&stream);
  stream.Close();
  image->metaDataCallback = nullptr;
  image->streamIdCallback = nullptr;
  image->segmentCallback = nullptr;
  image->Release();
  // A recording is otherwise closed by the start of the next one, so the last one in the image has
  // to be closed here.
  if (!IsZero(state.current)) CloseRecording(state, state.current);
}

// The identity is passed separately because OnMetaData has already put the new recording's digest
// into state.current when it closes the old one.
void CImageDB::CloseRecording(CReadingState& state, const Digest& identity) {
  FinishRecording(identity, state.path, state.fileId, state.begin.ToFileTime(), state.end.ToFileTime());
  state.begin = CSystemTime();
  state.end = CSystemTime();
}

void CImageDB::OnMetaData(CReadingState& state, const std::vector<std::uint8_t>& bytes) {
  const Digest old = state.current;
  CMetaData metadata;
  const bool parsed = metadata.LoadFromBuffer(bytes.data(), bytes.size());
  bool started = false;
  if (parsed) {
    state.current = DigestOf(Md5OfBuffer(bytes.data(), bytes.size()));
    if (state.current != old) {
      AddRecording(state.current, metadata, state.fileId);
      started = true;
    }
  }
  // Metadata A opens the first recording and closes none, as old is zero. A repeated A changes
  // nothing. A following B adds its own row and then closes A; both rows may hold Begin 0 for a
  // moment, since their identities differ. Bytes that do not parse close the open recording and
  // add none.
  if ((started || !parsed) && !IsZero(old)) CloseRecording(state, old);
}

void CImageDB::OnStreamId(CReadingState& state, const std::vector<std::uint8_t>& bytes) {
  // The bytes are the digest itself and not a document, so any other length cannot be an identity.
  if (bytes.size() != std::tuple_size_v<Digest>) return;
  Digest identity;
  std::copy(bytes.begin(), bytes.end(), identity.begin());
  if (IsZero(identity) || identity == state.current) return;
  // Closed first, so that the times collected so far go to the old recording.
  if (!IsZero(state.current)) CloseRecording(state, state.current);
  std::vector<std::uint8_t> document;
  CContext* context = CContext::Current();
  // The image names only the identity here; the document comes from the context's metadata cache.
  // If it is not found there, no row is added and the later closing finds nothing to finish.
  if (context != nullptr && context->LoadMetaData(identity.data(), document)) {
    CMetaData metadata;
    if (metadata.LoadFromBuffer(document.data(), document.size())) AddRecording(identity, metadata, state.fileId);
  }
  // Also needed when no recording was open, as segments seen before this identity may have set the
  // times.
  state.begin = CSystemTime();
  state.end = CSystemTime();
  state.current = identity;
}

// Called during a scan for each imported file and once at its end. The notice is queued with the
// notifier and not fired from here, so listeners do not run inside the import.
void CImageDB::PostChanged() {
  vrn::notifier::PostPendingHandler(
      new vrn::notifier::CWeakPendingHandlerT<CImageDB>(this, m_self, &CImageDB::NotifyChanged));
}

void CImageDB::NotifyChanged() { Changed.Fire(this); }

}  // namespace q7
