// The integer edits: CVrnIntEdit reads its text with a scanf-style parse
// format ("%d" by default) and writes values with a {fmt} display format
// ("{}"), lets through only the characters its parse format can use, and
// checks format and range in Validate; CVrnHexEdit and CVrnBinaryEdit show
// the value's 32 bits as hexadecimal or base-2 digits; CVrnIntSpinEdit puts an
// up-down beside the edit that steps the value. A number too large for the
// parse is out of range, never a wrapped value. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/ui/controls/number_scan.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/ui/window_impl.h"

class CVrnIntEdit : public CVrnEdit {
 public:
  CVrnIntEdit();

  virtual std::int32_t GetValue();
  virtual void SetValue(std::int32_t value);
  virtual void GetRange(std::int32_t& minimum, std::int32_t& maximum);
  virtual void SetRange(std::int32_t minimum, std::int32_t maximum);
  virtual std::int32_t GetMin();
  virtual std::int32_t GetMax();
  virtual void SetParseFormat(const std::wstring& format);
  virtual void SetDisplayFormat(const std::wstring& format);
  // The fields converted, as swscanf answers: 1 means value was read.
  virtual int Parse(const std::wstring& text, std::int32_t& value);

  bool Validate(std::wstring& message) override;
  bool IsValidChar(const wchar_t* ch, std::wstring& message) override;

  const std::wstring& GetParseFormat() const { return m_parseFormat; }
  const std::wstring& GetDisplayFormat() const { return m_displayFormat; }

 protected:
  // Parse with the overflow told apart: the text's digits do not fit.
  virtual vrn::numscan::ScanResult ParseChecked(const std::wstring& text, std::int32_t& value);
  // The text SetValue shows.
  virtual std::wstring FormatValue(std::int32_t value);

 private:
  void Reformat();

  std::wstring m_parseFormat = L"%d";
  std::wstring m_displayFormat = L"{}";
  std::int32_t m_min = INT32_MIN;
  std::int32_t m_max = INT32_MAX;
};

// Hexadecimal digits of the value's 32 bits, upper case, without a prefix ("FFFFFFFF" is -1).
class CVrnHexEdit : public CVrnIntEdit {
 public:
  CVrnHexEdit();
  bool IsValidChar(const wchar_t* ch, std::wstring& message) override;

 protected:
  vrn::numscan::ScanResult ParseChecked(const std::wstring& text, std::int32_t& value) override;
  std::wstring FormatValue(std::int32_t value) override;
};

// Base-2 digits of the value's 32 bits (a negative value shows all 32).
class CVrnBinaryEdit : public CVrnIntEdit {
 public:
  bool IsValidChar(const wchar_t* ch, std::wstring& message) override;

 protected:
  vrn::numscan::ScanResult ParseChecked(const std::wstring& text, std::int32_t& value) override;
  std::wstring FormatValue(std::int32_t value) override;
};

// What the spin edits share: the up-down beside the edit, made with the edit's window under the same parent,
// placed 1 px right of it (12 px wide), enabled while the edit is enabled and writable, shown while it is;
// the mouse wheel over the edit goes to its parent window.
namespace vrn::spin {
inline constexpr int kUpDownWidth = 12;
inline constexpr int kUpDownRoom = kUpDownWidth + 1;
// Creates the up-down (style: WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS and extra) under the edit's parent.
HWND CreateUpDown(HWND edit, DWORD extra);
// UDM_SETBUDDY, then the edit's procedure is replaced by the wheel filter (the previous one in GWLP_USERDATA).
void SetBuddyAndForwardWheel(HWND upDown, HWND edit);
void UpdateEnabled(HWND upDown, DWORD editStyle);
// Lets the up-down go: the hook lets it go and the window is destroyed (a new edit window makes a new one).
void DestroyUpDown(HWND& upDown, CContainedWindow& hook);
void UpdateVisible(HWND upDown, bool visible);
// The edit has been placed: the up-down goes right of it, as high as rect.
void PlaceBeside(HWND upDown, HWND edit, const RECT& rect);
}  // namespace vrn::spin

class CVrnIntSpinEdit : public CVrnIntEdit {
 public:
  CVrnIntSpinEdit();
  ~CVrnIntSpinEdit() override;

  // The up-down is about to step (lParam: its NMUPDOWN); a handler that sets handled keeps the value.
  vrn::CEvent<CWin32Args> DeltaPosEvent;

  BEGIN_MSG_MAP(CVrnIntSpinEdit)
    CHAIN_MSG_MAP(CVrnEdit)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(OCM_NOTIFY, OnUpDownNotify)
  END_MSG_MAP()

  virtual void SetStep(std::int32_t step);
  std::int32_t GetStep() const { return m_step; }
  HWND GetUpDown() const { return m_upDown; }

  void SetValue(std::int32_t value) override;
  void SetRange(std::int32_t minimum, std::int32_t maximum) override;
  void SetReadOnly(bool on) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void OnCreated() override;
  void ResetMeasure() override;
  void SetItemRect(const RECT& rect, UINT flags) override;

 private:
  LRESULT OnUpDownNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);

  std::int32_t m_step = 1;
  HWND m_upDown = nullptr;
  CContainedWindow m_upDownHook{this, 1};
};
