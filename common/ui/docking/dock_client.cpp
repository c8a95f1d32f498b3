/*
 * Keeps one view's native window stretched over the client's own. OnAttach makes the view's window
 * and OnDetach destroys it, while m_view itself stays set, so a later attach can make the window
 * again. FitView does the sizing on attach, on WM_SIZE and when SetView swaps views.
 */
#include "common/ui/docking/dock_client.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {
constexpr DWORD kDefaultClientStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;  // 0x56000000
}

CVrnDockClient::CVrnDockClient(IVrnWindow* view) : m_view(view) {
  SetCachedStyle(kDefaultClientStyle);
  SetCachedExStyle(GetExStyle() | WS_EX_CONTROLPARENT);
}

void CVrnDockClient::SetView(IVrnWindow* view) {
  if (view == m_view) return;
  if (m_hWnd && view) {
    view->Create(m_hWnd);
    IVrnWindow* old = m_view;
    m_view = view;  // sized as the new view
    FitView();
    m_view = old;
    // The focus moves while the old view's window still exists, so destroying that window does not
    // take the focus with it.
    view->SetFocus();
  }
  if (m_view) m_view->Destroy();
  m_view = view;
}

HWND CVrnDockClient::SetFocus() { return m_view ? m_view->SetFocus() : CVrnWindow::SetFocus(); }

HWND CVrnDockClient::CreateWindowHandle(HWND parent) {
  const DWORD style = GetStyle() ? GetStyle() : kDefaultClientStyle;
  return Base::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

void CVrnDockClient::OnAttach(HWND hwnd) {
  CVrnWindow::OnAttach(hwnd);
  if (m_view) {
    m_view->Create(hwnd);
    FitView();
  }
}

void CVrnDockClient::OnDetach() {
  if (m_view) m_view->Destroy();
  CVrnWindow::OnDetach();
}

void CVrnDockClient::FitView() {
  HWND view = m_view ? m_view->GetHwnd() : nullptr;
  if (!m_hWnd || !view) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  ::SetWindowPos(view, nullptr, 0, 0, client.right, client.bottom, SWP_NOACTIVATE | SWP_NOZORDER);
}

LRESULT CVrnDockClient::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (!m_view) {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_APPWORKSPACE));
  }
  // 1 reports the background as erased. With a view nothing is painted, because FitView has the
  // view cover the whole area.
  return 1;
}

LRESULT CVrnDockClient::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  FitView();
  return 0;
}
