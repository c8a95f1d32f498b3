// A thin wrapper over a window handle: the handle and the calls made on it,
// as the framework's window classes use them. It owns nothing; copying copies
// the handle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/ui/input.h"
#include "platform/ui/window.h"

// CreateWindowExW's "place it where the system likes" position and size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  CWindow& operator=(HWND hwnd) {
    m_hWnd = hwnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }

  // The rectangle a window gets when its creator names none.
  static inline RECT rcDefault{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }

  HWND Create(const wchar_t* className, HWND parent, const RECT* rect = nullptr, const wchar_t* name = nullptr,
              DWORD style = 0, DWORD exStyle = 0, UINT_PTR menuOrId = 0, void* param = nullptr) {
    const RECT& r = rect ? *rect : rcDefault;
    m_hWnd = CreateWindowExW(exStyle, className, name, style, r.left, r.top, Extent(r.left, r.right),
                             Extent(r.top, r.bottom), parent, reinterpret_cast<void*>(menuOrId), nullptr, param);
    return m_hWnd;
  }
  // Clears the handle when the window was destroyed.
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }

  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  // Removes, then adds, style bits; given positioning flags (SWP_FRAMECHANGED)
  // the window is then repositioned in place with them. FALSE when nothing changed.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) { return Modify(GWL_STYLE, remove, add, flags); }
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0) { return Modify(GWL_EXSTYLE, remove, add, flags); }
  LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrW(m_hWnd, index, value); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

  CWindow GetParent() const { return CWindow(::GetParent(m_hWnd)); }
  CWindow SetParent(HWND parent) { return CWindow(::SetParent(m_hWnd, parent)); }
  BOOL IsChild(HWND hwnd) const { return ::IsChild(m_hWnd, hwnd); }
  CWindow GetTopLevelParent() const { return CWindow(::GetAncestor(m_hWnd, GA_ROOT)); }

  BOOL SetWindowText(const wchar_t* text) { return ::SetWindowTextW(m_hWnd, text); }
  std::wstring GetWindowText() const {
    std::wstring text(static_cast<std::size_t>(std::max(::GetWindowTextLengthW(m_hWnd), 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
  }

  BOOL GetClientRect(RECT* rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(RECT* rect) const { return ::GetWindowRect(m_hWnd, rect); }
  BOOL ClientToScreen(POINT* pt) const { return ::ClientToScreen(m_hWnd, pt); }
  BOOL ScreenToClient(POINT* pt) const { return ::ScreenToClient(m_hWnd, pt); }
  BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
  }
  BOOL SetWindowPos(HWND insertAfter, const RECT* r, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter, r->left, r->top, r->right - r->left, r->bottom - r->top, flags);
  }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }

 private:
  // right - left, wrapping as 32-bit arithmetic does, so the default rectangle
  // gives CW_USEDEFAULT as its size too.
  static int Extent(int from, int to) {
    return static_cast<int>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
  }
  BOOL Modify(int index, DWORD remove, DWORD add, UINT flags) {
    DWORD was = static_cast<DWORD>(::GetWindowLongW(m_hWnd, index));
    DWORD now = (was & ~remove) | add;
    if (now == was) return FALSE;
    ::SetWindowLongW(m_hWnd, index, static_cast<LONG>(now));
    if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
  }
};
