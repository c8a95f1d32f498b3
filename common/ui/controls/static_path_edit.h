// Two edits that show text: the static edit (read-only, borderless, several
// lines to select and copy, its line breaks made CR LF, a vertical scroll bar
// only while the text is taller than the control) and the path edit (a whole
// path shown shortened with "..." to fit its width; while a writable one has
// the focus it shows the whole path, which typing edits). UI thread only.
#pragma once

#include <string>

#include "common/ui/controls/vrn_edit.h"

class CVrnStaticEdit : public CVrnEdit {
 public:
  CVrnStaticEdit();

  BEGIN_MSG_MAP(CVrnStaticEdit)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(CVrnEdit)
  END_MSG_MAP()

  // Every line break becomes CR LF (a lone CR stays as it is).
  void SetText(const std::wstring& text) override;
  // WS_VSCROLL exactly while the text's lines are taller than the client area.
  void UpdateScrollBar();

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
};

class CVrnPathEdit : public CVrnEdit {
 public:
  // The flag word's bit set while the edit writes the shortened text itself.
  static constexpr DWORD kFlagCompacting = 0x200;

  BEGIN_MSG_MAP(CVrnPathEdit)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedUpdate)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    CHAIN_MSG_MAP(CVrnEdit)
  END_MSG_MAP()

  const std::wstring& GetPath() const { return m_path; }
  void SetPath(const std::wstring& path);
  void ClearPath();
  // Shows the path shortened to the width (whole while a writable edit has the focus).
  void CompactPath();

 protected:
  void OnEnUpdate() override;

 private:
  bool ShowsWholePath() const;
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnReflectedUpdate(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnFocus(UINT message, WPARAM, LPARAM, BOOL& handled);
  void Show(const std::wstring& text);

  std::wstring m_path;
  bool m_focused = false;
};
