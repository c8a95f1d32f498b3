/*
 * Runs a top-level frame whose native window is made by the docking layer's m_impl and then
 * subclassed by this object, so messages reach the frame's handlers before the layer's.
 * CreateWindowHandle does that step; CreateAndInit then adds the client window and starts docking.
 * The layout, auto-hide and bar calls go through m_impl and do nothing before it exists. The
 * application frame adds a rebar and a status bar, whose windows are made in OnAttach.
 */
#include "common/ui/docking/dock_frame.h"

#include "common/app/app_context.h"
#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/rebar.h"
#include "common/ui/bars/status_bar.h"
#include "common/ui/docking/dock_theme.h"
#include "common/ui/docking/dock_window.h"
#include "platform/dock/dock.h"
#include "platform/gdi/gdi.h"
#include "platform/comctl/toolbar.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"

namespace {
constexpr DWORD kFrameStyle = 0x06CF0000;    // WS_OVERLAPPEDWINDOW, WS_CLIPSIBLINGS, WS_CLIPCHILDREN
constexpr DWORD kFrameExStyle = 0x00040100;  // WS_EX_APPWINDOW, WS_EX_WINDOWEDGE
// Ghost dragging, flags as given, full-window effects.
constexpr DWORD kDockingFlags = plat::dock::kSettingsUseFlags | plat::dock::kSettingsGhostDrag |
                                plat::dock::kSettingsFullWindowEffects;
}  // namespace

CVrnDockFrame::CVrnDockFrame() : m_actions(this), m_client(std::make_unique<CVrnDockClient>()) {
  InstallDockPainter();
  SetBackColor(GetSysColor(COLOR_BTNFACE));
  SetActionHandler(&m_actions);
}

CVrnDockFrame::~CVrnDockFrame() {
  // Ours is normally the newest procedure; one put in front of it later goes with it, or the
  // window would call into this object once it is gone.
  if (m_hWnd && !UnsubclassWindow()) UnsubclassWindow(TRUE);
  m_impl.reset();
  m_client.reset();
}

bool CVrnDockFrame::CreateDockWindow(const std::wstring& name, IVrnDockWindow** window) {
  if (!window) return false;
  *window = nullptr;
  auto* object = com::CComObject<CVrnDockWindow>::CreateInstance();
  if (!object) return false;
  object->AddRef();  // held while it is set up
  object->Initialize(name, this);
  // QueryInterface takes the caller's reference. The Release below gives back only the one held
  // for the setup, so the caller must release the window it receives.
  const bool made = SUCCEEDED(object->QueryInterface(uuidof<IVrnDockWindow>(), reinterpret_cast<void**>(window)));
  object->Release();
  return made && *window;
}

void CVrnDockFrame::SetClientView(IVrnWindow* view) {
  const HCURSOR old = ::SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  m_client->SetView(view);
  // Paints the new view at once, while the wait cursor is still showing.
  if (HWND client = m_client->GetHwnd()) ::UpdateWindow(client);
  ::SetCursor(old);
}

// ShowWindow answers whether the window was visible before, so showing a hidden frame returns
// false although it worked.
bool CVrnDockFrame::ShowFrame(int command) { return m_hWnd && ::ShowWindow(m_hWnd, command) != 0; }

