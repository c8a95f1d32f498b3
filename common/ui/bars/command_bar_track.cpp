// The command bar's menus and keyboard: the drop-down of a button, the move
// from one button's menu to the next by mouse or arrows, popup menus for other
// windows, Alt, F10 and mnemonics, the focus and the mnemonic underlines, and
// the chevron of the rebar band holding the bar.
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "common/ui/bars/command_bar_control.h"
#include "common/ui/bars/command_bar_internal.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/rebar.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"

using Impl = CVrnCommandBar::CVrnCommandBarImpl;

namespace {

// The tracking bar of the thread and the creation hook recording its menu windows.
thread_local Impl* t_trackingBar = nullptr;
// Handle of this thread's creation hook, null when no menu is tracked. TrackMenu saves and
// restores it together with the tracking bar, so nested tracking works.
thread_local HHOOK t_creationHook = nullptr;
// Last mouse position in the bar's client coordinates. OnHookMouseMove compares against it so that
// a move message without real movement, as when a menu appears under a resting mouse, does not
// switch menus.
thread_local POINT t_lastMouse{-1, -1};

// Keeps the tracking bar's stack of open menu windows, innermost last. Destruction pops the top
// without comparing handles, which relies on submenus closing before their parents. The keyboard
// and mouse code sends its closing messages through this stack.
LRESULT CreationHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if ((code == HCBT_CREATEWND || code == HCBT_DESTROYWND) && t_trackingBar) {
    auto hwnd = reinterpret_cast<HWND>(wParam);
    // Six characters and the terminator: exactly enough for the menu class name "#32768". A longer
    // class name arrives cut to six characters.
    wchar_t name[7] = {};
    GetClassNameW(hwnd, name, 7);
    if (std::wstring(name) == L"#32768") {
      auto& stack = const_cast<std::vector<HWND>&>(t_trackingBar->GetMenuWindows());
      if (code == HCBT_CREATEWND)
        stack.push_back(hwnd);
      else if (!stack.empty())
        stack.pop_back();
    }
  }
  return CallNextHookEx(t_creationHook, code, wParam, lParam);
}

// A window base of its own, so the top-level window's subclass never meets the window object that made it.
class CHookedWindow : public CWindow {};

}  // namespace

// Subclass of the top-level window that passes its messages to the bar. The bar owns it through
// m_parentHook until Detach; after that it belongs to the window and deletes itself with the last
// message.
class Impl::CParentHook : public CWindowImpl<Impl::CParentHook, CHookedWindow> {
 public:
  explicit CParentHook(Impl* bar) : m_bar(bar) {}
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) override {
    // After Detach there is no bar to ask, so the message simply goes down the chain.
    if (!m_bar) return FALSE;
    BOOL handled = TRUE;
    result = m_bar->OnParentMessage(message, wParam, lParam, handled);
    return handled;
  }
  // A later subclass sits on top of this one: it stays in the chain, passing everything on, until the window goes.
  void Detach() { m_bar = nullptr; }
  void OnFinalMessage(HWND) override {
    // While m_bar is set the bar's unique_ptr still owns this object, and deleting it here would
    // free it twice.
    if (!m_bar) delete this;
  }

 private:
  Impl* m_bar;
};

Impl::CVrnCommandBarImpl(CVrnCommandBar* owner) : m_owner(owner) {
  SetImageSize(16, 15);
  static bool initialised = false;
  // The flag is read and written only under the lock. A bar that finds the lock busy does not wait
  // and goes on without this step.
  std::unique_lock<std::mutex> lock(commandbar::StaticInitLock(), std::try_to_lock);
  if (lock.owns_lock() && !initialised) {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_COOL_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&init);
    initialised = true;
  }
}

// The window goes first, while the image list it displays and the hook still exist; only then are
// the GDI objects released.
Impl::~CVrnCommandBarImpl() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  UnhookParent();
  if (m_images) ImageList_Destroy(m_images);
  m_images = nullptr;
  for (HBITMAP b : m_menuBitmaps)
    if (b) DeleteObject(b);
  m_menuBitmaps.clear();
  if (m_menuFont) DeleteObject(m_menuFont);
  m_menuFont = nullptr;
}

// Climbs from the parent to the outermost window and subclasses it. m_topLevel stays set even when
// subclassing fails, so focus and forwarded messages still have a target; it is null only when
// there is no parent.
bool Impl::HookParent() {
  HWND parent = GetParent();
  HWND top = parent;
  while (top && ::GetParent(top)) top = ::GetParent(top);
  m_topLevel = top;
  if (!top) return false;
  m_parentHook = std::make_unique<CParentHook>(this);
  if (!m_parentHook->SubclassWindow(top)) {
    m_parentHook.reset();
    return false;
  }
  return true;
}

