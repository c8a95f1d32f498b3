/*
 * Exercises CImageDB against a real database file in a temporary folder, without a running
 * application context. A test changes the catalogue through the class and then reads the file with
 * the sqlite3 shell, so that it checks what is stored and not what the class remembers. Other
 * processes hold locks on the file to show that a refused access loses nothing and can be
 * repeated. The last tests need no catalogue: they cover the number and date texts, whose results
 * depend on the time zone and locale.
 */
#include "server/catalogue/image_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/app/date_text.h"
#include "common/app/notifier.h"
#include "common/app/number_format.h"
#include "common/sql/sql_database.h"
#include "platform/ui/window.h"
#include "server/catalogue/tests/catalogue_test_util.h"
#include "server/metadata/metadata.h"
#include "tests/child_process.h"
#include "tests/log_capture/log_capture.h"
#include "tests/sqlite_peer.h"
#include "tests/temp_home.h"

using q7::CImageDB;
using namespace q7::testing;

namespace {

class ImageDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tz member has set TZ by now, and tzset makes the C library take it up. The stored begin
    // and end texts are compared literally, so they need a fixed zone.
    tzset();
    // The second argument is the delete-on-close choice; false leaves the file in place when the
    // catalogue goes.
    db = CImageDB::Create(folder.path().wstring(), false);
  }
  void TearDown() override { tzset(); }
  std::filesystem::path File() const { return folder / "TelemetryImages.db"; }

  q7test::ScopedEnv tz{"TZ", "UTC"};
  q7test::TempDir folder;
  std::shared_ptr<CImageDB> db;
};

// Builds the metadata object that AddRecording takes, keeping the order of the list, since the
// tests also compare the order in which details are stored.
std::unique_ptr<q7::CMetaData> Details(const std::vector<std::pair<std::string, std::wstring>>& details) {
  auto metadata = std::make_unique<q7::CMetaData>();
  for (const auto& [name, value] : details) {
    auto detail = std::make_shared<q7::CMetaDetail>();
    detail->SetName(name);
    detail->SetValue(value);
    metadata->GetDetails().Add(detail);
  }
  return metadata;
}

// Fills the digest with one repeated byte, which makes its hex text easy to predict:
// Identity(0xab) is stored as "ab" sixteen times.
CImageDB::Digest Identity(std::uint8_t b) {
  CImageDB::Digest digest{};
  digest.fill(b);
  return digest;
}

}  // namespace

TEST_F(ImageDB, CreatesTheSchemaAsWrittenWithVersionSixZero) {
  EXPECT_FALSE(std::filesystem::exists(File()));  // nothing is opened before the first use
  ASSERT_TRUE(db->CheckVersion());
  EXPECT_EQ(Sqlite(File(), "PRAGMA encoding;"), "UTF-16le");
  EXPECT_EQ(Sqlite(File(), "SELECT Major, Minor FROM Version;"), "6|0");
  // SQLite keeps the text of a CREATE statement in sqlite_master, tabs included, so a change of
  // spacing alone fails this comparison.
  const std::pair<const char*, const char*> expected[] = {
      {"Version", "CREATE TABLE Version (\tMajor\tINTEGER,\tMinor\tINTEGER)"},
      {"Files", "CREATE TABLE Files (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\t\tTEXT UNIQUE,\tHash\t\t\tTEXT)"},
      {"Keywords", "CREATE TABLE Keywords (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tKeyword\t\t\tTEXT NOT NULL UNIQUE)"},
      {"Recordings",
       "CREATE TABLE Recordings (\tId\t\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tMetaDataId\t\tTEXT,\tFileId\t\t\tINTEGER,\t"
       "Begin\t\t\tINTEGER,\tCONSTRAINT fileid_fk FOREIGN KEY(FileId) REFERENCES Files(Id) ON DELETE CASCADE\tCONSTRAINT "
       "unique_row UNIQUE(MetaDataId, FileId, Begin) ON CONFLICT REPLACE)"},
      {"RecordingDetails",
       "CREATE TABLE RecordingDetails (\tRecordingId\t\tTEXT,\tKeywordId\t\tINTEGER,\tValue\t\t\tTEXT,\tCONSTRAINT recid_fk "
       "FOREIGN KEY(RecordingId) REFERENCES Recordings(Id) ON DELETE CASCADE,\tCONSTRAINT keyid_fk FOREIGN KEY(KeywordId) "
       "REFERENCES Keywords(Id) ON DELETE CASCADE,\tCONSTRAINT unique_row UNIQUE(RecordingId, KeywordId) ON CONFLICT "
       "REPLACE)"},
      {"file_delete_id",
       "CREATE TRIGGER file_delete_id BEFORE DELETE ON Files FOR EACH ROW BEGIN \tDELETE FROM Recordings WHERE "
       "Recordings.FileId = OLD.Id;END"},
      {"keyword_delete_id",
       "CREATE TRIGGER keyword_delete_id BEFORE DELETE ON Keywords FOR EACH ROW BEGIN \tDELETE FROM RecordingDetails "
       "WHERE RecordingDetails.KeywordId = OLD.Id;END"},
      {"keywords_delete",
       "CREATE TRIGGER keywords_delete BEFORE DELETE ON Recordings FOR EACH ROW BEGIN \tDELETE FROM RecordingDetails "
       "WHERE RecordingDetails.RecordingId = OLD.Id;END"},
  };
  for (const auto& [name, sql] : expected)
    EXPECT_EQ(Sqlite(File(), std::string("SELECT sql FROM sqlite_master WHERE name = '") + name + "';"), sql) << name;
}

