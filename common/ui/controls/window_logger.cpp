/*
 * Keeps log lines in memory and shows them in an owner-drawn list box that holds only a row count.
 * A line goes through Write or AddText, MakeRoom and Append into m_entries under m_lock; Refresh
 * then updates the count, and OnDrawItem reads each row back from the store. Lines may come from
 * other threads, whose Refresh posts a message to the window's own thread instead of touching the
 * list. With a filter set, m_filtered holds the ascending positions of the matching entries, and
 * rows are looked up through it.
 */
#include "common/ui/controls/window_logger.h"

#include <algorithm>
#include <span>
#include <cstring>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/app/string_res.h"
#include "common/ui/bars/menu.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "platform/base/thread.h"
#include "platform/gdi/module.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/global_memory.h"
#include "platform/ui/scrollbar.h"

namespace {

constexpr UINT kCopyTextId = 96;   // "Copy to Clipboard"
constexpr UINT kClearTextId = 42;  // "C&lear"
constexpr int kCopyImageId = 1021;
constexpr int kErrorIconId = 1014;
constexpr int kWarningIconId = 1007;
constexpr int kInformationIconId = 1018;
constexpr int kTabStop = 64;

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

}  // namespace

// Bit n stands for level n: errors and information without warnings give 1 | 4 = 5, which passes
// levels 0 and 2 and stops level 1.
CWindowLogger::CItemFilterByType::CItemFilterByType(bool errors, bool warnings, bool information)
    : m_bits((errors ? 1u : 0u) | (warnings ? 2u : 0u) | (information ? 4u : 0u)) {}

// Level 3, which AddText gives its lines, has no bit, so plain text is hidden whenever this filter
// is set.
bool CWindowLogger::CItemFilterByType::Match(const LogEntry& entry) {
  return (entry.level == 0 && (m_bits & 1)) || (entry.level == 1 && (m_bits & 2)) ||
         (entry.level == 2 && (m_bits & 4));
}

// The caller receives one reference and gives it back through Delete; null means the object could
// not be made.
CWindowLogger* CWindowLogger::CreateInstance() {
  auto* p = com::CComObject<CWindowLogger>::CreateInstance();
  if (p) p->AddRef();
  return p;
}

const com::InterfaceEntry* CWindowLogger::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<ILogger>(), &com::CastTo<CWindowLogger, ILogger>},
      {nullptr, nullptr},
  };
  return entries;
}

CWindowLogger::CWindowLogger()
    : CLogger(L"win_logger"), m_backColor(GetSysColor(COLOR_WINDOW)), m_textColor(GetSysColor(COLOR_WINDOWTEXT)) {
  SetTimeStamp(true);
  // The creating thread becomes the UI thread of this object: Create refuses any other, and
  // Refresh posts when called from another.
  m_thread = plat::CurrentThreadId();
  SetExStyle(GetExStyle() | WS_EX_COMPOSITED);
  CreateList();
  m_images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 1);
  // The order matters, because OnDrawItem uses the entry's level (0, 1, 2) directly as the image
  // index.
  for (int id : {kErrorIconId, kWarningIconId, kInformationIconId}) AddIcon(id);
}

CWindowLogger::~CWindowLogger() {
  delete m_filter;
  m_filter = nullptr;
  if (m_images) ImageList_Destroy(m_images);
  delete m_menu;
  m_entries.clear();
  m_filtered.clear();
  OnEntryActivated.Clear();
  OnSelectionChanged.Clear();
}

// Drops one reference; the object lives on while others hold it.
void CWindowLogger::Delete() { Release(); }