void CVrnDockFrame::RecalcLayout() {
  if (!m_impl) return;
  m_impl->UpdateLayout(true);
  // The docking areas show the theme's colours as they are now.
  if (m_hWnd) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void CVrnDockFrame::HideAutoHidePane() {
  if (m_impl) m_impl->AutoHide().HideActivePane();
}

void CVrnDockFrame::SetReBarWindow(HWND hwnd) {
  if (m_impl) m_impl->SetToolBarWindow(hwnd);
}

void CVrnDockFrame::SetStatusBarWindow(HWND hwnd) {
  if (m_impl) m_impl->SetStatusBarWindow(hwnd);
}

HWND CVrnDockFrame::CreateWindowHandle(HWND parent) {
  if (m_hWnd) return plat::ui::detail::RefuseSecondWindow();
  m_impl = std::make_unique<CVrnDockFrameImpl>(this);
  HWND hwnd = m_impl->Create(parent, nullptr, nullptr, kFrameStyle, kFrameExStyle);
  if (!hwnd || !SubclassWindow(hwnd)) {
    // The window goes before m_impl, whose window procedure still serves it during destruction.
    if (hwnd) ::DestroyWindow(hwnd);
    m_impl.reset();
    return nullptr;
  }
  return hwnd;
}

HWND CVrnDockFrame::CreateAndInit(HWND parent) {
  HWND hwnd = CVrnWindow::CreateAndInit(parent);
  if (!hwnd) return nullptr;
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(GetImage()));
  // The client needs the frame's window as its parent, and the layer is given its handle before
  // docking is initialized.
  m_impl->SetClientWindow(m_client->Create(hwnd));
  SetDockThemeFlags(kDockingFlags);
  m_impl->InitializeDocking(hwnd, kDockingFlags);
  return hwnd;  // the layer's frames have no menu bar to take away
}

void CVrnDockFrame::OnImageChanged() {
  CVrnWindow::OnImageChanged();
  if (!m_hWnd) return;
  // Without an image the window keeps the icon it has. An image set before the window exists is
  // sent by CreateAndInit.
  if (HICON icon = GetImage()) ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// Tracks whether the program as a whole is active. Leaving for another program stores the focused
// window; coming back restores it if it still exists and is visible. Otherwise the message goes
// on, default handling focuses the frame, and OnSetFocus passes the focus to the client and its
// view.
LRESULT CVrnDockFrame::OnActivate(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND other = reinterpret_cast<HWND>(lParam);
  if (other && m_hWnd && ::IsWindow(other) &&
      ::GetWindowLongPtrW(other, GWLP_HINSTANCE) == ::GetWindowLongPtrW(m_hWnd, GWLP_HINSTANCE)) {
    handled = FALSE;  // between the program's own windows nothing changes
    return 0;
  }
  const bool active = LOWORD(wParam) != WA_INACTIVE;
  if (!active) {
    m_savedFocus = ::GetFocus();
  } else if (m_savedFocus && ::IsWindow(m_savedFocus) && ::IsWindowVisible(m_savedFocus)) {
    ::SetFocus(m_savedFocus);
  } else {
    handled = FALSE;
  }
  GetAppContext()->SetAppActive(active);
  return 0;
}

LRESULT CVrnDockFrame::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  m_client->SetFocus();
  return 0;
}

// The frame owns both bars. They are deleted here while m_impl still exists, since the base
// destructor runs afterwards.
CVrnAppDockFrame::~CVrnAppDockFrame() {
  delete m_rebar;
  delete m_statusBar;
}

void CVrnAppDockFrame::SetReBar(CVrnReBar* rebar) {
  m_rebar = rebar;
  if (rebar) rebar->SetParent(this);
}

void CVrnAppDockFrame::SetStatusBar(CVrnStatusBar* statusBar) {
  m_statusBar = statusBar;
  if (statusBar) statusBar->SetParent(this);
}

// The bars become children of the frame's window, and their handles go to the layer through
// setters that need m_impl. A bar set after this point gets no window here.
void CVrnAppDockFrame::OnAttach(HWND hwnd) {
  CVrnDockFrame::OnAttach(hwnd);
  if (m_rebar) SetReBarWindow(m_rebar->Create(hwnd));
  if (m_statusBar) SetStatusBarWindow(m_statusBar->Create(hwnd));
}

BOOL CVrnAppDockFrame::PreTranslateMessage(MSG* msg) {
  // Only key presses can be accelerators; other messages go on to normal dispatch.
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  return RouteAccelerator(msg, m_hWnd) ? TRUE : FALSE;
}

