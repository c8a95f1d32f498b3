// The columns of a framework list view, kept as records of their own: the list view shows the visible ones
// in the order of their order keys, puts their alignment and sort arrows into the header, lets the user
// resize only the resizable ones, and lays their widths out (fitted to the header or the contents, or a base
// width plus a weighted share of the spare width). A caller that changes several columns brackets the
// changes with BeginUpdate and EndUpdate: one rebuild and one layout request for all of them. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/window.h"

class CVrnListView;
class CVrnListViewColumnList;
struct LVCOLUMNW;

class CVrnListViewColumn {
 public:
  // Size modes.
  static constexpr int kWeighted = 0;      // base width plus a share of the spare width
  static constexpr int kFitHeader = 1;     // LVSCW_AUTOSIZE_USEHEADER
  static constexpr int kFitContents = 2;   // LVSCW_AUTOSIZE, or the header's width while there are no rows

  // With a size mode (weight 0), or with a weight (size mode 0); a text id is the program's string.
  CVrnListViewColumn(UINT textId, int sizeMode, int baseWidth);
  CVrnListViewColumn(const std::wstring& text, int sizeMode, int baseWidth);
  struct Weight {
    int value;
  };
  CVrnListViewColumn(UINT textId, int baseWidth, Weight weight);
  CVrnListViewColumn(const std::wstring& text, int baseWidth, Weight weight);
  CVrnListViewColumn(const CVrnListViewColumn&) = delete;
  CVrnListViewColumn& operator=(const CVrnListViewColumn&) = delete;

  virtual ~CVrnListViewColumn() = default;
  // Format LVCFMT_LEFT and the text; the caller sets mask, width and sub-item.
  virtual void FillColumn(LVCOLUMNW& column);
  // The header text's width in the window's font, x 9 / 8 + 25; 80 when it cannot be measured. Measured
  // once per text.
  virtual int GetIdealWidth(HWND window);
  virtual void SetResizable(bool resizable);
  virtual void SetId(std::uint64_t id);
  virtual void SetHeaderFormat(std::int32_t format);
  virtual void SetControlIndex(int index);
  virtual void SetOrder(int order);
  virtual void SetWeight(int weight);
  virtual void SetText(const std::wstring& text);
  virtual void SetVisible(bool visible);
  virtual void SetBaseWidth(int width);
  virtual void SetSizeMode(int mode);

  const std::wstring& GetText() const { return m_text; }
  bool IsVisible() const { return (m_flags & kVisible) != 0; }
  bool IsResizable() const { return (m_flags & kResizable) != 0; }
  int GetSizeMode() const { return m_sizeMode; }
  int GetBaseWidth() const { return m_baseWidth; }
  int GetWeight() const { return m_weight; }
  int GetOrder() const { return m_order; }
  std::int32_t GetHeaderFormat() const { return m_headerFormat; }
  std::uint64_t GetId() const { return m_id; }
  int GetControlIndex() const { return m_controlIndex; }
  CVrnListViewColumnList* GetList() const { return m_list; }
  void SetList(CVrnListViewColumnList* list) { m_list = list; }
  // Refresh of the owning list; nothing without one.
  void NotifyChanged();

 private:
  static constexpr std::uint32_t kVisible = 1;
  static constexpr std::uint32_t kResizable = 2;

  CVrnListViewColumnList* m_list = nullptr;
  std::wstring m_text;
  int m_sizeMode = kWeighted;
  int m_baseWidth = 0;
  std::int32_t m_headerFormat = 0;
  int m_weight = 0;
  int m_order = -1;
  int m_controlIndex = -1;
  std::uint64_t m_id = 0;
  int m_idealWidth = -1;
  std::uint32_t m_flags = kVisible | kResizable;
};

class CVrnListViewColumnList {
 public:
  // Called when the user starts dragging a resizable column's divider, for each width while dragging, and
  // at the end. A set BeginTrackHook keeps the automatic layout on; a set TrackHook takes the widths itself.
  std::function<void(CVrnListViewColumn*)> BeginTrackHook;
  std::function<void(CVrnListViewColumn*, int)> TrackHook;
  std::function<void(CVrnListViewColumn*)> EndTrackHook;

  // The owner, when given, is the list view the columns show in; only a list with an owner deletes its columns.
  explicit CVrnListViewColumnList(CVrnListView* owner);
  CVrnListViewColumnList(const CVrnListViewColumnList&) = delete;
  CVrnListViewColumnList& operator=(const CVrnListViewColumnList&) = delete;
  virtual ~CVrnListViewColumnList();

  // A column without a list joins at the end (Refresh); one of another list is left as it is.
  CVrnListViewColumn* Add(CVrnListViewColumn* column);
  // Only for a column of this list: it leaves (not deleted: the caller owns it again), Refresh.
  void Remove(CVrnListViewColumn* column);
  void RemoveAll();
  int GetCount() const { return static_cast<int>(m_columns.size()); }
  CVrnListViewColumn* GetAt(int position) const;
  CVrnListViewColumn* GetLast() const { return m_columns.back(); }
  int GetAll(std::vector<CVrnListViewColumn*>& out) const;
  CVrnListViewColumn* FindByControlIndex(int index) const;
  CVrnListViewColumn* FindByText(const std::wstring& text) const;
  CVrnListViewColumn* FindById(std::uint64_t id) const;
  // The first column with a sort arrow (HDF_SORTUP or HDF_SORTDOWN).
  CVrnListViewColumn* GetSortColumn() const;
  void ClearHeaderFormat(std::int32_t bits);
  void BeginUpdate() { m_flags |= kUpdatePending; }
  void EndUpdate();
  // Sorts by order key, rebuilds the owner's columns and asks for a layout with forced auto-sizing; nothing
  // during an update or without an owner.
  void Refresh();
  // The owner's layout request (distribute, force auto-size unless keepAutoSized); nothing without an owner
  // or with the automatic layout off.
  void Apply(bool keepAutoSized);
  // Ascending order keys; equal keys keep the order in which the columns were added.
  void SortByOrder();
  bool IsAutoLayout() const { return (m_flags & kAutoLayout) != 0; }
  virtual void SetAutoLayout(bool on);
  void* GetUserData() const { return m_userData; }
  virtual void SetUserData(void* data) { m_userData = data; }
  CVrnListView* GetOwner() const { return m_owner; }

  // The owner's header notifications. OnBeginTrack: true refuses the drag. OnTrack: true consumes the width.
  bool OnBeginTrack(CVrnListViewColumn* column);
  bool OnTrack(int width);
  void OnEndTrack();

 private:
  static constexpr std::uint32_t kAutoLayout = 1;
  static constexpr std::uint32_t kUpdatePending = 2;

  CVrnListView* m_owner;
  std::vector<CVrnListViewColumn*> m_columns;
  std::uint32_t m_flags = kAutoLayout;
  void* m_userData = nullptr;
  CVrnListViewColumn* m_tracked = nullptr;
};