void CWindowLogger::CreateList() {
  m_list = new CVrnListBox();
  m_list->SetAlignX(3);
  m_list->SetAlignY(3);
  m_list->SetWeightX(1);
  m_list->SetWeightY(1);
  // LBS_NODATA makes the list store no items, so many lines cost it nothing; it requires a fixed
  // owner-drawn list and a count set with LB_SETCOUNT. LBS_DISABLENOSCROLL keeps the scroll bar in
  // place, greyed, while all rows fit.
  m_list->SetStyle(m_list->GetStyle() | LBS_NODATA | LBS_DISABLENOSCROLL | LBS_USETABSTOPS | LBS_OWNERDRAWFIXED);
  m_list->OnContextMenu.Add(
      new vrn::CEventHandlerImplT<CWindowLogger, CWin32PosArgs>(this, &CWindowLogger::HandleContextMenu));
  m_list->DblClickEvent.Add(
      new vrn::CEventHandlerImplT<CWindowLogger, CWin32Args>(this, &CWindowLogger::HandleDoubleClick));
  m_list->SelChangeEvent.Add(
      new vrn::CEventHandlerImplT<CWindowLogger, CWin32Args>(this, &CWindowLogger::HandleSelectionChange));
  AddChild(m_list);
}

HWND CWindowLogger::Create(HWND parent) {
  if (plat::CurrentThreadId() != m_thread) return nullptr;
  HWND hwnd = CVrnPanel::Create(parent);
  if (!hwnd) return nullptr;
  // From now on other threads can post refreshes. Lines logged earlier were only stored, and the
  // count set below makes them appear.
  m_postTarget = hwnd;
  HWND list = m_list->GetHwnd();
  if (list) {
    int stop = kTabStop;
    ::SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
    m_list->SetBackColor(m_backColor);
    // A row drawn while the count is being set takes the lock again on this thread, which works
    // because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ::SendMessageW(list, LB_SETCOUNT, VisibleCountLocked(), 0);
  }
  return hwnd;
}

// Puts the part of the line before the text first, then two spaces per depth level, then the text.
// With line "12:00 Start", text pointing at "Start" and depth 2, the entry reads "12:00 ", four
// spaces, "Start". The text pointer must lie in the line's buffer for the prefix to make sense; a
// null text uses the whole line, and a negative depth counts as 0.
void CWindowLogger::Write(const LogRecord* record) {
  if (!record) return;
  LogEntry entry;
  const wchar_t* line = record->line ? record->line : L"";
  const wchar_t* text = record->text ? record->text : line;
  if (text != line && text > line) entry.text.assign(line, static_cast<std::size_t>(text - line));
  entry.text.append(2 * static_cast<std::size_t>(std::max(0, record->depth)), L' ');
  entry.text.append(text);
  entry.level = record->level;
  entry.userValue = reinterpret_cast<std::uintptr_t>(record->reserved);
  AddEntry(entry);
}

// The colour setters only store: rows pick the values up when they are next drawn, and the list
// itself gets the background in Create.
void CWindowLogger::SetRowBackColor(COLORREF color) { m_backColor = color; }
void CWindowLogger::SetRowTextColor(COLORREF color) { m_textColor = color; }
void CWindowLogger::SetSelectionColor(COLORREF color) { m_selectionColor = color; }
void CWindowLogger::SetFocusSelectionColor(COLORREF color) { m_focusSelectionColor = color; }

// Levels outside 0 to 2 are not counted. MakeRoom does not lower the counts, so they cover
// everything added since the last Clear or SetEntries, including lines trimmed since.
void CWindowLogger::Count(std::int32_t level, int by) {
  std::uint64_t* counts[] = {&m_errors, &m_warnings, &m_information};
  if (level >= 0 && level < 3) *counts[level] += static_cast<std::uint64_t>(by);
}

