// The logged-data catalogue over real folders, inotify and SQLite, with the sqlite3 shell as the file's peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/app/notifier.h"
#include "common/ld/src/ld_db.h"
#include "common/ld/src/ld_views.h"
#include "common/sql/sql_database.h"
#include "platform/ui/window.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/ld_fixture.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/prefs_scope.h"
#include "tests/sqlite_peer.h"
#include "tests/temp_home.h"
#include "tests/wait.h"

namespace {

using Periods = CLogFileDirMonitor::Periods;

struct CChangeCounter {
  int count = 0;
  void OnChanged(ld::CLoggedDataDB*) { ++count; }
};

std::string FixtureJson(const std::string& driver, const std::string& venue = "Hill") {
  return fmt::format(R"({{"date": "05/11/2013", "time": "09:05:07", "driver": "{}",
      "event": {{"event": "Test", "venue": {{"venue": "{}"}}}}}})", driver, venue);
}

class LdCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
    std::filesystem::create_directories(logs / "sub");
  }
  void TearDown() override {
    ld::ReleaseLoggedDataDB();
    db.reset();
    plat::ui::PumpMessages();
    DestroyNotifierWindow();
  }
  // Normal priority: the catalogue's work runs on the monitors' threads, which would wait behind the
  // other tests of a parallel run at idle priority.
  void Make(Periods periods = {50, 100, 100, false}) {
    db = std::make_shared<ld::CLoggedDataDB>(dbFolder.wstring(), periods);
    Subscribe();
  }
  void Subscribe() {
    db->Changed.Add(new vrn::CEventHandlerImplT<CChangeCounter, ld::CLoggedDataDB>(&changes, &CChangeCounter::OnChanged));
  }
  void Write(const std::string& name, const std::string& json) {
    ASSERT_EQ(q7test::WriteLdFixtures({{(logs / name).string(), json}}), "");
  }
  void WriteThree() {
    ASSERT_EQ(q7test::WriteLdFixtures({{(logs / "a.ld").string(), FixtureJson("Ann")},
                                       {(logs / "sub" / "b.ld").string(), FixtureJson("Bob")},
                                       {(logs / "C.LD").string(), FixtureJson("Cy")}}),
              "");
  }
  // Pumps the UI thread's messages until the catalogue notified count times and is idle.
  bool WaitForChanges(int count) {
    return q7test::WaitUntil([&] {
      plat::ui::PumpMessages();
      return changes.count >= count && !db->IsBusy();
    });
  }
  ::testing::AssertionResult WaitForRows(const std::string& count) {
    if (q7test::WaitUntil([&] {
          plat::ui::PumpMessages();
          return !db->IsBusy() && Db("SELECT COUNT(*) FROM Files;") == count + "\n";
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for " << count << " rows: " << State();
  }
  // What the file holds and what the catalogue is doing, for a wait that failed.
  std::string State() {
    return fmt::format("busy {}, folders \"{}\", rows seen inside {}, file:\n{}", db->IsBusy(),
                       WideToUtf8(db->GetFolders()), RowsSeenInside(),
                       Db("SELECT 'folder ' || Id || ' ' || Name || ' ' || IFNULL(State, 'null') FROM Folders;"
                          " SELECT 'file ' || FolderId || ' ' || Name || ' ' || IFNULL(Hash, 'null') || ' ' ||"
                          " IFNULL(State, 'null') FROM Files;"));
  }
  // waitMs: how long the reader waits for a writer that holds the file (0: an error line at once).
  std::string Db(const std::string& sql, int waitMs = 0) {
    // Each line with its line feed, as the shell prints it.
    const std::string wait = waitMs > 0 ? "-cmd " + q7test::ShellQuote(".timeout " + std::to_string(waitMs)) + " " : "";
    const std::string out = q7test::RunCommand("timeout 20 sqlite3 " + wait +
                                               q7test::ShellQuote((dbFolder / "LD.db").string()) + " " +
                                               q7test::ShellQuote(sql));
    return out.empty() ? out : out + "\n";
  }
  // Files m0.ld .. m<count-1>.ld in the watched folder, a hundred a run (the writer takes them as arguments).
  void WriteMany(int count) {
    for (int first = 0; first < count; first += 100) {
      std::vector<std::pair<std::string, std::string>> many;
      for (int i = first; i < std::min(count, first + 100); ++i)
        many.emplace_back((logs / fmt::format("m{}.ld", i)).string(), FixtureJson("M"));
      ASSERT_EQ(q7test::WriteLdFixtures(many), "");
    }
  }
  // The Files rows as the catalogue's own connection sees them: a running scan's too, before its commit.
  int RowsSeenInside() {
    std::unique_ptr<CSQLStatement> count(db->Query("SELECT COUNT(*) FROM Files;"));
    return count && count->Step() ? count->ColumnInt(0) : 0;
  }
  std::string Detail(const std::string& file, const std::string& keyword) {
    return Db("SELECT fd.Value FROM FileDetails fd, Files f, Keywords k WHERE fd.FileId = f.Id AND fd.KeywordId = k.Id"
              " AND f.Name = '" + file + "' AND k.Name = '" + keyword + "';");
  }

  q7test::TempHome home;
  q7::testing::CPrefsScope prefs;
  std::filesystem::path dbFolder = home / "db";
  std::filesystem::path logs = home / "logs";
  std::shared_ptr<ld::CLoggedDataDB> db;
  CChangeCounter changes;
};

TEST_F(LdCatalogue, CataloguesTheWatchedFoldersOfThePreferences) {
  prefs->SetString("Voren.Directories.LDDataBaseFolder", dbFolder.wstring());
  ASSERT_TRUE(ld::SetLoggedDataFolders({logs.wstring(), (home / "other").wstring()}));
  std::vector<std::wstring> folders;
  ASSERT_TRUE(ld::GetLoggedDataFolders(folders));
  EXPECT_EQ(folders, (std::vector<std::wstring>{logs.wstring(), (home / "other").wstring()}));
  WriteThree();
  db = ld::GetLoggedDataDB();
  EXPECT_EQ(db, ld::GetLoggedDataDB());
  Subscribe();
  EXPECT_EQ(db->GetFolders(), logs.wstring() + L";" + (home / "other").wstring());
  ASSERT_TRUE(WaitForChanges(1));
  ld::ReleaseLoggedDataDB();

  EXPECT_EQ(Db("SELECT Name FROM Files ORDER BY Name;"), "C.LD\na.ld\nsub/b.ld\n");
  EXPECT_EQ(Db("SELECT Major || '|' || Minor FROM Version;"), "3|0\n");
  EXPECT_EQ(Db("SELECT Name FROM Folders;"), logs.string() + "\n");
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files WHERE length(Hash) = 8 AND State = 0;"), "3\n");
  EXPECT_EQ(Detail("sub/b.ld", "Driver"), "Bob\n");
  EXPECT_EQ(Detail("sub/b.ld", "File"), "sub/b.ld\n");
  EXPECT_EQ(Detail("sub/b.ld", "Folder"), logs.string() + "\n");
  EXPECT_EQ(Detail("a.ld", "DateTime"), "2013-11-05 09:05:07\n");
  const std::string keywords = Db("SELECT DISTINCT k.Name FROM Keywords k, FileDetails fd WHERE fd.KeywordId = k.Id;");
  std::vector<std::string> stored;
  SplitText(keywords, "\n", stored);
  EXPECT_GE(stored.size(), 10u);
  for (const std::string& k : stored) EXPECT_EQ(ld::GetDetailKeywords().count(k), 1u) << k;
  EXPECT_EQ(Db("SELECT sql FROM sqlite_master WHERE name = 'Files';"),
            "CREATE TABLE Files (\tId\t\t\tINTEGER PRIMARY KEY AUTOINCREMENT,\tName\t\tTEXT,\tHash\t\tTEXT,\tFolderId\t"
            "INTEGER,\tState\t\tINTEGER,\tCONSTRAINT folderid_fk FOREIGN KEY(FolderId) REFERENCES Folders(Id) ON DELETE "
            "CASCADE)\n");
  EXPECT_EQ(Db("SELECT sql FROM sqlite_master WHERE name = 'keywords_delete_id';"),
            "CREATE TRIGGER keywords_delete_id BEFORE DELETE ON Keywords FOR EACH ROW BEGIN\tDELETE FROM FileDetails "
            "WHERE FileDetails.KeywordId = OLD.Id;END\n");
  EXPECT_EQ(Db("SELECT sql FROM sqlite_master WHERE name = 'filedetails_keywords_index';"),
            "CREATE INDEX filedetails_keywords_index ON FileDetails (\tFileId, KeywordId )\n");
  EXPECT_EQ(Db("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY name;"),
            "FileDetails\nFiles\nFolders\nKeywords\nVersion\nfile_delete_id\nfiledetails_keywords_index\n"
            "files_keywords_index\nfolders_delete_id\nkeywords_delete_id\n");
  EXPECT_EQ(Db("PRAGMA encoding;"), "UTF-16le\n");
}

TEST_F(LdCatalogue, RewritesDetailsOnlyWhenTheHashedPartChanges) {
  Make();
  // Longer than the hashed part, so what is appended lies beyond it.
  const std::string padded = R"({"driver": "Ann", "event": {"venue": {"venue": "Hill"}}, "patch": [{"at": 200000, "hex": "00"}]})";
  Write("a.ld", padded);
  EXPECT_TRUE(db->ScanFolder(logs.wstring()));
  EXPECT_FALSE(db->ScanFolder(logs.wstring()));
  EXPECT_EQ(Detail("a.ld", "FileSize"), "0.2 Mb\n");
  const std::string size = Detail("a.ld", "FileSize");
  {
    std::ofstream grow(logs / "a.ld", std::ios::app | std::ios::binary);
    grow << std::string(2 * 1048576, 'x');
  }
  EXPECT_FALSE(db->ScanFolder(logs.wstring()));
  EXPECT_EQ(Detail("a.ld", "FileSize"), size);  // the stored details stay
  Write("a.ld", FixtureJson("Anna"));
  EXPECT_TRUE(db->ScanFolder(logs.wstring()));
  EXPECT_EQ(Detail("a.ld", "Driver"), "Anna\n");
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files;"), "1\n");
  std::map<std::wstring, std::wstring> details;
  EXPECT_TRUE(db->GetFileDetails(logs.wstring() + L"/./sub/..", L"a.ld", details));
  EXPECT_EQ(details.at(L"Driver"), L"Anna");
  std::wstring value;
  EXPECT_TRUE(db->GetFileDetail(logs.wstring(), L"a.ld", "Venue", value));
  EXPECT_EQ(value, L"Hill");
  value.clear();
  EXPECT_FALSE(db->GetFileDetail(logs.wstring(), L"none.ld", "Venue", value));

  // Too short for its leading block: never catalogued, and its row goes with the next scan.
  q7test::WriteFile(logs / "a.ld", "short");
  EXPECT_FALSE(db->ScanFolder(logs.wstring()));
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files; SELECT COUNT(*) FROM FileDetails;"), "0\n0\n");
}

TEST_F(LdCatalogue, AFileWhoseHashIsEmptyKeepsOneRow) {
  Make();
  ASSERT_TRUE(db->EnsureOpen());
  const int folder = db->GetOrAddFolderId(logs.wstring());
  ld::CFileDetails details;
  details.AddText("Driver", L"D");
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(db->StoreFile(folder, (logs / "gone.ld").wstring(), L"gone.ld", details));
  EXPECT_EQ(Db("SELECT COUNT(*) || ' ' || IFNULL(Hash, 'null') || ' ' || State FROM Files;"), "1 null 0\n");
}

TEST_F(LdCatalogue, FollowsChangesOfTheWatchedFolders) {
  // The program's periods, on a thread of normal priority: on a machine busy with other tests an idle
  // thread may wait seconds. Nothing rescans the folder on a timer, so what is seen came through the watch.
  Make({500, 2000, 5000, false});
  WriteThree();
  db->SetFolders(logs.wstring());
  ASSERT_TRUE(WaitForChanges(1));
  changes.count = 0;

  std::filesystem::remove(logs / "sub" / "b.ld");
  ASSERT_TRUE(WaitForChanges(1));
  EXPECT_EQ(Db("SELECT Name FROM Files ORDER BY Name;"), "C.LD\na.ld\n");
  EXPECT_EQ(Db("SELECT COUNT(*) FROM FileDetails fd WHERE NOT EXISTS (SELECT 1 FROM Files f WHERE f.Id = fd.FileId);"),
            "0\n");
  Write("sub/d.ld", FixtureJson("Di"));
  ASSERT_TRUE(WaitForChanges(2));
  EXPECT_EQ(Detail("sub/d.ld", "Driver"), "Di\n");
  // One notification a batch: a third change brings the count to 3, never past it.
  Write("e.ld", FixtureJson("Ed"));
  ASSERT_TRUE(WaitForChanges(3));
  EXPECT_EQ(Detail("e.ld", "Driver"), "Ed\n");
  EXPECT_EQ(changes.count, 3);
}

TEST_F(LdCatalogue, AppliesFolderListsAndRebuildsFromTheFiles) {
  Make();
  WriteThree();
  std::filesystem::create_directories(home / "more");
  ASSERT_EQ(q7test::WriteLdFixtures({{(home / "more" / "m.ld").string(), FixtureJson("Mo")}}), "");
  const std::wstring both = logs.wstring() + L";" + (home / "more").wstring();
  db->SetFolders(both);
  ASSERT_TRUE(WaitForRows("4"));

  // The same text again restarts nothing: a capital extension, which change reports pass over, stays
  // unseen until a rescan.
  Write("late.LD", FixtureJson("La"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  db->SetFolders(both);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files WHERE Name = 'late.LD';"), "0\n");
  db->RescanAll();
  ASSERT_TRUE(WaitForRows("5"));

  db->SetFolders((home / "more").wstring());
  ASSERT_TRUE(WaitForRows("1"));
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files; SELECT Name FROM Folders; SELECT COUNT(*) FROM FileDetails fd WHERE NOT "
               "EXISTS (SELECT 1 FROM Files f WHERE f.Id = fd.FileId);"),
            fmt::format("1\n{}\n0\n", (home / "more").string()));

  db->SetFolders(logs.wstring());
  ASSERT_TRUE(WaitForRows("4"));
  const int before = changes.count;
  db->DropAll();
  ASSERT_TRUE(q7test::WaitUntil([&] {
    plat::ui::PumpMessages();
    return changes.count > before && !db->IsBusy() && Db("SELECT COUNT(*) FROM Files;") == "4\n";
  }));
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Folders;"), "1\n");
}

TEST_F(LdCatalogue, SplitsTheFolderTextAsListed) {
  Make();
  db->SetFolders(L"/a/./b;;/c;");
  EXPECT_EQ(db->GetFolders(), L"/a/b;;/c");
  db->StopMonitors();
}

TEST_F(LdCatalogue, ReplacesAFileThatIsNoCatalogueOfThisVersion) {
  std::filesystem::create_directories(dbFolder);
  const struct {
    const char* sql;
    bool kept;
  } cases[] = {
      {"CREATE TABLE Version (Major INTEGER, Minor INTEGER); INSERT INTO Version VALUES (2, 0); CREATE TABLE Junk (x);",
       false},
      {"CREATE TABLE Version (Major INTEGER, Minor INTEGER); CREATE TABLE Junk (x);", false},
      {"CREATE TABLE Junk (x);", false},
      {"CREATE TABLE Version (Major INTEGER, Minor INTEGER); INSERT INTO Version VALUES (3, 7); CREATE TABLE Junk (x);",
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dbFolder / "LD.db");
    EXPECT_EQ(Db(c.sql), "");
    Make();
    EXPECT_TRUE(db->EnsureOpen()) << c.sql;
    db.reset();
    EXPECT_EQ(Db("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Junk';"), c.kept ? "1\n" : "0\n") << c.sql;
    if (!c.kept) {
      EXPECT_EQ(Db("SELECT Major || '|' || Minor FROM Version;"), "3|0\n") << c.sql;
    }
  }
  q7test::WriteFile(dbFolder / "LD.db", std::string(4096, 'z'));
  Make();
  EXPECT_TRUE(db->EnsureOpen());
  db.reset();
  EXPECT_EQ(Db("SELECT Major || '|' || Minor FROM Version;"), "3|0\n");
}

TEST_F(LdCatalogue, KeepsAFileThatAnotherConnectionHoldsLocked) {
  Make();
  ASSERT_TRUE(db->EnsureOpen());
  db.reset();
  q7test::ScopedChild holder;
  holder.process = q7test::StartWithOutput(
      "/usr/bin/python3", {"-c",
                  "import sqlite3, sys, time\n"
                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "c.execute('BEGIN EXCLUSIVE')\n"
                  "c.execute('INSERT INTO Version VALUES (3, 9)')\n"
                  "print('locked', flush=True)\n"
                  "time.sleep(30)\n",
                  (dbFolder / "LD.db").string()});
  ASSERT_TRUE(q7test::ReadOutputUntil(holder.process.fd, holder.text, "locked")) << holder.text;
  Make();
  EXPECT_FALSE(db->EnsureOpen());
  db.reset();
  q7test::KillChild(holder.process.pid);
  holder.process.pid = -1;
  Make();
  EXPECT_TRUE(db->EnsureOpen());
  db.reset();
  // The same file, not a rebuilt one: the tables stand and the holder's row was rolled back by SQLite.
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Version; SELECT COUNT(*) FROM sqlite_master WHERE name = 'Files';"), "1\n1\n");
}

// Another process reading the file (the shell, a second catalogue) holds a shared lock that a commit must
// wait out. The reader here lets go only once it sees the catalogue's commit waiting for it.
TEST_F(LdCatalogue, AScanWhoseCommitMeetsAReaderLandsOnceTheReaderIsDone) {
  Make();
  Write("a.ld", FixtureJson("Ann"));
  ASSERT_GT(db->GetOrAddFolderId(logs.wstring()), 0);  // so the scan's commit is its only write
  q7test::ScopedChild reader;
  reader.process = q7test::StartWithOutput(
      "/usr/bin/python3", {"-c",
                  "import sqlite3, subprocess, sys, time\n"
                  "reader = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
                  "reader.execute('BEGIN')\n"
                  "reader.execute('SELECT COUNT(*) FROM Files').fetchall()\n"
                  "print('reading', flush=True)\n"
                  "waited = False\n"
                  "end = time.monotonic() + 20\n"
                  "while not waited and time.monotonic() < end:\n"
                  "    # A probe of its own process (locks of one process never exclude each other): it is\n"
                  "    # locked out once a writer holds the pending lock, waiting for this reader.\n"
                  "    probe = subprocess.run(['timeout', '5', 'sqlite3', sys.argv[1], 'SELECT COUNT(*) FROM Version;'],\n"
                  "                           capture_output=True, text=True)\n"
                  "    waited = 'locked' in probe.stderr\n"
                  "reader.execute('COMMIT')\n"
                  "print('writer waited' if waited else 'no writer came', flush=True)\n"
                  "time.sleep(30)\n",
                  (dbFolder / "LD.db").string()});
  ASSERT_TRUE(q7test::ReadOutputUntil(reader.process.fd, reader.text, "reading")) << reader.text;
  EXPECT_TRUE(db->ScanFolder(logs.wstring()));
  EXPECT_EQ(Db("SELECT Name || ' ' || State FROM Files;"), "a.ld 0\n") << State();
  EXPECT_EQ(Detail("a.ld", "Driver"), "Ann\n");
  EXPECT_TRUE(q7test::ReadOutputUntil(reader.process.fd, reader.text, "writer waited")) << reader.text;
}

// A reader that outlasts the busy wait fails the scan's commit: the failure is logged with the folder and
// SQLite's answer, and the monitor scans again until the rows land, with no further change to the folder.
TEST_F(LdCatalogue, AScanWhoseCommitOutlastsTheBusyWaitIsLoggedAndLandsOnceTheReaderLetsGo) {
  q7::testing::CLogCapture log;
  Make({50, 100, 100, false, 20, 100});
  db->SetBusyWait(50);
  db->SetFolders(logs.wstring());  // its own commit before the reader comes
  ASSERT_TRUE(q7test::WaitUntil([&] { return !db->IsBusy(); }));
  db->StopMonitors();
  ASSERT_GT(db->GetOrAddFolderId(logs.wstring()), 0);  // so the scan's commit is its only write
  Write("a.ld", FixtureJson("Ann"));
  q7test::ScopedChild reader;
  ASSERT_TRUE(q7test::HoldSqliteLock(reader, (dbFolder / "LD.db").string(), "BEGIN")) << reader.text;
  db->StartMonitors();
  const std::string failure = "The scan of \"" + logs.string() + "\" could not be stored in the logged-data catalogue (5 - ";
  ASSERT_TRUE(q7test::WaitUntil([&] { return q7::testing::CountLogLines(log, failure) >= 2; })) << log.Text();
  // The monitor tries again meanwhile and may be waiting to commit: a reader then waits too.
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files;", 5000), "0\n");
  q7test::ReleaseSqliteLock(reader);
  EXPECT_TRUE(WaitForRows("1"));
  EXPECT_EQ(Detail("a.ld", "Driver"), "Ann\n");
  EXPECT_TRUE(WaitForChanges(1));
}

// A reader makes the commits fail, a writer the statements before them: either way a monitor's change
// and removal batches that meet the lock are logged with file, folder and SQLite's answer, and land
// (through the monitor's rescan) once the peer lets go, with no further change to the folder.
class LdCatalogueHeld : public LdCatalogue, public ::testing::WithParamInterface<const char*> {
 protected:
  // "a.ld" watched and catalogued, with a short busy wait and quick retries.
  ::testing::AssertionResult WatchOneFile() {
    Make({50, 100, 100, false, 20, 100});
    db->SetBusyWait(50);
    Write("a.ld", FixtureJson("Ann"));
    db->SetFolders(logs.wstring());
    return WaitForRows("1");
  }
  // The peer of the test's parameter on the catalogue.
  ::testing::AssertionResult Hold(q7test::ScopedChild& peer) {
    if (q7test::HoldSqliteLock(peer, (dbFolder / "LD.db").string(), GetParam())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << peer.text;
  }
};

TEST_P(LdCatalogueHeld, ChangesAndRemovalsThatMeetTheLockAreLoggedAndLandOnceThePeerLetsGo) {
  q7::testing::CLogCapture log;
  Make({50, 100, 100, false, 20, 100});
  db->SetBusyWait(50);
  Write("a.ld", FixtureJson("Ann"));
  Write("b.ld", FixtureJson("Bob"));
  db->SetFolders(logs.wstring());
  ASSERT_TRUE(WaitForRows("2"));
  const auto staged = home / "staged.ld";
  ASSERT_EQ(q7test::WriteLdFixtures({{staged.string(), FixtureJson("Ann again")}}), "");
  q7test::ScopedChild peer;
  ASSERT_TRUE(q7test::HoldSqliteLock(peer, (dbFolder / "LD.db").string(), GetParam())) << peer.text;
  // Within one quiet period, so that the monitor hands both over before any rescan.
  std::filesystem::remove(logs / "b.ld");
  std::filesystem::copy_file(staged, logs / "a.ld", std::filesystem::copy_options::overwrite_existing);
  const std::string where = " in \"" + logs.string() + "\" could not be stored in the logged-data catalogue (5 - ";
  ASSERT_TRUE(q7test::WaitUntil([&] {
    return q7::testing::CountLogLines(log, "The removal of \"b.ld\"" + where) >= 1 &&
           q7::testing::CountLogLines(log, "The change of \"a.ld\"" + where) >= 1;
  })) << log.Text();
  q7test::ReleaseSqliteLock(peer);
  EXPECT_TRUE(q7test::WaitUntil([&] {
    plat::ui::PumpMessages();
    return Db("SELECT Name FROM Files;") == "a.ld\n" && Detail("a.ld", "Driver") == "Ann again\n";
  })) << State();
}

// The folder list's own transaction: a folder dropped from the list while the file is held goes, with
// its files, once the peer lets go, as part of the next scan that lands.
TEST_P(LdCatalogueHeld, AFolderListThatMeetsTheLockIsLoggedAndLandsWithTheNextScan) {
  q7::testing::CLogCapture log;
  Make({50, 100, 100, false, 20, 100});
  db->SetBusyWait(50);
  const auto other = home / "other";
  std::filesystem::create_directories(other);
  Write("a.ld", FixtureJson("Ann"));
  ASSERT_EQ(q7test::WriteLdFixtures({{(other / "o.ld").string(), FixtureJson("O")}}), "");
  db->SetFolders(logs.wstring() + L";" + other.wstring());
  ASSERT_TRUE(WaitForRows("2"));
  q7test::ScopedChild peer;
  ASSERT_TRUE(q7test::HoldSqliteLock(peer, (dbFolder / "LD.db").string(), GetParam())) << peer.text;
  db->SetFolders(other.wstring());
  EXPECT_EQ(q7::testing::CountLogLines(log, "The watched folders \"" + other.string() +
                                                "\" could not be stored in the logged-data catalogue (5 - "),
            1u)
      << log.Text();
  q7test::ReleaseSqliteLock(peer);
  EXPECT_TRUE(q7test::WaitUntil([&] {
    plat::ui::PumpMessages();
    return !db->IsBusy() && Db("SELECT Name FROM Folders; SELECT Name FROM Files;") == other.string() + "\no.ld\n";
  })) << State();
}

// With no folder left to watch there is no monitor and so no scan to carry the list: it is tried again on
// its own until it lands, and the rows of the folders it no longer names go.
TEST_P(LdCatalogueHeld, AnEmptyFolderListThatMeetsTheLockIsTriedAgainUntilItLands) {
  q7::testing::CLogCapture log;
  ASSERT_TRUE(WatchOneFile());
  q7test::ScopedChild peer;
  ASSERT_TRUE(Hold(peer));
  const int before = changes.count;
  db->SetFolders(L"");
  EXPECT_EQ(q7::testing::CountLogLines(log, "The watched folders \"\" could not be stored in the logged-data "
                                            "catalogue (5 - "),
            1u)
      << log.Text();
  q7test::ReleaseSqliteLock(peer);
  EXPECT_TRUE(q7test::WaitUntil([&] {
    plat::ui::PumpMessages();
    return Db("SELECT count(*) FROM Folders; SELECT count(*) FROM Files;") == "0\n0\n" && changes.count > before;
  })) << State();
}

// Reader or writer, a DropAll that meets the lock drops nothing, says so, and the monitors carry on.
TEST_P(LdCatalogueHeld, ADropAllThatMeetsTheLockKeepsEveryTableAndIsReported) {
  q7::testing::CLogCapture log;
  ASSERT_TRUE(WatchOneFile());
  const std::string state = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Version', "
                            "'Folders', 'Files', 'Keywords', 'FileDetails'); SELECT count(*) FROM sqlite_master "
                            "WHERE type IN ('trigger', 'index') AND sql IS NOT NULL; SELECT Major FROM Version; "
                            "SELECT Name FROM Files;";
  ASSERT_EQ(Db(state), "5\n5\n3\na.ld\n");
  q7test::ScopedChild peer;
  ASSERT_TRUE(Hold(peer));
  EXPECT_FALSE(db->DropAll());
  // The monitor's scan, started again, may be waiting to commit: a reader then waits too.
  EXPECT_EQ(Db(state, 5000), "5\n5\n3\na.ld\n");
  EXPECT_EQ(q7::testing::CountLogLines(log, "The logged-data catalogue \"" + (dbFolder / "LD.db").string() +
                                                "\" could not be emptied (5 - "),
            1u)
      << log.Text();
  q7test::ReleaseSqliteLock(peer);
  EXPECT_TRUE(q7test::WaitUntil([&] { return !db->IsBusy(); }));
  EXPECT_TRUE(db->DropAll());
  EXPECT_TRUE(WaitForRows("1"));  // the monitor's first scan fills it again
  EXPECT_EQ(Db(state), "5\n5\n3\na.ld\n");
}

INSTANTIATE_TEST_SUITE_P(Peers, LdCatalogueHeld, ::testing::Values("BEGIN", "BEGIN IMMEDIATE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "BEGIN" ? "Reader" : "Writer";
                         });

TEST_F(LdCatalogue, StoppingTheMonitorsRollsARunningScanBack) {
  Make();
  Write("first.ld", FixtureJson("F"));
  ASSERT_TRUE(db->ScanFolder(logs.wstring()));
  WriteMany(1500);
  bool scanned = true;
  std::thread scan([&] { scanned = db->ScanFolder(logs.wstring()); });
  const bool midScan = q7test::WaitUntil([&] { return RowsSeenInside() > 5; });
  db->StopMonitors();
  scan.join();
  ASSERT_TRUE(midScan);
  EXPECT_FALSE(scanned);
  EXPECT_EQ(RowsSeenInside(), 1);
  EXPECT_EQ(Db("SELECT Name FROM Files;"), "first.ld\n");
}

TEST_F(LdCatalogue, AnUpdateWaitsForARunningScanOfAnotherFolder) {
  // The scan's transaction would take in another folder's statements, and a rollback undo them: the
  // update must come after the scan, its row after all of the scan's.
  Make();
  const auto other = home / "other";
  std::filesystem::create_directories(other);
  ASSERT_EQ(q7test::WriteLdFixtures({{(other / "o.ld").string(), FixtureJson("O")}}), "");
  WriteMany(1000);
  ASSERT_TRUE(db->EnsureOpen());
  std::thread scan([&] { db->ScanFolder(logs.wstring()); });
  const bool midScan = q7test::WaitUntil([&] { return RowsSeenInside() > 5; });
  std::thread update([&] { db->OnFilesChanged(other.wstring(), {L"o.ld"}); });
  update.join();
  scan.join();
  ASSERT_TRUE(midScan);
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files;"), "1001\n");
  EXPECT_EQ(Db("SELECT Name FROM Files WHERE Id = (SELECT MAX(Id) FROM Files);"), "o.ld\n");
}

TEST_F(LdCatalogue, ViewsRefreshWhileTwoFoldersChange) {
  Make({20, 100, 100, false});
  const auto other = home / "other";
  std::filesystem::create_directories(other);
  db->SetFolders(logs.wstring() + L";" + other.wstring());
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int round = 0; round < 3; ++round)
      for (const auto& folder : {logs, other}) {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 5; ++i)
          files.emplace_back((folder / fmt::format("w{}.ld", i)).string(), FixtureJson(fmt::format("R{}", round)));
        EXPECT_EQ(q7test::WriteLdFixtures(files), "");
        if (round == 1) std::filesystem::remove(folder / "w0.ld");
      }
    writing = false;
  });
  ld::CLoggedDataDBMainView view(db);
  view.AddColumn(L"File", "File", 1);
  view.AddColumn(L"Folder", "Folder", 1);
  view.SetSortColumns(1, 0);
  ld::CLoggedDataDBView::Column driver{L"Driver", "Driver", 0, 0, 0};
  ld::CLoggedDataDBQuickView drivers(db, &driver);
  std::vector<std::wstring> row;
  while (writing.load()) {
    plat::ui::PumpMessages();
    for (ld::CLoggedDataDBView* v : {static_cast<ld::CLoggedDataDBView*>(&view), static_cast<ld::CLoggedDataDBView*>(&drivers)})
      if (v->Refresh())
        while (v->FetchRow(row)) {
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();
  ASSERT_TRUE(q7test::WaitUntil(
      [&] {
        plat::ui::PumpMessages();
        return !db->IsBusy() && Db("SELECT COUNT(*) FROM Files;") == "10\n" &&
               Db("SELECT COUNT(DISTINCT Value) FROM FileDetails fd, Keywords k WHERE fd.KeywordId = k.Id AND "
                  "k.Name = 'Driver';") == "1\n";
      },
      std::chrono::seconds(90), std::chrono::milliseconds(20)));
  ASSERT_TRUE(view.Refresh());
  std::size_t rows = 0;
  while (view.FetchRow(row)) ++rows;
  EXPECT_EQ(rows, 10u);
  ASSERT_TRUE(drivers.Refresh());
  ASSERT_TRUE(drivers.FetchRow(row));
  EXPECT_EQ(row, std::vector<std::wstring>{L"R2"});
}

TEST_F(LdCatalogue, RemovingCountsOnlyInAKnownFolder) {
  Make();
  Write("a.ld", FixtureJson("A"));
  ASSERT_TRUE(db->ScanFolder(logs.wstring()));
  EXPECT_TRUE(db->RemoveFile(logs.wstring(), L"never.ld"));
  EXPECT_FALSE(db->RemoveFile((home / "unknown").wstring(), L"a.ld"));
  EXPECT_TRUE(db->RemoveFile(logs.wstring(), L"a.ld"));
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files; SELECT COUNT(*) FROM FileDetails;"), "0\n0\n");
}

}  // namespace
