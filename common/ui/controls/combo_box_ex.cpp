/*
 * Draws a combo from its own records, one per row, which hold text, indent, image, colours and
 * data beside the rows of the system control. A row's index is the only link between the two, so
 * AddItem and ResetContent change both sides. OnPaint draws the closed face and describes its
 * content in a DRAWITEMSTRUCT, while list rows arrive as reflected draw messages; both paths meet
 * in OnDrawItem and end in DrawRecord. One image list serves the row images and the drop arrow,
 * which is image 0.
 */
#include "common/ui/controls/combo_box_ex.h"

#include <algorithm>

#include "common/app/language.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "platform/gdi/module.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace {
constexpr int kImageSize = 16;
constexpr int kIndentStep = 16;
constexpr int kArrowFromRight = 20;
constexpr int kShadowHeight = 3;
constexpr int kPushButton = 1;  // BP_PUSHBUTTON
constexpr int kStateNormal = 1, kStateHot = 2;
// All 32 bits are set, while a colour made by RGB has a zero top byte, so this marker never equals
// a real colour, white included.
constexpr COLORREF kNoColor = static_cast<COLORREF>(-1);
// A COLORREF reads blue, green, red from the top: kFocusMark has red CE, green ED and blue F4, a
// pale blue.
constexpr COLORREF kFocusMark = 0xF4EDCE, kHotMark = 0xE1E1E1;

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

// Without LR_SHARED the caller owns the icon and must destroy it. Zero sizes without
// LR_DEFAULTSIZE keep the resource's own size.
HICON LoadIconResource(int id) {
  return static_cast<HICON>(LoadImageW(ProgramModule(), MakeIntResource(static_cast<UINT>(id)), IMAGE_ICON, 0, 0,
                                       LR_DEFAULTCOLOR));
}
}  // namespace

// Lives for one OnDrawItem call and refers to the caller's structure. forSystem is true for a
// reflected draw message and false when OnPaint asks.
struct CVrnComboBoxEx::DrawContext {
  const DRAWITEMSTRUCT& dis;
  bool forSystem;
  bool enabled;
  UINT extraFormat;
};

CVrnComboBoxEx::CVrnComboBoxEx(int arrowIconId) {
  SetStyle(GetStyle() | CBS_OWNERDRAWFIXED);
  if (HICON arrow = LoadIconResource(arrowIconId)) {
    // The arrow must be the first image added, because OnPaint draws it by index 0. The list keeps
    // a copy, so the icon can be destroyed at once.
    AddIcon(arrow);
    DestroyIcon(arrow);
  }
  m_colors[0] = GetSysColor(COLOR_WINDOW);
  m_colors[1] = GetSysColor(COLOR_BTNSHADOW);
  m_colors[2] = GetSysColor(COLOR_BTNFACE);
}

CVrnComboBoxEx::~CVrnComboBoxEx() {
  ResetContent();
  if (m_images) ImageList_Destroy(m_images);
  m_images = nullptr;
  m_items.clear();
  FaceTextEvent.Clear();
}

// ---- records

LRESULT CVrnComboBoxEx::AddItem(const std::wstring& text, std::uint64_t data, int indent, int image,
                                COLORREF textColor, COLORREF backColor) {
  if (!m_hWnd) return -1;
  auto item = std::make_unique<CItem>();
  item->text = text;
  item->indent = indent;
  item->image = image;
  item->textColor = textColor;
  item->backColor = backColor;
  item->data = data;
  // The new record goes to the end, so it matches the answered index only while the control
  // appends too; the list has to stay unsorted.
  const LRESULT index = CVrnComboBox::AddItem(text, data);
  // A refused row (CB_ERR, CB_ERRSPACE) keeps no record: record i stays row i's.
  if (index >= 0) m_items.push_back(std::move(item));
  return index;
}

void CVrnComboBoxEx::ResetContent() {
  // Only rows and records go. The image list stays, so image indices handed out earlier still fit
  // rows added later.
  m_items.clear();
  if (m_hWnd) SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
}

bool CVrnComboBoxEx::GetSelectedText(std::wstring& text) {
  const LRESULT sel = m_hWnd ? SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0) : CB_ERR;
  // No window and no selection both arrive as CB_ERR. The text is then left as it was.
  if (sel < 0 || static_cast<std::size_t>(sel) >= m_items.size()) return false;
  text = m_items[static_cast<std::size_t>(sel)]->text;
  return true;
}