// Drops the oldest entries so that n more, taking the given bytes, can be added. The caller holds
// m_lock and must call this before Append, which records positions that trimming would shift.
void CWindowLogger::MakeRoom(std::size_t n, std::size_t bytes) {
  std::size_t removed = 0, freed = 0;
  if (m_entries.size() + n > kMaxEntries) {
    // A whole batch goes at once, so a full log does not have to erase from the front for every
    // new line.
    removed = std::min(kTrimCount, m_entries.size());
    for (std::size_t i = 0; i < removed; ++i) freed += EntryBytes(m_entries[i]);
  }
  if (m_bytes - freed + bytes > kMaxBytes) {
    // Trimming goes down to 15/16 of the bound for the same reason: a bound of 1600 bytes would be
    // trimmed to 1500, leaving room for some lines before the next pass.
    const std::size_t target = kMaxBytes - kMaxBytes / 16;
    while (removed < m_entries.size() && m_bytes - freed + bytes > target) freed += EntryBytes(m_entries[removed++]);
  }
  if (removed > 0) m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(removed));
  m_bytes -= freed;
  if (!m_filter || removed == 0) return;
  // Positions are ascending: those below the number erased were the erased entries; the rest move down.
  auto kept = std::lower_bound(m_filtered.begin(), m_filtered.end(), static_cast<std::uint64_t>(removed));
  // With 3 entries erased, positions {1, 2, 5, 8} lose 1 and 2, and the others become {2, 5},
  // again matching m_entries.
  m_filtered.erase(m_filtered.begin(), kept);
  for (std::uint64_t& position : m_filtered) position -= removed;
}

void CWindowLogger::Append(LogEntry entry) {
  Count(entry.level, 1);
  // The size before push_back is the position the entry is about to get, so this has to come
  // first. The filter and EntryBytes also need the text before it is moved away.
  if (m_filter && m_filter->Match(entry)) m_filtered.push_back(m_entries.size());
  m_bytes += EntryBytes(entry);
  m_entries.push_back(std::move(entry));
}

void CWindowLogger::AddEntry(const LogEntry& entry) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    MakeRoom(1, EntryBytes(entry));
    Append(entry);
  }
  // Called after the lock is released, so other logging threads do not wait while the list is
  // updated.
  Refresh();
}

// Makes one row per line: "a\nb\n" gives "a", "b" and an empty row, and an empty text gives one
// empty row. All rows go in under one lock, so lines from other threads cannot fall between them.
void CWindowLogger::AddText(const std::wstring& text) {
  std::vector<std::wstring> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', at);
    parts.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::size_t bytes = 0, first = 0;
    for (const std::wstring& part : parts) bytes += sizeof(LogEntry) + part.size() * sizeof(wchar_t);
    // A text larger than the whole bound keeps only its newest lines.
    while (bytes > kMaxBytes - kMaxBytes / 16 && first + 1 < parts.size())
      bytes -= sizeof(LogEntry) + parts[first++].size() * sizeof(wchar_t);
    MakeRoom(parts.size() - first, bytes);
    // Level 3 marks plain text: no icon and no count.
    for (std::wstring& part : std::span(parts).subspan(first)) Append(LogEntry{std::move(part), 3, 0});
  }
  Refresh();
}

void CWindowLogger::Clear() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_entries.clear();
    m_bytes = 0;
    m_filtered.clear();
    m_errors = m_warnings = m_information = 0;
  }
  Refresh();
  // The entry that was selected is gone, so selection listeners are told as well.
  HandleSelectionChange(nullptr);
}

// Copies the visible rows, so a filter limits what is copied. The texts are collected under the
// lock and the clipboard is handled without it, so a slow clipboard does not hold up logging.
void CWindowLogger::CopyToClipboard() {
  std::vector<std::wstring> texts;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::size_t n = VisibleCountLocked();
    texts.reserve(n);
    for (std::size_t row = 0; row < n; ++row) texts.push_back(RowLocked(row)->text);
  }
  if (!OpenClipboard(m_list->GetHwnd())) return;
  std::wstring all;
  for (const std::wstring& t : texts) {
    if (!all.empty()) all += L"\r\n";
    all += t;
  }
  const std::size_t bytes = (all.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, all.c_str(), bytes);
      GlobalUnlock(block);
      // The clipboard is emptied only once the new block is ready, so a failed allocation leaves
      // its old content alone.
      EmptyClipboard();
      // After a successful call the system owns the block; it may be freed here only if the call
      // failed.
      if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