// Gives PrepareMenu the procedure to call without meeting this bar's hook again. If the hook is
// missing or sits on another window, the window's current procedure is used.
WNDPROC Impl::TopLevelProcedure() const {
  if (m_parentHook && m_parentHook->m_hWnd == m_topLevel) return m_parentHook->m_pfnSuperWindowProc;
  return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_topLevel, GWLP_WNDPROC));
}

void Impl::UnhookParent() {
  if (!m_parentHook) return;
  // Unsubclassing without force fails when a later subclass has been placed on top. Removing the
  // hook then would break that chain, so it is detached and left in place.
  if (m_parentHook->m_hWnd && ::IsWindow(m_parentHook->m_hWnd) && !m_parentHook->UnsubclassWindow(FALSE)) {
    m_parentHook->Detach();
    m_parentHook.release();  // it deletes itself with the window
    return;
  }
  m_parentHook.reset();
}

// ---- Messages of the top-level window ---------------------------------------

LRESULT Impl::OnParentMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // Only WM_NOTIFY carries this header. The cast is made for every message, but the pointer may be
  // used in that case alone.
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  switch (message) {
    case WM_NOTIFY:
      if (!hdr) break;
      if (hdr->code == NM_CUSTOMDRAW) {
        // Each painter gets a fresh flag, because the first one clears its flag to decline and the
        // second must start from "handled".
        BOOL own = TRUE;
        LRESULT r = DrawBarButton(reinterpret_cast<NMTBCUSTOMDRAW*>(lParam), own);
        if (own) return r;
        BOOL standard = TRUE;
        r = StandardDraw(reinterpret_cast<NMTBCUSTOMDRAW*>(lParam), standard);
        if (standard) return r;
        break;
      }
      if (hdr->code == TBN_HOTITEMCHANGE) return OnHotItemChange(reinterpret_cast<NMTBHOTITEM*>(lParam), handled);
      if (hdr->code == TBN_DROPDOWN) return OnDropDown(reinterpret_cast<NMTOOLBARW*>(lParam), handled);
      break;
    case WM_INITMENUPOPUP:
      return PrepareMenu(message, wParam, lParam, handled);
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam, lParam, handled);
    case CBRM_GETMENU:
      return reinterpret_cast<LRESULT>(m_menu);
    case WM_MENUCHAR:
      return MenuChar(wParam, lParam, handled);
    case CBRM_TRACKPOPUPMENU: {
      // A separate flag keeps the request marked as handled whatever OnTrackPopupMenu does, so it
      // does not travel on to the window.
      BOOL unused = TRUE;
      return OnTrackPopupMenu(message, wParam, lParam, unused);
    }
    case CBRM_GETCMDBAR:
      return reinterpret_cast<LRESULT>(m_hWnd);
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETNONCLIENTMETRICS || wParam == SPI_SETKEYBOARDCUES || wParam == SPI_SETFLATMENU)
        ReadSystemSettings();
      // The bar only takes note of the change; the window must still see the message.
      handled = FALSE;
      return 1;
    case WM_DRAWITEM:
      return OnDrawItem(message, wParam, lParam, handled);
    case WM_MEASUREITEM:
      return OnMeasureItem(message, wParam, lParam, handled);
    case WM_ACTIVATE:
      // Stored before repainting, since the drawing code picks its text colour from it.
      // ShowKeyboardCues repaints the bar itself, so the other branch has to do so explicitly.
      m_parentActive = LOWORD(wParam) != WA_INACTIVE;
      if (!m_parentActive && m_useKeyboardCues && m_showKeyboardCues) {
        ShowKeyboardCues(false);
      } else if (m_hWnd) {
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        ::UpdateWindow(m_hWnd);
      }
      handled = FALSE;
      return 1;
    default:
      // GetBarMessage returns 0 when its lock is busy, so message 0 must not count as a match.
      if (message != 0 && message == commandbar::GetBarMessage()) {
        // The object's address means something only inside this process. The process id written
        // for the asker lets it check that before using the pointer.
        if (wParam) *reinterpret_cast<std::uint32_t*>(wParam) = static_cast<std::uint32_t>(::getpid());
        return m_hWnd && ::IsWindowVisible(m_hWnd) ? reinterpret_cast<LRESULT>(this) : 0;
      }
      break;
  }
  handled = FALSE;
  return 0;
}

