// The framework's list box (class "VrnListBox", a superclass of the common
// controls' "LISTBOX"): a single column of texts, or with LBS_NODATA a count
// of rows its parent draws. The parent hands back its WM_COMMAND and
// WM_CTLCOLORLISTBOX (OCM_), which become SelChangeEvent, DblClickEvent and
// the window's own background. UI thread only.
#pragma once

#include <string>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/listbox.h"

class CVrnListBox : public CVrnWindowImpl<CVrnListBox> {
 public:
  using Impl = CVrnWindowImpl<CVrnListBox>;

  DECLARE_WND_SUPERCLASS(L"VrnListBox", WC_LISTBOXW)

  CVrnListBox();
  ~CVrnListBox() override;

  // Fired for the user's selection (LBN_SELCHANGE) and double click (LBN_DBLCLK), never for SetCurSel.
  vrn::CEvent<CWin32Args> SelChangeEvent;
  vrn::CEvent<CWin32Args> DblClickEvent;

  BEGIN_MSG_MAP(CVrnListBox)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(OCM_CTLCOLORLISTBOX, OnReflectedColor)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    CHAIN_MSG_MAP(Impl)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;

  LRESULT ResetContent();
  LRESULT AddString(const std::wstring& text);
  // Deletes the first row whose whole text is the given one, ignoring case: the count left, or LB_ERR.
  LRESULT RemoveString(const std::wstring& text);
  LRESULT DeleteString(unsigned index);
  // "" for an empty row and a row that is not there.
  std::wstring GetText(int index);
  int GetCount();
  int GetCurSel();
  LRESULT SetCurSel(int index);

  bool GetWantReturn() const { return m_wantReturn; }
  // Enter goes to the list box rather than to the dialog's default button.
  virtual void SetWantReturn(bool want);

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectedColor(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  bool m_wantReturn = false;
};
