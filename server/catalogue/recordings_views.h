// The recordings browser's two lists over a catalogue, each a temporary SQL view on the catalogue's
// connection and a SELECT over it: the main view (one row per recording that passes the keyword filters,
// one column per chosen keyword) and the quick view (the distinct values, or value groups, of a few
// keywords). Values and keywords are written into the SQL as quoted literals and names, since a view takes
// no parameters; GLOB wildcards in a date filter's value stay wildcards. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/metadata/name_tables.h"

class CSQLStatement;

namespace q7 {

class CImageDB;

class CRecordingsDataBaseView {
 public:
  // The browser's column record: title (caption), key (keyword), flags, reserved (position, the order key
  // of SortByPosition), sortRank (the sort index of a sort key).
  using Column = ::CatalogueColumn;
  enum : std::int32_t {
    kShown = 1,
    kDescending = CatalogueColumn::kDescending,  // the quick view sorts this column descending
    kDate = CatalogueColumn::kDateTime,
    kSortKey = CatalogueColumn::kSortedRecordings,
  };

  CRecordingsDataBaseView(std::shared_ptr<CImageDB> catalogue, std::string name);
  virtual ~CRecordingsDataBaseView();
  CRecordingsDataBaseView(const CRecordingsDataBaseView&) = delete;
  CRecordingsDataBaseView& operator=(const CRecordingsDataBaseView&) = delete;

  // Drops the temporary view on the old catalogue, then uses the given one.
  void SetDatabase(std::shared_ptr<CImageDB> catalogue);
  // Rebuilds the temporary view and compiles the SELECT; true when rows can be fetched.
  bool Refresh();
  // The next row, one text per result column (NULL as empty); false when there is none.
  virtual bool FetchRow(std::vector<std::wstring>& row);
  virtual std::string GetCreateSQL() = 0;
  virtual std::string GetSelectSQL() = 0;
  void DropView();

  void AddColumn(const Column& column);
  void AddColumn(const std::wstring& caption, const std::string& keyword, std::int32_t flags);
  // Clears the columns and makes the direction ascending again.
  void ClearColumns();
  int FindColumnByCaption(const std::wstring& caption) const;
  int FindColumnByKeyword(const std::string& keyword) const;
  void SortByPosition();
  const std::vector<Column>& GetColumns() const { return m_columns; }
  // Marks the primary (sort index 0) and secondary (1) sort keys and unmarks every other column.
  void SetSortColumns(int primary, int secondary);
  // The first column marked as a sort key with that index, -1 when none.
  int GetSortColumn(int sortIndex) const;
  const std::string& GetName() const { return m_name; }

  bool ascending = true;

 protected:
  // The view's name as an SQL identifier.
  std::string QuotedName() const;

  std::shared_ptr<CImageDB> m_catalogue;
  std::string m_name;
  std::unique_ptr<CSQLStatement> m_result;
  std::vector<Column> m_columns;
};

class CRecordingsDataBaseMainView final : public CRecordingsDataBaseView {
 public:
  struct Filter {
    std::wstring value;
    bool exact = true;
  };

  explicit CRecordingsDataBaseMainView(std::shared_ptr<CImageDB> catalogue);
  void ClearFilters() { m_filters.clear(); }
  // A date column filters by prefix, any other by equality; a second filter of a keyword replaces the first.
  void SetFilter(const Column& column, const std::wstring& value);
  std::string GetCreateSQL() override;
  std::string GetSelectSQL() override;

 private:
  std::map<std::string, Filter> m_filters;
};

class CRecordingsDataBaseQuickView final : public CRecordingsDataBaseView {
 public:
  static constexpr const wchar_t* kSeparator = L" \u2022 ";
  static constexpr const wchar_t* kEmpty = L"< empty >";

  explicit CRecordingsDataBaseQuickView(std::shared_ptr<CImageDB> catalogue);
  // One, two or three columns; other counts are refused.
  bool AddGroup(const std::vector<Column>& columns);
  void ClearGroups() { m_groups.clear(); }
  std::size_t GetGroupColumns(std::size_t group, std::vector<Column>& columns) const;
  std::wstring GetGroupTitle(std::size_t group) const;
  bool IsDateGroup(std::size_t group) const;
  std::size_t GetAllColumns(std::vector<Column>& columns) const;
  // One text per group: its values joined with " • ", an empty value as "< empty >".
  bool FetchRow(std::vector<std::wstring>& row) override;
  std::string GetCreateSQL() override;
  std::string GetSelectSQL() override;

 private:
  std::vector<std::vector<Column>> m_groups;
};

}  // namespace q7
