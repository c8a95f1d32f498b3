// CColorDialog: the colour dialog as an object. Every dialog it shows shares one array of 16 custom colours
// per process (white at the start, never saved); its hook hands WM_INITDIALOG and "commdlg_ColorOK" to
// OnInitDialog and OnColorOK, which accept by default. UI thread only.
#pragma once

#include "platform/comdlg/commdlg.h"
#include "platform/ui/dialog.h"

class CColorDialog {
 public:
  CHOOSECOLORW m_cc{};

  // flags get CC_ENABLEHOOK; CC_RGBINIT makes initial the starting colour.
  explicit CColorDialog(COLORREF initial = 0, DWORD flags = 0, HWND parent = nullptr);
  virtual ~CColorDialog() = default;
  CColorDialog(const CColorDialog&) = delete;
  CColorDialog& operator=(const CColorDialog&) = delete;

  // IDOK (GetColor the choice) or IDCANCEL; the active window is the owner when none is set.
  LONG_PTR DoModal(HWND parent = nullptr);
  COLORREF GetColor() const { return m_cc.rgbResult; }

  // The process's custom colours.
  static COLORREF* CustomColors();

 protected:
  // Non-zero keeps the dialog open (OnColorOK) or takes the message.
  virtual UINT_PTR OnInitDialog(HWND /*dialog*/) { return 0; }
  virtual UINT_PTR OnColorOK(HWND /*dialog*/) { return 0; }

 private:
  static UINT_PTR HookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};
