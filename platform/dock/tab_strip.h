// The docking kit's tab strip: one row of tabs (text, image, tip, colour)
// above or below the pages it stands for, with scroll buttons when the tabs
// do not fit and an optional close button, drawn in a flat look of its own.
// Selecting with notification asks the parent first (CTCN_SELCHANGING, an
// answer of 1 refuses) and then tells it (CTCN_SELCHANGE); a press on a tab
// sends NM_CLICK / NM_RCLICK before it selects, and a release over the
// pressed close button sends CTCN_CLOSE. The strip's state lives in
// CTabStripCore; CDotNetTabCtrlImpl puts it behind a window class of the
// deriving class's choosing, which may hook the width of a tab and the
// settings refresh. UI thread only.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/types.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"
#include "platform/ui/window_impl.h"

namespace plat::dock {

// Styles of the strip window.
inline constexpr DWORD CTCS_SCROLL = 0x0001;           // scroll buttons when the tabs overflow
inline constexpr DWORD CTCS_BOTTOM = 0x0002;           // tabs below the pages: the edge line at the top
inline constexpr DWORD CTCS_CLOSEBUTTON = 0x0008;
inline constexpr DWORD CTCS_BOLDSELECTEDTAB = 0x2000;
inline constexpr DWORD CTCS_TOOLTIPS = 0x4000;

// Notification codes, in WM_NOTIFY to the parent.
inline constexpr UINT CTCN_SELCHANGE = static_cast<UINT>(-551);
inline constexpr UINT CTCN_SELCHANGING = static_cast<UINT>(-552);
inline constexpr UINT CTCN_CLOSE = static_cast<UINT>(-565);
inline constexpr UINT NM_RCLICK = static_cast<UINT>(-5);

// The record of CTCN_SELCHANGING and CTCN_SELCHANGE: old and new index, point (-1, -1).
struct NMCTC2ITEMS {
  NMHDR hdr;
  int iItem1;
  int iItem2;
  POINT pt;
};
// The record of NM_CLICK, NM_RCLICK (the tab pressed, the client point) and CTCN_CLOSE (the current tab).
struct NMCTCITEM {
  NMHDR hdr;
  int iItem;
  POINT pt;
};

// The strip's copy of one tab.
struct CTabViewTabItem {
  std::wstring text;
  int image = -1;
  std::wstring toolTip;
  COLORREF color = static_cast<COLORREF>(-1);  // -1: the strip's colours
};

// Metrics of the row.
inline constexpr int kTabStripMargin = 2;        // left of the first tab
inline constexpr int kTabStripButtonWidth = 15;  // each scroll or close button
inline constexpr int kTabStripTextPadding = 6;   // each side of a tab's content
inline constexpr int kTabStripImageGap = 3;      // between image and text
inline constexpr int kTabStripScrollStep = 40;   // pixels per press of a scroll button

// Parts the hit test of the buttons knows.
enum class TabStripPart { kNone, kTab, kScrollLeft, kScrollRight, kClose };

class CTabStripCore {
 public:
  CTabStripCore();
  virtual ~CTabStripCore();
  CTabStripCore(const CTabStripCore&) = delete;
  CTabStripCore& operator=(const CTabStripCore&) = delete;

