/*
 * Joins a tab bar and a switch panel into one control in which a page and its tab share an index,
 * and the tab's data is the page's window object. A selection made in the bar arrives in
 * OnBarSelChanged, which switches the panel and then raises the control's own event; SelectPage
 * goes the other way, panel first. Both parts are children of the underlying panel, while the
 * public child methods deal in pages. The bar's selection events are off while windows are created
 * or rearranged.
 */
#include "common/ui/docking/tab_control.h"

#include "platform/ui/input.h"

namespace {
constexpr int kPropCloseButton = 4;
constexpr int kPropScrollButtons = 6;
constexpr int kPropTabPlacement = 19;
constexpr int kPropCellSpacingMask = 63;
constexpr int kEdgeSunken = 2;

template <class Args>
using Handler = vrn::CEventHandlerImplT<CVrnTabControl, Args>;
}  // namespace

CVrnTabControl::CVrnTabControl() : m_bar(new CVrnTabBar()), m_pages(new CVrnSwitchPanel()) {
  m_bar->SetCloseButton(false);
  m_bar->SetScrollButtons(true);
  m_bar->SetTabPlacement(2);
  CVrnPanel::SetIntProperty(kPropCellSpacingMask, 0);
  // Rows and edges are set before the two parts join the panel, the same order SetTabPlacement
  // keeps.
  ArrangeFor(2);
  m_bar->SelChanged = new Handler<CWin32Args>(this, &CVrnTabControl::OnBarSelChanged);
  m_bar->SelChanging = new Handler<CWin32Args>(this, &CVrnTabControl::OnBarSelChanging);
  m_bar->CloseClicked = new Handler<CWin32Args>(this, &CVrnTabControl::OnBarCloseClicked);
  m_bar->OnContextMenu.Add(new Handler<CWin32PosArgs>(this, &CVrnTabControl::OnBarContextMenu));
  AddOwnChildren();
}

CVrnTabControl::~CVrnTabControl() {
  SelChanged.Clear();
  SelChanging.Clear();
  CloseClicked.Clear();
  TabContextMenu.Clear();
  // The bar may outlive this object's part while the container deletes its children: it calls nobody.
  m_bar->SelChanged.Clear();
  m_bar->SelChanging.Clear();
  m_bar->CloseClicked.Clear();
  m_bar->OnContextMenu.Clear();
}

// Placement 2 puts the pages in row 0 and the bar in row 1; placement 0 swaps them. Only the pages
// get a vertical weight, and the edge sides follow so that they match the side the tabs are on.
void CVrnTabControl::ArrangeFor(int placement) {
  const bool below = (placement & 2) != 0;
  m_pages->SetLayoutRow(below ? 0 : 1);
  m_pages->SetAlignX(kAlignFill);
  m_pages->SetAlignY(kAlignFill);
  m_pages->SetWeightX(1);
  m_pages->SetWeightY(1);
  m_pages->SetEdgeSides(below ? kPageSidesTabsBelow : kPageSidesTabsAbove);
  m_pages->SetOuterEdge(kEdgeSunken);
  m_bar->SetLayoutRow(below ? 1 : 0);
  m_bar->SetAlignX(kAlignFill);
  m_bar->SetWeightX(1);
  m_bar->SetOutlinedEdge(true);
}

// The calls name CVrnPanel because this class's own AddChild would make a page of each part. While
// m_ownScope is set, FindChild searches the panel's real children instead of the pages.
void CVrnTabControl::AddOwnChildren() {
  m_ownScope = true;
  CVrnPanel::AddChild(m_pages);
  CVrnPanel::AddChild(m_bar);
  m_ownScope = false;
  SetDefaultChild(m_pages);
}

// Takes the parts out without giving them up: SetTabPlacement goes on using both and adds them
// again.
void CVrnTabControl::RemoveOwnChildren() {
  m_ownScope = true;
  CVrnPanel::RemoveChild(m_bar);
  CVrnPanel::RemoveChild(m_pages);
  m_ownScope = false;
}

