// The one place controls ask whether visual styles are active and draw themed
// parts. No visual-styles library exists on this platform: nothing is loaded
// or looked up, IsThemeActive is false and every forwarding call answers as
// a missing library does (no theme data, E_FAIL, nothing drawn, FALSE, an
// empty name), so every control takes its classic branch.
#pragma once

#include "platform/base/hresult.h"
#include "platform/base/types.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

struct HTHEME__;
using HTHEME = HTHEME__*;

// Sent to every window when the visual style changes: theme handles are to be closed and opened again.
inline constexpr UINT WM_THEMECHANGED = 0x031A;

class CVrnTheme {
 public:
  // The process-wide object, made on the first call and gone at exit.
  static CVrnTheme& Instance();
  CVrnTheme(const CVrnTheme&) = delete;
  CVrnTheme& operator=(const CVrnTheme&) = delete;
  virtual ~CVrnTheme() = default;

  bool IsThemeActive();
  HTHEME OpenThemeData(HWND window, const wchar_t* classList);
  HRESULT CloseThemeData(HTHEME theme);
  HRESULT GetThemeColor(HTHEME theme, int part, int state, int property, COLORREF* colour);
  HRESULT GetThemeTextExtent(HTHEME theme, HDC dc, int part, int state, const wchar_t* text, int length, DWORD flags,
                             const RECT* bounds, RECT* extent);
  HRESULT DrawThemeBackground(HTHEME theme, HDC dc, int part, int state, const RECT* rect, const RECT* clip);
  HRESULT DrawThemeParentBackground(HWND window, HDC dc, const RECT* rect);
  HRESULT DrawThemeEdge(HTHEME theme, HDC dc, int part, int state, const RECT* rect, UINT edge, UINT flags,
                        RECT* content);
  HRESULT DrawThemeText(HTHEME theme, HDC dc, int part, int state, const wchar_t* text, int length, DWORD flags,
                        DWORD flags2, const RECT* rect);
  BOOL IsAppThemed();
  HTHEME GetWindowTheme(HWND window);
  HRESULT SetWindowTheme(HWND window, const wchar_t* appName, const wchar_t* idList);
  BOOL IsThemeDialogTextureEnabled(HWND window);
  HRESULT EnableThemeDialogTexture(HWND window, DWORD flags);
  DWORD GetThemeAppProperties();
  BOOL IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state);
  // The theme file's name in a process-wide buffer of 256 characters: empty.
  const wchar_t* GetCurrentThemeName();

 private:
  CVrnTheme() = default;
};
