/*
 * Turns the keyword/value details of a recordings catalogue into rows of text, one result column
 * per configured keyword. Refresh drops the previous temporary view, creates a new one that holds
 * the ids of the chosen recordings, then compiles a select that joins this view with the details;
 * FetchRow steps that select. The main view narrows the ids by filters and sorts by up to two
 * columns, while the quick view takes every recording with details and joins the columns of a
 * group into one text. Changed columns, groups or filters reach the SQL only at the next Refresh,
 * so they have to stay as they are while rows are being fetched.
 */
#include "server/catalogue/recordings_views.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/sql/sql_database.h"
#include "server/catalogue/image_db.h"

namespace q7 {

namespace {

// Appends the text with a quoted literal and a quoted name in place of the marks "'L'" and "[N]"; false when
// either holds a NUL and cannot be quoted.
bool AppendClause(std::string& sql, std::string_view clause, std::string_view literal, std::string_view name = {}) {
  // One pass over the clause: inserted text is never scanned again, so a keyword that itself
  // contains [N] stays as it is. On failure the SQL may already hold part of the clause, so it is
  // not usable.
  for (std::size_t at = 0; at < clause.size();) {
    if (clause.compare(at, 3, "'L'") == 0) {
      if (!AppendSqlLiteral(sql, literal)) return false;
      at += 3;
    } else if (clause.compare(at, 3, "[N]") == 0) {
      if (!AppendSqlIdentifier(sql, name)) return false;
      at += 3;
    } else {
      sql += clause[at++];
    }
  }
  return true;
}

// The result column of a keyword: its distinct values, one per recording, named after the keyword.
bool AppendKeywordColumn(std::string& sql, const char* alias, const std::string& keyword, bool date) {
  // SQLite's date() cuts a value to its day: '2024-05-06 07:08:09' becomes '2024-05-06'.
  const std::string value = date ? fmt::format("date({}.Value)", alias) : fmt::format("{}.Value", alias);
  // The CASE has no ELSE, so details of other keywords yield NULL, which GROUP_CONCAT skips;
  // several distinct values of one keyword come out joined by commas. The keyword is left to the
  // marks because it needs quoting, once as a literal and once as a name. The leading space
  // separates the column from the DISTINCT or comma before it.
  const std::string clause = fmt::format(
      " GROUP_CONCAT(DISTINCT CASE WHEN {}.KeywordId = (SELECT Id FROM Keywords WHERE Keyword='L') THEN {} END) AS [N]",
      alias, value);
  return AppendClause(sql, clause, keyword, keyword);
}

// Formatting fills only {0}, the alias of the details; [N] remains for AppendClause to replace
// with the quoted view name. The join keeps the recordings listed in the view, and the grouping
// folds the details of each into one row.
constexpr const char* kSelectTail =
    " FROM\t\t\t\t\t\t\t\t\tRecordingDetails {0}, [N] v\t\t WHERE\t\t\t\t\t\t\t\t\t{0}.RecordingId = v.RecordingId\t "
    "GROUP BY\t\t\t\t\t\t\t\t{0}.RecordingId\t\t\t\t\t";

}  // namespace

// ---------------------------------------------------------------------------------------------- base

CRecordingsDataBaseView::CRecordingsDataBaseView(std::shared_ptr<CImageDB> catalogue, std::string name)
    : m_catalogue(std::move(catalogue)), m_name(std::move(name)) {}

CRecordingsDataBaseView::~CRecordingsDataBaseView() {
  DropView();
  m_result.reset();
}

void CRecordingsDataBaseView::SetDatabase(std::shared_ptr<CImageDB> catalogue) {
  // A temporary view belongs to the connection that created it, so it has to be dropped through
  // the old catalogue before the pointer changes.
  DropView();
  m_result.reset();
  m_catalogue = std::move(catalogue);
}

std::string CRecordingsDataBaseView::QuotedName() const {
  std::string sql;
  AppendSqlIdentifier(sql, m_name);
  return sql;
}

void CRecordingsDataBaseView::DropView() {
  // Query does not open or check the file itself, so CheckVersion has to come first.
  if (!m_catalogue || !m_catalogue->CheckVersion()) return;
  std::unique_ptr<CSQLStatement> drop(m_catalogue->Query("DROP VIEW IF EXISTS " + QuotedName() + ";"));
  if (drop) drop->Step();
}

bool CRecordingsDataBaseView::Refresh() {
  DropView();
  m_result.reset();
  if (!m_catalogue || !m_catalogue->CheckVersion()) return false;
  {
    const std::string create = GetCreateSQL();
    // Empty SQL means that a text could not be quoted.
    std::unique_ptr<CSQLStatement> statement(create.empty() ? nullptr : m_catalogue->Query(create));
    if (!statement) return false;
    // CREATE VIEW returns no rows, so a single step must bring the statement to its end; anything
    // else is a failure.
    statement->Step();
    if (!statement->IsDone()) return false;
  }
  const std::string select = GetSelectSQL();
  // Compiled only now because SQLite resolves the view's name while preparing. True means that the
  // select compiled; no row has been read yet.
  m_result.reset(select.empty() ? nullptr : m_catalogue->Query(select));
  return m_result != nullptr;
}

bool CRecordingsDataBaseView::FetchRow(std::vector<std::wstring>& row) {
  // A result of a connection that closed meanwhile is invalid and steps no further.
  if (!m_result || !m_result->Step()) return false;
  row.clear();
  row.resize(static_cast<std::size_t>(m_result->ColumnCount()));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = m_result->ColumnText16(static_cast<int>(i));
  return true;
}

void CRecordingsDataBaseView::AddColumn(const Column& column) { m_columns.push_back(column); }

void CRecordingsDataBaseView::AddColumn(const std::wstring& caption, const std::string& keyword, std::int32_t flags) {
  Column column;
  column.title = caption;
  column.key = keyword;
  column.flags = flags;
  m_columns.push_back(column);
}

void CRecordingsDataBaseView::ClearColumns() {
  m_columns.clear();
  ascending = true;
}

int CRecordingsDataBaseView::FindColumnByCaption(const std::wstring& caption) const {
  auto it = std::find_if(m_columns.begin(), m_columns.end(), [&](const Column& c) { return c.title == caption; });
  return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
}

int CRecordingsDataBaseView::FindColumnByKeyword(const std::string& keyword) const {
  auto it = std::find_if(m_columns.begin(), m_columns.end(), [&](const Column& c) { return c.key == keyword; });
  return it == m_columns.end() ? -1 : static_cast<int>(it - m_columns.begin());
}

void CRecordingsDataBaseView::SortByPosition() {
  // Columns with equal positions keep their order. Sort flags and ranks move with their columns,
  // but indexes obtained earlier no longer hold.
  std::stable_sort(m_columns.begin(), m_columns.end(),
                   [](const Column& a, const Column& b) { return a.reserved < b.reserved; });
}

// An index that matches no column, such as -1, leaves that key unset. If both are the same column,
// it gets rank 0 and there is no secondary key.
void CRecordingsDataBaseView::SetSortColumns(int primary, int secondary) {
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    Column& column = m_columns[i];
    const int index = static_cast<int>(i);
    if (index == primary || index == secondary) {
      column.flags |= kSortKey;
      column.sortRank = index == primary ? 0 : 1;
    } else {
      column.flags &= ~kSortKey;
      column.sortRank = 0;
    }
  }
}

