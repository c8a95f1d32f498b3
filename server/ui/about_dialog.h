// The about box of q7 and the two dialogs it opens: the credits page and the licence agreement, both files
// shipped beside the program. Each runs modally on the UI thread and changes nothing.
#pragma once

#include <string>

#include "common/ui/controls/layout_dialog.h"

// Their headers clash (each defines the drop point type); each dialog's file includes one.
class CVrnHTML;
class CVrnRichEdit;

namespace q7 {
class IMainFrame;
}

namespace q7::ui {

// "eula.rtf" and "credits.htm" in the program's folder (the canonical folder of the running executable).
std::wstring GetEulaFilePath();
std::wstring GetCreditsFilePath();

namespace detail {
// What the dialogs that show one file share: the name their kept size is stored under, the caption, resizable,
// never below 800 x 600.
void SetFileDialogProperties(CVrnLayoutDialog<CVrnCloseDialog>& dialog, const char* name, int caption);
}  // namespace detail

// The files the about box hands to its dialogs; by default the ones beside the program.
struct AboutFiles {
  std::wstring eula = GetEulaFilePath();
  std::wstring credits = GetCreditsFilePath();
};

class CCreditsDialog : public CVrnLayoutDialog<CVrnCloseDialog> {
 public:
  explicit CCreditsDialog(std::wstring path = GetCreditsFilePath());
  ~CCreditsDialog() override;
  bool OnInitDialog() override;
  CVrnHTML* GetView() const { return m_view; }

 private:
  std::wstring m_path;
  CVrnHTML* m_view = nullptr;
};

class CEULADialog : public CVrnLayoutDialog<CVrnCloseDialog> {
 public:
  explicit CEULADialog(std::wstring path = GetEulaFilePath());
  ~CEULADialog() override;
  bool OnInitDialog() override;
  CVrnRichEdit* GetEdit() const { return m_edit; }

 private:
  std::wstring m_path;
  CVrnRichEdit* m_edit = nullptr;
};

class CAboutDialog : public CVrnLayoutDialog<CVrnCloseDialog> {
 public:
  static constexpr int kCaption = 12222;
  static constexpr int kEulaText = 12223;
  static constexpr int kCreditsText = 12225;
  static constexpr int kLogoBitmap = 5001;

  explicit CAboutDialog(IMainFrame& frame, AboutFiles files = {});
  ~CAboutDialog() override;
  bool OnInitDialog() override;
  void OnEula(CWin32Args*);
  void OnCredits(CWin32Args*);

  CVrnButton* GetEulaButton() const { return m_eula; }
  CVrnButton* GetCreditsButton() const { return m_credits; }

 private:
  void BuildControls();

  IMainFrame& m_frame;
  AboutFiles m_files;
  CVrnButton* m_eula = nullptr;     // owned by the button bar
  CVrnButton* m_credits = nullptr;  // owned by the button bar
};

}  // namespace q7::ui
