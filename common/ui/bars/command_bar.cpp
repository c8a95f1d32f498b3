/*
 * Turns a menu bar object into tool-bar buttons, keeps the actions' images by command id, and lets
 * the bars of one thread share a message hook. Rebuild is the centre: it has the menu bar create
 * its native menu, passes the handle to the control's SetMenu, which makes one button per item,
 * and then walks the menu tree for images. Merging, a new menu bar and the end of an update lead
 * there, and without a window it does nothing. The image list, the command ids and the menu
 * bitmaps are matched by index, so they must shrink together. OnCreate takes the hook and
 * OnDestroy gives it back.
 */
#include "common/ui/bars/command_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "common/ui/bars/command_bar_control.h"
#include "common/ui/bars/command_bar_internal.h"
#include "common/ui/bars/menu.h"
#include "platform/base/thread.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/hooks.h"
#include "platform/ui/screen.h"

namespace commandbar {

// A function-local static is built on first use, so the lock also works for callers that run
// during static initialization.
std::mutex& StaticInitLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& WindowCreationLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// One entry per thread. The hook is installed when uses goes from 0 to 1 and removed when it
// returns to 0.
struct HookEntry {
  HHOOK hook = nullptr;
  int uses = 0;
};
using HookTable = std::map<plat::ThreadId, HookEntry>;
HookTable* g_hookTable = nullptr;  // under WindowCreationLock
// The thread's own hook, read by the hook procedure without the lock (the lock may be held around it).
thread_local HHOOK t_messageHook = nullptr;

// Returns 0 when another caller holds the lock, instead of waiting. Nothing is cached in that
// case, so a later call tries again; callers must take 0 as "no id yet".
UINT RegisteredOnce(UINT* slot, bool* done, const wchar_t* name) {
  std::unique_lock<std::mutex> lock(StaticInitLock(), std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  if (!*done) {
    *slot = RegisterWindowMessageW(name);
    *done = true;
  }
  return *slot;
}

LRESULT MessageHookProc(int code, WPARAM wParam, LPARAM lParam) {
  HHOOK next = t_messageHook;
  // PM_REMOVE limits this to messages really leaving the queue; a message only peeked at would
  // otherwise be forwarded once per peek.
  if (code == HC_ACTION && wParam == PM_REMOVE && lParam) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
    const UINT getBar = GetBarMessage();
    if (msg.message != getBar && msg.message != WM_FORWARDMSG && getBar != 0) {
      // Climbs from the target window to its ancestors until one answers with a bar. For a message
      // to an edit field inside a frame, the field answers 0, the loop moves up, and the frame's
      // answer ends it.
      for (HWND w = msg.hwnd; w; w = ::GetParent(w)) {
        std::uint32_t pid = 0;
        auto* bar = reinterpret_cast<CVrnCommandBar::CVrnCommandBarImpl*>(
            ::SendMessageW(w, getBar, reinterpret_cast<WPARAM>(&pid), 0));
        if (!bar) continue;
        // The pointer came from another window, so it may be dereferenced only once the process id
        // matches: an address from another process means nothing here.
        if (pid == static_cast<std::uint32_t>(::getpid()) && bar->m_hWnd && ::IsWindow(bar->m_hWnd)) {
          // The bar gets a copy, so whatever its handler writes to the record does not change the
          // message the thread is about to dispatch.
          MSG copy = msg;
          ::SendMessageW(bar->m_hWnd, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&copy));
        }
        // The first window that answers ends the walk, even if its bar was not usable; bars
        // further up do not see the message.
        break;
      }
    }
  }
  return CallNextHookEx(next, code, wParam, lParam);
}

}  // namespace

UINT AutoPopupMessage() {
  static UINT id = 0;
  static bool done = false;
  return RegisteredOnce(&id, &done, L"WTL_CmdBar_InternalAutoPopupMsg");
}

UINT GetBarMessage() {
  static UINT id = 0;
  static bool done = false;
  return RegisteredOnce(&id, &done, L"WTL_CmdBar_InternalGetBarMsg");
}

