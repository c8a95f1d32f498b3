// Window objects: a C++ object that owns a window's procedure. Its message
// map is a chain of handlers tried in order (BEGIN_MSG_MAP ... END_MSG_MAP),
// each marking the message handled before it runs and free to clear the mark
// so the search goes on; what no handler takes goes to the super procedure
// (DefWindowProc, or the procedure of the system class the window class
// superclasses, or the one a subclassed window had).
//
// The layer finds a window's object in a table by handle: the creating
// thread's pending object is bound on the window's first message, and after
// the outermost message of a destroyed window the entry goes, the handle is
// cleared and OnFinalMessage runs (the object may delete itself there).
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/base/last_error.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/cwindow.h"
#include "platform/ui/window.h"

namespace plat::ui::detail {

inline constexpr DWORD kWindowDestroyed = 1;

// The table entry of an object about to be created is made before the window,
// so binding it on the first message cannot fail: false (ERROR_OUTOFMEMORY)
// when it cannot be made. kind tells the window procedures apart that read
// the table, one per object class.
bool PushPendingObject(void* object, const void* kind);
// On a window's first message: binds the creating thread's newest pending
// object, when it is of this kind, to hwnd and returns it; else null.
void* BindPendingObject(HWND hwnd, const void* kind);
// After CreateWindowExW: forgets the object's entry when no window took it.
void DropPendingObject(void* object);
// Binds an existing window at once (subclassing); false when the window
// already has an object of the kind or the entry cannot be made.
bool BindObject(HWND hwnd, const void* kind, void* object);
void* FindObject(HWND hwnd, const void* kind);
void UnbindObject(HWND hwnd, const void* kind);

// Runs one message through an object: process(LRESULT&) answers whether its
// map took the message, the rest goes to self->DefWindowProc. On WM_NCDESTROY
// a subclassed window gets its former procedure back; after the outermost
// message of a destroyed window the binding goes, the handle is cleared and
// final(old handle) runs last, so the object may delete itself there.
template <class Self, class Process, class Final>
LRESULT RouteToObject(Self* self, const void* kind, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                      Process&& process, Final&& final) {
  MSG msg{hwnd, message, wParam, lParam, 0, {0, 0}};
  const MSG* outer = self->m_pCurrentMsg;
  self->m_pCurrentMsg = &msg;
  LRESULT result = 0;
  BOOL handled = process(result);
  self->m_pCurrentMsg = outer;
  if (message == WM_NCDESTROY) {
    if (!handled) {
      LONG_PTR mine = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
      result = self->DefWindowProc(message, wParam, lParam);
      if (self->m_pfnSuperWindowProc != &DefWindowProcW && GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == mine)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuperWindowProc));
    }
    // Also when the map took WM_NCDESTROY: the handle is dead either way.
    self->m_dwState |= kWindowDestroyed;
  } else if (!handled) {
    result = self->DefWindowProc(message, wParam, lParam);
  }
  if ((self->m_dwState & kWindowDestroyed) && !outer) {
    HWND old = self->m_hWnd;
    self->m_hWnd = nullptr;
    self->m_dwState &= ~kWindowDestroyed;
    UnbindObject(old, kind);
    final(old);
  }
  return result;
}

// Takes the window out of the table when its object goes first; the window
// gets the procedure behind the object back.
template <class Self>
void ForgetObject(Self* self, const void* kind, WNDPROC mine) {
  if (!self->m_hWnd) return;
  if (FindObject(self->m_hWnd, kind) == static_cast<void*>(self)) {
    UnbindObject(self->m_hWnd, kind);
    if (IsWindow(self->m_hWnd) && GetWindowLongPtrW(self->m_hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(mine))
      SetWindowLongPtrW(self->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuperWindowProc));
  }
  self->m_hWnd = nullptr;
}

// Creates a window for an object that binds on its first message; the size
// is right - left as 32-bit arithmetic wraps it, so the default rectangle
// gives CW_USEDEFAULT for the size too.
// Null with ERROR_INVALID_PARAMETER: an object has one window at a time.
HWND RefuseSecondWindow();
HWND CreateBound(void* object, const void* kind, DWORD exStyle, const wchar_t* className, const wchar_t* name,
                 DWORD style, const RECT& rect, HWND parent, UINT_PTR menuOrId, void* param);

