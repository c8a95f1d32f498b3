/*
 * Measures a text into a link rectangle and lets that rectangle decide where the hand cursor,
 * hovering, clicking, the focus frame and the tip apply. Whatever changes the text, font or size
 * must therefore run CalcLinkRect, which also moves the tip's tool. Mouse and keyboard both end in
 * Activate, which asks the owner's click event first and opens the target only if there are no
 * handlers. The framework window keeps the text, target and colours: it copies the first two into
 * the inner control, which reads the colours back at each paint. The inner control must outlive
 * the native window, as messages still reach it during destruction.
 */
#include "common/ui/controls/hyperlink.h"

#include <algorithm>

#include "common/app/conversion.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/tooltips.h"
#include "platform/registry/registry.h"
#include "platform/shell/launcher.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace vrn::ui::controls {

// Takes one part per turn, up to the next comma or the end: "0,102,204" gives RGB(0, 102, 204).
// Spaces, signs and empty parts are refused, so "1,2," fails on its empty last part.
std::optional<COLORREF> ParseAnchorColor(std::wstring_view text) {
  int parts[3] = {};
  int count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(L',', start);
    const std::wstring_view part = text.substr(start, comma == std::wstring_view::npos ? comma : comma - start);
    // The count is tested before the store below, so a fourth part is refused instead of written
    // past the array. Three digits at most keep the value at 999 or less, so it cannot overflow
    // before the range check.
    if (count == 3 || part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    for (wchar_t c : part) {
      if (c < L'0' || c > L'9') return std::nullopt;
      value = value * 10 + (c - L'0');
    }
    if (value > 255) return std::nullopt;
    parts[count++] = value;
    if (comma == std::wstring_view::npos) break;
    start = comma + 1;
  }
  if (count != 3) return std::nullopt;
  return RGB(parts[0], parts[1], parts[2]);
}

}  // namespace vrn::ui::controls

namespace {
constexpr UINT_PTR kLinkTool = 1;
// The value buffer holds 12 characters with the terminator.
constexpr std::size_t kAnchorChars = 12;

// The right and bottom edges lie outside, so an empty rectangle contains no point and a link
// without text cannot be hit.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
}  // namespace

// ---- The inner control -------------------------------------------------------

CVrnHyperLinkCtrl::~CVrnHyperLinkCtrl() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  // OnDestroy clears both font handles, so these deletions act only on fonts it has not already
  // released.
  if (m_ownFont && m_font) DeleteObject(m_font);
  if (m_linkFont) DeleteObject(m_linkFont);
}

