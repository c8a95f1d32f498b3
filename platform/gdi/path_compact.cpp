#include "platform/gdi/path_compact.h"

#include <cwchar>
#include <string>

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

int Width(HDC dc, const std::wstring& text) {
  SIZE s{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
  return s.cx;
}

// The longest front of name with "..." after it that fits, within at most limit characters.
std::wstring CutName(HDC dc, const std::wstring& name, int width, std::size_t limit) {
  const std::wstring dots = L"...";
  if (limit < dots.size()) return dots.substr(0, limit);
  std::size_t lo = 0, hi = std::min(name.size(), limit - dots.size());
  // Binary search over the kept length: the width only grows with it.
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (Width(dc, name.substr(0, mid) + dots) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return name.substr(0, lo) + dots;
}

}  // namespace

BOOL PathCompactPathW(HDC dc, wchar_t* path, UINT width) {
  if (dc == nullptr || path == nullptr) return FALSE;
  const std::wstring full(path);
  const int room = static_cast<int>(std::min<UINT>(width, 0x7FFFFFFF));
  if (Width(dc, full) <= room) return TRUE;
  // The last component: after the last separator that is not the path's own last character.
  std::size_t cut = std::wstring::npos;
  for (std::size_t i = full.size(); i-- > 0;)
    if (IsSeparator(full[i]) && i + 1 < full.size()) {
      cut = i;
      break;
    }
  std::wstring result;
  if (cut != std::wstring::npos) {
    const std::wstring last = full.substr(cut);  // with its separator
    // The longest front that fits; shorter fronts are never wider, so search the length.
    std::size_t lo = 0, hi = cut;
    bool any = false;
    auto candidate = [&](std::size_t n) { return full.substr(0, n) + L"..." + last; };
    auto fits = [&](std::size_t n) { return candidate(n).size() <= full.size() && Width(dc, candidate(n)) <= room; };
    if (fits(0)) {
      any = true;
      while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
          lo = mid;
        else
          hi = mid - 1;
      }
    }
    if (any)
      result = candidate(lo);
    else
      result = CutName(dc, full.substr(cut + 1), room, full.size());
  } else {
    result = CutName(dc, full, room, full.size());
  }
  std::wmemcpy(path, result.c_str(), result.size() + 1);
  return TRUE;
}