TEST_F(ImageDB, ReplacesAFileThatIsNoCurrentCatalogueAndKeepsOneThatIs) {
  struct Case {
    const char* what;
    const char* setup;  // SQL run by the shell, or null for a text file
    bool kept;
  };
  // The major number decides whether a file is kept: 5 and 7 are both replaced, while 6 with an
  // unfamiliar minor number stays and keeps that minor number.
  const Case cases[] = {
      {"major 5", "CREATE TABLE Version (Major INTEGER, Minor INTEGER); INSERT INTO Version VALUES (5, 0);", false},
      {"major 7", "CREATE TABLE Version (Major INTEGER, Minor INTEGER); INSERT INTO Version VALUES (7, 0);", false},
      {"empty version table", "CREATE TABLE Version (Major INTEGER, Minor INTEGER);", false},
      {"no version table", "CREATE TABLE Other (x);", false},
      {"text file", nullptr, false},
      {"minor 9", "CREATE TABLE Version (Major INTEGER, Minor INTEGER); INSERT INTO Version VALUES (6, 9);", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    if (c.setup) {
      // The Marker table is foreign to the catalogue's own schema. If it is still there after
      // CheckVersion, the file was kept; if it is gone, the file was built anew.
      ASSERT_EQ(Sqlite(File(), std::string(c.setup) + " CREATE TABLE Marker (x);"), "");
    } else {
      std::ofstream(File()) << "these are no database pages, but they are long enough to look like a header....\n";
    }
    auto fresh = CImageDB::Create(folder.path().wstring(), false);
    ASSERT_TRUE(fresh->CheckVersion());
    EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM sqlite_master WHERE name = 'Marker';"), c.kept ? "1" : "0");
    EXPECT_EQ(Sqlite(File(), "SELECT Major, Minor FROM Version;"), c.kept ? "6|9" : "6|0");
    if (!c.kept) {
      EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM Files;"), "0");
    }
  }
}

// Eight threads meet a file that has to be replaced. Were a second thread to rebuild it again,
// keywords added by the others in between would be lost and the count would fall below 40.
TEST_F(ImageDB, ThreadsThatUseAFileNeedingARebuildAtOnceRebuildItOnce) {
  std::ofstream(File()) << "not a database, to be replaced by the first use\n";
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The counter works as a starting gate: a thread spins until all eight have arrived, so that
      // their first uses of the catalogue fall as close together as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // The index i * 5 + k runs from 0 to 39 without repeats, thread 2 for instance adding k10 to
      // k14, so 40 rows and 40 distinct keywords are expected.
      for (int k = 0; k < 5; ++k) EXPECT_NE(db->AddKeyword("k" + std::to_string(i * 5 + k)), 0);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Sqlite(File(), "SELECT count(*), count(DISTINCT Keyword) FROM Keywords;"), "40|40");
  EXPECT_EQ(Sqlite(File(), "SELECT Major, Minor FROM Version;"), "6|0");
}

TEST_F(ImageDB, MakesAMissingFolder) {
  auto deeper = CImageDB::Create((folder / "a" / "b").wstring(), false);
  ASSERT_TRUE(deeper->CheckVersion());
  EXPECT_EQ(Sqlite(folder / "a" / "b" / "TelemetryImages.db", "SELECT Major FROM Version;"), "6");
}

