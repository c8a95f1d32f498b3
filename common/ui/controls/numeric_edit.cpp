/*
 * Turns text into 32-bit integers and back for number edits, refuses characters and values that do
 * not fit, and runs an up-down beside the edit. GetValue, Reformat and Validate read text through
 * the virtual ParseChecked, and SetValue writes it through the virtual FormatValue, so a subclass
 * changes its digits by overriding those two and IsValidChar. The spin edit makes its up-down in
 * OnCreated, once the edit has a window. Range and step set earlier wait in members and are sent
 * then. Later changes go to the edit first and the up-down second.
 */
#include "common/ui/controls/numeric_edit.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cwctype>

#include "common/app/string_res.h"
#include "platform/comctl/updown.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {

// String-table numbers of the edits' messages.
constexpr UINT kInvalidFormat = 54;
constexpr UINT kDecimalChars = 56;
constexpr UINT kAnyRadixChars = 57;
constexpr UINT kHexChars = 58;
constexpr UINT kBinaryChars = 59;
constexpr UINT kIntRange = 61;

// GetKeyState sets the high bit while the key is down, which makes the SHORT negative.
bool CtrlDown() { return GetKeyState(VK_CONTROL) < 0; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Accepted when Ctrl is down, a backspace, a digit or one of extra (compared in lower case); else the row's message.
bool AcceptChar(wchar_t c, const wchar_t* extra, UINT messageId, std::wstring& message) {
  if (CtrlDown() || c == L'\b' || IsDigit(c)) return true;
  // Only c is lowered, so extra must be written in lower case: with "abcdef", both F and f pass.
  const auto lower = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  for (const wchar_t* e = extra; *e; ++e)
    if (lower == *e) return true;
  // A messageId of 0 refuses the character but leaves message as it was.
  if (messageId) message = LoadStringResource(messageId);
  return false;
}

}  // namespace

// ---- integer edit

CVrnIntEdit::CVrnIntEdit() { SetNumber(false); }

std::int32_t CVrnIntEdit::GetValue() {
  const std::wstring text = GetText();
  if (text.empty()) return 0;
  std::int32_t value = 0;
  // Text that does not parse and text that overflows both give 0, so a caller that must tell them
  // from a real 0 has to use Validate.
  return Parse(text, value) == 1 ? value : 0;
}

void CVrnIntEdit::SetValue(std::int32_t value) { SetText(FormatValue(value)); }

void CVrnIntEdit::GetRange(std::int32_t& minimum, std::int32_t& maximum) {
  minimum = m_min;
  maximum = m_max;
}

void CVrnIntEdit::SetRange(std::int32_t minimum, std::int32_t maximum) {
  m_min = minimum;
  m_max = maximum;
}

std::int32_t CVrnIntEdit::GetMin() { return m_min; }
std::int32_t CVrnIntEdit::GetMax() { return m_max; }

void CVrnIntEdit::SetParseFormat(const std::wstring& format) { m_parseFormat = format; }

void CVrnIntEdit::SetDisplayFormat(const std::wstring& format) {
  if (format == m_displayFormat) return;
  m_displayFormat = format;
  Reformat();
}

// Reads the shown text with the parse format and writes it again with the new display format.
// Empty or unreadable text stays as it is.
void CVrnIntEdit::Reformat() {
  if (m_parseFormat == m_displayFormat) return;
  const std::wstring text = GetText();
  if (text.empty()) return;
  std::int32_t value = 0;
  if (Parse(text, value) != 1) return;
  // The rewrite is the edit's own: no text check, no change event.
  const DWORD before = m_flags & kFlagInChange;
  m_flags |= kFlagInChange;
  SetValue(value);
  // Puts back only this bit as it was found, so a call made during an outer change does not end
  // that change's guard early.
  m_flags = (m_flags & ~kFlagInChange) | before;
}

// Folds an overflow into 0 fields; callers that need the difference use ParseChecked.
int CVrnIntEdit::Parse(const std::wstring& text, std::int32_t& value) { return ParseChecked(text, value).fields; }

vrn::numscan::ScanResult CVrnIntEdit::ParseChecked(const std::wstring& text, std::int32_t& value) {
  return vrn::numscan::ScanInt(text, m_parseFormat, value);
}

