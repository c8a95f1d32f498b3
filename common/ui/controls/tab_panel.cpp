/*
 * Shows pages behind the tabs of a Win32 tab control. The pages live in an inner switch panel,
 * m_pages, whose window is a child of the tab window; tabs match its children by index, so both
 * must change together. Pages added before the window exists get their tabs in OnCreated. A user's
 * click arrives as a reflected notification and then moves m_pages, while a selection made in code
 * goes to m_pages first and then to the control.
 */
#include "common/ui/controls/tab_panel.h"

#include "platform/comctl/commctrl.h"
#include "platform/ui/paint.h"

CVrnTabPanel::CVrnTabPanel() {
  SetAlignX(kAlignFill);
  SetAlignY(kAlignFill);
  SetWeightX(1);
  SetWeightY(1);
  SetPreferredWidth(120);
  SetPreferredHeight(80);
  SetTabStop(true);
  SetStyle(GetStyle() | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TCS_TOOLTIPS | TCS_HOTTRACK);
  SetExStyle(GetExStyle() | WS_EX_CONTROLPARENT);
  m_pages = new CVrnSwitchPanel();
  m_pages->SetParent(this);
}

CVrnTabPanel::~CVrnTabPanel() {
  if (m_hWnd && ::IsWindow(m_hWnd)) Destroy();  // the window that draws the icons goes before them
  m_pages->Delete();
  m_pages = nullptr;
  // A tab control does not destroy its image list, so that is done here.
  if (m_icons) ImageList_Destroy(m_icons);
  m_icons = nullptr;
  SelChangingEvent.Clear();
  SelChangeEvent.Clear();
}

HWND CVrnTabPanel::SetFocus() {
  if (IVrnWindow* page = GetCurPage()) return page->SetFocus();
  return ImplBase::SetFocus();
}

int CVrnTabPanel::AddChild(IVrnWindow* page) {
  const int index = m_pages->AddChild(page);
  if (index >= 0 && m_hWnd) InsertTab(index, page);
  return index;
}

int CVrnTabPanel::InsertChild(int, IVrnWindow*) { return 0; }

