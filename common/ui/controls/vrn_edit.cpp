/*
 * Wraps the native Windows edit control. Settings and text live in members that work without a
 * window; CreateAndInit hands them to a new window, and later setters update both. Typed text is
 * filtered twice: OnChar refuses single characters before the edit sees them, and OnEnChange
 * checks the whole text afterwards, which also catches pastes, and goes back to the last valid
 * text. Both ask IsValidChar and report a refusal in a balloon. Colours are supplied when the
 * reflected colour message arrives, and the height of a multi-line edit is added to the base
 * class's measure.
 */
#include "common/ui/controls/vrn_edit.h"

#include <algorithm>

#include "common/app/conversion.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {
// Marks "no colour set". The top byte keeps it apart from real colours: black is 0x00000000, so
// black can still be chosen.
constexpr COLORREF kDefaultColor = 0xFF000000;
constexpr const wchar_t* kInvalidCharacters = L"Invalid characters";
}  // namespace

CVrnEdit::CVrnEdit() {
  m_style |= WS_VISIBLE;
  SetAlignY(2);
  SetAutoHScroll(true);
  SetAutoVScroll(true);
  SetClientEdge(true);
  SetPreferredWidth(120);
  SetPreferredHeight(20);
  m_alignment = 0;
  SetMultiLine(false);  // clears ES_AUTOVSCROLL again
  SetNumber(false);
  SetReadOnly(false);
  SetTabStop(true);
  SetForwardNavigationKeys(true);
  SetForwardTabKey(false);
  SetWantReturn(false);
}

CVrnEdit::~CVrnEdit() {
  DisableEvent.Clear();
  EnableEvent.Clear();
  UpdateEvent.Clear();
  CharEvent.Clear();
  ChangedEvent.Clear();
  EnterOrEscapeEvent.Clear();
}

// ---- text

std::wstring CVrnEdit::GetText() {
  // While a window exists its text is the true one, and m_held is refreshed from it; without a
  // window the last held text is returned. The buffer has one place more than the length for the
  // terminator, and the resize to the copied count drops it again.
  if (m_hWnd) {
    const int n = ::GetWindowTextLengthW(m_hWnd);
    std::wstring text(static_cast<std::size_t>(std::max(0, n)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    m_held = std::move(text);
  }
  return m_held;
}

void CVrnEdit::SetText(const std::wstring& text) {
  m_held = text;
  if (m_hWnd) ::SetWindowTextW(m_hWnd, m_held.c_str());
}

// Without a window there is no selection, and the whole held text is returned. The end position is
// exclusive: in "12.5 mm" a selection from 5 to 7 gives "mm", and equal positions give an empty
// string.
std::wstring CVrnEdit::GetSelectedText() {
  std::wstring text = GetText();
  if (!m_hWnd) return text;
  DWORD start = 0, end = 0;
  ::SendMessageW(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (end < start || start > text.size()) return std::wstring();
  return text.substr(start, std::min<std::size_t>(end, text.size()) - start);
}

void CVrnEdit::Clear() {
  m_held.clear();
  if (m_hWnd) ::SetWindowTextW(m_hWnd, L"");
}

bool CVrnEdit::Validate(std::wstring&) { return true; }

// Accepts everything and leaves the message as it is. A check put in its place may read only the
// one character pointed to: CheckText passes a place inside the text, but OnChar passes a single
// local character with no terminator after it.
bool CVrnEdit::IsValidChar(const wchar_t*, std::wstring&) { return true; }

void CVrnEdit::ShowBalloonTip(const std::wstring& title, const std::wstring& text, int icon) {
  if (!m_hWnd) return;
  EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), title.c_str(), text.c_str(), icon};
  ::SendMessageW(m_hWnd, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
}

// Stops at the first refused character, whose message is the one shown. Empty text passes, and a
// disabled or read-only edit passes unchecked, so text set by the program stays there even if the
// user could not type it.
bool CVrnEdit::CheckText(const std::wstring& text, std::wstring& message) {
  if ((m_style & WS_DISABLED) || GetReadOnly()) return true;
  for (const wchar_t& ch : text)
    if (!IsValidChar(&ch, message)) return false;
  return true;
}

// ---- styles and settings

void CVrnEdit::SetStyleBit(DWORD bit, bool on) {
  m_style = on ? (m_style | bit) : (m_style & ~bit);
  ChangeNativeStyle(GWL_STYLE, bit, on);
}

void CVrnEdit::SetAutoHScroll(bool on) { SetStyleBit(ES_AUTOHSCROLL, on); }
void CVrnEdit::SetAutoVScroll(bool on) { SetStyleBit(ES_AUTOVSCROLL, on); }
// Switches three bits together, so turning multi-line off also drops a vertical scroll or
// want-return setting made earlier. Set those after this call, as the constructor does with
// SetWantReturn.
void CVrnEdit::SetMultiLine(bool on) { SetStyleBit(ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, on); }
void CVrnEdit::SetNumber(bool on) { SetStyleBit(ES_NUMBER, on); }
void CVrnEdit::SetWantReturn(bool on) { SetStyleBit(ES_WANTRETURN, on); }

void CVrnEdit::SetReadOnly(bool on) {
  m_style = on ? (m_style | ES_READONLY) : (m_style & ~DWORD{ES_READONLY});
  // A live edit changes its read-only state through this message, not through a style change, so
  // SetStyleBit is not used here.
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_SETREADONLY, on ? TRUE : FALSE, 0);
}

void CVrnEdit::SetLimitText(std::int32_t limit) {
  if (limit == m_limit) return;
  m_limit = limit;
  // Zero, also used for negative limits, asks the edit for its largest limit. The limit holds for
  // what the user enters, not for text set by SetText.
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, limit)), 0);
}

