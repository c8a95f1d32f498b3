#include "platform/comctl/control_shared.h"

#include "platform/comctl/button.h"
#include "platform/ui/paint.h"

namespace plat::comctl::detail {

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

HBRUSH ParentBrush(HWND hwnd, HDC dc, UINT message) {
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HWND parent = GetParent(hwnd);
  LRESULT brush = parent ? SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd))
                         : 0;
  if (!brush) brush = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  return reinterpret_cast<HBRUSH>(brush);
}

bool UpdateCues(WORD& hidden, WPARAM wParam) {
  const WORD flags = HIWORD(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
  const WORD before = hidden;
  if (LOWORD(wParam) == UIS_SET) hidden |= flags;
  else if (LOWORD(wParam) == UIS_CLEAR) hidden &= static_cast<WORD>(~flags);
  return hidden != before;
}

void Inflate(RECT& r, int dx, int dy) {
  r.left -= dx;
  r.top -= dy;
  r.right += dx;
  r.bottom += dy;
}

void Offset(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

}  // namespace plat::comctl::detail
