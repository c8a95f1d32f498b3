/*
 * Builds a dialog with one name field and turns the confirmed name into a directory. Validate
 * joins the name to the canonical parent path, turns away names that are taken or lead outside,
 * and creates the folder; its result decides whether the dialog may close.
 */
#include "common/ui/views/new_folder_dialog.h"

#include "common/app/path_utils.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_edit.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/comctl/message_box.h"

namespace {

constexpr wchar_t kCaption[] = L"Make New Folder";

// A name that would put the folder outside its parent: absolute, or with a ".." component.
bool LeavesParent(const std::wstring& name) {
  if (!name.empty() && name[0] == L'/') return true;
  std::size_t start = 0;
  // Whole components are compared: "a/../b" is refused, while "..a" and "a..b" pass. A start equal
  // to the size is the empty component after a trailing slash; compare still accepts it.
  while (start <= name.size()) {
    std::size_t end = name.find(L'/', start);
    if (end == std::wstring::npos) end = name.size();
    if (name.compare(start, end - start, L"..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

CMakeNewFolderDialog::CMakeNewFolderDialog(const std::wstring& parent) : m_parent(parent) {
  SetText(L"New Folder");
  SetIntProperty(30, 80);
  SetIntProperty(31, 5);
  auto* panel = new CVrnPanel();
  panel->SetWeightX(1);
  panel->SetWeightY(1);
  panel->SetAlignX(kAlignFill);
  auto* label = new CVrnStatic();
  label->SetText(L"Name");
  panel->AddChild(label);
  m_name = new CVrnEdit();
  m_name->SetLayoutColumn(1);
  m_name->SetAlignX(kAlignFill);
  m_name->SetWeightX(1);
  panel->AddChild(m_name);
  GetRootPanel().AddChild(panel);
}

bool CMakeNewFolderDialog::Validate() {
  const std::wstring name = m_name->GetText();
  std::wstring full = m_parent;
  CanonicalizePath(full);
  AppendPath(full, name);
  // Names that leave the parent skip the existence test and get the "Can't create" box below,
  // where the short circuit also keeps CreateDirectoryTree from running for them.
  if (!LeavesParent(name) && PathExists(full)) {
    std::wstring text = L"There is already a ";
    text += IsDirectory(full) ? L"folder" : L"file";
    text += L" with the same name as the folder name you specified.\nPlease specify a different name";
    ::MessageBoxW(m_hWnd, text.c_str(), kCaption, MB_ICONERROR);
    return false;
  }
  if (LeavesParent(name) || !CreateDirectoryTree(full)) {
    const std::wstring text = L"Can't create\n " + full;
    ::MessageBoxW(m_hWnd, text.c_str(), kCaption, MB_ICONERROR);
    return false;
  }
  return true;
}