void CVrnEdit::SetLines(std::int32_t lines) {
  if (lines == m_lines) return;
  m_lines = lines;
  // Zero forces ResetMeasure to work out the height again on its next pass.
  m_linesHeight = 0;
  m_flags |= kFlagMeasureStale;
}

void CVrnEdit::SetAlignment(std::int32_t alignment) {
  if (alignment == m_alignment) return;
  m_alignment = alignment;
  const DWORD bits = alignment == 1 ? ES_RIGHT : alignment == 2 ? ES_CENTER : ES_LEFT;
  // Both bits go first, or a change from right (1) to centre (2) would leave ES_RIGHT and
  // ES_CENTER set together. Left is the absence of both, so nothing is set for it.
  SetStyleBit(ES_CENTER | ES_RIGHT, false);
  if (bits) SetStyleBit(bits, true);
}

void CVrnEdit::SetTextColor(COLORREF color) {
  if (color == m_textColor) return;
  m_textColor = color;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnEdit::SetCueBanner(const std::wstring& cue) {
  if (cue == m_cue) return;
  m_cue = cue;
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(m_cue.c_str()));
}

void CVrnEdit::SetForwardNavigationKeys(bool on) { m_forwardNavigation = on; }
void CVrnEdit::SetForwardTabKey(bool on) { m_forwardTab = on; }

// ---- properties

bool CVrnEdit::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 7: value = GetAutoHScroll(); return true;
    case 8: value = GetAutoVScroll(); return true;
    case 58: value = m_alignment; return true;
    case 67: value = m_limit; return true;
    case 68: value = m_lines; return true;
    case 69: value = GetMultiLine(); return true;
    case 70: value = GetNumber(); return true;
    case 75: value = GetReadOnly(); return true;
    // The default colour 0xFF000000 travels as a negative number and is cast back unchanged in
    // SetIntProperty.
    case 97: value = static_cast<std::int32_t>(m_textColor); return true;
    case 108: value = GetWantReturn(); return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

bool CVrnEdit::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 7: SetAutoHScroll(value != 0); return true;
    case 8: SetAutoVScroll(value != 0); return true;
    case 58: SetAlignment(value); return true;
    case 67: SetLimitText(value); return true;
    case 68: SetLines(value); return true;
    case 69: SetMultiLine(value != 0); return true;
    case 70: SetNumber(value != 0); return true;
    case 75: SetReadOnly(value != 0); return true;
    case 97: SetTextColor(static_cast<COLORREF>(value)); return true;
    case 108: SetWantReturn(value != 0); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