// Does not wait: a busy lock gives false, and OnCreate then fails the window. Each true must be
// paired with one ReleaseMessageHook on the same thread, because the entry is found by the current
// thread's id.
bool AcquireMessageHook() {
  std::unique_lock<std::mutex> lock(WindowCreationLock(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!g_hookTable) g_hookTable = new HookTable;
  HookEntry& entry = (*g_hookTable)[plat::CurrentThreadId()];
  // Only the thread's first bar installs the hook. With two bars uses goes 1, 2, and both share
  // the one handle.
  if (entry.uses == 0) {
    entry.hook = SetWindowsHookExW(WH_GETMESSAGE, MessageHookProc, nullptr, 0);
    t_messageHook = entry.hook;
  }
  ++entry.uses;
  return true;
}

// Unlike acquiring, this waits for the lock, so a use is not left counted because of contention. A
// thread without an entry is ignored.
void ReleaseMessageHook() {
  std::lock_guard<std::mutex> lock(WindowCreationLock());
  if (!g_hookTable) return;
  auto it = g_hookTable->find(plat::CurrentThreadId());
  if (it == g_hookTable->end()) return;
  if (--it->second.uses <= 0) {
    if (it->second.hook) UnhookWindowsHookEx(it->second.hook);
    t_messageHook = nullptr;
    g_hookTable->erase(it);
  }
  // The table goes with its last thread; the next AcquireMessageHook makes a new one.
  if (g_hookTable->empty()) {
    delete g_hookTable;
    g_hookTable = nullptr;
  }
}

}  // namespace commandbar

namespace commandbar::test {

int HookedThreadCount() {
  std::lock_guard<std::mutex> lock(WindowCreationLock());
  return g_hookTable ? static_cast<int>(g_hookTable->size()) : 0;
}

int HookUseCount() {
  std::lock_guard<std::mutex> lock(WindowCreationLock());
  int uses = 0;
  if (g_hookTable)
    for (const auto& [thread, entry] : *g_hookTable) uses += entry.uses;
  return uses;
}

}  // namespace commandbar::test

// ---- The framework window ---------------------------------------------------

CVrnCommandBar::CVrnCommandBar() : m_control(std::make_unique<CVrnCommandBarImpl>(this)) {
  // The system's menu height serves for both sides, and ResetMeasure uses them as the minimum, so
  // a bar without buttons still has a size.
  const int height = GetSystemMetrics(SM_CYMENU);
  SetPreferredWidth(height);
  SetPreferredHeight(height);
}

CVrnCommandBar::~CVrnCommandBar() {
  // The window goes first, while m_control still exists, because destroying it runs the control's
  // OnDestroy. The menu bar is deleted after the control that holds its handle.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_control.reset();
  delete m_menuBar;
  m_menuBar = nullptr;
  if (m_owner && ::IsWindow(m_owner)) ::DestroyWindow(m_owner);
}

HWND CVrnCommandBar::CreateWindowHandle(HWND parent) {
  // Both settings must precede the first image: the setters refuse once the image list has
  // content.
  m_control->SetAlphaImages(true);
  m_control->SetImageSize(16, 16);
  HWND hwnd = m_control->CreateBar(parent);
  if (!hwnd) return nullptr;
  // 7 is kTransparent + kSharedMenu + kAlternateFocus (1 + 2 + 4). It replaces the default 0x0B,
  // which lacks kAlternateFocus and includes kTrackAlways.
  m_control->m_extendedStyle = 7;
  if (!SubclassWindow(hwnd)) return nullptr;
  return hwnd;
}

void CVrnCommandBar::ResetMeasure() {
  LONG width = 0, height = 0;
  if (m_hWnd) {
    const int count = m_control->GetButtonCount();
    for (int i = 0; i < count; ++i) {
      RECT r{};
      if (!m_control->GetItemRect(i, &r)) continue;
      // Buttons 40 and 60 wide give 42 + 62 = 104. A button whose rectangle can't be read adds
      // nothing.
      width += r.right - r.left + 2;
      height = std::max(height, r.bottom - r.top);
    }
  }
  m_measured = SIZE{std::max<LONG>(width, m_preferredWidth), std::max<LONG>(height, m_preferredHeight)};
}

