/*
 * Puts text on the clipboard and reads it back, closing the clipboard on every path that opened
 * it.
 */
#include "tests/ui/clipboard_text.h"

#include <cstring>
#include <cwchar>

#include "platform/ui/clipboard.h"

namespace q7test {

bool PutClipboardText(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  // The terminator is counted: "ab" takes three characters.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = block != nullptr && EmptyClipboard();
  if (ok) {
    std::memcpy(GlobalLock(block), text.c_str(), bytes);
    GlobalUnlock(block);
    ok = SetClipboardData(CF_UNICODETEXT, block) == block;
  }
  // After a successful set the clipboard owns the block; only a failed one is freed here.
  if (!ok && block) GlobalFree(block);
  return CloseClipboard() && ok;
}

std::wstring ClipboardText() {
  if (!OpenClipboard(nullptr)) return L"(none)";
  std::wstring out = L"(none)";
  if (HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const wchar_t*>(GlobalLock(h));
    // The block's size bounds the search for the terminator.
    if (p) out.assign(p, wcsnlen(p, GlobalSize(h) / sizeof(wchar_t)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

}  // namespace q7test
