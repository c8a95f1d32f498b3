/*
 * Runs the view objects over the catalogue's connection. Refresh drops the old temporary view,
 * creates it anew from GetCreateSQL and prepares GetSelectSQL; FetchRow then steps that statement
 * row by row. The derived classes supply only the two texts, which are built from the columns,
 * filters and direction at that moment, so a change to those shows only after another Refresh. The
 * statement is released before its view is dropped or the connection is exchanged.
 */
#include "common/ld/src/ld_views.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/sql/sql_database.h"

namespace ld {

namespace {

// A literal or identifier that cannot be quoted (it holds NUL) spoils the whole text, which then
// fails to prepare.
struct CSqlText {
  std::string sql;
  // Once false it stays false, so one bad piece among many good ones still empties the result.
  bool ok = true;
  CSqlText& operator<<(std::string_view text) {
    sql += text;
    return *this;
  }
  // The append stands before "&& ok" so that it runs even after an earlier failure.
  void Literal(std::string_view value) { ok = q7::AppendSqlLiteral(sql, value) && ok; }
  void Identifier(std::string_view name) { ok = q7::AppendSqlIdentifier(sql, name) && ok; }
  std::string Text() const { return ok ? sql : std::string(); }
};

// Ends in a comma because both SELECTs put the temporary view's name, with the alias v, right
// after it.
constexpr const char* kFromView = " FROM\t\t\t\t\t\t\t\t\tFileDetails fd, ";
constexpr const char* kEmptyValue = "< empty >";

}  // namespace

// ---------------------------------------------------------------------------------------------- the base

CLoggedDataDBView::CLoggedDataDBView(std::shared_ptr<CLoggedDataDB> db, std::string name)
    : m_db(std::move(db)), m_name(std::move(name)) {}

// DropView calls nothing virtual and needs only m_db and m_name, so it still works here, when the
// derived part is already gone.
CLoggedDataDBView::~CLoggedDataDBView() {
  m_statement.reset();
  DropView();
}

// Also false before a successful Refresh, as there is no statement then. The caller's row is
// cleared only once a new row has arrived, so at the end it keeps the last one.
bool CLoggedDataDBView::FetchRow(std::vector<std::wstring>& row) {
  if (!m_statement || !m_statement->Step()) return false;
  row.clear();
  for (int i = 0; i < m_statement->ColumnCount(); ++i) row.push_back(m_statement->ColumnText16(i));
  return true;
}

// After a failure m_statement is null and FetchRow gives no rows, rather than rows of the previous
// SELECT.
bool CLoggedDataDBView::Refresh() {
  m_statement.reset();
  DropView();
  if (!m_db || !m_db->EnsureOpen()) return false;
  std::unique_ptr<CSQLStatement> create(m_db->Query(GetCreateSQL()));
  if (!create) return false;
  // CREATE VIEW yields no row, so the result of Step says nothing here; IsDone tells whether the
  // view was made.
  create->Step();
  if (!create->IsDone()) return false;
  create.reset();
  m_statement.reset(m_db->Query(GetSelectSQL()));
  return m_statement != nullptr;
}

// IF EXISTS lets this run before the first Refresh and repeatedly. The name can stand unquoted,
// being a fixed prefix plus the object's address, such as Keywords_0x55d0.
void CLoggedDataDBView::DropView() {
  if (!m_db || !m_db->EnsureOpen()) return;
  std::unique_ptr<CSQLStatement> drop(m_db->Query("DROP VIEW IF EXISTS " + m_name + ";"));
  if (drop) drop->Step();
}

// Takes ownership of the statement; the one held before is destroyed.
void CLoggedDataDBView::SetStatement(CSQLStatement* statement) { m_statement.reset(statement); }

// The view lives on the old connection, so it must be dropped before m_db changes. The new
// catalogue gets its view at the next Refresh.
void CLoggedDataDBView::SetDatabase(const std::shared_ptr<CLoggedDataDB>& db) {
  m_statement.reset();
  DropView();
  m_db = db;
}

void CLoggedDataDBView::AddColumn(const Column& column) { m_columns.push_back(column); }

// Takes over only caption and keyword: position and sort rank start again at 0, and the given
// flags replace the column's own.
void CLoggedDataDBView::AddColumn(const Column& column, std::uint32_t flags) {
  AddColumn(column.caption, column.keyword, flags);
}

void CLoggedDataDBView::AddColumn(const std::wstring& caption, const std::string& keyword, std::uint32_t flags) {
  m_columns.push_back(Column{caption, keyword, flags, 0, 0});
}

// Filters of a main view are not touched.
void CLoggedDataDBView::ResetColumns() {
  m_columns.clear();
  ascending = true;
}

// Stable, so that columns of equal position, such as those added with position 0, keep the order
// in which they were added.
void CLoggedDataDBView::SortColumnsByPosition() {
  std::stable_sort(m_columns.begin(), m_columns.end(),
                   [](const Column& a, const Column& b) { return a.position < b.position; });
}

// A negative start counts as 0 and one past the end finds nothing; passing the last hit plus 1
// continues the search.
int CLoggedDataDBView::FindColumnByCaption(const std::wstring& caption, int start) const {
  for (int i = std::max(start, 0); i < static_cast<int>(m_columns.size()); ++i)
    if (m_columns[i].caption == caption) return i;
  return -1;
}

int CLoggedDataDBView::FindColumnByKeyword(const std::string& keyword, int start) const {
  for (int i = std::max(start, 0); i < static_cast<int>(m_columns.size()); ++i)
    if (m_columns[i].keyword == keyword) return i;
  return -1;
}

// The flag is tested as well as the rank, because columns that do not sort also carry rank 0.
int CLoggedDataDBView::GetSortColumn(int rank) const {
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i)
    if ((m_columns[i].flags & kSort) != 0 && m_columns[i].sortRank == rank) return i;
  return -1;
}