void CVrnTabPanel::RemoveChild(IVrnWindow* page) {
  int index = 0;
  if (!m_pages->FindChild(page, index)) return;
  // The index was looked up first because the tab is deleted by it. By now the switch panel has
  // settled on its new current page, which is then sent to the control: deleting the selected tab
  // leaves the control without a selection.
  m_pages->RemoveChild(page);
  if (!m_hWnd) return;
  ::SendMessageW(m_hWnd, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
  ::SendMessageW(m_hWnd, TCM_SETCURSEL, static_cast<WPARAM>(m_pages->GetCurSel()), 0);
}

int CVrnTabPanel::GetChildCount() { return m_pages->GetChildCount(); }

void CVrnTabPanel::AssignLayoutRoots(int interval, int depth) { m_pages->AssignLayoutRoots(interval, depth + 1); }

HWND CVrnTabPanel::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  const DWORD style = GetStyle() != 0 ? GetStyle() : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

void CVrnTabPanel::OnAttach(HWND hwnd) {
  ImplBase::OnAttach(hwnd);
  // The switch panel needs the tab window as its parent, so it is created after the base attaches
  // and destroyed before the base detaches.
  m_pages->Create(hwnd);
}

void CVrnTabPanel::OnDetach() {
  m_pages->Destroy();
  ImplBase::OnDetach();
}

void CVrnTabPanel::OnCreated() {
  ImplBase::OnCreated();
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  // Redraw is off during the loop, so that the control does not repaint for each tab.
  for (int i = 0; i < m_pages->GetChildCount(); ++i) InsertTab(i, m_pages->GetChild(i));
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
}

void CVrnTabPanel::InvalidateLayout() { m_pages->GetLayoutableItem()->InvalidateLayout(); }

void CVrnTabPanel::ResetMeasure() {
  IVrnLayoutableItem* pages = m_pages->GetLayoutableItem();
  pages->ResetMeasure();
  SIZE size{};
  pages->GetMeasuredSize(&size);
  RECT r{0, 0, size.cx, size.cy};
  if (m_hWnd) ::SendMessageW(m_hWnd, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  // The 6 and 8 are twice the 3 and 4 that LayoutPages leaves around the pages. Without a window
  // the tabs' own room is not counted: pages of 200x100 measure 206x108.
  m_measured = SIZE{r.right - r.left + 6, r.bottom - r.top + 8};
  m_flags &= ~kFlagMeasureStale;
}

void CVrnTabPanel::LayoutPages(UINT type, SIZE size) {
  // The control handles the new size first, because the TCM_ADJUSTRECT below depends on how its
  // tabs are laid out.
  ImplBase::DefWindowProc(WM_SIZE, type, MAKELPARAM(size.cx, size.cy));
  const int current = m_pages->GetCurSel();
  if (::SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0) != current)
    ::SendMessageW(m_hWnd, TCM_SETCURSEL, static_cast<WPARAM>(current), 0);
  RECT r{};
  if (!GetClientRect(&r) || r.right <= r.left || r.bottom <= r.top) return;
  ::SendMessageW(m_hWnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  // A display area of {4, 24, 296, 196} gives the pages {7, 28, 293, 192}.
  m_pages->SetWindowRect(RECT{r.left + 3, r.top + 4, r.right - 3, r.bottom - 4});
}

int CVrnTabPanel::GetPageIndex(IVrnWindow* page) {
  int index = -1;
  return m_pages->FindChild(page, index) ? index : -1;
}

IVrnWindow* CVrnTabPanel::GetPage(int index) { return m_pages->GetChild(index); }

int CVrnTabPanel::GetCurSel() { return m_pages->GetCurSel(); }

IVrnWindow* CVrnTabPanel::GetCurPage() {
  // The answer comes from the control and not from m_pages, so without a window there is no page
  // here, though GetCurSel may still give an index.
  if (!m_hWnd) return nullptr;
  return m_pages->GetChild(static_cast<int>(::SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0)));
}

// Fires no event, since TCM_SETCURSEL sends no TCN_SELCHANGING or TCN_SELCHANGE. Without a window
// only m_pages is set; LayoutPages brings the control in line later.
void CVrnTabPanel::SetCurSel(int index) {
  if (index < 0) return;
  m_pages->Select(index);
  if (m_hWnd) ::SendMessageW(m_hWnd, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int CVrnTabPanel::SelectPage(IVrnWindow* page) {
  const int index = GetPageIndex(page);
  if (index >= 0) SetCurSel(index);
  return 0;
}

int CVrnTabPanel::AddPageIcon(HICON icon) {
  if (!icon || !m_hWnd) return -1;
  auto list = reinterpret_cast<HIMAGELIST>(::SendMessageW(m_hWnd, TCM_GETIMAGELIST, 0, 0));
  if (!list) {
    // A window made again takes up the list of the one before.
    if (!m_icons) m_icons = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
    if (!m_icons) return -1;
    list = m_icons;
    ::SendMessageW(m_hWnd, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
  }
  // The -1 appends the icon. The result is its index, or -1 on failure, which InsertTab passes on
  // as a tab without an image.
  return ImageList_ReplaceIcon(list, -1, icon);
}

void CVrnTabPanel::InsertTab(int index, IVrnWindow* page) {
  if (!page) return;
  std::wstring text = page->GetText();
  TCITEMW item{};
  item.mask = TCIF_IMAGE | TCIF_PARAM;
  if (!text.empty()) {
    item.mask |= TCIF_TEXT;
    item.pszText = text.data();
  }
  item.iImage = AddPageIcon(page->GetImage());
  item.lParam = reinterpret_cast<LPARAM>(page);
  ::SendMessageW(m_hWnd, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

LRESULT CVrnTabPanel::OnSizeMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (m_flags & kFlagCreating) return 0;  // the owner lays the tree out once it is made
  LayoutPages(static_cast<UINT>(wParam), SIZE{LOWORD(static_cast<std::uintptr_t>(lParam)),
                                              HIWORD(static_cast<std::uintptr_t>(lParam))});
  return 0;
}

LRESULT CVrnTabPanel::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header || (header->code != TCN_SELCHANGING && header->code != TCN_SELCHANGE)) {
    handled = FALSE;
    return 0;
  }
  // The control reports the old tab during TCN_SELCHANGING and the new one during TCN_SELCHANGE: a
  // click from tab 0 to tab 2 fires 0, then 2. Both return 0, which lets the change go on, so a
  // handler cannot stop it.
  const int index = static_cast<int>(::SendMessageW(m_hWnd, TCM_GETCURSEL, 0, 0));
  if (header->code == TCN_SELCHANGING) {
    if (SelChangingEvent.HasHandlers()) Fire(SelChangingEvent, index);
  } else {
    // Switched before the event fires, so that handlers find the new page current.
    m_pages->Select(index);
    Fire(SelChangeEvent, index);
  }
  return 0;
}

void CVrnTabPanel::Fire(vrn::CEvent<CWin32Args>& event, int index) {
  CWin32Args args;
  args.sender = this;
  args.handled = true;
  // Widened with its sign, so that -1 casts back to -1. The args live on this stack frame, so a
  // handler must not keep the pointer.
  args.wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(index));
  event.Fire(&args);
}
