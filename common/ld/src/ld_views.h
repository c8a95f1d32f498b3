// The browser's views of the logged-data catalogue: a temporary SQL view per object on the catalogue's
// connection, and the SELECT that reads it. The main view lists the files that pass a keyword filter,
// one column per keyword; the quick view lists the distinct values of one keyword. Keywords and
// values enter the SQL texts only as quoted literals and identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ld/src/ld_db.h"

namespace ld {

class CLoggedDataDBView {
 public:
  // Flag bits of a column.
  static constexpr std::uint32_t kDescending = 0x2;  // the quick view sorts its values from the highest
  static constexpr std::uint32_t kPrefix = 0x4;      // filter values match as prefixes (a date-time column)
  static constexpr std::uint32_t kSort = 0x10;       // a sort column; its rank says which

  struct Column {
    std::wstring caption;
    std::string keyword;
    std::uint32_t flags = 0;
    std::int32_t position = 0;
    std::uint16_t sortRank = 0;
  };

  virtual ~CLoggedDataDBView();
  CLoggedDataDBView(const CLoggedDataDBView&) = delete;
  CLoggedDataDBView& operator=(const CLoggedDataDBView&) = delete;

  // Rows of the current SELECT: one text per column, SQL NULL as the empty text; false at the end.
  virtual bool FetchRow(std::vector<std::wstring>& row);
  // Builds the temporary view again and prepares its SELECT.
  bool Refresh();
  void DropView();
  void SetStatement(CSQLStatement* statement);
  void SetDatabase(const std::shared_ptr<CLoggedDataDB>& db);

  void AddColumn(const Column& column);
  void AddColumn(const Column& column, std::uint32_t flags);
  void AddColumn(const std::wstring& caption, const std::string& keyword, std::uint32_t flags);
  void ResetColumns();
  void SortColumnsByPosition();
  int FindColumnByCaption(const std::wstring& caption, int start) const;
  int FindColumnByKeyword(const std::string& keyword, int start) const;
  int GetSortColumn(int rank) const;
  int SetSortColumns(int primary, int secondary);
  const std::vector<Column>& Columns() const { return m_columns; }
  const std::string& GetName() const { return m_name; }

  virtual std::string GetCreateSQL() const = 0;
  virtual std::string GetSelectSQL() const = 0;

  bool ascending = true;  // the main view's sort direction

 protected:
  CLoggedDataDBView(std::shared_ptr<CLoggedDataDB> db, std::string name);

  std::shared_ptr<CLoggedDataDB> m_db;
  const std::string m_name;
  std::unique_ptr<CSQLStatement> m_statement;
  std::vector<Column> m_columns;
};

class CLoggedDataDBMainView : public CLoggedDataDBView {
 public:
  explicit CLoggedDataDBMainView(std::shared_ptr<CLoggedDataDB> db);
  // The catalogue, columns, direction and filters, under a temporary view name of its own.
  std::unique_ptr<CLoggedDataDBMainView> Clone() const;

  void ClearFilters() { m_filters.clear(); }
  void AddFilterValue(const Column& column, const std::wstring& value);
  void AddFilterValues(const Column& column, const std::vector<std::wstring>& values);
  bool HasOnlyFilterOn(const Column& column) const;

  std::string GetCreateSQL() const override;
  std::string GetSelectSQL() const override;

 private:
  // Keyword (byte order) to its values, each with whether it must match whole.
  std::map<std::string, std::vector<std::pair<std::wstring, bool>>> m_filters;
};

class CLoggedDataDBQuickView : public CLoggedDataDBView {
 public:
  // The column stays the caller's and must outlive the view.
  CLoggedDataDBQuickView(std::shared_ptr<CLoggedDataDB> db, const Column* column);
  int AddColumnTo(std::vector<Column>& columns) const;
  // One text per row; an empty value reads "< empty >".
  bool FetchRow(std::vector<std::wstring>& row) override;

  std::string GetCreateSQL() const override;
  std::string GetSelectSQL() const override;

 private:
  const Column* m_column;
};

}  // namespace ld
