/*
 * Draws the whole notice in the erase handler: the parent's colour, then the box, then text and
 * icon centred as one group. A change of text or image therefore just invalidates the window with
 * erasing on. The inset is reached through the id-based property calls, which pass other ids on to
 * the panel base. Separate helpers pick a readable text colour and fill image lists from bitmap
 * resources.
 */
#include "common/ui/controls/info_panel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "common/app/language.h"
#include "common/ui/core/gradient.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/module.h"
#include "platform/ui/paint.h"

namespace {

constexpr int kInsetProperty = 14;
constexpr VrnPropertyEntry kProperties[] = {{kInsetProperty, 'i'}};
constexpr COLORREF kMaskColor = 0xFFFF00;

}  // namespace

CVrnInfoPanel::CVrnInfoPanel() { SetBackColor(kDefaultColor); }

bool CVrnInfoPanel::GetIntProperty(int id, std::int32_t& value) {
  if (id != kInsetProperty) return CVrnPanel::GetIntProperty(id, value);
  value = m_inset;
  return true;
}

bool CVrnInfoPanel::SetIntProperty(int id, std::int32_t value) {
  if (id != kInsetProperty) return CVrnPanel::SetIntProperty(id, value);
  SetInset(value);
  return true;
}

void CVrnInfoPanel::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  CVrnPanel::GetPropertyList(list);
  list.insert(list.end(), std::begin(kProperties), std::end(kProperties));
}

void CVrnInfoPanel::OnTextChanged() {
  CVrnPanel::OnTextChanged();
  // TRUE asks for an erase: the text is drawn in OnEraseBackground, so a repaint without it would
  // keep the old words.
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnInfoPanel::OnImageChanged() {
  CVrnPanel::OnImageChanged();
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CVrnInfoPanel::OnEraseBackground(HDC dc) {
  const COLORREF color = GetEffectiveBackColor();
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  // The parent's colour covers the full client area first, because the box leaves the inset margin
  // and its rounded corners open.
  FillSolidRect(dc, r, m_parent ? m_parent->GetEffectiveBackColor() : color);
  SetBkMode(dc, TRANSPARENT);
  const int inset = m_border + m_inset;
  const RECT box{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
  if (m_gradientStyle != 0) {
    if (m_gradientDirection == 1)
      FillShadedGradientH(dc, box, color, m_gradientStyle);
    else
      DrawBevelRect(dc, box, color, 0, m_gradientStyle);
  } else {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    SetDCPenColor(dc, ColorAdjustLuma(color, -300, TRUE));
    SelectObject(dc, GetStockObject(DC_BRUSH));
    SetDCBrushColor(dc, ColorAdjustLuma(color, 250, TRUE));
    RoundRect(dc, box.left, box.top, box.right, box.bottom, 5, 5);
    SelectObject(dc, oldPen);
  }
  SelectObject(dc, GetStockObject(NULL_BRUSH));

  HICON icon = GetImage();
  const SIZE iconSize = IconResource().GetSize();
  // A 32 wide icon gives f = 36 and h = 18. In a 200 wide box, text 100 wide starts at 50 + 18 =
  // 68 and the icon at (200 - 100 - 36) / 2 = 32; the icon ends at 64, which leaves the gap of 4.
  const int f = icon ? iconSize.cx + 4 : 0;
  const int h = f / 2;
  // The text is centred as in a box f narrower, then moved right by half of f: room for the icon.
  RECT text{box.left, box.top, box.right - 2 * h, box.bottom};
  HGDIOBJ oldFont = SelectObject(dc, FontResource().GetFont());
  SetTextColor(dc, GetContrastTextColor(color));
  const std::wstring words = GetText();
  const int length = static_cast<int>(words.size());
  // DT_CALCRECT draws nothing; it fits the rectangle to the wrapped text, whose size the centring
  // below needs.
  DrawTextW(dc, words.c_str(), length, &text, DT_CALCRECT | DT_WORDBREAK | DT_WORD_ELLIPSIS);
  const int boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
  const int textWidth = text.right - text.left, textHeight = text.bottom - text.top;
  const int dx = (boxWidth - textWidth) / 2 + h, dy = (boxHeight - textHeight) / 2;
  text = RECT{text.left + dx, text.top + dy, text.right + dx, text.bottom + dy};
  DrawTextW(dc, words.c_str(), length, &text, DT_WORDBREAK | DT_WORD_ELLIPSIS);
  if (icon) {
    const int x = box.left + (boxWidth - textWidth - f) / 2;
    // The icon is centred vertically, but moves up level with the first line when the text is
    // taller than it.
    const int y = std::min<int>(box.top + (boxHeight - iconSize.cy) / 2, text.top);
    DrawIconEx(dc, x, y, icon, iconSize.cx, iconSize.cy, 0, nullptr, DI_NORMAL);
  }
  SelectObject(dc, oldFont);
  return 1;
}

COLORREF GetContrastTextColor(COLORREF color) {
  // The weights sum to 1, so luma stays within 0 to 255. The default 0xB0E4F0 has red 240, green
  // 228 and blue 176, which gives 226 and so black text.
  const long luma = std::lround(0.299 * GetRValue(color) + 0.587 * GetGValue(color) + 0.114 * GetBValue(color));
  return luma > 140 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

void ImageListCreate(HIMAGELIST& list, int width, int height, int initial, int grow) {
  list = ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, initial, grow);
}

void ImageListDestroy(HIMAGELIST& list) {
  if (list && ImageList_Destroy(list)) list = nullptr;
}

int ImageListAddBitmapResource(HIMAGELIST list, UINT id) {
  if (!list) return -1;
  HBITMAP bitmap = LoadBitmapW(plat::gdi::ModuleHandle(GetResourceModule()), MakeIntResource(id));
  if (!bitmap) return -1;
  // The list copies the pixels, so the bitmap is deleted whether or not the add worked; a failed
  // add returns -1.
  const int index = ImageList_AddMasked(list, bitmap, kMaskColor);
  DeleteObject(bitmap);
  return index;
}
