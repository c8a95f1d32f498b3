// Paged dialogs: an OK/Cancel dialog whose content is a set of pages under
// tabs, one page on view at a time. OK asks every page to validate, in the
// order they were added, stopping at the first that refuses (it tells the user
// itself), then has every page store its edits; Cancel tells every page. The
// pages belong to whoever made them (dialogs hold them as members and take
// them out again with RemovePage, last first, in their destructors); the list
// only points at them. Ctrl+Tab and Ctrl+Shift+Tab step through the pages,
// round at either end. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/core/ui_builder.h"

struct IVrnPagedDialog;

struct IVrnPage {
  virtual IVrnWindow* GetWindow() = 0;
  virtual void Delete() = 0;
  virtual IVrnPagedDialog* GetPagedDialog() = 0;
  virtual void SetPagedDialog(IVrnPagedDialog* dialog) = 0;
  // True when the page consumed the message (the modal loop's look before the dialog's own keys).
  virtual bool PreTranslateMessage(MSG* msg) = 0;
  // Once, when the dialog initialises.
  virtual void OnInitPage() = 0;
  // False refuses the OK; the page shows why itself.
  virtual bool Validate() = 0;
  virtual void Apply() = 0;
  virtual void OnCancel() = 0;
  // Makes this page the one on view.
  virtual void Activate() = 0;
  // What another page sends with NotifyPages; code and parameter are the pages' own convention.
  virtual void OnNotify(int code, std::intptr_t parameter) = 0;

 protected:
  ~IVrnPage() = default;
};

struct IVrnPagedDialog : IVrnDialog {
  // A null page and a page of a dialog (this one included) are ignored.
  virtual void AddPage(IVrnPage* page) = 0;
  // A null page and a page of another dialog (or none) are ignored.
  virtual void RemovePage(IVrnPage* page) = 0;
  // Null outside 0 .. count - 1.
  virtual IVrnPage* GetPage(int index) = 0;
  virtual int GetPageCount() = 0;
  // -1 for null and for a page that is not in the list.
  virtual int GetPageIndex(IVrnPage* page) = 0;
  virtual IVrnPage* GetActivePage() = 0;
  virtual void SetActivePage(IVrnPage* page) = 0;
  // OnNotify of every page but the one to skip, in list order; the page count.
  virtual int NotifyPages(IVrnPage* skip, int code, std::intptr_t parameter) = 0;

 protected:
  ~IVrnPagedDialog() = default;
};

// The page list and the OK and Cancel across it; the tabbed form below shows the pages.
class CVrnPagedDialogBase : public CVrnOkCancelDialog, public IVrnPagedDialog {
 public:
  CVrnPagedDialogBase() = default;
  ~CVrnPagedDialogBase() override = default;  // the list only: the pages are their makers'

  // IVrnDialog, as the dialog base's.
  HWND GetHwnd() override { return m_hWnd; }
  IVrnWindow* GetWindow() override { return this; }
  void Delete() override { CVrnBaseDialog::Delete(); }
  void SetDefaultButton(IVrnPushButton* button) override { CVrnOkCancelDialog::SetDefaultButton(button); }
  void RunModal() override { CVrnBaseDialog::RunModal(); }
  void Hook() override {}

  // IVrnPagedDialog.
  void AddPage(IVrnPage* page) override;
  void RemovePage(IVrnPage* page) override;
  IVrnPage* GetPage(int index) override;
  int GetPageCount() override { return static_cast<int>(m_pages.size()); }
  int GetPageIndex(IVrnPage* page) override;
  int NotifyPages(IVrnPage* skip, int code, std::intptr_t parameter) override;

  // The OK/Cancel dialog's operations, across the pages.
  bool OnInitDialog() override;
  bool Validate() override;
  void Apply() override;
  void OnCancel() override;

 private:
  std::vector<IVrnPage*> m_pages;  // in the order of adding; not owned
};

class CVrnPagedDialog : public CVrnPagedDialogBase {
 public:
  // Fixed in size, at least 400 x 380 inside; the tab panel in row 1 above the buttons.
  CVrnPagedDialog();

  // The page's tab comes only when the list took the page.
  void AddPage(IVrnPage* page) override;
  void RemovePage(IVrnPage* page) override;
  IVrnPage* GetActivePage() override;
  // Nothing for null or a page without a tab here.
  void SetActivePage(IVrnPage* page) override;

  bool OnInitDialog() override;
  // Ctrl+Tab and Ctrl+Shift+Tab, then the active page, then the dialog base.
  bool PreTranslateModal(MSG* msg) override;

  virtual int GetActivePageIndex();
  virtual void SetActivePageIndex(int index);

  CVrnTabPanel& GetTabPanel() { return *m_tabs; }

 private:
  void OnTabChanged(CWin32Args*);
  // One page on, or back, round at either end.
  void StepPage(bool back);
  // The active page's window to the top, the focus to the tab panel.
  void ShowActivePage();

  CVrnTabPanel* m_tabs;  // owned through the root panel
};

// The base of every page: a panel that the dialog's Tab key walks into, whose controls find the paged dialog.
class CVrnPagedDialogPage : public CVrnPanel, public IVrnPage {
 public:
  CVrnPagedDialogPage();

  // IVrnPage.
  IVrnWindow* GetWindow() override { return this; }
  void Delete() override { delete this; }
  IVrnPagedDialog* GetPagedDialog() override { return m_dialog; }
  void SetPagedDialog(IVrnPagedDialog* dialog) override { m_dialog = dialog; }
  bool PreTranslateMessage(MSG*) override { return false; }
  // The tab-page background while visual styles are active. Pages that override it call it first.
  void OnInitPage() override;
  bool Validate() override { return true; }
  void Apply() override {}
  void OnCancel() override {}
  void Activate() override;
  void OnNotify(int, std::intptr_t) override {}

  // The paged dialog once added; before that, what the panel would answer.
  IVrnDialog* GetDialog() override;

 private:
  IVrnPagedDialog* m_dialog = nullptr;
};

// A page whose controls come from a UI description resource, built at once by the constructor.
class CVrnPagedDialogLayoutPage : public CVrnPagedDialogPage {
 public:
  // The name is not copied (callers pass a literal); the builder takes the extension factory over.
  explicit CVrnPagedDialogLayoutPage(const wchar_t* resourceName, IVrnCtrlFactoryEx* extension = nullptr);
  ~CVrnPagedDialogLayoutPage() override;

  IVrnWindow* FindControl(std::string_view name) const { return m_builder->FindControl(name); }
  template <class T>
  T* GetControl(const char* name, T*& out) const {
    return m_builder->GetControl(name, out);
  }
  const wchar_t* GetResourceName() const { return m_resourceName; }

 private:
  const wchar_t* m_resourceName;
  CDefaultUIBuilder* m_builder;  // owned
};