// Returning 1 with handled left set refuses the change of hot button. That happens for mouse moves
// while the parent is disabled or no window of this process is active; kTrackAlways lifts the
// second condition.
LRESULT Impl::OnHotItemChange(NMTBHOTITEM* nm, BOOL& handled) {
  if (nm->hdr.hwndFrom != m_hWnd) {
    handled = FALSE;
    return 0;
  }
  bool blocked = false;
  if (!(m_extendedStyle & kTrackAlways)) {
    DWORD pid = 0;
    HWND active = ::GetActiveWindow();
    if (!active) {
      blocked = true;
    } else {
      GetWindowThreadProcessId(active, &pid);
      blocked = pid != static_cast<DWORD>(::getpid());
    }
  }
  if ((!ParentEnabled() || blocked) && (nm->dwFlags & HICF_MOUSE)) return 1;
  handled = FALSE;
  // Hot changes that come from neither mouse nor accelerator are reported as menu selections, so
  // the window can react as to a real menu bar. 0xFFFF with a null menu is the standard signal
  // that the menu has closed.
  if (!(nm->dwFlags & (HICF_MOUSE | HICF_ACCELERATOR | HICF_LMOUSE)) && m_topLevel) {
    if (nm->dwFlags & HICF_ENTERING)
      ::SendMessageW(m_topLevel, WM_MENUSELECT, 0, reinterpret_cast<LPARAM>(m_menu));
    else if (nm->dwFlags & HICF_LEAVING)
      ::SendMessageW(m_topLevel, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  }
  return 0;
}

LRESULT Impl::OnDropDown(NMTOOLBARW* nm, BOOL& handled) {
  if (nm->hdr.hwndFrom != m_hWnd) {
    handled = FALSE;
    return 1;
  }
  // The bar needs the focus before tracking, because ShowPopup decides afterwards by FocusOnBar
  // whether the button stays hot.
  if (!FocusOnBar()) TakeFocus();
  const int index = CommandToIndex(nm->iItem);
  m_contextMenu = false;
  m_escapePressed = false;
  // Returns only when the menu has closed, so both flags must be reset before it.
  ShowPopup(index, true);
  return 0;
}

LRESULT Impl::OnSysCommand(WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  // The system uses the low four bits of the command for itself, so they are masked off before
  // comparing.
  if ((wParam & 0xFFF0) != 0xF100) return 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // m_systemKey was noted by OnHookSysKeyDown for this same key press. Shift+F10 is let through to
  // the window, as it asks for a context menu.
  if (!(m_systemKey == VK_MENU || (m_systemKey == VK_F10 && !shift) || m_systemKey == VK_SPACE)) return 0;
  // The key works as a switch: with the focus on the bar it leads back to the window, otherwise it
  // enters the bar. Space does not enter the bar and remains unhandled, so the window receives it.
  if (FocusOnBar()) {
    ReturnFocus();
    PostMessage(TB_SETHOTITEM, static_cast<WPARAM>(-1));
  } else if (m_systemKey != VK_SPACE && !m_skipMessage) {
    if (m_useKeyboardCues && !m_showKeyboardCues && m_allowKeyboardCues) ShowKeyboardCues(true);
    TakeFocus();
    handled = TRUE;
  } else if (m_systemKey != VK_SPACE) {
    // m_skipMessage says this key press has already taken the focus off the bar in
    // OnHookSysKeyDown. Entering again would undo that, so the command is swallowed and the flag
    // is used up.
    handled = TRUE;
  }
  m_skipMessage = false;
  return 0;
}

// ---- Messages of the bar's own window ----------------------------------------

bool Impl::OnRegisteredMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  // Both registered ids are 0 when their lock is busy; without this test message 0 would be
  // mistaken for one of them.
  if (message == 0) return false;
  if (message == commandbar::AutoPopupMessage()) {
    ShowPopup(static_cast<int>(wParam), false);
    result = 0;
    return true;
  }
  if (message == commandbar::GetBarMessage()) {
    if (wParam) *reinterpret_cast<std::uint32_t*>(wParam) = static_cast<std::uint32_t>(::getpid());
    result = ::IsWindowVisible(m_hWnd) ? reinterpret_cast<LRESULT>(this) : 0;
    return true;
  }
  if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR) {
    DefWindowProc(message, wParam, 0);
    result = 0;
    return true;
  }
  return false;
}

// Reports the hot button as the selected popup item of m_menu. The message goes to the bar itself,
// and OnMenuSelect passes it to the top-level window.
LRESULT Impl::OnInitMenu(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  ::SendMessageW(m_hWnd, WM_MENUSELECT, MAKEWPARAM(static_cast<WORD>(GetHotItem()), MF_POPUP | MF_HILITE),
                 reinterpret_cast<LPARAM>(m_menu));
  DefWindowProc(message, wParam, lParam);
  handled = TRUE;
  return 1;
}

