/*
 * Reserves margins around the laid-out children and paints the decoration into that reserved
 * space. The box style decides both the margins and what Paint draws, so a style change must lay
 * out again as well as repaint. GetMargins feeds the measure on the way up and the client
 * rectangle on the way down; the checked box overrides it together with Paint. The theme handle is
 * shared state: DrawFrame opens it on first use, and a theme change or the destructor closes it.
 */
#include "common/ui/controls/group_box.h"

#include "common/ui/controls/panel.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {
constexpr int kCaptionLeft = 8;
constexpr int kBpGroupBox = 4;   // the theme's group box part
constexpr int kGbsNormal = 1;
}  // namespace

CVrnGroupBox::CVrnGroupBox() { m_layout = new CVrnLayout(); }

CVrnGroupBox::~CVrnGroupBox() {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(m_theme);
}

bool CVrnGroupBox::GetIntProperty(int id, std::int32_t& value) {
  if (id != 15) return ImplBase::GetIntProperty(id, value);
  value = m_boxStyle;
  return true;
}

bool CVrnGroupBox::SetIntProperty(int id, std::int32_t value) {
  if (id != 15) return ImplBase::SetIntProperty(id, value);
  // Goes through SetBoxStyle rather than the field, so a style set as a property also updates the
  // font, the layout and the picture.
  SetBoxStyle(value);
  return true;
}

void CVrnGroupBox::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{15, 'e'});
}

void CVrnGroupBox::AssignLayoutRoots(int interval, int depth) {
  ++depth;
  // With interval 3, a box reached at depth 1 passes 2 on to its children; one reached at depth 2
  // becomes 3, defers its own layout and passes on 0.
  if (depth >= interval) {
    SetDeferredLayout(true);
    depth = 0;
  }
  CVrnContainer::AssignLayoutRoots(interval, depth);
}

HWND CVrnGroupBox::CreateWindowHandle(HWND parent) {
  // Clipping the children keeps the box's own erasing and painting off them, and
  // WS_EX_CONTROLPARENT lets dialog keyboard navigation step into them.
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, GetStyle() | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                      GetExStyle() | WS_EX_CONTROLPARENT);
}

void CVrnGroupBox::ResetMeasure() {
  CVrnContainer::ResetMeasure();
  int left = 0, top = 0, right = 0, bottom = 0;
  GetMargins(left, top, right, bottom);
  // The same margins that GetClientRect takes away are added here; if the two disagreed, the
  // children would get more or less room than they measured.
  m_measured.cx += left + right;
  m_measured.cy += top + bottom;
}

bool CVrnGroupBox::GetClientRect(RECT* rect) {
  RECT client{};
  if (!m_hWnd || !rect || !::GetClientRect(m_hWnd, &client)) return false;
  int left = 0, top = 0, right = 0, bottom = 0;
  // A 200 by 100 client area with style 0 gives (8, 22, 192, 92). Code here that needs the whole
  // window calls ::GetClientRect with the scope operator, because this method hides it.
  GetMargins(left, top, right, bottom);
  *rect = RECT{client.left + left, client.top + top, client.right - right, client.bottom - bottom};
  return true;
}

void CVrnGroupBox::SetBoxStyle(std::int32_t style) {
  if (style == m_boxStyle) return;
  m_boxStyle = style;
  // The font is set before the relayout and repaint below, and leaving style 2 also takes the bold
  // off again.
  m_font.SetBold(style == 2);
  if (m_hWnd) {
    Relayout();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  }
}

void CVrnGroupBox::GetMargins(int& left, int& top, int& right, int& bottom) {
  // A style outside the three draws nothing and keeps the frame's margins.
  const bool line = m_boxStyle == 1 || m_boxStyle == 2;
  left = 8;
  top = line ? 19 : 22;
  right = 8;
  bottom = line ? 0 : 8;
}

void CVrnGroupBox::Erase(HDC dc) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // A themed box shows its parent's background, so it blends into whatever the parent paints
  // there.
  if (IsThemed()) {
    CVrnTheme::Instance().DrawThemeParentBackground(m_hWnd, dc, &client);
    return;
  }
  HBRUSH brush = CreateSolidBrush(GetEffectiveBackColor());
  FillRect(dc, &client, brush);
  DeleteObject(brush);
}

