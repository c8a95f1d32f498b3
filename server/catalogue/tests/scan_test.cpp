/*
 * Runs whole scans of an image folder with a real I/O pool and checks the resulting rows with the
 * sqlite3 shell. A test writes image files, starts a scan, waits until IsScanning turns false and
 * then pumps the messages, because the Changed handlers run on the test's thread and not in the
 * pool. The later tests have another process lock the database during a scan, or use file names
 * and details that look like SQL. The context, the notifier window and the catalogue depend on one
 * another, so the fixture takes them down in a fixed order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "common/app/notifier.h"
#include "platform/ui/window.h"
#include "server/catalogue/image_db.h"
#include "server/catalogue/tests/catalogue_test_util.h"
#include "server/playback/image_items.h"
#include "tests/core/core_fixtures.h"
#include "tests/log_capture/log_capture.h"
#include "tests/sqlite_peer.h"
#include "tests/wait.h"

using q7::CImageDB;
using namespace q7::testing;

namespace {

// Counts the Changed notifications that were delivered. The number moves while messages are
// pumped, so a test has to pump before it reads it.
struct CChangeCounter {
  int count = 0;
  void OnChanged(CImageDB*) { ++count; }
};

// A real context (its I/O pool and metadata cache in a temporary home), the UI thread's notifier window,
// and the catalogue of a folder of the home.
class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { q7::stream::RegisterImageFileItems(); }
  void SetUp() override {
    tzset();
    // The window has to exist before a scan can queue notifications to it.
    ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr);
    std::filesystem::create_directories(images);
    db = CImageDB::Create(images.wstring(), false);
    db->Changed.Add(new vrn::CEventHandlerImplT<CChangeCounter, CImageDB>(&changes, &CChangeCounter::OnChanged));
  }
  void TearDown() override {
    // The order matters. The catalogue goes first so that its queued notifications are dropped,
    // then the pool is stopped so that no task can queue more, then the leftover messages are run,
    // and the window they were sent to goes last.
    db.reset();
    fixture.Context().GetIOService().Stop();
    plat::ui::PumpMessages();
    DestroyNotifierWindow();
  }

  // Starts a scan, waits for it to end and runs the notifications it queued.
  void RunScan() {
    fixture.Context().GetIOService().Start();
    db->StartScan();
    // The end of the scan and the delivery of its notifications are separate steps. The wait
    // covers the pool's work; the pump after it brings the change count up to date on this thread.
    ASSERT_TRUE(q7test::WaitUntil([&] { return !db->IsScanning(); }));
    plat::ui::PumpMessages();
  }
  std::string Db(const std::string& sql) { return Sqlite(images / "TelemetryImages.db", sql); }

  q7test::ScopedEnv tz{"TZ", "UTC"};
  CContextFixture fixture;
  // Initialised from the fixture's home, so it must stay declared after the fixture.
  std::filesystem::path images = fixture.home / "images";
  std::shared_ptr<CImageDB> db;
  CChangeCounter changes;
};

}  // namespace

TEST_F(Scan, CataloguesTheFolderAndItsDirectSubfoldersWithoutBlockingOnAFifo) {
  const CDocument doc = MakeDocument({{"Driver", L"D1"}});
  const std::string segments = "[" + MetaSegment(doc.text) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:10:00") + "]";
  std::filesystem::create_directories(images / "sub" / "deeper");
  std::filesystem::create_directories(images / ".hidden");
  WriteImage(images / "a.q7img", segments);
  WriteImage(images / "sub" / "b.q7img", segments);
  // This file lies two levels down, and the scan goes one level deep, so it is missing from the
  // list expected below. The hidden file in the top folder is left out as well, although a hidden
  // folder is searched.
  WriteImage(images / "sub" / "deeper" / "c.q7img", segments);
  WriteImage(images / ".h.q7img", segments);
  WriteImage(images / ".hidden" / "d.q7img", segments);  // a hidden folder is searched
  // Opening a FIFO for reading blocks until somebody writes to it. A scan that tried to read this
  // one would never end, and the wait in RunScan would fail.
  ASSERT_EQ(::mkfifo((images / "x.q7img").c_str(), 0600), 0);
  RunScan();
  EXPECT_EQ(Db("SELECT Name || ' ' || Hash FROM Files ORDER BY Name;"),
            "./.hidden/d.q7img " + Md5Sum(images / ".hidden" / "d.q7img") + "\n./a.q7img " + Md5Sum(images / "a.q7img") +
                "\n./sub/b.q7img " + Md5Sum(images / "sub" / "b.q7img"));
  // Begin leaves 0 when a recording is finished, so this also shows that none of the three was
  // left open.
  EXPECT_EQ(Db("SELECT count(*) FROM Recordings WHERE MetaDataId = '" + doc.hex + "' AND Begin != 0;"), "3");
  EXPECT_EQ(changes.count, 4);  // one per imported file and one at the end

  // A deleted file loses its rows, its recordings and their details.
  std::filesystem::remove(images / "a.q7img");
  std::filesystem::remove(images / ".hidden" / "d.q7img");
  RunScan();
  EXPECT_EQ(Db("SELECT Name FROM Files;"), "./sub/b.q7img");
  EXPECT_EQ(Db("SELECT count(*) FROM Recordings;"), "1");
  EXPECT_EQ(Db("SELECT count(*) FROM RecordingDetails WHERE RecordingId NOT IN (SELECT Id FROM Recordings);"), "0");
  // The one recording left has its Driver and the seven details that finishing adds.
  EXPECT_EQ(Db("SELECT count(*) FROM RecordingDetails;"), "8");
}

TEST_F(Scan, ASecondScanWritesNothingAndNotifiesOnce) {
  const CDocument doc = MakeDocument({{"Driver", L"D1"}});
  WriteImage(images / "a.q7img",
             "[" + MetaSegment(doc.text) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:10:00") + "]");
  RunScan();
  ASSERT_EQ(changes.count, 2);
  // The digest of the whole database file is compared, so even a write that left all the rows
  // equal would probably show up. The second scan adds one notification, the one sent at its end.
  const std::string before = Md5Sum(images / "TelemetryImages.db");
  const std::string rows = Db("SELECT * FROM Files; SELECT * FROM Recordings; SELECT * FROM RecordingDetails;");
  RunScan();
  EXPECT_EQ(changes.count, 3);
  EXPECT_EQ(Md5Sum(images / "TelemetryImages.db"), before);
  EXPECT_EQ(Db("SELECT * FROM Files; SELECT * FROM Recordings; SELECT * FROM RecordingDetails;"), rows);

  // Appending changes the digest: the file is read again in full under a new row.
  WriteImage(images / "a.q7img", "[" + MetaSegment(doc.text) + ", " +
                                     DataSegment("2014-05-03T10:00:00", "2014-05-03T10:10:00") + ", " +
                                     DataSegment("2014-05-03T10:10:00", "2014-05-03T10:20:00") + "]");
  RunScan();
  // The changed file gets a new row instead of an update: the id column is AUTOINCREMENT, which
  // does not hand out an old id again, so "Id > 1" yields 1.
  EXPECT_EQ(Db("SELECT Id > 1, Hash FROM Files;"), "1|" + Md5Sum(images / "a.q7img"));
  EXPECT_EQ(Db("SELECT Value FROM RecordingDetails d, Keywords k WHERE d.KeywordId = k.Id AND k.Keyword = "
               "'End Time (Q7)';"),
            "2014-05-03 10:20:00");
}

TEST_F(Scan, EachMetadataRunIsARecordingWithItsDetails) {
  // This document carries its own duration, which the scan has to keep; the other has none and
  // gets a computed one.
  const CDocument a = MakeDocument({{"Driver", L"D1"}, {"Duration (Q7)", L"own"}});
  const CDocument b = MakeDocument({{"Driver", L"D2"}, {"Venue", L"V1"}});
  // The first two runs have the same metadata and follow directly on each other, so they merge
  // into one recording from 10:00 to 11:30. The same metadata appearing again after another
  // document starts a new recording, which makes three in all.
  WriteImage(images / "abc.q7img",
             "[" + MetaSegment(a.text) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:30:00") + ", " +
                 MetaSegment(a.text) + ", " + DataSegment("2014-05-03T10:30:00", "2014-05-03T11:30:00") + ", " +
                 MetaSegment(b.text) + ", " + DataSegment("2014-05-03T12:00:00", "2014-05-03T12:06:00") + ", " +
                 StreamIdSegment(std::string(32, '0')) + ", " +  // ignored
                 MetaSegment(a.text) + ", " + DataSegment("2014-05-03T13:00:00", "2014-05-03T13:01:00") + "]");
  RunScan();
  // The details of each recording in the order they were written, recordings by begin.
  const std::string details =
      "SELECT isA, group_concat(kv, ';') FROM (SELECT r.Id AS rid, r.Begin AS b, r.MetaDataId = '" + a.hex +
      "' AS isA, k.Keyword || '=' || d.Value AS kv FROM Recordings r, RecordingDetails d, Keywords k WHERE "
      "d.RecordingId = r.Id AND d.KeywordId = k.Id AND k.Keyword IN ('Driver', 'Venue', 'Begin Time (Q7)', "
      "'End Time (Q7)', 'Duration (Q7)') ORDER BY r.Begin, d.rowid) GROUP BY rid ORDER BY b;";
  // The second recording lasts 6 minutes, stored as 0.1 hours. The first would be 1.5 hours, but
  // its document's own text "own" stands.
  EXPECT_EQ(Db(details),
            "1|Driver=D1;Duration (Q7)=own;Begin Time (Q7)=2014-05-03 10:00:00;End Time (Q7)=2014-05-03 11:30:00\n"
            "0|Driver=D2;Venue=V1;Begin Time (Q7)=2014-05-03 12:00:00;End Time (Q7)=2014-05-03 12:06:00;Duration (Q7)=0.1\n"
            "1|Driver=D1;Duration (Q7)=own;Begin Time (Q7)=2014-05-03 13:00:00;End Time (Q7)=2014-05-03 13:01:00");
  // Seven for each recording, whether the duration came from the document or was computed.
  EXPECT_EQ(Db("SELECT count(*) FROM Recordings r, RecordingDetails d, Keywords k WHERE d.RecordingId = r.Id AND "
               "d.KeywordId = k.Id AND k.Keyword LIKE '%(Q7)' GROUP BY r.Id;"),
            "7\n7\n7");
  EXPECT_EQ(Db("SELECT d.Value = r.Begin FROM Recordings r, RecordingDetails d, Keywords k WHERE d.RecordingId = r.Id "
               "AND d.KeywordId = k.Id AND k.Keyword = 'RecordingBegin (Q7)';"),
            "1\n1\n1");
  EXPECT_EQ(Db("SELECT DISTINCT Value FROM RecordingDetails d, Keywords k WHERE d.KeywordId = k.Id AND "
               "k.Keyword = 'RecordingName (Q7)';"),
            (images / "abc.q7img").string());
}

TEST_F(Scan, AStreamIdentifierNamesItsMetadataThroughTheContext) {
  std::string document;
  // Stores the document in the context beforehand, so that an image holding just the identifier
  // can still be given its details.
  const auto known = fixture.StoreDetails({{"Driver", L"Known"}}, &document);
  std::string hex;
  for (std::uint8_t byte : known) hex += fmt::format("{:02x}", byte);
  WriteImage(images / "known.q7img",
             "[" + StreamIdSegment(hex) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:00:05") + "]");
  // Nothing is stored under this identifier. The file is still catalogued, but its data makes no
  // recording.
  WriteImage(images / "unknown.q7img", "[" + StreamIdSegment(std::string(31, '7') + "1") + ", " +
                                           DataSegment("2014-05-03T10:00:00", "2014-05-03T10:00:05") + "]");
  std::filesystem::path empty = images / "empty.q7img";
  std::ofstream{empty};
  RunScan();
  // The LEFT JOIN keeps files without recordings, which show up as a name followed by nothing.
  EXPECT_EQ(Db("SELECT f.Name, r.MetaDataId FROM Files f LEFT JOIN Recordings r ON r.FileId = f.Id ORDER BY f.Name;"),
            "./empty.q7img|\n./known.q7img|" + hex + "\n./unknown.q7img|");
  // This is the MD5 of zero bytes: an empty file is catalogued like any other.
  EXPECT_EQ(Db("SELECT Hash FROM Files WHERE Name = './empty.q7img';"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Db("SELECT d.Value FROM RecordingDetails d, Keywords k WHERE d.KeywordId = k.Id AND k.Keyword = 'Driver';"),
            "Known");
}

TEST_F(Scan, CancelRightAfterStartSkipsEveryFileButStillRemovesVanishedOnes) {
  ASSERT_TRUE(db->CheckVersion());
  // A row without a file on disk, which the cancelled scan is still expected to remove.
  db->AddFile(L"./gone.q7img", {});
  WriteImage(images / "a.q7img", "[]");
  // The context's pool may be running already: stopped, so that the scan
  // cannot begin before the cancel below.
  fixture.Context().GetIOService().Stop();
  ASSERT_FALSE(fixture.Context().GetIOService().IsRunning());
  db->StartScan();  // the pool is not running: the task waits
  EXPECT_TRUE(db->IsScanning());
  db->StartScan();  // a second one is not queued
  db->CancelScan();
  fixture.Context().GetIOService().Start();
  ASSERT_TRUE(q7test::WaitUntil([&] { return !db->IsScanning(); }));
  plat::ui::PumpMessages();
  // The count of 0 covers both halves: the vanished file's row is gone, and a.q7img was skipped
  // and not imported.
  EXPECT_EQ(Db("SELECT count(*) FROM Files;"), "0");
  // One notification, from the end of the scan. No file was imported, and the second StartScan did
  // not lead to a scan of its own.
  EXPECT_EQ(changes.count, 1);
  RunScan();  // the flag went with the scan
  EXPECT_EQ(Db("SELECT Name FROM Files;"), "./a.q7img");
}

// A reader makes the scan's commit fail, a writer its statements: either way the scan is logged with the
// folder and SQLite's answer, and lands whole once the peer lets go, with no other scan asked for.
class ScanHeld : public Scan, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScanHeld, AScanThatMeetsTheLockIsLoggedAndLandsWholeOnceThePeerLetsGo) {
  q7::testing::CLogCapture log;
  // Short waits let the scan run into the lock and try again quickly, so that the repeated failure
  // awaited below comes soon.
  db->SetBusyWait(50);
  db->SetScanRetry(20, 100);
  const auto image = [](const CDocument& doc) {
    return "[" + MetaSegment(doc.text) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:10:00") + "]";
  };
  WriteImage(images / "a.q7img", image(MakeDocument({{"Driver", L"D1"}})));
  WriteImage(images / "gone.q7img", image(MakeDocument({{"Driver", L"G"}})));
  RunScan();
  ASSERT_EQ(Db("SELECT Name FROM Files ORDER BY Name;"), "./a.q7img\n./gone.q7img");

  // The scan under the lock has one changed file, one new file and one removed file to store, so a
  // partly stored scan would show in the final rows.
  WriteImage(images / "a.q7img", image(MakeDocument({{"Driver", L"D2"}})));
  WriteImage(images / "b.q7img", image(MakeDocument({{"Driver", L"B"}})));
  std::filesystem::remove(images / "gone.q7img");
  q7test::ScopedChild peer;
  ASSERT_TRUE(q7test::HoldSqliteLock(peer, (images / "TelemetryImages.db").string(), GetParam())) << peer.text;
  db->StartScan();
  const std::string failure =
      "The scan of \"" + images.string() + "\" could not be stored in the recordings catalogue (5 - ";
  // StartScan was called once, so a second line in the log proves that the scan was tried again by
  // itself and met the lock again. The 5 is SQLite's SQLITE_BUSY.
  ASSERT_TRUE(q7test::WaitUntil([&] { return q7::testing::CountLogLines(log, failure) >= 2; })) << log.Text();
  q7test::ReleaseSqliteLock(peer);
  const std::string drivers = "SELECT f.Name || ' ' || d.Value FROM Files f, Recordings r, RecordingDetails d, "
                              "Keywords k WHERE r.FileId = f.Id AND d.RecordingId = r.Id AND d.KeywordId = k.Id AND "
                              "k.Keyword = 'Driver' ORDER BY f.Name;";
  // Replaced, added and removed files are checked together: D2 instead of D1, B present, and no
  // row for gone.q7img.
  EXPECT_TRUE(q7test::WaitUntil([&] { return Db(drivers) == "./a.q7img D2\n./b.q7img B"; })) << Db(drivers);
  EXPECT_TRUE(q7test::WaitUntil([&] { return !db->IsScanning(); }));
  EXPECT_EQ(Db("SELECT Name || ' ' || Hash FROM Files ORDER BY Name;"),
            "./a.q7img " + Md5Sum(images / "a.q7img") + "\n./b.q7img " + Md5Sum(images / "b.q7img"));
  // Two recordings and no details without one: the recording of the old a.q7img went together with
  // its details.
  EXPECT_EQ(Db("SELECT count(*) FROM Recordings; SELECT count(*) FROM RecordingDetails WHERE RecordingId NOT IN "
               "(SELECT Id FROM Recordings);"),
            "2\n0");
}

// A writer that takes the lock the moment it can, while a scan of many files runs: it comes before the
// scan's first write or after its commit, never between a file's row and its recordings, so once it
// lets go every file has its recordings.
TEST_F(Scan, AWriterThatTakesTheLockMidScanFindsNoHalfScan) {
  q7::testing::CLogCapture log;
  db->SetBusyWait(50);
  db->SetScanRetry(20, 100);
  WriteImage(images / "a.q7img", "[" + MetaSegment(MakeDocument({{"Driver", L"D"}}).text) + ", " +
                                     DataSegment("2014-05-03T10:00:00", "2014-05-03T10:10:00") + "]");
  constexpr int kFiles = 300;
  // The Python writer runs once and its file is copied 300 times, which makes the scan long at
  // little cost. The copies have equal digests but different names, and it is the name that is
  // unique in Files.
  for (int i = 0; i < kFiles; ++i) std::filesystem::copy_file(images / "a.q7img", images / fmt::format("c{}.q7img", i));
  fixture.Context().GetIOService().Start();
  db->StartScan();
  q7test::ScopedChild peer;
  // Where the lock falls in the scan depends on timing, so the test makes no claim about failures
  // in the log and checks just the final state.
  ASSERT_TRUE(q7test::HoldSqliteLock(peer, (images / "TelemetryImages.db").string(), "BEGIN IMMEDIATE")) << peer.text;
  q7test::ReleaseSqliteLock(peer);
  // Counts the files that have a recording with details. A file row stored without them would keep
  // this below 301, the 300 copies and the original.
  const std::string complete = "SELECT count(*) FROM Files f WHERE EXISTS (SELECT 1 FROM Recordings r, "
                               "RecordingDetails d WHERE r.FileId = f.Id AND d.RecordingId = r.Id);";
  EXPECT_TRUE(q7test::WaitUntil([&] { return Db(complete) == std::to_string(kFiles + 1); })) << Db(complete) << log.Text();
  EXPECT_TRUE(q7test::WaitUntil([&] { return !db->IsScanning(); }));
  // The total must be 301 as well, so no file is left without its recordings.
  EXPECT_EQ(Db("SELECT count(*) FROM Files;"), std::to_string(kFiles + 1));
}

INSTANTIATE_TEST_SUITE_P(Peers, ScanHeld, ::testing::Values("BEGIN", "BEGIN IMMEDIATE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Turns the lock statement into a test name, which may not contain a
                           // space.
                           return std::string(info.param) == "BEGIN" ? "Reader" : "Writer";
                         });

TEST_F(Scan, NamesFromTheDiskNeverChangeWhatTheSqlDoes) {
  // The quotes and brackets would end a literal or a quoted name early if these texts were pasted
  // into a statement. They have to come back from the tables character for character.
  const CDocument doc = MakeDocument({{"x'] \"y", L"'; DROP TABLE Keywords;--"}});
  const std::string name = "a'); DROP TABLE Files;--.q7img";
  WriteImage(images / name, "[" + MetaSegment(doc.text) + ", " + DataSegment("2014-05-03T10:00:00", "2014-05-03T10:00:01") + "]");
  RunScan();
  EXPECT_EQ(Db("SELECT Name FROM Files;"), "./" + name);
  // The doubled quote is this query's own escaping; the stored keyword has a single one.
  EXPECT_EQ(Db("SELECT Value FROM RecordingDetails d, Keywords k WHERE d.KeywordId = k.Id AND k.Keyword = 'x''] \"y';"),
            "'; DROP TABLE Keywords;--");
  EXPECT_EQ(Db("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('Version', 'Files', 'Keywords', "
               "'Recordings', 'RecordingDetails');"),
            "5");
  // Removing the file makes the scan use the same name once more, this time to delete its row.
  std::filesystem::remove(images / name);
  RunScan();
  EXPECT_EQ(Db("SELECT count(*) FROM Files;"), "0");
}