LRESULT Impl::OnMenuSelect(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // m_popupItem records whether the highlighted item opens a submenu, which decides what the arrow
  // key does in OnHookKeyDown. The lParam test matters on closing: the flags are then 0xFFFF and
  // would include MF_POPUP, but the menu is null. Messages about m_menu itself come from the bar
  // and change nothing.
  if (reinterpret_cast<HMENU>(lParam) != m_menu) m_popupItem = lParam && (HIWORD(wParam) & MF_POPUP);
  if (m_topLevel) ::SendMessageW(m_topLevel, message, wParam, lParam);
  DefWindowProc(message, wParam, lParam);
  return 1;
}

LRESULT Impl::OnMenuChar(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) { return MenuChar(wParam, lParam, handled); }

// Resolves a typed character in two situations. With a menu open it searches the item records,
// since the system cannot read mnemonics from owner-drawn items; with none open it looks for a
// button and opens its menu.
LRESULT Impl::MenuChar(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const wchar_t ch = static_cast<wchar_t>(LOWORD(wParam));
  LRESULT result = (m_menuActive && ch != VK_RETURN) ? 0 : 0x10001;
  if (m_menuActive) {
    if (!(HIWORD(wParam) & MF_POPUP)) {
      handled = FALSE;
      return result;
    }
    auto menu = reinterpret_cast<HMENU>(lParam);
    int found = -1;
    LRESULT code = MNC_EXECUTE;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_TYPE | MIIM_DATA;
      if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
      CommandBarItemRecord* record = RecordOf(info.dwItemData);
      if (!record || (record->type & MFT_SEPARATOR)) continue;
      // Only the first '&' counts. In "E&xit" it stands at 1, so the character compared is the 'x'
      // at 2; an '&' at the very end has no character after it and is skipped.
      const std::size_t amp = record->text.find(L'&');
      if (amp == std::wstring::npos || amp + 1 >= record->text.size()) continue;
      if (std::towlower(record->text[amp + 1]) != std::towlower(ch)) continue;
      if (found < 0) {
        found = i;
      } else {
        // A second match makes the mnemonic ambiguous: the first item is then only selected, not
        // executed, and the search can stop.
        code = MNC_SELECT;
        break;
      }
    }
    if (found >= 0) {
      // Executing closes the menu, so the hot button and the focus are given up beforehand; a mere
      // selection keeps both.
      if (code == MNC_EXECUTE) {
        PostMessage(TB_SETHOTITEM, static_cast<WPARAM>(-1));
        ReturnFocus();
      }
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(found), static_cast<WORD>(code)));
    }
    return result;
  }
  UINT id = 0;
  if (!MapAccelerator(ch, &id)) {
    handled = FALSE;
    PostMessage(TB_SETHOTITEM, static_cast<WPARAM>(-1));
    ReturnFocus();
    // Without a matching button, '/' is tried as the key for the chevron menu, where buttons that
    // do not fit are found.
    if (ch == L'/' && ShowChevronMenu()) handled = TRUE;
    return result;
  }
  if (ParentEnabled()) {
    const int index = CommandToIndex(static_cast<int>(id));
    if (Reachable(index)) {
      m_allowKeyboardCues = true;
      if (m_useKeyboardCues && !m_showKeyboardCues) ShowKeyboardCues(true);
      TakeFocus();
      // Posted, so it arrives after SetHotItem has chosen the button, and the toolbar's own
      // handling of Down then opens that button's menu.
      PostMessage(WM_KEYDOWN, VK_DOWN, 0);
      SetHotItem(index);
    } else {
      MessageBeep(0);
    }
  }
  return result;
}

LRESULT Impl::OnKillFocus(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (m_useKeyboardCues && m_showKeyboardCues) ShowKeyboardCues(false);
  DefWindowProc(message, wParam, lParam);
  return 1;
}