void CVrnCommandBar::AddMenu(CVrnMenu* menu) {
  if (!menu) return;
  if (m_menuBar) m_menuBar->AddChild(menu, true);
  UpdateImages(menu);
}

// Recurses through popups down to the single items. Without a window it does nothing; Rebuild
// covers the whole menu bar later.
void CVrnCommandBar::UpdateImages(CVrnMenu* menu) {
  if (!m_hWnd || !menu) return;
  if (CVrnPopupMenu* popup = menu->AsPopupMenu()) {
    for (int i = 0; i < popup->GetChildCount(); ++i) UpdateImages(popup->GetChild(i));
  } else if (CVrnMenuItem* item = menu->AsMenuItem()) {
    UpdateActionImage(item->GetAction());
  }
}

// Brings the stored image in line with the action: a bitmap is added or replaces the old one, and
// no bitmap removes an image stored earlier.
void CVrnCommandBar::UpdateActionImage(IVrnAction* action) {
  if (!action) return;
  const int id = action->GetId();
  const bool known = m_control->ImageIndexOf(id) >= 0;
  HBITMAP bitmap = action->LoadImageBitmap();
  if (bitmap) {
    const COLORREF mask = m_control->m_maskColor;
    // AddImage reads the transparent colour from m_maskColor, so it is switched to cyan for action
    // bitmaps and put back afterwards.
    m_control->m_maskColor = RGB(0, 255, 255);
    if (known)
      m_control->ReplaceImage(bitmap, id);
    else
      m_control->AddImage(bitmap, id);
    m_control->m_maskColor = mask;
    // The image list copies the pixels, so the loaded bitmap is still ours to delete.
    DeleteObject(bitmap);
  } else if (known) {
    m_control->RemoveImage(id);
  }
}

void CVrnCommandBar::MergeMenu(CVrnPopupMenu* menu) {
  if (!m_menuBar) return;
  m_menuBar->Merge(menu);
  // While updates are held the menu changes but the buttons don't; EndUpdate then rebuilds once
  // for all the merges.
  if (m_hWnd && !(m_control->m_drawFlags & kCommandBarUpdatesHeld)) Rebuild();
}

void CVrnCommandBar::UnmergeMenu(CVrnPopupMenu* menu) {
  if (!m_menuBar) return;
  m_menuBar->Unmerge(menu);
  if (m_hWnd && !(m_control->m_drawFlags & kCommandBarUpdatesHeld)) Rebuild();
}

void CVrnCommandBar::SetMenuBar(CVrnMenuBar* menuBar) {
  // Setting the current bar again must stop here, or the delete below would destroy the bar still
  // in use.
  if (!menuBar || menuBar == m_menuBar) return;
  // The bar owns what it was given: the one set before goes now, after the buttons left its menu.
  CVrnMenuBar* previous = m_menuBar;
  m_menuBar = menuBar;
  Rebuild();
  delete previous;
}

int CVrnCommandBar::TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params) {
  if (!IsMenu(menu)) return 0;
  // Without a bar window the menu is tracked directly by the system, with the hidden owner window
  // receiving its messages.
  if (m_hWnd) return m_control->TrackPopupMenu(menu, flags, x, y, params);
  HWND owner = GetOwnerWindow();
  return owner ? static_cast<int>(TrackPopupMenuEx(menu, flags, x, y, owner, params)) : 0;
}

void CVrnCommandBar::SetDrawFlags(DWORD flags) {
  // Replaces all the flags, including kCommandBarUpdatesHeld, so a caller inside BeginUpdate must
  // pass that bit along to keep updates held.
  m_control->m_drawFlags = flags;
  if (m_hWnd) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
  }
}

