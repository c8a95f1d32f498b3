/*
 * Shows a text, a bitmap or an icon in a STATIC window and works out the size that content needs.
 * State is stored first, so it can be set before a window exists: CreateWindowHandle turns it into
 * style bits and CreateAndInit then sends the image. A bitmap takes precedence over an icon, and
 * an icon over the text, both in the window style and in the measurement. ResetMeasure works only
 * while kFlagMeasureStale is set, and clears it when done.
 */
#include "common/ui/controls/vrn_static.h"

#include <memory>
#include <string>

#include "common/ui/controls/button.h"
#include "common/ui/core/notify_event.h"
#include "common/ui/core/theme.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {
// SS_CENTER is 1 and SS_RIGHT is 2; together they are 3, the value of SS_ICON, so this one mask
// clears an alignment and the icon type alike.
constexpr DWORD kAlignBits = SS_CENTER | SS_RIGHT;  // the two low style bits
}  // namespace

CVrnStatic::CVrnStatic() : m_textColor(GetSysColor(COLOR_BTNTEXT)) {
  m_style |= WS_VISIBLE | WS_CLIPCHILDREN;
  m_alignX = 0;
  m_alignY = 2;
  m_preferredWidth = 10;
  m_preferredHeight = 13;
  // From here on a change of the bitmap resource calls ApplyBitmap, whether it came through
  // property 11 or through BitmapResource.
  m_bitmap.GetChangeEvent().Set(CNotifyEventDispatch<CVrnStatic>::New(this, &CVrnStatic::ApplyBitmap));
}

CVrnStatic::~CVrnStatic() {
  // Detached before the release, so that letting the bitmap go cannot call ApplyBitmap on an
  // object that is being destroyed.
  m_bitmap.GetChangeEvent().Set(nullptr);
  m_bitmap.Release();
  OnMeasureFont.Clear();
}

bool CVrnStatic::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 9: value = m_sizeToText ? 1 : 0; return true;
    case 11: value = m_bitmap.GetBitmapId(); return true;
    case 12: value = static_cast<std::int32_t>(m_imageStyle); return true;
    case 67: value = m_measureLimit; return true;
    case 96: value = static_cast<std::int32_t>(m_textStyle); return true;
    case 97: value = static_cast<std::int32_t>(m_textColor); return true;
    default: return ImplBase::GetIntProperty(id, value);
  }
}

// The ids handled here go through their setters or the bitmap resource, so the side effects there
// still happen. A colour travels as a plain COLORREF number: 97 with 0x000000FF gives red text,
// the low byte being red.
bool CVrnStatic::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 9: SetSizeToText(value != 0); return true;
    case 11: m_bitmap.SetBitmapId(value); return true;
    case 12: SetImageStyle(static_cast<std::uint32_t>(value)); return true;
    case 67: SetMeasureLimit(value); return true;
    case 96: SetTextStyle(static_cast<std::uint32_t>(value)); return true;
    case 97: SetTextColor(static_cast<COLORREF>(value)); return true;
    default: return ImplBase::SetIntProperty(id, value);
  }
}

void CVrnStatic::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  ImplBase::GetPropertyList(list);
  list.push_back(VrnPropertyEntry{9, 'b'});
  list.push_back(VrnPropertyEntry{67, 'i'});
  list.push_back(VrnPropertyEntry{97, 'c'});
  list.push_back(VrnPropertyEntry{96, 'i'});
}

