/*
 * Keeps a list of pages, carries a dialog's start, OK and Cancel across them, and shows them under
 * tabs. A page's back pointer and its place in the list change together, and the tabbed dialog
 * adds or removes the tab in the same call. The selected tab's index is used as the index into the
 * list, so tabs and list must stay in the same order.
 */
#include "common/ui/controls/paged_dialog.h"

#include <algorithm>
#include <string>

#include "common/ui/core/theme.h"
#include "platform/comctl/tab_control.h"
#include "platform/ui/input.h"

namespace {
constexpr DWORD kTabPageTexture = 6;  // ETDT_ENABLE | ETDT_USETABTEXTURE
}  // namespace

void CVrnPagedDialogBase::AddPage(IVrnPage* page) {
  // A set back pointer means the page is already in a list, which keeps out duplicates and pages
  // of other dialogs.
  if (!page || page->GetPagedDialog()) return;
  m_pages.push_back(page);
  page->SetPagedDialog(this);
}

void CVrnPagedDialogBase::RemovePage(IVrnPage* page) {
  if (!page || page->GetPagedDialog() != static_cast<IVrnPagedDialog*>(this)) return;
  page->SetPagedDialog(nullptr);
  m_pages.erase(std::remove(m_pages.begin(), m_pages.end(), page), m_pages.end());
}

IVrnPage* CVrnPagedDialogBase::GetPage(int index) {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CVrnPagedDialogBase::GetPageIndex(IVrnPage* page) {
  if (!page) return -1;
  const auto found = std::find(m_pages.begin(), m_pages.end(), page);
  return found == m_pages.end() ? -1 : static_cast<int>(found - m_pages.begin());
}

// Returns the count after the calls, so changes made by the pages show in it. A page removed
// during the walk is still called and must live until the walk ends.
int CVrnPagedDialogBase::NotifyPages(IVrnPage* skip, int code, std::intptr_t parameter) {
  // A page may add or remove pages from its OnNotify: walk a copy.
  const std::vector<IVrnPage*> pages = m_pages;
  for (IVrnPage* page : pages)
    if (page != skip) page->OnNotify(code, parameter);
  return GetPageCount();
}

bool CVrnPagedDialogBase::OnInitDialog() {
  CVrnOkCancelDialog::OnInitDialog();
  for (IVrnPage* page : std::vector<IVrnPage*>(m_pages)) page->OnInitPage();
  return false;
}

// Walks the list itself, not a copy, so a page must not add or remove pages from its Validate. The
// dialog's own check runs only when no page has refused.
bool CVrnPagedDialogBase::Validate() {
  for (IVrnPage* page : m_pages)
    if (!page->Validate()) return false;
  return CVrnOkCancelDialog::Validate();
}

// The dialog applies before its pages do; OnCancel goes the other way round and tells the pages
// first.
void CVrnPagedDialogBase::Apply() {
  CVrnOkCancelDialog::Apply();
  for (IVrnPage* page : std::vector<IVrnPage*>(m_pages)) page->Apply();
}

void CVrnPagedDialogBase::OnCancel() {
  for (IVrnPage* page : std::vector<IVrnPage*>(m_pages)) page->OnCancel();
  CVrnOkCancelDialog::OnCancel();
}

CVrnPagedDialog::CVrnPagedDialog() {
  SetPreferredWidth(400);
  SetPreferredHeight(380);
  m_tabs = new CVrnTabPanel();
  m_tabs->SetLayoutRow(1);
  m_tabs->SelChangeEvent =
      new vrn::CEventHandlerImplT<CVrnPagedDialog, CWin32Args>(this, &CVrnPagedDialog::OnTabChanged);
  GetRootPanel().AddChild(m_tabs);
}

void CVrnPagedDialog::AddPage(IVrnPage* page) {
  // Has to be read before the base call, which sets the back pointer: afterwards a new page and
  // one that was here already look the same.
  const bool free = page && !page->GetPagedDialog();
  CVrnPagedDialogBase::AddPage(page);
  // A page the list refused (it is in a dialog already) keeps its one tab where it is.
  if (free && page->GetPagedDialog() == static_cast<IVrnPagedDialog*>(this)) m_tabs->AddPage(page->GetWindow());
}

void CVrnPagedDialog::RemovePage(IVrnPage* page) {
  // The tab goes first, because the base call clears the back pointer this test reads.
  if (page && page->GetPagedDialog() == static_cast<IVrnPagedDialog*>(this)) m_tabs->RemovePage(page->GetWindow());
  CVrnPagedDialogBase::RemovePage(page);
}

// With no tab selected the index is -1, and GetPage answers null.
IVrnPage* CVrnPagedDialog::GetActivePage() { return GetPage(m_tabs->GetCurSel()); }

void CVrnPagedDialog::SetActivePage(IVrnPage* page) {
  if (!page || m_tabs->GetPageIndex(page->GetWindow()) < 0) return;
  m_tabs->SelectPage(page->GetWindow());
}

int CVrnPagedDialog::GetActivePageIndex() { return m_tabs->GetCurSel(); }

void CVrnPagedDialog::SetActivePageIndex(int index) { m_tabs->SetCurSel(index); }

bool CVrnPagedDialog::OnInitDialog() {
  CVrnPagedDialogBase::OnInitDialog();
  ShowActivePage();
  return false;
}

void CVrnPagedDialog::ShowActivePage() {
  IVrnPage* active = GetActivePage();
  IVrnWindow* window = active ? active->GetWindow() : nullptr;
  // The page may not have a window yet; the tab panel is given the focus either way.
  if (window && window->GetHwnd()) ::BringWindowToTop(window->GetHwnd());
  m_tabs->SetFocus();
}

void CVrnPagedDialog::OnTabChanged(CWin32Args*) { ShowActivePage(); }

// Takes count and selection from the tab control. With three tabs, a step on from 2 gives 3 and
// wraps to 0, and a step back from 0 gives -1 and wraps to 2.
void CVrnPagedDialog::StepPage(bool back) {
  HWND tabs = m_tabs->GetHwnd();
  const int count = tabs ? static_cast<int>(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)) : 0;
  if (count <= 0) return;
  const int current = static_cast<int>(::SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
  int next = back ? current - 1 : current + 1;
  if (next < 0) next = count - 1;
  if (next >= count) next = 0;
  m_tabs->SetCurSel(next);
  ShowActivePage();
}

bool CVrnPagedDialog::PreTranslateModal(MSG* msg) {
  // Messages for windows outside this dialog are left alone.
  if (!m_hWnd || !msg->hwnd || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))) return false;
  // Tested before the active page sees the message, so a page cannot take Ctrl+Tab for itself.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && (::GetKeyState(static_cast<int>(VK_CONTROL)) & 0x8000)) {
    StepPage((::GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000) != 0);
    return true;
  }
  if (IVrnPage* active = GetActivePage(); active && active->PreTranslateMessage(msg)) return true;
  return CVrnPagedDialogBase::PreTranslateModal(msg);
}

