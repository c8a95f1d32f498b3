/*
 * Checks the main and quick recording views against a real catalogue in a temporary folder. The
 * fixture stores seven recordings and keeps their ids as text in insertion order, so expected
 * results name recordings by index. A test adds columns or groups, sets filters or sorting, calls
 * Refresh() to run the query and then reads rows with FetchRow() until it returns false. Row
 * counts of the stored tables, taken before and after, show that hostile filter text changes
 * nothing, and a count of temporary views follows what each view leaves on the connection.
 */
#include "server/catalogue/recordings_views.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/sql/sql_database.h"
#include "server/catalogue/image_db.h"
#include "server/catalogue/tests/catalogue_test_util.h"
#include "server/metadata/metadata.h"
#include "server/metadata/name_tables.h"
#include "tests/temp_home.h"

using q7::CImageDB;
using q7::CRecordingsDataBaseMainView;
using q7::CRecordingsDataBaseQuickView;
using Column = q7::CRecordingsDataBaseView::Column;
using namespace q7::testing;

namespace {

const Column& Col(std::size_t index) { return RecordingColumns.at(index); }
// Positions in RecordingColumns; a change of order there must be followed here.
constexpr std::size_t kRecordingId = 0, kEvent = 3, kVenue = 5, kDriver = 6, kStart = 10;

// Holds a single quote, a closing bracket and a double quote, which end SQLite's quoted strings
// and identifiers.
const std::string kOddKeyword = "x'] \"y";
const std::wstring kOddValue = L"'; DROP TABLE Keywords;--";

// Seven recordings with chosen details; the catalogue fills in their "(Q7)" details.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tz member has already set TZ when SetUp runs; tzset makes the C library take it up
    // before any start time is converted.
    tzset();
    db = CImageDB::Create(folder.path().wstring(), false);
    ids.push_back(Add({{"Driver", L"D1"}, {"Venue", L"V1"}, {"Event", L"Run9"}}, "2014-05-03 10:11:12"));
    ids.push_back(Add({{"Driver", L"D1"}, {"Venue", L"V1"}, {"Event", L"Run10"}}, "2014-05-03 10:11:12"));
    ids.push_back(Add({{"Driver", L"D2"}, {"Venue", L"V1"}}, "2014-05-03 12:00:00"));
    ids.push_back(Add({{"Driver", L"D1"}, {"Venue", L"V2"}}, "2014-05-30 10:11:12"));
    ids.push_back(Add({{"Venue", L"V1"}, {"Event", L"it's"}}, "2014-06-01 09:00:00"));
    // A driver stored as empty text, unlike recordings 4 and 6, which have no driver at all. The
    // exact filter on an empty value must find only this one.
    ids.push_back(Add({{"Driver", L""}}, "2014-01-01 08:00:00"));
    ids.push_back(Add({{kOddKeyword, kOddValue}}, "2013-01-01 08:00:00"));
  }

  // Registers the file, adds the recording, finishes it and only then looks up its id, because the
  // lookup needs the start time that FinishRecording receives. The id comes back as text, the form
  // in which the views return it.
  std::wstring Add(const std::vector<std::pair<std::string, std::wstring>>& details, const std::string& begin) {
    const std::wstring name = L"./r" + std::to_wstring(ids.size()) + L".q7img";
    db->AddFile(name, {});
    const int file = db->GetFileId(name);
    q7::CMetaData metadata;
    for (const auto& [key, value] : details) {
      auto detail = std::make_shared<q7::CMetaDetail>();
      detail->SetName(key);
      detail->SetValue(value);
      metadata.GetDetails().Add(detail);
    }
    CImageDB::Digest identity{};
    // Every byte is the recording's index plus one, so no two recordings share an identity.
    identity.fill(static_cast<std::uint8_t>(ids.size() + 1));
    db->AddRecording(identity, metadata, file);
    const std::uint64_t start = FileTimeOf(begin);
    // substr(1) drops the leading dot: "./r0.q7img" becomes "/r0.q7img" behind the folder path.
    db->FinishRecording(identity, folder.path().wstring() + name.substr(1), file, start, start + 36000000000ULL);
    return std::to_wstring(db->GetRecordingId(identity, file, static_cast<std::int64_t>(start)));
  }

  // Column 0 of every row, in order.
  static std::vector<std::wstring> FirstColumn(q7::CRecordingsDataBaseView& view) {
    // Reads the result to its end, so another call needs a new Refresh() first.
    std::vector<std::wstring> out, row;
    while (view.FetchRow(row)) out.push_back(row.at(0));
    return out;
  }
  std::vector<std::wstring> Ids(std::initializer_list<int> which) const {
    std::vector<std::wstring> out;
    for (int i : which) out.push_back(ids.at(i));
    return out;
  }
  std::string TableCounts() {
    return Sqlite(folder / "TelemetryImages.db",
                  "SELECT (SELECT count(*) FROM Version), (SELECT count(*) FROM Files), (SELECT count(*) FROM Keywords), "
                  "(SELECT count(*) FROM Recordings), (SELECT count(*) FROM RecordingDetails);");
  }
  int TempViews() {
    // Asked through the catalogue's own connection, since SQLite keeps temporary views per
    // connection and another one would not see them. A failed query gives -1, which matches no
    // expected count.
    std::unique_ptr<CSQLStatement> count(db->Query("SELECT count(*) FROM sqlite_temp_master WHERE type = 'view';"));
    return count && count->Step() ? count->ColumnInt(0) : -1;
  }

  q7test::ScopedEnv tz{"TZ", "UTC"};
  q7test::TempDir folder;
  std::shared_ptr<CImageDB> db;
  std::vector<std::wstring> ids;
};

}  // namespace

