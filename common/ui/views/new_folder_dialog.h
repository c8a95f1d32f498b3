// The name asked for a new folder under a parent: OK creates it, with any missing levels ("a/b" makes
// both); a name that exists, leads out of the parent (absolute, "..") or cannot be made gets a box and
// the dialog stays open.
#pragma once

#include <string>

#include "common/ui/controls/std_dialogs.h"

class CVrnEdit;

class CMakeNewFolderDialog : public CVrnOkCancelDialog {
 public:
  explicit CMakeNewFolderDialog(const std::wstring& parent);

  bool Validate() override;
  CVrnEdit* GetNameEdit() const { return m_name; }

 private:
  std::wstring m_parent;
  CVrnEdit* m_name;  // the panel's
};