TEST_F(ImageDB, AFileAnotherProcessHoldsLockedIsKeptAndTriedAgain) {
  ASSERT_TRUE(db->CheckVersion());
  db->AddFile(L"./kept.q7img", Identity(1));
  // Closes this process's connection before the other process asks for its exclusive lock, which
  // SQLite refuses while somebody else is reading or writing.
  db.reset();
  const std::string path = File().string();
  // The lock is held by a separate process with a transaction left open. The UPDATE changes no
  // value but makes it a write transaction with something to roll back.
  const pid_t holder = q7test::StartHoldingChild([&] {
    sqlite3* handle = nullptr;
    return sqlite3_open(path.c_str(), &handle) == SQLITE_OK &&
           sqlite3_exec(handle, "BEGIN EXCLUSIVE; UPDATE Files SET Hash = Hash;", nullptr, nullptr, nullptr) == SQLITE_OK;
  });
  ASSERT_GT(holder, 0);
  auto busy = CImageDB::Create(folder.path().wstring(), false);
  // A locked file must not be mistaken for one that is no catalogue, because that would replace it
  // and lose its rows. The failure is not remembered either: the same object succeeds below once
  // the lock is gone.
  EXPECT_FALSE(busy->CheckVersion());
  EXPECT_EQ(busy->GetFileId(L"./kept.q7img"), 0);
  q7test::KillChild(holder);  // its lock goes with it; the journal it left is rolled back on the next open
  EXPECT_TRUE(busy->CheckVersion());
  EXPECT_NE(busy->GetFileId(L"./kept.q7img"), 0);
  EXPECT_EQ(Sqlite(File(), "SELECT Name FROM Files;"), "./kept.q7img");
}