std::wstring CVrnIntEdit::FormatValue(std::int32_t value) {
  try {
    // fmt::runtime defers the format check to this call, so a bad display format throws here
    // instead of failing to compile.
    return fmt::format(fmt::runtime(m_displayFormat), value);
  } catch (const fmt::format_error&) {
    return fmt::format(L"{}", value);  // a display format that takes no int shows the plain number
  }
}

// Checks in three stages: the text must parse, the value must lie in the range, and each character
// must be one the edit accepts. The first stage that fails chooses the message.
bool CVrnIntEdit::Validate(std::wstring& message) {
  const std::wstring& text = m_held;
  std::int32_t value = 0;
  const vrn::numscan::ScanResult read = ParseChecked(text, value);
  bool ok = true;
  // Empty text is no format error. It goes on with value still 0, so a range of 1 to 10 refuses it
  // and a range of 0 to 10 lets it pass.
  if (!text.empty() && read.fields != 1 && !read.overflow) {
    message = LoadStringResource(kInvalidFormat);
    // An overflow leaves value at 0, which may lie inside the range, so the flag has to be tested
    // as well as the limits.
    ok = false;
  } else if (read.overflow || value > m_max || value < m_min) {
    message = fmt::format(fmt::runtime(LoadStringResource(kIntRange)), m_min, m_max);
    ok = false;
  } else {
    // The scan ignores what follows the number: "12ab" under "%d" reads 12 and passes the range
    // check, and this loop then stops at the a. The reason put in refused is dropped for one
    // message about the whole text.
    std::wstring refused;
    for (const wchar_t& c : text) {
      if (!IsValidChar(&c, refused)) {
        message = LoadStringResource(53);
        ok = false;
        break;
      }
    }
  }
  // Selects the whole text, so that typing replaces it.
  if (!ok && m_hWnd) {
    ::SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
    ::SendMessageW(m_hWnd, EM_SCROLLCARET, 0, 0);
  }
  return ok;
}

bool CVrnIntEdit::IsValidChar(const wchar_t* ch, std::wstring& message) {
  if (!ch) return false;
  if (m_parseFormat == L"%d") return AcceptChar(*ch, L"+-", kDecimalChars, message);
  if (m_parseFormat == L"%i") return AcceptChar(*ch, L"abcdefx", kAnyRadixChars, message);
  // Any other parse format adds no characters to the digits and gives no message of its own.
  return AcceptChar(*ch, L"", 0, message);
}

// ---- hexadecimal and base-2 edits

CVrnHexEdit::CVrnHexEdit() { SetParseFormat(L"%i"); }

// The x is not accepted, because ParseChecked supplies the prefix itself.
bool CVrnHexEdit::IsValidChar(const wchar_t* ch, std::wstring& message) {
  return ch && AcceptChar(*ch, L"abcdef", kHexChars, message);
}

vrn::numscan::ScanResult CVrnHexEdit::ParseChecked(const std::wstring& text, std::int32_t& value) {
  // The prefix makes "%i" read the digits as hexadecimal: "10" becomes "0x10" and gives 16.
  // Unsigned32 lets all eight digits through, where Signed32 would report 80000000 and above as an
  // overflow.
  return vrn::numscan::ScanInt(L"0x" + text, GetParseFormat(), value, vrn::numscan::IntKind::Unsigned32);
}

std::wstring CVrnHexEdit::FormatValue(std::int32_t value) {
  // The display format is not used here. The cast formats the bits instead of a minus sign, so -2
  // shows as FFFFFFFE.
  return fmt::format(L"{:X}", static_cast<std::uint32_t>(value));
}

bool CVrnBinaryEdit::IsValidChar(const wchar_t* ch, std::wstring& message) {
  if (!ch) return false;
  if (CtrlDown() || *ch == L'\b' || *ch == L'0' || *ch == L'1') return true;
  message = LoadStringResource(kBinaryChars);
  return false;
}

