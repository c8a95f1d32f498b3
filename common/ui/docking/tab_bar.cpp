/*
 * Keeps the bar's tab list in m_tabs and mirrors each change into the strip at the same index once
 * the strip has a window, so both lists must stay in the same order. The current tab is known only
 * to the strip, and the data pointers only to the records. Style bits, colour and images set early
 * are held and reach the window when CreateWindowHandle and OnCreated run. In the other direction,
 * the strip's notifications arrive reflected in OnReflectedNotify and leave as the bar's events.
 */
#include "common/ui/docking/tab_bar.h"

#include <algorithm>

#include "common/app/language.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/module.h"
#include "platform/ui/input.h"

namespace {
constexpr int kPropCloseButton = 4;
constexpr int kPropScrollButtons = 6;
constexpr int kPropTabPlacement = 19;
constexpr COLORREF kBitmapMask = 0xFFFF00;  // cyan
}  // namespace

// ---- The strip ------------------------------------------------------------

CDotNetTabBar::CDotNetTabBar() : m_backColor(GetSysColor(COLOR_BTNFACE)) {}

// In equal-width mode 4 tabs in 400 pixels get 100 each, while 10 tabs would get 40 and are raised
// to 80, so together they need more than the area. The test for no items also keeps the division
// from a zero divisor.
int CDotNetTabBar::CalcTabWidth(int, int natural, int available) {
  if (!m_equalWidths || GetItemCount() == 0) return natural;
  return std::max(available / GetItemCount(), kMinEqualWidth);
}

// The base refresh has to come first, because the own brush replaces what it set up. With -1 the
// kit's background stays.
void CDotNetTabBar::OnSettingsChanged() {
  CTabStripCore::OnSettingsChanged();
  if (m_backColor != static_cast<COLORREF>(-1)) SetBackgroundBrush(CreateSolidBrush(m_backColor));
}

// ---- The bar --------------------------------------------------------------

CVrnTabBar::CVrnTabBar() : m_strip(std::make_unique<CDotNetTabBar>()) {
  // No window exists yet, so these setters change only the cached style that CreateWindowHandle
  // passes to the strip later.
  SetCloseButton(false);
  SetScrollButtons(true);
  SetTabPlacement(2);
  SetPreferredWidth(48);
  SetPreferredHeight(24);
  SetCachedStyle(GetStyle() | kStyleBoldSelected);
}

CVrnTabBar::~CVrnTabBar() {
  // If the plain attempt does not succeed, the forced one takes the bar's procedure out, so that
  // destroying the strip's window below no longer runs through a bar that is half gone.
  if (m_hWnd && !UnsubclassWindow()) UnsubclassWindow(TRUE);
  m_hWnd = nullptr;
  // The strip's window must not outlive the object its procedure calls.
  if (m_strip->m_hWnd && ::IsWindow(m_strip->m_hWnd)) ::DestroyWindow(m_strip->m_hWnd);
  // The strip only borrows the list, so it is destroyed after the strip's window.
  if (m_images) ImageList_Destroy(m_images);
  m_strip.reset();
  m_tabs.clear();
  SelChanged.Clear();
  SelChanging.Clear();
  CloseClicked.Clear();
}

bool CVrnTabBar::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case kPropCloseButton: value = GetCloseButton() ? 1 : 0; return true;
    case kPropScrollButtons: value = GetScrollButtons() ? 1 : 0; return true;
    case kPropTabPlacement: value = GetTabPlacement(); return true;
    default: return Base::GetIntProperty(id, value);
  }
}

bool CVrnTabBar::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case kPropCloseButton: SetCloseButton(value != 0); return true;
    case kPropScrollButtons: SetScrollButtons(value != 0); return true;
    case kPropTabPlacement: SetTabPlacement(value); return true;
    default: return Base::SetIntProperty(id, value);
  }
}

