// The common dialogs as our own modal dialogs. ChooseColorW: a grid of 48
// basic colours and the caller's 16 custom colours (read at the start, a
// colour added written back at once), with CC_FULLOPEN the red, green and
// blue edits (0 to 255, more reads as 255) beside a preview and "Add to
// Custom Colors". CC_ENABLEHOOK hands every message to the hook first, then
// WM_INITDIALOG with the CHOOSECOLORW, and "commdlg_ColorOK" before OK closes
// (a non-zero answer keeps the dialog open). The owner is disabled while it
// runs. A provider (tests, scripted runs) may answer in place of the dialog.
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 colours
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  const wchar_t* lpTemplateName;
};

inline constexpr DWORD CC_RGBINIT = 0x00000001;
inline constexpr DWORD CC_FULLOPEN = 0x00000002;
inline constexpr DWORD CC_PREVENTFULLOPEN = 0x00000004;
inline constexpr DWORD CC_ENABLEHOOK = 0x00000010;

// CommDlgExtendedError's answers.
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD CDERR_NOHOOK = 0x000B;

inline constexpr const wchar_t* COLOROKSTRINGW = L"commdlg_ColorOK";

// TRUE with rgbResult on OK; FALSE on cancel (rgbResult unchanged) or error (CommDlgExtendedError).
BOOL ChooseColorW(CHOOSECOLORW* cc);
// The last dialog call's error on this thread, 0 after a success or a cancel.
DWORD CommDlgExtendedError();

struct CHOOSEFONTW;
struct OPENFILENAMEW;
struct BROWSEINFOW;
struct ITEMIDLIST;

namespace plat::comdlg {

// Answers a dialog in place of showing it; true when it answered (result then what the call returns).
class IDialogProvider {
 public:
  virtual bool ChooseColor(CHOOSECOLORW& cc, BOOL& result) = 0;
  virtual bool ChooseFont(CHOOSEFONTW&, BOOL&) { return false; }
  virtual bool GetOpenFileName(OPENFILENAMEW&, BOOL&) { return false; }
  virtual bool GetSaveFileName(OPENFILENAMEW&, BOOL&) { return false; }
  // chosen: a task-allocated id list the caller frees, or null for a cancel.
  virtual bool BrowseForFolder(BROWSEINFOW&, ITEMIDLIST*& /*chosen*/) { return false; }

 protected:
  ~IDialogProvider() = default;
};

// The process's provider (null: the dialogs show); returns the previous one.
IDialogProvider* SetDialogProvider(IDialogProvider* provider);
IDialogProvider* GetDialogProvider();

namespace detail {
// What CommDlgExtendedError answers next on this thread.
void SetDialogError(DWORD error);
}  // namespace detail

// Control ids of the colour dialog's parts.
inline constexpr int kColorBasicGrid = 720;
inline constexpr int kColorCustomGrid = 721;
inline constexpr int kColorPreview = 709;
inline constexpr int kColorRed = 706;
inline constexpr int kColorGreen = 707;
inline constexpr int kColorBlue = 708;
inline constexpr int kColorAdd = 712;
inline constexpr int kColorDefine = 719;
// The full-open half's spectrum (hue across, saturation up), its luminance bar and the three HSL edits.
inline constexpr int kColorSpectrum = 710;
inline constexpr int kColorLuminance = 702;
inline constexpr int kColorHue = 703;
inline constexpr int kColorSat = 704;
inline constexpr int kColorLum = 705;
// WM_USER message a grid answers with its selected cell (-1 for none).
inline constexpr UINT kGridGetSelection = WM_USER + 40;

}  // namespace plat::comdlg