bool CVrnEdit::SetStringProperty(int id, const std::string& value) {
  // Property 59 is the window base's text, which the edit only measures; its own text is SetText's.
  if (id == 59) {
    m_text.SetText(Utf8ToWide(value));
    return true;
  }
  return ImplBase::SetStringProperty(id, value);
}

void CVrnEdit::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  for (VrnPropertyEntry e : {VrnPropertyEntry{7, 'b'}, VrnPropertyEntry{8, 'b'}, VrnPropertyEntry{69, 'b'},
                             VrnPropertyEntry{75, 'b'}, VrnPropertyEntry{70, 'b'}, VrnPropertyEntry{108, 'b'},
                             VrnPropertyEntry{67, 'i'}, VrnPropertyEntry{68, 'i'}, VrnPropertyEntry{97, 'c'}})
    list.push_back(e);
}

// ---- creation and measure

HWND CVrnEdit::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  // The preferred size counts only above 120 by 20: a preferred 80 by 30 starts as 120 by 30.
  RECT r{0, 0, std::max(m_preferredWidth, 120), std::max(m_preferredHeight, 20)};
  return ImplBase::ActionBase::Create(parent, &r, m_held.c_str(), style, GetExStyle());
}

HWND CVrnEdit::CreateAndInit(HWND parent) {
  HWND h = CreateWindowHandle(parent);
  if (!h) return nullptr;
  ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetFont()), FALSE);
  ::SendMessageW(h, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, m_limit)), 0);
  ::SendMessageW(h, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(m_cue.c_str()));
  // The text it was made with is the first valid one when it passes; a later failing change would
  // otherwise fall back to an empty text and lose it.
  std::wstring unused;
  if (CheckText(m_held, unused)) m_lastValid = m_held;
  // Fires once for the initial state, so handlers learn it without waiting for a WM_ENABLE. A
  // failed creation returns earlier and fires nothing.
  CWin32Args args{this, true, 0, 0, 0};
  ((m_style & WS_DISABLED) ? DisableEvent : EnableEvent).Fire(&args);
  return h;
}

