/*
 * Each band object mirrors one band of the native rebar control, tied to it by an index fixed at
 * creation. GetBand makes both together, the native one hidden. SetChild, SetAlign and SetBreak
 * store a changed value and call Update, which measures the child, writes the native band and ends
 * in ArrangeBands; that in turn calls Maximize or Minimize on the bands. The position in m_bands,
 * the stored index and the control's own index must stay equal.
 */
#include "common/ui/bars/rebar.h"

#include <algorithm>
#include <strings.h>

#include "common/ui/core/gradient.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

constexpr UINT kBandStyle = RBBS_NOGRIPPER | RBBS_USECHEVRON;

REBARBANDINFOW NewBandInfo(UINT mask) {
  REBARBANDINFOW info{};
  info.cbSize = CVrnReBar::kBandInfoSize;
  info.fMask = mask;
  return info;
}

}  // namespace

CVrnReBarBand::CVrnReBarBand(CVrnReBar* rebar, std::string name, std::int32_t index)
    : m_rebar(rebar), m_name(std::move(name)), m_index(index) {}

IVrnReBar* CVrnReBarBand::GetReBar() { return m_rebar; }

void CVrnReBarBand::SetChild(IVrnWindow* child) {
  // Setting the same child again must not reach Destroy, which would take away the window in use.
  if (child == m_child) return;
  if (m_child) {
    m_child->Destroy();
    m_child->SetParent(nullptr);
  }
  m_child = child;
  if (m_child) m_child->SetParent(m_rebar);
  Update();
}

void CVrnReBarBand::SetAlign(std::int32_t align) {
  if (align == m_align) return;
  m_align = align;
  Update();
}

void CVrnReBarBand::SetBreak(bool brk) {
  if (brk == m_break) return;
  m_break = brk;
  Update();
}

LRESULT CVrnReBarBand::Maximize() { return m_rebar->MaximizeBand(m_index, FALSE); }
LRESULT CVrnReBarBand::Minimize() { return m_rebar->MinimizeBand(m_index); }

void CVrnReBarBand::Update() {
  // Without a child the native band is only hidden; a changed break reaches the control at the
  // next Update with a child.
  if (m_child) {
    const int menuHeight = GetSystemMetrics(SM_CYMENU);
    IVrnLayoutableItem* item = m_child->GetLayoutableItem();
    m_child->Create(m_rebar->m_hWnd);
    SIZE measured{0, 0};
    if (item) {
      item->InvalidateLayout();
      item->ResetMeasure();
      item->GetMeasuredSize(&measured);
    }
    REBARBANDINFOW info = NewBandInfo(RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_IDEALSIZE);
    info.fStyle = kBandStyle | (m_break ? RBBS_BREAK : 0);
    info.hwndChild = m_child->GetHwnd();
    // A child measured 120 by 10 under a menu height of 20 gives a width of 120 and a height of
    // 20; with no layoutable item the width is 0.
    const UINT cx = static_cast<UINT>(std::max<LONG>(0, measured.cx));
    info.cxMinChild = cx;
    info.cyMinChild = static_cast<UINT>(std::max<LONG>(measured.cy, menuHeight));
    info.cx = cx;
    info.cxIdeal = cx;
    m_rebar->SetBandInfo(m_index, &info);
  }
  m_rebar->ShowBand(m_index, m_child != nullptr);
  m_rebar->ArrangeBands();
}

CVrnReBar::CVrnReBar() {
  // RBS_FIXEDORDER keeps the user from reordering the bands, which would upset the stored indexes.
  SetCachedStyle(GetStyle() | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | RBS_AUTOSIZE | RBS_FIXEDORDER | RBS_BANDBORDERS |
                 CCS_NODIVIDER);
}

CVrnReBar::~CVrnReBar() {
  for (CVrnReBarBand* band : m_bands) delete band;
  m_bands.clear();
}

IVrnReBarBand* CVrnReBar::GetBand(const char* name) {
  const char* key = name ? name : "";
  for (CVrnReBarBand* band : m_bands)
    if (strcasecmp(band->GetName(), key) == 0) return band;
  // The size before push_back is the new band's position, and InsertBand with -1 appends, so the
  // indexes agree.
  auto* band = new CVrnReBarBand(this, key, static_cast<std::int32_t>(m_bands.size()));
  REBARBANDINFOW info = NewBandInfo(RBBIM_STYLE);
  info.fStyle = kBandStyle;
  InsertBand(-1, &info);
  ShowBand(band->GetIndex(), FALSE);
  m_bands.push_back(band);
  return band;
}

void CVrnReBar::ArrangeBands() {
  bool open = true;
  for (auto it = m_bands.rbegin(); it != m_bands.rend(); ++it) {
    CVrnReBarBand* band = *it;
    if (band->GetChild() && open) {
      if (band->GetAlign() == kAlignFill) {
        band->Maximize();
        open = false;
      } else {
        band->Minimize();
      }
    }
    // Tested after the band itself, since a band with a break is the leftmost of its row. With A
    // filling, B filling with a break and C not filling, C is minimised, B maximised, then the
    // next row opens and A is maximised.
    if (band->GetBreak()) open = true;
  }
}

HWND CVrnReBar::CreateWindowHandle(HWND parent) {
  HWND hwnd = ActionBase::Create(parent, nullptr, nullptr, GetStyle(), GetExStyle(), kControlId);
  if (!hwnd) return nullptr;
  REBARINFO info{};
  info.cbSize = sizeof info;
  SetBarInfo(&info);
  return hwnd;
}

void CVrnReBar::ResetMeasure() {
  CVrnWindow::ResetMeasure();
  const LONG bar = static_cast<LONG>(GetBarHeight());
  if (m_measured.cy < bar) m_measured.cy = bar;
}

void CVrnReBar::RedrawBandChildren() {
  for (CVrnReBarBand* band : m_bands)
    if (IVrnWindow* child = band->GetChild(); child && child->GetHwnd())
      ::InvalidateRect(child->GetHwnd(), nullptr, TRUE);
}

LRESULT CVrnReBar::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const COLORREF color = GetBackColor();
  if (color == kVrnNoColor) {
    handled = FALSE;
    return 0;
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  DrawBevelRect(reinterpret_cast<HDC>(wParam), client, color, 2, 1);
  return 1;
}

LRESULT CVrnReBar::OnReflectCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // A menu or accelerator command has a zero lParam and so no control to reflect to.
  if (lParam == 0) {
    handled = FALSE;
    return 0;
  }
  return ::SendMessageW(reinterpret_cast<HWND>(lParam), OCM_COMMAND, wParam, lParam);
}

LRESULT CVrnReBar::OnToolTipText(int, NMHDR* hdr, BOOL&) {
  auto owner = reinterpret_cast<HWND>(::GetWindowLongPtrW(hdr->hwndFrom, GWLP_USERDATA));
  const MSG* msg = GetCurrentMessage();
  // The handle kept in the tip's user data may outlive its window.
  if (!owner || !::IsWindow(owner)) return 0;
  return ::SendMessageW(owner, WM_VRN_TOOLTIP_TEXT, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(hdr));
}
