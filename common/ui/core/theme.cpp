/*
 * Gives fixed answers to theme queries without reading an argument or writing through a caller's
 * pointer, so a call's result depends on neither the window nor earlier calls.
 */
#include "common/ui/core/theme.h"

#include <algorithm>
#include <iterator>

CVrnTheme& CVrnTheme::Instance() {
  static CVrnTheme theme;
  return theme;
}

// Derived from IsAppThemed, so the two answers cannot disagree; the comparison turns its BOOL into
// a bool.
bool CVrnTheme::IsThemeActive() { return IsAppThemed() != FALSE; }

HTHEME CVrnTheme::OpenThemeData(HWND, const wchar_t*) { return nullptr; }

HRESULT CVrnTheme::CloseThemeData(HTHEME) { return E_FAIL; }

// The colour is left unwritten, so a caller must test the HRESULT before reading it; the same
// holds for the extent and content rectangles below.
HRESULT CVrnTheme::GetThemeColor(HTHEME, int, int, int, COLORREF*) { return E_FAIL; }

HRESULT CVrnTheme::GetThemeTextExtent(HTHEME, HDC, int, int, const wchar_t*, int, DWORD, const RECT*, RECT*) {
  return E_FAIL;
}

HRESULT CVrnTheme::DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) { return E_FAIL; }

HRESULT CVrnTheme::DrawThemeParentBackground(HWND, HDC, const RECT*) { return E_FAIL; }

HRESULT CVrnTheme::DrawThemeEdge(HTHEME, HDC, int, int, const RECT*, UINT, UINT, RECT*) { return E_FAIL; }

HRESULT CVrnTheme::DrawThemeText(HTHEME, HDC, int, int, const wchar_t*, int, DWORD, DWORD, const RECT*) {
  return E_FAIL;
}

BOOL CVrnTheme::IsAppThemed() { return FALSE; }

HTHEME CVrnTheme::GetWindowTheme(HWND) { return nullptr; }

HRESULT CVrnTheme::SetWindowTheme(HWND, const wchar_t*, const wchar_t*) { return E_FAIL; }

BOOL CVrnTheme::IsThemeDialogTextureEnabled(HWND) { return FALSE; }

HRESULT CVrnTheme::EnableThemeDialogTexture(HWND, DWORD) { return E_FAIL; }

DWORD CVrnTheme::GetThemeAppProperties() { return 0; }

BOOL CVrnTheme::IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) { return FALSE; }

const wchar_t* CVrnTheme::GetCurrentThemeName() {
  // One static buffer serves every call: the pointer stays valid after return, must not be freed,
  // and its 256 characters are zeroed again each time.
  static wchar_t name[256];
  std::fill(std::begin(name), std::end(name), L'\0');
  return name;
}