std::size_t CWindowLogger::GetStoredBytes() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_bytes;
}

std::size_t CWindowLogger::VisibleCountLocked() const { return m_filter ? m_filtered.size() : m_entries.size(); }

std::size_t CWindowLogger::GetVisibleCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return VisibleCountLocked();
}

// Turns a list row into an entry: with m_filtered {2, 5}, row 1 is entry 5; without a filter it is
// entry 1. The caller holds m_lock and may use the pointer only that long, as adding or trimming
// can invalidate it. Null means the row no longer exists, which happens while the list still has
// an older count.
const CWindowLogger::LogEntry* CWindowLogger::RowLocked(std::size_t row) const {
  if (row >= VisibleCountLocked()) return nullptr;
  const std::uint64_t at = m_filter ? m_filtered[row] : row;
  return at < m_entries.size() ? &m_entries[static_cast<std::size_t>(at)] : nullptr;
}

// Hands out a copy, so the caller can keep it after the lock is released.
bool CWindowLogger::GetEntry(int row, LogEntry& entry) {
  if (row < 0) return false;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const LogEntry* e = RowLocked(static_cast<std::size_t>(row));
  if (!e) return false;
  entry = *e;
  return true;
}

// With nothing selected the list answers a negative row, which GetEntry turns into false.
bool CWindowLogger::GetSelectedEntry(LogEntry& entry) { return GetEntry(m_list->GetCurSel(), entry); }

// Copies all stored entries, whether or not the filter shows them.
std::size_t CWindowLogger::GetEntries(std::deque<LogEntry>& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  out = m_entries;
  return out.size();
}

void CWindowLogger::SetEntries(const std::deque<LogEntry>& entries) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_entries.clear();
    m_bytes = 0;
    m_filtered.clear();
    m_errors = m_warnings = m_information = 0;
    // Append rebuilds the byte total, the counts and the filter positions along with the entries,
    // which is why all of them are reset first.
    for (const LogEntry& e : entries) Append(e);
  }
  Refresh();
}

// Takes ownership of the filter; null shows everything. Setting the current one again must do
// nothing, since the code below would delete the object just passed in.
void CWindowLogger::SetFilter(CItemFilter* filter) {
  if (filter == m_filter) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_filtered.clear();
    delete m_filter;
    m_filter = filter;
    if (m_filter)
      for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_filter->Match(m_entries[i])) m_filtered.push_back(i);
  }
  Refresh();
}

std::uint64_t CWindowLogger::GetErrorCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_errors;
}
std::uint64_t CWindowLogger::GetWarningCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_warnings;
}
std::uint64_t CWindowLogger::GetInformationCount() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_information;
}

// Calls from other threads are ignored, as the list may be touched only on its own thread.
void CWindowLogger::SetListClientEdge(bool edge) {
  if (plat::CurrentThreadId() == m_thread) m_list->SetClientEdge(edge);
}

