/*
 * Wraps the system rich edit control as a framework window. Settings and text are kept in members
 * and passed on to the window if there is one; CreateAndInit sends the held text, limit and link
 * detection to a new one. Typed characters pass through IsValidChar, and the verdict shows as the
 * colour of the whole text. Notifications that the parent reflects back become events. No window
 * can be created until the rich edit library has loaded.
 */
#include "common/ui/controls/vrn_rich_edit.h"

#include <algorithm>

#include "common/app/conversion.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

// The mask names the colour alone, so applying this format leaves font, size and weight as they
// are. With CFE_AUTOCOLOR the control uses the system text colour and ignores crTextColor.
CHARFORMAT2W ColourOnly(bool automatic, COLORREF color) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_COLOR;
  cf.dwEffects = automatic ? CFE_AUTOCOLOR : 0;
  cf.crTextColor = color;
  return cf;
}

constexpr COLORREF kRejectedColor = 0x0000FF;

}  // namespace

CVrnRichEdit::CVrnRichEdit() {
  m_style |= WS_VISIBLE;
  SetAutoHScroll(true);
  SetAutoVScroll(true);
  m_autoUrlDetect = false;
  SetClientEdge(true);
  SetPreferredWidth(120);
  SetPreferredHeight(23);
  m_alignment = 0;
  SetMultiLine(false);  // clears ES_AUTOVSCROLL again
  SetReadOnly(false);
  SetNumber(false);
  SetWantReturn(false);
  SetTabStop(true);
  SetForwardNavigationKeys(true);
  SetForwardTabKey(false);
  m_normalFormat = ColourOnly(true, 0);
  // A failed load leaves the flag false, and CreateWindowHandle tries again.
  if (!s_libraryLoaded) s_libraryLoaded = plat::comctl::LoadRichEditLibrary();
}

CVrnRichEdit::~CVrnRichEdit() {
  LinkEvent.Clear();
  SelChangeEvent.Clear();
  UpdateEvent.Clear();
  CharEvent.Clear();
  ChangedEvent.Clear();
  EnterOrEscapeEvent.Clear();
}

// ---- text

void CVrnRichEdit::SetText(const std::wstring& text) {
  // Held first, so that text set before the window exists is not lost: CreateAndInit sends it.
  m_held = text;
  if (!m_hWnd) return;
  // ST_DEFAULT replaces the whole text and drops the undo history; the Unicode code page makes the
  // control read the pointer as wide characters.
  SETTEXTEX how{ST_DEFAULT, kCodePageUnicode};
  ::SendMessageW(m_hWnd, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(m_held.c_str()));
}