void CVrnEdit::ResetMeasure() {
  // Read before the base call, since the flag may be cleared there.
  const bool dirty = (m_flags & kFlagMeasureStale) != 0;
  CVrnWindow::ResetMeasure();
  if (!GetMultiLine() || m_lines < 2) return;
  // The lines' height is measured again only when something changed, and kept for the passes between:
  // a pass that found the flag clear would otherwise shrink the edit to its preferred height.
  if (dirty || m_linesHeight == 0) {
    // With no window yet this is the screen's device context, so measuring works before creation
    // too.
    HDC dc = ::GetWindowDC(m_hWnd);
    if (!dc) return;
    HGDIOBJ old = SelectObject(dc, m_font.GetFont());
    const std::wstring base = m_text.GetText();
    const std::wstring sample = base.empty() ? L"Tgi" : base;
    SIZE s{};
    GetTextExtentPoint32W(dc, sample.c_str(), static_cast<int>(sample.size()), &s);
    // One pixel is added per line and a border above and below: 3 lines of a 15 pixel font with a
    // 1 pixel border give 16 * 3 + 2 = 50.
    m_linesHeight = (s.cy + 1) * m_lines + 2 * GetSystemMetrics(SM_CYBORDER);
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  m_measured.cy = std::max<LONG>(m_measured.cy, m_linesHeight);
}

// ---- keyboard rules

bool CVrnEdit::TranslateAcceleratorUp(MSG* msg, bool walk) {
  if (!msg || msg->message != WM_KEYDOWN) return false;
  const WPARAM vk = msg->wParam;
  bool offer = false;
  if (m_forwardNavigation) {
    // The top byte of lParam is exactly 1 for the first press of an extended key, such as an arrow
    // or Home. Auto-repeat sets the previous-state bit as well, giving 0x41, so a held key stays
    // with the edit.
    const auto high = (static_cast<std::uintptr_t>(msg->lParam) >> 24) & 0xFF;
    offer = high == 1 || (!GetMultiLine() && (vk == VK_TAB || vk == VK_ESCAPE));
  } else if (m_forwardTab) {
    offer = vk == VK_TAB && !GetMultiLine();
  }
  return offer && ImplBase::TranslateAcceleratorUp(msg, walk);
}

// ---- messages

LRESULT CVrnEdit::OnCtlColor(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  // The edit's own background counts only when no active theme paints it, the parent's colour is
  // not asked for and a colour has been set.
  const bool own = !(IsThemedBackground() && CVrnTheme::Instance().IsThemeActive()) && !IsUseParentBackColor() &&
                   GetBackColor() != kDefaultColor;
  if (!own) {
    // The control's own colours, then the text colour over them: set first, the default would undo it.
    const LRESULT brush = ::DefWindowProcW(m_hWnd, message - OCM__BASE, wParam, lParam);
    if (m_textColor != kDefaultColor) ::SetTextColor(dc, m_textColor);
    return brush;
  }
  if (m_textColor != kDefaultColor) ::SetTextColor(dc, m_textColor);
  const COLORREF back = GetEffectiveBackColor();
  SetBkColor(dc, back);
  // The stock brush takes its colour from the device context, so no brush has to be created or
  // freed. SetBkColor covers the area behind the letters, the brush the rest.
  SetDCBrushColor(dc, back);
  return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
}

LRESULT CVrnEdit::OnChar(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CWin32Args args{this, true, wParam, lParam, 0};
  // Enter and Escape have the same values as characters (13 and 27) as they have as key codes.
  // Returning here keeps them from the edit.
  if (GetWantReturn() && !GetMultiLine() && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    EnterOrEscapeEvent.Fire(&args);
    return 0;
  }
  const auto ch = static_cast<wchar_t>(wParam & 0xFFFF);
  std::wstring message;
  if (IsValidChar(&ch, message)) {
    // Reset so that a character no handler claims still reaches the edit; a handler that sets it
    // swallows the character. Backspace arrives here too, as character 8, so IsValidChar has to
    // accept it for deleting to work.
    args.handled = false;
    CharEvent.Fire(&args);
    handled = args.handled ? TRUE : FALSE;
    return 0;
  }
  ShowBalloonTip(kInvalidCharacters, message, static_cast<int>(TTI_ERROR));
  return 0;
}

LRESULT CVrnEdit::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Leaves Escape and plain Tab to the dialog; GetKeyState is negative while Ctrl is down, so
  // Ctrl+Tab goes on to the checks below.
  if (GetMultiLine() && (wParam == VK_ESCAPE || (wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0))) return 0;
  // Without this a dialog would take Enter and Escape for its buttons, and OnChar would not see
  // them.
  if (GetWantReturn() && (wParam == VK_RETURN || wParam == VK_ESCAPE)) return DLGC_WANTALLKEYS;
  handled = FALSE;
  return 0;
}

LRESULT CVrnEdit::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  switch (HIWORD(wParam)) {
    case EN_UPDATE:
      OnEnUpdate();
      return 0;
    case EN_CHANGE:
      OnEnChange();
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

void CVrnEdit::OnEnUpdate() {
  CWin32Args args{this, true, 0, 0, 0};
  UpdateEvent.Fire(&args);
}

void CVrnEdit::OnEnChange() {
  // Putting the old text back can raise EN_CHANGE again. The flag stays set until ChangedEvent has
  // fired, so text set by a handler is neither checked nor kept as the last valid one.
  if (m_flags & kFlagInChange) return;
  m_flags |= kFlagInChange;
  const std::wstring text = GetText();
  std::wstring message;
  if (CheckText(text, message)) {
    m_lastValid = text;
  } else {
    ShowBalloonTip(kInvalidCharacters, message, static_cast<int>(TTI_ERROR));
    // With "12" as the last valid text, a pasted "x" that is refused turns "12x" back into "12".
    // ChangedEvent still fires, and its handlers read the restored text.
    SetText(m_lastValid);
  }
  CWin32Args args{this, true, 0, 0, 0};
  ChangedEvent.Fire(&args);
  m_flags &= ~kFlagInChange;
}

LRESULT CVrnEdit::OnEnable(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CWin32Args args{this, true, wParam, lParam, 0};
  (wParam ? EnableEvent : DisableEvent).Fire(&args);
  // The edit must still see the message to draw itself enabled or disabled.
  handled = FALSE;
  return 0;
}
