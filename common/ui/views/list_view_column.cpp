/*
 * Keeps the records behind a list view's columns and turns a change to one of them into a rebuild
 * of the control. A setter that affects the display compares, stores and calls NotifyChanged,
 * which reaches the list's Refresh; that sorts by order key, has the owner rebuild its columns and
 * then asks it for a layout. BeginUpdate suppresses this chain until EndUpdate runs it once. The
 * drag handlers share m_tracked, the column whose divider is held, and choose between the hooks
 * and the automatic layout.
 */
#include "common/ui/views/list_view_column.h"

#include <algorithm>

#include "common/app/string_res.h"
#include "common/ui/views/list_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

CVrnListViewColumn::CVrnListViewColumn(UINT textId, int sizeMode, int baseWidth)
    : CVrnListViewColumn(LoadStringResource(textId), sizeMode, baseWidth) {}

CVrnListViewColumn::CVrnListViewColumn(const std::wstring& text, int sizeMode, int baseWidth)
    : m_text(text), m_sizeMode(sizeMode), m_baseWidth(baseWidth) {}

CVrnListViewColumn::CVrnListViewColumn(UINT textId, int baseWidth, Weight weight)
    : CVrnListViewColumn(LoadStringResource(textId), baseWidth, weight) {}

CVrnListViewColumn::CVrnListViewColumn(const std::wstring& text, int baseWidth, Weight weight)
    : m_text(text), m_sizeMode(kWeighted), m_baseWidth(baseWidth), m_weight(weight.value) {}

void CVrnListViewColumn::FillColumn(LVCOLUMNW& column) {
  // The cells line up as the header's title does: a right-aligned title over left-aligned values misleads.
  column.fmt = LVCFMT_LEFT | (m_headerFormat & LVCFMT_JUSTIFYMASK);
  // The structure borrows the column's own buffer: the pointer holds only until the text is next
  // set or the column is deleted, and nothing may write through it.
  column.pszText = const_cast<wchar_t*>(m_text.c_str());
}