bool CWindowLogger::AddIcon(int resourceId) {
  auto icon = static_cast<HICON>(
      LoadImageW(ProgramModule(), MakeIntResource(static_cast<UINT>(resourceId)), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  if (!icon) return false;
  const int at = ImageList_AddIcon(m_images, icon);
  // The image list keeps its own copy, so the loaded icon is no longer needed.
  DestroyIcon(icon);
  return at >= 0;
}

bool CWindowLogger::AddBitmap(int resourceId) {
  auto bitmap = static_cast<HBITMAP>(
      LoadImageW(ProgramModule(), MakeIntResource(static_cast<UINT>(resourceId)), IMAGE_BITMAP, 0, 0, 0));
  if (!bitmap) return false;
  // Pixels in the mask colour become transparent. The width decides how many images are added: a
  // 48 pixel wide bitmap adds three of 16.
  const int at = ImageList_AddMasked(m_images, bitmap, kTransparentCyan);
  DeleteObject(bitmap);
  return at >= 0;
}

void CWindowLogger::Refresh() {
  if (plat::CurrentThreadId() != m_thread) {
    HWND target = m_postTarget.load();
    if (!target) return;  // Create sets the count
    // One request outstanding: the UI thread reads every line stored until it handles it.
    if (!m_refreshPending.exchange(true) && !PostMessageW(target, kRefreshMessage, 0, 0)) m_refreshPending = false;
    return;
  }
  m_refreshPending = false;  // before the count is read: a line stored after this asks again
  HWND list = m_list->GetHwnd();
  if (!list || !::IsWindow(list)) return;
  SCROLLINFO si{sizeof si, SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
  GetScrollInfo(list, SB_VERT, &si);
  // The two positions differ while the user drags the thumb. The view then stays put; otherwise it
  // follows the newest line to the bottom.
  const bool dragging = si.nTrackPos != si.nPos;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ::SendMessageW(list, LB_SETCOUNT, VisibleCountLocked(), 0);
  }
  if (!dragging) ::SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
}

LRESULT CWindowLogger::OnRefreshMessage(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Refresh posts with wParam 0; anything else under this number is left to the other handlers.
  if (wParam != 0) {
    handled = FALSE;
    return 0;
  }
  Refresh();
  return 0;
}

LRESULT CWindowLogger::OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Stops other threads from posting to the window as it goes away; their lines are still stored.
  m_postTarget = nullptr;
  handled = FALSE;
  return 0;
}

LRESULT CWindowLogger::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  if (!mis) return FALSE;
  // The list may ask for its row height while it is still being created, before its handle is
  // known; the panel's window serves then.
  HWND from = m_list->GetHwnd() ? m_list->GetHwnd() : m_hWnd;
  HDC dc = ::GetDC(from);
  HGDIOBJ old = SelectObject(dc, FontResource().GetFont());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ::ReleaseDC(from, dc);
  // A font height of 16 gives max(14, 8) + 6 = 20 pixels, and very small fonts still get 14.
  mis->itemHeight = static_cast<UINT>(std::max<int>(tm.tmHeight - 2, 8) + 6);
  return TRUE;
}

LRESULT CWindowLogger::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (!dis || !dis->hDC) return FALSE;
  // Held for the whole drawing, because entry points into the store and another thread could trim
  // it meanwhile.
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const LogEntry* entry = RowLocked(dis->itemID);
  if (!entry) return TRUE;  // trimmed since the list last counted
  HDC dc = dis->hDC;
  HGDIOBJ oldFont = SelectObject(dc, FontResource().GetFont());
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  RECT r = dis->rcItem;
  // Odd rows are slightly darker, which gives the list its stripes.
  const COLORREF fill = (dis->itemID & 1) ? ColorAdjustLuma(m_backColor, -25, TRUE) : m_backColor;
  HBRUSH brush = CreateSolidBrush(fill);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  if (dis->itemState & ODS_SELECTED) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    CAlphaBackBuffer buffer(108);
    // The highlight is drawn off screen and blended over the row, so the stripe shows through.
    // Icon and text come later and stay on top; if the buffer fails, the row is drawn without a
    // highlight.
    if (buffer.Create(dc, w, h)) {
      HDC mem = buffer.GetMemDC();
      const COLORREF base = (dis->itemState & ODS_FOCUS) ? m_focusSelectionColor : m_selectionColor;
      RECT all{0, 0, w, h};
      DrawBevelRect(mem, all, base, 0, 1);
      HPEN pen = CreatePen(PS_SOLID, 1, ColorAdjustLuma(base, -500, TRUE));
      HGDIOBJ oldPen = SelectObject(mem, pen);
      // The hollow brush lets Rectangle draw just the border and leaves the bevel inside intact.
      HGDIOBJ oldBrush = SelectObject(mem, GetStockObject(NULL_BRUSH));
      Rectangle(mem, 0, 0, w, h);
      SelectObject(mem, oldBrush);
      SelectObject(mem, oldPen);
      DeleteObject(pen);
      buffer.AlphaBlendTo(dc, r.left, r.top);
    }
  }
  r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  if (entry->level != 3 && m_images)
    ImageList_Draw(m_images, entry->level, dc, r.left, r.top + (r.bottom - r.top - 16) / 2 - 1, ILD_TRANSPARENT);
  // Room for the 16 pixel icon and a gap of 2, also left on rows without an icon so that all texts
  // line up.
  r.left += 18;
  r.top += 1;
  const COLORREF oldText = SetTextColor(dc, m_textColor);
  // The stored line keeps its line feed; it is not drawn.
  std::size_t n = entry->text.size();
  while (n > 0 && (entry->text[n - 1] == L'\n' || entry->text[n - 1] == L'\r')) --n;
  // DT_NOPREFIX shows an ampersand as it is instead of underlining the next character.
  DrawTextW(dc, entry->text.c_str(), static_cast<int>(n), &r, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS);
  SetTextColor(dc, oldText);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
  return TRUE;
}