int CRecordingsDataBaseView::GetSortColumn(int sortIndex) const {
  // The flag has to be tested as well, since columns outside the sort also carry rank 0.
  for (std::size_t i = 0; i < m_columns.size(); ++i)
    if ((m_columns[i].flags & kSortKey) != 0 && m_columns[i].sortRank == sortIndex) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------- main view

CRecordingsDataBaseMainView::CRecordingsDataBaseMainView(std::shared_ptr<CImageDB> catalogue)
    : CRecordingsDataBaseView(std::move(catalogue), "") {
  // The object's address keeps the names of live views apart when they share one connection.
  m_name = fmt::format("Keywords_{}", fmt::ptr(this));
}

void CRecordingsDataBaseMainView::SetFilter(const Column& column, const std::wstring& value) {
  // One filter per keyword: a later one replaces the earlier. Date columns match by prefix, others
  // exactly.
  m_filters[column.key] = Filter{value, (column.flags & kDate) == 0};
}

std::string CRecordingsDataBaseMainView::GetCreateSQL() {
  std::string sql = "CREATE TEMP VIEW " + QuotedName();
  if (m_filters.empty()) {
    sql += " AS SELECT DISTINCT RecordingId FROM RecordingDetails";
  } else {
    bool first = true;
    for (const auto& [keyword, filter] : m_filters) {
      // INTERSECT keeps the recordings that satisfy every filter, even though each filter matches
      // a different detail row.
      sql += first ? " AS " : " INTERSECT ";
      first = false;
      // A date filter of 2024-05-06 becomes GLOB '2024-05-06*' and finds every time of that day.
      // An empty value is compared with = instead, because a lone * would match any value.
      const bool prefix = !filter.exact && !filter.value.empty();
      sql += "SELECT DISTINCT rd.RecordingId FROM RecordingDetails rd, Keywords k WHERE k.Keyword=";
      if (!AppendSqlLiteral(sql, keyword)) return {};
      sql += " AND rd.KeywordId=k.Id AND rd.Value";
      sql += prefix ? " GLOB " : "=";
      if (!AppendSqlLiteral(sql, WideToUtf8(filter.value) + (prefix ? "*" : ""))) return {};
    }
  }
  return sql + ";";
}

std::string CRecordingsDataBaseMainView::GetSelectSQL() {
  // DISTINCT works on the displayed values, so recordings that agree in all columns share one row.
  std::string sql = "SELECT DISTINCT";
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    if (i > 0) sql += ", ";
    if (!AppendKeywordColumn(sql, "p", m_columns[i].key, false)) return {};
  }
  AppendClause(sql, fmt::format(fmt::runtime(kSelectTail), "p"), {}, m_name);
  const int primary = GetSortColumn(0);
  if (primary >= 0) {
    // Both sort keys follow the same direction. STRLOGICAL is not built into SQLite, so the select
    // compiles only on a connection that has this collation registered.
    const char* direction = ascending ? " ASC" : " DESC";
    sql += " ORDER BY ";
    AppendSqlIdentifier(sql, m_columns[primary].key);
    sql += std::string(" COLLATE STRLOGICAL") + direction;
    const int secondary = GetSortColumn(1);
    if (secondary >= 0 && secondary != primary) {
      sql += ", ";
      AppendSqlIdentifier(sql, m_columns[secondary].key);
      sql += std::string(" COLLATE STRLOGICAL") + direction;
    }
  }
  return sql + ";";
}

