/*
 * Runs the SQLite layer against a real database file in a temporary folder, with a fresh file and
 * connection for each fixture test. Work goes in through the layer, and much of the outcome is
 * read back by the sqlite3 command-line shell, a second connection that sees only what was
 * committed. Other tests open a further connection on the same file to hold locks against the
 * first. Two tests at file level need no database and check the text comparison and the
 * null-tolerant copy directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sql/sql_database.h"
#include "platform/base/unicode.h"
#include "tests/command.h"
#include "tests/temp_home.h"

using q7test::RunCommand;
using q7test::ShellQuote;
using q7test::TempDir;

namespace {

// Members are destroyed in reverse order, so m_db, declared last, is gone before the destructor of
// m_dir runs; keep that order.
class SqlDatabase : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may take an open
  // connection for granted.
  void SetUp() override {
    m_file = (m_dir / "cat.db").string();
    ASSERT_TRUE(m_db.Open(plat::Utf8ToWideString(m_file)));
  }
  // What the sqlite3 shell prints for the text, run on the file while our connection stays open.
  std::string Shell(const std::string& sql) const { return RunCommand("sqlite3 " + ShellQuote(m_file) + " " + ShellQuote(sql)); }

  // Returns the first column of every row. Failures become marker rows, so a comparison with the
  // expected list fails visibly instead of passing for an empty result.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> rows;
    std::unique_ptr<CSQLStatement> statement;
    if (!m_db.Prepare(sql, statement)) return {"<prepare failed>"};
    while (statement->Step()) rows.push_back(statement->ColumnText(0));
    // Step gives false both at the end and on an error; only IsDone tells the two apart.
    if (!statement->IsDone()) rows.push_back("<step failed>");
    return rows;
  }

  TempDir m_dir;
  std::string m_file;
  CSQLDatabase m_db;
};

TEST_F(SqlDatabase, OpenCreatesAUtf16Database) {
  // SQLite fixes the encoding when the first content is written, so a table must exist before the
  // shell can read it from the file.
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (Name TEXT)"));
  EXPECT_EQ(Shell("PRAGMA encoding;"), "UTF-16le");
  EXPECT_TRUE(m_db.IsOpen());
  m_db.Close();
  EXPECT_FALSE(m_db.IsOpen());
  EXPECT_TRUE(m_db.Open());  // the stored path again
  // Finding T shows that reopening kept the existing file's content.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master"), std::vector<std::string>{"T"});
}

TEST_F(SqlDatabase, ExecReportsCodeAndMessage) {
  std::string error;
  EXPECT_FALSE(m_db.Exec("SELECT * FROM Missing", &error));
  EXPECT_EQ(error, "1 - no such table: Missing");
  EXPECT_EQ(m_db.ErrorText(), "1 - no such table: Missing");

  CSQLDatabase closed;
  // The string still holds the previous "1 - ..." text, so the 7 below proves that a closed
  // connection overwrites it.
  EXPECT_FALSE(closed.Exec("SELECT 1", &error));
  EXPECT_EQ(error.rfind("7 - ", 0), 0u) << error;
  EXPECT_FALSE(closed.Exec("SELECT 1"));  // no error text wanted
}

TEST_F(SqlDatabase, PrepareFailuresLeaveTheHolder) {
  std::unique_ptr<CSQLStatement> holder;
  ASSERT_TRUE(m_db.Prepare("SELECT 1", holder));
  CSQLStatement* before = holder.get();
  // The first two texts compile to no statement without being an error for SQLite; the other two
  // are real errors. Both kinds must give false.
  for (const char* sql : {"", "-- only a comment", "SELEKT 1", "SELECT * FROM Missing"}) {
    EXPECT_FALSE(m_db.Prepare(sql, holder)) << sql;
    EXPECT_EQ(holder.get(), before) << sql;
    // A non-null dummy, never dereferenced: it shows that the raw overload sets the pointer to
    // null on failure, unlike the holder overload.
    CSQLStatement* raw = reinterpret_cast<CSQLStatement*>(1);
    EXPECT_FALSE(m_db.Prepare(sql, &raw)) << sql;
    EXPECT_EQ(raw, nullptr) << sql;
  }
  ASSERT_TRUE(holder->Step());
  EXPECT_EQ(holder->ColumnInt(0), 1);
}

TEST_F(SqlDatabase, StepsRowsThenDoneAndAnErrorInvalidates) {
  // 5000000000 does not fit in 32 bits, so a read through a plain int would show up below.
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT, Big INTEGER);"
                        "INSERT INTO T VALUES (1, NULL, 5000000000)"));
  std::unique_ptr<CSQLStatement> s;
  ASSERT_TRUE(m_db.Prepare("SELECT Name, Big FROM T WHERE Id = 2", s));
  EXPECT_FALSE(s->Step());
  EXPECT_TRUE(s->IsDone());
  // SQLite itself would reset a finished statement and run it again on the next step; here the
  // done state has to hold.
  EXPECT_FALSE(s->Step());  // a statement runs once

  ASSERT_TRUE(m_db.Prepare("SELECT Name, Big FROM T", s));
  ASSERT_TRUE(s->Step());
  EXPECT_EQ(s->ColumnCount(), 2);
  // SQL NULL reads as empty text, so the two cannot be told apart through these getters.
  EXPECT_EQ(s->ColumnText(0), "");
  EXPECT_EQ(s->ColumnText16(0), L"");
  EXPECT_EQ(s->ColumnInt64(1), 5000000000LL);
  EXPECT_FALSE(s->Step());
  EXPECT_TRUE(s->IsDone());

  ASSERT_TRUE(m_db.Prepare("INSERT INTO T (Id) VALUES (1)", s));  // the key is taken
  EXPECT_FALSE(s->Step());
  // The error finalized the statement, yet LastResult still answers below.
  EXPECT_FALSE(s->IsValid());
  EXPECT_FALSE(s->IsDone());
  EXPECT_FALSE(s->Step());
  // The low byte is the primary code: an extended 1555 (6 * 256 + 19) also gives 19.
  EXPECT_EQ(s->LastResult() & 0xFF, 19);  // SQLITE_CONSTRAINT
}

TEST_F(SqlDatabase, BoundTextsReachTheFile) {
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (A TEXT, B TEXT, C TEXT, D INTEGER)"));
  // Narrow and UTF-16 texts are bound without a copy, so both are named variables that outlive the
  // step.
  std::string narrow = "caf\xC3\xA9";
  std::u16string utf16 = u"\u00FCber";
  std::unique_ptr<CSQLStatement> s;
  ASSERT_TRUE(m_db.Prepare("INSERT INTO T VALUES (?, ?, ?, ?)", s));
  EXPECT_EQ(s->BindText(1, narrow.c_str()), 0);
  EXPECT_EQ(s->BindText16(2, utf16.c_str()), 0);
  // A temporary wide text, gone before the step: the statement keeps its own UTF-16 copy.
  EXPECT_EQ(s->BindText16(3, std::wstring(L"smile \U0001F600 ").append(40, L'x').c_str()), 0);
  EXPECT_EQ(s->BindInt(4, -7), 0);
  std::wstring overwrite(200, L'z');  // reuses the freed memory when the copy was not kept
  EXPECT_FALSE(s->Step());
  EXPECT_TRUE(s->IsDone());
  // The emoji is one wchar_t, a surrogate pair in UTF-16 and four bytes in the shell's UTF-8. The
  // literal is split before "ber" because b is a hex digit and would extend the escape.
  EXPECT_EQ(Shell("SELECT A, B, C, D FROM T"),
            "caf\xC3\xA9|\xC3\xBC" "ber|smile \xF0\x9F\x98\x80 " + std::string(40, 'x') + "|-7");

  ASSERT_TRUE(m_db.Prepare("SELECT C FROM T", s));
  ASSERT_TRUE(s->Step());
  EXPECT_EQ(s->ColumnText16(0), std::wstring(L"smile \U0001F600 ").append(40, L'x'));
}

TEST_F(SqlDatabase, CollationsSortNaturally) {
  ASSERT_TRUE(m_db.RegisterCollations());
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (Name TEXT);"
                        "INSERT INTO T VALUES ('run10'), ('run2'), ('Run1'), ('run02b'), ('a'), ('B'), ('run');"));
  // 02 equals 2 by value, so run02b follows run2 only for its extra letter; byte order would put B
  // and Run1 first and run10 before run2.
  const std::vector<std::string> natural{"a", "B", "run", "Run1", "run2", "run02b", "run10"};
  EXPECT_EQ(Column("SELECT Name FROM T ORDER BY Name COLLATE STRLOGICAL"), natural);
  EXPECT_EQ(Column("SELECT Name FROM T ORDER BY Name COLLATE ISTRLOGICAL"), natural);
  for (const char* collation : {"STRLOGICAL", "ISTRLOGICAL"}) {
    EXPECT_EQ(Column(std::string("SELECT 'Run2' = 'run2' COLLATE ") + collation), std::vector<std::string>{"1"});
    // Compared as plain bytes this would be 0, since '2' sorts after '1'.
    EXPECT_EQ(Column(std::string("SELECT 'run2' < 'run10' COLLATE ") + collation), std::vector<std::string>{"1"});
  }
  CSQLDatabase closed;
  EXPECT_FALSE(closed.RegisterCollations());
}

TEST(SqlLogicalOrder, ComparesDigitRunsByValueAndLettersWithoutCase) {
  struct Case {
    std::u16string a, b;
    int order;
  } cases[] = {
      {u"run2", u"run10", -1},        {u"Run2", u"run2", 0},          {u"run007", u"run7", 0},       {u"run2", u"run02b", -1},
      {u"a9b", u"a10a", -1},          {u"x", u"x1", -1},              {u"", u"", 0},
      {u"12345678901234567890", u"9", 1}, {u"\u00C4", u"\u00E4", 0},  {u"b", u"A", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q7::CompareLogical(c.a, c.b), c.order) << plat::WideToUtf8String(plat::Utf16ToWide(c.a));
    // SQLite requires a collation to give the opposite sign when its operands are swapped.
    EXPECT_EQ(q7::CompareLogical(c.b, c.a), -c.order);
  }
}

TEST_F(SqlDatabase, TransactionsRollBackUnlessCommitted) {
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (N INTEGER)"));
  {
    CSQLTransaction transaction(&m_db);
    EXPECT_TRUE(transaction.Began());
    ASSERT_TRUE(m_db.Exec("INSERT INTO T VALUES (1)"));
  }
  // The scope ended without Commit, so the destructor rolled the insert back.
  EXPECT_EQ(Shell("SELECT count(*) FROM T"), "0");
  {
    CSQLTransaction transaction(&m_db);
    ASSERT_TRUE(m_db.Exec("INSERT INTO T VALUES (2)"));
    EXPECT_TRUE(transaction.Commit());
  }
  EXPECT_EQ(Shell("SELECT group_concat(N) FROM T"), "2");

  // Inside an open transaction BEGIN fails: the inner scope's work belongs to the outer one.
  ASSERT_TRUE(m_db.Exec("BEGIN"));
  {
    CSQLTransaction inner(&m_db);
    EXPECT_FALSE(inner.Began());
    ASSERT_TRUE(m_db.Exec("INSERT INTO T VALUES (3)"));
    // Reports true although nothing is stored yet; the row lands with the outer COMMIT.
    EXPECT_TRUE(inner.Commit());
  }
  ASSERT_TRUE(m_db.Exec("COMMIT"));
  EXPECT_EQ(Shell("SELECT group_concat(N) FROM T"), "2,3");

  CSQLDatabase closed;
  CSQLTransaction none(&closed);
  EXPECT_FALSE(none.Began());
  // Commit is also true when BEGIN failed on a closed connection, so true alone does not prove
  // that anything was stored.
  EXPECT_TRUE(none.Commit());
}

// Inside a transaction a write that meets another connection's lock fails while the commit can still
// succeed: the count tells the writer. Reads and refusals by a constraint are no failures to write.
TEST_F(SqlDatabase, WritesThatFailAreCountedWithTheirError) {
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (N INTEGER UNIQUE); INSERT INTO T VALUES (1)"));
  EXPECT_EQ(m_db.WriteFailures(), 0u);
  // Runs a statement to its end, ignoring rows; true only when it compiled and finished without an
  // error.
  const auto step = [&](const std::string& sql) {
    std::unique_ptr<CSQLStatement> statement;
    if (!m_db.Prepare(sql, statement)) return false;
    while (statement->Step()) {
    }
    return statement->IsDone();
  };
  // The key is refused once through a statement and once through Exec, as each has its own path to
  // the failure count.
  EXPECT_FALSE(step("INSERT OR ABORT INTO T VALUES (1)"));
  EXPECT_FALSE(m_db.Exec("INSERT INTO T VALUES (1)"));
  EXPECT_EQ(m_db.WriteFailures(), 0u);

  CSQLDatabase other;
  ASSERT_TRUE(other.Open(plat::Utf8ToWideString(m_file)));
  // This takes the write lock at once: other connections can still read, but their writes fail as
  // busy.
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  EXPECT_TRUE(step("SELECT N FROM T"));
  {
    CSQLTransaction transaction(&m_db);
    EXPECT_FALSE(step("INSERT INTO T VALUES (2)"));
    EXPECT_EQ(m_db.WriteFailures(), 1u);
    EXPECT_FALSE(m_db.Exec("DELETE FROM T"));
    EXPECT_EQ(m_db.WriteFailures(), 2u);
    EXPECT_EQ(m_db.LastWriteFailure(), "5 - database is locked");
    std::string error;
    // The count was 0 when the transaction began and is 2 now, so CommitWrites rolls back.
    EXPECT_FALSE(transaction.CommitWrites(error));  // a plain commit would succeed, with nothing written
    EXPECT_EQ(error, "5 - database is locked");
  }
  {
    // This transaction starts from a count of 2, so the earlier failures do not count against it
    // and the commit is really tried.
    CSQLTransaction transaction(&m_db);  // a reader's lock: the writes wait in the cache, the commit fails
    // The SELECT inside the open transaction leaves a shared lock behind, which blocks the commit
    // but not the insert before it.
    ASSERT_TRUE(other.Exec("ROLLBACK; BEGIN; SELECT count(*) FROM T;"));
    EXPECT_TRUE(step("INSERT INTO T VALUES (3)"));
    std::string error;
    EXPECT_FALSE(transaction.CommitWrites(error));
    EXPECT_EQ(error, "5 - database is locked");
  }
  ASSERT_TRUE(other.Exec("ROLLBACK"));
  EXPECT_TRUE(step("INSERT INTO T VALUES (2)"));
  EXPECT_EQ(m_db.WriteFailures(), 2u);  // a failed commit is the caller's to see
  // Row 1 survived the refused DELETE, and row 3 went with the rollback.
  EXPECT_EQ(Shell("SELECT group_concat(N) FROM T"), "1,2");
}

// A schema kept out by another connection's lock is reported and leaves nothing: no Version row that
// would pass the file for a current catalogue without its tables.
TEST_F(SqlDatabase, ACatalogueSchemaLandsWholeOrIsReportedAsNotStored) {
  const q7::CCatalogueSchema schema{"CREATE TABLE IF NOT EXISTS Version (Major INTEGER, Minor INTEGER);",
                                    "INSERT INTO Version (Major, Minor) VALUES (?, ?);", 2, 1,
                                    {"CREATE TABLE A (N INTEGER);", "CREATE TRIGGER t AFTER INSERT ON A BEGIN "
                                                                    "DELETE FROM A WHERE N < 0; END;"}};
  CSQLDatabase other;
  ASSERT_TRUE(other.Open(plat::Utf8ToWideString(m_file)));
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  // The call closes m_db and reopens the same file, so it meets the lock held by the other
  // connection.
  EXPECT_FALSE(q7::CreateCatalogueSchema(m_db, plat::Utf8ToWideString(m_file), schema));
  ASSERT_TRUE(other.Exec("ROLLBACK"));
  // Zero entries means that not even the Version table was left behind.
  EXPECT_EQ(Shell("SELECT count(*) FROM sqlite_master;"), "0");
  EXPECT_TRUE(q7::CreateCatalogueSchema(m_db, plat::Utf8ToWideString(m_file), schema));
  // Names sort by byte value, which puts the lowercase t last.
  EXPECT_EQ(Shell("SELECT Major || '.' || Minor FROM Version; SELECT name FROM sqlite_master ORDER BY name;"),
            "2.1\nA\nVersion\nt");
}

TEST_F(SqlDatabase, CloseInvalidatesStatementsStillHeld) {
  ASSERT_TRUE(m_db.Exec("CREATE TABLE T (N INTEGER); INSERT INTO T VALUES (1), (2)"));
  // Three states at the time of Close: in the middle of its rows, never stepped, and already
  // finalized by its holder.
  std::unique_ptr<CSQLStatement> stepping, fresh, finalized;
  ASSERT_TRUE(m_db.Prepare("SELECT N FROM T", stepping));
  ASSERT_TRUE(m_db.Prepare("SELECT N FROM T", fresh));
  ASSERT_TRUE(m_db.Prepare("SELECT N FROM T", finalized));
  ASSERT_TRUE(stepping->Step());
  EXPECT_EQ(finalized->Finalize(), 0);
  m_db.Close();
  // Pointers are listed because an initializer list would have to copy the unique_ptr objects.
  for (auto* s : {&stepping, &fresh, &finalized}) {
    EXPECT_FALSE((*s)->IsValid());
    EXPECT_FALSE((*s)->Step());
    EXPECT_FALSE((*s)->IsDone());
  }
  // Reopened, the old statements stay dead and a new one works; destroying them all finalizes nothing twice.
  ASSERT_TRUE(m_db.Open());
  EXPECT_FALSE(stepping->Step());
  EXPECT_EQ(Column("SELECT count(*) FROM T"), std::vector<std::string>{"2"});

  // A connection destroyed before its statements.
  auto other = std::make_unique<CSQLDatabase>();
  ASSERT_TRUE(other->Open(plat::Utf8ToWideString(m_file)));
  std::unique_ptr<CSQLStatement> orphan;
  ASSERT_TRUE(other->Prepare("SELECT N FROM T", orphan));
  // The statement outlives its connection, so the destructor must detach it or the calls below
  // would use a dangling pointer.
  other.reset();
  EXPECT_FALSE(orphan->Step());
  EXPECT_EQ(orphan->Finalize(), 0);
}

TEST_F(SqlDatabase, QuotedTextsStayData) {
  ASSERT_TRUE(m_db.Exec("CREATE TABLE Files (Name TEXT); CREATE TABLE Keywords (K TEXT)"));
  // Each value but the empty one holds quotes that would end the literal early if not doubled;
  // "''" becomes six quotes in a row.
  const std::string values[] = {"a'); DROP TABLE Files;--", "x'] \"y", "'; DROP TABLE Keywords;--", "", "''"};
  for (const std::string& value : values) {
    std::string sql = "INSERT INTO Files VALUES (";
    ASSERT_TRUE(q7::AppendSqlLiteral(sql, value)) << value;
    ASSERT_TRUE(m_db.Exec(sql + ")")) << sql;

    std::string select = "SELECT Name AS ";
    ASSERT_TRUE(q7::AppendSqlIdentifier(select, value + "\"] x"));
    select += " FROM Files WHERE Name = ";
    ASSERT_TRUE(q7::AppendSqlLiteral(select, value));
    // The values are all different, so the WHERE literal must match exactly the one row just
    // inserted.
    EXPECT_EQ(Column(select), std::vector<std::string>{value}) << select;
  }
  EXPECT_EQ(Shell("SELECT count(*) FROM Files; SELECT count(*) FROM Keywords"), "5\n0");

  std::string sql = "kept";
  // The explicit length is needed: built from the bare literal, the string would stop at the NUL
  // and hold only "a".
  EXPECT_FALSE(q7::AppendSqlLiteral(sql, std::string("a\0b", 3)));
  EXPECT_FALSE(q7::AppendSqlIdentifier(sql, std::string("a\0b", 3)));
  EXPECT_EQ(sql, "kept");
}

TEST(SqlText, MakeTextCopiesOrGivesEmpty) {
  // Constructing a std::string directly from a null pointer is undefined, hence the helper.
  EXPECT_EQ(q7::MakeText(nullptr), "");
  EXPECT_EQ(q7::MakeText("Vehicle Id"), "Vehicle Id");
}

}  // namespace