bool CVrnComboBoxEx::GetSelectedData(std::uint64_t& value) {
  const LRESULT sel = m_hWnd ? SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0) : CB_ERR;
  if (sel < 0 || static_cast<std::size_t>(sel) >= m_items.size()) return false;
  value = m_items[static_cast<std::size_t>(sel)]->data;
  return true;
}

// ---- images

HIMAGELIST CVrnComboBoxEx::Images() {
  // Created at first use. The mask lets icons and colour-keyed bitmaps keep transparent parts; the
  // list starts empty and grows by four.
  if (!m_images) m_images = ImageList_Create(kImageSize, kImageSize, ILC_COLOR32 | ILC_MASK, 0, 4);
  return m_images;
}

int CVrnComboBoxEx::AddIcon(HICON icon) { return ImageList_ReplaceIcon(Images(), -1, icon); }

// Pixels of the key colour become transparent. The bitmap's width decides how many images are
// added: one 48 wide adds three, and the answer is the index of the first.
int CVrnComboBoxEx::AddBitmap(HBITMAP bitmap) { return ImageList_AddMasked(Images(), bitmap, kTransparentCyan); }

int CVrnComboBoxEx::SetBitmap(int index, HBITMAP bitmap) {
  // Any other index is replaced in place, so records using it show the new picture at the next
  // paint; index 0 is the arrow.
  if (index == -1) return AddBitmap(bitmap);
  ImageList_Replace(Images(), index, bitmap, nullptr);
  return index;
}

int CVrnComboBoxEx::AddIconResource(int id) {
  HICON icon = LoadIconResource(id);
  const int index = AddIcon(icon);
  if (icon) DestroyIcon(icon);
  return index;
}

int CVrnComboBoxEx::AddBitmapResource(int id) {
  HBITMAP bitmap = LoadBitmapW(ProgramModule(), MakeIntResource(static_cast<UINT>(id)));
  const int index = AddBitmap(bitmap);
  if (bitmap) DeleteObject(bitmap);
  return index;
}

bool CVrnComboBoxEx::AddOverlayIcon(HICON icon, int overlay) {
  // An overlay is first added as an ordinary image, then given an overlay number. Numbers start at
  // 1, as 0 in a record means no overlay.
  return ImageList_SetOverlayImage(Images(), AddIcon(icon), overlay) != FALSE;
}

bool CVrnComboBoxEx::AddOverlayBitmap(HBITMAP bitmap, int overlay) {
  return ImageList_SetOverlayImage(Images(), AddBitmap(bitmap), overlay) != FALSE;
}

bool CVrnComboBoxEx::AddOverlayBitmapResource(int id, int overlay) {
  return ImageList_SetOverlayImage(Images(), AddBitmapResource(id), overlay) != FALSE;
}

void CVrnComboBoxEx::SetImageList(HIMAGELIST images) {
  // The control takes ownership: the destructor destroys whichever list is held last. The
  // comparison keeps a list passed in twice from being destroyed while in use. Image 0 of the new
  // list becomes the arrow.
  if (m_images && m_images != images) ImageList_Destroy(m_images);
  m_images = images;
}

// ---- look