// ---------------------------------------------------------------------------------------------- quick view

CRecordingsDataBaseQuickView::CRecordingsDataBaseQuickView(std::shared_ptr<CImageDB> catalogue)
    : CRecordingsDataBaseView(std::move(catalogue), "") {
  m_name = fmt::format("QuickFilter_{}", fmt::ptr(this));
}

bool CRecordingsDataBaseQuickView::AddGroup(const std::vector<Column>& columns) {
  if (columns.empty() || columns.size() > 3) return false;
  m_groups.push_back(columns);
  return true;
}

std::size_t CRecordingsDataBaseQuickView::GetGroupColumns(std::size_t group, std::vector<Column>& columns) const {
  if (group >= m_groups.size()) return 0;
  columns = m_groups[group];
  return columns.size();
}

std::wstring CRecordingsDataBaseQuickView::GetGroupTitle(std::size_t group) const {
  std::wstring title;
  if (group >= m_groups.size()) return title;
  for (const Column& column : m_groups[group]) {
    if (!title.empty()) title += kSeparator;
    title += column.title;
  }
  return title;
}

bool CRecordingsDataBaseQuickView::IsDateGroup(std::size_t group) const {
  return group < m_groups.size() && m_groups[group].size() == 1 && (m_groups[group][0].flags & kDate) != 0;
}

std::size_t CRecordingsDataBaseQuickView::GetAllColumns(std::vector<Column>& columns) const {
  columns.clear();
  // This flattened order is also the order of the select's result columns, on which FetchRow
  // relies.
  for (const auto& group : m_groups) columns.insert(columns.end(), group.begin(), group.end());
  return columns.size();
}

bool CRecordingsDataBaseQuickView::FetchRow(std::vector<std::wstring>& row) {
  if (!m_result || !m_result->Step()) return false;
  row.clear();
  row.resize(m_groups.size());
  // Runs on across the groups: with groups of two and one columns, results 0 and 1 form row[0] and
  // result 2 forms row[1].
  int column = 0;
  for (std::size_t g = 0; g < m_groups.size(); ++g) {
    for (std::size_t c = 0; c < m_groups[g].size(); ++c) {
      std::wstring value = m_result->ColumnText16(column++);
      // The placeholder keeps each part of a joined text visible in its place when a recording
      // lacks that keyword.
      if (value.empty()) value = kEmpty;
      if (c > 0) row[g] += kSeparator;
      row[g] += value;
    }
  }
  return true;
}

std::string CRecordingsDataBaseQuickView::GetCreateSQL() {
  return "CREATE TEMP VIEW " + QuotedName() + " AS SELECT DISTINCT RecordingId FROM RecordingDetails;";
}

std::string CRecordingsDataBaseQuickView::GetSelectSQL() {
  std::vector<Column> columns;
  if (GetAllColumns(columns) == 0) return ";";
  std::string sql = "SELECT DISTINCT";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    // Date columns are cut to the day here, so DISTINCT merges recordings of one day that agree in
    // the other columns.
    if (!AppendKeywordColumn(sql, "r", columns[i].key, (columns[i].flags & kDate) != 0)) return {};
  }
  AppendClause(sql, fmt::format(fmt::runtime(kSelectTail), "r"), {}, m_name);
  sql += " ORDER BY ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    if (!AppendSqlIdentifier(sql, columns[i].key)) return {};
    // Unlike in the main view, each column carries its own direction; earlier groups take
    // precedence in the order.
    sql += (columns[i].flags & kDescending) != 0 ? " COLLATE STRLOGICAL DESC" : " COLLATE STRLOGICAL ASC";
  }
  return sql + ";";
}

}  // namespace q7