TEST_F(Views, FiltersKeepTheRecordingsThatPassAll) {
  CRecordingsDataBaseMainView view(db);
  view.AddColumn(Col(kRecordingId));
  // Rows are compared in order, so the sort by id makes them follow the order of insertion.
  view.SetSortColumns(0, 0);
  ASSERT_TRUE(view.Refresh());  // no filter: every recording that has a detail
  EXPECT_EQ(FirstColumn(view).size(), ids.size());

  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::wstring>> filters;
    std::vector<int> expected;
  };
  // Start filters match from the front, with ? standing for one character: "2014-0?-0" takes
  // 2014-05-03, 2014-06-01 and 2014-01-01, but not 2014-05-30, where a 3 follows the second dash.
  const Case cases[] = {
      {"driver and date prefix", {{kDriver, L"D1"}, {kStart, L"2014-05-03"}}, {0, 1}},
      {"a later day with the same digits fails", {{kDriver, L"D1"}, {kStart, L"2014-05-30"}}, {3}},
      {"exact is not a prefix", {{kDriver, L"D"}}, {}},
      {"a quote in the value", {{kEvent, L"it's"}}, {4}},
      {"an empty exact value", {{kDriver, L""}}, {5}},
      {"an empty date value", {{kStart, L""}}, {}},
      {"wildcards stay wildcards", {{kStart, L"2014-0?-0"}}, {0, 1, 2, 4, 5}},
      {"a quote cannot widen the match", {{kDriver, L"D1' OR '1'='1"}}, {}},
      {"a later filter of a keyword replaces the first", {{kDriver, L"D9"}, {kDriver, L"D2"}}, {2}},
  };
  const std::string counts = TableCounts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One view serves all cases, and filters left from the previous case would narrow this one.
    view.ClearFilters();
    for (const auto& [column, value] : c.filters) view.SetFilter(Col(column), value);
    ASSERT_TRUE(view.Refresh());
    std::vector<std::wstring> expected;
    for (int i : c.expected) expected.push_back(ids.at(i));
    EXPECT_EQ(FirstColumn(view), expected);
  }
  EXPECT_EQ(TableCounts(), counts);
}

TEST_F(Views, KeywordsAndValuesWithQuotesAreData) {
  const std::string counts = TableCounts();
  Column odd;
  odd.title = L"Odd";
  odd.key = kOddKeyword;
  odd.flags = 1;
  CRecordingsDataBaseMainView view(db);
  view.AddColumn(Col(kRecordingId));
  view.AddColumn(odd);
  view.SetFilter(odd, kOddValue);
  ASSERT_TRUE(view.Refresh());
  std::vector<std::wstring> row;
  ASSERT_TRUE(view.FetchRow(row));
  EXPECT_EQ(row, (std::vector<std::wstring>{ids.at(6), kOddValue}));
  EXPECT_FALSE(view.FetchRow(row));

  CRecordingsDataBaseQuickView quick(db);
  // The six recordings without this keyword fall into a single "< empty >" group.
  quick.AddGroup({odd});
  ASSERT_TRUE(quick.Refresh());
  std::vector<std::wstring> values;
  while (quick.FetchRow(row)) values.push_back(row.at(0));
  EXPECT_EQ(values, (std::vector<std::wstring>{L"< empty >", kOddValue}));

  view.ClearFilters();
  // The explicit length keeps the NUL and the b; built from the pointer alone, the string would
  // end after the a.
  view.SetFilter(odd, std::wstring(L"a\0b", 3));  // a NUL cannot be written into SQL text: refused
  EXPECT_FALSE(view.Refresh());
  EXPECT_FALSE(view.FetchRow(row));
  EXPECT_EQ(TableCounts(), counts);
}