void CVrnComboBoxEx::Repaint() {
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnComboBoxEx::SetBottomShadow(bool shadow) {
  if (shadow == m_bottomShadow) return;
  m_bottomShadow = shadow;
  Repaint();
}

void CVrnComboBoxEx::SetColors(COLORREF back, COLORREF shadow, COLORREF below) {
  m_colors[0] = back;
  m_colors[1] = shadow;
  m_colors[2] = below;
  Repaint();
}

void CVrnComboBoxEx::GetColors(COLORREF& back, COLORREF& shadow, COLORREF& below) const {
  back = m_colors[0];
  shadow = m_colors[1];
  below = m_colors[2];
}

// ---- drawing

LRESULT CVrnComboBoxEx::OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
  PAINTSTRUCT ps;
  // BeginPaint runs even when wParam brings a DC to draw on, because it validates the window;
  // otherwise WM_PAINT would keep coming.
  HDC paintDc = BeginPaint(m_hWnd, &ps);
  HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : paintDc;
  if (!dc) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  RECT screen = client;
  MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&screen), 2);
  POINT cursor{};
  GetCursorPos(&cursor);
  // Hotness is worked out from the cursor at each paint and not stored, so the look changes only
  // when something invalidates the window.
  const bool hot = cursor.x >= screen.left && cursor.x < screen.right && cursor.y >= screen.top &&
                   cursor.y < screen.bottom;
  // Drops the clip to the update region, so the whole face is redrawn even if only a part was
  // invalid.
  SelectClipRgn(dc, nullptr);
  RECT face = client;
  if (m_bottomShadow) face.bottom -= kShadowHeight;
  CVrnTheme& theme = CVrnTheme::Instance();
  if (IsThemedBackground() && theme.IsThemeActive())
    theme.DrawThemeParentBackground(m_hWnd, dc, &client);
  else
    FillSolidRect(dc, client, m_colors[0]);
  if (m_theme) theme.DrawThemeBackground(m_theme, dc, kPushButton, hot ? kStateHot : kStateNormal, &face, nullptr);
  if (m_bottomShadow) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    const COLORREF oldColor = SetDCPenColor(dc, m_colors[1]);
    for (int y = face.bottom; y <= client.bottom; ++y) {
      MoveToEx(dc, face.left, y, nullptr);
      LineTo(dc, face.right, y);
      if (y == face.bottom) SetDCPenColor(dc, m_colors[2]);
    }
    SetDCPenColor(dc, oldColor);
    SelectObject(dc, oldPen);
  }
  // With a right edge at 120 the arrow starts at 100; in a face 21 high it sits (21 - 16) / 2 = 2
  // below the top.
  const int x = face.right - kArrowFromRight;
  const int y = face.top + (face.bottom - face.top - kImageSize) / 2;
  if (IsEnabled())
    ImageList_Draw(m_images, 0, dc, x, y, ILD_TRANSPARENT);
  else
    ImageList_DrawEx(m_images, 0, dc, x, y, 0, 0, CLR_NONE, GetSysColor(COLOR_GRAYTEXT),
                     ILD_BLEND50 | ILD_TRANSPARENT);
  face.right -= kArrowFromRight;
  HGDIOBJ oldFont = SelectObject(dc, FontResource().GetFont());
  face.left += 3;
  face.top += 3;
  face.bottom -= 3;
  DRAWITEMSTRUCT dis{};
  // CB_ERR becomes the largest UINT here, which OnDrawItem takes as nothing chosen.
  dis.itemID = static_cast<UINT>(SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0));
  dis.itemState = ODS_COMBOBOXEDIT | (HasFocus() ? ODS_FOCUS : 0u);
  dis.hDC = dc;
  dis.rcItem = face;
  // Passing false tells DrawRecord that the face background is already painted.
  OnDrawItem(dis, false);
  SelectObject(dc, oldFont);
  if (paintDc) EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnComboBoxEx::OnReflectedDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  if (!dis || !OnDrawItem(*dis, true)) handled = FALSE;
  return 1;
}

bool CVrnComboBoxEx::OnDrawItem(const DRAWITEMSTRUCT& dis, bool forSystem) {
  DrawContext context{dis, forSystem, IsEnabled(), 0};
  // Handlers of FaceTextEvent replace the selected row's text on the closed face, using a fresh
  // record with default settings. Rows in the list never take this path.
  if ((dis.itemState & ODS_COMBOBOXEDIT) && FaceTextEvent.HasHandlers()) {
    context.extraFormat = DT_CENTER;
    CItem face;
    FaceTextEvent.Fire(&face.text);
    DrawRecord(face, context);
    if (dis.itemState & ODS_FOCUS) DrawFocusRect(dis.hDC, &dis.rcItem);
    return true;
  }
  if (dis.itemID < m_items.size()) {
    DrawRecord(*m_items[dis.itemID], context);
    return true;
  }
  // A row index without a record is refused, and the reflected message then goes on unhandled.
  if (dis.itemID != static_cast<UINT>(-1)) return false;
  DrawRecord(CItem{}, context);  // nothing chosen, or an empty list
  return true;
}

