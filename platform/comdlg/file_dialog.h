// The open and save dialogs of our own: the folder pane on the left, the chosen folder's files that match
// the current type (without regard to case) on the right, the name edit and the type combo below. A typed
// name is taken in the shown folder (or as an absolute path); a save adds the default extension to a name
// without one and, with OFN_OVERWRITEPROMPT, asks before an existing file is replaced. The current folder
// of the process is never changed. UI thread.
#pragma once

#include "platform/comdlg/commdlg.h"
#include "platform/comdlg/shell_namespace.h"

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
  void* lpfnHook;
  const wchar_t* lpTemplateName;
};

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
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
}  // namespace plat::comdlg

// TRUE with the path in lpstrFile; FALSE when cancelled or failed (CommDlgExtendedError tells which). The
// process's dialog provider may answer in place of the dialog.
BOOL GetOpenFileNameW(OPENFILENAMEW* info);
BOOL GetSaveFileNameW(OPENFILENAMEW* info);
