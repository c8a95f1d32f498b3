/*
 * Wraps list box messages as methods and turns the notifications its parent reflects into events.
 * The content calls send to m_hWnd, so the window has to be created first. CreateWindowHandle
 * makes it with the styles the constructor collected. Apart from GetText, the methods that query
 * or change rows return the control's own answer, negative on failure.
 */
#include "common/ui/controls/list_box.h"

#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"

CVrnListBox::CVrnListBox() {
  SetPreferredWidth(150);
  SetPreferredHeight(100);
  SetClientEdge(true);
  SetTabStop(true);
  // Without LBS_NOTIFY the control would report neither LBN_SELCHANGE nor LBN_DBLCLK, and both
  // events would stay silent.
  SetStyle(GetStyle() | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY);
}

CVrnListBox::~CVrnListBox() {
  DblClickEvent.Clear();
  SelChangeEvent.Clear();
}

HWND CVrnListBox::CreateWindowHandle(HWND parent) {
  // The superclass needs "LISTBOX"; registering the common classes is once per process.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return Impl::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

LRESULT CVrnListBox::ResetContent() { return SendMessageW(m_hWnd, LB_RESETCONTENT, 0, 0); }

LRESULT CVrnListBox::AddString(const std::wstring& text) {
  return SendMessageW(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT CVrnListBox::RemoveString(const std::wstring& text) {
  // The whole text: a prefix match would take "alphabet" for "Alpha".
  const LRESULT found =
      SendMessageW(m_hWnd, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (found < 0) return found;
  return SendMessageW(m_hWnd, LB_DELETESTRING, static_cast<WPARAM>(found), 0);
}

LRESULT CVrnListBox::DeleteString(unsigned index) { return SendMessageW(m_hWnd, LB_DELETESTRING, index, 0); }

std::wstring CVrnListBox::GetText(int index) {
  // LB_GETTEXTLEN leaves out the terminator, hence the + 1. A missing row gives -1 + 1 = 0 and an
  // empty one 0 + 1 = 1, so both stop at the next test.
  const LRESULT size = SendMessageW(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0) + 1;
  if (size <= 1) return {};
  std::vector<wchar_t> buffer(static_cast<std::size_t>(size), L'\0');
  if (SendMessageW(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data())) < 0)
    return {};
  return std::wstring(buffer.data());
}

int CVrnListBox::GetCount() { return static_cast<int>(SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0)); }

int CVrnListBox::GetCurSel() { return static_cast<int>(SendMessageW(m_hWnd, LB_GETCURSEL, 0, 0)); }

LRESULT CVrnListBox::SetCurSel(int index) {
  // An index of -1 clears the selection; the control then answers LB_ERR although nothing failed.
  return SendMessageW(m_hWnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CVrnListBox::SetWantReturn(bool want) { m_wantReturn = want; }

LRESULT CVrnListBox::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const UINT code = HIWORD(wParam);
  // Other notifications stay unhandled so that the rest of the message map can see them.
  if (code != LBN_SELCHANGE && code != LBN_DBLCLK) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args{this, true, 0, 0, 0};
  (code == LBN_SELCHANGE ? SelChangeEvent : DblClickEvent).Fire(&args);
  return 0;
}

LRESULT CVrnListBox::OnReflectedColor(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  HBRUSH brush = nullptr;
  if (GetBackgroundBrush(reinterpret_cast<HDC>(wParam), brush)) return reinterpret_cast<LRESULT>(brush);
  handled = FALSE;
  return 0;
}

LRESULT CVrnListBox::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // The dialog manager passes the key in wParam. Just Enter is claimed here; Tab and Escape go on
  // to the default handling.
  if (m_wantReturn && wParam == VK_RETURN) return DLGC_WANTALLKEYS;
  handled = FALSE;
  return 0;
}