  // The index the tab got (at or past the end appends, below 0 the front); select: with notification. The
  // first tab of an empty strip becomes current without one.
  int InsertItem(int index, const CTabViewTabItem& item, bool select = false);
  // False outside the tabs. The current tab moves to its neighbour (the one before, else the one after).
  bool DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  // Null outside the tabs; the tab is measured again at the next UpdateLayout, which the caller calls.
  CTabViewTabItem* GetItem(int index);
  int GetCurSel() const { return m_curSel; }
  // With notify the parent is asked and told; without, it is not. Out of range (or -1): no current tab.
  // The index that was current before; -1 when refused.
  int SetCurSel(int index, bool notify = true);
  // The tab under a client point; -1 when none.
  int HitTest(POINT client) const;
  TabStripPart HitTestPart(POINT client) const;
  // The tab's rectangle in client coordinates as shown (scrolled); false outside the tabs.
  bool GetItemRect(int index, RECT& rect) const;
  // The part of the row the tabs may use: the client width less the margin and the button area.
  RECT GetTabAreaRect() const;
  bool GetButtonRect(TabStripPart part, RECT& rect) const;
  // Not owned; the previous one.
  HIMAGELIST SetImageList(HIMAGELIST list);
  HIMAGELIST GetImageList() const { return m_images; }
  bool GetOutlinedEdge() const { return m_outlined; }
  void SetOutlinedEdge(bool on) { m_outlined = on; }
  bool GetSelectedGradient() const { return m_gradient; }
  void SetSelectedGradient(bool on) { m_gradient = on; }
  bool IsSelectingByMouse() const { return m_selectingByMouse; }
  bool CanScroll() const { return m_overflow; }
  int GetScrollOffset() const { return m_scroll; }
  // Widths and places of the tabs, the scroll limits and the tips' rectangles; then a repaint.
  void UpdateLayout();
  // Between the two, changes lay nothing out; EndUpdate lays out once (for filling or emptying a strip).
  void BeginUpdate() { ++m_updating; }
  void EndUpdate();
  // Every tab measured again (after the image list gained images), then UpdateLayout.
  void RemeasureAll();
  // The background brush the strip paints with (the kit's own or the one a hook set).
  HBRUSH GetBackgroundBrush() const { return m_background; }
  // The strip's tool tip (made with CTCS_TOOLTIPS); null without one.
  HWND GetToolTips() const { return m_tip; }

  // Every message of the strip's window; handled false leaves it to the default procedure.
  LRESULT HandleStripMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

 protected:
  // The width of a tab: natural is the kit's (image, text and padding), available the tab area's width.
  virtual int CalcTabWidth(int index, int natural, int available);
  // The settings refresh: fonts, colours and the default background brush. A hook calls it first.
  virtual void OnSettingsChanged();
  // Replaces the background brush (owned from then on).
  void SetBackgroundBrush(HBRUSH brush);

  HWND m_strip = nullptr;

 private:
  struct Layout;
  int NaturalWidth(HDC dc, const CTabViewTabItem& item) const;
  void EnsureVisible(int index);
  void ClampScroll();
  void Paint(HDC dc);
  void PaintTab(HDC dc, int index, const RECT& rect);
  void PaintButton(HDC dc, TabStripPart part);
  LRESULT Notify(UINT code, int index, POINT at);
  LRESULT NotifySelection(UINT code, int oldIndex, int newIndex);
  void Press(int index, POINT at, UINT code);
  void MakeToolTip();
  void UpdateTips();
  void Destroyed();
  void ReleaseResources();

  std::vector<CTabViewTabItem> m_items;
  std::vector<int> m_widths;  // one per tab, from UpdateLayout
  std::vector<int> m_natural;  // the kit's width of each tab in the normal font; -1 until measured
  int m_curSel = -1;
  int m_scroll = 0;           // pixels the row is moved to the left
  int m_totalWidth = 0;
  bool m_overflow = false;
  bool m_outlined = false;
  bool m_gradient = true;
  bool m_selectingByMouse = false;
  TabStripPart m_pressed = TabStripPart::kNone;
  TabStripPart m_hot = TabStripPart::kNone;
  HIMAGELIST m_images = nullptr;
  HFONT m_font = nullptr;      // owned
  HFONT m_boldFont = nullptr;  // owned
  HBRUSH m_background = nullptr;  // owned
  HWND m_tip = nullptr;
  int m_tipTabs = 0;  // tab tools currently in the tip
  int m_updating = 0;
};

// The strip window: T derives from it and names its window class (DECLARE_WND_CLASS_EX).
template <class T, class TItem = CTabViewTabItem, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CDotNetTabCtrlImpl : public CWindowImpl<T, TBase, TWinTraits>, public CTabStripCore {
  static_assert(std::is_same_v<TItem, CTabViewTabItem>, "the strip keeps CTabViewTabItem copies");

 public:
  BEGIN_MSG_MAP(CDotNetTabCtrlImpl)
    lResult = this->HandleStripMessage(hWnd, uMsg, wParam, lParam, bHandled);
    if (bHandled) return TRUE;
  END_MSG_MAP()
};

}  // namespace plat::dock