void CVrnGroupBox::DrawFrame(HDC dc, RECT rect, bool themed) {
  if (themed) {
    // Opened lazily, so after OnThemeChanged has dropped the old handle the next themed frame gets
    // one for the new theme.
    if (!m_theme) m_theme = CVrnTheme::Instance().OpenThemeData(m_hWnd, L"Button");
    CVrnTheme::Instance().DrawThemeBackground(m_theme, dc, kBpGroupBox, kGbsNormal, &rect, nullptr);
    return;
  }
  HGDIOBJ old = SelectObject(dc, GetStockObject(DC_BRUSH));
  SetDCBrushColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
  RECT r{rect.left + 1, rect.top + 1, rect.right, rect.bottom};
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  // The highlight frame is drawn first, one pixel down and right; the shadow frame then goes over
  // it, shifted back. From (0, 8, 200, 100) the highlight takes (1, 9, 200, 100) and the shadow
  // (0, 8, 199, 99), which gives the etched look.
  r = RECT{r.left - 1, r.top - 1, r.right - 1, r.bottom - 1};
  SetDCBrushColor(dc, GetSysColor(COLOR_BTNSHADOW));
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SelectObject(dc, old);
}

void CVrnGroupBox::Paint(HDC dc) {
  RECT rect{};
  ::GetClientRect(m_hWnd, &rect);
  HGDIOBJ oldFont = SelectObject(dc, m_font.GetFont());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The frame or line starts at half the text height, so it runs through the middle of the
  // caption: at a height of 16 it starts at 8.
  rect.top = tm.tmHeight / 2;
  const std::wstring caption = m_text.GetText();
  const int length = static_cast<int>(caption.size());
  if (m_boxStyle == 0) {
    const bool themed = IsThemed();
    DrawFrame(dc, rect, themed);
    if (!caption.empty() && themed) {
      RECT measure{};
      DrawTextW(dc, caption.c_str(), length, &measure, DT_NOPREFIX | DT_CALCRECT | DT_SINGLELINE);
      // Restores the parent's background where the frame would cross the caption. A caption 40
      // wide clears 8 to 56 and is drawn from 12 to 52, leaving a gap of 4 on each side.
      RECT box{kCaptionLeft, 0, measure.right + 16, measure.bottom};
      CVrnTheme::Instance().DrawThemeParentBackground(m_hWnd, dc, &box);
      RECT text{12, 0, rect.right, rect.bottom};
      // Relies on DrawFrame above having opened m_theme in this same themed branch.
      CVrnTheme::Instance().DrawThemeText(m_theme, dc, kBpGroupBox, kGbsNormal, caption.c_str(), length,
                                          DT_NOPREFIX | DT_SINGLELINE, 0, &text);
    } else if (!caption.empty()) {
      // Without a theme the text's own opaque background covers the frame behind it, so no
      // separate clearing is needed.
      SetBkColor(dc, GetEffectiveBackColor());
      RECT text{kCaptionLeft, 0, rect.right - 1, rect.bottom - 1};
      DrawTextW(dc, caption.c_str(), length, &text, DT_NOPREFIX | DT_SINGLELINE);
    }
  } else if (m_boxStyle == 1 || m_boxStyle == 2) {
    if (!caption.empty()) {
      SetBkMode(dc, TRANSPARENT);
      RECT box{18, 0, 18, 0};
      DrawTextW(dc, caption.c_str(), length, &box, DT_NOPREFIX | DT_CALCRECT | DT_SINGLELINE);
      box.left -= 4;
      box.right += 4;
      DrawTextW(dc, caption.c_str(), length, &box, DT_NOPREFIX | DT_SINGLELINE | DT_CENTER);
      // The widened caption box is cut out of the clip region so that the lines below stop short
      // of the text. A caption 40 wide measures 18 to 58 and keeps 14 to 62 free.
      ExcludeClipRect(dc, box.left, box.top, box.right, box.bottom);
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    SetDCPenColor(dc, ColorAdjustLuma(GetSysColor(COLOR_BTNFACE), -200, TRUE));
    MoveToEx(dc, rect.left, rect.top, nullptr);
    LineTo(dc, rect.right, rect.top);
    SetDCPenColor(dc, ColorAdjustLuma(GetSysColor(COLOR_BTNFACE), -100, TRUE));
    MoveToEx(dc, rect.left, rect.top + 1, nullptr);
    LineTo(dc, rect.right, rect.top + 1);
    SelectObject(dc, oldPen);
  }
  SelectObject(dc, oldFont);
}

LRESULT CVrnGroupBox::OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL&) {
  Erase(reinterpret_cast<HDC>(wParam));
  return 1;
}

