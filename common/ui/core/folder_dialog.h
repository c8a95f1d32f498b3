// Choosing a file-system folder with the folder browser (new style, with an edit box): a title, a folder
// selected at the start, an event for each selection and one for a typed name the browser rejects.
// After Browse answered 1, GetPath is the chosen folder. UI thread.
#pragma once

#include <climits>
#include <string>

#include "common/app/event.h"
#include "platform/comdlg/browse_folder.h"

class CVrnFolderDialog {
 public:
  struct CSelectionArgs {
    CVrnFolderDialog* sender;
    std::wstring path;  // empty when the selection has no file-system path
  };
  struct CValidFailArgs {
    CVrnFolderDialog* sender;
    std::wstring typed;
    int result;  // 1 before the handlers run: non-zero keeps the browser open
  };

  explicit CVrnFolderDialog(UINT flags = 0);
  ~CVrnFolderDialog();
  CVrnFolderDialog(const CVrnFolderDialog&) = delete;
  CVrnFolderDialog& operator=(const CVrnFolderDialog&) = delete;

  void SetInitialFolder(const std::wstring& folder) { m_initial = folder; }
  const std::wstring& GetInitialFolder() const { return m_initial; }
  void SetTitle(const std::wstring& title);
  const std::wstring& GetTitle() const { return m_title; }
  // 1 when a folder was chosen, 2 otherwise (cancelled, a folder without a path, a failure).
  int Browse(HWND owner);
  const wchar_t* GetPath() const { return m_path; }
  const wchar_t* GetDisplayName() const { return m_displayName; }
  const BROWSEINFOW& GetBrowseInfo() const { return m_info; }
  // The browser while its callback runs, else null.
  HWND GetBrowserWindow() const { return m_browser; }

  vrn::CEvent<CValidFailArgs> ValidationFailed;
  vrn::CEvent<CSelectionArgs> SelectionChanged;

 private:
  static int BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data);
  int OnBrowseMessage(UINT message, LPARAM lParam);

  BROWSEINFOW m_info{};
  wchar_t m_displayName[PATH_MAX] = {};
  wchar_t m_path[PATH_MAX] = {};
  LPITEMIDLIST m_chosen = nullptr;
  HWND m_browser = nullptr;
  std::wstring m_initial;
  std::wstring m_title;
};