CVrnPagedDialogPage::CVrnPagedDialogPage() {
  // WS_CLIPSIBLINGS keeps pages that overlap in the same place from painting over one another.
  SetStyle(GetStyle() | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  SetExStyle(GetExStyle() | WS_EX_CONTROLPARENT);
}

void CVrnPagedDialogPage::OnInitPage() {
  CVrnTheme& theme = CVrnTheme::Instance();
  if (m_hWnd && theme.IsThemeActive()) theme.EnableThemeDialogTexture(m_hWnd, kTabPageTexture);
}

void CVrnPagedDialogPage::Activate() {
  if (m_dialog) m_dialog->SetActivePage(this);
}

IVrnDialog* CVrnPagedDialogPage::GetDialog() { return m_dialog ? m_dialog : CVrnPanel::GetDialog(); }

CVrnPagedDialogLayoutPage::CVrnPagedDialogLayoutPage(const wchar_t* resourceName, IVrnCtrlFactoryEx* extension)
    : m_resourceName(resourceName) {
  // A null name becomes an empty string, since a std::wstring cannot be built from a null pointer.
  m_builder = new CDefaultUIBuilder(std::wstring(resourceName ? resourceName : L""), this, extension);
}

// The builder was given this page, and it is deleted while the panel base still exists.
CVrnPagedDialogLayoutPage::~CVrnPagedDialogLayoutPage() { delete m_builder; }