LRESULT CVrnGroupBox::OnPaintMessage(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  Paint(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnGroupBox::OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (lParam & PRF_ERASEBKGND) Erase(dc);
  if (lParam & PRF_CHILDREN) vrn::ui::controls::PrintChildWindows(m_hWnd, dc, lParam);
  return 0;
}

LRESULT CVrnGroupBox::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  RequestLayout();
  // Left unhandled so that the rest of the message chain sees the size change too.
  handled = FALSE;
  return 0;
}

LRESULT CVrnGroupBox::OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(m_theme);
  // Cleared because DrawFrame reopens the theme only when the handle is null.
  m_theme = nullptr;
  return 0;
}

LRESULT CVrnGroupBox::OnLayoutMessage(UINT, WPARAM, LPARAM, BOOL&) {
  Relayout();
  return 0;
}

LRESULT CVrnGroupBox::OnToolTipText(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return vrn::ui::controls::ForwardToolTipText(wParam, lParam, handled);
}

CVrnCheckedGroupBox::CVrnCheckedGroupBox() {
  m_check = new CVrnCheckBox();
  m_check->SetPreferredWidth(8);
  m_check->SetPreferredHeight(17);
  // Given a parent but not added as a child, so the container's layout does not place it; this
  // class creates, places, destroys and deletes it by hand.
  m_check->SetParent(this);
}

CVrnCheckedGroupBox::~CVrnCheckedGroupBox() { m_check->Delete(); }

HWND CVrnCheckedGroupBox::CreateWindowHandle(HWND parent) { return CVrnGroupBox::CreateWindowHandle(parent); }

void CVrnCheckedGroupBox::OnAttach(HWND hwnd) {
  // The base attaches first because the check box is created inside this window; OnDetach undoes
  // the two steps in reverse.
  CVrnGroupBox::OnAttach(hwnd);
  m_check->Create(hwnd);
}

void CVrnCheckedGroupBox::OnDetach() {
  m_check->Destroy();
  CVrnGroupBox::OnDetach();
}

void CVrnCheckedGroupBox::OnTextChanged() {
  m_flags |= kFlagMeasureStale;
  const std::wstring caption = m_text.GetText();
  m_check->SetText(caption);
  if (caption.empty()) return;
  // With the change event off, clearing the text does not come back here, where the empty caption
  // would be handed on and wipe the check box's text.
  m_text.GetChangeEvent().Enable(false);
  m_text.SetText(L"");
  m_text.GetChangeEvent().Enable(true);
}

void CVrnCheckedGroupBox::GetMargins(int& left, int& top, int& right, int& bottom) {
  left = 8;
  top = 24;
  right = 8;
  bottom = 8;
}

void CVrnCheckedGroupBox::SetItemRect(const RECT& rect, UINT flags) {
  CVrnGroupBox::SetItemRect(rect, flags);
  if (!m_check->GetHwnd()) return;
  m_check->ResetMeasure();
  SIZE size{};
  m_check->GetMeasuredSize(&size);
  m_check->SetItemRect(RECT{8, 0, 8 + size.cx, size.cy}, 0);
}

void CVrnCheckedGroupBox::Paint(HDC dc) {
  RECT rect{};
  ::GetClientRect(m_hWnd, &rect);
  HGDIOBJ oldFont = SelectObject(dc, m_font.GetFont());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Only the frame is drawn, whatever the box style, since the check box shows the caption. At a
  // text height of 16 the frame starts at 9.
  rect.top = (tm.tmHeight + 1) / 2 + 1;
  DrawFrame(dc, rect, IsThemed());
  SelectObject(dc, oldFont);
}
