// Edits of a floating-point value: CVrnFloatEditT takes a number between a
// minimum and a maximum, shown with a fixed number of decimal places and
// optionally in parentheses; CVrnFloatSpinEditT adds an up-down that steps
// by one unit of the last place. Both read '.' and the user's decimal
// separator alike, as '.'; the up-down works in int32 units of the last
// place, its range and positions clamped to int32. UI thread only.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/ui/controls/numeric_edit.h"
#include "common/ui/controls/vrn_edit.h"
#include "platform/comctl/tooltips.h"
#include "platform/comctl/updown.h"
#include "platform/ui/window_impl.h"

namespace vrn::floatedit {
// The text with every user's decimal separator replaced by '.'.
std::wstring NormalizeDecimal(const std::wstring& text);
// "%lf" of the normalized text; false when no number starts it.
bool ParseDouble(const std::wstring& text, double& value);
// value with places decimals ("{:.{}f}"; 1.5 with 3 places is "1.500").
std::wstring FormatFixed(double value, int places);
// Text 60 with the two limits at places decimals.
std::wstring RangeMessage(int places, double minimum, double maximum);
// Text 53 (the balloon's title), text 54.
std::wstring InvalidCharactersTitle();
std::wstring InvalidFormatMessage();
// Digits, signs, backspace, '.' and the user's separator's characters; any character while Ctrl is down.
bool IsFloatChar(wchar_t c, std::wstring& message);
// value * 10^places to the nearest whole number (halves to even), clamped to int32; 0 for NaN.
std::int32_t Scaled(double value, int places);
// The held text without the parentheses a parenthesised edit puts around it.
std::wstring Unwrap(const std::wstring& text);
}  // namespace vrn::floatedit

template <class TEdit = CVrnEdit>
class CVrnFloatEditT : public TEdit {
 public:
  explicit CVrnFloatEditT(std::int32_t places = 3) : m_places(places) { this->SetNumber(false); }

  virtual void SetValue(double value) { SetText(vrn::floatedit::FormatFixed(value, m_places)); }
  virtual double GetValue() {
    double value = 0;
    if (!vrn::floatedit::ParseDouble(GetText(), value) || std::isnan(value)) value = 0;
    if (value > m_max) value = m_max;
    if (value < m_min) value = m_min;
    return value;
  }
  virtual void SetRange(double minimum, double maximum) {
    m_min = minimum;
    m_max = maximum;
  }
  virtual void SetParenthesized(bool on) {
    const double value = GetValue();
    if (on == m_parenthesized) return;
    m_parenthesized = on;
    SetValue(value);
  }
  double GetMin() const { return m_min; }
  double GetMax() const { return m_max; }
  bool GetParenthesized() const { return m_parenthesized; }
  std::int32_t GetPlaces() const { return m_places; }

  std::wstring GetText() override {
    TEdit::GetText();
    if (m_parenthesized) this->m_held = vrn::floatedit::Unwrap(this->m_held);
    return this->m_held;
  }
  void SetText(const std::wstring& text) override {
    TEdit::SetText(m_parenthesized ? L"(" + text + L")" : text);
  }
  bool IsValidChar(const wchar_t* ch, std::wstring& message) override {
    return ch && vrn::floatedit::IsFloatChar(*ch, message);
  }
  bool Validate(std::wstring& message) override {
    if ((this->m_style & WS_DISABLED) || this->GetReadOnly()) return true;
    const std::wstring text = m_parenthesized ? vrn::floatedit::Unwrap(this->m_held) : this->m_held;
    double value = 0;
    bool ok = true;
    if (!text.empty() && !vrn::floatedit::ParseDouble(text, value)) {
      message = vrn::floatedit::InvalidFormatMessage();
      ok = false;
    }
    for (std::size_t i = 0; ok && i < text.size(); ++i) ok = IsValidChar(&text[i], message);
    if (ok) {
      // One unit of the last place beyond a limit still passes.
      const double e = std::pow(10.0, -m_places);
      const bool high = !(std::fabs(value - m_max) < e) && value > m_max;
      const bool low = !high && !(std::fabs(value - m_min) < e) && value < m_min;
      if (high || low) {
        message = vrn::floatedit::RangeMessage(m_places, m_min, m_max);
        ok = false;
      }
    }
    if (!ok && this->m_hWnd) {
      ::SendMessageW(this->m_hWnd, EM_SETSEL, 0, -1);
      ::SendMessageW(this->m_hWnd, EM_SCROLLCARET, 0, 0);
    }
    return ok;
  }

 protected:
  bool m_parenthesized = false;
  std::int32_t m_places;
  double m_min = -DBL_MAX;
  double m_max = DBL_MAX;
};

template <class TEdit = CVrnEdit>
class CVrnFloatSpinEditT : public CVrnFloatEditT<TEdit> {
 public:
  using Base = CVrnFloatEditT<TEdit>;

  CVrnFloatSpinEditT() : Base(3) {}
  ~CVrnFloatSpinEditT() override {
    vrn::spin::DestroyUpDown(m_upDown, m_upDownHook);
    StepEvent.Clear();
  }

  // Each step of the up-down: lParam points at the proposed value (a double the handler may change); a
  // non-zero result accepts a value that had to be clamped to the range.
  vrn::CEvent<CWin32Args> StepEvent;