void CWindowLogger::HandleContextMenu(CWin32PosArgs* args) {
  if (!GetAppContext()->GetCommandBar()) return;
  // Built at first use and kept for later ones; the destructor deletes it.
  if (!m_menu) {
    m_menu = new CVrnPopupMenu(0);
    auto* copy = new CVrnMenuItem(nullptr, 0);
    copy->SetText(LoadStringResource(kCopyTextId));
    copy->SetImageId(kCopyImageId);
    copy->OnClick.Add(new vrn::CEventHandlerImplT<CWindowLogger, CMenuEventArgs>(this, &CWindowLogger::OnCopyClicked));
    auto* clear = new CVrnMenuItem(nullptr, 0);
    clear->SetText(LoadStringResource(kClearTextId));
    clear->separatorBefore = true;
    clear->OnClick.Add(
        new vrn::CEventHandlerImplT<CWindowLogger, CMenuEventArgs>(this, &CWindowLogger::OnClearClicked));
    m_menu->AddChild(copy, false);
    m_menu->AddChild(clear, true);
  }
  POINT at = args ? args->point : POINT{-1, -1};
  if (at.x == -1 && at.y == -1) {  // from the keyboard: the list's corner
    RECT r{};
    ::GetWindowRect(m_list->GetHwnd(), &r);
    at = POINT{r.left, r.top};
  }
  m_menu->TrackPopup(m_list->GetHwnd(), at, false, false);
}

void CWindowLogger::OnCopyClicked(CMenuEventArgs*) { CopyToClipboard(); }
void CWindowLogger::OnClearClicked(CMenuEventArgs*) { Clear(); }

void CWindowLogger::HandleDoubleClick(CWin32Args*) {
  if (!OnEntryActivated.HasHandlers()) return;
  const int row = m_list->GetHwnd() ? m_list->GetCurSel() : -1;
  if (row < 0) return;
  // Handlers get a copy and run without the lock, so they may take their time or call back into
  // the log while entries are trimmed.
  LogEntry copy;
  if (!GetEntry(row, copy)) return;
  OnEntryActivated.Fire(&copy);
}

// Reports the selected row, or -1 without a list window. The argument is not used, so Clear can
// pass null, and the pointer given to handlers is valid only during the call.
void CWindowLogger::HandleSelectionChange(CWin32Args*) {
  if (!OnSelectionChanged.HasHandlers()) return;
  int row = m_list->GetHwnd() ? m_list->GetCurSel() : -1;
  OnSelectionChanged.Fire(&row);
}