int CVrnListViewColumn::GetIdealWidth(HWND window) {
  // The first result, the fallback of 80 included, is kept until SetText changes the text,
  // whichever window is passed later.
  if (m_idealWidth >= 0) return m_idealWidth;
  int width = 80;
  if (HDC dc = window ? ::GetWindowDC(window) : nullptr) {
    // The window's own font: a window DC starts with the system's.
    auto* font = reinterpret_cast<HGDIOBJ>(::SendMessageW(window, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    SIZE extent{};
    // A text 64 pixels wide gives 64 * 9 / 8 = 72, plus 25, so 97; the division rounds down.
    if (::GetTextExtentPoint32W(dc, m_text.c_str(), static_cast<int>(m_text.size()), &extent))
      width = extent.cx * 9 / 8 + 19 + 2 * 3;
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);  // the window DC goes back at once: one per measurement would leak
  }
  m_idealWidth = width;
  return width;
}

// No rebuild is needed: OnBeginTrack reads the flag at the start of each drag.
void CVrnListViewColumn::SetResizable(bool resizable) {
  m_flags = resizable ? (m_flags | kResizable) : (m_flags & ~kResizable);
}
void CVrnListViewColumn::SetId(std::uint64_t id) { m_id = id; }
void CVrnListViewColumn::SetControlIndex(int index) { m_controlIndex = index; }

void CVrnListViewColumn::SetHeaderFormat(std::int32_t format) {
  if (format == m_headerFormat) return;
  m_headerFormat = format;
  NotifyChanged();
}
void CVrnListViewColumn::SetOrder(int order) {
  if (order == m_order) return;
  m_order = order;
  NotifyChanged();
}
void CVrnListViewColumn::SetWeight(int weight) {
  if (weight == m_weight) return;
  m_weight = weight;
  NotifyChanged();
}
void CVrnListViewColumn::SetText(const std::wstring& text) {
  if (text == m_text) return;
  m_text = text;
  // The cached width belongs to the old text. It is dropped before NotifyChanged, because the
  // layout that follows may ask for the new one.
  m_idealWidth = -1;
  NotifyChanged();
}
void CVrnListViewColumn::SetVisible(bool visible) {
  if (visible == IsVisible()) return;
  m_flags = visible ? (m_flags | kVisible) : (m_flags & ~kVisible);
  NotifyChanged();
}
void CVrnListViewColumn::SetBaseWidth(int width) {
  if (width == m_baseWidth) return;
  m_baseWidth = width;
  NotifyChanged();
}
void CVrnListViewColumn::SetSizeMode(int mode) {
  if (mode == m_sizeMode) return;
  m_sizeMode = mode;
  NotifyChanged();
}

void CVrnListViewColumn::NotifyChanged() {
  if (m_list) m_list->Refresh();
}

CVrnListViewColumnList::CVrnListViewColumnList(CVrnListView* owner) : m_owner(owner) {}

// Without an owner only the pointers are dropped, and whoever created the columns must free them.
CVrnListViewColumnList::~CVrnListViewColumnList() {
  if (m_owner)
    for (CVrnListViewColumn* column : m_columns) delete column;
  m_columns.clear();
}

CVrnListViewColumn* CVrnListViewColumnList::Add(CVrnListViewColumn* column) {
  // A column that is already in a list, this one included, comes back unchanged, so adding it
  // twice cannot enter it twice.
  if (!column || column->GetList()) return column;
  m_columns.push_back(column);
  column->SetList(this);
  Refresh();
  return column;
}

void CVrnListViewColumnList::Remove(CVrnListViewColumn* column) {
  if (!column || column->GetList() != this) return;
  column->SetList(nullptr);
  m_columns.erase(std::remove(m_columns.begin(), m_columns.end(), column), m_columns.end());
  // The caller may delete the column after this, so a drag still in progress must not hand it to
  // the hooks.
  if (m_tracked == column) m_tracked = nullptr;
  Refresh();
}

// Deletes the columns with or without an owner; pointers that callers still hold are dead
// afterwards.
void CVrnListViewColumnList::RemoveAll() {
  for (CVrnListViewColumn* column : m_columns) delete column;
  m_columns.clear();
  m_tracked = nullptr;
  Refresh();
}

CVrnListViewColumn* CVrnListViewColumnList::GetAt(int position) const {
  return position >= 0 && position < GetCount() ? m_columns[static_cast<std::size_t>(position)] : nullptr;
}

int CVrnListViewColumnList::GetAll(std::vector<CVrnListViewColumn*>& out) const {
  out = m_columns;
  return GetCount();
}

CVrnListViewColumn* CVrnListViewColumnList::FindByControlIndex(int index) const {
  for (CVrnListViewColumn* c : m_columns)
    if (c->GetControlIndex() == index) return c;
  return nullptr;
}

CVrnListViewColumn* CVrnListViewColumnList::FindByText(const std::wstring& text) const {
  for (CVrnListViewColumn* c : m_columns)
    if (c->GetText() == text) return c;
  return nullptr;
}

CVrnListViewColumn* CVrnListViewColumnList::FindById(std::uint64_t id) const {
  for (CVrnListViewColumn* c : m_columns)
    if (c->GetId() == id) return c;
  return nullptr;
}

CVrnListViewColumn* CVrnListViewColumnList::GetSortColumn() const {
  for (CVrnListViewColumn* c : m_columns)
    if (c->GetHeaderFormat() & (HDF_SORTUP | HDF_SORTDOWN)) return c;
  return nullptr;
}

// Each column whose bits change notifies on its own: outside an update, three cleared arrows mean
// three rebuilds.
void CVrnListViewColumnList::ClearHeaderFormat(std::int32_t bits) {
  for (CVrnListViewColumn* c : m_columns) c->SetHeaderFormat(c->GetHeaderFormat() & ~bits);
}

// The pending mark is a single bit, not a counter, so brackets do not nest: the first EndUpdate
// ends them all.
void CVrnListViewColumnList::EndUpdate() {
  m_flags &= ~kUpdatePending;
  Refresh();
}

void CVrnListViewColumnList::Refresh() {
  if ((m_flags & kUpdatePending) || !m_owner) return;
  // Sorting comes first, so that the rebuild finds the columns in display order.
  SortByOrder();
  m_owner->RebuildColumns();
  Apply(false);
}

void CVrnListViewColumnList::Apply(bool keepAutoSized) {
  if (!m_owner || !IsAutoLayout()) return;
  m_owner->RequestColumnLayout(true, !keepAutoSized, false);
}

// Columns left at the default key of -1 come first: keys 2, -1, 0 end as -1, 0, 2.
void CVrnListViewColumnList::SortByOrder() {
  // Stable for any number of columns: equal keys stay in the order they were added.
  std::stable_sort(m_columns.begin(), m_columns.end(),
                   [](const CVrnListViewColumn* a, const CVrnListViewColumn* b) { return a->GetOrder() < b->GetOrder(); });
}

void CVrnListViewColumnList::SetAutoLayout(bool on) {
  m_flags = on ? (m_flags | kAutoLayout) : (m_flags & ~kAutoLayout);
}

bool CVrnListViewColumnList::OnBeginTrack(CVrnListViewColumn* column) {
  if (!column->IsResizable()) return true;
  // OnTrack and OnEndTrack are not told which column is dragged, so it is remembered here.
  m_tracked = column;
  if (BeginTrackHook)
    BeginTrackHook(column);
  else
    SetAutoLayout(false);  // the user's widths from now on
  return false;
}

// Without a tracked column or a TrackHook the automatic layout goes off, even if BeginTrackHook
// had left it on, so that it does not override the dragged width.
bool CVrnListViewColumnList::OnTrack(int width) {
  if (m_tracked && TrackHook) {
    TrackHook(m_tracked, width);
    return true;
  }
  SetAutoLayout(false);
  return false;
}

void CVrnListViewColumnList::OnEndTrack() {
  if (m_tracked && EndTrackHook) EndTrackHook(m_tracked);
  m_tracked = nullptr;
}