std::wstring CVrnRichEdit::GetText() {
  if (m_hWnd) {
    const int n = ::GetWindowTextLengthW(m_hWnd);
    // One extra place for the terminator: a length of 5 gives a buffer of 6, and the count
    // actually copied then trims it back to 5.
    std::wstring text(static_cast<std::size_t>(std::max(0, n)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    m_held = std::move(text);
  }
  return m_held;
}

std::wstring CVrnRichEdit::GetSelectedText() {
  const std::wstring text = GetText();
  if (!m_hWnd) return text;
  CHARRANGE r{0, 0};
  ::SendMessageW(m_hWnd, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&r));
  // Without this check a start beyond the text would make substr throw. An end beyond it does no
  // harm: selecting all of "abc" can report 0 to 4, and substr stops at the third character. An
  // empty selection gives an empty string, an unusable range the whole text.
  if (r.cpMin < 0 || r.cpMax < r.cpMin || static_cast<std::size_t>(r.cpMin) > text.size()) return text;
  return text.substr(static_cast<std::size_t>(r.cpMin), static_cast<std::size_t>(r.cpMax - r.cpMin));
}

void CVrnRichEdit::ReplaceSel(const std::wstring& text, bool canUndo) {
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_REPLACESEL, canUndo ? TRUE : FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void CVrnRichEdit::AppendText(const std::wstring& text, const CHARFORMAT2W& format) {
  if (!m_hWnd) return;
  CHARRANGE end{-1, -1};
  // An empty selection at the end makes the format apply to the insertion point, so the text
  // inserted next takes it and the earlier text keeps its own. The user's selection is lost, and
  // the insertion cannot be undone.
  end.cpMin = end.cpMax = ::GetWindowTextLengthW(m_hWnd);
  ::SendMessageW(m_hWnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  ::SendMessageW(m_hWnd, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  ReplaceSel(text, false);
}

bool CVrnRichEdit::IsValidChar(const wchar_t*, std::wstring&) { return true; }

// ---- styles and settings

void CVrnRichEdit::SetStyleBit(DWORD bit, bool on) {
  m_style = on ? (m_style | bit) : (m_style & ~bit);
  ChangeNativeStyle(GWL_STYLE, bit, on);
}

void CVrnRichEdit::SetAutoHScroll(bool on) { SetStyleBit(ES_AUTOHSCROLL, on); }
void CVrnRichEdit::SetAutoVScroll(bool on) { SetStyleBit(ES_AUTOVSCROLL, on); }
// The three bits move together, so switching to single line also drops an earlier
// SetWantReturn(true) or SetAutoVScroll(true); call those afterwards.
void CVrnRichEdit::SetMultiLine(bool on) { SetStyleBit(ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, on); }
void CVrnRichEdit::SetNumber(bool on) { SetStyleBit(ES_NUMBER, on); }
void CVrnRichEdit::SetWantReturn(bool on) { SetStyleBit(ES_WANTRETURN, on); }

void CVrnRichEdit::SetReadOnly(bool on) {
  m_style = on ? (m_style | ES_READONLY) : (m_style & ~DWORD{ES_READONLY});
  // A live control changes its read-only state through this message, not through its style bits,
  // so SetStyleBit would not do.
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_SETREADONLY, on ? TRUE : FALSE, 0);
}

void CVrnRichEdit::SetLimitText(std::int32_t limit) {
  if (limit == m_limit) return;
  m_limit = limit;
  // A negative limit is sent as 0, which the control takes as its default limit, not as a ban on
  // typing.
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, limit)), 0);
}

void CVrnRichEdit::SetLines(std::int32_t lines) {
  if (lines == m_lines) return;
  m_lines = lines;
  // Forces ResetMeasure to work out the height again.
  m_linesHeight = 0;
  m_flags |= kFlagMeasureStale;
}

void CVrnRichEdit::SetAlignment(std::int32_t alignment) {
  m_alignment = alignment;
  const DWORD bits = alignment == 1 ? ES_RIGHT : alignment == 2 ? ES_CENTER : ES_LEFT;
  // Both bits go first: a change from right to centre would otherwise leave ES_RIGHT set beside
  // ES_CENTER. ES_LEFT is 0, so left alignment needs no bit.
  SetStyleBit(ES_CENTER | ES_RIGHT, false);
  if (bits) SetStyleBit(bits, true);
}

void CVrnRichEdit::SetAutoUrlDetect(bool on) {
  if (on == m_autoUrlDetect) return;
  m_autoUrlDetect = on;
  if (m_hWnd) ::SendMessageW(m_hWnd, EM_AUTOURLDETECT, on ? TRUE : FALSE, 0);
}

void CVrnRichEdit::SetForwardNavigationKeys(bool on) { m_forwardNavigation = on; }
void CVrnRichEdit::SetForwardTabKey(bool on) { m_forwardTab = on; }

// ---- properties

bool CVrnRichEdit::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 7: value = GetAutoHScroll(); return true;
    case 8: value = GetAutoVScroll(); return true;
    case 58: value = m_alignment; return true;
    case 67: value = m_limit; return true;
    case 68: value = m_lines; return true;
    case 69: value = GetMultiLine(); return true;
    case 70: value = GetNumber(); return true;
    case 75: value = GetReadOnly(); return true;
    case 108: value = GetWantReturn(); return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

// Goes through the setters, so a live window follows. Order matters: 69 rewrites the bits behind 8
// and 108 and undoes either if it is set after them. A new id belongs in both switches.
bool CVrnRichEdit::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 7: SetAutoHScroll(value != 0); return true;
    case 8: SetAutoVScroll(value != 0); return true;
    case 58: SetAlignment(value); return true;
    case 67: SetLimitText(value); return true;
    case 68: SetLines(value); return true;
    case 69: SetMultiLine(value != 0); return true;
    case 70: SetNumber(value != 0); return true;
    case 75: SetReadOnly(value != 0); return true;
    case 108: SetWantReturn(value != 0); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