// Covers the two selection events only; close clicks and context menus still come through.
void CVrnTabControl::EnableBarEvents(bool on) {
  m_bar->SelChanged.Enable(on);
  m_bar->SelChanging.Enable(on);
}

// The current page gets the first chance. If it takes no focus, the control's own window does, and
// before creation the answer is null.
HWND CVrnTabControl::SetFocus() {
  if (HWND focus = m_pages->SetFocus()) return focus;
  if (!m_hWnd) return nullptr;
  ::SetFocus(m_hWnd);
  return m_hWnd;
}

bool CVrnTabControl::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case kPropCloseButton: value = GetCloseButton() ? 1 : 0; return true;
    case kPropScrollButtons: value = GetScrollButtons() ? 1 : 0; return true;
    case kPropTabPlacement: value = GetTabPlacement(); return true;
    default: return CVrnPanel::GetIntProperty(id, value);
  }
}

bool CVrnTabControl::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case kPropCloseButton: SetCloseButton(value != 0); return true;
    case kPropScrollButtons: SetScrollButtons(value != 0); return true;
    case kPropTabPlacement: SetTabPlacement(value); return true;
    default: return CVrnPanel::SetIntProperty(id, value);
  }
}

int CVrnTabControl::AddChild(IVrnWindow* child) {
  if (!child) return -1;
  HICON icon = child->GetImage();
  return AddPage(child, icon ? m_bar->AddIcon(icon) : -1);
}

int CVrnTabControl::InsertChild(int index, IVrnWindow* child) {
  if (!child) return -1;
  HICON icon = child->GetImage();
  return InsertPage(index, child, icon ? m_bar->AddIcon(icon) : -1);
}

// The panel must accept the child before a tab is made, otherwise the indexes of tabs and pages
// would drift apart.
int CVrnTabControl::AddPage(IVrnWindow* child, int image) {
  if (!child || m_pages->AddChild(child) < 0) return -1;
  return m_bar->AddItem(child->GetText(), image, child);
}

int CVrnTabControl::InsertPage(int index, IVrnWindow* child, int image) {
  if (!child || m_pages->InsertChild(index, child) < 0) return -1;
  return m_bar->InsertItem(index, child->GetText(), image, child);
}

void CVrnTabControl::RemoveChild(IVrnWindow* child) {
  int index = -1;
  if (FindChild(child, index)) RemovePageAt(index);
}

// The panel chooses the next current page when one goes, and the bar follows it once its own tab
// is gone too.
void CVrnTabControl::RemovePageAt(int index) {
  IVrnWindow* page = m_pages->GetChild(index);
  if (!page) return;
  m_pages->RemoveChild(page);
  m_bar->DeleteItem(index);
  m_bar->SetCurSel(m_pages->GetCurSel());
}

void CVrnTabControl::RemoveAllChildren() {
  if (m_pages->GetChildCount() == 0) return;
  // The tabs go first: the bar drops its selection without notifying, so no page is switched to
  // while the pages are being removed.
  m_bar->DeleteAllItems();
  m_pages->RemoveAllChildren();
}

int CVrnTabControl::GetChildCount() { return m_pages->GetChildCount(); }

// Callers normally mean pages; only while the two parts are added or removed does the search go to
// the panel's own children.
bool CVrnTabControl::FindChild(IVrnWindow* child, int& index) {
  return m_ownScope ? CVrnPanel::FindChild(child, index) : m_pages->FindChild(child, index);
}

IVrnWindow* CVrnTabControl::GetChild(int index) { return m_pages->GetChild(index); }

HWND CVrnTabControl::CreateWindowHandle(HWND parent) {
  EnableBarEvents(false);
  HWND hwnd = CVrnPanel::CreateWindowHandle(parent);
  // After a failure OnCreated will not turn the events on again, so it is done here.
  if (!hwnd) EnableBarEvents(true);
  return hwnd;
}

