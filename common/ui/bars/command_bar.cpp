#include "common/ui/bars/command_bar.h"

#include <mutex>

namespace {

const wchar_t kOwnerClass[] = L"VrnCommandBarMenuOwner";

LRESULT OwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

CVrnCommandBar::~CVrnCommandBar() {
  if (m_owner && IsWindow(m_owner)) DestroyWindow(m_owner);
}

void CVrnCommandBar::UpdateImages(CVrnPopupMenu*) {}

HWND CVrnCommandBar::GetOwnerWindow() {
  if (m_owner && IsWindow(m_owner)) return m_owner;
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

int CVrnCommandBar::TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params) {
  if (!IsMenu(menu)) return 0;
  HWND owner = GetOwnerWindow();
  if (!owner) return 0;
  return static_cast<int>(TrackPopupMenuEx(menu, flags, x, y, owner, params));
}
