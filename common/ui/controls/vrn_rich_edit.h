// The framework's rich-text edit (class "VrnRichEdit" over the common
// controls' "RICHEDIT50W"). It holds its own copy of the text, keeps the edit
// styles as numbered properties, filters typed characters through IsValidChar
// (a refused one turns the whole text red, the next accepted one gives it the
// normal character format back), asks for change, update, selection and link
// notifications and reports them through six event lists. The parent hands
// back WM_COMMAND and WM_NOTIFY as OCM_. A link click fires LinkEvent with
// the link's text; the control opens nothing itself. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/rich_edit.h"

class CVrnRichEdit : public CVrnWindowImpl<CVrnRichEdit> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnRichEdit>;

  DECLARE_WND_SUPERCLASS(L"VrnRichEdit", MSFTEDIT_CLASS)

  CVrnRichEdit();
  ~CVrnRichEdit() override;

  // Enter or Escape typed into a single-line rich edit that wants Return (wParam the character).
  vrn::CEvent<CWin32Args> EnterOrEscapeEvent;
  vrn::CEvent<CWin32Args> ChangedEvent;  // EN_CHANGE
  // A typed character passed IsValidChar; a handler that sets handled consumes it.
  vrn::CEvent<CWin32Args> CharEvent;
  vrn::CEvent<CWin32Args> UpdateEvent;     // EN_UPDATE
  vrn::CEvent<CWin32Args> SelChangeEvent;  // EN_SELCHANGE; lParam the SELCHANGE record
  // A press or double click on a link: the link's text.
  vrn::CEvent<std::wstring> LinkEvent;

  BEGIN_MSG_MAP(CVrnRichEdit)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  // The rich edit's own operations.
  void SetText(const std::wstring& text) override;
  std::wstring GetText() override;
  virtual void ReplaceSel(const std::wstring& text, bool canUndo);
  virtual void SetAutoHScroll(bool on);
  virtual void SetAutoVScroll(bool on);
  virtual void SetMultiLine(bool on);
  virtual void SetReadOnly(bool on);
  virtual void SetNumber(bool on);
  virtual void SetWantReturn(bool on);
  virtual void SetLimitText(std::int32_t limit);
  virtual void SetLines(std::int32_t lines);
  virtual void SetAlignment(std::int32_t alignment);
  virtual void SetAutoUrlDetect(bool on);
  virtual void SetForwardNavigationKeys(bool on);
  virtual void SetForwardTabKey(bool on);
  // Whether one typed UTF-16 unit is acceptable. The base accepts all; message is not used.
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
  bool GetAutoUrlDetect() const { return m_autoUrlDetect; }
  bool GetForwardNavigationKeys() const { return m_forwardNavigation; }
  bool GetForwardTabKey() const { return m_forwardTab; }

  void Clear() { SetText(std::wstring()); }
  // The selected characters of the window's text; the whole text without a window or with a bad range.
  std::wstring GetSelectedText();
  // Appends text at the end in format (SCF_SELECTION on the empty selection there), without undo.
  void AppendText(const std::wstring& text, const CHARFORMAT2W& format);
  // The format applied to the whole text after every character that passes IsValidChar; CFM_COLOR with
  // CFE_AUTOCOLOR until one is set.
  void SetNormalCharFormat(const CHARFORMAT2W& format) { m_normalFormat = format; }
  const CHARFORMAT2W& GetNormalCharFormat() const { return m_normalFormat; }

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

  // Tests: as if no load of the rich edit library had succeeded yet in this process.
  static void ForgetLibrary() { s_libraryLoaded = false; }

 protected:
  void SetStyleBit(DWORD bit, bool on);

 private:
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  void OnLink(const ENLINK& link);

  static inline bool s_libraryLoaded = false;  // the library's load, once per process

  std::int32_t m_limit = 0;
  std::int32_t m_lines = 1;
  int m_linesHeight = 0;  // what the lines need, from the last measure that found the flag set
  std::int32_t m_alignment = 0;
  bool m_autoUrlDetect = false;
  bool m_forwardNavigation = true;
  bool m_forwardTab = false;
  std::wstring m_held;
  CHARFORMAT2W m_normalFormat{};
};