// Shows the buttons that no longer fit in a rebar band as a popup below its chevron. A command
// bar's buttons become its submenus; another tool bar's become plain commands. Returns 1 when
// there is no band child, popup or button to work with, otherwise 0, even if the user picks
// nothing.
LRESULT CVrnDockFrame::OnChevronPushed(int, NMHDR* hdr, BOOL&) {
  const auto* nm = reinterpret_cast<const NMREBARCHEVRON*>(hdr);
  if (!nm || !hdr->hwndFrom) return 1;
  REBARBANDINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = RBBIM_CHILD;
  if (!::SendMessageW(hdr->hwndFrom, RB_GETBANDINFOW, nm->uBand, reinterpret_cast<LPARAM>(&info)) ||
      !info.hwndChild)
    return 1;
  HWND child = info.hwndChild;
  RECT client{};
  ::GetClientRect(child, &client);
  POINT at{nm->rc.left, nm->rc.bottom};
  ::ClientToScreen(hdr->hwndFrom, &at);
  const int count = static_cast<int>(::SendMessageW(child, TB_BUTTONCOUNT, 0, 0));
  // A button counts as hidden as soon as its right edge is cut off: in a bar 200 pixels wide, one
  // spanning 180 to 210 is hidden, one ending at exactly 200 is not.
  auto hidden = [&](int i) {
    RECT r{};
    return ::SendMessageW(child, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) &&
           r.right > client.right;
  };
  HMENU popup = CreatePopupMenu();
  if (!popup) return 1;
  const auto menu = reinterpret_cast<HMENU>(::SendMessageW(child, CBRM_GETMENU, 0, 0));
  if (menu && IsMenu(menu)) {
    // The command bar's hidden menus, shared for the showing: taken out again before the popup goes.
    for (int i = 0; i < count && i < GetMenuItemCount(menu); ++i) {
      // The same index addresses the button and the menu item, so the bar's buttons must stand in
      // the order of its menu.
      if (!hidden(i)) continue;
      wchar_t text[100] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, 100, MF_BYPOSITION);
      MENUITEMINFOW state{};
      state.cbSize = sizeof state;
      state.fMask = MIIM_STATE;
      GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &state);
      AppendMenuW(popup, MF_POPUP | (state.fState & MFS_GRAYED), reinterpret_cast<UINT_PTR>(GetSubMenu(menu, i)),
                  text);
    }
    CBRPOPUPMENU request{sizeof(CBRPOPUPMENU), popup, TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, nullptr};
    if (GetMenuItemCount(popup) > 0) ::SendMessageW(child, CBRM_TRACKPOPUPMENU, 0, reinterpret_cast<LPARAM>(&request));
    while (GetMenuItemCount(popup) > 0) RemoveMenu(popup, 0, MF_BYPOSITION);
    // DestroyMenu also destroys attached submenus, which here still belong to the command bar, so
    // the loop above must have emptied the popup.
    DestroyMenu(popup);
    return 0;
  }
  if (count <= 0) {
    DestroyMenu(popup);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    TBBUTTON button{};
    if (!hidden(i) || !::SendMessageW(child, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)))
      continue;
    if (button.fsStyle & BTNS_SEP) {
      // A separator is dropped while the popup is empty: hidden separator, A, separator, B gives
      // A, separator, B.
      if (GetMenuItemCount(popup) > 0) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    wchar_t text[128] = {};
    ::SendMessageW(child, TB_GETBUTTONTEXTW, static_cast<WPARAM>(button.idCommand), reinterpret_cast<LPARAM>(text));
    AppendMenuW(popup, MF_STRING | ((button.fsState & TBSTATE_ENABLED) ? 0 : MF_GRAYED),
                static_cast<UINT_PTR>(button.idCommand), text);
  }
  // With TPM_RETURNCMD the menu returns the chosen command id instead of sending it, and 0 when
  // dismissed. The bar is checked again below because messages run while the menu is open and may
  // have destroyed it.
  UINT chosen = 0;
  if (GetMenuItemCount(popup) > 0)
    chosen = static_cast<UINT>(TrackPopupMenuEx(popup, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y,
                                                m_hWnd, nullptr));
  DestroyMenu(popup);
  // As a click on the button would: the command from the bar to its parent.
  if (chosen && ::IsWindow(child))
    ::SendMessageW(::GetParent(child), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0),
                   reinterpret_cast<LPARAM>(child));
  return 0;
}
