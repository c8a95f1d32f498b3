// The framework's text edit (class "VrnEdit" over the common controls'
// "EDIT"). It holds its own copy of the text, keeps the edit styles as
// numbered properties, filters typed characters through IsValidChar, checks
// the whole text after every change and puts the last valid text back when
// the check fails (with a balloon "Invalid characters"), and reports through
// six event lists. The parent hands back WM_COMMAND and the WM_CTLCOLOR
// messages as OCM_. The base of the numeric, static and path edits. UI thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/edit.h"

class CVrnEdit : public CVrnWindowImpl<CVrnEdit> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnEdit>;

  DECLARE_WND_SUPERCLASS(L"VrnEdit", WC_EDITW)

  // The flag word's bit that holds back the text check while the edit rewrites its own text.
  static constexpr DWORD kFlagInChange = 0x100;

  CVrnEdit();
  ~CVrnEdit() override;

  // Enter or Escape typed into a single-line edit that wants Return (wParam the character).
  vrn::CEvent<CWin32Args> EnterOrEscapeEvent;
  // The text changed, after the text check.
  vrn::CEvent<CWin32Args> ChangedEvent;
  // A typed character passed IsValidChar; a handler that sets handled consumes it.
  vrn::CEvent<CWin32Args> CharEvent;
  // The edit is about to show changed text (EN_UPDATE).
  vrn::CEvent<CWin32Args> UpdateEvent;
  vrn::CEvent<CWin32Args> EnableEvent;
  vrn::CEvent<CWin32Args> DisableEvent;

  BEGIN_MSG_MAP(CVrnEdit)
    MESSAGE_HANDLER(OCM_CTLCOLOREDIT, OnCtlColor)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  // The edit's own operations.
  virtual std::wstring GetSelectedText();
  std::wstring GetText() override;
  void SetText(const std::wstring& text) override;
  // Whether the text is acceptable; message says why not. The base accepts every text.
  virtual bool Validate(std::wstring& message);
  virtual void SetAutoHScroll(bool on);
  virtual void SetAutoVScroll(bool on);
  virtual void SetMultiLine(bool on);
  virtual void SetReadOnly(bool on);
  virtual void SetNumber(bool on);
  virtual void SetWantReturn(bool on);
  virtual void SetLimitText(std::int32_t limit);
  virtual void SetLines(std::int32_t lines);
  virtual void SetAlignment(std::int32_t alignment);
  virtual void SetTextColor(COLORREF color);
  virtual void SetCueBanner(const std::wstring& cue);
  virtual void SetForwardNavigationKeys(bool on);
  virtual void SetForwardTabKey(bool on);
  // Whether one typed UTF-16 unit is acceptable; message says why not. The base accepts all.
  virtual bool IsValidChar(const wchar_t* ch, std::wstring& message);

  bool GetAutoHScroll() const { return (m_style & ES_AUTOHSCROLL) != 0; }
  bool GetAutoVScroll() const { return (m_style & ES_AUTOVSCROLL) != 0; }
  bool GetMultiLine() const { return (m_style & ES_MULTILINE) != 0; }
  bool GetReadOnly() const { return (m_style & ES_READONLY) != 0; }
  bool GetNumber() const { return (m_style & ES_NUMBER) != 0; }
  bool GetWantReturn() const { return (m_style & ES_WANTRETURN) != 0; }
  std::int32_t GetLimitText() const { return m_limit; }
  std::int32_t GetLines() const { return m_lines; }
  std::int32_t GetAlignment() const { return m_alignment; }
  COLORREF GetTextColor() const { return m_textColor; }
  const std::wstring& GetCueBanner() const { return m_cue; }
  bool GetForwardNavigationKeys() const { return m_forwardNavigation; }
  bool GetForwardTabKey() const { return m_forwardTab; }
  const std::wstring& GetLastValidText() const { return m_lastValid; }

  // Empties the held text and the window's.
  void Clear();
  // A balloon at the caret (icon: TTI_*; the framework passes TTI_ERROR).
  void ShowBalloonTip(const std::wstring& title, const std::wstring& text, int icon);

  // The window base's operations.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  bool SetStringProperty(int id, const std::string& value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void OnTextChanged() override {}
  bool TranslateAcceleratorUp(MSG* msg, bool walk) override;
  void ResetMeasure() override;

 protected:
  // Every character through IsValidChar unless the edit is disabled or read-only.
  bool CheckText(const std::wstring& text, std::wstring& message);
  void SetStyleBit(DWORD bit, bool on);

  // Reflected EN_UPDATE: fires UpdateEvent.
  virtual void OnEnUpdate();

  std::wstring m_held;
  std::wstring m_lastValid;

 private:
  LRESULT OnCtlColor(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  void OnEnChange();
  LRESULT OnEnable(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

  std::int32_t m_limit = 0;
  std::int32_t m_lines = 1;
  int m_linesHeight = 0;  // what the lines need, from the last measure that found the flag set
  std::int32_t m_alignment = 0;
  COLORREF m_textColor = 0xFF000000;
  std::wstring m_cue;
  bool m_forwardNavigation = true;
  bool m_forwardTab = false;
};
