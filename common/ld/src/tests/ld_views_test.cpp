// The browser's views over a catalogue of files written by tests/ld_fixture.py.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/conversion.h"
#include "common/ld/src/ld_views.h"
#include "tests/command.h"
#include "tests/ld_fixture.h"
#include "tests/temp_home.h"

namespace {

using Column = ld::CLoggedDataDBView::Column;
using Rows = std::vector<std::vector<std::string>>;

// Five small logged-data files are scanned once into a catalogue that the whole suite shares, and
// each test puts fresh views over it. A view gets its columns and filters first, then Refresh runs
// its SQL, and FetchRow hands out the rows until none are left; Files does this and keeps the
// first cell of each row. Db asks the same catalogue from outside, through the sqlite3 command, to
// show that a view left its tables alone.
std::string Json(const std::string& driver, const std::string& venue, const std::string& date) {
  // Doubled braces are literal ones to fmt. The arguments go in as they are, so a quote in a venue
  // must arrive already escaped for JSON, as the odd venue's does. Dates have the day first.
  return fmt::format(R"({{"date": "{}", "time": "10:00:00", "driver": "{}", "event": {{"venue": {{"venue": "{}"}}}}}})",
                     date, driver, venue);
}

// A name with both kinds of quote, a closing bracket and the dashes of an SQL comment, any of
// which would break a statement pasted together without quoting.
const std::string kOddName = "q'x\"]--.ld";
const std::string kOddVenue = "O'Neil \"]--";

class LdViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = new q7test::TempDir();
    const auto logs = home->path() / "logs";
    std::filesystem::create_directories(logs);
    ASSERT_EQ(q7test::WriteLdFixtures({{(logs / "a.ld").string(), Json("Ann", "Hill", "01/02/2013")},
                                       {(logs / "b.ld").string(), Json("Bob", "Dale", "03/05/2014")},
                                       {(logs / "c.ld").string(), Json("Bob", "Hill", "04/04/2015")},
                                       {(logs / "d.ld").string(), Json("Bob", "Moor", "01/06/2014")},
                                       {(logs / kOddName).string(), Json("Q", "O'Neil \\\"]--", "01/01/2012")}}),
              "");
    db = new std::shared_ptr<ld::CLoggedDataDB>(std::make_shared<ld::CLoggedDataDB>((home->path() / "db").wstring()));
    ASSERT_TRUE((*db)->ScanFolder(logs.wstring()));
  }
  static void TearDownTestSuite() {
    // The catalogue goes before the folder that holds its file. The tests' views are members of
    // the fixture objects and are gone by then.
    delete db;
    delete home;
  }
  void SetUp() override {
    view = std::make_unique<ld::CLoggedDataDBMainView>(*db);
    // The tests reach these columns by position, from Col(0) for File to Col(4) for Year, and
    // Files takes the first cell as the file name, so the order matters.
    view->AddColumn(L"File", "File", 8);
    view->AddColumn(L"Venue", "Venue", 1);
    view->AddColumn(L"Driver", "Driver", 1);
    view->AddColumn(L"Date/Time", "DateTime", 5);
    view->AddColumn(L"Year", "Year", 3);
    view->SetSortColumns(0, -1);
  }
  static Rows Fetch(ld::CLoggedDataDBView& v) {
    Rows rows;
    std::vector<std::wstring> row;
    while (v.FetchRow(row)) {
      rows.emplace_back();
      for (const std::wstring& text : row) rows.back().push_back(WideToUtf8(text));
    }
    return rows;
  }
  static std::vector<std::string> Files(ld::CLoggedDataDBView& v) {
    EXPECT_TRUE(v.Refresh()) << v.GetCreateSQL() << "\n" << v.GetSelectSQL();
    std::vector<std::string> files;
    for (const auto& row : Fetch(v)) files.push_back(row.at(0));
    return files;
  }
  const Column& Col(int i) { return view->Columns()[i]; }
  std::string Db(const std::string& sql) {
    // The newline is added here, so two counts of 5 and 0 compare as "5\n0\n".
    return q7test::RunCommand("timeout 20 sqlite3 " + q7test::ShellQuote((home->path() / "db" / "LD.db").string()) +
                              " " + q7test::ShellQuote(sql)) + "\n";
  }

  static q7test::TempDir* home;
  static std::shared_ptr<ld::CLoggedDataDB>* db;
  std::unique_ptr<ld::CLoggedDataDBMainView> view;
};
q7test::TempDir* LdViews::home = nullptr;
std::shared_ptr<ld::CLoggedDataDB>* LdViews::db = nullptr;

