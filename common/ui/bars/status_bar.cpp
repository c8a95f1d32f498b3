/*
 * A pane stands for one part of the native status bar, addressed by its index. GetPane only adds
 * the object, with index -1; UpdateLayout, run on a resize or a changed width or weight, assigns
 * indexes, sets the parts and creates the balloons, so it has to come before a pane's text, icon
 * or tip is set. A balloon's timer runs on the bar's window, and OnTimer leads it back to the
 * pane. Reflected clicks and draw requests are matched to panes by part index and fired as events.
 */
#include "common/ui/bars/status_bar.h"

#include <algorithm>
#include <array>

#include "common/app/app_context.h"
#include "platform/ui/paint.h"

namespace {

constexpr std::size_t kTipBuffer = 512;

}  // namespace

CVrnStatusBarPane::CVrnStatusBarPane(CVrnStatusBar* bar, std::string name) : m_bar(bar), m_name(std::move(name)) {}

CVrnStatusBarPane::~CVrnStatusBarPane() {
  // The balloon is an owned popup, so the system may already have destroyed it along with its
  // owner.
  if (m_balloon && ::IsWindow(m_balloon)) ::DestroyWindow(m_balloon);
  m_balloon = nullptr;
}

IVrnStatusBar* CVrnStatusBarPane::GetStatusBar() { return m_bar; }

void CVrnStatusBarPane::SetWidth(std::int32_t width) {
  if (width == m_width) return;
  m_width = width;
  m_bar->UpdateLayout();
}

void CVrnStatusBarPane::SetWeight(std::int32_t weight) {
  if (weight == m_weight) return;
  m_weight = weight;
  m_bar->UpdateLayout();
}

std::wstring CVrnStatusBarPane::GetText() {
  if (m_index < 0 || !m_bar->m_hWnd) return {};
  int type = 0;
  m_bar->GetTextLength(m_index, &type);
  // An owner-drawn part holds a caller's value, not a string that could be read back.
  if (type & SBT_OWNERDRAW) return {};
  return m_bar->CStatusBarCtrlT<CVrnWindow>::GetText(m_index);
}

void CVrnStatusBarPane::SetText(const std::wstring& text) { m_bar->SetText(m_index, text.c_str()); }

void CVrnStatusBarPane::SetToolTip(const std::wstring& text, std::uint32_t flags) {
  if (flags == 0) {
    m_bar->SetTipText(m_index, text.c_str());
    return;
  }
  // The control's own tip is cleared so that it does not appear beside the balloon.
  m_bar->SetTipText(m_index, nullptr);
  ShowBalloon(m_index + 1, text, flags);
}

int CVrnStatusBarPane::SetToolTipTitle(int icon, const std::wstring& title) {
  if (!m_balloon) return 0;
  return static_cast<int>(::SendMessageW(m_balloon, TTM_SETTITLEW, static_cast<WPARAM>(icon),
                                         reinterpret_cast<LPARAM>(title.c_str())));
}

HICON CVrnStatusBarPane::GetIcon() { return m_bar->CStatusBarCtrlT<CVrnWindow>::GetIcon(m_index); }
void CVrnStatusBarPane::SetIcon(HICON icon) { m_bar->CStatusBarCtrlT<CVrnWindow>::SetIcon(m_index, icon); }

void CVrnStatusBarPane::SetOwnerDraw(bool ownerDraw) {
  m_ownerDraw = ownerDraw;
  // The drawing type travels with the text message. Its lParam is 0 here, so after owner drawing
  // is turned off the text has to be set again.
  m_bar->SendMessage(SB_SETTEXTW, static_cast<WPARAM>(m_index) | (ownerDraw ? SBT_OWNERDRAW : 0), 0);
}

void CVrnStatusBarPane::Invalidate(bool updateNow) {
  if (m_index == -1) return;
  RECT r{};
  m_bar->GetRect(m_index, &r);
  ::InvalidateRect(m_bar->m_hWnd, &r, TRUE);
  if (updateNow) ::UpdateWindow(m_bar->m_hWnd);
}

TTTOOLINFOW CVrnStatusBarPane::Tool(int toolId) const {
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = m_bar->m_hWnd;
  ti.uId = static_cast<UINT_PTR>(toolId);
  return ti;
}

void CVrnStatusBarPane::CreateBalloon() {
  // UpdateLayout calls this on every pass; a balloon once made is kept.
  if (m_balloon) return;
  // The default rectangle: the system's place and size.
  m_balloon = ::CreateWindowExW(WS_EX_TOOLWINDOW, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_BALLOON, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, m_bar->m_hWnd, nullptr, nullptr, nullptr);
  if (m_balloon) ::SendMessageW(m_balloon, TTM_SETMAXTIPWIDTH, 0, kBalloonMaxWidth);
}

