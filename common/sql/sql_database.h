// A thin layer over SQLite for the catalogues: one connection, single-run statements, scoped
// transactions, the natural-order collations, and the quoting of values written into SQL text.
// Every failure is a false, zero or empty result; nothing is thrown or logged here.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CSQLStatement;

class CSQLDatabase {
 public:
  CSQLDatabase();
  virtual ~CSQLDatabase();
  CSQLDatabase(const CSQLDatabase&) = delete;
  CSQLDatabase& operator=(const CSQLDatabase&) = delete;

  bool Open(const std::wstring& path);
  // Reopens the stored path, read-write, creating the file; a new file stores its text as UTF-16LE.
  bool Open();
  // Finalizes every statement still compiled on the connection (their holders see them invalid), then closes.
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }
  sqlite3* GetHandle() const { return m_handle; }
  const std::wstring& GetPath() const { return m_path; }

  bool RegisterCollations();
  bool Exec(const std::string& sql, std::string* error = nullptr);
  // "<code> - <message>" of the connection; without one, SQLite's answer for a null handle.
  std::string ErrorText() const;
  // Statements that failed to write on this connection (an Exec, a step of a statement that is not
  // read-only), and the error text of the latest: a writer compares the count before and after its
  // work, as a failed statement inside a transaction leaves the commit free to succeed. A constraint
  // that refuses a row is the statement's answer, not a failure to write, and is not counted.
  unsigned WriteFailures() const { return m_writeFailures.load(); }
  std::string LastWriteFailure() const;

  // Compiles the first statement of the text; nothing compiled (an error, an empty text) gives false.
  bool Prepare(const std::string& sql, CSQLStatement** statement);
  // On success the holder takes the new statement; on failure it is left as it was.
  bool Prepare(const std::string& sql, std::unique_ptr<CSQLStatement>& statement);

 private:
  friend class CSQLStatement;
  int Compile(CSQLStatement& statement, const std::string& sql);
  int Release(CSQLStatement& statement);
  void NoteWriteFailure();

  std::wstring m_path;
  sqlite3* m_handle = nullptr;
  // Statements compiled on this connection and not yet finalized, so Close can finalize them once.
  std::mutex m_statementsLock;
  std::set<CSQLStatement*> m_statements;
  std::atomic<unsigned> m_writeFailures{0};
  mutable std::mutex m_failureLock;
  std::string m_lastWriteFailure;
};

class CSQLStatement {
 public:
  CSQLStatement() = default;
  ~CSQLStatement();
  CSQLStatement(const CSQLStatement&) = delete;
  CSQLStatement& operator=(const CSQLStatement&) = delete;

  int Prepare(CSQLDatabase* database, const std::string& sql);
  bool IsValid() const { return m_database != nullptr && m_handle != nullptr; }
  int Finalize();

  int BindInt(int index, int value);
  int BindInt64(int index, long long value);
  // Not copied: the caller keeps the text alive and unchanged until the statement is done or finalized.
  int BindText(int index, const char* text);
  int BindText16(int index, const char16_t* text);
  // Wide text is 32-bit here, so the statement keeps its UTF-16 copy for as long as it lives.
  int BindText16(int index, const wchar_t* text);

  // One step: true when a row is ready. Done, or an error (which finalizes), gives false.
  bool Step();
  bool IsDone() const { return IsValid() && m_done; }
  int LastResult() const { return m_lastResult; }

  int ColumnCount() const;
  int ColumnInt(int index) const;
  long long ColumnInt64(int index) const;
  std::string ColumnText(int index) const;
  std::wstring ColumnText16(int index) const;

 private:
  friend class CSQLDatabase;
  CSQLDatabase* m_database = nullptr;
  sqlite3_stmt* m_handle = nullptr;
  bool m_done = false;
  int m_lastResult = 0;
  std::deque<std::u16string> m_boundTexts;  // deque: a new copy never moves the earlier ones
};

class CSQLTransaction {
 public:
  explicit CSQLTransaction(CSQLDatabase* database);
  ~CSQLTransaction();
  CSQLTransaction(const CSQLTransaction&) = delete;
  CSQLTransaction& operator=(const CSQLTransaction&) = delete;

  // True when committed, or when BEGIN failed (the work then belongs to the enclosing transaction).
  bool Commit();
  // Commits unless a write on the connection failed since the transaction began (see WriteFailures);
  // otherwise, or when the commit fails, rolls back and gives SQLite's answer in error.
  bool CommitWrites(std::string& error);
  bool Rollback();
  bool Began() const { return m_began; }

 private:
  bool Run(const char* sql);
  CSQLDatabase* m_database;
  unsigned m_writeFailures = 0;  // the connection's count when the transaction began
  bool m_began = false;
  bool m_committed = false;
};

namespace q7 {

// A copy of the characters; a null pointer gives the empty text.
std::string MakeText(const char* text);

// The natural order of the collations: digit runs by numeric value, letters without regard to case.
int CompareLogical(std::u16string_view a, std::u16string_view b);

// Appends value as an SQL string literal ('...' with quotes doubled); a value holding NUL is refused
// (false, nothing appended), as SQLite would cut the literal there.
bool AppendSqlLiteral(std::string& sql, std::string_view value);
// Appends name as a quoted identifier ("..." with quotes doubled); a name holding NUL is refused.
bool AppendSqlIdentifier(std::string& sql, std::string_view name);

// The schema of a catalogue file: the Version table's CREATE and INSERT statements with the version
// they store, then the other statements, run in order.
struct CCatalogueSchema {
  const char* createVersion;
  const char* insertVersion;  // parameters: major, minor
  int major;
  int minor;
  std::vector<const char*> statements;
};
// Closes the connection, opens the file, runs the schema in one transaction and closes the connection
// again; false when the file does not open or another connection's lock kept the schema out (nothing
// of it is then stored). Other refusals of a statement (a trigger that exists) are passed over.
bool CreateCatalogueSchema(CSQLDatabase& db, const std::wstring& path, const CCatalogueSchema& schema);
// Empties a catalogue on its open connection: drops the tables named (with their triggers and indexes)
// and runs the schema again, all in one transaction. False, with SQLite's answer in error, when it did
// not land; the catalogue is then as it was.
bool ResetCatalogue(CSQLDatabase& db, const CCatalogueSchema& schema, const std::vector<const char*>& tables,
                    std::string& error);
// Opens the connection on the file when its Version row carries the schema's major version. A file
// that is no database, has no Version row or another major version is deleted (with its journal), or
// its folder made, and created anew with the schema; the connection object is then a new one. A file
// that another connection holds locked is kept: false, and the next call tries again. The collations
// are registered on every connection it opens, and the version check aside, its statements wait a while
// for other connections' locks (busyWaitMs) before failing as busy. True when the connection is open.
inline constexpr int kCatalogueBusyWaitMs = 5000;
bool OpenCatalogue(std::unique_ptr<CSQLDatabase>& db, const std::wstring& path, const CCatalogueSchema& schema,
                   int busyWaitMs = kCatalogueBusyWaitMs);

}  // namespace q7