void CVrnTabControl::OnCreated() {
  CVrnPanel::OnCreated();
  EnableBarEvents(true);
  // The bar takes over the page chosen before there was a window. The panel is then set from the
  // bar, because a SelChanging handler may have refused that change.
  m_bar->SetCurSel(m_pages->GetCurSel());
  m_pages->Select(m_bar->GetCurSel());
}

void CVrnTabControl::SetCloseButton(bool on) { m_bar->SetCloseButton(on); }
void CVrnTabControl::SetScrollButtons(bool on) { m_bar->SetScrollButtons(on); }

void CVrnTabControl::SetTabPlacement(int placement) {
  if (placement == GetTabPlacement()) return;
  // The windows are made again in their new cells: the bar tells nobody meanwhile.
  const int current = m_pages->GetCurSel();
  EnableBarEvents(false);
  // The parts leave the panel before their rows change and return afterwards. The page index saved
  // above is then restored in both.
  RemoveOwnChildren();
  ArrangeFor(placement);
  m_bar->SetTabPlacement(placement);
  AddOwnChildren();
  m_pages->Select(current);
  m_bar->SetCurSel(current);
  EnableBarEvents(true);
  if (m_hWnd) Relayout();
}

// With a window and a different index the bar notifies, so a selection made by code raises
// SelChanged as a click does. Without one only the panel remembers it, and OnCreated passes it to
// the bar.
void CVrnTabControl::SelectPage(int index) {
  m_pages->Select(index);
  m_bar->SetCurSel(index);
}

void CVrnTabControl::SelectPageWindow(IVrnWindow* child) {
  int index = -1;
  if (m_pages->FindChild(child, index)) SelectPage(index);
}

IVrnWindow* CVrnTabControl::GetCurrentPage() { return m_pages->GetCurrentChild(); }

IVrnWindow* CVrnTabControl::GetPageAt(int index) { return m_pages->GetChild(index); }

// A tab holds a copy of the page's text taken when the page was added, so a later change shows
// only after this call.
void CVrnTabControl::UpdatePageText(int index) {
  if (IVrnWindow* page = m_pages->GetChild(index)) m_bar->SetItemText(index, page->GetText());
}

bool CVrnTabControl::HasTabFocus() const {
  HWND bar = m_bar->m_hWnd;
  return bar && ::GetFocus() == bar;
}

// Fresh arguments make this control the sender instead of the bar; the handler's result goes back
// to the caller.
LRESULT CVrnTabControl::Forward(vrn::CEvent<CWin32Args>& event, const CWin32Args& from) {
  CWin32Args mine;
  mine.sender = this;
  mine.wParam = from.wParam;
  mine.lParam = from.lParam;
  event.Fire(&mine);
  return mine.result;
}

// The page is switched before the focus moves, so the focus lands in the new page, and listeners
// hear last, when both parts agree.
void CVrnTabControl::OnBarSelChanged(CWin32Args* args) {
  m_pages->Select(m_bar->GetCurSel());
  if (m_focusOnClick && m_bar->IsSelectingByMouse()) SetFocus();
  Forward(SelChanged, *args);
}

void CVrnTabControl::OnBarSelChanging(CWin32Args* args) {
  // A result of 1 travels back through the bar to the strip and refuses the change.
  if (SelChanging.HasHandlers()) args->result = Forward(SelChanging, *args);
}

// No page is removed here; that is left to the handlers of CloseClicked.
void CVrnTabControl::OnBarCloseClicked(CWin32Args* args) { args->result = Forward(CloseClicked, *args); }

void CVrnTabControl::OnBarContextMenu(CWin32PosArgs* args) {
  CWin32PosArgs mine(this, args->point, args->keyFlags);
  TabContextMenu.Fire(&mine);
  // Tells the bar whether a handler took the menu request.
  args->handled = mine.handled;
}