// Takes column indexes, -1 for none, and clears earlier choices. With three columns, (2, 0) gives
// column 2 rank 0, column 0 rank 1 and takes kSort from column 1. If both are the same index, it
// is the primary.
int CLoggedDataDBView::SetSortColumns(int primary, int secondary) {
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
    Column& column = m_columns[i];
    if (i == primary || i == secondary) {
      column.flags |= kSort;
      column.sortRank = i == primary ? 0 : 1;
    } else {
      column.flags &= ~kSort;
      column.sortRank = 0;
    }
  }
  return static_cast<int>(m_columns.size());
}

// ---------------------------------------------------------------------------------------------- the main view

CLoggedDataDBMainView::CLoggedDataDBMainView(std::shared_ptr<CLoggedDataDB> db)
    : CLoggedDataDBView(std::move(db), fmt::format("Keywords_{}", static_cast<const void*>(this))) {}

// The statement is not carried over, so the copy needs its own Refresh before it yields rows.
std::unique_ptr<CLoggedDataDBMainView> CLoggedDataDBMainView::Clone() const {
  auto copy = std::make_unique<CLoggedDataDBMainView>(m_db);
  copy->m_columns = m_columns;
  copy->ascending = ascending;
  copy->m_filters = m_filters;
  return copy;
}

// Whether the value matches whole is settled here from the column's flags; changing them later
// does not alter filters already added.
void CLoggedDataDBMainView::AddFilterValue(const Column& column, const std::wstring& value) {
  m_filters[column.keyword].emplace_back(value, (column.flags & kPrefix) == 0);
}

void CLoggedDataDBMainView::AddFilterValues(const Column& column, const std::vector<std::wstring>& values) {
  for (const std::wstring& value : values) AddFilterValue(column, value);
}

// True as well when there is no filter at all.
bool CLoggedDataDBMainView::HasOnlyFilterOn(const Column& column) const {
  return m_filters.empty() || (m_filters.size() == 1 && m_filters.count(column.keyword) == 1);
}

// Values of one keyword are alternatives, while different keywords must all match: Driver Ann or
// Bob with Venue South becomes the Driver files INTERSECT the Venue files. A keyword enters
// m_filters only together with a value, so the parentheses are never empty.
std::string CLoggedDataDBMainView::GetCreateSQL() const {
  CSqlText text;
  text << "CREATE TEMP VIEW " << m_name;
  if (m_filters.empty()) text << " AS SELECT DISTINCT FileId FROM FileDetails";
  bool first = true;
  for (const auto& [keyword, values] : m_filters) {
    text << (first ? " AS " : " INTERSECT ");
    first = false;
    text << "SELECT DISTINCT fd.FileId FROM FileDetails fd, Keywords k WHERE k.Name=";
    text.Literal(keyword);
    text << " AND fd.KeywordId=k.Id AND (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text << " OR ";
      const auto& [value, exact] = values[i];
      const std::string utf8 = WideToUtf8(value);
      // An empty prefix would become "*" and match every value; it is compared with "=" instead
      // and finds only empty ones.
      if (!exact && !value.empty()) {
        // GLOB's wildcards stay active in the value: a prefix filter may widen itself on purpose.
        text << "fd.Value GLOB ";
        text.Literal(utf8 + "*");
      } else {
        text << "fd.Value=";
        text.Literal(utf8);
      }
    }
    text << ")";
  }
  text << ";";
  return text.Text();
}