DWORD CVrnCommandBar::BeginUpdate() {
  // A single bit, not a counter: nested calls don't add up, and the first EndUpdate releases the
  // hold.
  m_control->m_drawFlags |= kCommandBarUpdatesHeld;
  return m_control->m_drawFlags;
}

void CVrnCommandBar::EndUpdate() {
  m_control->m_drawFlags &= ~kCommandBarUpdatesHeld;
  if (m_hWnd) Rebuild();
}

bool CVrnCommandBar::IsMenuActive() const { return m_control->IsMenuActive(); }
DWORD CVrnCommandBar::GetDrawFlags() const { return m_control->m_drawFlags; }

void CVrnCommandBar::Rebuild() {
  if (!m_menuBar || !m_hWnd) return;
  // Create comes before GetHandle so that SetMenu receives the handle of the menu as it now
  // stands.
  m_menuBar->Create();
  m_control->SetMenu(m_menuBar->GetHandle());
  UpdateImages(m_menuBar);
}

namespace {
const wchar_t kOwnerClass[] = L"VrnCommandBarMenuOwner";
LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
}  // namespace

HWND CVrnCommandBar::GetOwnerWindow() {
  if (m_hWnd) return m_hWnd;
  // The hidden window is kept for later calls and made again if it has been destroyed meanwhile.
  if (m_owner && ::IsWindow(m_owner)) return m_owner;
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = kOwnerClass;
    RegisterClassExW(&wc);
  });
  m_owner = CreateWindowExW(WS_EX_TOOLWINDOW, kOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr);
  return m_owner;
}

bool CVrnCommandBar::OnCommand(int id, LRESULT* result, void* param) {
  if (!m_menuBar) {
    if (result) *result = -1;
    return false;
  }
  return m_menuBar->OnCommand(id, result, param);
}

bool CVrnCommandBar::OnInitMenuPopup(HMENU menu) { return m_menuBar && m_menuBar->OnInitMenuPopup(menu); }

LRESULT CVrnCommandBar::OnReflectedCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // Menu commands have a zero high word and accelerators a zero lParam, so both pass. A control's
  // notification with a nonzero code is left unhandled.
  if (HIWORD(wParam) == 0 || lParam == 0) handled = ExecuteCommandUp(LOWORD(wParam)) ? TRUE : FALSE;
  return 0;
}

// ---- The control: creation, buttons, images, settings ----------------------

HWND CVrnCommandBar::CVrnCommandBarImpl::CreateBar(HWND parent) {
  RECT r{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
  return Create(parent, &r, nullptr, kStyle, 0, kControlId);
}

LRESULT CVrnCommandBar::CVrnCommandBarImpl::OnCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The tool bar's own creation runs first, since the steps below send it messages.
  LRESULT result = DefWindowProc(message, wParam, lParam);
  if (result == -1) return -1;
  if (!commandbar::AcquireMessageHook()) return -1;
  // OnDestroy releases the hook only when this is set, so a failed acquire is not counted down.
  m_messageHooked = true;
  ReadSystemSettings();
  HookParent();
  // The tool bar must know the structure size before SetMenu inserts the first button.
  SetButtonStructSize(sizeof(TBBUTTON));
  SetImageList(nullptr);
  m_rightToLeft = (GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  return result;
}

LRESULT CVrnCommandBar::CVrnCommandBarImpl::OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  LRESULT result = DefWindowProc(message, wParam, lParam);
  // Runs while the bitmap handles are still valid; they are deleted just below.
  if (m_systemMenuBitmaps && m_menu) RemoveMenuBitmaps();
  for (HBITMAP b : m_menuBitmaps)
    if (b) DeleteObject(b);
  m_menuBitmaps.clear();
  if (m_messageHooked) commandbar::ReleaseMessageHook();
  m_messageHooked = false;
  UnhookParent();
  return result;
}