TEST_F(Views, SortsByTwoKeysInNaturalOrder) {
  CRecordingsDataBaseMainView view(db);
  // With all columns added in list order, a position in the view equals one in RecordingColumns,
  // so kStart and kEvent can serve as sort columns.
  for (const Column& column : RecordingColumns) view.AddColumn(column);
  view.SetSortColumns(static_cast<int>(kStart), static_cast<int>(kEvent));
  EXPECT_EQ(view.GetSortColumn(0), static_cast<int>(kStart));
  EXPECT_EQ(view.GetSortColumn(1), static_cast<int>(kEvent));
  // The direction applies to both keys. Recordings 0 and 1 start at the same second, so the event
  // decides between them; plain text order would put Run9 ahead of Run10 here.
  view.ascending = false;
  ASSERT_TRUE(view.Refresh());
  // Run10 before Run9 when descending: digit runs compare by value.
  EXPECT_EQ(FirstColumn(view), Ids({4, 3, 2, 1, 0, 5, 6}));
  view.ascending = true;
  ASSERT_TRUE(view.Refresh());
  EXPECT_EQ(FirstColumn(view), Ids({6, 5, 0, 1, 2, 3, 4}));

  CRecordingsDataBaseMainView none(db);
  EXPECT_FALSE(none.Refresh());  // no columns: the SELECT does not compile
}

TEST_F(Views, TheQuickViewGivesDistinctGroups) {
  CRecordingsDataBaseQuickView quick(db);
  quick.AddGroup({Col(kStart)});
  quick.AddGroup({Col(kVenue), Col(kDriver)});
  // The refused empty group leaves no trace: the column count below is still one plus two.
  EXPECT_FALSE(quick.AddGroup({}));
  EXPECT_TRUE(quick.IsDateGroup(0));
  EXPECT_FALSE(quick.IsDateGroup(1));
  EXPECT_EQ(quick.GetGroupTitle(1), L"Venue \u2022 Driver");
  std::vector<Column> all;
  EXPECT_EQ(quick.GetAllColumns(all), 3u);
  ASSERT_TRUE(quick.Refresh());
  // Seven recordings give six rows, because 0 and 1 share day, venue and driver. A missing driver
  // (4) and an empty one (5) both read "< empty >".
  std::vector<std::vector<std::wstring>> rows;
  for (std::vector<std::wstring> row; quick.FetchRow(row);) rows.push_back(row);
  // The date column sorts descending (its flags ask so), the others ascending.
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{
                      {L"2014-06-01", L"V1 \u2022 < empty >"},
                      {L"2014-05-30", L"V2 \u2022 D1"},
                      {L"2014-05-03", L"V1 \u2022 D1"},
                      {L"2014-05-03", L"V1 \u2022 D2"},
                      {L"2014-01-01", L"< empty > \u2022 < empty >"},
                      {L"2013-01-01", L"< empty > \u2022 < empty >"},
                  }));
  CRecordingsDataBaseQuickView empty(db);
  EXPECT_FALSE(empty.Refresh());
}

TEST_F(Views, EachViewHasItsOwnTemporaryViewAndNoneOutlivesItsConnection) {
  // Held by pointer so that it can be destroyed while the other two views live on.
  auto first = std::make_unique<CRecordingsDataBaseMainView>(db);
  CRecordingsDataBaseMainView second(db);
  CRecordingsDataBaseQuickView quick(db);
  for (auto* view : {static_cast<q7::CRecordingsDataBaseView*>(first.get()), static_cast<q7::CRecordingsDataBaseView*>(&second)})
    view->AddColumn(Col(kRecordingId));
  quick.AddGroup({Col(kVenue)});
  ASSERT_TRUE(first->Refresh());
  ASSERT_TRUE(second.Refresh());
  ASSERT_TRUE(quick.Refresh());
  EXPECT_NE(first->GetName(), second.GetName());
  EXPECT_EQ(TempViews(), 3);
  first.reset();
  EXPECT_EQ(TempViews(), 2);

  // Emptying the catalogue closes and reopens the connection: the old result steps no more.
  std::vector<std::wstring> row;
  // Six more rows are waiting after this one, so the failed fetch after DropAll cannot come from a
  // result that had simply run out.
  ASSERT_TRUE(second.FetchRow(row));
  db->DropAll();
  EXPECT_FALSE(second.FetchRow(row));
  EXPECT_FALSE(quick.FetchRow(row));
  ASSERT_TRUE(second.Refresh());
  EXPECT_FALSE(second.FetchRow(row));  // the catalogue is empty now

  // Moving to another catalogue drops the temporary view on the old one first.
  q7test::TempDir other;
  second.SetDatabase(CImageDB::Create(other.path().wstring(), false));
  // Counts on the old catalogue, where only second had been refreshed since the reopening.
  EXPECT_EQ(TempViews(), 0);
  ASSERT_TRUE(second.Refresh());
  // The columns move along with the view; only the database changes.
  EXPECT_TRUE(second.GetColumns().size() == 1);
}