// Does not use the parse format, as the scanf-style conversions have none for base 2. The caller's
// value is written only on success.
vrn::numscan::ScanResult CVrnBinaryEdit::ParseChecked(const std::wstring& text, std::int32_t& value) {
  std::int32_t read = 0;
  const vrn::numscan::ParseResult r = vrn::numscan::ParseInt(text, 2, read, vrn::numscan::IntKind::Unsigned32);
  vrn::numscan::ScanResult result;
  // "102" stops at the 2 with two of three characters used, so it counts as a format error.
  if (r.used != text.size() || r.used == 0) return result;  // only the whole text counts
  result.overflow = r.overflow;
  if (!r.overflow) {
    value = read;
    result.fields = 1;
  }
  return result;
}

std::wstring CVrnBinaryEdit::FormatValue(std::int32_t value) {
  return fmt::format(L"{:b}", static_cast<std::uint32_t>(value));
}

// ---- the spin edits' up-down

namespace vrn::spin {
namespace {

// Stands in for the edit's own procedure. The wheel message ends here whether or not there is a
// parent to take it; the rest goes to the procedure kept in GWLP_USERDATA.
LRESULT ForwardMouseWheelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEWHEEL) {
    if (HWND parent = ::GetParent(hwnd); parent && ::IsWindow(parent)) ::SendMessageW(parent, message, wParam, lParam);
    return 0;
  }
  auto previous = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return previous ? ::CallWindowProcW(previous, hwnd, message, wParam, lParam)
                  : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

HWND CreateUpDown(HWND edit, DWORD extra) {
  HWND parent = edit ? ::GetParent(edit) : nullptr;
  if (!parent) return nullptr;
  return ::CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | extra, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, nullptr, nullptr);
}

void SetBuddyAndForwardWheel(HWND upDown, HWND edit) {
  ::SendMessageW(upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  // The buddy is set first, so the procedure saved here is the one the edit has after that. The
  // edit's GWLP_USERDATA is taken from now on and must not be used for anything else.
  const LONG_PTR previous =
      ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ForwardMouseWheelProc));
  ::SetWindowLongPtrW(edit, GWLP_USERDATA, previous);
}

void DestroyUpDown(HWND& upDown, CContainedWindow& hook) {
  // The hook is released while the window still exists. The parent may have destroyed the up-down
  // already, hence the IsWindow test below.
  if (hook.m_hWnd) hook.UnsubclassWindow(TRUE);
  if (upDown && ::IsWindow(upDown)) ::DestroyWindow(upDown);
  upDown = nullptr;
}

void UpdateEnabled(HWND upDown, DWORD editStyle) {
  if (!upDown) return;
  ::EnableWindow(upDown, (editStyle & (WS_DISABLED | ES_READONLY)) ? FALSE : TRUE);
  ::InvalidateRect(upDown, nullptr, TRUE);
}

void UpdateVisible(HWND upDown, bool visible) {
  if (!upDown) return;
  ::ShowWindow(upDown, visible ? SW_SHOWNA : SW_HIDE);
  ::InvalidateRect(upDown, nullptr, TRUE);
}

void PlaceBeside(HWND upDown, HWND edit, const RECT& rect) {
  if (!upDown || !edit) return;
  // MoveWindow wants a child's position in its parent's coordinates, so the edit's screen
  // rectangle is mapped first.
  RECT placed{};
  ::GetWindowRect(edit, &placed);
  ::MapWindowPoints(nullptr, ::GetParent(edit), reinterpret_cast<POINT*>(&placed), 2);
  ::MoveWindow(upDown, placed.right + 1, placed.top, kUpDownWidth, rect.bottom - rect.top, TRUE);
}

}  // namespace vrn::spin

// ---- integer spin edit

CVrnIntSpinEdit::CVrnIntSpinEdit() = default;

CVrnIntSpinEdit::~CVrnIntSpinEdit() {
  // The up-down is the parent's child: it goes with this edit, not only with the parent.
  vrn::spin::DestroyUpDown(m_upDown, m_upDownHook);
  DeltaPosEvent.Clear();
}