void CVrnStatusBarPane::ShowBalloon(int toolId, const std::wstring& text, std::uint32_t flags) {
  // With no balloon window the text falls back to the control's own tip; the part index is the
  // tool id less one.
  if (!m_balloon) {
    m_bar->SetTipText(toolId - 1, text.c_str());
    return;
  }
  RECT rect{};
  m_bar->GetRect(toolId - 1, &rect);
  rect = RECT{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
  // The tracked tip is taken down before its tool is deleted. The tool is then added anew, because
  // hovering and tracking need different flags.
  HideBalloon(true);
  TTTOOLINFOW ti = Tool(toolId);
  ::SendMessageW(m_balloon, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  // lpszText is not const, so the tool gets a writable copy that lives until the function returns.
  std::wstring copy = text;
  ti.rect = rect;
  ti.lpszText = copy.data();
  HWND main = GetAppContext() ? GetAppContext()->GetMainWnd() : nullptr;
  // Without kShowNow, or with the main window minimised or the bar hidden, the tool only waits for
  // the mouse: TTF_SUBCLASS lets the tip watch the bar's mouse messages itself.
  if (!(flags & kShowNow) || (main && ::IsIconic(main)) || !::IsWindowVisible(m_bar->m_hWnd)) {
    ti.uFlags = TTF_SUBCLASS | TTF_PARSELINKS;
    ::SendMessageW(m_balloon, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    return;
  }
  // A tracked tip is placed in screen coordinates. For a part of (0, 0, 100, 20) in a bar at (100,
  // 380), the shrunk rectangle maps to (101, 381, 199, 399) and the stem points at (150, 381).
  ti.uFlags = TTF_TRACK | TTF_PARSELINKS;
  ::SendMessageW(m_balloon, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  ::MapWindowPoints(m_bar->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  ::SendMessageW(m_balloon, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  ::SendMessageW(m_balloon, TTM_TRACKPOSITION, 0, MAKELPARAM((rect.left + rect.right) / 2, rect.top));
  m_shownTool = toolId;
  // Tracked tips do not time out by themselves, so the tip's own autopop delay drives a timer.
  // Setting it again under the same id restarts it.
  const auto delay = static_cast<UINT>(::SendMessageW(m_balloon, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
  ::SetTimer(m_bar->m_hWnd, kBalloonTimerBase + static_cast<UINT_PTR>(toolId), delay, nullptr);
}

void CVrnStatusBarPane::HideBalloon(bool forget) {
  if (!m_balloon) return;
  if (m_shownTool != -1) {
    TTTOOLINFOW ti = Tool(m_shownTool);
    ::SendMessageW(m_balloon, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    // If the tool is not forgotten, a later timer still turns its text into a hover tip.
    if (forget) m_shownTool = -1;
  }
  ::SendMessageW(m_balloon, TTM_POP, 0, 0);
}

void CVrnStatusBarPane::OnBalloonTimer() {
  // One expiry per balloon: the timer has done its work.
  ::KillTimer(m_bar->m_hWnd, kBalloonTimerBase + static_cast<UINT_PTR>(m_index + 1));
  // The balloon may have been hidden and forgotten while its timer was still running.
  if (m_shownTool == -1 || !m_balloon) return;
  // The text is copied out first, since ShowBalloon deletes the tool that holds it; there is room
  // for 511 characters and the closing zero.
  std::array<wchar_t, kTipBuffer> buffer{};
  TTTOOLINFOW ti = Tool(m_shownTool);
  ti.lpszText = buffer.data();
  if (::SendMessageW(m_balloon, TTM_GETTOOLINFOW, buffer.size(), reinterpret_cast<LPARAM>(&ti))) {
    buffer.back() = L'\0';
    ShowBalloon(m_shownTool, buffer.data(), 0);
  } else {
    m_shownTool = -1;
  }
}

CVrnStatusBar::CVrnStatusBar() {
  SetCachedStyle(GetStyle() | SBARS_TOOLTIPS);
  SetSizeGrip(true);
  SetCachedExStyle(GetExStyle() | WS_EX_COMPOSITED);
}

CVrnStatusBar::~CVrnStatusBar() {
  for (CVrnStatusBarPane* pane : m_panes) delete pane;
  m_panes.clear();
  OnClick.Clear();
  OnDblClick.Clear();
  OnDrawItem.Clear();
}

IVrnStatusBarPane* CVrnStatusBar::GetPane(const char* name) {
  if (!m_hWnd) return nullptr;
  const std::string key = name ? name : "";
  for (CVrnStatusBarPane* pane : m_panes)
    if (pane->GetName() == key) return pane;
  m_panes.push_back(new CVrnStatusBarPane(this, key));
  return m_panes.back();
}

bool CVrnStatusBar::GetIntProperty(int id, std::int32_t& value) {
  if (id != kPropSizeGrip) return Base::GetIntProperty(id, value);
  value = (GetStyle() & SBARS_SIZEGRIP) ? 1 : 0;
  return true;
}

bool CVrnStatusBar::SetIntProperty(int id, std::int32_t value) {
  if (id != kPropSizeGrip) return Base::SetIntProperty(id, value);
  SetSizeGrip(value != 0);
  return true;
}

void CVrnStatusBar::SetSizeGrip(bool grip) {
  // The cached style is changed even without a window, so that CreateWindowHandle picks it up
  // later.
  SetCachedStyle(grip ? (GetStyle() | SBARS_SIZEGRIP) : (GetStyle() & ~SBARS_SIZEGRIP));
  if (m_hWnd) ChangeNativeStyle(GWL_STYLE, SBARS_SIZEGRIP, grip);
}

HWND CVrnStatusBar::CreateWindowHandle(HWND parent) {
  HWND hwnd = ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle(), kControlId);
  if (hwnd) SetSimple(FALSE);
  return hwnd;
}

void CVrnStatusBar::UpdateLayout() {
  if (!m_hWnd) return;
  const std::size_t n = std::min<std::size_t>(m_panes.size(), kMaxLaidOut);
  int fixed = 0, weights = 0;
  for (std::size_t j = 0; j < n; ++j) {
    fixed += m_panes[j]->GetWidth();
    weights += m_panes[j]->GetWeight();
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // In a bar 400 wide, widths 100 and 50 with weights 1 and 3 leave 250 to share: 62 and 187 after
  // rounding down, so the right edges are 162 and 399. When nothing is left over, the plain widths
  // stand.
  const int extra = (client.right - client.left) - fixed;
  std::array<int, kMaxLaidOut> edges{};
  int right = 0;
  for (std::size_t j = 0; j < n; ++j) {
    int w = m_panes[j]->GetWidth();
    if (weights > 0 && extra > 0) w += m_panes[j]->GetWeight() * extra / weights;
    right += w;
    m_panes[j]->SetIndex(static_cast<std::int32_t>(j));
    edges[j] = right;
  }
  // An edge of -1 runs the last part to the bar's right end, taking up the pixels lost in
  // rounding.
  if (n > 0) edges[n - 1] = -1;
  SetParts(static_cast<int>(n), edges.data());
  for (std::size_t j = 0; j < n; ++j) m_panes[j]->CreateBalloon();
}

LRESULT CVrnStatusBar::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* nm = reinterpret_cast<NMMOUSE*>(lParam);
  if (!nm || (nm->hdr.code != NM_CLICK && nm->hdr.code != NM_DBLCLK)) {
    handled = FALSE;
    return 0;
  }
  // The part number is unsigned, so special values for places outside the parts also fail this
  // test.
  if (nm->dwItemSpec >= m_panes.size()) return 0;
  POINT at = nm->pt;
  CStatusBarClickArgs args(this, at, m_panes[nm->dwItemSpec]);
  args.handled = false;
  (nm->hdr.code == NM_CLICK ? OnClick : OnDblClick).Fire(&args);
  return args.handled ? 1 : 0;
}

LRESULT CVrnStatusBar::OnToolTipPop(int, NMHDR*, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT CVrnStatusBar::OnReflectedDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  // Cleared before the early return, so a request no handler takes goes on along the message map.
  handled = FALSE;
  if (!dis || !OnDrawItem.HasHandlers() || dis->itemID >= m_panes.size()) return 1;
  POINT origin{0, 0};
  CStatusBarDrawArgs args(this, origin, m_panes[dis->itemID], dis);
  args.handled = false;
  OnDrawItem.Fire(&args);
  handled = args.handled ? TRUE : FALSE;
  return 1;
}

LRESULT CVrnStatusBar::OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The control takes in its new size first; UpdateLayout then reads the client area.
  DefWindowProc(message, wParam, lParam);
  UpdateLayout();
  return 0;
}

LRESULT CVrnStatusBar::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const UINT_PTR id = wParam;
  if (id < CVrnStatusBarPane::kBalloonTimerBase) {
    handled = FALSE;
    return 0;
  }
  const UINT_PTR first = CVrnStatusBarPane::kBalloonTimerBase + 1;
  // Timer 1504 belongs to pane 1, as 1503 is the first pane's. Testing the lower bound first keeps
  // the unsigned subtraction from wrapping for 1502.
  if (id >= first && id - first < m_panes.size()) m_panes[id - first]->OnBalloonTimer();
  return 0;
}