// Subclassing for both kinds of window object: the window's procedure
// becomes mine and the one it had the object's super procedure.
template <class Self>
BOOL Subclass(Self* self, const void* kind, WNDPROC mine, HWND hwnd) {
  if (self->m_hWnd || !IsWindow(hwnd) || !BindObject(hwnd, kind, self)) return FALSE;
  self->m_hWnd = hwnd;
  self->m_pfnSuperWindowProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mine)));
  return TRUE;
}
// Gives the window its former procedure back; null when another subclass
// came after ours (unless forced).
template <class Self>
HWND Unsubclass(Self* self, const void* kind, WNDPROC mine, BOOL force) {
  HWND h = self->m_hWnd;
  if (!h || (!force && GetWindowLongPtrW(h, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(mine))) return nullptr;
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuperWindowProc));
  self->m_pfnSuperWindowProc = &DefWindowProcW;
  UnbindObject(h, kind);
  self->m_hWnd = nullptr;
  return h;
}
// The super procedure for the message being processed (0 outside one).
template <class Self>
LRESULT DefForCurrent(Self* self) {
  const MSG* m = self->m_pCurrentMsg;
  return m ? CallWindowProcW(self->m_pfnSuperWindowProc, self->m_hWnd, m->message, m->wParam, m->lParam) : 0;
}

}  // namespace plat::ui::detail

namespace plat::ui::test {
// Makes the next table entry fail as if memory ran out.
void FailNextObjectBinding();
}  // namespace plat::ui::test

// Anything with a message map.
class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;
};

// Message maps. Each entry sets bHandled before its handler runs; a handler
// that clears it lets the search go on. ALT_MSG_MAP(n) starts the map that
// contained windows bound with map id n are routed to.
#define BEGIN_MSG_MAP(theClass)                                                                                  \
 public:                                                                                                         \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,               \
                            DWORD dwMsgMapID = 0) {                                                              \
    BOOL bHandled = TRUE;                                                                                        \
    static_cast<void>(hWnd);                                                                                     \
    static_cast<void>(uMsg);                                                                                     \
    static_cast<void>(wParam);                                                                                   \
    static_cast<void>(lParam);                                                                                   \
    static_cast<void>(lResult);                                                                                  \
    static_cast<void>(bHandled);                                                                                 \
    switch (dwMsgMapID) {                                                                                        \
      case 0:

#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)  \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {        \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define COMMAND_ID_HANDLER(id, func)                                                                   \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                  \
    bHandled = TRUE;                                                                                   \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);          \
    if (bHandled) return TRUE;                                                                         \
  }

#define COMMAND_CODE_HANDLER(code, func)                                                               \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                                \
    bHandled = TRUE;                                                                                   \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);          \
    if (bHandled) return TRUE;                                                                         \
  }

#define NOTIFY_CODE_HANDLER(cd, func)                                                                    \
  if (uMsg == WM_NOTIFY && lParam && static_cast<UINT>(cd) == reinterpret_cast<NMHDR*>(lParam)->code) { \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
    if (bHandled) return TRUE;                                                                           \
  }

#define CHAIN_MSG_MAP(theChainClass)                                                           \
  {                                                                                            \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                        \
  {                                                                                                       \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE; \
  }

#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                  \
  {                                                                                           \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

// A parent sends each child notification back to the child as OCM_ (+ 0x2000).
#define REFLECT_NOTIFICATIONS()                                      \
  {                                                                  \
    bHandled = TRUE;                                                 \
    lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                                       \
  }

// A reflected notification that the control did not take goes to
// DefWindowProc under the number its parent received.
#define DEFAULT_REFLECTION_HANDLER()                                              \
  if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }

// Window traits: the style and extended style a window is created with when
// its creator passes 0.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                   WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;
using CNullTraits = CWinTraits<0, 0>;

// A window class of its own, or a superclass of a registered class (origName)
// whose procedure becomes the windows' super procedure. Registered once, on
// the first Create.
struct CWndClassInfo {
  WNDCLASSEXW m_wc;
  const wchar_t* m_lpszOrigName;
  WNDPROC pWndProc;  // a superclass's base procedure
  const wchar_t* m_lpszCursorID;
  BOOL m_bSystemCursor;
  ATOM m_atom;
  wchar_t m_szAutoName[32];  // the name made for a class declared without one

  // Registers the class when it is not yet; a superclass's base procedure
  // goes to *superProc. 0 on failure (last error set).
  ATOM Register(WNDPROC* superProc);
  const wchar_t* Name() const { return m_wc.lpszClassName ? m_wc.lpszClassName : m_szAutoName; }
};

#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                                      \
  static CWndClassInfo& GetWndClassInfo() {                                                                   \
    static CWndClassInfo wc = {{sizeof(WNDCLASSEXW), (style), StartWindowProc, 0, 0, nullptr, nullptr, nullptr, \
                                reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>((bkgnd) + 1)), nullptr,    \
                                (WndClassName), nullptr},                                                      \
                               nullptr,                                                                        \
                               nullptr,                                                                        \
                               IDC_ARROW,                                                                      \
                               TRUE,                                                                           \
                               0,                                                                              \
                               L""};                                                                           \
    return wc;                                                                                                 \
  }

