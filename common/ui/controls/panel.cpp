/*
 * Gives a container a real window that paints its own background, prints itself and re-lays its
 * children. The private message handlers only unpack parameters and pass them to the virtual
 * OnSize, OnPrint and OnEraseBackground, so a derived panel changes behaviour there without
 * touching the message map. Printing goes through the same erase path, so paint handlers run for
 * it as well. The edge and gradient fields are read afresh at each background paint, and the edge
 * fields also shrink what GetClientRect reports.
 */
#include "common/ui/controls/panel.h"

#include <algorithm>
#include <vector>

#include "common/ui/core/gradient.h"
#include "common/ui/core/theme.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {

// A tool tip's request for its text (TTN_GETDISPINFOW: TTN_FIRST - 10).
constexpr UINT kToolTipTextRequest = 0u - 520u - 10u;

}  // namespace

// DrawBackground fills the whole client area, so the clipping styles are what keep that fill off
// child and sibling windows.
CVrnPanelBase::CVrnPanelBase() { SetStyle(GetStyle() | WS_CLIPCHILDREN | WS_CLIPSIBLINGS); }

CVrnPanelBase::~CVrnPanelBase() { PaintEvent.Clear(); }

HWND CVrnPanelBase::SetFocus() {
  if (HWND focused = CVrnContainer::SetFocus()) return focused;
  if (!m_hWnd) return nullptr;
  ::SetFocus(m_hWnd);
  return m_hWnd;
}

// With interval 3 and a starting depth of 0, two nested panels pass on 1 and 2; the third counts
// to 3, becomes a deferred layout root and hands 0 to its children. An interval of 1 makes each
// panel on the way a root.
void CVrnPanelBase::AssignLayoutRoots(int interval, int depth) {
  ++depth;
  if (depth >= interval) {
    SetDeferredLayout(true);
    depth = 0;
  }
  CVrnContainer::AssignLayoutRoots(interval, depth);
}

HWND CVrnPanelBase::CreateWindowHandle(HWND parent) {
  // WS_EX_CONTROLPARENT lets dialog keyboard navigation step into the panel's children rather than
  // treat the panel as one control.
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle() | WS_EX_CONTROLPARENT);
}

bool CVrnPanelBase::GetClientRect(RECT* rect) {
  if (!m_hWnd || !rect || !::GetClientRect(m_hWnd, rect)) return false;
  // With both edges set the inset is 2: a client area of 100 x 50 becomes 2, 2, 98, 48.
  const int inset = (m_innerEdge != 0 ? 1 : 0) + (m_outerEdge != 0 ? 1 : 0);
  *rect = RECT{rect->left + inset, rect->top + inset, rect->right - inset, rect->bottom - inset};
  return true;
}

void CVrnPanelBase::Repaint() {
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnPanelBase::SetEdgeSides(UINT sides) {
  if (sides == m_edgeSides) return;
  m_edgeSides = sides;
  Repaint();
}

void CVrnPanelBase::SetInnerEdge(int edge) { m_innerEdge = edge; }
void CVrnPanelBase::SetOuterEdge(int edge) { m_outerEdge = edge; }

void CVrnPanelBase::SetGradientStyle(int style) {
  // Narrowed before the comparison so that like is compared with like: 65537 is kept as 1, and
  // passing it again must not count as a change.
  const auto low = static_cast<std::int16_t>(style);
  if (low == m_gradientStyle) return;
  m_gradientStyle = low;
  Repaint();
}

void CVrnPanelBase::SetGradientDirection(int direction) {
  const auto low = static_cast<std::int16_t>(direction);
  if (low == m_gradientDirection) return;
  m_gradientDirection = low;
  Repaint();
}

UINT CVrnPanelBase::GetEdgeStyle() const {
  UINT edge = 0;
  if (m_innerEdge == 1) edge |= BDR_RAISEDINNER;
  else if (m_innerEdge == 2) edge |= BDR_SUNKENINNER;
  if (m_outerEdge == 1) edge |= BDR_RAISEDOUTER;
  else if (m_outerEdge == 2) edge |= BDR_SUNKENOUTER;
  return edge;
}

void CVrnPanelBase::OnSize(UINT, SIZE) { RequestLayout(); }

void CVrnPanelBase::DrawBackground(HDC dc) {
  // Starts from the system's client area, not the member GetClientRect, which already leaves the
  // edges out. BF_ADJUST then makes DrawEdge shrink r to the inside, so the later fill cannot
  // cover the lines.
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  DrawEdge(dc, &r, GetEdgeStyle(), m_edgeSides | BF_ADJUST);
  CVrnTheme& theme = CVrnTheme::Instance();
  if (IsThemedBackground() && theme.IsThemeActive()) {
    theme.DrawThemeParentBackground(m_hWnd, dc, &r);  // transparent over a themed parent
    return;
  }
  const COLORREF color = GetEffectiveBackColor();
  if (m_gradientStyle == 0)
    FillSolidRect(dc, r, color);
  else if (m_gradientDirection == 1)
    FillShadedGradientH(dc, r, color, m_gradientStyle);
  else
    DrawBevelRect(dc, r, color, 0, m_gradientStyle);
}

// All handlers run before handled is looked at. The arguments live on this stack frame, so a
// handler must not keep the pointer. Answering 1 tells Windows that the background is done.
LRESULT CVrnPanelBase::OnEraseBackground(HDC dc) {
  CPaintEventArgs args;
  args.panel = this;
  args.dc = dc;
  PaintEvent.Fire(&args);
  if (!args.handled) DrawBackground(dc);
  return 1;
}

void CVrnPanelBase::OnPrint(HDC dc, LPARAM flags) {
  if (flags & PRF_ERASEBKGND) OnEraseBackground(dc);
  if (flags & PRF_CHILDREN) vrn::ui::controls::PrintChildWindows(m_hWnd, dc, flags);
}

LRESULT CVrnPanelBase::OnEraseBackgroundMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  return OnEraseBackground(reinterpret_cast<HDC>(wParam));
}

