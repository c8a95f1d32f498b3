// Pages behind a row of tabs: a tab control ("VrnTabPanel" over
// "SysTabControl32") that hosts one switch panel holding the pages, with tab i
// standing for page i (its text and icon as they were when the tab was made).
// A user's choice of tab shows its page and then tells the subscribers; a
// choice from code moves tab and page without telling anybody. UI thread only.
#pragma once

#include "common/app/event.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/tab_control.h"

class CVrnTabPanel : public CVrnWindowImpl<CVrnTabPanel> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnTabPanel>;

  DECLARE_WND_SUPERCLASS(L"VrnTabPanel", WC_TABCONTROLW)

  // wParam the tab index; the handlers' answers change nothing: the change cannot be vetoed.
  vrn::CEvent<CWin32Args> SelChangingEvent;  // before the page changes, with the old index
  vrn::CEvent<CWin32Args> SelChangeEvent;    // after the new page is shown, with its index

  CVrnTabPanel();
  // The switch panel with the pages, then the tab icons (after the window that drew them).
  ~CVrnTabPanel() override;

  BEGIN_MSG_MAP(CVrnTabPanel)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The current page's focus; only without one the tab control's.
  HWND SetFocus() override;
  // Appends a page (the first becomes current) and, once the window exists, its tab.
  int AddChild(IVrnWindow* page) override;
  int AddPage(IVrnWindow* page) { return AddChild(page); }
  // Pages are added at the end only: does nothing.
  int InsertChild(int index, IVrnWindow* page) override;
  // The page and its tab go; the selection follows the page shown next. Nothing for a window that is no page.
  void RemoveChild(IVrnWindow* page) override;
  void RemovePage(IVrnWindow* page) { RemoveChild(page); }
  int GetChildCount() override;
  void AssignLayoutRoots(int interval, int depth) override;
  HWND CreateWindowHandle(HWND parent) override;
  void OnAttach(HWND hwnd) override;
  void OnDetach() override;
  void OnCreated() override;
  void InvalidateLayout() override;
  // The switch panel's size grown by the tab row and frame, and by 3 px a side across and 4 down.
  void ResetMeasure() override;

  // Places the switch panel in the display area, 3 px in across and 4 down.
  virtual void LayoutPages(UINT type, SIZE size);

  int GetPageIndex(IVrnWindow* page);
  IVrnWindow* GetPage(int index);
  int GetCurSel();
  // The page of the selected tab; null without one (or without the window).
  IVrnWindow* GetCurPage();
  // Negative: nothing.
  void SetCurSel(int index);
  int SelectPage(IVrnWindow* page);
  // Appends the icon to the tab image list (made on first use); -1 without an icon.
  int AddPageIcon(HICON icon);

  CVrnSwitchPanel* GetSwitchPanel() const { return m_pages; }

 private:
  void InsertTab(int index, IVrnWindow* page);
  LRESULT OnSizeMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void Fire(vrn::CEvent<CWin32Args>& event, int index);

  CVrnSwitchPanel* m_pages = nullptr;  // owned
  HIMAGELIST m_icons = nullptr;        // owned; the tab control only borrows it
};