TEST_F(LdViews, ValuesOfAKeywordAreAlternativesAndKeywordsMustAllMatch) {
  EXPECT_EQ(Files(*view), (std::vector<std::string>{"a.ld", "b.ld", "c.ld", "d.ld", kOddName}));
  // Hill or Dale leaves a, b and c; Bob leaves b, c and d. Both together leave b and c.
  view->AddFilterValues(Col(1), {L"Hill", L"Dale"});
  view->AddFilterValue(Col(2), L"Bob");
  EXPECT_FALSE(view->HasOnlyFilterOn(Col(1)));
  // Values of one keyword are joined by OR and keywords by INTERSECT. Driver comes before Venue
  // although Venue was filtered first.
  EXPECT_EQ(view->GetCreateSQL(),
            "CREATE TEMP VIEW " + view->GetName() +
                " AS SELECT DISTINCT fd.FileId FROM FileDetails fd, Keywords k WHERE k.Name='Driver' AND "
                "fd.KeywordId=k.Id AND (fd.Value='Bob') INTERSECT SELECT DISTINCT fd.FileId FROM FileDetails fd, "
                "Keywords k WHERE k.Name='Venue' AND fd.KeywordId=k.Id AND (fd.Value='Hill' OR fd.Value='Dale');");
  view->ascending = false;
  EXPECT_TRUE(view->Refresh());
  EXPECT_EQ(Fetch(*view), (Rows{{"c.ld", "Hill", "Bob", "2015-04-04 10:00:00", "2015"},
                                {"b.ld", "Dale", "Bob", "2014-05-03 10:00:00", "2014"}}));
  view->ClearFilters();
  // A view without filters also counts as having none on other columns.
  EXPECT_TRUE(view->HasOnlyFilterOn(Col(1)));
  view->AddFilterValue(Col(1), L"hILL");  // exact values match without regard to case
  EXPECT_TRUE(view->HasOnlyFilterOn(Col(1)));
  // The descending order set above still holds, so c.ld comes first.
  EXPECT_EQ(Files(*view), (std::vector<std::string>{"c.ld", "a.ld"}));
}

TEST_F(LdViews, PrefixValuesMatchTheStartWithTheirWildcardsActive) {
  // Dates are stored year first, so "2014-0" finds both 2014-05-03 and 2014-06-01. The question
  // mark stands for one character, and "201?-06" finds only the June file.
  const struct {
    const wchar_t* value;
    std::vector<std::string> files;
  } cases[] = {
      {L"2014-0", {"b.ld", "d.ld"}},
      {L"2014-05", {"b.ld"}},
      {L"201?-06", {"d.ld"}},
      {L"", {}},  // an empty value is compared whole
  };
  for (const auto& c : cases) {
    view->ClearFilters();
    view->AddFilterValue(Col(3), c.value);
    EXPECT_EQ(Files(*view), c.files) << WideToUtf8(c.value);
  }
}

TEST_F(LdViews, QuotesAndBracketsInValuesAndNamesStayData) {
  view->AddFilterValue(Col(1), Utf8ToWide(kOddVenue));
  EXPECT_EQ(Files(*view), std::vector<std::string>{kOddName});
  view->ClearFilters();
  view->AddFilterValue(Col(0), Utf8ToWide(kOddName));
  EXPECT_EQ(Files(*view), std::vector<std::string>{kOddName});
  view->ClearFilters();
  // If the quote ended the literal, 1=1 would be true for every file and all five would be listed.
  view->AddFilterValue(Col(1), L"x') OR 1=1 --");
  EXPECT_EQ(Files(*view), std::vector<std::string>{});
  view->ClearFilters();
  view->AddFilterValue(Col(3), L"2012' OR 'a'='a");  // a prefix value, quoted as well
  EXPECT_EQ(Files(*view), std::vector<std::string>{});

  // A column whose keyword would close the identifier early.
  ld::CLoggedDataDBMainView odd(*db);
  odd.AddColumn(L"odd", "Venue\"] FROM Files; --", 1);
  odd.AddColumn(L"File", "File", 1);
  EXPECT_TRUE(odd.Refresh());
  // The unknown keyword does not cost any rows: all five files are still listed.
  EXPECT_EQ(Fetch(odd).size(), 5u);
  EXPECT_EQ(Db("SELECT COUNT(*) FROM Files; SELECT COUNT(*) FROM Keywords WHERE Name LIKE '%FROM%';"), "5\n0\n");
}