void CVrnTabBar::SetBackColor(COLORREF color) {
  Base::SetBackColor(color);
  // The framework's "no colour" value is translated to -1, which OnSettingsChanged reads as
  // keeping the kit's background.
  m_strip->SetBackColor(color == kVrnNoColor ? static_cast<COLORREF>(-1) : color);
  if (HasStrip()) ::SendMessageW(m_hWnd, WM_WININICHANGE, 0, 0);
}

HWND CVrnTabBar::CreateWindowHandle(HWND parent) {
  if (m_hWnd) return plat::ui::detail::RefuseSecondWindow();
  // The kit's tips are always asked for: the scroll and close buttons explain themselves.
  const DWORD style = (GetStyle() ? GetStyle() : 0x56004000) | plat::dock::CTCS_TOOLTIPS;
  HWND hwnd = m_strip->Create(parent, nullptr, nullptr, style, GetExStyle());
  if (!hwnd || !SubclassWindow(hwnd)) {
    // A strip that could not be subclassed would never reach the bar's message map, so its window
    // is destroyed and creation fails as a whole.
    if (hwnd) ::DestroyWindow(hwnd);
    return nullptr;
  }
  // Images added before there was a window are handed over here, ahead of the tabs that refer to
  // them by index.
  if (m_images) m_strip->SetImageList(m_images);
  return hwnd;
}

void CVrnTabBar::OnCreated() {
  Base::OnCreated();
  m_strip->BeginUpdate();
  for (const TabRecord& record : m_tabs) m_strip->InsertItem(m_strip->GetItemCount(), CopyOf(record), false);
  m_strip->EndUpdate();
}

// Both places are updated: the cached style serves a window made later, the native style one that
// exists already.
void CVrnTabBar::SetStyleBit(DWORD bit, bool on) {
  SetCachedStyle(on ? (GetStyle() | bit) : (GetStyle() & ~bit));
  if (m_hWnd) ChangeNativeStyle(GWL_STYLE, bit, on);
}

void CVrnTabBar::SetCloseButton(bool on) { SetStyleBit(kStyleClose, on); }
void CVrnTabBar::SetScrollButtons(bool on) { SetStyleBit(kStyleScroll, on); }
// Only bit 1 of the placement counts: 2 and 3 put the tabs below, 0 and 1 above.
void CVrnTabBar::SetTabPlacement(int placement) { SetStyleBit(kStyleBottom, (placement & 2) != 0); }