TEST_F(ImageDB, KeywordsAndDetailsKeepTheFirstRow) {
  const int driver = db->AddKeyword("Driver");
  ASSERT_NE(driver, 0);
  // Adding a known keyword returns the id it already has, while looking up an unknown one gives 0
  // and adds no row, as the count of 1 shows.
  EXPECT_EQ(db->AddKeyword("Driver"), driver);
  EXPECT_EQ(db->GetKeywordId("Driver"), driver);
  EXPECT_EQ(db->GetKeywordId("Venue"), 0);
  EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM Keywords;"), "1");

  db->AddFile(L"./a.q7img", Identity(0xab));
  const int file = db->GetFileId(L"./a.q7img");
  ASSERT_NE(file, 0);
  EXPECT_EQ(Sqlite(File(), "SELECT Name, Hash FROM Files;"), "./a.q7img|abababababababababababababababab");
  db->AddFile(L"./a.q7img", Identity(0x01));  // rejected: the stored row stays
  EXPECT_EQ(Sqlite(File(), "SELECT Hash FROM Files;"), "abababababababababababababababab");

  db->AddRecording(Identity(7), *Details({{"Driver", L"D\u00e9 1"}}), file);
  // A recording that has been added but not finished is stored with begin 0, which is how it is
  // found here.
  const int recording = db->GetRecordingId(Identity(7), file, 0);
  ASSERT_NE(recording, 0);
  db->AddRecordingDetail(recording, driver, L"second");
  // The row put in beforehand shows that results are appended to the caller's vector. An unknown
  // id returns false and leaves the vector as it was.
  std::vector<CImageDB::DetailRow> rows{{"kept", "row"}};
  EXPECT_TRUE(db->GetRecordingDetails(std::to_wstring(recording), rows));
  EXPECT_EQ(rows, (std::vector<CImageDB::DetailRow>{{"kept", "row"}, {"Driver", "D\xC3\xA9 1"}}));
  EXPECT_FALSE(db->GetRecordingDetails(L"999", rows));
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(ImageDB, FinishRecordingSetsBeginAndTheSevenDetails) {
  db->AddFile(L"./sub/r.q7img", Identity(1));
  const int file = db->GetFileId(L"./sub/r.q7img");
  // The document brings its own "Duration (Q7)". FinishRecording must leave that value alone, so
  // it adds six of its seven details here and the recording ends up with eight.
  db->AddRecording(Identity(2), *Details({{"Duration (Q7)", L"own"}, {"Venue", L"V1"}}), file);
  const std::uint64_t begin = FileTimeOf("2014-05-03 10:11:12");
  const std::uint64_t end = begin + 54000000000ULL;  // 5400 s
  db->FinishRecording(Identity(3), L"/x/sub/r.q7img", file, begin, end);  // no such open recording: nothing
  EXPECT_EQ(Sqlite(File(), "SELECT count(*) FROM RecordingDetails;"), "2");
  db->FinishRecording(Identity(2), L"/x/sub/r.q7img", file, begin, end);
  // Finishing replaces the begin of 0 with the real one, so the recording is now found under its
  // begin time and no longer under 0.
  const int id = db->GetRecordingId(Identity(2), file, static_cast<std::int64_t>(begin));
  ASSERT_NE(id, 0);
  EXPECT_EQ(db->GetRecordingId(Identity(2), file, 0), 0);
  // Keyword ids grow in the order of first use, so sorting by them lists the document's own
  // details first and then those FinishRecording added. The end is 10:11:12 plus 5400 s, which is
  // 11:41:12.
  EXPECT_EQ(Sqlite(File(), "SELECT k.Keyword || '=' || d.Value FROM RecordingDetails d, Keywords k WHERE "
                           "d.KeywordId = k.Id ORDER BY k.Id;"),
            "Duration (Q7)=own\nVenue=V1\nBegin Time (Q7)=2014-05-03 10:11:12\nEnd Time (Q7)=2014-05-03 11:41:12\n"
            "RecordingId (Q7)=" + std::to_string(id) + "\nRecordingName (Q7)=/x/sub/r.q7img\nRecordingBegin (Q7)=" +
                std::to_string(begin) + "\nRecordingEnd (Q7)=" + std::to_string(end));

  std::wstring name = L"unchanged";
  std::uint64_t stored = 0;
  EXPECT_FALSE(db->GetRecordingFile(L"999", name, stored));
  EXPECT_EQ(name, L"unchanged");
  // The name returned is the one in Files, relative to the catalogue's folder, and not the full
  // path that was passed to FinishRecording and stored as "RecordingName (Q7)".
  ASSERT_TRUE(db->GetRecordingFile(std::to_wstring(id), name, stored));
  EXPECT_EQ(name, L"./sub/r.q7img");
  EXPECT_EQ(stored, begin);
}

TEST_F(ImageDB, DurationIsHoursWithOneDecimal) {
  db->AddFile(L"./d.q7img", Identity(1));
  const int file = db->GetFileId(L"./d.q7img");
  const std::uint64_t begin = FileTimeOf("2020-01-01 00:00:00");
  // An hour is 36000000000 steps of 100 ns, so 54000000000 is 1.5 hours and 72000000000 is 2.0. A
  // recording of no length still gets "0.0".
  const std::pair<std::uint64_t, const char*> cases[] = {{54000000000ULL, "1.5"}, {72000000000ULL, "2.0"}, {0, "0.0"}};
  std::uint8_t n = 10;
  for (const auto& [length, text] : cases) {
    // The counter gives each case its own digest and its own begin, so that the three recordings
    // in the one file cannot be confused or replace one another.
    ++n;
    db->AddRecording(Identity(n), *Details({}), file);
    db->FinishRecording(Identity(n), L"/d.q7img", file, begin + n, begin + n + length);
    const int id = db->GetRecordingId(Identity(n), file, static_cast<std::int64_t>(begin + n));
    std::vector<CImageDB::DetailRow> rows;
    ASSERT_TRUE(db->GetRecordingDetails(std::to_wstring(id), rows));
    EXPECT_NE(std::find(rows.begin(), rows.end(), CImageDB::DetailRow{"Duration (Q7)", text}), rows.end()) << text;
  }
}

TEST_F(ImageDB, AStoredNameThatLeavesTheFolderIsRefused) {
  ASSERT_TRUE(db->CheckVersion());
  // A name is refused if it climbs out of the folder, even by way of a subfolder, if it is
  // absolute, or if it lacks the leading "./" that stored names carry.
  for (const char* name : {"../outside.q7img", "./sub/../../outside.q7img", "/etc/passwd", "./..", "plain.q7img"}) {
    SCOPED_TRACE(name);
    // The rows are written by the shell, so the names reach the table without passing through
    // AddFile. The refusal has to come from GetRecordingFile, which must also leave its output
    // untouched.
    ASSERT_EQ(Sqlite(File(), "DELETE FROM Recordings; DELETE FROM Files; INSERT INTO Files (Id, Name, Hash) VALUES "
                             "(1, '" + std::string(name) + "', ''); INSERT INTO Recordings (Id, MetaDataId, FileId, "
                             "Begin) VALUES (5, 'x', 1, 9);"),
              "");
    std::wstring file = L"unchanged";
    std::uint64_t begin = 0;
    EXPECT_FALSE(db->GetRecordingFile(L"5", file, begin));
    EXPECT_EQ(file, L"unchanged");
  }
}

TEST_F(ImageDB, DeleteOnCloseRemovesTheFile) {
  auto temporary = CImageDB::Create(folder.path().wstring(), true);
  ASSERT_TRUE(temporary->CheckVersion());
  ASSERT_TRUE(std::filesystem::exists(File()));
  // The test holds the one reference it was given, so this reset is expected to destroy the
  // catalogue and take the file with it.
  temporary.reset();
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(ImageDB, DropAllEmptiesTheCatalogue) {
  db->AddFile(L"./a.q7img", Identity(1));
  db->AddKeyword("Driver");
  EXPECT_TRUE(db->DropAll());  // no context in this test: the scan it asks for cannot be queued
  EXPECT_FALSE(db->IsScanning());
  // The three numbers are joined into one text: no files, no keywords, and major version 6, which
  // shows that the tables were created again and not merely dropped.
  EXPECT_EQ(Sqlite(File(), "SELECT (SELECT count(*) FROM Files) || (SELECT count(*) FROM Keywords) || "
                           "(SELECT Major FROM Version);"),
            "006");
  EXPECT_EQ(db->GetFileId(L"./a.q7img"), 0);
}

// A reader makes the commit fail, a writer the drops: either way nothing of the catalogue goes, the caller
// hears of it, and the log says which file; once the peer lets go the catalogue empties whole.
class ImageDBHeld : public ImageDB, public ::testing::WithParamInterface<const char*> {};

TEST_P(ImageDBHeld, ADropAllThatMeetsTheLockKeepsEveryTableAndIsReported) {
  q7::testing::CLogCapture log;
  // The peer keeps its lock until it is told to let go, so waiting longer could not help; a short
  // busy wait just makes DropAll give up sooner.
  db->SetBusyWait(50);
  db->AddFile(L"./a.q7img", Identity(1));
  db->AddKeyword("Driver");
  // Puts the whole state into one line. "5 11 6 3" reads as five tables, one file and one keyword,
  // major version 6 and three triggers; after a successful DropAll just the middle pair changes,
  // to "00".
  const std::string state = "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Version', "
                            "'Files', 'Keywords', 'Recordings', 'RecordingDetails')) || ' ' || (SELECT count(*) FROM "
                            "Files) || (SELECT count(*) FROM Keywords) || ' ' || (SELECT Major FROM Version) || ' ' || "
                            "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger');";
  ASSERT_EQ(Sqlite(File(), state), "5 11 6 3");
  q7test::ScopedChild peer;
  ASSERT_TRUE(q7test::HoldSqliteLock(peer, File().string(), GetParam())) << peer.text;
  EXPECT_FALSE(db->DropAll());
  EXPECT_EQ(Sqlite(File(), state), "5 11 6 3");  // a held lock still lets readers in
  // The 5 in the message is SQLite's result code SQLITE_BUSY. The count of exactly one line means
  // a single failed call is reported once.
  EXPECT_EQ(q7::testing::CountLogLines(log, "The recordings catalogue \"" + File().string() +
                                                "\" could not be emptied (5 - "),
            1u)
      << log.Text();
  q7test::ReleaseSqliteLock(peer);
  EXPECT_TRUE(db->DropAll());
  EXPECT_EQ(Sqlite(File(), state), "5 00 6 3");
  EXPECT_EQ(db->GetFileId(L"./a.q7img"), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, ImageDBHeld, ::testing::Values("BEGIN", "BEGIN IMMEDIATE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts no spaces in a parameter's name, so the SQL text
                           // itself could not serve as one.
                           return std::string(info.param) == "BEGIN" ? "Reader" : "Writer";
                         });

namespace {

struct CChangeCounter {
  int count = 0;
  void OnChanged(CImageDB*) { ++count; }
};

}  // namespace

// Notifications are queued to the notifier window and run when messages are pumped. One that is
// still waiting when its catalogue is destroyed must be dropped, or it would call into an object
// that no longer exists.
TEST_F(ImageDB, ADestroyedCatalogueRunsNoQueuedNotification) {
  ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
  CChangeCounter counter;
  // The handler holds the address of a local counter, so the catalogue has to be gone before this
  // function returns; the reset further down sees to that.
  db->Changed.Add(new vrn::CEventHandlerImplT<CChangeCounter, CImageDB>(&counter, &CChangeCounter::OnChanged));
  const auto image = folder / "a.q7img";
  WriteImage(image, "[]");
  db->ScanFile(image.wstring());  // imports it and queues a notification
  plat::ui::PumpMessages();
  EXPECT_EQ(counter.count, 1);
  const auto second = folder / "b.q7img";
  WriteImage(second, "[]");
  db->ScanFile(second.wstring());
  // The second notification is queued but not yet pumped at this point. The count stays at 1
  // afterwards, which shows that it never ran.
  db.reset();
  plat::ui::PumpMessages();
  EXPECT_EQ(counter.count, 1);
  DestroyNotifierWindow();
}

TEST(CatalogueTexts, NumbersInEveryStyle) {
  struct Case {
    int style;
    const wchar_t* integer;
    const wchar_t* real;
  };
  // The style behaves as two bits: 1 adds parentheses and 2 adds a plus sign, so 3 gives both, as
  // in "(+42)". The real number 1.46 is also rounded to one decimal, 1.5.
  for (const Case& c : {Case{0, L"42", L"1.5"}, Case{1, L"(42)", L"(1.5)"}, Case{2, L"+42", L"+1.5"},
                        Case{3, L"(+42)", L"(+1.5)"}}) {
    std::wstring text;
    FormatNumber(std::int32_t{42}, text, c.style);
    EXPECT_EQ(text, c.integer);
    FormatNumber(std::int64_t{42}, text, c.style);
    EXPECT_EQ(text, c.integer);
    FormatNumber(1.46, 1, text, c.style);
    EXPECT_EQ(text, c.real);
  }
  std::wstring text;
  // This value does not fit in 32 bits, so it would come out wrong if the 64-bit overload narrowed
  // it.
  FormatNumber(std::int64_t{131000000000000000LL}, text, 0);
  EXPECT_EQ(text, L"131000000000000000");
}

TEST(CatalogueTexts, DatesBetweenTheUsersFormAndTheStoredForm) {
  q7test::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  struct Case {
    int kind;
    const wchar_t* in;
    const wchar_t* canonical;  // null: does not parse
  };
  // Kind 1 is a date, 2 a time and 3 both. A part the kind does not want is cut off, and a missing
  // time becomes 00:00:00. An impossible day such as 30 February is refused, not carried over into
  // March.
  const Case cases[] = {
      {1, L"05/03/14", L"2014-05-03"},  // the C locale's own form
      {1, L"2014-05-03", L"2014-05-03"},
      {3, L"2014-05-03 10:11:12", L"2014-05-03 10:11:12"},
      {1, L"2014-05-03 10:11:12", L"2014-05-03"},
      {2, L"2014-05-03 10:11:12", L"10:11:12"},
      {3, L"2014-05-03", L"2014-05-03 00:00:00"},
      {1, L"  2014-05-03 ", L"2014-05-03"},
      {1, L"2014-02-30", nullptr},
      {1, L"not a date", nullptr},
      {1, L"", nullptr},
  };
  for (const Case& c : cases) {
    std::wstring text = c.in;
    EXPECT_EQ(q7::CImageDB::CanonicalDateTime(c.kind, text), c.canonical != nullptr) << c.in;
    // A text that does not parse must come back exactly as it went in, so that the caller still
    // has what the user typed.
    EXPECT_EQ(text, c.canonical ? c.canonical : c.in);
  }
  std::wstring shown;
  ASSERT_TRUE(q7::CImageDB::FormatFileTime(3, FileTimeOf("2014-05-03 10:11:12"), shown));
  EXPECT_EQ(shown, L"05/03/14 10:11:12");
  ASSERT_TRUE(q7::CImageDB::FormatFileTime(3, FileTimeOf("2014-05-03 00:00:00"), shown));
  EXPECT_EQ(shown, L"05/03/14");  // midnight shows the date alone
  // Leaving out midnight applies to the combined form; when the time alone is asked for, 00:00:00
  // is written in full.
  ASSERT_TRUE(q7::CImageDB::FormatFileTime(2, FileTimeOf("2014-05-03 00:00:00"), shown));
  EXPECT_EQ(shown, L"00:00:00");
  std::wstring stored = L"2014-05-03 10:11:12";
  ASSERT_TRUE(q7::CImageDB::LocaliseDateTime(1, stored));
  EXPECT_EQ(stored, L"05/03/14");
  stored = L"garbage";
  EXPECT_FALSE(q7::CImageDB::LocaliseDateTime(1, stored));
  EXPECT_EQ(stored, L"garbage");
  tzset();
}