TEST_F(LdViews, TheQuickViewListsTheValuesOfOneKeyword) {
  Column year{L"Year", "Year", 3, 0, 0};
  ld::CLoggedDataDBQuickView years(*db, &year);
  EXPECT_TRUE(years.Refresh());
  // Years come newest first, while the venues below are in ascending order. Two files are from
  // 2014, but the year is listed once.
  EXPECT_EQ(Fetch(years), (Rows{{"2015"}, {"2014"}, {"2013"}, {"2012"}}));
  Column venue{L"Venue", "Venue", 1, 0, 0};
  ld::CLoggedDataDBQuickView venues(*db, &venue);
  EXPECT_TRUE(venues.Refresh());
  EXPECT_EQ(Fetch(venues), (Rows{{"Dale"}, {"Hill"}, {"Moor"}, {kOddVenue}}));
  std::vector<Column> columns;
  EXPECT_EQ(venues.AddColumnTo(columns), 1);
  EXPECT_EQ(columns[0].keyword, "Venue");
}

TEST_F(LdViews, ClonesHaveTemporaryViewsOfTheirOwn) {
  view->AddFilterValue(Col(2), L"Bob");
  auto clone = view->Clone();
  EXPECT_NE(clone->GetName(), view->GetName());
  // "CREATE TEMP VIEW " has 17 characters, so this cuts off the prefix and the view's name, and
  // the rest must be equal.
  EXPECT_EQ(clone->GetCreateSQL().substr(clone->GetName().size() + 17),
            view->GetCreateSQL().substr(view->GetName().size() + 17));
  clone->ClearFilters();
  clone->AddFilterValue(clone->Columns()[2], L"Ann");
  EXPECT_TRUE(clone->Refresh());
  EXPECT_TRUE(view->Refresh());  // drops and makes its own view only
  EXPECT_EQ(Fetch(*clone), (Rows{{"a.ld", "Hill", "Ann", "2013-02-01 10:00:00", "2013"}}));
  EXPECT_EQ(Fetch(*view).size(), 3u);
  // Destroying the original must leave the clone's temporary view in place.
  view.reset();
  EXPECT_TRUE(clone->Refresh());
  EXPECT_EQ(Fetch(*clone).size(), 1u);
}

TEST_F(LdViews, SortColumnsAndColumnLookups) {
  ld::CLoggedDataDBMainView v(*db);
  // The keywords repeat as K0, K1, K2, K0, K1, K2, while the captions C0 to C5 are unique.
  for (int i = 0; i < 6; ++i) v.AddColumn(fmt::format(L"C{}", i), fmt::format("K{}", i % 3), 1);
  v.SetSortColumns(4, 5);
  EXPECT_EQ(v.GetSortColumn(0), 4);
  EXPECT_EQ(v.GetSortColumn(1), 5);
  v.SetSortColumns(3, -1);
  EXPECT_EQ(v.GetSortColumn(0), 3);
  EXPECT_EQ(v.GetSortColumn(1), -1);
  // A second sort column equal to the first adds nothing and is dropped.
  v.SetSortColumns(2, 2);
  EXPECT_EQ(v.GetSortColumn(1), -1);
  EXPECT_NE(v.GetSelectSQL().find("ORDER BY \"K2\" COLLATE ISTRLOGICAL ASC;"), std::string::npos);
  v.SetSortColumns(-1, -1);
  EXPECT_EQ(v.GetSelectSQL().find("ORDER BY"), std::string::npos);
  // The search starts at index 2, so it passes over the K1 in column 1 and finds the one in column
  // 4.
  EXPECT_EQ(v.FindColumnByKeyword("K1", 2), 4);
  EXPECT_EQ(v.FindColumnByCaption(L"C5", 0), 5);
  EXPECT_EQ(v.FindColumnByCaption(L"C9", 0), -1);

  ld::CLoggedDataDBMainView empty(*db);
  EXPECT_FALSE(empty.Refresh());  // no column list
  std::vector<std::wstring> row;
  EXPECT_FALSE(empty.FetchRow(row));
  ld::CLoggedDataDBMainView detached(nullptr);
  detached.AddColumn(L"File", "File", 1);
  EXPECT_FALSE(detached.Refresh());
}

}  // namespace
