// A panel that stacks its children as pages in one rectangle (its client area
// less Border) and shows at most one of them, the current page. It has no
// layout engine: every page, shown or hidden, gets the page rectangle, and it
// measures as its largest page plus the inset, so switching never changes its
// size. Pages are owned as any container's children. UI thread only.
#pragma once

#include "common/ui/controls/panel.h"

class CVrnSwitchPanel : public CVrnPanelBase {
 public:
  CVrnSwitchPanel() = default;

  // The container's, then every page, labels included.
  void SetEnabled(bool enabled) override;
  // Added hidden; the first page becomes current.
  int AddChild(IVrnWindow* page) override;
  // The current page stays current under its new index; without one the new page becomes current.
  int InsertChild(int index, IVrnWindow* page) override;
  // A current page hands over to the one before it (the one after it when it was the first).
  void RemoveChild(IVrnWindow* page) override;
  void RemoveAllChildren() override;
  void OnAttach(HWND hwnd) override;
  void OnDetach() override;
  void Arrange(UINT flags) override;
  void InvalidateLayout() override;
  void ResetMeasure() override;
  // The panel's client rectangle less Border on every side.
  bool GetClientRect(RECT* rect) override;

  // Once the window exists: shows the page without laying it out.
  virtual void ShowPageWindow(int index);
  // Once the window exists: measures the page again, gives it the page rectangle and shows it.
  virtual void ShowPage(int index);

  int GetCurSel() const { return m_curSel; }
  // Out of range: no current page, and the page on view stays on view until another is shown.
  void SetCurSel(int index);
  void Select(int index) { SetCurSel(index); }
  // False for a window that is no page.
  bool SelectChild(IVrnWindow* page);
  IVrnWindow* GetCurrentChild();
  // Nothing for an index that is no page.
  void HidePage(int index);

 private:
  // The page just made visible; the one on view before it goes out of view.
  void Shown(IVrnWindow* page);

  int m_curSel = -1;
  // The page on view: it is not always the current one (an out-of-range selection leaves it visible).
  IVrnWindow* m_shown = nullptr;
};