#define DECLARE_WND_CLASS(WndClassName) DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                                \
  static CWndClassInfo& GetWndClassInfo() {                                                                   \
    static CWndClassInfo wc = {{sizeof(WNDCLASSEXW), 0, StartWindowProc, 0, 0, nullptr, nullptr, nullptr,       \
                                nullptr, nullptr, (WndClassName), nullptr},                                    \
                               (OrigWndClassName),                                                             \
                               nullptr,                                                                        \
                               nullptr,                                                                        \
                               TRUE,                                                                           \
                               0,                                                                              \
                               L""};                                                                           \
    return wc;                                                                                                 \
  }

template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
 public:
  const MSG* m_pCurrentMsg = nullptr;  // the message being processed
  DWORD m_dwState = 0;

  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  // For REFLECT_NOTIFICATIONS: sends a child's notification back to the child.
  LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    HWND child = plat::ui::IsReflectable(uMsg) ? plat::ui::ReflectedChild(this->m_hWnd, uMsg, wParam, lParam) : nullptr;
    if (!child) {
      bHandled = FALSE;
      return 1;
    }
    return ::SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
  }
  static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    if (uMsg < OCM__BASE || !plat::ui::IsReflectable(uMsg - OCM__BASE)) return FALSE;
    lResult = ::DefWindowProcW(hWnd, uMsg - OCM__BASE, wParam, lParam);
    return TRUE;
  }
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
 public:
  WNDPROC m_pfnSuperWindowProc = &::DefWindowProcW;

  CWindowImplBaseT() = default;
  CWindowImplBaseT(const CWindowImplBaseT&) = delete;
  CWindowImplBaseT& operator=(const CWindowImplBaseT&) = delete;
  ~CWindowImplBaseT() override { plat::ui::detail::ForgetObject(this, &s_kind, &WindowProc); }

  static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

  virtual WNDPROC GetWindowProc() { return &WindowProc; }
  // After the last message of a destroyed window, with its old handle.
  virtual void OnFinalMessage(HWND) {}

  // The class procedure: binds the creating object, then hands over to WindowProc.
  static LRESULT StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(plat::ui::detail::BindPendingObject(hWnd, &s_kind));
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    self->m_hWnd = hWnd;
    WNDPROC proc = self->GetWindowProc();
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hWnd, uMsg, wParam, lParam);
  }
  static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(plat::ui::detail::FindObject(hWnd, &s_kind));
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    return plat::ui::detail::RouteToObject(
        self, &s_kind, hWnd, uMsg, wParam, lParam,
        [&](LRESULT& r) { return self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, r, 0); },
        [self](HWND old) { self->OnFinalMessage(old); });
  }

  HWND Create(HWND hWndParent, const RECT& rect, const wchar_t* szWindowName, DWORD dwStyle, DWORD dwExStyle,
              UINT_PTR menuOrId, const wchar_t* className, void* lpCreateParam) {
    if (this->m_hWnd) return plat::ui::detail::RefuseSecondWindow();
    return plat::ui::detail::CreateBound(this, &s_kind, dwExStyle, className, szWindowName, dwStyle, rect, hWndParent,
                                         menuOrId, lpCreateParam);
  }
  BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }

  // Takes over an existing window; its procedure becomes the super procedure.
  BOOL SubclassWindow(HWND hWnd) { return plat::ui::detail::Subclass(this, &s_kind, GetWindowProc(), hWnd); }
  HWND UnsubclassWindow(BOOL bForce = FALSE) {
    return plat::ui::detail::Unsubclass(this, &s_kind, GetWindowProc(), bForce);
  }

  // The super procedure for the message being processed, or for the given one.
  LRESULT DefWindowProc() { return plat::ui::detail::DefForCurrent(this); }
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }

 private:
  static inline const char s_kind = 0;
};

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  using Base = CWindowImplBaseT<TBase, TWinTraits>;
  using Base::StartWindowProc;
  DECLARE_WND_CLASS(nullptr)

  // A child created without an id gets 0; the framework above gives ids.
  HWND Create(HWND hWndParent, const RECT* rect = nullptr, const wchar_t* szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, UINT_PTR menuOrId = 0, void* lpCreateParam = nullptr) {
    CWndClassInfo& info = T::GetWndClassInfo();
    if (!info.Register(&this->m_pfnSuperWindowProc)) return nullptr;
    return Base::Create(hWndParent, rect ? *rect : CWindow::rcDefault, szWindowName, T::GetWndStyle(dwStyle),
                        T::GetWndExStyle(dwExStyle), menuOrId, info.Name(), lpCreateParam);
  }
};