// Null is accepted and empties the bar. The handle is stored, not owned. Buttons are rebuilt from
// scratch, with redrawing off to avoid flicker.
bool CVrnCommandBar::CVrnCommandBarImpl::SetMenu(HMENU menu) {
  if (menu && !IsMenu(menu)) return false;
  if (m_systemMenuBitmaps && m_menu) RemoveMenuBitmaps();
  m_menu = menu;
  SendMessage(WM_SETREDRAW, FALSE);
  // Deleting shifts the rest down, so index 0 is the next button each time.
  for (int n = GetButtonCount(); n > 0; --n) DeleteButton(0);
  const int items = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < items; ++i) {
    wchar_t text[100] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_SUBMENU;
    info.dwTypeData = text;
    // The count includes the terminator, so a title is cut after 99 characters.
    info.cch = 100;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    TBBUTTON button{};
    button.iBitmap = 0;
    // The command id is the item's position, which lets SetButtonInfo below address the new button
    // by i.
    button.idCommand = i;
    button.fsState = (info.fState & (MFS_DISABLED | MFS_GRAYED)) ? 0 : TBSTATE_ENABLED;
    button.fsStyle = BTNS_AUTOSIZE | BTNS_DROPDOWN;
    button.iString = -1;
    InsertButton(-1, &button);
    TBBUTTONINFOW bi{};
    bi.cbSize = sizeof bi;
    bi.dwMask = TBIF_TEXT;
    bi.pszText = text;
    SetButtonInfo(i, &bi);
  }
  SendMessage(WM_SETREDRAW, TRUE);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
  return true;
}

int CVrnCommandBar::CVrnCommandBarImpl::ImageIndexOf(int commandId) const {
  // Ids are cut to 16 bits, as they are stored: 65636 (65536 + 100) finds the image of command
  // 100.
  const auto id = static_cast<std::uint16_t>(commandId);
  auto it = std::find(m_commandIds.begin(), m_commandIds.end(), id);
  return it == m_commandIds.end() ? -1 : static_cast<int>(it - m_commandIds.begin());
}

bool CVrnCommandBar::CVrnCommandBarImpl::AddImage(HBITMAP bitmap, int commandId) {
  if (!m_images) {
    m_images = ImageList_Create(m_imageSize.cx, m_imageSize.cy,
                                (m_alphaImages ? ILC_COLOR32 : ILC_COLOR24) | ILC_MASK, 1, 1);
    if (!m_images) return false;
  }
  BITMAP info{};
  // The bitmap must match the image size exactly; a wider one would be split into several images
  // and put the indexes out of step with the ids.
  if (!GetObjectW(bitmap, sizeof info, &info) || info.bmWidth != m_imageSize.cx || info.bmHeight != m_imageSize.cy)
    return false;
  if (ImageList_AddMasked(m_images, bitmap, m_maskColor) < 0) return false;
  // The id is appended only after the image was accepted, so its position equals the image's
  // index.
  m_commandIds.push_back(static_cast<std::uint16_t>(commandId));
  AddMenuBitmap(static_cast<int>(m_commandIds.size()) - 1);
  return true;
}

bool CVrnCommandBar::CVrnCommandBarImpl::RemoveImage(int commandId) {
  const int index = ImageIndexOf(commandId);
  if (index < 0 || !m_images) return false;
  if (!ImageList_Remove(m_images, index)) return false;
  m_commandIds.erase(m_commandIds.begin() + index);
  // The image list closes the gap, so the other lists must too: with ids 10, 20, 30, removing 20
  // moves 30 from index 2 to 1. The bitmap list may be shorter, hence the check.
  if (index < static_cast<int>(m_menuBitmaps.size())) {
    if (m_menuBitmaps[static_cast<std::size_t>(index)]) DeleteObject(m_menuBitmaps[static_cast<std::size_t>(index)]);
    m_menuBitmaps.erase(m_menuBitmaps.begin() + index);
  }
  return true;
}

bool CVrnCommandBar::CVrnCommandBarImpl::ReplaceImage(HBITMAP bitmap, int commandId) {
  // The new image is appended, so the command's index usually changes; look it up again rather
  // than keeping it.
  return RemoveImage(commandId) && AddImage(bitmap, commandId);
}