// Moves the hot button with the arrows while no menu is open, with directions swapped in
// right-to-left layout. Other keys, and moves that lead nowhere, go to the toolbar.
LRESULT Impl::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const UINT next = m_rightToLeft ? VK_LEFT : VK_RIGHT;
  const UINT previous = m_rightToLeft ? VK_RIGHT : VK_LEFT;
  if (wParam == VK_SPACE) {
    // Passed on as if Alt were held: bit 29 is the flag for that, and the window treats the pair
    // as a request for its system menu.
    if (m_topLevel) ::PostMessageW(m_topLevel, WM_SYSKEYDOWN, VK_SPACE, 1 << 29);
    return 0;
  }
  if ((wParam == next || wParam == previous) && !m_menuActive) {
    const int hot = GetHotItem();
    const int to = wParam == next ? NextButton(hot) : PreviousButton(hot);
    // -2 means the next button is cut off by the bar's edge, so the chevron menu stands in for it.
    // If the band has no chevron, the key falls through to the toolbar.
    if (to == -2) {
      SetHotItem(-1);
      if (ShowChevronMenu()) return 0;
    } else if (to >= 0) {
      SetHotItem(to);
      return 0;
    }
  }
  handled = FALSE;
  return 0;
}

LRESULT Impl::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Space is held back here because OnKeyDown has already sent it to the top-level window.
  if (wParam != VK_SPACE) handled = FALSE;
  return 0;
}

LRESULT Impl::OnChar(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam == VK_SPACE) return 0;
  LRESULT result = DefWindowProc(message, wParam, lParam);
  if (!ParentEnabled() || !FocusOnBar()) return result;
  int index = -1;
  if (wParam == VK_RETURN) {
    // Enter opens the button that is already hot. The 0 merely passes the test below, which
    // therefore checks the first button, and SetHotItem is not called for it.
    index = 0;
  } else {
    UINT id = 0;
    if (MapAccelerator(static_cast<wchar_t>(wParam), &id)) index = CommandToIndex(static_cast<int>(id));
  }
  if (index >= 0 && Reachable(index)) {
    PostMessage(WM_KEYDOWN, VK_DOWN, 0);
    if (wParam != VK_RETURN) SetHotItem(index);
  } else if (index >= 0 || wParam != L'/') {
    MessageBeep(0);
  }
  return 0;
}

LRESULT Impl::OnTrackPopupMenu(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* request = reinterpret_cast<const CBRPOPUPMENU*>(lParam);
  // The size identifies the structure's layout; a null or differently sized request is refused
  // with 0 before any other field is read.
  if (!request || request->cbSize != static_cast<int>(sizeof(CBRPOPUPMENU))) return 0;
  return TrackPopupMenu(request->hMenu, request->uFlags, request->x, request->y, request->lptpm);
}

LRESULT Impl::OnForwardMsg(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  if (msg) OnHookMessage(*msg);
  return 0;
}

// ---- What the message hook hands over -----------------------------------------

void Impl::OnHookMessage(const MSG& msg) {
  // Remembers whether mouse or keyboard was used last. TrackPopupMenu reads it to decide whether a
  // context menu shows mnemonic underlines.
  if (msg.message >= 0x200 && msg.message <= 0x20E) m_keyboardInput = false;
  if (msg.message >= 0x100 && msg.message <= 0x109) m_keyboardInput = true;
  switch (msg.message) {
    case WM_MOUSEMOVE:
      OnHookMouseMove(msg);
      break;
    case WM_SYSKEYDOWN:
      OnHookSysKeyDown(msg);
      break;
    case WM_SYSKEYUP:
      m_allowKeyboardCues = true;
      break;
    case WM_KEYDOWN:
      OnHookKeyDown(msg);
      break;
    default:
      break;
  }
}

