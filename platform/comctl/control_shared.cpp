/*
 * Gives the control classes helpers that hold no state of their own: they copy text out of a
 * window or the clipboard, put text there, pick painting colours and a brush, track cue flags and
 * shift rectangles. What a helper changes comes in through its arguments, apart from the
 * clipboard. Each clipboard helper opens it and closes it again within the same call.
 */
#include "platform/comctl/control_shared.h"

#include <algorithm>

#include "platform/comctl/button.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/global_memory.h"
#include "platform/ui/paint.h"

namespace plat::comctl::detail {

std::wstring WindowText(HWND hwnd) {
  // One place more than the length makes room for the terminating null; the resize then cuts the
  // text to what was copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool PutClipboardText(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (block) {
    auto* p = static_cast<wchar_t*>(GlobalLock(block));
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(block);
    // Once accepted, the block belongs to the system, so it is freed here only when refused.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
  return true;
}

std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!OpenClipboard(owner)) return text;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const wchar_t*>(GlobalLock(block));
    // The search ends with the block, so text without a terminator is not read beyond it.
    const std::size_t most = GlobalSize(block) / sizeof(wchar_t);
    if (p) text.assign(p, std::find(p, p + most, L'\0'));
    GlobalUnlock(block);
  }
  CloseClipboard();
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