void CVrnTabBar::SetOutlinedEdge(bool on) {
  if (on == m_strip->GetOutlinedEdge()) return;
  m_strip->SetOutlinedEdge(on);
  if (HasStrip()) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnTabBar::SetSelectedGradient(bool on) {
  if (on == m_strip->GetSelectedGradient()) return;
  m_strip->SetSelectedGradient(on);
  if (HasStrip()) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnTabBar::SetEqualWidths(bool on) {
  if (on == m_strip->GetEqualWidths()) return;
  m_strip->SetEqualWidths(on);
  // Equal widths change the size of each tab, so a repaint as in the two setters above is not
  // enough and the layout is computed again.
  if (HasStrip()) m_strip->UpdateLayout();
}

// The data pointer is left out on purpose of the copy; it is read from the record through
// GetItemData.
plat::dock::CTabViewTabItem CVrnTabBar::CopyOf(const TabRecord& record) {
  plat::dock::CTabViewTabItem item;
  item.text = record.text;
  item.image = record.image;
  item.color = record.color;
  return item;
}

int CVrnTabBar::AddItem(const std::wstring& text, int image, void* data, COLORREF color) {
  m_tabs.push_back(TabRecord{text, image, data, color});
  const int index = GetItemCount() - 1;
  if (HasStrip()) m_strip->InsertItem(index, CopyOf(m_tabs.back()), false);
  return index;
}

// The current index is moved along with its tab. With three tabs and tab 1 current, inserting at 0
// makes it 2, inserting at 2 leaves it at 1, and index 7 appends at 3 without touching it.
int CVrnTabBar::InsertItem(int index, const std::wstring& text, int image, void* data, COLORREF color) {
  TabRecord record{text, image, data, color};
  int current = GetCurSel();
  const int count = GetItemCount();
  int at = count;
  if (index < 0) {
    at = 0;
    ++current;
  } else if (index < count) {
    at = index;
    if (current >= at) ++current;
  }
  m_tabs.insert(m_tabs.begin() + at, record);
  if (HasStrip()) m_strip->InsertItem(at, CopyOf(record), false);
  // Without a window GetCurSel answers 0 and SetCurSel does nothing; with one the same page stays current.
  if (current >= 0) SetCurSel(current);
  return at;
}

// The record is erased last, so code reached from the strip's own deletion still finds it under
// its index.
void CVrnTabBar::DeleteItem(int index) {
  if (!ValidIndex(index)) return;
  if (HasStrip()) m_strip->DeleteItem(index);
  m_tabs.erase(m_tabs.begin() + index);
}

void CVrnTabBar::DeleteAllItems() {
  if (HasStrip()) {
    m_strip->BeginUpdate();
    // Deselecting without notification first keeps SelChanged from being raised for this step.
    m_strip->SetCurSel(-1, false);
    while (m_strip->GetItemCount() > 0) m_strip->DeleteItem(0);
    m_strip->EndUpdate();
  }
  m_tabs.clear();
}

// Callers have checked the index against m_tabs. The strip's item is edited in place, so the tab
// keeps its position and selection.
void CVrnTabBar::RefreshStripCopy(int index) {
  if (!HasStrip()) return;
  plat::dock::CTabViewTabItem* copy = m_strip->GetItem(index);
  if (!copy) return;
  const TabRecord& record = m_tabs[static_cast<std::size_t>(index)];
  copy->text = record.text;
  copy->image = record.image;
  copy->color = record.color;
  m_strip->UpdateLayout();
}

void CVrnTabBar::SetItemText(int index, const std::wstring& text) {
  if (!ValidIndex(index)) return;
  m_tabs[static_cast<std::size_t>(index)].text = text;
  RefreshStripCopy(index);
}

std::wstring CVrnTabBar::GetItemText(int index) const {
  return ValidIndex(index) ? m_tabs[static_cast<std::size_t>(index)].text : std::wstring();
}

// -1 stands both for an index outside the tabs and for a tab without an image.
int CVrnTabBar::GetItemImage(int index) const {
  return ValidIndex(index) ? m_tabs[static_cast<std::size_t>(index)].image : -1;
}

void CVrnTabBar::SetItemColor(int index, COLORREF color) {
  if (!ValidIndex(index)) return;
  m_tabs[static_cast<std::size_t>(index)].color = color;
  RefreshStripCopy(index);
}

// On false the caller's colour is left untouched.
bool CVrnTabBar::GetItemColor(int index, COLORREF& color) const {
  if (!ValidIndex(index)) return false;
  color = m_tabs[static_cast<std::size_t>(index)].color;
  return true;
}

void* CVrnTabBar::GetItemData(int index) const {
  return ValidIndex(index) ? m_tabs[static_cast<std::size_t>(index)].data : nullptr;
}

void CVrnTabBar::SetItemData(int index, void* data) {
  if (ValidIndex(index)) m_tabs[static_cast<std::size_t>(index)].data = data;
}

// The comparison is exact, and the first of several equal texts wins. SelectItemByText hands a -1
// from here straight to SetCurSel.
int CVrnTabBar::FindItemByText(const std::wstring& text) const {
  for (int i = 0; i < GetItemCount(); ++i)
    if (m_tabs[static_cast<std::size_t>(i)].text == text) return i;
  return -1;
}

// Compares addresses, not contents; null finds the first tab that has no data.
int CVrnTabBar::FindItemByData(const void* data) const {
  for (int i = 0; i < GetItemCount(); ++i)
    if (m_tabs[static_cast<std::size_t>(i)].data == data) return i;
  return -1;
}

// The 0 given without a window does not prove that a tab exists. GetCurItemData relies on the
// index check in GetItemData for an empty bar.
int CVrnTabBar::GetCurSel() const { return HasStrip() ? m_strip->GetCurSel() : 0; }

// The index comes back even when nothing was selected, so ask GetCurSel for the outcome.
int CVrnTabBar::SetCurSel(int index) {
  if (HasStrip() && index != m_strip->GetCurSel()) m_strip->SetCurSel(index, true);
  return index;
}

int CVrnTabBar::HitTest(POINT screen) const {
  if (!HasStrip()) return -1;
  POINT client = screen;
  if (!::ScreenToClient(m_hWnd, &client)) return -1;
  return m_strip->HitTest(client);
}

// Made on first use, empty and growing by four images. If the window does not exist yet,
// CreateWindowHandle passes the list on.
HIMAGELIST CVrnTabBar::Images() {
  if (!m_images) {
    m_images = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR32, 0, 4);
    if (m_images && HasStrip()) m_strip->SetImageList(m_images);
  }
  return m_images;
}

// The list takes its own copy, and the caller keeps the bitmap. A bitmap 48 pixels wide adds three
// images of 16, and the index returned is that of the first.
int CVrnTabBar::AddBitmap(HBITMAP bitmap) {
  HIMAGELIST images = Images();
  const int index = images && bitmap ? ImageList_AddMasked(images, bitmap, kBitmapMask) : -1;
  if (index >= 0 && HasStrip()) m_strip->RemeasureAll();
  return index;
}

// Index -1 tells ImageList_ReplaceIcon to append. The icon is copied and stays the caller's.
int CVrnTabBar::AddIcon(HICON icon) {
  HIMAGELIST images = Images();
  const int index = images && icon ? ImageList_ReplaceIcon(images, -1, icon) : -1;
  if (index >= 0 && HasStrip()) m_strip->RemeasureAll();
  return index;
}

int CVrnTabBar::AddBitmapResource(int id) {
  HBITMAP bitmap = LoadBitmapW(plat::gdi::ModuleHandle(GetResourceModule()), MakeIntResource(static_cast<UINT>(id)));
  if (!bitmap) return -1;
  const int index = AddBitmap(bitmap);
  DeleteObject(bitmap);
  return index;
}

int CVrnTabBar::AddIconResource(int id) {
  // With zero sizes and no LR_DEFAULTSIZE the icon is loaded at the size it has in the resource;
  // the list then stores it at 16 by 16.
  auto icon = static_cast<HICON>(LoadImageW(plat::gdi::ModuleHandle(GetResourceModule()),
                                            MakeIntResource(static_cast<UINT>(id)), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  if (!icon) return -1;
  const int index = AddIcon(icon);
  DestroyIcon(icon);
  return index;
}

// Posts the context menu request itself, with the screen position of the message being handled.
// Returning 0 ends the button message here, so the default procedure does not produce a second
// WM_CONTEXTMENU from it.
LRESULT CVrnTabBar::OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
  ::PostMessageW(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd),
                 static_cast<LPARAM>(static_cast<std::int32_t>(::GetMessagePos())));
  return 0;
}

// A notification counts as handled unless the flag is cleared, which happens for a null header and
// for codes not listed here.
LRESULT CVrnTabBar::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (!hdr) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args;
  args.sender = this;
  switch (hdr->code) {
    case plat::dock::CTCN_SELCHANGING:
      // With no listener the answer is 0, which lets the selection go ahead.
      if (!SelChanging.HasHandlers()) return 0;
      args.wParam = static_cast<WPARAM>(reinterpret_cast<plat::dock::NMCTC2ITEMS*>(lParam)->iItem2);
      args.lParam = lParam;
      SelChanging.Fire(&args);
      return args.result;
    case plat::dock::CTCN_SELCHANGE:
      // This notification follows the change, so the strip already reports the new index.
      args.wParam = static_cast<WPARAM>(GetCurSel());
      SelChanged.Fire(&args);
      return 0;
    case plat::dock::CTCN_CLOSE:
      // Without the close button style the notification is swallowed and no event is raised.
      if (!GetCloseButton()) return 0;
      args.wParam = static_cast<WPARAM>(GetCurSel());
      CloseClicked.Fire(&args);
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}