// Turns the rows of a file into columns: GROUP BY gathers them, and each CASE passes only its
// keyword's values, the NULLs of the rest being skipped by GROUP_CONCAT. Drivers Ann and Bob in
// one file read "Ann,Bob"; a missing keyword gives NULL. DISTINCT folds files whose columns all
// agree into one row. At least one column is needed for a valid SELECT.
std::string CLoggedDataDBMainView::GetSelectSQL() const {
  CSqlText text;
  text << "SELECT DISTINCT";
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) text << ", ";
    text << " GROUP_CONCAT(DISTINCT CASE WHEN fd.KeywordId = (SELECT Id FROM Keywords WHERE Name=";
    text.Literal(m_columns[i].keyword);
    text << ") THEN fd.Value END) AS ";
    text.Identifier(m_columns[i].keyword);
  }
  text << kFromView << m_name
       << " v\t\t\t WHERE\t\t\t\t\t\t\t\t\tfd.FileId = v.FileId\t\t\t GROUP BY\t\t\t\t\t\t\t\tfd.FileId\t\t\t\t\t\t";
  // Without a primary column a secondary one is ignored. ISTRLOGICAL is not built into SQLite, so
  // the connection must provide it.
  const int primary = GetSortColumn(0);
  if (primary != -1) {
    const char* direction = ascending ? "ASC" : "DESC";
    text << " ORDER BY ";
    text.Identifier(m_columns[primary].keyword);
    text << " COLLATE ISTRLOGICAL " << direction;
    const int secondary = GetSortColumn(1);
    if (secondary != -1 && secondary != primary) {
      text << ", ";
      text.Identifier(m_columns[secondary].keyword);
      text << " COLLATE ISTRLOGICAL " << direction;
    }
  }
  text << ";";
  return text.Text();
}

// ---------------------------------------------------------------------------------------------- the quick view

CLoggedDataDBQuickView::CLoggedDataDBQuickView(std::shared_ptr<CLoggedDataDB> db, const Column* column)
    : CLoggedDataDBView(std::move(db), fmt::format("QuickFilter_{}", static_cast<const void*>(this))),
      m_column(column) {}

// Returns the new size, so the added column's index is one less; without a column the list is
// unchanged.
int CLoggedDataDBQuickView::AddColumnTo(std::vector<Column>& columns) const {
  if (m_column) columns.push_back(*m_column);
  return static_cast<int>(columns.size());
}

bool CLoggedDataDBQuickView::FetchRow(std::vector<std::wstring>& row) {
  if (!m_statement || !m_statement->Step()) return false;
  std::wstring value = m_statement->ColumnText16(0);
  if (value.empty()) value = Utf8ToWide(kEmptyValue);
  row.clear();
  row.push_back(value);
  return true;
}

// Covers every file that has a detail, whatever a main view filters.
std::string CLoggedDataDBQuickView::GetCreateSQL() const {
  return "CREATE TEMP VIEW " + m_name + " AS SELECT DISTINCT FileId FROM FileDetails;";
}

// DISTINCT merges files of equal value: Ann, Ann and Bob list as two rows. The direction comes
// from the column's kDescending flag, not from `ascending`.
std::string CLoggedDataDBQuickView::GetSelectSQL() const {
  if (m_column == nullptr) return {};
  CSqlText text;
  text << "SELECT DISTINCT (fd.Value) AS ";
  text.Identifier(m_column->keyword);
  text << "\t" << kFromView << m_name
       << " v\t\t\t WHERE\t\t\t\t\t\t\t\t\tfd.FileId = v.FileId AND\t\t\tfd.KeywordId = (\t\t\t\t\t\tSELECT Id FROM "
          "Keywords\t\t\t\tWHERE Name=";
  text.Literal(m_column->keyword);
  text << "\t\t\t\t\t)\t\t\t\t\t\t\t\t GROUP BY\t\t\t\t\t\t\t\tfd.FileId\t\t\t\t\t\t ORDER BY\t\t\t\t\t\t\t\t";
  text.Identifier(m_column->keyword);
  text << " COLLATE ISTRLOGICAL " << ((m_column->flags & kDescending) != 0 ? "DESC" : "ASC") << ";\t";
  return text.Text();
}

}  // namespace ld