LRESULT CVrnPanelBase::OnSizeMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  OnSize(static_cast<UINT>(wParam), SIZE{LOWORD(static_cast<std::uintptr_t>(lParam)),
                                         HIWORD(static_cast<std::uintptr_t>(lParam))});
  handled = FALSE;  // the template and the default procedure see it too
  return 0;
}

LRESULT CVrnPanelBase::OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  OnPrint(reinterpret_cast<HDC>(wParam), lParam);
  return 0;
}

LRESULT CVrnPanelBase::OnLayoutMessage(UINT, WPARAM, LPARAM, BOOL&) {
  Relayout();
  return 0;
}

LRESULT CVrnPanelBase::OnToolTipText(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return vrn::ui::controls::ForwardToolTipText(wParam, lParam, handled);
}

namespace vrn::ui::controls {

void PrintChildWindows(HWND hwnd, HDC dc, LPARAM flags) {
  // Collected before anything is printed. Testing the child's own WS_VISIBLE bit, rather than
  // IsWindowVisible, still includes children whose parent is hidden.
  std::vector<HWND> children;
  for (HWND child = ::GetWindow(hwnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    if (::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) children.push_back(child);
  std::reverse(children.begin(), children.end());  // the bottom of the z-order first
  PrintWindows(hwnd, dc, flags, children);
}

void PrintWindows(HWND hwnd, HDC dc, LPARAM flags, const std::vector<HWND>& children) {
  const int saved = SaveDC(dc);
  POINT origin{};
  GetWindowOrgEx(dc, &origin);
  for (HWND child : children) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
    // A child at 10, 20 with the origin at 0, 0 gets the origin -10, -20, so its own 0, 0 lands on
    // its place. Each shift starts from the origin read before the loop, so shifts don't add up,
    // and nested printing works from an already moved origin.
    SetWindowOrgEx(dc, origin.x - r.left, origin.y - r.top, nullptr);
    // Drops the previous child's clip; intersecting with that one would cut away siblings that lie
    // elsewhere.
    SelectClipRgn(dc, nullptr);
    IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
    ::SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
  }
  RestoreDC(dc, saved);
}

LRESULT ForwardToolTipText(WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // With handled false the message map goes on to the base class and the reflection, which
  // ordinary child notifications need.
  if (!header || header->code != kToolTipTextRequest) {
    handled = FALSE;
    return 0;
  }
  // The tool bar that owns the tip keeps its handle in the tip's user data.
  HWND owner = header->hwndFrom ? reinterpret_cast<HWND>(::GetWindowLongPtrW(header->hwndFrom, GWLP_USERDATA))
                                : nullptr;
  // A text request whose owner is missing or already destroyed ends here with 0; handled stays as
  // the caller set it.
  if (!owner || !::IsWindow(owner)) return 0;
  return ::SendMessageW(owner, WM_VRN_TOOLTIP_TEXT, wParam, lParam);
}

}  // namespace vrn::ui::controls

CVrnPanel::CVrnPanel() { m_layout = new CVrnLayout(); }