  BEGIN_MSG_MAP(CVrnFloatSpinEditT)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(Base)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(OCM_NOTIFY, OnUpDownNotify)
  END_MSG_MAP()

  HWND GetUpDown() const { return m_upDown; }

  void SetValue(double value) override {
    Base::SetValue(value);
    if (m_upDown) ::SendMessageW(m_upDown, UDM_SETPOS32, 0, vrn::floatedit::Scaled(value, this->m_places));
  }
  void SetRange(double minimum, double maximum) override {
    Base::SetRange(minimum, maximum);
    SendRange();
  }
  void SetReadOnly(bool on) override {
    Base::SetReadOnly(on);
    vrn::spin::UpdateEnabled(m_upDown, this->m_style);
  }
  void SetEnabled(bool enabled) override {
    Base::SetEnabled(enabled);
    vrn::spin::UpdateEnabled(m_upDown, this->m_style);
  }
  void SetVisible(bool visible) override {
    Base::SetVisible(visible);
    vrn::spin::UpdateVisible(m_upDown, visible);
  }
  void OnCreated() override {
    Base::OnCreated();
    vrn::spin::DestroyUpDown(m_upDown, m_upDownHook);
    m_upDown = vrn::spin::CreateUpDown(this->m_hWnd, UDS_ARROWKEYS);
    if (!m_upDown) return;
    SendRange();
    double value = 0;
    const bool read = !this->m_held.empty() && vrn::floatedit::ParseDouble(this->m_held, value);
    ::SendMessageW(m_upDown, UDM_SETPOS32, 0, read ? vrn::floatedit::Scaled(value, this->m_places) : 0);
    vrn::spin::SetBuddyAndForwardWheel(m_upDown, this->m_hWnd);
    m_upDownHook.SubclassWindow(m_upDown);
    vrn::spin::UpdateEnabled(m_upDown, this->m_style);
    if (!(this->m_style & WS_VISIBLE)) vrn::spin::UpdateVisible(m_upDown, false);
  }
  void ResetMeasure() override {
    Base::ResetMeasure();
    this->m_measured.cx += vrn::spin::kUpDownRoom;
  }
  void SetItemRect(const RECT& rect, UINT flags) override {
    RECT edit = rect;
    edit.right -= vrn::spin::kUpDownRoom;
    Base::SetItemRect(edit, flags);
    vrn::spin::PlaceBeside(m_upDown, this->m_hWnd, rect);
  }

 private:
  void SendRange() {
    if (!m_upDown) return;
    const std::int32_t lower = vrn::floatedit::Scaled(this->m_min, this->m_places);
    ::SendMessageW(m_upDown, UDM_SETRANGE32, static_cast<WPARAM>(static_cast<std::intptr_t>(lower)),
                   vrn::floatedit::Scaled(this->m_max, this->m_places));
  }

  LRESULT OnUpDownNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
    if (!nm || nm->hdr.code != UDN_DELTAPOS) {
      handled = FALSE;
      return 0;
    }
    m_stepping = true;
    double value = this->GetValue() + nm->iDelta / std::pow(10.0, this->m_places);
    bool inRange = true;
    if (value < this->m_min) {
      value = this->m_min;
      inRange = false;
    }
    if (value > this->m_max) {
      value = this->m_max;
      inRange = false;
    }
    CWin32Args args{this, true, 0, reinterpret_cast<LPARAM>(&value), 0};
    StepEvent.Fire(&args);
    const bool accepted = args.result != 0 || inRange;
    Base::SetValue(value);
    m_stepping = false;
    return accepted ? 0 : 1;
  }

  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (HIWORD(wParam) != EN_CHANGE) {
      handled = FALSE;
      return 0;
    }
    OnEditTextChanged();
    return 0;
  }

  // Takes the place of the edit's own change handling: the up-down follows the text unless a step wrote it.
  void OnEditTextChanged() {
    if (this->m_flags & CVrnEdit::kFlagInChange) return;
    this->m_flags |= CVrnEdit::kFlagInChange;
    const std::wstring text = this->GetText();
    std::wstring message;
    if (this->CheckText(text, message)) {
      this->m_lastValid = text;
    } else {
      this->ShowBalloonTip(vrn::floatedit::InvalidCharactersTitle(), message, static_cast<int>(TTI_ERROR));
      this->SetText(this->m_lastValid);
    }
    double value = 0;
    vrn::floatedit::ParseDouble(this->m_lastValid, value);
    if (!m_stepping && m_upDown)
      ::SendMessageW(m_upDown, UDM_SETPOS32, 0, vrn::floatedit::Scaled(value, this->m_places));
    m_stepping = false;
    CWin32Args args{this, true, 0, 0, 0};
    this->ChangedEvent.Fire(&args);
    this->m_flags &= ~CVrnEdit::kFlagInChange;
  }

  HWND m_upDown = nullptr;
  CContainedWindow m_upDownHook{this, 1};
  bool m_stepping = false;
};

using CVrnFloatEdit = CVrnFloatEditT<CVrnEdit>;
using CVrnFloatSpinEdit = CVrnFloatSpinEditT<CVrnEdit>;
