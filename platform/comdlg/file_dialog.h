// The open and save dialogs of our own: the folder pane on the left, the chosen folder's files that match
// the current type (without regard to case) on the right, the name edit and the type combo below. A typed
// name is taken in the shown folder (or as an absolute path); a save adds the default extension to a name
// without one and, with OFN_OVERWRITEPROMPT, asks before an existing file is replaced. The current folder
// of the process is never changed. UI thread.
#pragma once

#include <climits>

#include "platform/comdlg/commdlg.h"
#include "platform/comdlg/shell_namespace.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  void* hInstance;
  const wchar_t* lpstrFilter;  // pairs "Text\0*.a;*.b\0", ending with an empty text
  wchar_t* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0 takes the first
  wchar_t* lpstrFile;  // in: the initial name (may be empty); out: the chosen path
  DWORD nMaxFile;      // characters of lpstrFile, the terminator included
  wchar_t* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const wchar_t* lpstrInitialDir;
  const wchar_t* lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const wchar_t* lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;  // with OFN_ENABLEHOOK: WM_INITDIALOG with this structure, then every message first
  const wchar_t* lpTemplateName;
};

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ENABLEHOOK = 0x00000020;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

namespace plat::comdlg {
inline constexpr int kFileTreeId = 0x0461;
inline constexpr int kFileListId = 0x0460;
inline constexpr int kFileNameId = 0x047C;
inline constexpr int kFileTypeId = 0x0470;
inline constexpr int kFileReadOnlyId = 0x0410;  // the open dialog's read-only box, unless OFN_HIDEREADONLY
}  // namespace plat::comdlg

// TRUE with the path in lpstrFile; FALSE when cancelled or failed (CommDlgExtendedError tells which). The
// process's dialog provider may answer in place of the dialog.
BOOL GetOpenFileNameW(OPENFILENAMEW* info);
BOOL GetSaveFileNameW(OPENFILENAMEW* info);

// The wrapper a framework builds on: the structure, the chosen path and its file name kept in the object
// (PATH_MAX characters each), the explorer style, sizing and the hook always on (the dialog's handle is
// known from WM_INITDIALOG on). The default extension, the filter and whatever the caller sets in m_ofn
// (title, initial folder) are the caller's and must outlive DoModal. UI thread.
class CFileDialog {
 public:
  // open: the open dialog, else the save dialog; fileName: the initial name or path (cut to fit).
  explicit CFileDialog(BOOL open, const wchar_t* defExt = nullptr, const wchar_t* fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const wchar_t* filter = nullptr,
                       HWND parent = nullptr);
  virtual ~CFileDialog() = default;
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK (m_szFileName the chosen path) or IDCANCEL, also for a failure (CommDlgExtendedError tells which).
  // The owner defaults to the one given at construction, else the active window.
  INT_PTR DoModal(HWND parent = nullptr);

  OPENFILENAMEW m_ofn{};
  BOOL m_bOpenFileDialog;
  wchar_t m_szFileName[PATH_MAX] = {};
  wchar_t m_szFileTitle[PATH_MAX] = {};
  HWND m_hWnd = nullptr;  // the dialog while it is shown

 protected:
  // The dialog was filled; the handle is set.
  virtual void OnInitDialog() {}

 private:
  static UINT_PTR HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};
