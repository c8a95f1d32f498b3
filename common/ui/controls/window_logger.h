// The log in a window: a panel holding one owner-drawn list of the newest
// log lines, and at the same time a log sink ("win_logger") that the log
// manager feeds from any thread. Lines are stored at once under the lock;
// the list (UI thread only) learns the new count when the UI thread
// refreshes, which other threads ask for with one WM_APP+25 at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "common/app/event.h"
#include "common/app/log_mgr.h"
#include "common/ui/controls/list_box.h"
#include "common/ui/controls/panel.h"
#include "platform/com/unknown.h"
#include "platform/gdi/imagelist.h"

class CVrnPopupMenu;
struct CMenuEventArgs;

class CWindowLogger : public com::CComObjectRootEx<com::SingleThreadModel>, public CVrnPanel, public CLogger {
 public:
  struct LogEntry {
    std::wstring text;
    std::int32_t level = 3;  // 0 error, 1 warning, 2 information, 3 a plain line without icon
    std::uintptr_t userValue = 0;
  };

  class CItemFilter {
   public:
    virtual ~CItemFilter() = default;
    virtual bool Match(const LogEntry& entry) = 0;
  };
  class CItemFilterByType : public CItemFilter {
   public:
    CItemFilterByType(bool errors, bool warnings, bool information);
    bool Match(const LogEntry& entry) override;

   private:
    unsigned m_bits = 0;
  };

  static constexpr std::size_t kMaxEntries = 205000;
  static constexpr std::size_t kTrimCount = 5000;
  // The entries' memory is bounded too: lines of 2,000 characters reached gigabytes long before the count
  // (lines of up to some 250 characters meet the count first). Past the bound the oldest go until a
  // sixteenth of it is free.
  static constexpr std::size_t kMaxBytes = 256u << 20;
  // What an entry counts against kMaxBytes.
  static std::size_t EntryBytes(const LogEntry& e) { return sizeof(LogEntry) + e.text.size() * sizeof(wchar_t); }
  // What the entries count now.
  std::size_t GetStoredBytes();
  static constexpr UINT kRefreshMessage = WM_APP + 25;

  // With one reference, or null.
  static CWindowLogger* CreateInstance();

  CWindowLogger();
  ~CWindowLogger() override;
  static const com::InterfaceEntry* GetEntries();

  BEGIN_MSG_MAP(CWindowLogger)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(kRefreshMessage, OnRefreshMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyMessage)
    CHAIN_MSG_MAP(CVrnPanelBase)
  END_MSG_MAP()

  // The owner's reference: a container that deletes its children lets go of it.
  void Delete() override;
  // On the creating thread only.
  HWND Create(HWND parent) override;
  void Write(const LogRecord* record) override;
  // The log window shows what the program logged before the window existed.
  bool TakesStartupLines() override { return true; }

  virtual void SetRowBackColor(COLORREF color);
  virtual void SetRowTextColor(COLORREF color);
  virtual void SetSelectionColor(COLORREF color);
  virtual void SetFocusSelectionColor(COLORREF color);

  // Any thread.
  void AddEntry(const LogEntry& entry);
  // One plain line per "\n"-separated part.
  void AddText(const std::wstring& text);
  void Clear();
  void CopyToClipboard();
  bool GetEntry(int row, LogEntry& entry);
  bool GetSelectedEntry(LogEntry& entry);
  std::size_t GetEntries(std::deque<LogEntry>& out);
  void SetEntries(const std::deque<LogEntry>& entries);
  // Owned from then on; null shows every entry.
  void SetFilter(CItemFilter* filter);
  CItemFilter* GetFilter() { return m_filter; }

  COLORREF GetRowBackColor() const { return m_backColor; }
  COLORREF GetRowTextColor() const { return m_textColor; }
  COLORREF GetSelectionColor() const { return m_selectionColor; }
  COLORREF GetFocusSelectionColor() const { return m_focusSelectionColor; }
  std::uint64_t GetErrorCount();
  std::uint64_t GetWarningCount();
  std::uint64_t GetInformationCount();
  void SetListClientEdge(bool edge);
  bool AddIcon(int resourceId);
  bool AddBitmap(int resourceId);

  CVrnListBox* GetList() { return m_list; }
  // Rows the list shows: the filtered entries, or all.
  std::size_t GetVisibleCount();

  vrn::CEvent<LogEntry> OnEntryActivated;
  vrn::CEvent<int> OnSelectionChanged;

 private:
  void CreateList();
  void MakeRoom(std::size_t n, std::size_t bytes);
  void Append(LogEntry entry);  // under the lock: counted, filtered, stored
  void Count(std::int32_t level, int by);
  void Refresh();
  std::size_t VisibleCountLocked() const;
  const LogEntry* RowLocked(std::size_t row) const;

  void HandleContextMenu(CWin32PosArgs* args);
  void HandleDoubleClick(CWin32Args* args);
  void HandleSelectionChange(CWin32Args* args);
  void OnCopyClicked(CMenuEventArgs* args);
  void OnClearClicked(CMenuEventArgs* args);

  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnRefreshMessage(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled);

  COLORREF m_backColor;
  COLORREF m_textColor;
  COLORREF m_selectionColor = RGB(225, 225, 225);
  COLORREF m_focusSelectionColor = RGB(206, 237, 244);
  std::uint64_t m_errors = 0;
  std::uint64_t m_warnings = 0;
  std::uint64_t m_information = 0;
  CVrnListBox* m_list = nullptr;  // the panel's child
  CVrnPopupMenu* m_menu = nullptr;
  std::deque<LogEntry> m_entries;
  std::size_t m_bytes = 0;  // EntryBytes of every entry
  std::recursive_mutex m_lock;  // the entries, the filtered index, the counts, the filter
  HIMAGELIST m_images = nullptr;
  CItemFilter* m_filter = nullptr;
  std::deque<std::uint64_t> m_filtered;
  DWORD m_thread = 0;
  std::atomic<HWND> m_postTarget{nullptr};     // the panel's window while it exists, for other threads
  std::atomic<bool> m_refreshPending{false};  // one WM_APP+25 outstanding at most
};