void Impl::OnHookMouseMove(const MSG& msg) {
  const DWORD pos = GetMessagePos();
  // The signed casts keep coordinates negative on monitors to the left of or above the primary
  // one.
  POINT pt{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
  if (m_menuActive && ::WindowFromPoint(pt) == m_hWnd) {
    ::ScreenToClient(m_hWnd, &pt);
    if (pt.x != t_lastMouse.x || pt.y != t_lastMouse.y) {
      const int hit = HitTest(&pt);
      // Requiring a current m_popupButton leaves context menus out, since they belong to no button
      // and must not turn into a button's menu.
      if (hit >= 0 && hit < MenuItemCount() && hit != m_popupButton && m_popupButton != -1 &&
          (SendMessage(TB_GETSTATE, static_cast<WPARAM>(hit)) & TBSTATE_ENABLED)) {
        // The high bit marks a switch by mouse. A hit on button 2 is stored as 0x10002: ShowPopup
        // opens 2 but sends no Down key, so no item is preselected. It must be stored before the
        // menu closes, as ShowPopup reads it right after tracking.
        m_nextPopupButton = hit | 0x10000;
        if (!m_menuWindows.empty()) {
          HWND inner = m_menuWindows.back();
          ::PostMessageW(inner, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
          ::PostMessageW(inner, WM_KEYDOWN, VK_ESCAPE, 0);
        }
      }
    }
    t_lastMouse = pt;
    return;
  }
  (void)msg;
  ::ScreenToClient(m_hWnd, &pt);
  t_lastMouse = pt;
}

void Impl::OnHookSysKeyDown(const MSG& msg) {
  const UINT key = static_cast<UINT>(msg.wParam);
  if (key == VK_MENU && ParentActive() && m_useKeyboardCues && !m_showKeyboardCues && m_allowKeyboardCues)
    ShowKeyboardCues(true);
  // A system key pressed while the bar has the focus leaves the bar. The following system command
  // would enter it again, so m_skipMessage tells OnSysCommand to swallow it, and underlines stay
  // disallowed until the key is released.
  if (key != VK_SPACE && !m_menuActive && FocusOnBar()) {
    m_allowKeyboardCues = false;
    PostMessage(TB_SETHOTITEM, static_cast<WPARAM>(-1));
    ReturnFocus();
    m_skipMessage = true;
    return;
  }
  if (key == VK_SPACE && m_useKeyboardCues && m_showKeyboardCues) {
    m_allowKeyboardCues = true;
    ShowKeyboardCues(false);
  }
  // OnSysCommand needs this to tell Alt, F10 and Space apart, since the command itself arrives
  // later.
  m_systemKey = key;
}

void Impl::OnHookKeyDown(const MSG& msg) {
  const UINT key = static_cast<UINT>(msg.wParam);
  const UINT next = m_rightToLeft ? VK_LEFT : VK_RIGHT;
  const UINT previous = m_rightToLeft ? VK_RIGHT : VK_LEFT;
  if (key == VK_ESCAPE) {
    // With submenus open, Escape closes just the innermost one and the bar does nothing. Only at
    // the last level does it lead back to the button: m_escapePressed makes ShowPopup keep that
    // button hot.
    if (m_menuWindows.size() <= 1) {
      if (m_menuActive && !m_contextMenu) {
        int hot = GetHotItem();
        if (hot < 0) hot = m_popupButton;
        if (hot < 0) hot = 0;
        SetHotItem(hot);
        TakeFocus();
        m_escapePressed = true;
        m_skipPostedDown = false;
      } else if (FocusOnBar() && m_topLevel) {
        SetHotItem(-1);
        ReturnFocus();
      }
    }
    return;
  }
  if (key == VK_RETURN || key == VK_UP || key == VK_DOWN) {
    if (!m_menuActive && FocusOnBar() && m_topLevel && GetHotItem() >= 0 && key != VK_RETURN) {
      // The posted Down passes through this method as well. The flag lets that second one go by;
      // otherwise each would post another without end.
      if (!m_skipPostedDown) {
        PostMessage(WM_KEYDOWN, VK_DOWN, 0);
        m_skipPostedDown = true;
      } else {
        m_skipPostedDown = false;
      }
    } else if (key == VK_RETURN && m_menuActive) {
      PostMessage(TB_SETHOTITEM, static_cast<WPARAM>(-1));
      // Cancels any pending switch, so choosing an item does not open a neighbouring menu.
      m_nextPopupButton = -1;
      ReturnFocus();
    }
    return;
  }
  // Moves to a neighbouring menu. The "next" key on an item with a submenu is left to the menu,
  // which opens it, and "previous" acts only at the top level because deeper down it closes a
  // submenu.
  if ((key == next || key == previous) && m_menuActive && !m_contextMenu && !(key == next && m_popupItem)) {
    int to = -1;
    if (key == previous && m_menuWindows.size() == 1)
      to = PreviousButton(m_popupButton);
    else if (key == next)
      to = NextButton(m_popupButton);
    if (to == -1) return;
    m_nextPopupButton = to;
    if (!m_menuWindows.empty()) {
      if (key == next) {
        // Every open level must close before the next button's menu can appear, so each window
        // gets its own Escape, innermost first.
        for (auto it = m_menuWindows.rbegin(); it != m_menuWindows.rend(); ++it)
          ::PostMessageW(*it, WM_KEYDOWN, VK_ESCAPE, 0);
      } else {
        ::PostMessageW(m_menuWindows.back(), WM_KEYDOWN, VK_ESCAPE, 0);
      }
    }
    if (to == -2) {
      // -2 is no button index; left in place, ShowPopup would try to open a menu for it.
      m_nextPopupButton = -1;
      ShowChevronMenu();
    }
  }
}

// ---- Tracking -------------------------------------------------------------------

void Impl::ShowPopup(int index, bool animate) {
  if (index < 0 || index >= MenuItemCount()) return;
  RECT r{};
  GetItemRect(index, &r);
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  // The button's rectangle is the area the menu must not cover, so near the screen's edge the menu
  // moves to another side of the button.
  TPMPARAMS params{sizeof(TPMPARAMS), r};
  HMENU popup = GetSubMenu(m_menu, index);
  TBBUTTON button{};
  GetButton(index, &button);
  m_popupButton = index;
  PressButton(button.idCommand, TRUE);
  SetHotItem(index);
  // Blocks until the menu closes. Meanwhile the hook handlers may set m_nextPopupButton,
  // m_escapePressed and m_popupItem, which the rest of this method evaluates.
  if (popup) TrackMenu(popup, TPM_VERTICAL | (animate ? TPM_VERPOSANIMATION : TPM_NOANIMATION), r.left, r.bottom,
                       &params);
  // A command or handler run during tracking may have destroyed the bar's window.
  if (!m_hWnd) return;
  PressButton(button.idCommand, FALSE);
  if (!FocusOnBar()) SetHotItem(-1);
  m_popupButton = -1;
  // The click that closed the menu on this button must not open it again.
  MSG waiting{};
  RECT client = r;
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&client), 2);
  // Looked at without removing first, so that a click elsewhere on the bar stays queued and takes
  // effect. The rectangle was mapped back because the message carries client coordinates.
  if (::PeekMessageW(&waiting, m_hWnd, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE)) {
    POINT at{static_cast<short>(LOWORD(waiting.lParam)), static_cast<short>(HIWORD(waiting.lParam))};
    if (at.x >= client.left && at.x < client.right && at.y >= client.top && at.y < client.bottom) ::PeekMessageW(&waiting, m_hWnd, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE);
  }
  if (m_nextPopupButton != -1) {
    // The next menu is posted, not opened directly, so this call can finish and menus do not nest.
    // The mask removes the mouse mark: 0x10003 and 3 both open button 3, but only the plain 3 is
    // followed by a Down key that selects the first item.
    PostMessage(commandbar::AutoPopupMessage(), static_cast<WPARAM>(m_nextPopupButton & 0xFFFF));
    if (!(m_nextPopupButton & 0xFFFF0000) && !m_popupItem) PostMessage(WM_KEYDOWN, VK_DOWN, 0);
    m_nextPopupButton = -1;
  } else {
    m_contextMenu = false;
    // After Escape the bar stays in keyboard mode with this button hot; any other end hands the
    // focus back.
    if (m_escapePressed) {
      SetHotItem(index);
      SetAnchorHighlight(TRUE);
    } else {
      if (m_useKeyboardCues && m_showKeyboardCues) m_allowKeyboardCues = false;
      ReturnFocus();
    }
  }
}