HWND CVrnStatic::CreateWindowHandle(HWND parent) {
  const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  if (!InitCommonControlsEx(&init)) return nullptr;
  // The text style is left out when there is an image, because its low bits would change the image
  // type held in the same bits.
  DWORD style = GetStyle() | (HasImage() ? 0 : m_textStyle);
  // With both set the bitmap shows: SS_ICON's bits would turn SS_BITMAP into another type.
  if (m_bitmap.GetBitmap()) style |= m_imageStyle | SS_BITMAP;
  else if (m_icon.GetIcon()) style |= SS_ICON;
  return ImplBase::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

// STM_SETIMAGE and STM_SETICON need a window, so an image that was set earlier is sent only now.
HWND CVrnStatic::CreateAndInit(HWND parent) {
  HWND h = ImplBase::CreateAndInit(parent);
  if (!h) return h;
  if (m_bitmap.GetBitmap()) ApplyBitmap();
  if (m_icon.GetIcon()) OnImageChanged();
  return h;
}

void CVrnStatic::ApplyBitmap() {
  m_flags |= kFlagMeasureStale;
  HBITMAP bitmap = m_bitmap.GetBitmap();
  // SS_BITMAP (0xE) is part of the type field of the style, so it has to go when the bitmap does;
  // otherwise the control would not return to showing text.
  SetStyle(bitmap ? (m_style | SS_BITMAP) : (m_style & ~DWORD{SS_BITMAP}));
  if (m_hWnd) ::SendMessageW(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void CVrnStatic::OnImageChanged() {
  CVrnWindow::OnImageChanged();
  HICON icon = m_icon.GetIcon();
  if (m_bitmap.GetBitmap()) {
    // The bitmap keeps showing; the icon waits until it goes.
  } else if (icon) {
    SetStyle(m_style | SS_ICON);
  } else {
    // SS_ICON shares its bits with the alignment: the stored text alignment comes back with them.
    SetStyle((m_style & ~kAlignBits) | (m_textStyle & kAlignBits));
  }
  // A null icon is sent too, which takes the old one off the window.
  if (m_hWnd && !m_bitmap.GetBitmap()) ::SendMessageW(m_hWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

// Only marks the size as stale; the next ResetMeasure does the measuring.
void CVrnStatic::SetSizeToText(bool on) {
  if (on == m_sizeToText) return;
  m_sizeToText = on;
  m_flags |= kFlagMeasureStale;
}

void CVrnStatic::SetMeasureLimit(std::int32_t limit) { m_measureLimit = limit; }

void CVrnStatic::SetTextStyle(std::uint32_t style) {
  if (style == m_textStyle) return;
  m_textStyle = style;
  // Without a window, or while an image shows, the style is only stored. CreateWindowHandle
  // applies it later, and OnImageChanged restores the alignment bits once the icon goes.
  if (!m_hWnd || HasImage()) return;
  const DWORD now = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
  const DWORD next = (now & ~kAlignBits) | style;
  if (next != now) ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(next));
}

void CVrnStatic::SetTextColor(COLORREF color) {
  if (color == m_textColor) return;
  m_textColor = color;
  // The repaint makes the control ask for its colours again, and OnCtlColorStatic then answers
  // with the new one.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnStatic::SetImageStyle(std::uint32_t style) { m_imageStyle = style; }

// The width is that of the line with the most characters, cut to the measure limit if one is set;
// the height is that of the whole text wrapped into this width. For "ab\ncdef" the second line
// wins with 4 characters, and a limit of 3 measures just "cde".
SIZE CVrnStatic::MeasureText() {
  HDC dc = m_hWnd ? ::GetWindowDC(m_hWnd) : ::GetDC(nullptr);
  CMeasureFontArgs args{this, nullptr};
  OnMeasureFont.Fire(&args);
  // Takes ownership of the description a handler left, so it is deleted on every way out.
  std::unique_ptr<LOGFONTW> description(args.font);
  CFontResource other;
  if (description) other.SetLogFont(*description);
  HGDIOBJ old = SelectObject(dc, description ? other.GetFont() : m_font.GetFont());

  const std::wstring text = m_text.GetText();
  std::size_t longestStart = 0, longestLength = 0;
  // The bound includes text.size(), so an empty text or a last line after a line feed is visited
  // once as an empty line; start then becomes size + 1 and ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    if (end - start > longestLength) {
      longestStart = start;
      longestLength = end - start;
    }
    start = end + 1;
  }
  std::size_t n = longestLength;
  if (m_measureLimit > 0 && static_cast<std::size_t>(m_measureLimit) < n) n = static_cast<std::size_t>(m_measureLimit);
  SIZE size{};
  if (!GetTextExtentPoint32W(dc, text.c_str() + longestStart, static_cast<int>(n), &size))
    size = SIZE{m_preferredWidth, m_preferredHeight};
  if (!text.empty()) {
    RECT r{0, 0, size.cx, size.cy};
    // DT_CALCRECT draws nothing and only extends the rectangle downwards, so the bottom edge is
    // the height.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK);
    size.cy = r.bottom;
  }
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  return size;
}

void CVrnStatic::ResetMeasure() {
  if (!(m_flags & kFlagMeasureStale)) return;
  SIZE size{0, 0};
  if (m_bitmap.GetBitmap()) {
    size = m_bitmap.GetSize();
  } else if (HICON icon = m_icon.GetIcon()) {
    ICONINFO info{};
    if (GetIconInfo(icon, &info)) {
      BITMAP bm{};
      if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) size = SIZE{bm.bmWidth, bm.bmHeight};
      // GetIconInfo makes new bitmaps that belong to the caller; without these deletes each
      // measurement would leak two GDI objects.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
  } else if (m_sizeToText) {
    size = MeasureText();
  }
  // The preferred size is a lower bound: a 32 x 32 icon keeps its size against 10 x 13, while
  // content that measured as 0 x 0 becomes 10 x 13.
  if (size.cx < m_preferredWidth) size.cx = m_preferredWidth;
  if (size.cy < m_preferredHeight) size.cy = m_preferredHeight;
  m_measured = size;
  m_flags &= ~kFlagMeasureStale;
}

LRESULT CVrnStatic::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (HasImage()) {
    SetBkMode(dc, TRANSPARENT);
    // Not marking the message handled lets it go on to the base's message map.
    handled = FALSE;
    return 0;
  }
  ::SetTextColor(dc, m_textColor);
  return vrn::ui::controls::ButtonBackground(*this, dc);
}

LRESULT CVrnStatic::OnUpdateUIState(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The default procedure runs first, since it updates the window's cue state; its result is
  // passed on with the update.
  return vrn::ui::controls::UpdateButtonCues(*this, DefWindowProc(message, wParam, lParam));
}

namespace {
template <class Rule>
void MakeRule(Rule& rule) {
  rule.SetStyle(rule.GetStyle() | SS_BLACKFRAME | SS_SUNKEN);
  rule.SetClientEdge(true);
  rule.SetExStyle(rule.GetExStyle() | WS_EX_STATICEDGE);
}
}  // namespace

CVrnHorizontalRule::CVrnHorizontalRule() {
  // The rules take their thickness from the preferred size, and their ResetMeasure goes straight
  // to the window base, past the content measurement above.
  m_alignX = 3;
  m_preferredWidth = 10;
  m_preferredHeight = 2;
  m_weightY = 0;
  MakeRule(*this);
}

CVrnVerticalRule::CVrnVerticalRule() {
  m_alignY = 3;
  m_preferredWidth = 2;
  m_preferredHeight = 13;
  m_weightX = 0;
  MakeRule(*this);
}
