// The font dialog of our own (ChooseFontW): faces from the installed font set, the styles each face has
// (Regular, Italic, Bold, Bold Italic), sizes 8 to 72 with an edit for any other, and a sample. Modal over
// its owner (the active window when none is given). Screen fonts only: the set has no printer fonts, and
// no effects (underline, strikeout, colour) are offered. UI thread only.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/comdlg/commdlg.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

using INT_PTR = std::intptr_t;
using LPCFHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTW* lpLogFont;
  INT iPointSize;  // tenths of a point, set on OK
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  const wchar_t* lpTemplateName;
  HINSTANCE hInstance;
  wchar_t* lpszStyle;
  WORD nFontType;  // set on OK
  WORD reserved;
  INT nSizeMin;
  INT nSizeMax;
};

inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_PRINTERFONTS = 0x00000002;
inline constexpr DWORD CF_ENABLEHOOK = 0x00000008;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr DWORD CF_EFFECTS = 0x00000100;
inline constexpr DWORD CF_LIMITSIZE = 0x00002000;
inline constexpr DWORD CF_FORCEFONTEXIST = 0x00010000;

inline constexpr WORD BOLD_FONTTYPE = 0x0100;
inline constexpr WORD ITALIC_FONTTYPE = 0x0200;
inline constexpr WORD REGULAR_FONTTYPE = 0x0400;
inline constexpr WORD SCREEN_FONTTYPE = 0x2000;

// Shows the dialog; TRUE on OK with *lpLogFont (and iPointSize, nFontType) filled, FALSE on cancel or
// failure (CommDlgExtendedError tells which: 0 for a cancel). A wrong lStructSize fails with
// CDERR_STRUCTSIZE, a missing lpLogFont with CDERR_INITIALIZATION. With CF_ENABLEHOOK the hook sees every
// message first (nonzero: taken) and WM_INITDIALOG, with the structure as lParam, once the dialog is filled.
// With CF_FORCEFONTEXIST a typed face or style outside the lists is refused with a message box and the
// dialog stays.
BOOL ChooseFontW(CHOOSEFONTW* choose);

namespace plat::comdlg {
// The dialog's controls.
inline constexpr int kFontFaceEdit = 1152;
inline constexpr int kFontFaceList = 1136;
inline constexpr int kFontStyleEdit = 1153;
inline constexpr int kFontStyleList = 1137;
inline constexpr int kFontSizeEdit = 1154;
inline constexpr int kFontSizeList = 1138;
inline constexpr int kFontSample = 1092;
}  // namespace plat::comdlg

// The wrapper a framework builds on: the structure and the font kept in the object, the hook installed
// (the dialog's handle is known from WM_INITDIALOG on), an initial font copied in.
class CFontDialog {
 public:
  explicit CFontDialog(const LOGFONTW* initial = nullptr, DWORD flags = CF_EFFECTS | CF_SCREENFONTS,
                       HDC printer = nullptr, HWND owner = nullptr);
  virtual ~CFontDialog() = default;
  CFontDialog(const CFontDialog&) = delete;
  CFontDialog& operator=(const CFontDialog&) = delete;

  // IDOK or IDCANCEL (also for a failure). The owner defaults to the active window.
  INT_PTR DoModal(HWND owner = GetActiveWindow());

  void GetCurrentFont(LOGFONTW* font) const { *font = m_lf; }
  const wchar_t* GetFaceName() const { return m_lf.lfFaceName; }
  int GetSize() const { return m_cf.iPointSize; }  // tenths of a point
  LONG GetWeight() const { return m_lf.lfWeight; }
  bool IsBold() const { return m_lf.lfWeight == FW_BOLD; }
  bool IsItalic() const { return m_lf.lfItalic != 0; }

  CHOOSEFONTW m_cf{};
  LOGFONTW m_lf{};
  HWND m_hWnd = nullptr;  // the dialog while it is shown

 protected:
  // The dialog was filled; the handle is set.
  virtual void OnInitDialog() {}

 private:
  static UINT_PTR HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};