// Runs one menu from start to finish: installs the creation hook, tracks, then undoes the hook and
// the owner drawing. A busy lock means no menu and a result of 0. The lock is not held during
// tracking, which lasts as long as the menu is open.
int Impl::TrackMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params) {
  Impl* previousBar = nullptr;
  HHOOK previousHook = nullptr;
  {
    std::unique_lock<std::mutex> lock(commandbar::WindowCreationLock(), std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    // Saved in case a menu is tracked while another is open on this thread; the outer one gets its
    // bar and hook back at the end.
    previousBar = t_trackingBar;
    previousHook = t_creationHook;
    t_trackingBar = this;
    t_creationHook = SetWindowsHookExW(WH_CBT, CreationHookProc, nullptr, 0);
  }
  m_popupItem = false;
  // Has to be set before tracking starts, because PrepareMenu declines menus while it is false.
  m_menuActive = true;
  // For a point on no monitor, x is pulled into the nearest work area: -40 with an area from 0 to
  // 1920 becomes 0. A y value is left as given.
  if (!MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL)) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &info))
      x = std::clamp<int>(x, info.rcWork.left, info.rcWork.right);
  }
  const int result = static_cast<int>(TrackPopupMenuEx(menu, flags, x, y, m_hWnd, params));
  m_menuActive = false;
  {
    // Waits for the lock, unlike at the start: the hook is installed and must come out in any
    // case.
    std::lock_guard<std::mutex> lock(commandbar::WindowCreationLock());
    if (t_creationHook) UnhookWindowsHookEx(t_creationHook);
    t_creationHook = previousHook;
    t_trackingBar = previousBar;
  }
  m_menuWindows.clear();
  if (m_hWnd) ::UpdateWindow(m_hWnd);
  if (m_topLevel && ::IsWindow(m_topLevel)) ::UpdateWindow(m_topLevel);
  // Comes after tracking, when the system no longer asks to measure or draw the items, so their
  // records can be deleted.
  RestoreMenus();
  return result;
}