bool CVrnCommandBar::CVrnCommandBarImpl::SetImageSize(int width, int height) {
  if (m_images) {
    // Existing images can't change size. An empty list is dropped, and AddImage creates the next
    // one with the new size.
    if (ImageList_GetImageCount(m_images) > 0) return false;
    ImageList_Destroy(m_images);
    m_images = nullptr;
  }
  if (width == 0 || height == 0) return false;
  m_imageSize = SIZE{width, height};
  // Three pixels on each side of the image: 16 gives 22.
  m_buttonSize = SIZE{width + 6, height + 6};
  return true;
}

bool CVrnCommandBar::CVrnCommandBarImpl::SetAlphaImages(bool on) {
  if (m_images) {
    if (ImageList_GetImageCount(m_images) > 0) return false;
    ImageList_Destroy(m_images);
    m_images = nullptr;
  }
  m_alphaImages = on;
  return true;
}

namespace {
// Compares field by field, as the characters after the face name's terminator may differ between
// equal fonts.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
         a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
         a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision &&
         a.lfQuality == b.lfQuality && a.lfPitchAndFamily == b.lfPitchAndFamily &&
         std::wcsncmp(a.lfFaceName, b.lfFaceName, LF_FACESIZE) == 0;
}
}  // namespace

void CVrnCommandBar::CVrnCommandBarImpl::ReadSystemSettings() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    LOGFONTW current{};
    if (!m_menuFont || !GetObjectW(m_menuFont, sizeof current, &current) || !SameFont(current, metrics.lfMenuFont)) {
      // The old font is given up only once the new one exists, so a failure keeps the bar's
      // current font.
      if (HFONT font = CreateFontIndirectW(&metrics.lfMenuFont)) {
        if (m_menuFont) DeleteObject(m_menuFont);
        m_menuFont = font;
        if (m_hWnd) {
          SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
          // The literal's own terminator follows the written one, giving the double null that ends
          // a tool-bar string list.
          static const wchar_t strings[] = L"NS\0";
          AddStrings(strings);
          AutoSize();
        }
      }
    }
  }
  m_extraSpacing = 0;
  if (m_hWnd && m_menuFont) {
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = SelectObject(dc, m_menuFont);
    RECT tab{};
    DrawTextW(dc, L"\t", -1, &tab, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
    // In a font whose tab measures under 4 pixels, the width of an "x" is used as extra spacing;
    // otherwise the spacing stays 0.
    if (tab.right - tab.left < 4) {
      RECT x{};
      DrawTextW(dc, L"x", -1, &x, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
      m_extraSpacing = x.right - x.left;
    }
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  BOOL cues = FALSE;
  const bool known = SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &cues, 0) != FALSE;
  // Cues are hidden until needed only if the system says so: a failed query or "always underline"
  // leaves them shown.
  m_useKeyboardCues = known && !cues;
  m_allowKeyboardCues = true;
  if (m_hWnd) ShowKeyboardCues(!m_useKeyboardCues);
  BOOL flat = FALSE;
  m_flatMenus = SystemParametersInfoW(SPI_GETFLATMENU, 0, &flat, 0) && flat;
  // Visual styles are off in this program: the bar always draws its menus itself.
  const bool systemBitmaps = false;
  if (m_systemMenuBitmaps && !systemBitmaps && m_menu && !m_commandIds.empty()) RemoveMenuBitmaps();
  m_systemMenuBitmaps = systemBitmaps;
}

LRESULT CVrnCommandBar::CVrnCommandBarImpl::OnSettingChange(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Only the settings cached by ReadSystemSettings matter here; other changes are ignored.
  if (wParam == SPI_SETNONCLIENTMETRICS || wParam == SPI_SETKEYBOARDCUES || wParam == SPI_SETFLATMENU)
    ReadSystemSettings();
  return 0;
}

int CVrnCommandBar::CVrnCommandBarImpl::MenuItemCount() const {
  // GetMenuItemCount gives -1 on failure, which is turned into 0 so callers can use the result as
  // a count.
  return m_menu ? std::max(0, GetMenuItemCount(m_menu)) : 0;
}