bool CVrnRichEdit::SetStringProperty(int id, const std::string& value) {
  // Property 59 is the window base's text, which the rich edit only measures; its own text is SetText's.
  if (id == 59) {
    m_text.SetText(Utf8ToWide(value));
    return true;
  }
  return ImplBase::SetStringProperty(id, value);
}

void CVrnRichEdit::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  for (VrnPropertyEntry e : {VrnPropertyEntry{7, 'b'}, VrnPropertyEntry{8, 'b'}, VrnPropertyEntry{69, 'b'},
                             VrnPropertyEntry{75, 'b'}, VrnPropertyEntry{70, 'b'}, VrnPropertyEntry{108, 'b'},
                             VrnPropertyEntry{67, 'i'}, VrnPropertyEntry{68, 'i'}})
    list.push_back(e);
}

// ---- creation and measure

HWND CVrnRichEdit::CreateWindowHandle(HWND parent) {
  // Until the library loaded, "RICHEDIT50W" has no procedure to superclass: no window.
  if (!s_libraryLoaded) s_libraryLoaded = plat::comctl::LoadRichEditLibrary();
  if (!s_libraryLoaded) return nullptr;
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

HWND CVrnRichEdit::CreateAndInit(HWND parent) {
  HWND h = CreateWindowHandle(parent);
  if (!h) return nullptr;
  ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetFont()), FALSE);
  ::SendMessageW(h, EM_AUTOURLDETECT, m_autoUrlDetect ? TRUE : FALSE, 0);
  SETTEXTEX how{ST_DEFAULT, kCodePageUnicode};
  ::SendMessageW(h, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(m_held.c_str()));
  // A limit set before the window existed holds from the start.
  if (m_limit != 0) ::SendMessageW(h, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, m_limit)), 0);
  // The mask is widened, not replaced. It comes after the initial text because a new control
  // reports no changes by default, so filling it does not fire ChangedEvent. Without these bits,
  // selection and link events would stay silent too.
  const auto mask = static_cast<DWORD>(::SendMessageW(h, EM_GETEVENTMASK, 0, 0));
  ::SendMessageW(h, EM_SETEVENTMASK, 0,
                 static_cast<LPARAM>(mask | ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE | ENM_LINK));
  return h;
}

