#include "common/sql/sql_database.h"

#include <sqlite3.h>

#include <cstring>

#include "common/app/path_utils.h"
#include "platform/base/logical_compare.h"
#include "platform/base/unicode.h"

namespace {

// SQLite hands UTF-16 values at any byte address, so they are copied bytewise, never read in place.
std::u16string Utf16Copy(const void* bytes, int byteCount) {
  std::u16string text(static_cast<std::size_t>(byteCount) / 2, u'\0');
  std::memcpy(text.data(), bytes, text.size() * sizeof(char16_t));
  return text;
}

int CompareValues(void* ignoreCase, int lengthA, const void* a, int lengthB, const void* b) {
  if (a == nullptr || b == nullptr) return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
  std::u16string left = Utf16Copy(a, lengthA), right = Utf16Copy(b, lengthB);
  if (ignoreCase != nullptr) {
    for (auto* text : {&left, &right})
      for (char16_t& c : *text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return q7::CompareLogical(left, right);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- database

CSQLDatabase::CSQLDatabase() = default;

CSQLDatabase::~CSQLDatabase() { Close(); }

bool CSQLDatabase::Open(const std::wstring& path) {
  m_path = path;
  return Open();
}

bool CSQLDatabase::Open() {
  Close();
  std::u16string path = plat::WideToUtf16(m_path);
  return sqlite3_open16(path.c_str(), &m_handle) == SQLITE_OK;
}

void CSQLDatabase::Close() {
  if (m_handle == nullptr) return;
  {
    std::lock_guard lock(m_statementsLock);
    for (CSQLStatement* statement : m_statements) {
      sqlite3_finalize(statement->m_handle);
      statement->m_handle = nullptr;
      statement->m_database = nullptr;
    }
    m_statements.clear();
  }
  sqlite3_close(m_handle);
  m_handle = nullptr;
}

bool CSQLDatabase::RegisterCollations() {
  if (m_handle == nullptr) return false;
  static int ignoreCase = 1;
  return sqlite3_create_collation_v2(m_handle, "STRLOGICAL", SQLITE_UTF16, nullptr, CompareValues, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_collation_v2(m_handle, "ISTRLOGICAL", SQLITE_UTF16, &ignoreCase, CompareValues, nullptr) ==
             SQLITE_OK;
}

bool CSQLDatabase::Exec(const std::string& sql, std::string* error) {
  if (m_handle == nullptr) {
    if (error != nullptr) *error = ErrorText();
    return false;
  }
  sqlite3_mutex* mutex = sqlite3_db_mutex(m_handle);  // so the error text is this call's
  sqlite3_mutex_enter(mutex);
  const bool ran = sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ran) {
    if ((sqlite3_errcode(m_handle) & 0xff) != SQLITE_CONSTRAINT) NoteWriteFailure();
    if (error != nullptr) *error = ErrorText();
  }
  sqlite3_mutex_leave(mutex);
  return ran;
}

void CSQLDatabase::NoteWriteFailure() {
  const std::string text = ErrorText();
  std::lock_guard lock(m_failureLock);
  m_lastWriteFailure = text;
  ++m_writeFailures;
}

std::string CSQLDatabase::LastWriteFailure() const {
  std::lock_guard lock(m_failureLock);
  return m_lastWriteFailure;
}

std::string CSQLDatabase::ErrorText() const {
  return std::to_string(sqlite3_errcode(m_handle)) + " - " + sqlite3_errmsg(m_handle);
}

bool CSQLDatabase::Prepare(const std::string& sql, CSQLStatement** statement) {
  auto made = std::make_unique<CSQLStatement>();
  if (made->Prepare(this, sql) != SQLITE_OK || !made->IsValid()) {
    *statement = nullptr;
    return false;
  }
  *statement = made.release();
  return true;
}

bool CSQLDatabase::Prepare(const std::string& sql, std::unique_ptr<CSQLStatement>& statement) {
  CSQLStatement* made = nullptr;
  if (!Prepare(sql, &made)) return false;
  statement.reset(made);
  return true;
}

int CSQLDatabase::Compile(CSQLStatement& statement, const std::string& sql) {
  if (m_handle == nullptr) return SQLITE_MISUSE;
  sqlite3_stmt* handle = nullptr;
  int rc = sqlite3_prepare_v2(m_handle, sql.c_str(), static_cast<int>(sql.size() + 1), &handle, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(handle);
    return rc;
  }
  if (handle != nullptr) {
    std::lock_guard lock(m_statementsLock);
    m_statements.insert(&statement);
    statement.m_handle = handle;
  }
  return rc;
}

int CSQLDatabase::Release(CSQLStatement& statement) {
  std::lock_guard lock(m_statementsLock);
  int rc = SQLITE_OK;
  if (m_statements.erase(&statement) != 0) rc = sqlite3_finalize(statement.m_handle);
  statement.m_handle = nullptr;
  statement.m_database = nullptr;
  return rc;
}

// ---------------------------------------------------------------------------------------------- statement

CSQLStatement::~CSQLStatement() { Finalize(); }

int CSQLStatement::Prepare(CSQLDatabase* database, const std::string& sql) {
  Finalize();
  m_done = false;
  m_lastResult = 0;
  if (database == nullptr) return SQLITE_MISUSE;
  m_database = database;
  int rc = database->Compile(*this, sql);
  if (rc != SQLITE_OK || m_handle == nullptr) Finalize();
  return rc;
}

int CSQLStatement::Finalize() {
  // The database may already have finalized the handle on Close; it alone knows.
  int rc = m_database != nullptr ? m_database->Release(*this) : SQLITE_OK;
  m_handle = nullptr;
  m_database = nullptr;
  m_boundTexts.clear();
  return rc;
}

int CSQLStatement::BindInt(int index, int value) { return sqlite3_bind_int(m_handle, index, value); }

int CSQLStatement::BindInt64(int index, long long value) { return sqlite3_bind_int64(m_handle, index, value); }

int CSQLStatement::BindText(int index, const char* text) {
  return sqlite3_bind_text(m_handle, index, text, -1, SQLITE_STATIC);
}

int CSQLStatement::BindText16(int index, const char16_t* text) {
  return sqlite3_bind_text16(m_handle, index, text, -1, SQLITE_STATIC);
}

int CSQLStatement::BindText16(int index, const wchar_t* text) {
  if (text == nullptr) return sqlite3_bind_null(m_handle, index);
  const std::u16string& copy = m_boundTexts.emplace_back(plat::WideToUtf16(text));
  return sqlite3_bind_text16(m_handle, index, copy.c_str(), -1, SQLITE_STATIC);
}

bool CSQLStatement::Step() {
  if (!IsValid() || m_done) return false;
  sqlite3* connection = sqlite3_db_handle(m_handle);
  sqlite3_mutex* mutex = sqlite3_db_mutex(connection);  // so the error text is this step's
  sqlite3_mutex_enter(mutex);
  m_lastResult = sqlite3_step(m_handle);
  if (m_lastResult == SQLITE_ROW || m_lastResult == SQLITE_DONE) {
    sqlite3_mutex_leave(mutex);
    m_done = m_lastResult == SQLITE_DONE;
    return !m_done;
  }
  if (!sqlite3_stmt_readonly(m_handle) && (m_lastResult & 0xff) != SQLITE_CONSTRAINT) m_database->NoteWriteFailure();
  sqlite3_mutex_leave(mutex);
  Finalize();
  return false;
}

int CSQLStatement::ColumnCount() const { return sqlite3_column_count(m_handle); }

int CSQLStatement::ColumnInt(int index) const { return sqlite3_column_int(m_handle, index); }

long long CSQLStatement::ColumnInt64(int index) const { return sqlite3_column_int64(m_handle, index); }

std::string CSQLStatement::ColumnText(int index) const {
  const unsigned char* text = sqlite3_column_text(m_handle, index);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index)));
}

std::wstring CSQLStatement::ColumnText16(int index) const {
  const void* text = sqlite3_column_text16(m_handle, index);
  if (text == nullptr) return {};
  return plat::Utf16ToWide(Utf16Copy(text, sqlite3_column_bytes16(m_handle, index)));
}

// ---------------------------------------------------------------------------------------------- transaction

CSQLTransaction::CSQLTransaction(CSQLDatabase* database)
    : m_database(database), m_writeFailures(database != nullptr ? database->WriteFailures() : 0) {
  m_began = Run("BEGIN TRANSACTION");
}

CSQLTransaction::~CSQLTransaction() {
  if (m_began && !m_committed) Rollback();
}

bool CSQLTransaction::Commit() {
  m_committed = m_began ? Run("COMMIT TRANSACTION") : true;
  return m_committed;
}

bool CSQLTransaction::CommitWrites(std::string& error) {
  if (m_database != nullptr && m_database->WriteFailures() != m_writeFailures) {
    error = m_database->LastWriteFailure();
  } else if (Commit()) {
    return true;
  } else {
    error = m_database != nullptr ? m_database->ErrorText() : std::string("no connection");  // before the rollback answers
  }
  Rollback();
  return false;
}

bool CSQLTransaction::Rollback() { return Run("ROLLBACK TRANSACTION"); }

bool CSQLTransaction::Run(const char* sql) {
  CSQLStatement statement;
  if (statement.Prepare(m_database, sql) != SQLITE_OK) return false;
  statement.Step();
  bool done = statement.IsDone();
  statement.Finalize();
  return done;
}

// ---------------------------------------------------------------------------------------------- text helpers

namespace q7 {

std::string MakeText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

int CompareLogical(std::u16string_view a, std::u16string_view b) { return plat::base::CompareLogical(a, b); }

namespace {

bool AppendQuoted(std::string& sql, std::string_view text, char quote) {
  if (text.find('\0') != std::string_view::npos) return false;
  sql += quote;
  for (char c : text) {
    if (c == quote) sql += quote;
    sql += c;
  }
  sql += quote;
  return true;
}

}  // namespace

bool AppendSqlLiteral(std::string& sql, std::string_view value) { return AppendQuoted(sql, value, '\''); }

bool AppendSqlIdentifier(std::string& sql, std::string_view name) { return AppendQuoted(sql, name, '"'); }

namespace {

bool IsLockedOut(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// The open connection made ready for work on the catalogue. The busy wait outlasts another connection's
// lock (a reader of the file, most often a short one): without it a commit that meets any reader fails
// at once and its work is rolled back.
bool Ready(CSQLDatabase& db, int busyWaitMs) {
  db.RegisterCollations();
  sqlite3_busy_timeout(db.GetHandle(), busyWaitMs);
  return true;
}

// The schema's statements on the open connection; false when another connection's lock kept one out.
// Other refusals (an existing trigger) are the statement's own and are passed over.
bool RunSchema(CSQLDatabase& db, const CCatalogueSchema& schema) {
  bool locked = false;
  const auto run = [&](const char* sql) {
    if (!db.Exec(sql) && IsLockedOut(sqlite3_errcode(db.GetHandle()))) locked = true;
  };
  run(schema.createVersion);
  std::unique_ptr<CSQLStatement> insert;
  if (!locked && db.Prepare(schema.insertVersion, insert)) {
    insert->BindInt(1, schema.major);
    insert->BindInt(2, schema.minor);
    insert->Step();
    if (IsLockedOut(insert->LastResult())) locked = true;
  }
  for (const char* sql : schema.statements)
    if (!locked) run(sql);
  return !locked;
}

}  // namespace

bool CreateCatalogueSchema(CSQLDatabase& db, const std::wstring& path, const CCatalogueSchema& schema) {
  db.Close();
  if (!db.Open(path)) {
    db.Close();
    return false;
  }
  // All or nothing: a Version row without the tables would pass for a current catalogue whose every
  // statement then fails. Another connection's lock met midway (or a crash) leaves no schema, so the
  // next open builds it again.
  bool stored = false;
  {
    CSQLTransaction transaction(&db);
    stored = RunSchema(db, schema) && transaction.Began() && transaction.Commit();
  }
  db.Close();
  return stored;
}

bool ResetCatalogue(CSQLDatabase& db, const CCatalogueSchema& schema, const std::vector<const char*>& tables,
                    std::string& error) {
  if (!db.IsOpen()) {
    error = "the catalogue is not open";
    return false;
  }
  // One transaction: tables dropped one by one would let a lock or a crash midway leave a Version row
  // beside missing tables, a catalogue that passes for current while every statement on it fails.
  CSQLTransaction transaction(&db);
  if (!transaction.Began()) {
    error = db.ErrorText();
    return false;
  }
  for (const char* table : tables) {
    std::string drop = "DROP TABLE IF EXISTS ";
    AppendSqlIdentifier(drop, table);
    db.Exec(drop + ";");
  }
  RunSchema(db, schema);
  return transaction.CommitWrites(error);
}

bool OpenCatalogue(std::unique_ptr<CSQLDatabase>& db, const std::wstring& path, const CCatalogueSchema& schema,
                   int busyWaitMs) {
  if (db->IsOpen()) return true;
  if (db->Open(path)) {
    CSQLStatement version;
    const int rc = version.Prepare(db.get(), "SELECT Major, Minor FROM Version;");
    bool locked = IsLockedOut(rc) || IsLockedOut(sqlite3_errcode(db->GetHandle()));
    if (rc == SQLITE_OK && version.IsValid()) {
      if (version.Step() && version.ColumnInt(0) == schema.major) {
        version.Finalize();
        return Ready(*db, busyWaitMs);
      }
      locked = IsLockedOut(version.LastResult());
    }
    version.Finalize();
    if (locked) {
      // Another connection holds the file, which may well be current: keep it and try again next time.
      db->Close();
      return false;
    }
  }
  db->Close();
  db = std::make_unique<CSQLDatabase>();
  if (PathExists(path)) {
    DeleteFileIfExists(path);
    DeleteFileIfExists(path + L"-journal");  // an old journal must not be played into the new file
  } else {
    CreateParentDirectory(path);
  }
  // A schema that did not land leaves a file without a Version row, which the next call replaces.
  if (CreateCatalogueSchema(*db, path, schema) && db->Open(path)) return Ready(*db, busyWaitMs);
  db->Close();  // SQLite hands a handle back even when the open failed: the next call tries again
  return false;
}

}  // namespace q7