// Shows a menu that belongs to no button. m_contextMenu switches off the arrow keys' move to
// neighbouring buttons and the hot button's index in PrepareMenu.
int Impl::TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params) {
  if (!IsMenu(menu)) return 0;
  m_contextMenu = true;
  if (m_useKeyboardCues) m_showKeyboardCues = m_keyboardInput;
  return TrackMenu(menu, flags, x, y, params);
}

// Tells whether a button can be opened from the keyboard: enabled, not hidden and not cut off.
// With a client width of 300, a button ending at 310 is refused, as its menu is reached through
// the chevron.
bool Impl::Reachable(int index) {
  if (index < 0 || index >= GetButtonCount()) return false;
  const int state = static_cast<int>(SendMessage(TB_GETSTATE, static_cast<WPARAM>(index)));
  if (!(state & TBSTATE_ENABLED) || (state & TBSTATE_HIDDEN)) return false;
  RECT r{}, client{};
  GetItemRect(index, &r);
  ::GetClientRect(m_hWnd, &client);
  return r.right <= client.right;
}

// Finds the next usable button in steps of 1 or -1, going round at the ends. Returns its index, -1
// when the start is invalid or no other button qualifies, or -2 when it meets one beyond the right
// edge.
int Impl::StepButton(int index, int step) {
  const int count = MenuItemCount();
  if (index < 0 || index >= count) return -1;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Adding count keeps the remainder from going negative: from 0 backwards among 5 gives (0 - 1 +
  // 5) % 5 = 4. Coming back to the start ends the search.
  for (int i = (index + step + count) % count; i != index; i = (i + step + count) % count) {
    RECT r{};
    GetItemRect(i, &r);
    // Tested before the button's state, so even a disabled button past the edge leads to the
    // chevron.
    if (r.right > client.right) return -2;
    const int state = static_cast<int>(SendMessage(TB_GETSTATE, static_cast<WPARAM>(i)));
    if ((state & TBSTATE_ENABLED) && !(state & TBSTATE_HIDDEN)) return i;
  }
  return -1;
}

int Impl::NextButton(int index) { return StepButton(index, 1); }
int Impl::PreviousButton(int index) { return StepButton(index, -1); }

// Finds the rebar band that holds this bar and pushes its chevron. True means the request was
// posted, not that the menu is already open; false means there is no rebar, no band with this bar,
// or no chevron on it.
bool Impl::ShowChevronMenu() {
  HWND rebar = GetParent();
  if (!rebar) return false;
  const int bands = static_cast<int>(::SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0));
  for (int i = 0; i < bands; ++i) {
    REBARBANDINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = RBBIM_STYLE | RBBIM_CHILD;
    if (!::SendMessageW(rebar, RB_GETBANDINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info))) continue;
    if (info.hwndChild != m_hWnd) continue;
    if (!(info.fStyle & RBBS_USECHEVRON)) return false;
    ::PostMessageW(rebar, RB_PUSHCHEVRON, static_cast<WPARAM>(i), 0);
    PostMessage(WM_KEYDOWN, VK_DOWN, 0);
    return true;
  }
  return false;
}

void Impl::TakeFocus() {
  // Must run before SetFocus, and keeps the first window noted: on a second call the focus may
  // already be on the bar, which would then be given back to itself.
  if ((m_extendedStyle & kAlternateFocus) && !m_focusWindow) m_focusWindow = ::GetFocus();
  ::SetFocus(m_hWnd);
}

void Impl::ReturnFocus() {
  // With the parent inactive the focus is not moved, as that would pull it away from the window
  // the user has gone to.
  if (ParentActive()) {
    if (m_extendedStyle & kAlternateFocus) {
      if (m_focusWindow && ::IsWindow(m_focusWindow)) ::SetFocus(m_focusWindow);
    } else {
      ::SetFocus(m_topLevel);
    }
  }
  // Cleared even when no focus was moved, so the next TakeFocus notes the window that is current
  // then.
  m_focusWindow = nullptr;
  SetAnchorHighlight(FALSE);
  if (m_useKeyboardCues && m_showKeyboardCues) ShowKeyboardCues(false);
  // A pending flag would otherwise swallow the first Down key of the next visit to the bar.
  m_skipPostedDown = false;
}

void Impl::ShowKeyboardCues(bool show) {
  m_showKeyboardCues = show;
  // The first argument is the mask, the second the new value, so just this flag changes. It serves
  // text the toolbar draws itself; StandardDraw reads m_showKeyboardCues instead.
  SetDrawTextFlags(DT_HIDEPREFIX, show ? 0 : DT_HIDEPREFIX);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
}
