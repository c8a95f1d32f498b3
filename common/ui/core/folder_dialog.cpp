/*
 * Runs the shell's folder browser and turns its callback messages into events. The constructor
 * fills one BROWSEINFOW whose pointers lead into this object, and Browse reuses it for each call.
 * While Browse waits in the shell, BrowseCallback finds the object through the data value and
 * hands the message to OnBrowseMessage.
 */
#include "common/ui/core/folder_dialog.h"

#include "platform/com/task_memory.h"

CVrnFolderDialog::CVrnFolderDialog(UINT flags) {
  m_info.pszDisplayName = m_displayName;
  m_info.lpszTitle = m_title.c_str();
  m_info.ulFlags = flags | BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  m_info.lpfn = &CVrnFolderDialog::BrowseCallback;
  m_info.lParam = reinterpret_cast<LPARAM>(this);
}

CVrnFolderDialog::~CVrnFolderDialog() { CoTaskMemFree(m_chosen); }

void CVrnFolderDialog::SetTitle(const std::wstring& title) {
  m_title = title;
  // Assigning may move the string's buffer, so the pointer is taken again.
  m_info.lpszTitle = m_title.c_str();
}

int CVrnFolderDialog::Browse(HWND owner) {
  if (m_info.hwndOwner == nullptr) m_info.hwndOwner = owner;
  m_path[0] = L'\0';
  m_displayName[0] = L'\0';
  // The item list of the previous call is freed here, the last one by the destructor.
  CoTaskMemFree(m_chosen);
  m_chosen = SHBrowseForFolderW(&m_info);
  if (m_chosen == nullptr) return 2;
  if ((m_info.ulFlags & BIF_RETURNONLYFSDIRS) && !SHGetPathFromIDListW(m_chosen, m_path)) {
    m_path[0] = L'\0';
    return 2;
  }
  return 1;
}

int CVrnFolderDialog::BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
  auto* self = reinterpret_cast<CVrnFolderDialog*>(data);
  // Selecting a folder from inside a message can bring a nested callback. Only the outermost call
  // sets and clears m_browser, so it stays valid until that one is done.
  const bool took = self->m_browser == nullptr;
  if (took) self->m_browser = browser;
  const int answer = self->OnBrowseMessage(message, lParam);
  if (took) self->m_browser = nullptr;
  return answer;
}

int CVrnFolderDialog::OnBrowseMessage(UINT message, LPARAM lParam) {
  switch (message) {
    case BFFM_INITIALIZED:
      if (!m_initial.empty())
        ::SendMessageW(m_browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(m_initial.c_str()));
      return 0;
    case BFFM_SELCHANGED:
      if (SelectionChanged.HasHandlers()) {
        wchar_t path[PATH_MAX] = {};
        CSelectionArgs args{this, SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)
                                      ? std::wstring(path) : std::wstring()};
        SelectionChanged.Fire(&args);
      }
      return 0;
    case BFFM_VALIDATEFAILEDW: {
      CValidFailArgs args{this, lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"", 1};
      if (ValidationFailed.HasHandlers()) ValidationFailed.Fire(&args);
      return args.result;
    }
    default:
      return 0;
  }
}