void CVrnRichEdit::ResetMeasure() {
  // Read before the base call, which may clear the flag.
  const bool dirty = (m_flags & kFlagMeasureStale) != 0;
  CVrnWindow::ResetMeasure();
  if (!GetMultiLine() || m_lines < 2) return;
  if (dirty || m_linesHeight == 0) {
    // With no window yet, a null handle yields the screen's context, so the lines can still be
    // measured.
    HDC dc = ::GetWindowDC(m_hWnd);
    if (!dc) return;
    // A fresh context holds the system font, so the edit's own font must be selected before
    // measuring.
    HGDIOBJ old = SelectObject(dc, m_font.GetFont());
    const std::wstring base = m_text.GetText();
    const std::wstring sample = base.empty() ? L"Tgi" : base;
    SIZE s{};
    GetTextExtentPoint32W(dc, sample.c_str(), static_cast<int>(sample.size()), &s);
    static const int border = GetSystemMetrics(SM_CYBORDER);
    // Only the height of the sample counts. A line height of 16, three lines and a border of 1
    // give (16 + 1) * 3 + 2 = 53.
    m_linesHeight = (s.cy + 1) * m_lines + 2 * border;
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  // The lines can only raise the height; a larger base measure stands.
  m_measured.cy = std::max<LONG>(m_measured.cy, m_linesHeight);
}

// ---- keyboard rules

bool CVrnRichEdit::TranslateAcceleratorUp(MSG* msg, bool walk) {
  if (!msg || msg->message != WM_KEYDOWN) return false;
  const WPARAM vk = msg->wParam;
  bool offer = false;
  if (m_forwardNavigation) {
    const auto high = (static_cast<std::uintptr_t>(msg->lParam) >> 24) & 0xFF;
    // A value of 1 is the extended-key bit alone, as on the first press of an arrow key, Home or
    // Delete. Tab and Escape lack that bit and are named for single-line edits.
    offer = high == 1 || (!GetMultiLine() && (vk == VK_TAB || vk == VK_ESCAPE));
  } else if (m_forwardTab) {
    // The Tab setting counts only while forwarding of navigation keys is off.
    offer = vk == VK_TAB && !GetMultiLine();
  }
  return offer && ImplBase::TranslateAcceleratorUp(msg, walk);
}

// ---- messages

LRESULT CVrnRichEdit::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (GetMultiLine()) {
    // Answering 0 leaves the key to the dialog, so Tab moves the focus and Escape can cancel.
    // Ctrl+Tab (a negative key state means Ctrl is down) goes on to the control.
    if (wParam == VK_ESCAPE || (wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0)) return 0;
  } else {
    // Claims the key from the dialog's default and cancel handling, so that it reaches OnChar and
    // fires EnterOrEscapeEvent.
    if (GetWantReturn() && (wParam == VK_RETURN || wParam == VK_ESCAPE)) return DLGC_WANTALLKEYS;
    if (wParam == VK_TAB) return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CVrnRichEdit::OnChar(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CWin32Args args{this, true, wParam, lParam, 0};
  if (GetWantReturn() && !GetMultiLine() && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    EnterOrEscapeEvent.Fire(&args);
    return 0;
  }
  const auto ch = static_cast<wchar_t>(wParam & 0xFFFF);
  std::wstring message;
  // Kept in a local because a CharEvent handler may destroy the window; the IsWindow check below
  // must come before members are used again.
  HWND hwnd = m_hWnd;
  // Control characters such as Backspace (8) arrive here too, so a stricter IsValidChar must let
  // them through for editing to work.
  if (IsValidChar(&ch, message)) {
    args.handled = false;
    CharEvent.Fire(&args);
    handled = args.handled ? TRUE : FALSE;
    if (!handled) {
      // Inserted first, so that the format reaches the new character too.
      DefWindowProc(WM_CHAR, wParam, lParam);
      // The control has already had the character; passing the message on would insert it twice.
      handled = TRUE;
    }
    if (!::IsWindow(hwnd)) return 0;
    ::SendMessageW(hwnd, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&m_normalFormat));
  } else {
    // The rejected character is not inserted. The whole text turns red and stays so until the next
    // accepted character restores m_normalFormat.
    const CHARFORMAT2W red = ColourOnly(false, kRejectedColor);
    ::SendMessageW(hwnd, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&red));
  }
  ::InvalidateRect(hwnd, nullptr, TRUE);
  return 0;
}

LRESULT CVrnRichEdit::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  CWin32Args args{this, true, 0, 0, 0};
  switch (HIWORD(wParam)) {
    case EN_UPDATE:
      UpdateEvent.Fire(&args);
      return 0;
    case EN_CHANGE:
      ChangedEvent.Fire(&args);
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CVrnRichEdit::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && header->code == EN_SELCHANGE) {
    // Handlers get the notification's own pointer, which is good only during the call.
    CWin32Args args{this, true, 0, lParam, 0};
    SelChangeEvent.Fire(&args);
    return 0;
  }
  if (header && header->code == EN_LINK) {
    OnLink(*reinterpret_cast<const ENLINK*>(lParam));
    return 0;
  }
  handled = FALSE;
  return 0;
}

void CVrnRichEdit::OnLink(const ENLINK& link) {
  // The control may also report mouse moves and button releases over a link. A double click fires
  // the event twice, once for the first press and once for the double-click message.
  if (link.msg != WM_LBUTTONDOWN && link.msg != WM_LBUTTONDBLCLK) return;
  // EM_GETTEXTRANGE is not told the buffer's size, so there is room for the whole text and a
  // terminator, whatever the link's range.
  std::wstring buffer(static_cast<std::size_t>(std::max(0, ::GetWindowTextLengthW(m_hWnd))) + 1, L'\0');
  TEXTRANGEW range{link.chrg, buffer.data()};
  const auto copied = ::SendMessageW(m_hWnd, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
  if (copied <= 0) return;
  // Cuts the unused zeros, so a link from 10 to 25 arrives as 15 characters. The string is local:
  // a handler must copy it to keep it.
  buffer.resize(static_cast<std::size_t>(copied));
  LinkEvent.Fire(&buffer);
}