void CVrnHyperLinkCtrl::SetTarget(const std::wstring& target) {
  m_target = target;
  // With no label the target is the shown text, so the rectangle must be measured anew before it
  // is copied into the tool below.
  if (m_label.empty()) CalcLinkRect();
  if (m_tip) {
    ::SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
    // The tool is removed and added again under the same window and id, which replaces its text
    // and rectangle together. The first time there is nothing to remove.
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = kLinkTool;
    ::SendMessageW(m_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    tool.rect = m_linkRect;
    tool.lpszText = m_target.data();
    ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CVrnHyperLinkCtrl::SetLabel(const std::wstring& label) {
  m_label = label;
  CalcLinkRect();
  if (m_hWnd) ::SetWindowTextW(m_hWnd, label.c_str());
}

// Measures the shown text wrapped to the client width, then moves the result to where the static
// alignment style puts it. Without a window it does nothing, and the rectangle keeps its last
// value.
void CVrnHyperLinkCtrl::CalcLinkRect() {
  if (!m_hWnd) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const std::wstring& text = ShownText();
  RECT r{0, 0, client.right, client.bottom};
  if (text.empty()) {
    r = RECT{};
  } else {
    HDC dc = ::GetDC(m_hWnd);
    // PaintLink switches between the plain and the underlined font while using this one rectangle
    // for both.
    HGDIOBJ old = SelectObject(dc, m_linkFont ? m_linkFont : m_font);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
  // In a client 200 wide, a text of 80 leaves 120 spare: right alignment gives 120 to 200, centred
  // 60 to 140. A text wider than the client leaves 0 and stays at the left. If both style bits are
  // set, right wins.
  const LONG spare = std::max<LONG>(0, client.right - (r.right - r.left));
  const LONG shift = (style & SS_RIGHT) ? spare : (style & SS_CENTER) ? spare / 2 : 0;
  r.left += shift;
  r.right += shift;
  m_linkRect = r;
  if (m_tip) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hWnd;
    tool.uId = kLinkTool;
    tool.rect = m_linkRect;
    ::SendMessageW(m_tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

bool CVrnHyperLinkCtrl::Activate() {
  // FireClick answers true as soon as there is a handler, so a link with handlers never opens its
  // target, whatever they do.
  bool taken = m_owner && m_owner->FireClick();
  // An empty target or one read as an option is refused by the open itself.
  if (!taken) taken = plat::shell::OpenInBackground(WideToUtf8(m_target)).started;
  if (!taken) return false;
  // Set only after one of the two took the activation, so a failed open leaves the link in its
  // unvisited colour.
  m_visited = true;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return true;
}

// The tool is added without the flag that makes the tip watch the window itself, so the tip learns
// of the mouse only from this relay. The message map calls it before any handler runs.
void CVrnHyperLinkCtrl::RelayToTip(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_tip) return;
  MSG msg{m_hWnd, message, wParam, lParam, 0, {}};
  ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

bool CVrnHyperLinkCtrl::InLink(LPARAM lParam) const {
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  return Inside(m_linkRect, p);
}

void CVrnHyperLinkCtrl::ReadAnchorColors() {
  plat::RegKey key;
  // A missing key leaves the built-in colours. The two values are also independent: one that is
  // absent or malformed keeps its own default without affecting the other.
  if (key.Open(plat::RegHive::CurrentUser, L"Software\\Microsoft\\Internet Explorer\\Settings") != ERROR_SUCCESS)
    return;
  const struct {
    const wchar_t* name;
    COLORREF* color;
  } values[] = {{L"Anchor Color", &m_linkColor}, {L"Anchor Color Visited", &m_visitedColor}};
  for (const auto& v : values) {
    std::wstring text;
    // The longest valid value, "255,255,255", is 11 characters and just fits with its terminator.
    if (key.QueryString(v.name, text, kAnchorChars) != ERROR_SUCCESS) continue;
    if (const auto color = vrn::ui::controls::ParseAnchorColor(text)) *v.color = *color;
  }
}

void CVrnHyperLinkCtrl::MakeLinkFont() {
  if (m_linkFont) DeleteObject(m_linkFont);
  // Stays null when there is no readable base font; measuring and painting then fall back to
  // m_font.
  m_linkFont = nullptr;
  LOGFONTW lf{};
  if (m_font && GetObjectW(m_font, sizeof lf, &lf) == sizeof lf) {
    lf.lfUnderline = TRUE;
    m_linkFont = CreateFontIndirectW(&lf);
  }
}

LRESULT CVrnHyperLinkCtrl::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  m_hand = LoadCursorW(nullptr, IDC_HAND);
  LOGFONTW lf{};
  if (SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0)) {
    m_font = CreateFontIndirectW(&lf);
    m_ownFont = m_font != nullptr;
  }
  // Needs m_font, so it follows the icon-title font above.
  MakeLinkFont();
  // The tip starts without a tool; SetTarget adds it once the target is known.
  m_tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
  // A label set before creation wins over the window's own text.
  if (m_label.empty()) {
    wchar_t text[256] = {};
    ::GetWindowTextW(m_hWnd, text, 256);
    m_label = text;
  }
  ReadAnchorColors();
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_tip && ::IsWindow(m_tip)) ::DestroyWindow(m_tip);
  m_tip = nullptr;
  if (m_ownFont && m_font) DeleteObject(m_font);
  // The handles are cleared as well as released, because the destructor looks at them again. A
  // font received through OnSetFont is only forgotten, not deleted.
  m_font = nullptr;
  m_ownFont = false;
  if (m_linkFont) DeleteObject(m_linkFont);
  m_linkFont = nullptr;
  handled = FALSE;
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (InLink(lParam)) {
    ::SetCursor(m_hand);
    // Leave tracking ends after one notification, so it is requested again on each entry into the
    // link. Repainting only on a change of state avoids redrawing at every move.
    if (!m_hover) {
      m_hover = true;
      m_track = TRACKMOUSEEVENT{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
      ::TrackMouseEvent(&m_track);
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    return 0;
  }
  if (m_hover) {
    m_hover = false;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  handled = FALSE;
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  // Covers the pointer leaving the window straight from the link, when no move outside the link
  // arrives to end the hover.
  if (m_hover) {
    m_hover = false;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // The capture marks a press that began on the link and brings the release here even if the
  // pointer has left the window.
  if (InLink(lParam)) {
    ::SetFocus(m_hWnd);
    ::SetCapture(m_hWnd);
  }
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // A release counts only if this window holds the capture and the pointer is back on the link, so
  // dragging off cancels the click. The capture is given up first, before a click handler runs.
  if (::GetCapture() == m_hWnd) {
    ::ReleaseCapture();
    if (InLink(lParam)) Activate();
  }
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnChar(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // 13 is Enter and 32 is Space.
  if (wParam == 13 || wParam == 32) Activate();
  return 0;
}

// Asks a surrounding dialog to pass on character messages, which OnChar depends on.
LRESULT CVrnHyperLinkCtrl::OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTCHARS; }

LRESULT CVrnHyperLinkCtrl::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  POINT p{};
  ::GetCursorPos(&p);
  ::ScreenToClient(m_hWnd, &p);
  // Answering TRUE ends the processing here; otherwise the default would put the class cursor back
  // over the link.
  if (Inside(m_linkRect, p)) {
    ::SetCursor(m_hand);
    return TRUE;
  }
  handled = FALSE;
  return 0;
}

// Serves both gaining and losing the focus, since PaintLink draws or omits the focus frame by
// asking who has it.
LRESULT CVrnHyperLinkCtrl::OnFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  handled = FALSE;
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnEnable(UINT, WPARAM, LPARAM, BOOL&) {
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_hWnd);
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // WM_PRINTCLIENT brings its device context in wParam and must not go through BeginPaint; for
  // WM_PAINT wParam is 0 and the code below applies.
  if (HDC given = reinterpret_cast<HDC>(wParam)) {
    PrepareBackground(given);
    PaintLink(given);
    return 0;
  }
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  PrepareBackground(dc);
  PaintLink(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // Only a font made here may be deleted; the one arriving stays with its sender, hence the
  // cleared ownership flag.
  if (m_ownFont && m_font) DeleteObject(m_font);
  m_font = reinterpret_cast<HFONT>(wParam);
  m_ownFont = false;
  // The underlined copy comes before the rectangle, which is measured with it.
  MakeLinkFont();
  CalcLinkRect();
  if (lParam) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CVrnHyperLinkCtrl::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  CalcLinkRect();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

void CVrnHyperLinkCtrl::PrepareBackground(HDC dc) {
  if (!m_owner || m_owner->IsTransparent()) {
    SetBkMode(dc, TRANSPARENT);
    return;
  }
  const COLORREF back = m_owner->GetEffectiveBackColor();
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, back);
  // Erasing is refused (no flicker under the text); what lies beside the text gets the same colour here,
  // so a link laid out wider than its text shows no stale pixels.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  SetDCBrushColor(dc, back);
  HBRUSH brush = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
  // The strips lie above, below, left and right of the link. For a client of 200 by 40 and a link
  // at (60, 0, 140, 16), the first is empty and skipped, and the others fill (0, 16, 200, 40), (0,
  // 0, 60, 16) and (140, 0, 200, 16).
  RECT parts[4] = {{client.left, client.top, client.right, m_linkRect.top},
                   {client.left, m_linkRect.bottom, client.right, client.bottom},
                   {client.left, m_linkRect.top, m_linkRect.left, m_linkRect.bottom},
                   {m_linkRect.right, m_linkRect.top, client.right, m_linkRect.bottom}};
  for (const RECT& r : parts)
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, brush);
}

void CVrnHyperLinkCtrl::PaintLink(HDC dc) {
  COLORREF color = GetSysColor(COLOR_GRAYTEXT);
  if (::IsWindowEnabled(m_hWnd)) {
    // Once enabled, hovering outranks visited, and visited outranks the plain colour; without an
    // owner the control's own link colour is used throughout.
    color = !m_owner          ? m_linkColor
            : m_hover         ? m_owner->GetHoverColor()
            : m_visited       ? m_owner->GetVisitedColor()
                              : m_owner->GetLinkColor();
  }
  const COLORREF oldColor = SetTextColor(dc, color);
  // Underlined while the pointer is over it.
  HGDIOBJ oldFont = SelectObject(dc, m_hover && m_linkFont ? m_linkFont : m_font);
  const std::wstring& text = ShownText();
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
  UINT format = DT_WORDBREAK;
  if (style & SS_RIGHT)
    format |= DT_RIGHT;
  else if (style & SS_CENTER)
    format |= DT_CENTER;
  // Drawn into the measured rectangle with the same word breaking, so the lines wrap as
  // CalcLinkRect found them.
  RECT r = m_linkRect;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  if (::GetFocus() == m_hWnd) DrawFocusRect(dc, &m_linkRect);
  SetTextColor(dc, oldColor);
  SelectObject(dc, oldFont);
}

// ---- The framework window ----------------------------------------------------

CVrnHyperLink::CVrnHyperLink() { m_alignY = 2; }

CVrnHyperLink::~CVrnHyperLink() {
  // The dying window's unhandled messages go on to the inner control: it must still be there.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_control.reset();
  ClickEvent.Clear();
}

bool CVrnHyperLink::SetStringProperty(int id, const std::string& value) {
  if (id != 50) return Impl::SetStringProperty(id, value);
  // Changes the stored target only; CreateWindowHandle and UpdateTarget copy it to the inner
  // control.
  m_target.SetText(Utf8ToWide(value));
  return true;
}

HWND CVrnHyperLink::CreateWindowHandle(HWND parent) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);  // the tool tip's class
  m_control = std::make_unique<CVrnHyperLinkCtrl>(this);
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  HWND hwnd = m_control->Create(parent, nullptr, nullptr, style, GetExStyle());
  if (!hwnd) return nullptr;
  m_control->m_extendedStyle = CVrnHyperLinkCtrl::kUnderlineHover;
  // The target goes first because it adds the tip's tool; the label then measures its own text and
  // moves that tool to the new rectangle.
  m_control->SetTarget(m_target.GetText());
  m_control->SetLabel(m_text.GetText());
  // The registry colours were read while the window was being created. They replace only a colour
  // still at its default, so one set beforehand survives unless it equals that default.
  if (m_linkColor == RGB(0, 0, 255)) m_linkColor = m_control->m_linkColor;
  if (m_visitedColor == RGB(128, 0, 128)) m_visitedColor = m_control->m_visitedColor;
  if (!SubclassWindow(hwnd)) return nullptr;
  return hwnd;
}

void CVrnHyperLink::OnTextChanged() {
  Impl::OnTextChanged();
  // Before the window exists the text is only stored, and CreateWindowHandle hands it over.
  if (m_control && m_control->m_hWnd) m_control->SetLabel(m_text.GetText());
}

void CVrnHyperLink::UpdateTarget() {
  if (m_control && m_control->m_hWnd) m_control->SetTarget(m_target.GetText());
}

bool CVrnHyperLink::FireClick() {
  if (!ClickEvent.HasHandlers()) return false;
  ClickEvent.Fire(this);
  return true;
}

void CVrnHyperLink::ResetMeasure() {
  if (!m_control || !m_hWnd) {
    m_measured = SIZE{50, 13};
    return;
  }
  // A link without text shows its target, so that is what it measures.
  const std::wstring text = m_text.GetText().empty() ? m_target.GetText() : m_text.GetText();
  SIZE size{m_preferredWidth, m_preferredHeight};
  HDC dc = ::GetWindowDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, m_font.GetFont());
  if (!GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size))
    size = SIZE{m_preferredWidth, m_preferredHeight};
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  // The text is measured as a single line. An extent of 80 by 16 with a preferred size of 100 by 0
  // gives 100 by 16.
  m_measured = SIZE{std::max<LONG>(size.cx, m_preferredWidth), std::max<LONG>(size.cy, m_preferredHeight)};
}

LRESULT CVrnHyperLink::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_control) m_control->CalcLinkRect();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  // Left unhandled so that the framework's own size handling still runs.
  handled = FALSE;
  return 0;
}