void CVrnComboBoxEx::DrawRecord(const CItem& item, const DrawContext& context) {
  const DRAWITEMSTRUCT& dis = context.dis;
  HDC dc = dis.hDC;
  RECT r = dis.rcItem;
  const bool face = (dis.itemState & ODS_COMBOBOXEDIT) != 0;
  if (!face) {
    if (item.backColor == kNoColor)
      FillSolidRect(dc, r, GetSysColor(COLOR_WINDOW));
    else
      DrawBevelRect(dc, r, item.backColor, 0, 1);
    if (dis.itemState & (ODS_SELECTED | ODS_HOTLIGHT)) {
      const int width = r.right - r.left, height = r.bottom - r.top;
      // The mark is drawn off-screen and blended over the row so that the row's own colour shows
      // through. If the buffer cannot be made, the row simply goes unmarked.
      CAlphaBackBuffer mark(128);
      if (mark.Create(dc, width, height)) {
        HDC md = mark.GetMemDC();
        const COLORREF fill = (dis.itemState & ODS_FOCUS) ? kFocusMark : kHotMark;
        DrawBevelRect(md, RECT{0, 0, width, height}, fill, 0, 1);
        HGDIOBJ oldBrush = SelectObject(md, GetStockObject(NULL_BRUSH));
        HGDIOBJ oldPen = SelectObject(md, GetStockObject(DC_PEN));
        // Lowering the luminance gives the border a darker shade of the same fill.
        SetDCPenColor(md, ColorAdjustLuma(fill, -500, TRUE));
        Rectangle(md, 0, 0, width, height);
        SelectObject(md, oldPen);
        SelectObject(md, oldBrush);
        mark.AlphaBlendTo(dc, r.left, r.top);
      }
    }
  } else if (context.forSystem) {
    const COLORREF base = GetSysColor(COLOR_BTNFACE);
    // Widens the area by one pixel on each side: 3,3 to 100,18 becomes 2,2 to 101,19. The clip has
    // to go as well, or that rim could be cut off.
    r.left -= 1;
    r.top -= 1;
    r.right += 1;
    r.bottom += 1;
    SelectClipRgn(dc, nullptr);
    GradientFillRect(dc, r, ColorAdjustLuma(base, 650, TRUE), ColorAdjustLuma(base, -200, TRUE), 1);
  }
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  // A height of 21 gives an offset of (21 - 15) / 2 = 3; a row lower than 15 keeps the image at
  // its top instead of above it.
  const int top = r.top + std::max<int>(0, (r.bottom - r.top - 15) / 2);
  // The face ignores the indent, so a nested row's text starts at the left once chosen. In the
  // list, indent 2 moves it by 32; with an image and the gap below, text starts at 32 + 16 + 4 =
  // 52.
  r.left += face ? 2 : item.indent * kIndentStep;
  if (item.image >= 0) {
    const UINT overlay = INDEXTOOVERLAYMASK(static_cast<UINT>(item.overlay));
    if (context.enabled)
      ImageList_Draw(m_images, item.image, dc, r.left, top, ILD_TRANSPARENT | overlay);
    else
      ImageList_DrawEx(m_images, item.image, dc, r.left, top, 0, 0, CLR_NONE, GetSysColor(COLOR_GRAYTEXT),
                       ILD_TRANSPARENT | ILD_BLEND50 | overlay);
    r.left += kImageSize;
  }
  r.left += 4;
  // A record's own colour wins even while the combo is disabled; only the default turns grey.
  const COLORREF text = item.textColor != kNoColor ? item.textColor
                                                   : GetSysColor(context.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  const COLORREF oldText = SetTextColor(dc, text);
  HGDIOBJ oldFont = item.font ? SelectObject(dc, item.font) : nullptr;
  if (context.extraFormat & DT_RIGHT) r.right -= 2;
  // DT_NOPREFIX shows an ampersand as it is, and DT_VCENTER works only together with
  // DT_SINGLELINE.
  DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &r,
            context.extraFormat | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  if (oldFont) SelectObject(dc, oldFont);
  SetTextColor(dc, oldText);
  SetBkMode(dc, oldMode);
}

// ---- the window's life

LRESULT CVrnComboBoxEx::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The handle belongs to this window and is closed in OnDestroy. While it is null, OnPaint leaves
  // out the button face.
  m_theme = CVrnTheme::Instance().OpenThemeData(m_hWnd, L"BUTTON");
  handled = FALSE;  // the system control goes on creating itself
  return 0;
}

LRESULT CVrnComboBoxEx::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_theme) CVrnTheme::Instance().CloseThemeData(m_theme);
  m_theme = nullptr;
  handled = FALSE;
  return 0;
}