void CVrnIntSpinEdit::SetStep(std::int32_t step) {
  if (step == m_step) return;
  m_step = step;
  // Without an up-down the step is only stored, and OnCreated sends it.
  if (!m_upDown) return;
  UDACCEL accel{0, static_cast<UINT>(step)};
  ::SendMessageW(m_upDown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
}

void CVrnIntSpinEdit::SetValue(std::int32_t value) {
  CVrnIntEdit::SetValue(value);
  if (m_upDown) ::SendMessageW(m_upDown, UDM_SETPOS32, 0, value);
}

void CVrnIntSpinEdit::SetRange(std::int32_t minimum, std::int32_t maximum) {
  CVrnIntEdit::SetRange(minimum, maximum);
  if (m_upDown)
    ::SendMessageW(m_upDown, UDM_SETRANGE32, static_cast<WPARAM>(static_cast<std::intptr_t>(minimum)), maximum);
}

void CVrnIntSpinEdit::SetReadOnly(bool on) {
  CVrnIntEdit::SetReadOnly(on);
  // m_style is read after the base call, so the up-down follows the state the base has left there.
  vrn::spin::UpdateEnabled(m_upDown, m_style);
}

void CVrnIntSpinEdit::SetEnabled(bool enabled) {
  CVrnIntEdit::SetEnabled(enabled);
  vrn::spin::UpdateEnabled(m_upDown, m_style);
}

void CVrnIntSpinEdit::SetVisible(bool visible) {
  CVrnIntEdit::SetVisible(visible);
  vrn::spin::UpdateVisible(m_upDown, visible);
}

void CVrnIntSpinEdit::OnCreated() {
  CVrnIntEdit::OnCreated();
  // A second creation of the edit's window must not leave the earlier up-down behind.
  vrn::spin::DestroyUpDown(m_upDown, m_upDownHook);
  m_upDown = vrn::spin::CreateUpDown(m_hWnd, UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS);
  if (!m_upDown) return;
  ::SendMessageW(m_upDown, UDM_SETRANGE32, static_cast<WPARAM>(static_cast<std::intptr_t>(GetMin())), GetMax());
  // With a step of 1 the up-down keeps its own acceleration table.
  if (m_step != 1) {
    UDACCEL accel{0, static_cast<UINT>(m_step)};
    ::SendMessageW(m_upDown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
  }
  std::int32_t pos = 0;
  if (!m_held.empty()) {
    std::int32_t read = 0;
    // Decimal is tried first, then hexadecimal, and each must use the whole text: "12" gives 12,
    // while "1F" stops after the 1 in decimal and gives 31 in hexadecimal. If neither fits, pos
    // stays 0.
    if (vrn::numscan::ParseInt(m_held, 10, read).used == m_held.size() ||
        vrn::numscan::ParseInt(m_held, 16, read).used == m_held.size())
      pos = read;
  }
  ::SendMessageW(m_upDown, UDM_SETPOS32, 0, pos);
  // Joined only after the position is set: with UDS_SETBUDDYINT the up-down writes its position
  // into its buddy, which would put a 0 into an empty edit.
  vrn::spin::SetBuddyAndForwardWheel(m_upDown, m_hWnd);
  // The hook sends the up-down's messages to alternate map 1, where OnUpDownNotify is.
  m_upDownHook.SubclassWindow(m_upDown);
  vrn::spin::UpdateEnabled(m_upDown, m_style);
  // The up-down is created with WS_VISIBLE, so a hidden edit has to hide it here.
  if (!(m_style & WS_VISIBLE)) vrn::spin::UpdateVisible(m_upDown, false);
}

void CVrnIntSpinEdit::ResetMeasure() {
  CVrnIntEdit::ResetMeasure();
  m_measured.cx += vrn::spin::kUpDownRoom;
}

// Splits rect between the two windows: for 0 to 100 the edit gets 0 to 87, and the up-down, 1 px
// further on, takes 88 to 100. ResetMeasure asks for the same 13 px.
void CVrnIntSpinEdit::SetItemRect(const RECT& rect, UINT flags) {
  RECT edit = rect;
  edit.right -= vrn::spin::kUpDownRoom;
  CVrnIntEdit::SetItemRect(edit, flags);
  vrn::spin::PlaceBeside(m_upDown, m_hWnd, rect);
}

LRESULT CVrnIntSpinEdit::OnUpDownNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header || header->code != UDN_DELTAPOS) {
    handled = FALSE;
    return 0;
  }
  CWin32Args args{this, false, 0, lParam, 0};
  DeltaPosEvent.Fire(&args);
  // A nonzero answer to UDN_DELTAPOS makes the up-down drop the step.
  return args.handled ? 1 : 0;
}