// A window whose messages go to another object's message map (map id
// dwMsgMapID, usually an ALT_MSG_MAP): a child control handled inside its
// owner's class. Created as a superclass of its class, or subclassed.
template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CContainedWindowT : public TBase {
 public:
  WNDPROC m_pfnSuperWindowProc = &::DefWindowProcW;
  const wchar_t* m_lpszClassName;
  CMessageMap* m_pObject;
  DWORD m_dwMsgMapID;
  const MSG* m_pCurrentMsg = nullptr;
  DWORD m_dwState = 0;

  CContainedWindowT(const wchar_t* className, CMessageMap* object, DWORD msgMapId = 0)
      : m_lpszClassName(className), m_pObject(object), m_dwMsgMapID(msgMapId) {}
  explicit CContainedWindowT(CMessageMap* object, DWORD msgMapId = 0) : CContainedWindowT(nullptr, object, msgMapId) {}
  CContainedWindowT(const CContainedWindowT&) = delete;
  CContainedWindowT& operator=(const CContainedWindowT&) = delete;
  ~CContainedWindowT() { plat::ui::detail::ForgetObject(this, &s_kind, &WindowProc); }

  void SwitchMessageMap(DWORD msgMapId) { m_dwMsgMapID = msgMapId; }

  static LRESULT StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CContainedWindowT*>(plat::ui::detail::BindPendingObject(hWnd, &s_kind));
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    self->m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    return WindowProc(hWnd, uMsg, wParam, lParam);
  }
  static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CContainedWindowT*>(plat::ui::detail::FindObject(hWnd, &s_kind));
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    return plat::ui::detail::RouteToObject(
        self, &s_kind, hWnd, uMsg, wParam, lParam,
        [&](LRESULT& r) {
          return self->m_pObject ? self->m_pObject->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, r,
                                                                         self->m_dwMsgMapID)
                                 : FALSE;
        },
        [](HWND) {});
  }

  // Creates the window as a superclass of the class named at construction,
  // named "Contained:" and that name.
  HWND Create(HWND hWndParent, const RECT* rect = nullptr, const wchar_t* szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, UINT_PTR menuOrId = 0, void* lpCreateParam = nullptr) {
    if (this->m_hWnd || !m_lpszClassName) return plat::ui::detail::RefuseSecondWindow();
    const wchar_t* name = RegisterSuperclass(m_lpszClassName, &StartWindowProc, &m_pfnSuperWindowProc);
    if (!name) return nullptr;
    return plat::ui::detail::CreateBound(this, &s_kind, TWinTraits::GetWndExStyle(dwExStyle), name, szWindowName,
                                         TWinTraits::GetWndStyle(dwStyle), rect ? *rect : CWindow::rcDefault,
                                         hWndParent, menuOrId, lpCreateParam);
  }
  BOOL SubclassWindow(HWND hWnd) { return plat::ui::detail::Subclass(this, &s_kind, &WindowProc, hWnd); }
  HWND UnsubclassWindow(BOOL bForce = FALSE) {
    return plat::ui::detail::Unsubclass(this, &s_kind, &WindowProc, bForce);
  }

  LRESULT DefWindowProc() { return plat::ui::detail::DefForCurrent(this); }
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }

  // Registers (once) "Contained:" + base as a superclass of base with proc as
  // its procedure; returns its name and puts base's procedure in *superProc.
  static const wchar_t* RegisterSuperclass(const wchar_t* base, WNDPROC proc, WNDPROC* superProc);

 private:
  static inline const char s_kind = 0;
};

namespace plat::ui::detail {
// The superclass registry of contained windows: one class per base class
// name and procedure. Null on failure (last error set).
const wchar_t* ContainedSuperclass(const wchar_t* base, WNDPROC proc, WNDPROC* superProc);
}  // namespace plat::ui::detail

template <class TBase, class TWinTraits>
const wchar_t* CContainedWindowT<TBase, TWinTraits>::RegisterSuperclass(const wchar_t* base, WNDPROC proc,
                                                                         WNDPROC* superProc) {
  return plat::ui::detail::ContainedSuperclass(base, proc, superProc);
}

using CContainedWindow = CContainedWindowT<CWindow>;
